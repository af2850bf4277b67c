// Runs a built program through the shell, standard input /dev/null and the
// two outputs kept, for the tests of the database compiler and its reports.
#pragma once
#include "builder/builder.h"
#include "runner.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <vector>

inline std::string Quote(const std::string& s)
{
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

inline RunResult RunCommand(const ScratchDir& dir, const std::string& program,
                            const std::vector<std::string>& args)
{
    std::string cmd = Quote(program);
    for (const std::string& a : args)
        cmd += " " + Quote(a);
    std::string out = dir / "run.out", err = dir / "run.err";
    cmd += " >" + Quote(out) + " 2>" + Quote(err) + " </dev/null";
    RunResult r;
    int raw = std::system(cmd.c_str());
    r.Status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    Bytes o = ReadBytes(out), e = ReadBytes(err);
    r.Out.assign(o.begin(), o.end());
    r.Err.assign(e.begin(), e.end());
    std::remove(out.c_str());
    std::remove(err.c_str());
    return r;
}

inline RunResult Mkdb(const ScratchDir& dir, const std::vector<std::string>& args)
{
    return RunCommand(dir, VORN_MKDB_EXE, args);
}

// Runs the real vorn program in a sandbox: a folder holding a link to the
// program and the test's own vorn.dat beside it, and a working folder.
#pragma once
#include "builder/builder.h"
#include "database/dbwriter.h"

#include <fcntl.h>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

struct RunResult {
    int Status = -1; // exit status as the shell sees it
    std::string Out, Err;
};

class VornSandbox {
public:
    ScratchDir Dir;
    std::string Bin, Work, Tmp;

    VornSandbox()
    {
        Bin = Dir / "bin";
        Work = Dir / "work";
        Tmp = Dir / "tmp";
        MakeDirs(Bin);
        MakeDirs(Work);
        MakeDirs(Tmp);
        if (symlink(VORN_EXE, (Bin + "/vorn").c_str()) != 0)
            throw std::runtime_error("symlink failed");
    }

    void Database(const std::vector<DbEntry>& entries, uint32_t time = 1700000000)
    {
        std::string error;
        if (!WriteDatabase((Bin + "/vorn.dat").c_str(), entries, time, error))
            throw std::runtime_error(error);
    }

    // Path of a file in the working folder.
    std::string operator/(const std::string& name) const { return Work + "/" + name; }

    RunResult Run(const std::vector<std::string>& args, std::vector<std::string> env = {}) const
    {
        std::string outPath = Dir / "stdout", errPath = Dir / "stderr";
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&fa, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        std::string program = Bin + "/vorn";
        std::vector<std::string> argvs;
        argvs.push_back(program);
        argvs.insert(argvs.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : argvs)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        std::vector<std::string> envs;
        for (char** e = environ; *e; e++)
            if (std::string(*e).rfind("TMPDIR=", 0) != 0 && std::string(*e).rfind("VORN_", 0) != 0)
                envs.push_back(*e);
        envs.push_back("TMPDIR=" + Tmp);
        envs.push_back("TZ=UTC");
        envs.insert(envs.end(), env.begin(), env.end());
        std::vector<char*> envp;
        for (auto& e : envs)
            envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        // The child starts in the working folder.
        char cwd[4096];
        if (!getcwd(cwd, sizeof cwd) || chdir(Work.c_str()) != 0)
            throw std::runtime_error("chdir failed");
        pid_t pid;
        int rc = posix_spawn(&pid, program.c_str(), &fa, nullptr, argv.data(), envp.data());
        if (chdir(cwd) != 0)
            throw std::runtime_error("chdir back failed");
        posix_spawn_file_actions_destroy(&fa);
        RunResult r;
        if (rc != 0)
            return r;
        int status = 0;
        waitpid(pid, &status, 0);
        r.Status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        Bytes out = ReadBytes(outPath), err = ReadBytes(errPath);
        r.Out.assign(out.begin(), out.end());
        r.Err.assign(err.begin(), err.end());
        return r;
    }

    std::string Report() const
    {
        Bytes b = ReadBytes(Work + "/report.rep");
        return std::string(b.begin(), b.end());
    }
};


// Runs the real vorn program in a sandbox: a folder holding a link to the
// program and the test's own vorn.dat beside it (named by VORN_DB: the
// program's own default lies beside the real program), and a working folder.
#pragma once
#include "builder/builder.h"
#include "database/dbwriter.h"

#include <fcntl.h>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

// How many times `what` stands in `text`, overlaps included.
inline size_t Count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        n++;
    return n;
}

struct RunResult {
    int Status = -1; // exit status as the shell sees it
    std::string Out, Err;
    long MaxRssKb = 0; // the child's peak resident memory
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

    // With the CRC index, as the bundled database has it: every lookup of a
    // test then passes its CRC check first.
    void Database(const std::vector<DbEntry>& entries, uint32_t time = 1700000000,
                  bool crcIndex = true)
    {
        std::string error;
        if (!WriteDatabase((Bin + "/vorn.dat").c_str(), entries, time, error, nullptr, crcIndex))
            throw std::runtime_error(error);
    }

    // Path of a file in the working folder.
    std::string operator/(const std::string& name) const { return Work + "/" + name; }

    // Runs vorn with `args` in the working folder, standard input /dev/null
    // and the two outputs kept. `env` adds to (or overrides) the environment.
    // A non-zero `addressSpace` is the child's RLIMIT_AS in bytes, a non-zero
    // `openFiles` its RLIMIT_NOFILE; the child is then made with fork and
    // exec, since posix_spawn cannot set a limit.
    RunResult Run(const std::vector<std::string>& args, std::vector<std::string> env = {},
                  uint64_t addressSpace = 0, uint64_t openFiles = 0) const
    {
        std::string outPath = Dir / "stdout", errPath = Dir / "stderr";
        int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        RunResult r;
        pid_t pid = -1;
        if (out >= 0 && err >= 0)
            pid = Start(args, env, out, err, addressSpace, openFiles);
        if (out >= 0)
            close(out);
        if (err >= 0)
            close(err);
        if (pid < 0)
            return r;
        r.Status = Wait(pid, &r.MaxRssKb);
        Bytes o = ReadBytes(outPath), e = ReadBytes(errPath);
        r.Out.assign(o.begin(), o.end());
        r.Err.assign(e.begin(), e.end());
        return r;
    }

    // Starts vorn with the given descriptors as standard output and error and
    // returns its process id (-1 when it could not be started); Wait reaps it.
    // A non-zero `openFiles` is the child's RLIMIT_NOFILE, soft and hard.
    pid_t Start(const std::vector<std::string>& args, const std::vector<std::string>& env, int out,
                int err, uint64_t addressSpace = 0, uint64_t openFiles = 0) const
    {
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
        // The test's own database, unless the test says where (or, with
        // "VORN_DB=", that the program finds its own).
        bool dbGiven = false;
        for (const std::string& e : env)
            dbGiven = dbGiven || e.rfind("VORN_DB=", 0) == 0;
        if (!dbGiven)
            envs.push_back("VORN_DB=" + Bin + "/vorn.dat");
        envs.insert(envs.end(), env.begin(), env.end());
        std::vector<char*> envp;
        for (auto& e : envs)
            envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);

        if (addressSpace || openFiles) {
            // Everything the child needs is made before the fork: between fork
            // and exec it only makes system calls.
            const long openMax = sysconf(_SC_OPEN_MAX);
            pid_t pid = fork();
            if (pid == 0) {
                int in = open("/dev/null", O_RDONLY);
                struct rlimit limit = {rlim_t(addressSpace), rlim_t(addressSpace)};
                struct rlimit files = {rlim_t(openFiles), rlim_t(openFiles)};
                if (in < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0 ||
                    chdir(Work.c_str()) != 0 ||
                    (addressSpace && setrlimit(RLIMIT_AS, &limit) != 0) ||
                    (openFiles && setrlimit(RLIMIT_NOFILE, &files) != 0))
                    _exit(127);
                // Under a limit on open files the child holds only its three
                // standard ones: whatever the test's process had open (its
                // own /dev/null, what its runner left it) would take the
                // child's room.
                if (openFiles) {
#ifdef SYS_close_range
                    if (syscall(SYS_close_range, 3u, ~0u, 0u) != 0)
#endif
                        for (long fd = 3; fd < openMax; fd++)
                            close(int(fd));
                }
                execve(program.c_str(), argv.data(), envp.data());
                _exit(127);
            }
            return pid;
        }

        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&fa, out, 1);
        posix_spawn_file_actions_adddup2(&fa, err, 2);
        // The child starts in the working folder.
        char cwd[4096];
        if (!getcwd(cwd, sizeof cwd) || chdir(Work.c_str()) != 0)
            throw std::runtime_error("chdir failed");
        pid_t pid;
        int rc = posix_spawn(&pid, program.c_str(), &fa, nullptr, argv.data(), envp.data());
        if (chdir(cwd) != 0)
            throw std::runtime_error("chdir back failed");
        posix_spawn_file_actions_destroy(&fa);
        return rc == 0 ? pid : -1;
    }

    // The exit status as the shell sees it (128 + the signal that ended it),
    // and the child's peak resident memory in KiB.
    static int Wait(pid_t pid, long* maxRssKb = nullptr)
    {
        int status = 0;
        struct rusage usage = {};
        if (wait4(pid, &status, 0, &usage) != pid)
            return -1;
        if (maxRssKb)
            *maxRssKb = usage.ru_maxrss;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    std::string Report() const
    {
        Bytes b = ReadBytes(Work + "/report.rep");
        return std::string(b.begin(), b.end());
    }
};


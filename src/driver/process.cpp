// Child processes through posix_spawnp and waitpid; the status mapping
// follows the shell's convention so that dedez --run reports as a shell would.
#include "driver/process.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdio>

extern char** environ;

namespace zelk {

namespace {

constexpr int kCannotStart = 127;

int statusOf(int wstatus) {
    if (WIFEXITED(wstatus)) return WEXITSTATUS(wstatus);
    if (WIFSIGNALED(wstatus)) return 128 + WTERMSIG(wstatus);
    return kCannotStart;
}

} // namespace

int run(const std::vector<std::string>& argv) {
    if (argv.empty()) return kCannotStart;
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::fflush(nullptr);
    pid_t pid;
    if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return kCannotStart;
    int wstatus = 0;
    while (waitpid(pid, &wstatus, 0) < 0)
        if (errno != EINTR) return kCannotStart;
    return statusOf(wstatus);
}

std::string programPath(const std::string& path) {
    return path.find('/') == std::string::npos ? "./" + path : path;
}

} // namespace zelk

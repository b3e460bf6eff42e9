// Child processes through spawnChild and waitChild; the status mapping
// follows the shell's convention so that dedez --run reports as a shell would.
#include "driver/process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

// Starts a command and blocks until it ends, either leaving it the driver's own output streams or
// collecting its output through a pipe. Both ways flush stdio, spawn, then turn the wait result
// into a single int. The piped way reads to end of file before it waits, because a child stuck on
// a full pipe would never exit.
extern char** environ;

namespace zelk {

namespace {

constexpr int kCannotStart = 127;

// An exit with 3 gives 3; a death by signal 11 gives 128 + 11 = 139.
int statusOf(int wstatus) {
    if (WIFEXITED(wstatus)) return WEXITSTATUS(wstatus);
    if (WIFSIGNALED(wstatus)) return 128 + WTERMSIG(wstatus);
    return kCannotStart;
}

int waitStatus(pid_t pid) {
    const int wstatus = waitChild(pid);
    return wstatus < 0 ? kCannotStart : statusOf(wstatus);
}

// The pointers alias the strings in argv, so argv must stay alive and unchanged until the spawn
// returns.
std::vector<char*> argPointers(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    return args;
}

// Runs argv with its standard output read into `output` (at most `limit`
// bytes kept) and its standard error either read too or discarded.
int runReading(const std::vector<std::string>& argv, std::string& output, bool withErrors, size_t limit) {
    output.clear();
    int fds[2];
    if (argv.empty() || pipe2(fds, O_CLOEXEC) != 0) return kCannotStart;
    std::vector<char*> args = argPointers(argv);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    if (withErrors) posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
    else posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // Text still buffered here would otherwise appear after whatever the child writes.
    std::fflush(nullptr);
    pid_t pid;
    int started = spawnChild(Child::Tool, pid, args[0], &actions, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // While the parent holds this write end open, the read loop below never sees end of file.
    close(fds[1]);
    if (started != 0) {
        close(fds[0]);
        return kCannotStart;
    }
    char buf[4096];
    for (;;) {
        ssize_t n = read(fds[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        // Bytes past the limit are still read but dropped, so a talkative child can finish: with
        // 4000 of 4096 kept, a 500-byte read adds 96.
        if (output.size() < limit) output.append(buf, std::min(size_t(n), limit - output.size()));
    }
    close(fds[0]);
    return waitStatus(pid);
}

} // namespace

int run(const std::vector<std::string>& argv, Child kind) {
    if (argv.empty()) return kCannotStart;
    std::vector<char*> args = argPointers(argv);
    std::fflush(nullptr);
    pid_t pid;
    if (spawnChild(kind, pid, args[0], nullptr, args.data(), environ) != 0) return kCannotStart;
    return waitStatus(pid);
}

int runCaptured(const std::vector<std::string>& argv, std::string& output) {
    return runReading(argv, output, true, std::string::npos);
}

// A non-zero status gives "" even if the command printed something.
std::string firstOutputLine(const std::vector<std::string>& argv) {
    std::string text;
    if (runReading(argv, text, false, 4096) != 0) return "";
    return text.substr(0, text.find('\n'));
}

// "app" becomes "./app"; "out/app" and "/tmp/app" stay as they are.
std::string programPath(const std::string& path) {
    return path.find('/') == std::string::npos ? "./" + path : path;
}

} // namespace zelk

// The package manager's shared helpers. Processes start by argument vector
// through spawnChild, never through a shell.
#include "pkg/helpers.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "support/files.h"
#include "support/interrupts.h"
#include "pkg/sha256.h"

// Supplies the directory, environment and process steps that the package code builds on. Nothing
// is cached: the home directory and the registry list are read from the environment at each call.
// execCapture has an order to keep: it merges the environment, builds pointer arrays over its own
// string copies, starts the child on a pipe, drains the pipe and only then collects the exit
// status.
extern char** environ;

namespace zelk {

void mkdirp(const std::string& path) {
    for (size_t i = 0; i < path.size(); ++i) {
        // Each '/' and the end of the path close one prefix: "/a/b" tries "/a/" and then "/a/b". A
        // directory that already exists just makes mkdir fail, which is ignored.
        if (path[i] == '/' || i + 1 == path.size()) {
            std::string prefix = path.substr(0, i + 1);
            if (prefix != "/") ::mkdir(prefix.c_str(), 0777);
        }
    }
}

std::string userHome() {
    for (const char* name : {"USERPROFILE", "HOME"}) {
        const char* v = std::getenv(name);
        // A variable set to the empty string counts as unset, so the next name gets its turn.
        if (v && *v) return v;
    }
    return ".";
}

std::string packagesCacheDir() {
    std::string dir = userHome() + "/.zelk/packages";
    mkdirp(dir);
    return dir;
}

std::string pinnedKeysDir() { return userHome() + "/.zelk/keys"; }

std::vector<std::string> registryMirrors() {
    std::vector<std::string> list;
    const char* mirrors = std::getenv("ZELK_REGISTRY_MIRRORS");
    if (mirrors && *mirrors) {
        std::string text = mirrors;
        size_t start = 0;
        for (size_t comma; (comma = text.find(',', start)) != std::string::npos; start = comma + 1)
            list.push_back(text.substr(start, comma - start));
        if (start < text.size()) list.push_back(text.substr(start));
    }
    const char* reg = std::getenv("ZELK_REGISTRY");
    // ZELK_REGISTRY goes in front because registryUrl takes the first entry: with it set to "r"
    // and the mirrors to "a,b" the list is r, a, b.
    if (reg && *reg) list.insert(list.begin(), reg);
    return list;
}

std::string registryUrl() {
    std::vector<std::string> list = registryMirrors();
    return list.empty() ? "" : list.front();
}

bool validPackageName(const std::string& name) {
    if (name.empty() || name.size() > 64) return false;
    auto alnum = [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    };
    // Demanding a letter or digit first rules out "." and ".." as well as names that look like an
    // option.
    if (!alnum(name[0])) return false;
    for (char c : name)
        if (!alnum(c) && c != '-' && c != '_' && c != '.') return false;
    return true;
}

std::string invalidNameError(const std::string& name) {
    return "nome de pacote inválido: '" + name + "'";
}

std::string sha256File(const std::string& path) {
    std::string bytes;
    if (!readWholeFile(path, bytes)) return "";
    return sha256Hex(bytes);
}

namespace {

// This process's environment with the `extra` entries replacing any of the
// same name.
std::vector<std::string> mergedEnvironment(const std::vector<std::string>& extra) {
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) {
        std::string entry = *e;
        std::string name = entry.substr(0, entry.find('='));
        bool replaced = false;
        // The '=' is part of the comparison, so an extra "PATHX=1" does not displace an inherited
        // "PATH=/bin".
        for (const std::string& x : extra)
            if (x.compare(0, name.size() + 1, name + "=") == 0) replaced = true;
        if (!replaced) env.push_back(entry);
    }
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

// The result points into `strings`, which must stay alive and unchanged while the pointers are in
// use. The closing null marks the end of the array for the spawn call.
std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (std::string& s : strings) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

int waitFor(pid_t pid) {
    const int wstatus = waitChild(pid);
    if (wstatus < 0) return -1;
    if (WIFEXITED(wstatus)) return WEXITSTATUS(wstatus);
    // A child killed by a signal reports 128 plus its number, as shells do: signal 9 gives 137.
    return WIFSIGNALED(wstatus) ? 128 + WTERMSIG(wstatus) : -1;
}

void trimTrailing(std::string& s) {
    while (!s.empty() && std::strchr(" \t\r\n", s.back())) s.pop_back();
}

} // namespace

int execCapture(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv,
                std::string& output) {
    output.clear();
    if (argv.empty()) return -1;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    std::vector<std::string> args = argv, env = mergedEnvironment(extraEnv);
    std::vector<char*> argp = pointers(args), envp = pointers(env);
    std::fflush(nullptr);
    pid_t pid;
    int rc = spawnChild(Child::Program, pid, argp[0], &actions, argp.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    // The parent's write end is closed by now; left open, it would keep the read loop below from
    // ever seeing end of file.
    if (rc != 0) {
        ::close(fds[0]);
        return -1;
    }
    char buf[4096];
    // Reading comes before waiting, since a child that fills the pipe blocks until someone reads
    // and would never exit.
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) != 0;) {
        if (n > 0) output.append(buf, static_cast<size_t>(n));
        else if (errno != EINTR) break;
    }
    ::close(fds[0]);
    // gitHead relies on this: without the line end, the hash compares equal to a lockfile's
    // commit.
    trimTrailing(output);
    return waitFor(pid);
}

// The error_code overload reports failures without throwing, and a missing path is no error, so
// callers may use it on a directory that may not exist.
void removeTree(const std::string& path) {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

} // namespace zelk

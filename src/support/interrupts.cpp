// The lists of scratch files and tools, and the handler that clears them
// on an interrupt. The handler runs on whichever thread the signal
// reaches, so the lists are fixed arrays of atomic slots that it reads
// without locks or allocation: a slot is free, being filled or emptied, or
// holds a path (or a pid) the handler may use.
#include "support/interrupts.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>

#include "support/message_loader.h"

namespace zelk {

namespace {

enum SlotState { kFree, kBusy, kHeld };

struct FileSlot {
    std::atomic<int> state{kFree};
    char path[PATH_MAX];
};

// A build lists a few files at a time; a project build a few per task.
constexpr int kFileSlots = 256;
constexpr int kToolSlots = 64;

FileSlot files[kFileSlots];
std::atomic<pid_t> tools[kToolSlots];

struct Interrupt {
    int sig;
    const char* name;
    char notice[256]; // the line the handler writes, in the chosen language
};
Interrupt interrupts[] = {{SIGINT, "SIGINT", ""}, {SIGTERM, "SIGTERM", ""}, {SIGHUP, "SIGHUP", ""}};

bool restoreFileSizeSignal = false; // SIGXFSZ was at its default when dedez started

void sayInterrupted(int sig) {
    for (const Interrupt& i : interrupts)
        if (i.sig == sig && write(STDERR_FILENO, i.notice, std::strlen(i.notice)) < 0) return;
}

// Passes the signal on to the tools' groups and waits for the tools,
// removes the listed files, says so when there was anything to clear, then
// ends as the signal would have ended the process.
void onInterrupt(int sig) {
    bool cleared = false;
    for (std::atomic<pid_t>& t : tools) {
        const pid_t pid = t.load();
        if (pid <= 0) continue;
        kill(-pid, sig);
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        cleared = true;
    }
    for (FileSlot& f : files) {
        if (f.state.load() != kHeld) continue;
        unlink(f.path);
        cleared = true;
    }
    if (cleared) sayInterrupted(sig);
    signal(sig, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, sig);
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    raise(sig);
}

sigset_t interruptSet() {
    sigset_t set;
    sigemptyset(&set);
    for (const Interrupt& i : interrupts) sigaddset(&set, i.sig);
    return set;
}

// Moves a tool slot holding `from` to `to`; false when none does.
bool relist(pid_t from, pid_t to) {
    for (std::atomic<pid_t>& t : tools) {
        pid_t expected = from;
        if (t.compare_exchange_strong(expected, to)) return true;
    }
    return false;
}

} // namespace

void cleanUpOnInterrupts() {
    struct sigaction action{};
    action.sa_handler = onInterrupt;
    sigfillset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (Interrupt& i : interrupts) {
        const std::string notice = "dedez: " + messages().get("cli_interrupted", {i.name}) + "\n";
        std::strncpy(i.notice, notice.c_str(), sizeof i.notice - 1);
        struct sigaction before{};
        // A signal ignored on entry (a background job, nohup) stays ignored.
        if (sigaction(i.sig, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
        sigaction(i.sig, &action, nullptr);
    }
    if (signal(SIGXFSZ, SIG_IGN) == SIG_DFL) restoreFileSizeSignal = true;
}

void noteScratchFile(const std::string& path) {
    if (path.size() >= PATH_MAX) return;
    for (FileSlot& f : files) {
        int expected = kFree;
        if (!f.state.compare_exchange_strong(expected, kBusy)) continue;
        std::memcpy(f.path, path.c_str(), path.size() + 1);
        f.state.store(kHeld);
        return;
    }
}

void forgetScratchFile(const std::string& path) {
    for (FileSlot& f : files) {
        if (f.state.load() != kHeld || path != f.path) continue;
        int expected = kHeld;
        if (f.state.compare_exchange_strong(expected, kBusy)) f.state.store(kFree);
        return;
    }
}

// The interrupts wait while a tool starts and is listed, so that none runs
// unlisted.
int spawnChild(Child kind, pid_t& pid, const char* file, const posix_spawn_file_actions_t* actions,
               char* const argv[], char* const envp[]) {
    const sigset_t held = interruptSet();
    sigset_t before;
    pthread_sigmask(SIG_BLOCK, &held, &before);
    ChildSignals signals(kind);
    const int started = posix_spawnp(&pid, file, actions, signals.get(), argv, envp);
    if (started == 0 && kind == Child::Tool) relist(0, pid);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return started;
}

// A tool leaves the list before it is reaped: until then its pid cannot
// name another process.
int waitChild(pid_t pid) {
    siginfo_t info;
    while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
    }
    relist(pid, 0);
    int wstatus = 0;
    pid_t got;
    while ((got = waitpid(pid, &wstatus, 0)) < 0 && errno == EINTR) {
    }
    return got == pid ? wstatus : -1;
}

ChildSignals::ChildSignals(Child kind) {
    posix_spawnattr_init(&attr);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE); // the language server ignores it
    if (restoreFileSizeSignal) sigaddset(&defaults, SIGXFSZ);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (kind == Child::Tool) {
        posix_spawnattr_setpgroup(&attr, 0);
        flags |= POSIX_SPAWN_SETPGROUP;
    }
    posix_spawnattr_setflags(&attr, flags);
}

ChildSignals::~ChildSignals() { posix_spawnattr_destroy(&attr); }

} // namespace zelk

// The lists of scratch files, tools, targets and the run's own threads,
// and the handler that clears them on an interrupt. The handler runs on
// whichever thread the signal reaches, so the lists are fixed arrays of
// atomic slots that it reads without locks or allocation: a slot is free,
// being filled or emptied, or holds a path (a pid, a thread) the handler
// may use.
#include "support/interrupts.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "support/message_loader.h"

namespace zelk {

namespace {

enum SlotState { kFree, kBusy, kHeld };

struct FileSlot {
    std::atomic<int> state{kFree};
    char path[PATH_MAX];
};

// A thread that lists files or starts tools is listed as running until it
// ends; an interrupt marks it stopping and sends it the stop signal, and
// it marks itself stopped as it parks for good.
enum ThreadState { kThreadFree, kThreadBusy, kThreadRunning, kThreadStopping, kThreadStopped };

struct ThreadSlot {
    std::atomic<int> state{kThreadFree};
    pthread_t id{};
};

// A tool and the scratch directory it gets as TMPDIR: whatever it names
// for itself there goes with the directory. Held from before the tool
// starts until it has ended and its directory is gone.
struct ToolSlot {
    std::atomic<int> state{kFree};
    std::atomic<pid_t> pid{0};
    char dir[PATH_MAX]; // "" when the tool has none
};

// A build lists a few files at a time; a project build a few per task.
constexpr int kFileSlots = 256;
constexpr int kToolSlots = 64;
constexpr int kThreadSlots = 256;

FileSlot files[kFileSlots];
ToolSlot tools[kToolSlots];
ThreadSlot threads[kThreadSlots];

// The targets that end with dedez, by pid; 0 is a free slot. The debug
// adapter drives one.
constexpr int kTargetSlots = 16;
std::atomic<pid_t> targets[kTargetSlots];

// Set by the first interrupt: from then on no thread makes a file or
// starts a tool.
std::atomic<bool> interrupted{false};

// The calling thread's slot, -1 while it has none. A plain thread-local
// word, which the handlers may read.
thread_local int ownSlot = -1;

struct Interrupt {
    int sig;
    const char* name;
    char notice[256]; // the line the handler writes, in the chosen language
};
Interrupt interrupts[] = {{SIGINT, "SIGINT", ""}, {SIGTERM, "SIGTERM", ""}, {SIGHUP, "SIGHUP", ""}};

bool restoreFileSizeSignal = false; // SIGXFSZ was at its default when dedez started

int stopSignal() { return SIGRTMIN; }

void sleepMs(long ms) {
    struct timespec t{0, ms * 1000000};
    while (nanosleep(&t, &t) < 0 && errno == EINTR) {
    }
}

// The thread never runs again: the interrupt ends the process. Every
// signal is held off meanwhile (the handlers run with all of them held).
[[noreturn]] void parkForGood() {
    if (ownSlot >= 0) threads[ownSlot].state.store(kThreadStopped);
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    for (;;) pause();
}

void onStop(int) { parkForGood(); }

// Frees the thread's slot as the thread ends; a thread an interrupt is
// stopping parks instead.
struct ThreadListing {
    ~ThreadListing() {
        if (ownSlot < 0) return;
        int expected = kThreadRunning;
        if (!threads[ownSlot].state.compare_exchange_strong(expected, kThreadFree)) parkForGood();
        ownSlot = -1;
    }
};
thread_local ThreadListing threadListing;

// Lists the calling thread (the interrupts held off); a thread that finds
// no slot goes unlisted.
void listThisThread() {
    if (ownSlot >= 0) return;
    (void)&threadListing; // its end frees the slot
    for (int i = 0; i < kThreadSlots; ++i) {
        int expected = kThreadFree;
        if (!threads[i].state.compare_exchange_strong(expected, kThreadBusy)) continue;
        threads[i].id = pthread_self();
        threads[i].state.store(kThreadRunning);
        ownSlot = i;
        return;
    }
}

sigset_t heldSet() {
    sigset_t set;
    sigemptyset(&set);
    for (const Interrupt& i : interrupts) sigaddset(&set, i.sig);
    sigaddset(&set, stopSignal());
    return set;
}

// Makes files or tools with the interrupts and the stop held off: the
// thread is listed first, and one that comes after an interrupt began
// parks instead (the handler waits for no thread it did not list).
class Window {
public:
    Window() {
        const sigset_t held = heldSet();
        pthread_sigmask(SIG_BLOCK, &held, &before);
        listThisThread();
        if (interrupted.load()) parkForGood();
    }
    ~Window() { pthread_sigmask(SIG_SETMASK, &before, nullptr); }
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

private:
    sigset_t before;
};

// Stops every other listed thread and waits (a few seconds at most) until
// each has parked: a thread in the midst of a file or a tool parks as it
// leaves it.
void stopOtherThreads() {
    for (int i = 0; i < kThreadSlots; ++i) {
        int expected = kThreadRunning;
        if (i != ownSlot && threads[i].state.compare_exchange_strong(expected, kThreadStopping))
            pthread_kill(threads[i].id, stopSignal());
    }
    for (int waited = 0; waited < 5000; ++waited) {
        bool stopping = false;
        for (const ThreadSlot& t : threads) stopping |= t.state.load() == kThreadStopping;
        if (!stopping) return;
        sleepMs(1);
    }
}

// Whether any process of the tool's group is still there; reaps those that
// are this process's children.
bool groupLeft(pid_t group) {
    while (waitpid(-group, nullptr, WNOHANG) > 0) {
    }
    return kill(-group, 0) == 0 || errno != ESRCH;
}

// Removes a directory with what it holds, a few levels deep, without
// allocating: the interrupt handler uses it too. Entries removed while the
// directory is read may hide others from that reading, so it is read again
// while it is not empty.
void removeTree(int parent, const char* name, int depth) {
    const int fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    for (int pass = 0; fd >= 0 && pass < 4; ++pass) {
        if (unlinkat(parent, name, AT_REMOVEDIR) == 0) break;
        lseek(fd, 0, SEEK_SET);
        alignas(dirent64) char buf[4096];
        ssize_t n;
        while ((n = getdents64(fd, buf, sizeof buf)) > 0) {
            for (ssize_t at = 0; at < n;) {
                const dirent64* d = reinterpret_cast<const dirent64*>(buf + at);
                at += d->d_reclen;
                if (std::strcmp(d->d_name, ".") == 0 || std::strcmp(d->d_name, "..") == 0) continue;
                if (unlinkat(fd, d->d_name, 0) < 0 && (errno == EISDIR || errno == EPERM) && depth > 0)
                    removeTree(fd, d->d_name, depth - 1);
            }
        }
    }
    if (fd >= 0) close(fd);
}

void removeToolDir(ToolSlot& t) {
    if (t.dir[0]) removeTree(AT_FDCWD, t.dir, 4);
    t.dir[0] = '\0';
}

// Passes the signal on to the tools' groups and waits until every process
// in them has ended, killing what is left after a few seconds, then
// removes their scratch directories. The tools' own children (gcc's
// assembler, its linker) come to this process when their parent goes
// first, so that they can be waited for too.
bool endTools(int sig) {
    bool any = false;
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    for (ToolSlot& t : tools) {
        const pid_t pid = t.pid.load();
        if (t.state.load() != kHeld || pid <= 0) continue;
        kill(-pid, sig);
        any = true;
    }
    for (int waited = 0; any && waited < 10000; ++waited) {
        bool left = false;
        for (ToolSlot& t : tools) {
            const pid_t pid = t.pid.load();
            if (t.state.load() != kHeld || pid <= 0 || !groupLeft(pid)) continue;
            left = true;
            if (waited == 5000) kill(-pid, SIGKILL);
        }
        if (!left) break;
        sleepMs(1);
    }
    for (ToolSlot& t : tools)
        if (t.state.load() == kHeld) removeToolDir(t);
    return any;
}

void killTargets() {
    for (std::atomic<pid_t>& t : targets)
        if (const pid_t pid = t.load(); pid > 0) kill(pid, SIGKILL);
}

void listTarget(pid_t pid) {
    for (std::atomic<pid_t>& t : targets) {
        pid_t expected = 0;
        if (t.compare_exchange_strong(expected, pid)) return;
    }
}

void forgetTarget(pid_t pid) {
    for (std::atomic<pid_t>& t : targets) {
        pid_t expected = pid;
        if (t.compare_exchange_strong(expected, 0)) return;
    }
}

// A crash of dedez ends its targets too; the signal then goes on to the
// handler that was there before (the sanitizers' report) or ends dedez as
// it would have. A fault comes again as the handler returns; a signal that
// was sent (abort's too) is raised again.
constexpr int kFatalSignals[] = {SIGABRT, SIGSEGV, SIGBUS, SIGILL, SIGFPE};
struct sigaction fatalBefore[std::size(kFatalSignals)];

void onFatal(int sig, siginfo_t* info, void*) {
    killTargets();
    for (size_t i = 0; i < std::size(kFatalSignals); ++i)
        if (kFatalSignals[i] == sig) sigaction(sig, &fatalBefore[i], nullptr);
    if (info->si_code <= 0) raise(sig);
}

void catchFatalSignals() {
    static std::atomic<bool> caught{false};
    if (caught.exchange(true)) return;
    struct sigaction action{};
    action.sa_sigaction = onFatal;
    sigfillset(&action.sa_mask);
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    for (size_t i = 0; i < std::size(kFatalSignals); ++i) sigaction(kFatalSignals[i], &action, &fatalBefore[i]);
}

void sayInterrupted(int sig) {
    for (const Interrupt& i : interrupts)
        if (i.sig == sig && write(STDERR_FILENO, i.notice, std::strlen(i.notice)) < 0) return;
}

// Stops the run's other threads, ends the tools, removes the listed files,
// says so when there was anything to clear, then ends as the signal would
// have ended the process. A second interrupt on another thread meanwhile
// parks.
void onInterrupt(int sig) {
    if (interrupted.exchange(true)) parkForGood();
    killTargets();
    stopOtherThreads();
    bool cleared = endTools(sig);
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

// Where a tool's scratch directory is made: the TMPDIR it would use itself,
// else /tmp.
bool makeToolDir(ToolSlot& t) {
    const char* tmp = std::getenv("TMPDIR");
    for (const char* base : {tmp && *tmp == '/' ? tmp : nullptr, "/tmp"}) {
        if (!base) continue;
        const std::string pattern = std::string(base) + "/dedez-tool.XXXXXX";
        if (pattern.size() >= sizeof t.dir) continue;
        std::memcpy(t.dir, pattern.c_str(), pattern.size() + 1);
        if (mkdtemp(t.dir)) return true; // private: 0700
    }
    t.dir[0] = '\0';
    return false;
}

// A free tool slot, being filled; null when there is none (the tool then
// runs unlisted, with the environment it was given).
ToolSlot* claimToolSlot() {
    for (ToolSlot& t : tools) {
        int expected = kFree;
        if (!t.state.compare_exchange_strong(expected, kBusy)) continue;
        t.pid.store(0);
        t.dir[0] = '\0';
        return &t;
    }
    return nullptr;
}

void releaseToolSlot(ToolSlot& t) {
    removeToolDir(t);
    t.pid.store(0);
    t.state.store(kFree);
}

// The environment with TMPDIR naming `dir`.
std::vector<std::string> withTmpdir(char* const envp[], const char* dir) {
    std::vector<std::string> env;
    for (char* const* e = envp; e && *e; ++e)
        if (std::strncmp(*e, "TMPDIR=", 7) != 0) env.emplace_back(*e);
    env.push_back(std::string("TMPDIR=") + dir);
    return env;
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
    struct sigaction stop{};
    stop.sa_handler = onStop;
    sigfillset(&stop.sa_mask);
    sigaction(stopSignal(), &stop, nullptr);
    if (signal(SIGXFSZ, SIG_IGN) == SIG_DFL) restoreFileSizeSignal = true;
    const sigset_t held = heldSet();
    sigset_t before;
    pthread_sigmask(SIG_BLOCK, &held, &before);
    listThisThread();
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

int createScratchFile(const std::string& path) {
    Window window;
    noteScratchFile(path);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        const int error = errno;
        forgetScratchFile(path); // another's file, or none
        errno = error;
    }
    return fd;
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
// unlisted; its scratch directory is listed with it.
int spawnChild(Child kind, pid_t& pid, const char* file, const posix_spawn_file_actions_t* actions,
               char* const argv[], char* const envp[]) {
    Window window;
    ChildSignals signals(kind);
    ToolSlot* slot = kind == Child::Tool ? claimToolSlot() : nullptr;
    std::vector<std::string> env;
    std::vector<char*> envPointers;
    if (slot && makeToolDir(*slot)) {
        env = withTmpdir(envp, slot->dir);
        for (std::string& e : env) envPointers.push_back(e.data());
        envPointers.push_back(nullptr);
        envp = envPointers.data();
    }
    if (slot) slot->state.store(kHeld);
    if (kind == Child::Target) catchFatalSignals();
    const int started = posix_spawnp(&pid, file, actions, signals.get(), argv, envp);
    if (slot && started == 0) slot->pid.store(pid);
    else if (slot) releaseToolSlot(*slot);
    if (kind == Child::Target && started == 0) listTarget(pid);
    return started;
}

// A tool or a target leaves the list, a tool's directory removed, before
// it is reaped: until then its pid cannot name another process. An
// interrupt meanwhile finds the directory whole or gone.
int waitChild(pid_t pid) {
    siginfo_t info;
    while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
    }
    {
        Window window;
        for (ToolSlot& t : tools)
            if (t.state.load() == kHeld && t.pid.load() == pid) {
                t.state.store(kBusy);
                releaseToolSlot(t);
                break;
            }
        forgetTarget(pid);
    }
    int wstatus = 0;
    pid_t got;
    while ((got = waitpid(pid, &wstatus, 0)) < 0 && errno == EINTR) {
    }
    return got == pid ? wstatus : -1;
}

bool childHasEnded(pid_t pid) {
    siginfo_t info{};
    while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) < 0 && errno == EINTR) {
    }
    return info.si_pid == pid;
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

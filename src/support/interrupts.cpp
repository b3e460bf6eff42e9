// The lists of scratch files, tools and the run's own threads, and the
// handler that clears them on an interrupt. The handler runs on whichever
// thread the signal reaches, so the lists are fixed arrays of atomic slots
// that it reads without locks or allocation: a slot is free, being filled
// or emptied, or holds a path (a pid, a thread) the handler may use.
#include "support/interrupts.h"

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
#include <cstring>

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

// A build lists a few files at a time; a project build a few per task.
constexpr int kFileSlots = 256;
constexpr int kToolSlots = 64;
constexpr int kThreadSlots = 256;

FileSlot files[kFileSlots];
std::atomic<pid_t> tools[kToolSlots];
ThreadSlot threads[kThreadSlots];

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

// Passes the signal on to the tools' groups and waits until every process
// in them has ended, killing what is left after a few seconds. The tools'
// own children (gcc's assembler, its linker) come to this process when
// their parent goes first, so that they can be waited for too.
bool endTools(int sig) {
    bool any = false;
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    for (std::atomic<pid_t>& t : tools) {
        const pid_t pid = t.load();
        if (pid <= 0) continue;
        kill(-pid, sig);
        any = true;
    }
    for (int waited = 0; any && waited < 10000; ++waited) {
        bool left = false;
        for (std::atomic<pid_t>& t : tools) {
            const pid_t pid = t.load();
            if (pid <= 0 || !groupLeft(pid)) continue;
            left = true;
            if (waited == 5000) kill(-pid, SIGKILL);
        }
        if (!left) break;
        sleepMs(1);
    }
    return any;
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

// Moves a tool slot holding `from` to `to`; false when none does.
bool relist(pid_t from, pid_t to) {
    for (std::atomic<pid_t>& t : tools) {
        pid_t expected = from;
        if (t.compare_exchange_strong(expected, to)) return true;
    }
    return false;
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
// unlisted.
int spawnChild(Child kind, pid_t& pid, const char* file, const posix_spawn_file_actions_t* actions,
               char* const argv[], char* const envp[]) {
    Window window;
    ChildSignals signals(kind);
    const int started = posix_spawnp(&pid, file, actions, signals.get(), argv, envp);
    if (started == 0 && kind == Child::Tool) relist(0, pid);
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

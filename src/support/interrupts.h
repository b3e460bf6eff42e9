// What a run leaves behind when it is cut short. Every scratch file a run
// makes (createUniqueFile) is listed here before it is created and until
// it is kept or removed, and every tool it runs (gcc, wasm-ld) until it
// ends, with the private directory the tool gets as TMPDIR, where it names
// its own scratch files, and every target (the debug adapter's program).
// SIGINT, SIGTERM or SIGHUP then kills the targets, stops the run's other
// threads (none makes another file or tool), passes the signal on to the
// tools and waits until every process of theirs (gcc's assembler and
// linker too) has ended, removes the tools' directories and the listed
// files, says so in one line (when there was anything to clear) and ends
// the process with the signal. SIGXFSZ (a file
// grew past the size limit) is ignored, so that a write failure comes
// back as an error; children start without it.
#pragma once

#include <spawn.h>
#include <sys/types.h>

#include <string>

namespace zelk {

// Once the messages speak the chosen language, before any file or child
// is made.
void cleanUpOnInterrupts();

// Creates the file with O_EXCL, listed from just before its creation
// until removal or rename (support/files.cpp), with the interrupts held
// off between the two: its descriptor, or -1 with errno when it cannot
// be created (then it is not listed). A listing that finds no room leaves
// the file to its owner alone.
int createScratchFile(const std::string& path);
void forgetScratchFile(const std::string& path);

// A tool runs in a process group of its own and is listed: an interrupt
// reaches its whole group (gcc's assembler and linker too) through dedez,
// which waits for it before it removes the files the tool may write. Its
// TMPDIR is a directory of its own (made private in the TMPDIR dedez was
// given, else /tmp), removed once it has ended. A program (--run, git)
// stays in dedez's group, where the terminal's signals reach it directly,
// keeps dedez's environment and is not listed. A target (the program the
// debug adapter drives) is a program that is listed: an interrupt or a
// fatal signal of dedez kills it before dedez ends, so that it never runs
// on after the adapter that drives it has failed. (Killed outright, dedez
// runs no handler, and the target runs on to its end.)
enum class Child { Tool, Program, Target };

// Starts a child as posix_spawnp does (0 or the error number), with the
// signal state of ChildSignals.
int spawnChild(Child kind, pid_t& pid, const char* file, const posix_spawn_file_actions_t* actions,
               char* const argv[], char* const envp[]);
// Waits for a child of spawnChild; its wait status, or -1 when it cannot.
int waitChild(pid_t pid);
// Whether a child of spawnChild has ended, without waiting; waitChild then
// reaps it at once.
bool childHasEnded(pid_t pid);

// The signal state a child of dedez starts with: no signal blocked, and
// the dispositions dedez changed for itself back to what it found; a tool
// also in a process group of its own.
class ChildSignals {
public:
    explicit ChildSignals(Child kind = Child::Program);
    ~ChildSignals();
    ChildSignals(const ChildSignals&) = delete;
    ChildSignals& operator=(const ChildSignals&) = delete;
    const posix_spawnattr_t* get() const { return &attr; }

private:
    posix_spawnattr_t attr;
};

} // namespace zelk

/* Runs a command (the debug adapter) as the reaper of everything it starts:
 * a process whose parent dies is handed to this one, which reports how each
 * process it reaps ended on standard error: "started <pid>" for the
 * command, then "reaped <pid> exit <status>" or "reaped <pid> signal <n>".
 * Ends when every such process has ended, with the command's own status. */
#define _GNU_SOURCE 1
#include <errno.h>
#include <stdio.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc < 2 || prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) return 125;
    pid_t command = fork();
    if (command < 0) return 125;
    if (command == 0) {
        execvp(argv[1], argv + 1);
        _exit(127);
    }
    fprintf(stderr, "started %d\n", (int)command);
    fflush(stderr);
    int own = 0;
    for (;;) {
        int status = 0;
        pid_t pid = waitpid(-1, &status, 0);
        if (pid < 0) {
            if (errno == EINTR) continue;
            break; /* no process left */
        }
        if (WIFEXITED(status)) fprintf(stderr, "reaped %d exit %d\n", (int)pid, WEXITSTATUS(status));
        else fprintf(stderr, "reaped %d signal %d\n", (int)pid, WTERMSIG(status));
        fflush(stderr);
        if (pid == command) own = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    return own;
}

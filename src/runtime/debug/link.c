/* The debug agent's link to its client: a Unix stream socket named by
 * ZELK_DBG_PIPE, text lines both ways, and every access to program memory
 * that a request asks for, made through process_vm_readv/writev so that a
 * wrong address is an error and never a signal. */
#include "agent.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

__attribute__((visibility("hidden"))) _Atomic int zelk_dbg_state = DBG_UNTRIED;

static int dbg_fd = -1;
static pthread_once_t dbg_init_once = PTHREAD_ONCE_INIT;
static pthread_mutex_t dbg_out_mu = PTHREAD_MUTEX_INITIALIZER;

/* Received bytes not yet cut into lines, and lines that arrived while no
 * thread was stopped and wait for the next stop (with whether each was a
 * refused, over-long line). While `dbg_skipping`, the bytes up to the next
 * line end belong to a line already refused. Guarded by dbg_in_mu. */
enum { DBG_RBUF = 4096, DBG_PENDING = 64 };
static pthread_mutex_t dbg_in_mu = PTHREAD_MUTEX_INITIALIZER;
static char dbg_rbuf[DBG_RBUF];
static size_t dbg_rlen;
static bool dbg_skipping;
static char dbg_pending[DBG_PENDING][DBG_LINE_MAX + 1];
static bool dbg_pending_long[DBG_PENDING];
static int dbg_pending_head, dbg_pending_count;

static void dbg_sleep_ms(long ms) {
    struct timespec ts = {0, ms * 1000000L};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

/* Standard output and error when they are pipes only the client reads: the
 * client hands the program the read ends too (ZELK_DBG_OUTPUT, "3,4"), so
 * that they always have a reader. Once the client has gone, the two are
 * given /dev/null and what was written meanwhile is read and dropped: the
 * program runs on as it would, its output discarded, and never meets a
 * pipe without a reader. */
typedef struct DbgOutput {
    int readFd;   /* the read end the program holds, -1 for none */
    int target;   /* 1 or 2 */
    ino_t pipe;   /* the pipe both name */
} DbgOutput;
static DbgOutput dbg_outputs[2] = {{-1, 1, 0}, {-1, 2, 0}};
static atomic_int dbg_output_released;

static bool dbg_same_pipe(int a, int b, ino_t* ino) {
    struct stat sa, sb;
    if (fstat(a, &sa) != 0 || fstat(b, &sb) != 0 || !S_ISFIFO(sa.st_mode)) return false;
    *ino = sa.st_ino;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

static void dbg_keep_outputs(void) {
    const char* list = getenv("ZELK_DBG_OUTPUT");
    for (int k = 0; list && *list && k < 2; k++) {
        char* end;
        errno = 0;
        long fd = strtol(list, &end, 10);
        if (end == list || errno || fd < 3 || fd > INT32_MAX) return;
        DbgOutput* o = &dbg_outputs[k];
        int flags = fcntl((int)fd, F_GETFL);
        if (flags >= 0 && (flags & O_ACCMODE) == O_RDONLY && dbg_same_pipe((int)fd, o->target, &o->pipe)) {
            fcntl((int)fd, F_SETFD, FD_CLOEXEC); /* not for the program's own children */
            o->readFd = (int)fd;
        }
        if (*end != ',') return;
        list = end + 1;
    }
}

static void* dbg_drain_outputs(void* arg) {
    (void)arg;
    char buf[4096];
    for (;;) {
        struct pollfd p[2];
        int n = 0;
        for (int k = 0; k < 2; k++)
            if (dbg_outputs[k].readFd >= 0) p[n++] = (struct pollfd){dbg_outputs[k].readFd, POLLIN, 0};
        if (n == 0) return NULL;
        if (poll(p, (nfds_t)n, -1) < 0) {
            if (errno == EINTR) continue;
            return NULL;
        }
        for (int i = 0; i < n; i++) {
            if (!p[i].revents) continue;
            ssize_t got = read(p[i].fd, buf, sizeof buf);
            if (got > 0 || (got < 0 && errno == EINTR)) continue;
            for (int k = 0; k < 2; k++)
                if (dbg_outputs[k].readFd == p[i].fd) dbg_outputs[k].readFd = -1;
            close(p[i].fd); /* every writer has gone */
        }
    }
}

/* The client has gone: its pipes get no more of the program's output. */
static void dbg_release_output(void) {
    /* Once: the draining thread owns the read ends from then on. */
    if (atomic_exchange(&dbg_output_released, 1)) return;
    if (dbg_outputs[0].readFd < 0 && dbg_outputs[1].readFd < 0) return;
    int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    for (int k = 0; k < 2 && null >= 0; k++) {
        ino_t ino;
        if (dbg_outputs[k].readFd >= 0 && dbg_same_pipe(dbg_outputs[k].target, dbg_outputs[k].readFd, &ino))
            dup2(null, dbg_outputs[k].target);
    }
    if (null >= 0) close(null);
    pthread_t thread;
    if (pthread_create(&thread, NULL, dbg_drain_outputs, NULL) == 0) pthread_detach(thread);
}

static void dbg_connect(void) {
    const char* path = getenv("ZELK_DBG_PIPE");
    struct sockaddr_un addr;
    memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    if (!path || !*path || strlen(path) >= sizeof addr.sun_path) {
        atomic_store(&zelk_dbg_state, DBG_OFF);
        return;
    }
    memcpy(addr.sun_path, path, strlen(path) + 1);
    dbg_keep_outputs();
    for (int attempt = 0; attempt < 200; attempt++) {
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) break;
        if (connect(fd, (struct sockaddr*)&addr, sizeof addr) == 0) {
            dbg_fd = fd;
            atomic_store(&zelk_dbg_state, DBG_ON);
            return;
        }
        close(fd);
        dbg_sleep_ms(10);
    }
    atomic_store(&zelk_dbg_state, DBG_OFF);
    dbg_release_output(); /* the client that was to read them is not there */
}

static void dbg_try_init(void) { pthread_once(&dbg_init_once, dbg_connect); }

static void dbg_disconnect(void) {
    if (atomic_exchange(&zelk_dbg_state, DBG_OFF) != DBG_ON) return;
    dbg_release_output();
    dbg_wake_all();
}

static bool dbg_send(const char* line) {
    if (atomic_load(&zelk_dbg_state) != DBG_ON) return false;
    size_t len = strlen(line);
    pthread_mutex_lock(&dbg_out_mu);
    bool ok = true;
    for (int part = 0; part < 2 && ok; part++) {
        const char* p = part == 0 ? line : "\n";
        size_t left = part == 0 ? len : 1;
        while (left > 0) {
            ssize_t n = send(dbg_fd, p, left, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                ok = false;
                break;
            }
            p += n;
            left -= (size_t)n;
        }
    }
    pthread_mutex_unlock(&dbg_out_mu);
    if (!ok) dbg_disconnect();
    return ok;
}

static void dbg_drop_received(size_t bytes) {
    memmove(dbg_rbuf, dbg_rbuf + bytes, dbg_rlen - bytes);
    dbg_rlen -= bytes;
}

/* Cuts one line off the received bytes: up to a line feed, carriage
 * returns dropped. A line of more than DBG_LINE_MAX bytes is refused as a
 * whole: its bytes are dropped up to its line feed, and it then comes out
 * empty with *tooLong set. False while no whole line has arrived. */
static bool dbg_cut_line(char* out, bool* tooLong) {
    *tooLong = false;
    size_t kept = 0;
    for (size_t i = 0; i < dbg_rlen; i++)
        if (dbg_rbuf[i] != '\r') dbg_rbuf[kept++] = dbg_rbuf[i];
    dbg_rlen = kept;
    for (;;) {
        if (dbg_skipping) {
            char* nl = memchr(dbg_rbuf, '\n', dbg_rlen);
            if (!nl) {
                dbg_rlen = 0;
                return false;
            }
            dbg_drop_received((size_t)(nl - dbg_rbuf) + 1);
            dbg_skipping = false;
            *tooLong = true;
            out[0] = '\0';
            return true;
        }
        size_t limit = dbg_rlen < DBG_LINE_MAX + 1 ? dbg_rlen : DBG_LINE_MAX + 1;
        char* nl = memchr(dbg_rbuf, '\n', limit);
        if (nl) {
            size_t take = (size_t)(nl - dbg_rbuf);
            memcpy(out, dbg_rbuf, take);
            out[take] = '\0';
            dbg_drop_received(take + 1);
            return true;
        }
        if (dbg_rlen <= DBG_LINE_MAX) return false;
        dbg_skipping = true;
    }
}

typedef struct DbgRecv {
    ssize_t got;
    int flags;
} DbgRecv;

static void dbg_recv_blocking(void* arg) {
    DbgRecv* r = arg;
    do r->got = recv(dbg_fd, dbg_rbuf + dbg_rlen, DBG_RBUF - dbg_rlen, r->flags);
    while (r->got < 0 && errno == EINTR);
}

/* One line for the command loop: a line that waited for this stop first,
 * else the next line from the socket. Returns 1, 0 for a refused line that
 * was too long, or -1 when the client has gone. The blocking read is
 * parked: collections go on meanwhile. */
static int dbg_read_line(char* out) {
    bool tooLong = false;
    pthread_mutex_lock(&dbg_in_mu);
    for (;;) {
        if (dbg_pending_count > 0) {
            memcpy(out, dbg_pending[dbg_pending_head], DBG_LINE_MAX + 1);
            tooLong = dbg_pending_long[dbg_pending_head];
            dbg_pending_head = (dbg_pending_head + 1) % DBG_PENDING;
            dbg_pending_count--;
            break;
        }
        if (dbg_cut_line(out, &tooLong)) break;
        if (atomic_load(&zelk_dbg_state) != DBG_ON) {
            pthread_mutex_unlock(&dbg_in_mu);
            return -1;
        }
        DbgRecv r = {0, 0};
        zelk_parked_call(dbg_recv_blocking, &r);
        if (r.got <= 0) {
            pthread_mutex_unlock(&dbg_in_mu);
            dbg_disconnect();
            return -1;
        }
        dbg_rlen += (size_t)r.got;
    }
    pthread_mutex_unlock(&dbg_in_mu);
    return tooLong ? 0 : 1;
}

/* While no thread is stopped: takes what has arrived without waiting, acts
 * on "pause <tid>" and "quit", and keeps every other line for the next
 * stop. Another thread reading the socket means there is nothing to do.
 * True when a pause stopped the calling thread: its trap is over. */
static bool dbg_poll_lines(void) {
    char line[DBG_LINE_MAX + 1];
    for (;;) {
        if (pthread_mutex_trylock(&dbg_in_mu) != 0) return false;
        if (dbg_rlen < DBG_RBUF) {
            DbgRecv r = {0, MSG_DONTWAIT};
            dbg_recv_blocking(&r);
            if (r.got == 0 || (r.got < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
                pthread_mutex_unlock(&dbg_in_mu);
                dbg_disconnect();
                return false;
            }
            if (r.got > 0) dbg_rlen += (size_t)r.got;
        }
        bool tooLong = false;
        bool cut = dbg_pending_count < DBG_PENDING && dbg_cut_line(line, &tooLong);
        bool act = cut && !tooLong && (strcmp(line, "quit") == 0 || strncmp(line, "pause ", 6) == 0);
        if (cut && !act) {
            int slot = (dbg_pending_head + dbg_pending_count) % DBG_PENDING;
            memcpy(dbg_pending[slot], line, sizeof line);
            dbg_pending_long[slot] = tooLong;
            dbg_pending_count++;
        }
        pthread_mutex_unlock(&dbg_in_mu);
        if (!cut) return false;
        if (!act) continue;
        if (strcmp(line, "quit") == 0) _exit(0);
        char* end;
        errno = 0;
        long tid = strtol(line + 6, &end, 10);
        if (end == line + 6 || *end || errno || tid < 0 || tid > INT32_MAX) continue;
        if (tid != 0 && tid != dbg_tid() && tid != dbg_host_tid()) {
            dbg_set_pause((int)tid);
            continue;
        }
        dbg_pause_now((int)tid);
        return true;
    }
}

static size_t dbg_peek_some(uint64_t address, void* out, size_t bytes) {
    struct iovec local = {out, bytes};
    struct iovec remote = {(void*)(uintptr_t)address, bytes};
    ssize_t n = process_vm_readv(getpid(), &local, 1, &remote, 1, 0);
    return n < 0 ? 0 : (size_t)n;
}

static bool dbg_peek(uint64_t address, void* out, size_t bytes) {
    return dbg_peek_some(address, out, bytes) == bytes;
}

static bool dbg_poke(uint64_t address, const void* in, size_t bytes) {
    struct iovec local = {(void*)in, bytes};
    struct iovec remote = {(void*)(uintptr_t)address, bytes};
    return process_vm_writev(getpid(), &local, 1, &remote, 1, 0) == (ssize_t)bytes;
}

/* Escapes a protocol text into out (cap bytes with the NUL), cut at a whole
 * escape. */
static void dbg_esc(const char* in, char* out, size_t cap, bool blanks) {
    size_t o = 0;
    for (const char* p = in ? in : ""; *p; p++) {
        char e = 0;
        switch (*p) {
        case '\\': e = '\\'; break;
        case '\n': e = 'n'; break;
        case '\r': e = 'r'; break;
        case '\t': e = 't'; break;
        case ' ': e = blanks ? 's' : 0; break;
        default: break;
        }
        size_t need = e ? 2 : 1;
        if (o + need >= cap) break;
        if (e) {
            out[o++] = '\\';
            out[o++] = e;
        } else {
            out[o++] = *p;
        }
    }
    out[o] = '\0';
}

/* Undoes the escapes of a client's text (a log message) into out (cap bytes
 * with the NUL): a backslash and s, n, r or t give a blank, a line feed, a
 * carriage return or a tab, a backslash and any other byte that byte. */
static void dbg_unesc(const char* in, char* out, size_t cap) {
    size_t o = 0;
    for (const char* p = in; *p && o + 1 < cap; p++) {
        char c = *p;
        if (c == '\\' && p[1]) {
            c = *++p;
            c = c == 's' ? ' ' : c == 'n' ? '\n' : c == 'r' ? '\r' : c == 't' ? '\t' : c;
        }
        out[o++] = c;
    }
    out[o] = '\0';
}

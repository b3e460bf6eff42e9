/* IPv4 TCP sockets over BSD sockets: the descriptor travels as a 64-bit
 * word, -1 for failure. Sends never raise SIGPIPE: a send to a closed peer
 * is an error result. Connecting, accepting, sending and receiving may
 * block, so they run parked. */
#include "../runtime.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#define SOCKET_RECV_DEFAULT 4096
#define SOCKET_RECV_MAX (1 << 20)

static bool socket_fd(int64_t s, int* fd) {
    if (s < 0 || s > INT32_MAX) return false;
    *fd = (int)s;
    return true;
}

ZELK_API int64_t zelk_socket(int32_t family, int32_t type, int32_t protocol) {
    int fd = socket(family, type | SOCK_CLOEXEC, protocol);
    return fd < 0 ? -1 : fd;
}

/* A dotted IPv4 address, else the first IPv4 address the name resolves to. */
static bool socket_resolve(const char* host, struct in_addr* out) {
    if (inet_pton(AF_INET, host, out) == 1) return true;
    struct addrinfo hints = {.ai_family = AF_INET, .ai_socktype = SOCK_STREAM};
    struct addrinfo* found = NULL;
    if (getaddrinfo(host, NULL, &hints, &found) != 0 || !found) return false;
    *out = ((const struct sockaddr_in*)found->ai_addr)->sin_addr;
    freeaddrinfo(found);
    return true;
}

typedef struct SocketCall {
    int fd;
    const char* host;
    const void* data;
    void* buf;
    size_t len;
    uint16_t port;
    int64_t result;
} SocketCall;

static void connect_blocking(void* arg) {
    SocketCall* c = arg;
    struct sockaddr_in addr = {.sin_family = AF_INET, .sin_port = htons(c->port)};
    c->result = socket_resolve(c->host, &addr.sin_addr) &&
                        connect(c->fd, (const struct sockaddr*)&addr, sizeof addr) == 0
                    ? 0
                    : -1;
}

ZELK_API int64_t zelk_connect(int64_t s, const char* host, int64_t port) {
    SocketCall c = {.host = host, .port = (uint16_t)port};
    if (!host || port < 0 || port > 65535 || !socket_fd(s, &c.fd)) return -1;
    zelk_blocking_call(connect_blocking, &c);
    return c.result;
}

ZELK_API int64_t zelk_bind(int64_t s, int64_t port) {
    int fd;
    if (port < 1 || port > 65535 || !socket_fd(s, &fd)) return -1;
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    struct sockaddr_in addr = {.sin_family = AF_INET, .sin_port = htons((uint16_t)port),
                               .sin_addr.s_addr = htonl(INADDR_ANY)};
    return bind(fd, (const struct sockaddr*)&addr, sizeof addr) == 0 ? 0 : -1;
}

ZELK_API int64_t zelk_listen(int64_t s, int32_t backlog) {
    int fd;
    return socket_fd(s, &fd) && listen(fd, backlog) == 0 ? 0 : -1;
}

static void accept_blocking(void* arg) {
    SocketCall* c = arg;
    int fd;
    while ((fd = accept4(c->fd, NULL, NULL, SOCK_CLOEXEC)) < 0 && errno == EINTR) {}
    c->result = fd < 0 ? -1 : fd;
}

ZELK_API int64_t zelk_accept(int64_t s) {
    SocketCall c = {0};
    if (!socket_fd(s, &c.fd)) return -1;
    zelk_blocking_call(accept_blocking, &c);
    return c.result;
}

static void send_blocking(void* arg) {
    SocketCall* c = arg;
    ssize_t n;
    while ((n = send(c->fd, c->data, c->len, MSG_NOSIGNAL)) < 0 && errno == EINTR) {}
    c->result = n < 0 ? -1 : n;
}

/* The text stays reachable from this frame, above the parked range. */
ZELK_API int64_t zelk_send(int64_t s, const char* text) {
    SocketCall c = {.data = text};
    if (!text || !socket_fd(s, &c.fd)) return -1;
    c.len = strlen(text);
    zelk_blocking_call(send_blocking, &c);
    return c.result;
}

static void recv_blocking(void* arg) {
    SocketCall* c = arg;
    ssize_t n;
    while ((n = recv(c->fd, c->buf, c->len, 0)) < 0 && errno == EINTR) {}
    c->result = n < 0 ? 0 : n;
}

/* At most size bytes (4096 for size <= 0) in one receive, as a new string;
 * empty on error or at the end of the stream. */
ZELK_API char* zelk_recv(int64_t s, int64_t size) {
    SocketCall c = {.len = size <= 0 ? SOCKET_RECV_DEFAULT : size > SOCKET_RECV_MAX ? SOCKET_RECV_MAX
                                                                                     : (size_t)size};
    c.buf = malloc(c.len);
    if (c.buf && socket_fd(s, &c.fd)) zelk_blocking_call(recv_blocking, &c);
    char* out = zelk_str_alloc((uint64_t)c.result + 1);
    if (c.result > 0) memcpy(out, c.buf, (size_t)c.result);
    free(c.buf);
    return out;
}

ZELK_API int64_t zelk_close_socket(int64_t s) {
    int fd;
    return socket_fd(s, &fd) && close(fd) == 0 ? 0 : -1;
}

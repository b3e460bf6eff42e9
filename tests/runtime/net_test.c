/* Sockets: a loopback echo between a listening socket and a client thread
 * (by address, and by name where the name resolves), a receive at the end
 * of a stream, sends to a closed peer that return an error instead of
 * ending the process, and the argument checks. No test waits in accept
 * for a client that could not connect. */
#define _GNU_SOURCE 1
#include <pthread.h>
#include <stdatomic.h>
#include <stdio.h>
#include <string.h>
#include <netdb.h>
#include <unistd.h>

#include "check.h"
#include "runtime_api.h"

enum { AF_INET_ = 2, SOCK_STREAM_ = 1, IPPROTO_TCP_ = 6 };

/* A listening socket on a free port of the loopback range we try. */
static int64_t listen_somewhere(int64_t* port) {
    for (int64_t p = 20000 + getpid() % 20000, tries = 0; tries < 200; tries++, p++) {
        int64_t s = zelk_socket(AF_INET_, SOCK_STREAM_, IPPROTO_TCP_);
        if (s < 0) return -1;
        if (zelk_bind(s, p) == 0 && zelk_listen(s, 4) == 0) {
            *port = p;
            return s;
        }
        zelk_close_socket(s);
    }
    return -1;
}

typedef struct Client {
    const char* host;
    int64_t port;
    char reply[64];
    atomic_llong connected; /* -2 until the connect call returned */
} Client;

static void* client_main(void* arg) {
    Client* c = arg;
    int64_t s = zelk_socket(AF_INET_, SOCK_STREAM_, IPPROTO_TCP_);
    int64_t connected = zelk_connect(s, c->host, c->port);
    atomic_store(&c->connected, connected);
    if (connected == 0 && zelk_send(s, "ping from the client") == 20) {
        char* reply = zelk_recv(s, 64);
        snprintf(c->reply, sizeof c->reply, "%s", reply);
    }
    zelk_close_socket(s);
    return NULL;
}

/* The result of the client's connect, waited for before the server accepts:
 * a client that cannot connect fails the test instead of leaving the server
 * in accept. A connect to a listening loopback socket returns at once. */
static int64_t connect_result(atomic_llong* connected) {
    for (int i = 0; i < 10000 && atomic_load(connected) == -2; i++) usleep(1000);
    return atomic_load(connected);
}

static int resolves(const char* name) {
    struct addrinfo hints = {.ai_family = AF_INET, .ai_socktype = SOCK_STREAM};
    struct addrinfo* found = NULL;
    if (getaddrinfo(name, NULL, &hints, &found) != 0 || !found) return 0;
    freeaddrinfo(found);
    return 1;
}

/* By address, and by name where the machine resolves "localhost" (a fresh
 * system without /etc/hosts does not). */
static void test_loopback_echo(void) {
    const char* hosts[2] = {"127.0.0.1", resolves("localhost") ? "localhost" : NULL};
    int64_t port = 0;
    int64_t server = listen_somewhere(&port);
    CHECK(server >= 0);
    for (size_t i = 0; i < COUNT_OF(hosts) && hosts[i]; i++) {
        Client c = {.host = hosts[i], .port = port, .connected = -2};
        pthread_t t;
        pthread_create(&t, NULL, client_main, &c);
        int64_t connected = connect_result(&c.connected);
        CHECK_I64(connected, 0);
        if (connected != 0) {
            pthread_join(t, NULL);
            continue;
        }
        int64_t peer = zelk_accept(server);
        CHECK(peer >= 0);
        char* got = zelk_recv(peer, 0); /* 4096 at most */
        CHECK_STR(got, "ping from the client");
        char echo[80];
        snprintf(echo, sizeof echo, "echo: %s", got);
        CHECK_I64(zelk_send(peer, echo), (int64_t)strlen(echo));
        pthread_join(t, NULL);
        CHECK_STR(c.reply, "echo: ping from the client");
        CHECK_STR(zelk_recv(peer, 16), ""); /* the client closed: end of stream */
        CHECK_I64(zelk_close_socket(peer), 0);
    }
    CHECK_I64(zelk_close_socket(server), 0);
}

typedef struct Closer {
    int64_t port;
    atomic_llong connected;
} Closer;

static void* connect_and_close(void* arg) {
    Closer* c = arg;
    int64_t s = zelk_socket(AF_INET_, SOCK_STREAM_, IPPROTO_TCP_);
    atomic_store(&c->connected, zelk_connect(s, "127.0.0.1", c->port));
    zelk_close_socket(s);
    return NULL;
}

/* The first sends may still be buffered; once the peer's reset arrives a
 * send fails with -1, and the process lives on. */
static void test_send_to_closed_peer(void) {
    Closer c = {.connected = -2};
    int64_t server = listen_somewhere(&c.port);
    pthread_t t;
    pthread_create(&t, NULL, connect_and_close, &c);
    int64_t connected = connect_result(&c.connected);
    CHECK_I64(connected, 0);
    if (connected != 0) {
        pthread_join(t, NULL);
        zelk_close_socket(server);
        return;
    }
    int64_t peer = zelk_accept(server);
    pthread_join(t, NULL);
    int64_t last = 0;
    for (int i = 0; i < 200 && last >= 0; i++) {
        last = zelk_send(peer, "anyone there?");
        usleep(1000);
    }
    CHECK_I64(last, -1);
    CHECK_STR(zelk_recv(peer, 8), "");
    zelk_close_socket(peer);
    zelk_close_socket(server);
}

static void test_argument_checks(void) {
    int64_t s = zelk_socket(AF_INET_, SOCK_STREAM_, IPPROTO_TCP_);
    static const int64_t badPorts[] = {0, -1, 65536, 1000000};
    for (size_t i = 0; i < COUNT_OF(badPorts); i++) CHECK_I64(zelk_bind(s, badPorts[i]), -1);
    CHECK_I64(zelk_connect(s, NULL, 80), -1);
    CHECK_I64(zelk_connect(s, "127.0.0.1", 70000), -1);
    CHECK_I64(zelk_send(s, NULL), -1);
    CHECK_I64(zelk_send(s, "not connected"), -1);
    CHECK_I64(zelk_close_socket(s), 0);
    CHECK_I64(zelk_close_socket(s), -1); /* already closed */
    CHECK_I64(zelk_close_socket(-1), -1);
    CHECK_I64(zelk_accept(-1), -1);
    CHECK_I64(zelk_listen(-1, 1), -1);
    CHECK_STR(zelk_recv(-1, 10), "");
    CHECK_I64(zelk_socket(-7, SOCK_STREAM_, 0), -1);
}

static const TestCase tests[] = {
    {"loopback_echo", test_loopback_echo},
    {"send_to_closed_peer", test_send_to_closed_peer},
    {"argument_checks", test_argument_checks},
};

int main(int argc, char** argv) {
    return run_harness(argc, argv, tests, COUNT_OF(tests), NULL, 0);
}

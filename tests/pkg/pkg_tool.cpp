// Helper of the package manager's end-to-end cases:
//   serve ROOT PORTFILE SECONDS   a small HTTP server on 127.0.0.1 for ROOT;
//                                 "/redirect/<path>" answers 302 to http://.../<path>
//   sign SEEDHEX FILE SIG PUB     Ed25519 signature of FILE (OpenSSL), raw 64 + 32 bytes
//   bomb OUT BYTES                a gzip file that inflates to BYTES of 'A'
//   maxrss CMD ARGS...            runs CMD, prints its peak resident size in KiB
//                                 on standard error, returns its status
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Offers four separate commands, picked in main by name and argument count: a loopback web server,
// an Ed25519 signer, a writer of highly compressible gzip files and a memory probe. The server
// handles one connection at a time: serve accepts it, answer reads the request and replies from a
// file under the root, and serve closes it. The signer loads its message with the same whole-file
// reader as the server.
std::string readAll(const std::string& path, bool& ok) {
    std::ifstream in(path, std::ios::binary);
    // ok tells whether the file opened, so an empty file succeeds with an empty string.
    ok = static_cast<bool>(in);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void sendAll(int fd, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        // send may take only part of the data, so done tracks the rest. MSG_NOSIGNAL makes a
        // closed connection an error return instead of a SIGPIPE that would end the process.
        ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

void answer(int fd, const std::string& root, int port) {
    std::string request;
    char buf[4096];
    // A request may arrive in pieces, so reading goes on to the blank line after the headers or
    // until 64 KiB are held.
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return;
        request.append(buf, static_cast<size_t>(n));
    }
    std::istringstream line(request);
    std::string method, path;
    line >> method >> path;
    // substr(9) keeps the slash that ends the prefix: /redirect/a/b leads to /a/b.
    if (path.rfind("/redirect/", 0) == 0) {
        sendAll(fd, "HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:" + std::to_string(port) +
                        path.substr(9) + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        return;
    }
    bool ok = false;
    std::string body;
    // A path containing .. is not read and leaves ok false, so it gets the 404 below.
    if (path.find("..") == std::string::npos) body = readAll(root + path, ok);
    if (!ok) {
        sendAll(fd, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        return;
    }
    sendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                    "\r\nConnection: close\r\n\r\n" + body);
}

int serve(const std::string& root, const std::string& portFile, int seconds) {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // sin_port is still 0, so the kernel picks a free port, which getsockname then stores in addr.
    if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(s, 16) != 0 ||
        ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        return 1;
    int port = ntohs(addr.sin_port);
    // The rename makes portFile appear with its content complete, and the socket is already
    // listening by then.
    std::ofstream(portFile + ".tmp") << port << "\n";
    std::rename((portFile + ".tmp").c_str(), portFile.c_str());
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
        pollfd p{s, POLLIN, 0};
        // The 200 ms timeout brings the loop back to the deadline check when nobody connects.
        if (::poll(&p, 1, 200) <= 0) continue;
        int c = ::accept(s, nullptr, nullptr);
        if (c < 0) continue;
        answer(c, root, port);
        ::close(c);
    }
    return 0;
}

int sign(const std::string& seedHex, const std::string& file, const std::string& sigOut, const std::string& pubOut) {
    unsigned char seed[32];
    // Two hex digits make one byte, so the seed takes 64 digits: 0a1f starts it with 10 and 31.
    for (int i = 0; i < 32; ++i) seed[i] = static_cast<unsigned char>(std::stoi(seedHex.substr(2 * i, 2), nullptr, 16));
    bool ok = false;
    std::string msg = readAll(file, ok);
    if (!ok) return 1;
    EVP_PKEY* key = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed, 32);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    unsigned char sig[64], pub[32];
    size_t sigLen = 64, pubLen = 32;
    // Ed25519 does its own hashing, so no digest is named and the whole message goes in one call.
    if (!key || EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key) != 1 ||
        EVP_DigestSign(ctx, sig, &sigLen, reinterpret_cast<const unsigned char*>(msg.data()), msg.size()) != 1 ||
        EVP_PKEY_get_raw_public_key(key, pub, &pubLen) != 1)
        return 1;
    EVP_MD_CTX_free(ctx);
    EVP_PKEY_free(key);
    std::ofstream(sigOut, std::ios::binary).write(reinterpret_cast<char*>(sig), 64);
    std::ofstream(pubOut, std::ios::binary).write(reinterpret_cast<char*>(pub), 32);
    return 0;
}

int bomb(const std::string& out, long long bytes) {
    gzFile gz = gzopen(out.c_str(), "wb1");
    if (!gz) return 1;
    std::vector<char> block(1 << 20, 'A');
    // The last block may be short: 1572864 bytes are written as 1048576 and then 524288.
    for (long long left = bytes; left > 0; left -= static_cast<long long>(block.size()))
        gzwrite(gz, block.data(), static_cast<unsigned>(left < static_cast<long long>(block.size()) ? left : block.size()));
    // gzclose writes out the data still buffered, so its result counts too.
    return gzclose(gz) == Z_OK ? 0 : 1;
}

int maxrss(char** argv) {
    pid_t pid = ::fork();
    if (pid == 0) {
        ::execvp(argv[0], argv);
        // _exit leaves alone the output buffers and exit handlers copied from the parent.
        _exit(127);
    }
    int status = 0;
    rusage use{};
    // After a failed fork pid is -1 and there is no child to wait for, so wait4 fails and the
    // status is 127.
    if (::wait4(pid, &status, 0, &use) < 0) return 127;
    std::fprintf(stderr, "maxrss-kib %ld\n", use.ru_maxrss);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

} // namespace

int main(int argc, char** argv) {
    std::string cmd = argc > 1 ? argv[1] : "";
    if (cmd == "serve" && argc == 5) return serve(argv[2], argv[3], std::atoi(argv[4]));
    if (cmd == "sign" && argc == 6) return sign(argv[2], argv[3], argv[4], argv[5]);
    if (cmd == "bomb" && argc == 4) return bomb(argv[2], std::atoll(argv[3]));
    // argv + 2 still ends in the null pointer that execvp needs.
    if (cmd == "maxrss" && argc > 2) return maxrss(argv + 2);
    std::fprintf(stderr, "usage: pkg_tool serve|sign|bomb|maxrss ...\n");
    return 2;
}

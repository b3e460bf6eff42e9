// Editor framing: the header block is read byte by byte out of a buffer,
// the body in pieces until every announced byte has arrived. Lengths are
// checked before anything is allocated; a body over the limit is read and
// dropped piece by piece so that the stream stays in step.
#include "lsp/frame.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>

namespace zelk {

namespace {

constexpr size_t kChunk = 64 * 1024;

char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

bool startsWithLower(std::string_view line, std::string_view prefix) {
    if (line.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (lower(line[i]) != prefix[i]) return false;
    return true;
}

// The number after "content-length:" as `atoll` reads it: leading white
// space, one optional sign, then digits up to the first non-digit.
FrameLength parseLength(std::string_view rest) {
    FrameLength len;
    len.found = true;
    size_t i = 0;
    while (i < rest.size() && std::isspace(static_cast<unsigned char>(rest[i]))) ++i;
    bool minus = false;
    if (i < rest.size() && (rest[i] == '+' || rest[i] == '-')) minus = rest[i++] == '-';
    while (i < rest.size() && rest[i] == '0') ++i;
    size_t start = i;
    while (i < rest.size() && rest[i] >= '0' && rest[i] <= '9') ++i;
    len.digits = start == i ? "0" : std::string(rest.substr(start, i - start));
    if (start == i) return len; // no digits, or only zeros: length 0
    if (minus) {
        len.negative = true;
        return len;
    }
    if (i - start > 19) { // more than 64 bits can hold
        len.tooLarge = true;
        return len;
    }
    uint64_t v = 0;
    for (size_t k = start; k < i; ++k) v = v * 10 + static_cast<uint64_t>(rest[k] - '0');
    len.value = v;
    len.tooLarge = v > kFrameMaxBody;
    return len;
}

} // namespace

FrameLength frameLength(std::string_view header) {
    size_t offset = 0;
    for (;;) {
        size_t crlf = header.find("\r\n", offset);
        if (crlf == std::string_view::npos) return {};
        std::string_view line = header.substr(offset, crlf - offset);
        if (startsWithLower(line, "content-length:")) return parseLength(line.substr(15));
        offset = crlf + 2;
        if (offset >= header.size()) return {};
    }
}

FrameReader::FrameReader(ReadFn read) : read_(std::move(read)), buf_(kChunk) {}

FrameReader FrameReader::forFd(int fd) {
    return FrameReader([fd](char* buf, size_t cap) -> ssize_t {
        for (;;) {
            ssize_t n = ::read(fd, buf, cap);
            if (n >= 0 || errno != EINTR) return n;
        }
    });
}

bool FrameReader::fill() {
    if (pos_ < end_) return true;
    if (eof_) return false;
    ssize_t n = read_(buf_.data(), buf_.size());
    if (n <= 0) {
        eof_ = true;
        return false;
    }
    pos_ = 0;
    end_ = static_cast<size_t>(n);
    return true;
}

bool FrameReader::readByte(char& c) {
    if (!fill()) return false;
    c = buf_[pos_++];
    return true;
}

FrameStatus FrameReader::readHeader(std::string& header, std::string& note) {
    header.clear();
    char c;
    while (readByte(c)) {
        header.push_back(c);
        if (header.size() >= 4 && header.ends_with("\r\n\r\n")) return FrameStatus::Body;
        if (header.size() > kFrameMaxHeader) {
            note = "cabeçalho inválido";
            return FrameStatus::Stop;
        }
    }
    if (header.empty()) {
        note = "fim da entrada";
        return FrameStatus::End;
    }
    note = "a entrada terminou no meio do cabeçalho";
    return FrameStatus::Stop;
}

FrameStatus FrameReader::readBody(uint64_t length, std::string& body, std::string& note) {
    body.clear();
    body.reserve(static_cast<size_t>(std::min<uint64_t>(length, 1 << 20)));
    while (body.size() < length) {
        if (!fill()) {
            note = "a entrada terminou no meio da mensagem (" + std::to_string(body.size()) + " de " +
                   std::to_string(length) + " bytes)";
            return FrameStatus::Stop;
        }
        size_t take = static_cast<size_t>(std::min<uint64_t>(end_ - pos_, length - body.size()));
        body.append(buf_.data() + pos_, take);
        pos_ += take;
    }
    return FrameStatus::Body;
}

void FrameReader::discard(uint64_t length) {
    while (length > 0 && fill()) {
        const uint64_t take = std::min<uint64_t>(end_ - pos_, length);
        pos_ += static_cast<size_t>(take);
        length -= take;
    }
}

FrameStatus FrameReader::next(std::string& body, std::string& note) {
    body.clear();
    note.clear();
    std::string header;
    FrameStatus st = readHeader(header, note);
    if (st != FrameStatus::Body) return st;
    FrameLength len = frameLength(header);
    if (!len.found) {
        note = "cabeçalho sem Content-Length";
        return FrameStatus::Stop;
    }
    if (len.negative) {
        note = "Content-Length negativo (-" + len.digits + ")";
        return FrameStatus::Stop;
    }
    if (len.tooLarge) {
        // A body over the limit is read and dropped so that the stream stays
        // in step. No body can be as long as a length beyond 64 bits: none
        // is taken to follow, and the next header is read at once.
        if (len.value > 0) discard(len.value);
        note = "mensagem grande demais (" + len.digits + " bytes)";
        return FrameStatus::Skipped;
    }
    return readBody(len.value, body, note);
}

std::string frameText(std::string_view body) {
    std::string out = "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    out.append(body);
    return out;
}

bool writeFrame(int fd, std::string_view body) {
    const std::string text = frameText(body);
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

int takeStdoutForFrames() {
    std::signal(SIGPIPE, SIG_IGN);
    std::fflush(stdout);
    int out = dup(STDOUT_FILENO);
    if (out < 0) return STDOUT_FILENO;
    dup2(STDERR_FILENO, STDOUT_FILENO);
    return out;
}

} // namespace zelk

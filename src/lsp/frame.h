// Editor framing over a byte stream, shared by the language server and the
// debug adapter: a header block holding "Content-Length: N", a blank line,
// then N bytes of body. Takes untrusted bytes, gives whole bodies; the
// envelope inside a body is each server's own affair.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace zelk {

inline constexpr uint64_t kFrameMaxBody = uint64_t{64} << 20;  // 64 MiB
inline constexpr size_t kFrameMaxHeader = size_t{64} << 10;    // 64 KiB

enum class FrameStatus {
    Body,    // a whole body arrived
    Skipped, // a length over kFrameMaxBody: its body was read and dropped; go on
    End,     // the input ended before a header byte
    Stop,    // the framing is lost (no length, negative length, cut short)
};

class FrameReader {
public:
    // Fills up to `cap` bytes: the count, 0 at end of input, < 0 on error
    // (taken as the end).
    using ReadFn = std::function<ssize_t(char* buf, size_t cap)>;

    explicit FrameReader(ReadFn read);
    // Reads a file descriptor, retrying reads interrupted by a signal.
    static FrameReader forFd(int fd);

    // The next frame. For Body, `body` holds it; for every other status
    // `note` says why, as one line without the program's prefix.
    FrameStatus next(std::string& body, std::string& note);
    // Bytes already read and not yet taken: the next frame has begun.
    bool buffered() const { return pos_ < end_; }

private:
    bool fill();               // false at end of input
    bool readByte(char& c);
    FrameStatus readHeader(std::string& header, std::string& note);
    FrameStatus readBody(uint64_t length, std::string& body, std::string& note);
    void discard(uint64_t length);

    ReadFn read_;
    std::vector<char> buf_;
    size_t pos_ = 0;
    size_t end_ = 0;
    bool eof_ = false;
};

// The announced length of a header block as the designed reader takes it
// (the first line starting, in any case, with "content-length:"; blanks,
// a sign and digits as `atoll` reads them), without its undefined cases.
struct FrameLength {
    bool found = false;    // a Content-Length line exists
    bool negative = false;
    bool tooLarge = false; // beyond kFrameMaxBody, or beyond 64 bits
    uint64_t value = 0;    // when not negative; 0 when beyond 64 bits
    std::string digits;    // the digit run without leading zeros ("0" for none)
};
FrameLength frameLength(std::string_view header);

// "Content-Length: " + size + "\r\n\r\n" + body.
std::string frameText(std::string_view body);
// One frame written whole to `fd`; false when the reader has gone.
bool writeFrame(int fd, std::string_view body);

// Readies a server on standard input and output: SIGPIPE ignored (a gone
// editor is a failed write), and the descriptor frames must go to, a private
// copy of standard output, whose own descriptor then leads to standard error
// so that nothing else printed can break the framing.
int takeStdoutForFrames();

} // namespace zelk

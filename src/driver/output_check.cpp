// The one check of the driver's standard streams, at the end of a mode.
#include "driver/output_check.h"

#include <atomic>
#include <string>

#include "driver/whole_line.h"
#include "support/message_loader.h"

namespace zelk {

namespace {

std::atomic<bool> outFailed{false};
std::atomic<bool> errFailed{false};

// Flushes the stream; whether anything written to it was lost.
bool lost(std::FILE* stream, const std::atomic<bool>& noted) {
    const bool flushFailed = std::fflush(stream) != 0;
    return flushFailed || std::ferror(stream) != 0 || noted.load();
}

} // namespace

void noteFailedWrite(std::FILE* stream) { (stream == stdout ? outFailed : errFailed).store(true); }

int checkedStatus(int status) {
    const bool out = lost(stdout, outFailed);
    if (out) writeWholeLine(stderr, "dedez: " + messages().get("cli_cannot_write_stdout"));
    const bool err = lost(stderr, errFailed);
    return (out || err) && status == 0 ? 1 : status;
}

} // namespace zelk

// Whole-line writes: stdio may split a line into several writes (an
// unbuffered stderr, a full buffer), so the line goes out through write(2)
// as one block; only a short write makes a second one. A write that fails
// is noted for the check at the end of the run.
#include "driver/whole_line.h"

#include <unistd.h>

#include <cerrno>

#include "driver/output_check.h"

namespace zelk {

void writeWholeLine(std::FILE* stream, const std::string& text) {
    const std::string line = text + "\n";
    std::fflush(stream);
    const int fd = fileno(stream);
    for (size_t done = 0; done < line.size();) {
        ssize_t n = ::write(fd, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            noteFailedWrite(stream);
            return;
        }
        done += static_cast<size_t>(n);
    }
}

} // namespace zelk

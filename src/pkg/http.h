// The registry's HTTP client: libcurl for http:// and https://, a plain
// file read for file://. Nothing throws: a failed transport step is status 0
// with its text in `error`.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace zelk {

// Largest body that one request may bring; a longer one fails.
inline constexpr int64_t kMaxDownloadBytes = int64_t{256} << 20;

struct HttpResult {
    int32_t status = 0; // the HTTP status; 200 or 404 for file://; 0 on transport failure
    std::string body;
    std::string error;
    int64_t received = 0;
};

struct DownloadProgress {
    std::string url;
    int64_t received = 0;
    int64_t total = -1; // Content-Length, -1 when unknown or 0
};

using ProgressFn = std::function<void(const DownloadProgress&)>;

HttpResult httpGet(const std::string& url, const ProgressFn& progress = nullptr);
inline HttpResult httpDownload(const std::string& url, const ProgressFn& progress = nullptr) {
    return httpGet(url, progress);
}

// The "\r  received / total bytes (p%)" line on standard error.
void defaultProgress(const DownloadProgress& p);

} // namespace zelk

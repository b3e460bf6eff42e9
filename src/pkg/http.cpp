// HTTP GET through libcurl with the checks on: certificates and host names
// verified, only http and https, at most 5 redirects and only to https, a
// 30 s connect time-out, abort after 60 s without data, the body capped.
// file:// reads the named path directly.
#include "pkg/http.h"

#include <curl/curl.h>
#include <sys/stat.h>

#include <cstdio>
#include <mutex>

#include "support/files.h"

namespace zelk {

namespace {

// Turns a URL into an HttpResult, by a file read or by one blocking curl transfer. For curl,
// httpGet keeps a Transfer on its stack and hands its address to the callbacks: onHeader fills in
// the expected total, onData appends to the body, enforces the size cap and reports progress. The
// result's status is set only after the transfer has succeeded.
constexpr size_t kBlock = 16384;

// The pointers are borrowed from httpGet, whose result and callback must outlive the transfer.
struct Transfer {
    HttpResult* result;
    const ProgressFn* progress;
    DownloadProgress record;
    bool tooLarge = false;
};

size_t onData(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    size_t n = size * count;
    // Tested before appending, so the body never passes the cap; exactly 268435456 bytes are still
    // accepted.
    if (t->result->received + static_cast<int64_t>(n) > kMaxDownloadBytes) {
        t->tooLarge = true;
        return 0; // makes curl stop with a write error
    }
    t->result->body.append(data, n);
    t->result->received += static_cast<int64_t>(n);
    // The default nullptr makes an empty std::function, and calling that would throw.
    if (*t->progress) {
        t->record.received = t->result->received;
        (*t->progress)(t->record);
    }
    return n;
}

HttpResult readLocal(const std::string& path) {
    HttpResult r;
    struct stat st;
    // The size is checked first so that an oversized file is refused without being loaded; its
    // status stays 0, unlike the 404 of an unreadable one.
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > kMaxDownloadBytes) {
        r.error = "HTTP: arquivo maior que 256 MiB: " + path;
        return r;
    }
    if (!readWholeFile(path, r.body)) {
        r.status = 404;
        r.error = "arquivo não encontrado: " + path;
        return r;
    }
    r.status = 200;
    r.received = static_cast<int64_t>(r.body.size());
    return r;
}

void setOptions(CURL* c, const std::string& url, Transfer& t, char* errbuf) {
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 30L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, 60L);
    curl_easy_setopt(c, CURLOPT_USERAGENT, "dedez/0.71");
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxDownloadBytes));
    // curl_easy_setopt is variadic and converts nothing, so numeric arguments must already have
    // the type the option expects: long here, curl_off_t for the size limit above.
    curl_easy_setopt(c, CURLOPT_BUFFERSIZE, static_cast<long>(kBlock));
    // Keeps curl from using signals for its time-outs, which is needed when several threads are
    // running.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onData);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
}

void recordTotal(CURL* c, Transfer& t) {
    curl_off_t length = -1;
    // Zero is folded into -1, so a progress callback has one value for "unknown" and no zero to
    // divide by.
    if (curl_easy_getinfo(c, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK || length <= 0)
        length = -1;
    t.record.total = length;
}

// The header callback is the first moment the Content-Length is known.
size_t onHeader(char*, size_t size, size_t count, void* user) {
    auto* t = static_cast<std::pair<CURL*, Transfer*>*>(user);
    // Runs for each header line, so after a redirect the total of the final response replaces the
    // earlier one.
    recordTotal(t->first, *t->second);
    return size * count;
}

} // namespace

HttpResult httpGet(const std::string& url, const ProgressFn& progress) {
    if (url.rfind("file://", 0) == 0) return readLocal(url.substr(7));
    static std::once_flag once;
    // Global initialisation must happen once before any handle is made; a second thread arriving
    // here waits for it to finish.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    HttpResult r;
    CURL* c = curl_easy_init();
    if (!c) {
        r.error = "HTTP: curl_easy_init falhou";
        return r;
    }
    Transfer t{&r, &progress, DownloadProgress{url, 0, -1}};
    char errbuf[CURL_ERROR_SIZE] = {0};
    setOptions(c, url, t, errbuf);
    std::pair<CURL*, Transfer*> headerUser{c, &t};
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &headerUser);
    CURLcode rc = curl_easy_perform(c);
    // A 404 or 500 answer also counts as a completed transfer and keeps its body, so callers must
    // look at `status`.
    if (rc == CURLE_OK) {
        long status = 0;
        curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
        r.status = static_cast<int32_t>(status);
    } else {
        // A partial body is discarded, so a failed transfer cannot pass for a short download.
        r.body.clear();
        r.received = 0;
        r.error = "HTTP: " + std::string(t.tooLarge ? "resposta maior que 256 MiB"
                                          : (errbuf[0] ? errbuf : curl_easy_strerror(rc)));
    }
    curl_easy_cleanup(c);
    return r;
}

void defaultProgress(const DownloadProgress& p) {
    // The "\r" redraws the same line and the trailing blanks cover leftovers of a longer one; 512
    // of 2048 bytes shows 25%.
    if (p.total > 0)
        std::fprintf(stderr, "\r  %lld / %lld bytes (%.0f%%)        ", static_cast<long long>(p.received),
                     static_cast<long long>(p.total),
                     static_cast<double>(p.received) * 100.0 / static_cast<double>(p.total));
    else
        std::fprintf(stderr, "\r  %lld bytes        ", static_cast<long long>(p.received));
}

} // namespace zelk

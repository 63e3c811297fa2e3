/*
 * Downloads one http or https address into a file with libcurl, blocking until it is done, and
 * reports failure by throwing std::runtime_error. During the transfer libcurl calls on_body to
 * write data and on_progress to look at the cancel flag. Both share a Transfer, where they leave
 * the reason when they stop, because libcurl itself only knows that a callback refused. The output
 * file is opened late, at the first body data or at the end for an empty body. A failure after
 * that leaves the partial file on disk.
 */
#include "net/http_download.h"

#include "core/utf8.h"

#include <curl/curl.h>

#include <cstdio>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace talmyr {

namespace {

void global_init() {
    // curl_global_init is not thread-safe on older libcurl; do it once.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Owns only `out`, which the destructor closes on normal return and on a throw alike. `curl`,
// `file` and `cancel` are borrowed from http_download and its caller.
struct Transfer {
    CURL* curl = nullptr;
    const std::filesystem::path* file = nullptr;
    const std::atomic<bool>* cancel = nullptr;
    std::FILE* out = nullptr;
    std::string error;  // set by the callbacks when they stop the transfer

    ~Transfer() {
        if (out) std::fclose(out);
    }
};

long status_of(CURL* curl) {
    long code = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
    return code;
}

bool open_output(Transfer& t) {
    // Makes repeated calls harmless: "wb" empties an existing file, so opening again for each
    // chunk would lose the earlier ones.
    if (t.out) return true;
    t.out = open_path(*t.file, "wb");
    if (!t.out) {
        t.error = "cannot create " + path_to_utf8(*t.file);
        return false;
    }
    return true;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    // libcurl with FAILONERROR stops before the body of an error status, so
    // the file is only ever created for a success.
    if (!open_output(t)) return 0;
    size_t n = size * count;
    if (std::fwrite(data, 1, n, t.out) != n) {
        t.error = "cannot write " + path_to_utf8(*t.file);
        // Any count other than the one offered makes libcurl end the transfer with a write error.
        return 0;
    }
    return n;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto& t = *static_cast<Transfer*>(user);
    // A null `cancel` means the download cannot be abandoned. Returning non-zero aborts; libcurl
    // also calls this while no data arrives, so a stalled transfer can be stopped.
    if (t.cancel && t.cancel->load()) {
        t.error = "the download was abandoned";
        return 1;
    }
    return 0;
}

}  // namespace

void http_download(const std::string& url, const std::filesystem::path& file, const HttpDownloadOptions& options,
                   const std::atomic<bool>* cancel) {
    global_init();
    std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) throw std::runtime_error("cannot start an HTTP transfer");
    Transfer t;
    t.curl = curl.get();
    t.file = &file;
    t.cancel = cancel;
    char error_buffer[CURL_ERROR_SIZE] = {0};

    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_USERAGENT, options.user_agent.c_str());
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, options.max_redirects);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    // Set apart from the option above, which covers the first address; this one limits where a
    // redirect may lead.
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!options.ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, options.ca_file.c_str());
    curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, options.connect_timeout_s);
    // Works together with the next option: the transfer ends when its speed stays below this many
    // bytes per second for that many seconds.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, options.low_speed_bytes);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, options.low_speed_time_s);
    curl_easy_setopt(c, CURLOPT_TIMEOUT, options.total_timeout_s);
    // curl_easy_setopt is variadic and converts nothing, so the argument must already be a
    // curl_off_t; the L suffixes on the other options serve the same need for long.
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options.max_bytes));
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);  // worker threads: no SIGALRM for DNS time-outs
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
    // Without this libcurl does not call on_progress, and the cancel flag would have no effect.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_buffer);

    CURLcode rc = curl_easy_perform(c);
    if (rc != CURLE_OK) {
        // The callbacks' own reason goes first, since the result code would say only that a write
        // or the progress callback stopped the transfer.
        if (!t.error.empty()) throw std::runtime_error(t.error);
        if (rc == CURLE_HTTP_RETURNED_ERROR)
            throw std::runtime_error("the server answered HTTP status " + std::to_string(status_of(c)));
        std::string reason = error_buffer[0] ? error_buffer : curl_easy_strerror(rc);
        throw std::runtime_error("download failed: " + reason);
    }
    long code = status_of(c);
    // FAILONERROR covers 400 and above; this also refuses what is left outside 2xx, such as a 304.
    if (code < 200 || code > 299) throw std::runtime_error("the server answered HTTP status " + std::to_string(code));
    // An empty body still leaves an (empty) installer file behind.
    if (!open_output(t)) throw std::runtime_error(t.error);
    // Buffered data may fail only when it reaches the disk, and the destructor's fclose cannot
    // report that, so it is flushed here while throwing is still possible.
    if (std::fflush(t.out) != 0) throw std::runtime_error("cannot write " + path_to_utf8(file));
}

}  // namespace talmyr

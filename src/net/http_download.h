// One HTTP(S) GET streamed into a file, for fetching the OCR engine's setup
// program. Built on libcurl: redirects are followed up to a bound,
// certificates are verified, only http and https are spoken, and every phase
// has a time limit.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>

namespace talmyr {

struct HttpDownloadOptions {
    std::string user_agent = "Mozilla/5.0";
    long max_redirects = 5;
    long connect_timeout_s = 30;
    // A transfer slower than low_speed_bytes per second for low_speed_time_s
    // seconds is given up, as is one that takes longer than total_timeout_s.
    long low_speed_bytes = 1;
    long low_speed_time_s = 60;
    long total_timeout_s = 30 * 60;
    // A body larger than this is refused (the setup program is ~50 MB).
    uint64_t max_bytes = 512ull * 1024 * 1024;
    // Extra CA file for servers with their own certificates (tests); empty:
    // the system's store.
    std::string ca_file;
};

// Fetches `url` into `file`. The file is created (or emptied) once a success
// status has arrived with the response headers, and filled as the body comes.
// Throws std::runtime_error with the reason: no connection, a status outside
// 200..299 after the redirects, a cut or stalled transfer, a write error, or
// `cancel` becoming true (checked while the transfer runs).
void http_download(const std::string& url, const std::filesystem::path& file, const HttpDownloadOptions& options = {},
                   const std::atomic<bool>* cancel = nullptr);

}  // namespace talmyr

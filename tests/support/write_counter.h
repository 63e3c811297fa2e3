// Counts how often a file is replaced by a finished write (a rename into its
// folder, as atomic writes do, or a close after writing), through inotify.
#pragma once

#include <filesystem>
#include <string>

namespace talmyr::testing {

class WriteCounter {
public:
    // Watches `file` from now on; its folder must exist.
    explicit WriteCounter(const std::filesystem::path& file);
    ~WriteCounter();
    WriteCounter(const WriteCounter&) = delete;
    WriteCounter& operator=(const WriteCounter&) = delete;

    // Finished writes of the file since construction (or the last reset).
    int count();
    void reset();

private:
    void drain();
    int fd_ = -1;
    std::string name_;
    int count_ = 0;
};

}  // namespace talmyr::testing

// A small tmpfs mounted on a folder, for what a full disk does to a writer.
// Mounting needs root; where it fails, mounted() is false and why() says why.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

namespace talmyr::testing {

class SmallDisk {
public:
    // Mounts a tmpfs of `bytes` on `folder` (created when missing).
    explicit SmallDisk(std::filesystem::path folder, size_t bytes = 64 * 1024);
    ~SmallDisk();
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool mounted() const { return mounted_; }
    const std::string& why() const { return why_; }
    const std::filesystem::path& path() const { return folder_; }

    // Writes one file until the disk has no room left.
    void fill();
    // Removes that file again.
    void make_room();

private:
    std::filesystem::path folder_;
    bool mounted_ = false;
    std::string why_;
};

}  // namespace talmyr::testing

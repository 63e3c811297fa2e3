// A fresh folder under the system temp folder, removed with its contents on
// destruction. Unique per process and instance, so parallel tests never share.
#pragma once

#include <filesystem>
#include <string>

namespace talmyr::testing {

class TempDir {
public:
    explicit TempDir(const std::string& prefix = "talmyr_test");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // path() / name
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
    // Writes `content` to path() / name (creating folders) and returns the path.
    std::filesystem::path write(const std::string& name, const std::string& content) const;

private:
    std::filesystem::path path_;
};

// Whole content of a file, byte for byte ("" when it cannot be read).
std::string read_file(const std::filesystem::path& p);

}  // namespace talmyr::testing

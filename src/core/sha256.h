// SHA-256 (FIPS 180-4), for checking downloaded files against a known digest.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace talmyr {

class Sha256 {
public:
    Sha256();
    void update(const void* data, size_t size);
    // The digest; the object is spent afterwards.
    std::array<uint8_t, 32> finish();

private:
    void block(const uint8_t* p);
    uint32_t h_[8];
    uint8_t buffer_[64];
    size_t buffered_ = 0;
    uint64_t total_ = 0;
};

// Lower-case hexadecimal digest of `data`.
std::string sha256_hex(std::string_view data);

// Lower-case hexadecimal digest of a file's contents. Throws
// std::runtime_error when the file cannot be read.
std::string sha256_file_hex(const std::filesystem::path& path);

}  // namespace talmyr

// The device side of adb's transport framing: 24-byte little-endian headers
// (command, arg0, arg1, length, byte-sum checksum, magic) and their payloads.
// Pure: no sockets here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace devsim {

constexpr uint32_t kCmdCnxn = 0x4e584e43;
constexpr uint32_t kCmdOpen = 0x4e45504f;
constexpr uint32_t kCmdOkay = 0x59414b4f;
constexpr uint32_t kCmdWrte = 0x45545257;
constexpr uint32_t kCmdClse = 0x45534c43;
constexpr uint32_t kCmdAuth = 0x48545541;
// arg0 of AUTH: the device's token to sign, the server's signature of it,
// the server's public key (which a device shows the player to allow).
constexpr uint32_t kAuthToken = 1;
constexpr uint32_t kAuthSignature = 2;
constexpr uint32_t kAuthPublicKey = 3;

constexpr uint32_t kAdbVersion = 0x01000000;
constexpr size_t kHeaderSize = 24;
// Largest payload accepted from the server; adb's own limit is 1 MiB.
constexpr uint32_t kMaxPayload = 1024 * 1024;

struct Message {
    uint32_t command = 0;
    uint32_t arg0 = 0;
    uint32_t arg1 = 0;
    std::string payload;
};

// Byte sum of the payload, as the header's checksum word carries it.
uint32_t payload_checksum(std::string_view payload);

// The 24-byte header for a message with this payload (the payload itself is
// sent separately, so large replies are never copied).
std::string encode_header(uint32_t command, uint32_t arg0, uint32_t arg1, std::string_view payload);

// Header and payload in one string (for small messages and tests).
std::string encode_message(uint32_t command, uint32_t arg0, uint32_t arg1, std::string_view payload);

// Four-letter name of a command ("CNXN"), or its hex value when unknown.
std::string command_name(uint32_t command);

// Splits a byte stream into messages. Checks the magic word and caps the
// payload length before buffering it; the checksum is not enforced because
// servers at protocol version 0x01000001 and later send zero.
class MessageReader {
public:
    explicit MessageReader(uint32_t max_payload = kMaxPayload) : max_payload_(max_payload) {}

    void feed(std::string_view bytes) { buffer_.append(bytes.data(), bytes.size()); }

    // The next complete message, or nullopt when more bytes are needed or the
    // stream is broken (then `error` is set and stays set).
    std::optional<Message> next(std::string* error);

    bool broken() const { return broken_; }

private:
    std::string buffer_;
    size_t offset_ = 0;
    uint32_t max_payload_;
    bool broken_ = false;
};

// The "device::" banner of our CNXN reply: product name, model and device
// properties, and an empty feature list.
std::string device_banner(const std::string& product, const std::string& model, const std::string& device);

}  // namespace devsim

/*
 * Encodes and decodes adb's transport messages byte by byte, so the result does not depend on the
 * host's byte order. For reading, feed() appends whatever arrived and next() takes out one message
 * per call, so a caller repeats next() until it returns nothing. A bad header ends the stream for
 * good, because the start of the following message can no longer be found.
 */
#include "adb_message.h"

#include <cstdio>

namespace devsim {
namespace {

void put_u32(std::string& out, uint32_t v) {
    // Lowest byte first: kCmdCnxn, 0x4e584e43, goes out as 43 4e 58 4e, the letters CNXN.
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

uint32_t get_u32(const char* p) {
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    return uint32_t(u[0]) | uint32_t(u[1]) << 8 | uint32_t(u[2]) << 16 | uint32_t(u[3]) << 24;
}

}  // namespace

uint32_t payload_checksum(std::string_view payload) {
    uint32_t sum = 0;
    // Bytes count as 0 to 255, so "ab" gives 97 + 98 = 195.
    for (unsigned char c : payload) sum += c;
    return sum;
}

std::string encode_header(uint32_t command, uint32_t arg0, uint32_t arg1, std::string_view payload) {
    std::string h;
    h.reserve(kHeaderSize);
    put_u32(h, command);
    put_u32(h, arg0);
    put_u32(h, arg1);
    put_u32(h, static_cast<uint32_t>(payload.size()));
    put_u32(h, payload_checksum(payload));
    put_u32(h, command ^ 0xffffffffu);
    return h;
}

std::string encode_message(uint32_t command, uint32_t arg0, uint32_t arg1, std::string_view payload) {
    std::string m = encode_header(command, arg0, arg1, payload);
    m.append(payload.data(), payload.size());
    return m;
}

std::string command_name(uint32_t command) {
    switch (command) {
        case kCmdCnxn: return "CNXN";
        case kCmdOpen: return "OPEN";
        case kCmdOkay: return "OKAY";
        case kCmdWrte: return "WRTE";
        case kCmdClse: return "CLSE";
        case kCmdAuth: return "AUTH";
        default: break;
    }
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08x", command);
    return buf;
}

std::optional<Message> MessageReader::next(std::string* error) {
    if (broken_) return std::nullopt;
    // offset_ never passes the end of the buffer, so this unsigned subtraction cannot wrap.
    if (buffer_.size() - offset_ < kHeaderSize) return std::nullopt;
    const char* h = buffer_.data() + offset_;
    uint32_t command = get_u32(h);
    uint32_t length = get_u32(h + 12);
    uint32_t magic = get_u32(h + 20);
    if (magic != (command ^ 0xffffffffu)) {
        broken_ = true;
        if (error) *error = "bad magic in message header";
        return std::nullopt;
    }
    if (length > max_payload_) {
        broken_ = true;
        if (error) *error = "payload of " + std::to_string(length) + " bytes exceeds the limit";
        return std::nullopt;
    }
    // Nothing is consumed while the payload is incomplete; the next call reads the same header
    // again.
    if (buffer_.size() - offset_ < kHeaderSize + length) return std::nullopt;
    Message m;
    m.command = command;
    m.arg0 = get_u32(h + 4);
    m.arg1 = get_u32(h + 8);
    // Copied, because h points into the buffer, which may be erased below or moved by feed().
    m.payload.assign(h + kHeaderSize, length);
    offset_ += kHeaderSize + length;
    // Drop consumed bytes once they dominate the buffer.
    if (offset_ == buffer_.size()) {
        buffer_.clear();
        offset_ = 0;
    } else if (offset_ > 65536 && offset_ * 2 > buffer_.size()) {
        // Erasing shifts the remaining bytes down, so it waits until more than half of a large
        // buffer is used up.
        buffer_.erase(0, offset_);
        offset_ = 0;
    }
    return m;
}

std::string device_banner(const std::string& product, const std::string& model, const std::string& device) {
    return "device::ro.product.name=" + product + ";ro.product.model=" + model + ";ro.product.device=" + device +
           ";features=";
}

}  // namespace devsim

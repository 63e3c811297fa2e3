/*
 * Checks and converts the bytes exchanged with an ADB server and the text that device commands
 * print. The functions share no mutable state, and any text they return is copied out of the view
 * they were given. Malformed input is reported through the return value: an empty optional, an
 * Invalid status, or, from the *_problem functions, a non-empty reason. A raw capture takes two
 * steps: parse_raw_header judges the first 12 bytes before the pixels are read, then
 * raw_header_size settles the header length once the total is known.
 */
#include "device/adb/wire.h"

#include <algorithm>
#include <charconv>
#include <cstring>

namespace talmyr::adb {
namespace {

uint32_t read_le32(const char* p) {
    // Plain char may be signed, so a byte of 0x80 or more would otherwise sign-extend and set all
    // the higher bits.
    auto b = reinterpret_cast<const unsigned char*>(p);
    return uint32_t(b[0]) | (uint32_t(b[1]) << 8) | (uint32_t(b[2]) << 16) | (uint32_t(b[3]) << 24);
}

// PNG stores its integers most significant byte first: 00 00 04 38 gives 1080.
uint32_t read_be32(const char* p) {
    auto b = reinterpret_cast<const unsigned char*>(p);
    return (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | uint32_t(b[3]);
}

bool is_package_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_';
}

// The package of the first "PACKAGE/ACTIVITY" token after `key` on a line.
// A line that holds the key more than once is read only up to the next one,
// and its end is looked up once: linear in the text whatever it holds.
std::optional<std::string> package_after(std::string_view text, std::string_view key) {
    // Braces count as gaps so that "Window{3f1 u0 com.foo/.Main}" splits into Window, 3f1, u0 and
    // com.foo/.Main, without a stray brace on the last token.
    auto is_gap = [](char c) { return c == ' ' || c == '{' || c == '}' || c == '\r'; };
    size_t line_end = 0;  // end of the line the current key is on
    size_t pos = text.find(key);
    while (pos != std::string_view::npos) {
        // Starting at 0 forces the lookup for the first key; later keys on the same line reuse the
        // result.
        if (pos >= line_end) {
            line_end = text.find('\n', pos);
            if (line_end == std::string_view::npos) line_end = text.size();
        }
        size_t begin = pos + key.size();
        size_t next = text.find(key, begin);
        // When no further key exists, next is npos and line_end wins. The subtraction cannot wrap
        // as long as the key itself holds no newline.
        std::string_view segment = text.substr(begin, std::min(line_end, next) - begin);
        size_t i = 0;
        while (i < segment.size()) {
            while (i < segment.size() && is_gap(segment[i])) ++i;
            size_t start = i;
            while (i < segment.size() && !is_gap(segment[i])) ++i;
            std::string_view token = segment.substr(start, i - start);
            size_t slash = token.find('/');
            // A token without a slash, with nothing before it, or with a foreign character in the
            // package part is passed over and the scan goes on. "mCurrentFocus=null" thus yields
            // nothing and the next key gets its turn.
            if (slash != std::string_view::npos && slash > 0) {
                std::string_view pkg = token.substr(0, slash);
                bool ok = true;
                for (char c : pkg) ok = ok && is_package_char(c);
                if (ok) return std::string(pkg);
            }
        }
        pos = next;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> encode_request(std::string_view payload) {
    // A payload of 65536 bytes would lose its top digit below and be announced as 0000.
    if (payload.empty() || payload.size() > kMaxRequestPayload) return std::nullopt;
    static const char hex[] = "0123456789abcdef";
    std::string out(4, '0');
    size_t n = payload.size();
    // Fills the digits from the right, lowest four bits first: 300 gives c, 2, 1 and leaves the
    // leading 0, so "012c".
    for (int i = 3; i >= 0; --i) {
        out[static_cast<size_t>(i)] = hex[n & 0xF];
        n >>= 4;
    }
    out.append(payload);
    return out;
}

std::optional<size_t> parse_hex4(std::string_view digits) {
    if (digits.size() != 4) return std::nullopt;
    size_t value = 0;
    for (char c : digits) {
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            return std::nullopt;
        // "01f4" runs through 0, 1, 31 and 500. Four digits cannot exceed 65535, so this never
        // overflows.
        value = value * 16 + static_cast<size_t>(d);
    }
    return value;
}

ReplyStatus parse_status(std::string_view four) {
    if (four == "OKAY") return ReplyStatus::Okay;
    if (four == "FAIL") return ReplyStatus::Fail;
    return ReplyStatus::Invalid;
}

std::string printable(std::string_view bytes, size_t max_len) {
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < bytes.size(); ++i) {
        // The limit is tested before each byte, and an escape adds four characters, so the result
        // can reach max_len + 3 characters plus the "...".
        if (out.size() >= max_len) {
            out += "...";
            break;
        }
        auto c = static_cast<unsigned char>(bytes[i]);
        // The backslash is escaped too, as \x5c, so a literal "\x41" in the input cannot be
        // confused with an escaped byte.
        if (c >= 0x20 && c < 0x7f && c != '\\') {
            out.push_back(static_cast<char>(c));
        } else {
            out += "\\x";
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 0xF]);
        }
    }
    return out;
}

std::optional<std::vector<DeviceEntry>> parse_devices(std::string_view payload) {
    std::vector<DeviceEntry> out;
    while (!payload.empty()) {
        size_t nl = payload.find('\n');
        if (nl == std::string_view::npos) return std::nullopt;
        std::string_view line = payload.substr(0, nl);
        payload.remove_prefix(nl + 1);
        size_t tab = line.find('\t');
        // The last test catches an empty state, where the tab ends the line. One bad line discards
        // the entries already collected.
        if (tab == std::string_view::npos || tab == 0 || tab + 1 >= line.size()) return std::nullopt;
        std::string_view state = line.substr(tab + 1);
        if (state.find('\t') != std::string_view::npos) return std::nullopt;
        out.push_back({std::string(line.substr(0, tab)), std::string(state)});
    }
    return out;
}

bool fail_means_device_gone(std::string_view message) {
    for (std::string_view s : {"not found", "offline", "no devices", "still connecting", "closed"})
        if (message.find(s) != std::string_view::npos) return true;
    return false;
}

bool connect_reply_failed(std::string_view reply) {
    if (reply.empty()) return false;
    // Any wording other than these two openings counts as a failure, including replies not known
    // here.
    return !reply.starts_with("connected to ") && !reply.starts_with("already connected to ");
}

bool is_tcp_serial(std::string_view serial) { return serial.find(':') != std::string_view::npos; }

std::string serial_problem(std::string_view serial) {
    if (serial.empty()) return "empty serial";
    if (serial.size() > 128) return "serial longer than 128 characters";
    for (char ch : serial) {
        auto c = static_cast<unsigned char>(ch);
        if (c == ' ' || c == '\t') return "serial contains a blank";
        if (c < 0x20 || c == 0x7f) return "serial contains a control character";
        if (c >= 0x80) return "serial contains a non-ASCII character";
        // strchr also matches the terminating zero of its list, so a NUL byte must already have
        // been turned away by the control character test above.
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  std::strchr("._-:[]", c) != nullptr;
        if (!ok) return std::string("serial contains '") + static_cast<char>(c) + "'";
    }
    // The last colon separates the port, so "[::1]:5555" gives port 5555.
    size_t colon = serial.rfind(':');
    if (colon == std::string_view::npos) return {};
    if (colon == 0) return "serial has no host before the port";
    std::string_view port = serial.substr(colon + 1);
    if (port.empty() || port.size() > 5) return "port must be a number from 1 to 65535";
    int value = 0;
    auto [ptr, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    // from_chars stops at the first non-digit, so the ptr test is what refuses "5555a". A minus
    // sign does parse, and the range test refuses it.
    if (ec != std::errc() || ptr != port.data() + port.size() || value < 1 || value > 65535)
        return "port must be a number from 1 to 65535";
    return {};
}

std::string screen_size_problem(uint32_t width, uint32_t height) {
    std::string size = "screencap size " + std::to_string(width) + " x " + std::to_string(height);
    if (width == 0 || height == 0 || width > kMaxScreenSide || height > kMaxScreenSide)
        return size + " is out of range (1.." + std::to_string(kMaxScreenSide) + ")";
    // Both side limits can hold while this one fails: 8192 x 2048 is exactly the limit and passes,
    // 8192 x 2049 does not.
    if (uint64_t(width) * height > kMaxScreenPixels)
        return size + " has more than " + std::to_string(kMaxScreenPixels) + " pixels";
    return {};
}

RawHeaderResult parse_raw_header(std::string_view first12) {
    RawHeaderResult r;
    if (first12.size() < 12) {
        r.error = "screencap header too short (" + std::to_string(first12.size()) + " bytes)";
        return r;
    }
    uint32_t w = read_le32(first12.data());
    uint32_t h = read_le32(first12.data() + 4);
    uint32_t f = read_le32(first12.data() + 8);
    if (std::string problem = screen_size_problem(w, h); !problem.empty()) {
        r.error = problem;
        return r;
    }
    // Must come before the cast below, so that PixelFormat only ever holds one of its named
    // values.
    if (f != 1 && f != 2 && f != 5) {
        r.error = "screencap pixel format " + std::to_string(f) + " is not supported";
        return r;
    }
    RawHeader h0;
    h0.width = w;
    h0.height = h;
    h0.format = static_cast<PixelFormat>(f);
    // The size check above keeps this product at 64 MiB or less, so it fits even a 32-bit size_t.
    h0.pixel_bytes = size_t(w) * size_t(h) * 4;
    r.header = h0;
    return r;
}

std::optional<size_t> raw_header_size(const RawHeader& header, size_t total) {
    // For 1920 x 1080 the pixels take 8294400 bytes, so only totals of 8294412 and 8294416 are
    // accepted.
    if (total == header.pixel_bytes + 12) return 12;
    if (total == header.pixel_bytes + 16) return 16;
    return std::nullopt;
}

std::optional<std::pair<uint32_t, uint32_t>> png_dimensions(std::string_view bytes) {
    static const char sig[] = "\x89PNG\r\n\x1a\n";
    // The length test comes first because substr throws when its start lies past the end. The
    // explicit 8 keeps the literal's terminating zero out of the comparison.
    if (bytes.size() < 24 || bytes.substr(0, 8) != std::string_view(sig, 8) || bytes.substr(12, 4) != "IHDR")
        return std::nullopt;
    // Eight signature bytes, a four-byte chunk length and the chunk type put the width at 16 and
    // the height at 20. The values are not range-checked here; capture_once passes them to
    // screen_size_problem.
    return std::make_pair(read_be32(bytes.data() + 16), read_be32(bytes.data() + 20));
}

std::optional<std::string> parse_foreground_package(std::string_view dumpsys) {
    if (auto p = package_after(dumpsys, "mCurrentFocus=")) return p;
    return package_after(dumpsys, "mFocusedApp=");
}

MonkeyLaunch parse_monkey_launch(std::string_view output) {
    // Tested first because monkey can print both phrases in one message; in the other order a
    // missing package would be reported as Aborted.
    if (output.find("No activities found") != std::string_view::npos) return MonkeyLaunch::NothingToLaunch;
    if (output.find("monkey aborted") != std::string_view::npos) return MonkeyLaunch::Aborted;
    return MonkeyLaunch::Started;
}

std::string strip_trailing_newline(std::string text) {
    // "a\r\n" becomes "a" and "a\n\n" becomes "a\n"; a lone "\r" at the end stays.
    if (!text.empty() && text.back() == '\n') {
        text.pop_back();
        if (!text.empty() && text.back() == '\r') text.pop_back();
    }
    return text;
}

}  // namespace talmyr::adb

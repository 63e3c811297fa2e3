// The ADB host protocol as pure functions: request framing, reply parsing,
// and the parsers for what device commands print. No I/O here, so every rule
// is testable on stored bytes; host_client.h does the talking.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace talmyr::adb {

// Largest payload a 4-hex-digit length can announce.
inline constexpr size_t kMaxRequestPayload = 0xFFFF;

// Screens larger than this on either side are refused before any buffer is
// allocated for them: no real device comes near it, a corrupt header might.
inline constexpr uint32_t kMaxScreenSide = 8192;
// Nor more pixels than this in all (a 4K screen has 8.3 million).
inline constexpr uint64_t kMaxScreenPixels = 4096ull * 4096ull;
// A PNG screenshot larger than this many bytes is refused while reading.
inline constexpr size_t kMaxPngBytes = 64u << 20;

// "000chost:version" for "host:version". Empty when the payload is empty or
// longer than kMaxRequestPayload (the length would not fit).
std::optional<std::string> encode_request(std::string_view payload);

// Exactly four hexadecimal ASCII digits (either case) to their value; nothing
// else is accepted (no sign, no blanks, no shorter or longer text).
std::optional<size_t> parse_hex4(std::string_view digits);

enum class ReplyStatus { Okay, Fail, Invalid };

// The four status bytes that open every reply.
ReplyStatus parse_status(std::string_view four);

// Text safe to put in a log line: printable ASCII stays, everything else
// becomes \xNN; longer input is cut at `max_len` with "..." appended.
std::string printable(std::string_view bytes, size_t max_len = 120);

struct DeviceEntry {
    std::string serial;
    std::string state;
};

// The payload of host:devices: lines "SERIAL<TAB>STATE", each ended by "\n".
// Empty payload is an empty list; a line without a tab, an empty serial or
// state, or a missing final newline makes the whole payload invalid.
std::optional<std::vector<DeviceEntry>> parse_devices(std::string_view payload);

// True when a FAIL message of a device request says the device is not
// there (unknown, offline, still connecting): the cases worth a reconnect.
bool fail_means_device_gone(std::string_view message);

// True when the reply text of host:connect says the server could not
// connect the device ("failed to connect to '127.0.0.1:5999': Connection
// refused", "failed to authenticate to ...", "cannot resolve host ..."):
// the server answers OKAY either way, so only its text tells. An empty text
// tells nothing and counts as no failure.
bool connect_reply_failed(std::string_view reply);

// Why a serial may not be used, or empty when it is fine. Refused: empty,
// longer than 128 bytes, any blank, control or non-ASCII byte, characters
// outside letters, digits and "._-:[]", and a "host:port" form (there is a
// colon) whose host is empty or whose port is not a decimal in 1..65535.
std::string serial_problem(std::string_view serial);

// True when the serial is a TCP address "host:port" (it holds a colon).
bool is_tcp_serial(std::string_view serial);

// Pixel layouts of raw screencap output that we can read.
enum class PixelFormat { Rgba8888 = 1, Rgbx8888 = 2, Bgra8888 = 5 };

struct RawHeader {
    uint32_t width = 0;
    uint32_t height = 0;
    PixelFormat format = PixelFormat::Rgba8888;
    size_t pixel_bytes = 0;  // width * height * 4
};

struct RawHeaderResult {
    std::optional<RawHeader> header;
    std::string error;  // set when header is empty
};

// Why a screen of this size is not taken, or empty when it is: a zero side,
// a side above kMaxScreenSide, more than kMaxScreenPixels.
std::string screen_size_problem(uint32_t width, uint32_t height);

// The first 12 bytes of raw screencap output: little-endian width, height and
// pixel format. Sizes that screen_size_problem refuses and unknown formats
// are errors. A fourth word (colour space, Android 9 and later) may follow;
// raw_header_size tells from the total length.
RawHeaderResult parse_raw_header(std::string_view first12);

// Header length of a complete raw capture of `total` bytes: 12 or 16, or
// nothing when the total fits neither (truncated or padded output).
std::optional<size_t> raw_header_size(const RawHeader& header, size_t total);

// Width and height from a PNG's signature and IHDR chunk (the first 24 bytes),
// or nothing when the bytes are not a PNG.
std::optional<std::pair<uint32_t, uint32_t>> png_dimensions(std::string_view bytes);

// The package of the focused app in `dumpsys window` output: taken from the
// "mCurrentFocus=Window{... PACKAGE/ACTIVITY}" line, else from
// "mFocusedApp=... PACKAGE/ACTIVITY ...". Nothing when neither names one.
std::optional<std::string> parse_foreground_package(std::string_view dumpsys);

// Removes one trailing line break ("\n" or "\r\n") from command output.
std::string strip_trailing_newline(std::string text);

// What `monkey -p PACKAGE ... 1` printed. monkey exits normally either way,
// so only its output tells a launch from none.
enum class MonkeyLaunch {
    Started,
    NothingToLaunch,  // "No activities found": the package is not installed (or has no launcher activity)
    Aborted,          // "monkey aborted" for another reason
};
MonkeyLaunch parse_monkey_launch(std::string_view output);

}  // namespace talmyr::adb

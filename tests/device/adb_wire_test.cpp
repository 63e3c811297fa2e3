/*
 * Pins the formats exchanged with the adb server and the device by feeding hand-written text and
 * bytes to the encoding and parsing functions. No socket, server or device takes part, and the
 * tests share no state, so they can run in any order. Input that cannot be used is reported in the
 * return value, as an empty optional, an Invalid status or a text that names the problem, and the
 * tests check that value instead of catching exceptions. Two small helpers build the binary
 * headers for the raw capture tests.
 */
#include "device/adb/wire.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace talmyr::adb;

namespace {

// Writes the lowest byte first whatever the byte order of the machine: 1080 is 0x438 and becomes
// 38 04 00 00.
std::string le32(uint32_t v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i) s[static_cast<size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
    return s;
}

// The shortest form of the header: three numbers of four bytes for width, height and pixel format,
// 12 bytes in all.
std::string raw_head(uint32_t w, uint32_t h, uint32_t f) { return le32(w) + le32(h) + le32(f); }

}  // namespace

TEST(AdbWire, EncodesRequestsWithFourHexDigits) {
    // The prefix counts the bytes after it: 12 is 000c here, and the 29 of the next request are
    // 001d.
    EXPECT_EQ(encode_request("host:version"), "000chost:version");
    EXPECT_EQ(encode_request("host:transport:127.0.0.1:5555"), "001dhost:transport:127.0.0.1:5555");
    // 65535 is the most four digits can express. One byte more is refused rather than cut, as is
    // an empty request.
    EXPECT_EQ(encode_request(std::string(0xFFFF, 'a'))->substr(0, 4), "ffff");
    EXPECT_FALSE(encode_request(""));
    EXPECT_FALSE(encode_request(std::string(0x10000, 'a')));
}

// Exactly four hex digits of either case count. Common number parsers also accept a leading blank,
// a sign or 0x, and a length read that way would put the reader out of step with the stream.
TEST(AdbWire, HexLengthsAreParsedStrictly) {
    struct Case {
        std::string text;
        std::optional<size_t> value;
    } cases[] = {
        {"0000", 0}, {"000c", 12}, {"FFFF", 65535}, {"00aB", 171},
        {"00c", std::nullopt}, {"00000", std::nullopt}, {" 00c", std::nullopt}, {"+00c", std::nullopt},
        {"0x0c", std::nullopt}, {"zzzz", std::nullopt}, {std::string("00\0c", 4), std::nullopt}, {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_hex4(c.text), c.value) << printable(c.text);
}

TEST(AdbWire, StatusIsOkayFailOrInvalid) {
    EXPECT_EQ(parse_status("OKAY"), ReplyStatus::Okay);
    EXPECT_EQ(parse_status("FAIL"), ReplyStatus::Fail);
    // Letter case and length must match exactly; a longer word that starts with OKAY is not a
    // success.
    for (const char* s : {"okay", "OKA", "OKAYY", "WRTE", "\x00\x00\x00\x00", ""})
        EXPECT_EQ(parse_status(s), ReplyStatus::Invalid) << s;
}

TEST(AdbWire, PrintableEscapesControlAndBinaryBytes) {
    EXPECT_EQ(printable("emulator-5554"), "emulator-5554");
    // The length is passed because the text holds a zero byte. The backslash is escaped too, so a
    // literal \x0a in the input cannot be mistaken for an escaped line break.
    EXPECT_EQ(printable(std::string("a\nb\0\xff\\", 6)), "a\\x0ab\\x00\\xff\\x5c");
    // The limit counts the characters kept; the dots come on top of it.
    EXPECT_EQ(printable(std::string(500, 'x'), 10), std::string(10, 'x') + "...");
}

TEST(AdbWire, DeviceListLinesAreSerialTabState) {
    auto list = parse_devices("127.0.0.1:5555\tdevice\nemulator-5554\toffline\nR58M\tunauthorized\n");
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 3u);
    EXPECT_EQ((*list)[0].serial, "127.0.0.1:5555");
    EXPECT_EQ((*list)[0].state, "device");
    EXPECT_EQ((*list)[1].state, "offline");
    EXPECT_EQ((*list)[2].serial, "R58M");
    // An empty reply is a valid list of no devices, which differs from a malformed reply that
    // gives no list.
    EXPECT_TRUE(parse_devices("").value().empty());
    // In turn: a blank for the tab, no final line break, no serial, no state, and a second tab.
    // One bad line spoils the whole reply.
    for (const char* bad : {"abc device\n", "abc\tdevice", "\tdevice\n", "abc\t\n", "a\tb\tc\n"})
        EXPECT_FALSE(parse_devices(bad)) << bad;
}

TEST(AdbWire, FailMessagesThatMeanTheDeviceIsGone) {
    for (const char* gone : {"device '127.0.0.1:5555' not found", "device offline", "no devices/emulators found",
                             "device still connecting", "closed"})
        EXPECT_TRUE(fail_means_device_gone(gone)) << gone;
    // These errors would not go away by connecting again, or say nothing about the connection, so
    // they must not count as a lost device.
    for (const char* other : {"device unauthorized.", "unknown host service", "protocol fault"})
        EXPECT_FALSE(fail_means_device_gone(other)) << other;
}

// The reply's text has to be judged, since a failed connect is described in words. Text that is
// not a known success counts as failed, except an empty one.
TEST(AdbWire, TheConnectReplyTextTellsAFailedConnect) {
    struct Row {
        const char* reply;
        bool failed;
        const char* why;
    } rows[] = {
        {"connected to 127.0.0.1:5555", false, "connected now"},
        {"already connected to 127.0.0.1:5555", false, "connected before"},
        {"failed to connect to '127.0.0.1:5999': Connection refused", true, "nothing listens on the port"},
        {"failed to authenticate to 127.0.0.1:5555", true, "the device refused our key"},
        {"cannot resolve host 'emu' and port 5555: Name or service not known", true, "no such host"},
        {"connected", true, "not the server's whole success text"},
        {"", false, "an empty text tells nothing"},
    };
    for (const Row& row : rows) EXPECT_EQ(connect_reply_failed(row.reply), row.failed) << row.why;
}

// A serial becomes part of requests to the server, so blanks, control and non-ASCII bytes, quotes
// and shell signs are refused. With a colon, a host and a port from 1 to 65535 without leading
// zeros are required.
TEST(AdbWire, SerialsAreCheckedBeforeUse) {
    struct Case {
        std::string serial;
        bool ok;
    } cases[] = {
        {"127.0.0.1:5555", true},   {"emulator-5554", true},   {"R58M12ABCDE", true},
        {"localhost:1", true},      {"127.0.0.1:65535", true}, {"[::1]:5555", true},
        {"adb-R58M._adb-tls-connect._tcp", true},
        {"", false},                {"127.0.0.1 :5555", false}, {"emu lator", false},
        {"127.0.0.1:5555\n", false}, {std::string("abc\0", 4), false}, {"a\tb", false},
        {"x\x1b[2J", false},        {"caf\xc3\xa9", false},     {"a;reboot", false},
        {"$(reboot)", false},       {"a'b", false},             {"a\"b", false},
        {"127.0.0.1:0", false},     {"127.0.0.1:65536", false}, {"127.0.0.1:99999", false},
        {"127.0.0.1:-1", false},    {"127.0.0.1:", false},      {":5555", false},
        {"127.0.0.1:55a5", false},  {"127.0.0.1:005555", false}, {std::string(129, 'a'), false},
    };
    for (const auto& c : cases) {
        // Returns the reason as text; an empty text means the serial may be used.
        std::string why = serial_problem(c.serial);
        EXPECT_EQ(why.empty(), c.ok) << printable(c.serial) << ": " << why;
    }
    EXPECT_TRUE(is_tcp_serial("127.0.0.1:5555"));
    EXPECT_FALSE(is_tcp_serial("emulator-5554"));
}

// The sizes come from the device, so they are checked before memory is reserved. 1080 x 1920 at 4
// bytes per pixel makes 8294400 bytes.
TEST(AdbWire, RawScreencapHeaderIsCappedBeforeAnyAllocation) {
    auto ok = parse_raw_header(raw_head(1080, 1920, 1));
    ASSERT_TRUE(ok.header) << ok.error;
    EXPECT_EQ(ok.header->width, 1080u);
    EXPECT_EQ(ok.header->height, 1920u);
    EXPECT_EQ(ok.header->pixel_bytes, 1080u * 1920u * 4u);
    EXPECT_EQ(parse_raw_header(raw_head(8, 8, 5)).header->format, PixelFormat::Bgra8888);

    // Zero and oversized sides are refused before they are multiplied; the product of two
    // 0xFFFFFFFF would not fit in 32 bits. 8193 is refused although the picture would be small, so
    // the limit holds per side.
    struct Case {
        uint32_t w, h, f;
        const char* error_part;
    } bad[] = {
        {100000, 100000, 1, "out of range"}, {0, 1920, 1, "out of range"},     {1080, 0, 1, "out of range"},
        {8193, 10, 1, "out of range"},       {0xFFFFFFFF, 0xFFFFFFFF, 1, "out of range"},
        {1080, 1920, 3, "pixel format 3"},   {1080, 1920, 0x474e5089, "pixel format"},
    };
    for (const auto& c : bad) {
        auto r = parse_raw_header(raw_head(c.w, c.h, c.f));
        EXPECT_FALSE(r.header) << c.w << "x" << c.h;
        EXPECT_NE(r.error.find(c.error_part), std::string::npos) << r.error;
    }
    EXPECT_FALSE(parse_raw_header("short").header);
}

// The header is 12 or 16 bytes long, and just the total tells which. For 2 x 3 pixels the data
// takes 24 bytes, so 36 means 12 and 40 means 16.
TEST(AdbWire, RawHeaderLengthFollowsFromTheTotal) {
    RawHeader h = *parse_raw_header(raw_head(2, 3, 1)).header;
    EXPECT_EQ(raw_header_size(h, 24 + 12), 12u);
    EXPECT_EQ(raw_header_size(h, 24 + 16), 16u);
    // Totals below 24 are included because an unsigned subtraction would wrap round there.
    for (size_t total : {0u, 12u, 24u + 11u, 24u + 13u, 24u + 20u}) EXPECT_FALSE(raw_header_size(h, total)) << total;
}

TEST(AdbWire, PngDimensionsComeFromIhdr) {
    // Eight bytes of signature, eight for the length and name of the first chunk, then width and
    // height with the highest byte first: 0x0438 is 1080 and 0x0780 is 1920.
    std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + std::string("\0\0\0\x0dIHDR", 8) +
                      std::string("\0\0\x04\x38\0\0\x07\x80", 8);
    auto d = png_dimensions(png);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->first, 1080u);
    EXPECT_EQ(d->second, 1920u);
    // All 24 bytes are needed; with 23 the height is incomplete.
    EXPECT_FALSE(png_dimensions(png.substr(0, 23)));
    // The length is unchanged and the size fields are intact, so the signature alone causes the
    // refusal.
    EXPECT_FALSE(png_dimensions("GIF89a" + png.substr(6)));
}

// The current focus wins, and the focused app is used when no focus line names a package. A name
// counts as a package when an activity follows it after a slash, so StatusBar does not.
TEST(AdbWire, ForegroundPackageFromDumpsysWindow) {
    struct Case {
        const char* name;
        std::string text;
        std::optional<std::string> package;
    } cases[] = {
        {"focus line",
         "WINDOW MANAGER WINDOWS (dumpsys window windows)\n"
         "  mCurrentFocus=Window{1b2c3d u0 com.zorvindel.talmyr/com.unity3d.player.UnityPlayerActivity}\n"
         "  mFocusedApp=ActivityRecord{7e9f2a u0 com.other.app/.Main t12}\n",
         "com.zorvindel.talmyr"},
        {"crlf from a pty", "  mCurrentFocus=Window{abc u0 com.android.launcher3/.Launcher}\r\n", "com.android.launcher3"},
        {"null focus falls back to the focused app",
         "  mCurrentFocus=null\n  mFocusedApp=ActivityRecord{7e9f2a u0 com.zorvindel.talmyr/.Main t12}\n",
         "com.zorvindel.talmyr"},
        {"system window without a package falls back",
         "  mCurrentFocus=Window{abc u0 StatusBar}\n"
         "  mFocusedApp=AppWindowToken{1 token=Token{2 ActivityRecord{3 u0 com.game.x/.A t5}}}\n",
         "com.game.x"},
        {"second display line", "  mCurrentFocus=null\n  mCurrentFocus=Window{a u0 com.b.c/.D}\n", "com.b.c"},
        {"nothing focused", "  mCurrentFocus=null\n  mFocusedApp=null\n", std::nullopt},
        {"empty", "", std::nullopt},
        {"not dumpsys", "Error: unknown command\n", std::nullopt},
        {"a key twice on one line: the second starts afresh",
         "  mCurrentFocus=Window{x}mCurrentFocus=Window{a u0 com.b.c/.D}\n", "com.b.c"},
        {"a package after the second key is not the first's", "  mCurrentFocus=nullmCurrentFocus=x\n", std::nullopt},
        // 16 MB, the most a reply may be, of the key over and over on one line:
        // a parser that rereads the rest of the line for each key never ends.
        {"the key repeated over a whole reply", [] {
             // The key has 14 characters, so this makes about 1.2 million of them with no package
             // after any.
             std::string t;
             while (t.size() < (16u << 20)) t += "mCurrentFocus=";
             return t;
         }(), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_foreground_package(c.text), c.package) << c.name;
}

// Removes one line feed together with a carriage return before it. Further line breaks belong to
// the output and stay.
TEST(AdbWire, OneTrailingLineBreakIsStripped) {
    EXPECT_EQ(strip_trailing_newline("abc\n"), "abc");
    EXPECT_EQ(strip_trailing_newline("abc\r\n"), "abc");
    EXPECT_EQ(strip_trailing_newline("abc\n\n"), "abc\n");
    EXPECT_EQ(strip_trailing_newline("abc"), "abc");
    EXPECT_EQ(strip_trailing_newline(""), "");
}

// Launches are judged by the printed text. Both failures contain "monkey aborted", so that phrase
// cannot tell them apart, and output without a failure text, even none at all, counts as started.
TEST(AdbWire, MonkeysOutputTellsALaunchFromAMissingGame) {
    struct Row {
        const char* output;
        MonkeyLaunch launch;
    } rows[] = {
        {"Events injected: 1\n## Network stats: elapsed time=18ms (0ms mobile, 0ms wifi, 18ms not connected)\n",
         MonkeyLaunch::Started},
        {"", MonkeyLaunch::Started},
        // A package that is not installed: the echo of the arguments first.
        {"  bash arg: -p\n  bash arg: com.zorvindel.talmyr\nargs: [-p, com.zorvindel.talmyr]\n"
         "** No activities found to run, monkey aborted.\n",
         MonkeyLaunch::NothingToLaunch},
        {"** No activities found to run, monkey aborted.", MonkeyLaunch::NothingToLaunch},
        {"** Error: SecurityException while injecting event\n** monkey aborted due to error.\n", MonkeyLaunch::Aborted},
    };
    for (const Row& row : rows) EXPECT_EQ(parse_monkey_launch(row.output), row.launch) << row.output;
}

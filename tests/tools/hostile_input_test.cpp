// Each command-line tool against input built to crash or exhaust it: files
// nested deep, far too large, or whose image header claims a huge size,
// numbers beyond their range, text full of control bytes. Every row must end
// with one clear line and its exit status, within a time limit and with the
// child's address space capped, and echo no outside text at length.
#include "support/child_process.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>

#include <filesystem>
#include <string>
#include <vector>

using namespace talmyr::testing;
namespace fs = std::filesystem;

namespace {

// 2 GiB of address space for each child.
constexpr unsigned long long kMemory = 2ull << 30;  // far below what the unbounded inputs took
// Applies to each row, not to a whole test.
constexpr auto kTime = std::chrono::seconds(60);

// Each tool lies in a folder of its own name, so "botrun" gives /tools/botrun/botrun under the
// build folder.
std::string tool(const std::string& name) { return std::string(TALMYR_BINARY_DIR) + "/tools/" + name + "/" + name; }

// on_out comes last and has a default, so that the many rows that read standard error can leave it
// out.
struct Row {
    const char* why;
    std::vector<std::string> args;  // after the tool's path
    int exit_code;
    std::string line;     // held by the last line of standard error, or by `out_line`'s stream
    bool on_out = false;  // the tool's own lines (log, result) go to standard output
};

// Strips the newlines at the end first, so "a\nb\n\n" gives "b". Text without a newline comes back
// whole, and text of newlines alone gives an empty string.
std::string last_line(const std::string& text) {
    std::string t = text;
    while (!t.empty() && t.back() == '\n') t.pop_back();
    size_t nl = t.rfind('\n');
    return nl == std::string::npos ? t : t.substr(nl + 1);
}

// Runs the tool once for each row under the memory and time limits, then checks the status, the
// message and the amount of output. The later checks use EXPECT, so one wrong row does not hide
// the others.
void run_rows(const std::string& name, const std::vector<Row>& rows) {
    for (const Row& row : rows) {
        std::vector<std::string> argv = {tool(name)};
        argv.insert(argv.end(), row.args.begin(), row.args.end());
        BoundedRun r = run_bounded(argv, kMemory, kTime);
        // The status is optional and missing when the child did not end, so it must be checked
        // before it is read below. A failure here also skips the remaining rows of this tool.
        ASSERT_TRUE(r.exit_code) << name << ": " << row.why << ": did not end in time";
        EXPECT_EQ(*r.exit_code, row.exit_code) << name << ": " << row.why << "\n" << r.err.substr(0, 2000);
        // On standard output the text may stand anywhere, while on standard error it must be in
        // the last line.
        if (row.on_out) {
            EXPECT_NE(r.out.find(row.line), std::string::npos) << name << ": " << row.why << "\n" << r.out;
        } else {
            EXPECT_NE(last_line(r.err).find(row.line), std::string::npos)
                << name << ": " << row.why << "\nlast line: " << last_line(r.err);
        }
        // Outside text is quoted cut short, never echoed whole.
        EXPECT_LT(r.err.size() + r.out.size(), 8000u) << name << ": " << row.why;
    }
}

// A PNG signature and IHDR that announce w x h, and nothing after them.
std::string png_header(uint32_t w, uint32_t h) {
    // Writes a number as four bytes with the highest first, as PNG stores them: 30000 is 0x7530
    // and becomes 00 00 75 30.
    auto be = [](uint32_t v) {
        return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                           static_cast<char>(v)};
    };
    // The explicit lengths matter because the second literal holds zero bytes, at which an
    // ordinary conversion to std::string would stop. The 13 is the length of the IHDR data: two
    // sizes of 4 bytes and 5 bytes more.
    return std::string("\x89PNG\r\n\x1a\n", 8) + be(13) + "IHDR" + be(w) + be(h) + std::string("\x08\x02\0\0\0", 5) +
           std::string(4, '\0');
}

// nested(3) gives "[[[]]]". The brackets balance, so the text is valid JSON and only its depth can
// be the reason to refuse it.
std::string nested(size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// A file of `bytes` bytes without writing them (a sparse file reads as zeros).
fs::path sparse(const TempDir& dir, const std::string& name, uintmax_t bytes) {
    // The file starts with a brace like a real JSON object, and resizing then extends it to the
    // size wanted.
    fs::path p = dir.write(name, "{");
    fs::resize_file(p, bytes);
    return p;
}

}  // namespace

TEST(HostileInput, Botrun) {
    TempDir dir("talmyr_hostile");
    std::string deep = dir.write("deep.json", "{\"enable_rallies\": " + nested(100000) + "}").string();
    // 200u << 20 is 209715200 bytes, about two hundred times the limit of 1048576 named in the row
    // below.
    std::string huge = sparse(dir, "huge.json", 200u << 20).string();
    std::string long_text =
        dir.write("long.json", "{\"enable_rallies\": \"" + std::string(500000, 'a') + "\"}").string();
    // The doubled backslashes put JSON escapes into the file, so it is plain text on disk and the
    // control characters appear only once the value has been parsed.
    std::string controls = dir.write("controls.json", "{\"map_search_swipes\": \"\\u001b[2J\\u0007 7\"}").string();
    std::string range = dir.write("range.json", "{\"rally_check_interval\": 1e300}").string();
    std::string broken = dir.write("broken.json", std::string("{\"a\": \"\xff\xfe\", ") + std::string(100000, ',')).string();
    // The rows for --seed and --seconds reuse the settings file with 1e300 in it, yet expect the
    // complaint about the argument. So the arguments have to be checked before the values in the
    // file.
    run_rows("botrun", {
        {"settings nested 100000 deep", {"--settings", deep}, 2, "nest deeper than 16 levels"},
        {"a 200 MB settings file", {"--settings", huge}, 2, "larger than 1048576 bytes"},
        {"a 500 KB text where a flag belongs", {"--settings", long_text}, 2, "must be true or false, not \"aaaa"},
        {"control characters in a number's text", {"--settings", controls}, 2, "invalid literal for int()"},
        {"a whole number far out of range", {"--settings", range}, 2, "must be a whole number"},
        {"not UTF-8 and not JSON", {"--settings", broken}, 2, "parse error"},
        {"a seed beyond 64 bits", {"--settings", range, "--seed", "99999999999999999999999"}, 2, "--seed needs"},
        {"a run of 1e308 seconds", {"--settings", range, "--seconds", "1e308"}, 2, "--seconds needs a number of seconds from 0 to 1000000000"},
    });
}

TEST(HostileInput, Visionctl) {
    TempDir dir("talmyr_hostile");
    std::string claims_65535 = dir.write("claims.png", png_header(65535, 65535)).string();
    // 30000 x 30000 is 900 million pixels, or 2.7 GB at three bytes each. Decoding it would not
    // fit in the child's 2 GiB, so the size must be refused from the header.
    std::string claims_30000 = dir.write("big.png", png_header(30000, 30000)).string();
    // 300u << 20 is 314572800 bytes, which is above the limit of 268435456 that the row expects to
    // see named.
    std::string huge = sparse(dir, "huge.png", 300u << 20).string();
    std::string garbage = dir.write("garbage.png", std::string(5000, '\x01')).string();
    // Small enough to load, too wide for OCR once doubled for reading.
    cv::Mat wide(10, 20000, CV_8UC3, cv::Scalar(255, 255, 255));
    // 20000 x 10 is just 200000 pixels and passes the pixel limit. Doubled it is 40000 x 20, the
    // size that the OCR row's message gives.
    std::string wide_png = (dir / "wide.png").string();
    ASSERT_TRUE(cv::imwrite(wide_png, wide));
    // A template whose header claims 30000 x 30000 beside a real one.
    fs::create_directories(dir / "templates");
    // The name asked for in the last row is this one, so the run must report why the template
    // failed to load and end with status 1.
    dir.write("templates/huge_template.png", png_header(30000, 30000));
    cv::imwrite((dir / "templates" / "small.png").string(), cv::Mat(20, 20, CV_8UC3, cv::Scalar(0, 0, 255)));
    std::string templates = (dir / "templates").string();
    run_rows("visionctl", {
        {"a PNG header claiming 65535 x 65535", {"match", claims_65535, "x"}, 2, "is larger than 16777216 pixels"},
        {"a PNG header claiming 30000 x 30000", {"ocr", claims_30000}, 2, "is larger than 16777216 pixels"},
        {"a 300 MB file", {"golden", huge}, 2, "more than 268435456"},
        {"bytes that are no image", {"golden", garbage}, 2, "cannot read image"},
        {"OCR on an image beyond Tesseract's limits", {"ocr", wide_png}, 1, "OCR Error: the image of 40000 x 20 is too large", true},
        {"a 30000 x 30000 template in the store", {"--templates", templates, "match", wide_png, "huge_template"}, 1,
         "Error loading template 'huge_template.png': huge_template.png: image size 30000 x 30000 is larger", true},
    });
}

// 2147483647 still fits an int, so its rows test a range limit and not a failed conversion, while
// the number with twenty digits tests the conversion. In the last row the line break must come
// back as the text \x0a, so that the error stays on one line.
TEST(HostileInput, Devicectl) {
    // Refused before any device is asked: nothing listens on these serials.
    run_rows("devicectl", {
        {"a tap at 2147483647", {"--serial", "127.0.0.1:1", "tap", "2147483647", "5"}, 2, "is not a coordinate"},
        {"a tap at -2147483648", {"--serial", "127.0.0.1:1", "tap", "5", "-2147483648"}, 2, "is not a coordinate"},
        {"a number beyond int", {"tap", "99999999999999999999", "1"}, 2, "is not a coordinate"},
        {"a swipe of 2^31 ms", {"swipe", "1", "2", "3", "4", "2147483647"}, 2, "is not a duration"},
        {"a serial with a line break", {"--serial", "127.0.0.1:5555\nshell:rm", "foreground"}, 1,
         "Connection failed: AdbError: serial contains a control character: '127.0.0.1:5555\\x0ashell:rm'", true},
    });
}

TEST(HostileInput, Templategen) {
    TempDir dir("talmyr_hostile");
    auto manifest = [&](const std::string& name, const std::string& text) { return dir.write(name, text).string(); };
    // 4294967304 is 2^32 + 8. Cut to 32 bits it would be 8, which lies inside the allowed 8..1280,
    // so the range has to be checked on the full number.
    std::string wraps = manifest("wraps.json", R"({"templates": [{"name": "a", "size": [4294967304, 16]}]})");
    std::string negative = manifest("neg.json", R"({"templates": [{"name": "a", "size": [-8, 16]}]})");
    std::string deep = manifest("deep.json", "{\"templates\": " + nested(100000) + "}");
    std::string long_name =
        manifest("name.json", "{\"templates\": [{\"name\": \"" + std::string(300000, 'x') + "\", \"size\": [8, 8]}]}");
    std::string huge = sparse(dir, "huge.json", 50u << 20).string();
    // Every row names this folder, so a manifest taken by mistake would write its pictures into
    // the temporary folder.
    std::string out = (dir / "out").string();
    run_rows("templategen", {
        {"a size of 4294967304 (8 once wrapped)", {"--out", out, "--manifest", wraps}, 2, "size outside 8..1280"},
        {"a negative size", {"--out", out, "--manifest", negative}, 2, "size outside 8..1280"},
        {"a list nested 100000 deep", {"--out", out, "--manifest", deep}, 2, "templategen: "},
        {"a 300000-character name", {"--out", out, "--manifest", long_name}, 2, "bad template name 'xxxx"},
        {"a 50 MB manifest", {"--out", out, "--manifest", huge}, 2, "larger than"},
    });
}

TEST(HostileInput, Warreport) {
    TempDir dir("talmyr_hostile");
    std::string deep = dir.write("deep.json", "{\"war_list\": " + nested(100000) + "}").string();
    std::string scenario =
        dir.write("war.json", R"({"war_list": {"rallies": [{"id": 1, "timer": "00:01:00", "expect": {"demo": "join"}}]}})")
            .string();
    std::string settings = dir.write("demo.json", "{}").string();
    std::string garbage = dir.write("garbage.log", std::string(200000, '\t') + "\xff\n\n\t\t\n").string();
    std::string huge = sparse(dir, "huge.log", 300u << 20).string();
    // Builds the full argument list around the one settings file, so each row varies only the
    // scenario and the two logs.
    auto report = [&](const std::string& sc, const std::string& devsim_log, const std::string& bot_log) {
        return std::vector<std::string>{"report", "--scenario", sc, "--settings", settings, "--devsim-log", devsim_log,
                                        "--bot-log", bot_log};
    };
    // Logs that can be opened but hold nothing usable give status 1, while a scenario or a log
    // that is refused outright gives 2. The garbage log serves as filler in the other rows, where
    // the refused file must decide the result.
    run_rows("warreport", {
        {"a scenario nested 100000 deep", report(deep, garbage, garbage), 2, "warreport: "},
        {"logs of tabs and bad bytes", report(scenario, garbage, garbage), 1, ""},
        {"a 300 MB log", report(scenario, huge, garbage), 2, "larger than"},
    });
}

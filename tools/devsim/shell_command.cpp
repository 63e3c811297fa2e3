/*
 * Turns the text of a service request into values the device can act on, by string work alone. A
 * payload is cut at its first colon into service and command; a command line is split into words,
 * and the leading words choose its kind, with `input` lines going through a helper that checks
 * their arguments. Bad input comes back in the result, as Unknown, as InputError with a message,
 * or as -1 for a key code. Callers must look at `kind` first, since it decides which other fields
 * mean something.
 */
#include "shell_command.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace devsim {
namespace {

// A coordinate or duration as `input` reads it: a float, truncated.
bool parse_number(const std::string& s, int* out) {
    // The whole word must be used up, so "12px" and an empty word fail, while "12.7" becomes 12
    // and "-3.9" becomes -3. `out` is written only on success.
    double v = 0;
    const char* b = s.data();
    const char* e = b + s.size();
    auto [p, ec] = std::from_chars(b, e, v);
    if (ec != std::errc() || p != e || !std::isfinite(v)) return false;
    // Converting a double outside the range of int is undefined, so this check must come before
    // the cast.
    if (v > std::numeric_limits<int>::max() || v < std::numeric_limits<int>::min()) return false;
    *out = static_cast<int>(v);
    return true;
}

bool parse_int(const std::string& s, int* out) {
    const char* b = s.data();
    const char* e = b + s.size();
    auto [p, ec] = std::from_chars(b, e, *out);
    return ec == std::errc() && p == e && !s.empty();
}

// Expects `argv` to be filled, with `input` as its first word. Coordinates are stored as they are
// read, so "input tap 5 abc" ends as InputError with x1 already 5.
DeviceCommand parse_input(DeviceCommand c) {
    const auto& a = c.argv;
    // `input [SOURCE] COMMAND ...`: skip a source such as "touchscreen".
    size_t i = 1;
    static const char* kSources[] = {"touchscreen", "touchpad", "mouse", "keyboard", "dpad", "gamepad", "stylus"};
    if (i < a.size())
        for (const char* s : kSources)
            if (a[i] == s) {
                ++i;
                break;
            }
    std::string verb = i < a.size() ? a[i] : "";
    // For "input tap 1 2" this is 4 - 2 = 2. The min keeps the unsigned subtraction from wrapping
    // when there is no verb: a lone "input" gives 1 - 1 = 0.
    size_t n = a.size() - std::min(a.size(), i + 1);  // arguments after the verb
    auto arg = [&](size_t k) -> const std::string& { return a[i + 1 + k]; };
    if (verb == "tap") {
        if (n == 2 && parse_number(arg(0), &c.x1) && parse_number(arg(1), &c.y1)) {
            c.kind = CommandKind::Tap;
            return c;
        }
        c.message = "usage: input tap X Y";
    } else if (verb == "swipe") {
        c.duration_ms = 300;
        if ((n == 4 || n == 5) && parse_number(arg(0), &c.x1) && parse_number(arg(1), &c.y1) &&
            parse_number(arg(2), &c.x2) && parse_number(arg(3), &c.y2) &&
            (n == 4 || parse_number(arg(4), &c.duration_ms))) {
            c.kind = CommandKind::Swipe;
            return c;
        }
        c.message = "usage: input swipe X1 Y1 X2 Y2 [DURATION_MS]";
    } else if (verb == "keyevent") {
        if (n >= 1) {
            size_t k = 0;
            // The flag is skipped only when a key follows; on its own it is taken for the key,
            // fails as an unknown name and ends in the usage message.
            if (arg(0) == "--longpress" && n >= 2) k = 1;
            c.key = parse_key_code(arg(k));
            if (c.key >= 0) {
                c.kind = CommandKind::KeyEvent;
                return c;
            }
        }
        c.message = "usage: input keyevent KEYCODE";
    } else if (verb == "text") {
        if (n >= 1) {
            c.kind = CommandKind::InputText;
            c.text = arg(0);
            return c;
        }
        c.message = "usage: input text TEXT";
    } else {
        c.message = "unknown input command '" + verb + "'";
    }
    c.kind = CommandKind::InputError;
    return c;
}

}  // namespace

ServiceRequest parse_service(std::string payload) {
    while (!payload.empty() && payload.back() == '\0') payload.pop_back();
    ServiceRequest r;
    // Only the first colon splits: "shell:echo a:b" is service "shell" with command "echo a:b".
    size_t colon = payload.find(':');
    if (colon == std::string::npos) {
        r.service = payload;
    } else {
        r.service = payload.substr(0, colon);
        r.command = payload.substr(colon + 1);
    }
    return r;
}

std::vector<std::string> split_command_line(const std::string& line) {
    std::vector<std::string> words;
    std::string cur;
    bool in_word = false;
    char quote = 0;
    for (char ch : line) {
        if (quote) {
            if (ch == quote)
                quote = 0;
            else
                cur.push_back(ch);
            continue;
        }
        if (ch == '\'' || ch == '"') {
            quote = ch;
            // An opening quote starts a word even if nothing is inside, so '' gives an empty word.
            // Quoted text joins its neighbours: a"b c"d is the single word ab cd.
            in_word = true;
        } else if (ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r') {
            if (in_word) words.push_back(std::move(cur));
            // A moved-from string has unspecified content, so it must be emptied before the next
            // word.
            cur.clear();
            in_word = false;
        } else {
            cur.push_back(ch);
            in_word = true;
        }
    }
    // A quote left open runs to the end of the line, and its word is still kept.
    if (in_word) words.push_back(std::move(cur));
    return words;
}

int parse_key_code(const std::string& word) {
    int v = 0;
    // A whole number is decided here: "4" gives 4 and "-4" gives -1. Words such as "4.5" go on to
    // the name table and end as -1.
    if (parse_int(word, &v)) return v >= 0 ? v : -1;
    struct Named {
        const char* name;
        int code;
    };
    static const Named kNames[] = {
        {"KEYCODE_HOME", 3},   {"KEYCODE_BACK", 4},       {"KEYCODE_ENTER", 66}, {"KEYCODE_POWER", 26},
        {"KEYCODE_MENU", 82},  {"KEYCODE_APP_SWITCH", 187}, {"KEYCODE_ESCAPE", 111},
    };
    for (const auto& n : kNames)
        if (word == n.name) return n.code;
    return -1;
}

DeviceCommand parse_command(const std::string& line) {
    DeviceCommand c;
    c.argv = split_command_line(line);
    const auto& a = c.argv;
    if (a.empty()) return c;
    const std::string& prog = a[0];
    // Gives an empty string past the end, so tests on later words need no length check.
    auto at = [&](size_t i) -> std::string { return i < a.size() ? a[i] : std::string(); };

    if (prog == "screencap") {
        bool png = false;
        std::string file;
        for (size_t i = 1; i < a.size(); ++i) {
            if (a[i] == "-p")
                png = true;
            else if (a[i] == "-d" || a[i] == "--display-id")
                ++i;
            else if (!a[i].empty() && a[i][0] != '-')
                file = a[i];
        }
        c.text = file;
        // A file name wins over -p: `screencap -p /sdcard/a.png` is ScreencapFile. With several
        // names the last one counts.
        c.kind = !file.empty() ? CommandKind::ScreencapFile : png ? CommandKind::ScreencapPng : CommandKind::Screencap;
    } else if (prog == "input") {
        return parse_input(std::move(c));
    } else if (prog == "dumpsys") {
        c.kind = at(1) == "window" ? CommandKind::DumpsysWindow : CommandKind::DumpsysOther;
    } else if (prog == "monkey") {
        c.kind = CommandKind::Monkey;
        for (size_t i = 1; i + 1 < a.size(); ++i)
            if (a[i] == "-p") c.package = a[i + 1];
    } else if (prog == "am" && (at(1) == "force-stop" || at(1) == "kill")) {
        c.kind = CommandKind::ForceStop;
        c.package = a.size() > 2 ? a.back() : "";
    } else if (prog == "am" && (at(1) == "start" || at(1) == "start-activity")) {
        c.kind = CommandKind::AmStart;
        for (size_t i = 2; i < a.size(); ++i) {
            if (a[i] == "-n" && i + 1 < a.size()) {
                // "com.a/.Main" gives "com.a"; without a slash, find returns npos and the whole
                // word is kept.
                c.package = a[i + 1].substr(0, a[i + 1].find('/'));
                break;
            }
            // Without -n only the last word can be the package, and only if it has a dot. An empty
            // word may be indexed here, as index 0 then reads the terminator.
            if (a[i][0] != '-' && a[i].find('.') != std::string::npos && i + 1 == a.size()) c.package = a[i];
        }
    } else if (prog == "reboot") {
        c.kind = at(1) == "-p" ? CommandKind::PowerOff : CommandKind::Reboot;
    } else if (prog == "wm" && at(1) == "size" && a.size() == 2) {
        c.kind = CommandKind::WmSize;
    } else if (prog == "echo") {
        c.kind = CommandKind::Echo;
        for (size_t i = 1; i < a.size(); ++i) {
            if (i > 1) c.text.push_back(' ');
            c.text += a[i];
        }
    } else if (prog == "getprop") {
        c.kind = CommandKind::Getprop;
        c.text = at(1);
    } else if (prog == "pm" && at(1) == "list" && at(2) == "packages") {
        c.kind = CommandKind::ListPackages;
    } else {
        c.kind = CommandKind::Unknown;
    }
    return c;
}

}  // namespace devsim

/*
 * Checks the path of a service request as text: parse_service separates the service from its
 * command, split_command_line cuts a command into words, and parse_command classifies a whole line
 * and extracts its arguments. The tests are tables of inputs and expected results and need no
 * running device. A new command form belongs in the last table, with zero or empty text for the
 * fields that it does not fill.
 */
#include "shell_command.h"

#include <gtest/gtest.h>

namespace devsim {
namespace {

TEST(ShellCommand, ServiceIsTheTextBeforeTheFirstColon) {
    struct Case {
        std::string payload, service, command;
    };
    // The explicit lengths keep the closing zero byte, which a plain literal would lose:
    // "shell:echo a:b" is 14 characters plus that byte. The byte must not reach the command. Later
    // colons belong to the command, and without a colon the whole text is the service.
    const Case cases[] = {
        {std::string("shell:echo a:b\0", 15), "shell", "echo a:b"},
        {"exec:screencap -p", "exec", "screencap -p"},
        {std::string("reboot:\0", 8), "reboot", ""},
        {"sync:", "sync", ""},
        {"shell", "shell", ""},
    };
    for (const Case& c : cases) {
        ServiceRequest r = parse_service(c.payload);
        EXPECT_EQ(r.service, c.service) << c.payload;
        EXPECT_EQ(r.command, c.command) << c.payload;
    }
}

TEST(ShellCommand, WordsSplitOnBlanksAndQuotesGroup) {
    using V = std::vector<std::string>;
    EXPECT_EQ(split_command_line("screencap '-p'"), (V{"screencap", "-p"}));
    // Runs of blanks separate once, and a quoted part joins the text touching it: "a b" followed
    // by x is one word.
    EXPECT_EQ(split_command_line("  input   text \"a b\"x  "), (V{"input", "text", "a bx"}));
    // Empty quotes still make a word, unlike blanks, so an empty argument is not lost.
    EXPECT_EQ(split_command_line("echo ''"), (V{"echo", ""}));
    EXPECT_EQ(split_command_line(""), V{});
}

TEST(ShellCommand, CommandsAreClassifiedWithTheirArguments) {
    struct Case {
        std::string line;
        // The fields from here on are expected values in the order of the initialisers; text holds
        // whatever free argument the command has, such as a file path, a property name or the
        // echoed words.
        CommandKind kind;
        int x1, y1, x2, y2, duration_ms, key;
        std::string package, text;
    };
    // Fractions are cut off, so 7.9 becomes 7, and a swipe without a duration gets 300 ms. Key
    // names and numbers give the same key. For am start the package is the part before the slash.
    // Echo joins its words with one blank, so the double blank disappears. Malformed input
    // commands become InputError, while wm size with an argument is Unknown.
    const Case cases[] = {
        {"screencap", CommandKind::Screencap, 0, 0, 0, 0, 0, 0, "", ""},
        {"screencap -p", CommandKind::ScreencapPng, 0, 0, 0, 0, 0, 0, "", ""},
        {"screencap '-p'", CommandKind::ScreencapPng, 0, 0, 0, 0, 0, 0, "", ""},
        {"screencap -p /sdcard/s.png", CommandKind::ScreencapFile, 0, 0, 0, 0, 0, 0, "", "/sdcard/s.png"},
        {"input tap 150 300", CommandKind::Tap, 150, 300, 0, 0, 0, 0, "", ""},
        {"input tap -3 7.9", CommandKind::Tap, -3, 7, 0, 0, 0, 0, "", ""},
        {"input touchscreen tap 1 2", CommandKind::Tap, 1, 2, 0, 0, 0, 0, "", ""},
        {"input swipe 1 2 3 4 500", CommandKind::Swipe, 1, 2, 3, 4, 500, 0, "", ""},
        {"input swipe 1 2 3 4", CommandKind::Swipe, 1, 2, 3, 4, 300, 0, "", ""},
        {"input keyevent 4", CommandKind::KeyEvent, 0, 0, 0, 0, 0, 4, "", ""},
        {"input keyevent KEYCODE_BACK", CommandKind::KeyEvent, 0, 0, 0, 0, 0, 4, "", ""},
        {"input keyevent KEYCODE_HOME", CommandKind::KeyEvent, 0, 0, 0, 0, 0, 3, "", ""},
        {"input tap 1", CommandKind::InputError, 0, 0, 0, 0, 0, 0, "", ""},
        {"input tap x 2", CommandKind::InputError, 0, 0, 0, 0, 0, 0, "", ""},
        {"input swipe 1 2 3", CommandKind::InputError, 0, 0, 0, 0, 0, 0, "", ""},
        {"input keyevent KEYCODE_NOPE", CommandKind::InputError, 0, 0, 0, 0, 0, 0, "", ""},
        {"input", CommandKind::InputError, 0, 0, 0, 0, 0, 0, "", ""},
        {"dumpsys window", CommandKind::DumpsysWindow, 0, 0, 0, 0, 0, 0, "", ""},
        {"dumpsys window windows", CommandKind::DumpsysWindow, 0, 0, 0, 0, 0, 0, "", ""},
        {"dumpsys battery", CommandKind::DumpsysOther, 0, 0, 0, 0, 0, 0, "", ""},
        {"monkey -p com.zorvindel.talmyr -c android.intent.category.LAUNCHER 1", CommandKind::Monkey, 0, 0, 0, 0, 0,
         0, "com.zorvindel.talmyr", ""},
        {"am force-stop com.zorvindel.talmyr", CommandKind::ForceStop, 0, 0, 0, 0, 0, 0, "com.zorvindel.talmyr", ""},
        {"am start -n com.zorvindel.talmyr/.Main", CommandKind::AmStart, 0, 0, 0, 0, 0, 0, "com.zorvindel.talmyr", ""},
        {"reboot -p", CommandKind::PowerOff, 0, 0, 0, 0, 0, 0, "", ""},
        {"reboot", CommandKind::Reboot, 0, 0, 0, 0, 0, 0, "", ""},
        {"wm size", CommandKind::WmSize, 0, 0, 0, 0, 0, 0, "", ""},
        {"wm size 100x100", CommandKind::Unknown, 0, 0, 0, 0, 0, 0, "", ""},
        {"echo hi  there", CommandKind::Echo, 0, 0, 0, 0, 0, 0, "", "hi there"},
        {"getprop ro.product.model", CommandKind::Getprop, 0, 0, 0, 0, 0, 0, "", "ro.product.model"},
        {"pm list packages", CommandKind::ListPackages, 0, 0, 0, 0, 0, 0, "", ""},
        {"ls /sdcard", CommandKind::Unknown, 0, 0, 0, 0, 0, 0, "", ""},
        {"   ", CommandKind::Empty, 0, 0, 0, 0, 0, 0, "", ""},
    };
    for (const Case& c : cases) {
        DeviceCommand d = parse_command(c.line);
        EXPECT_EQ(d.kind, c.kind) << c.line;
        // A wrong kind is already reported, and its fields would just add noise. For InputError
        // the fields are left unspecified.
        if (d.kind != c.kind || d.kind == CommandKind::InputError) continue;
        EXPECT_EQ(d.x1, c.x1) << c.line;
        EXPECT_EQ(d.y1, c.y1) << c.line;
        EXPECT_EQ(d.x2, c.x2) << c.line;
        EXPECT_EQ(d.y2, c.y2) << c.line;
        // The duration is checked for swipes alone, so other commands may leave any value there.
        if (c.kind == CommandKind::Swipe) {
            EXPECT_EQ(d.duration_ms, c.duration_ms) << c.line;
        }
        EXPECT_EQ(d.key, c.key) << c.line;
        EXPECT_EQ(d.package, c.package) << c.line;
        EXPECT_EQ(d.text, c.text) << c.line;
    }
}

}  // namespace
}  // namespace devsim

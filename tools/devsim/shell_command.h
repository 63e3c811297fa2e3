// What a service request asks the simulated device to do. Pure parsing of the
// OPEN payload ("shell:input tap 1 2\0") into a service and a command, and of
// the command line into one of the commands the device understands.
#pragma once

#include <string>
#include <vector>

namespace devsim {

struct ServiceRequest {
    std::string service;  // "shell", "exec", "reboot", "sync", ... (text before the first ':')
    std::string command;  // text after the first ':', without the trailing NUL
};

// Splits an OPEN payload. A payload without ':' is a service with no command.
ServiceRequest parse_service(std::string payload);

// Splits a command line into words the way the device shell does for simple
// commands: blanks separate words, single and double quotes group them.
std::vector<std::string> split_command_line(const std::string& line);

enum class CommandKind {
    Empty,          // blank command line
    Screencap,      // raw RGBA capture to standard output
    ScreencapPng,   // screencap -p: PNG to standard output
    ScreencapFile,  // screencap [-p] FILE: written on the device, nothing printed
    Tap,            // input tap X Y
    Swipe,          // input swipe X1 Y1 X2 Y2 [MS]
    KeyEvent,       // input keyevent N|KEYCODE_NAME
    InputText,      // input text TEXT
    InputError,     // input with wrong arguments (`message` says why)
    DumpsysWindow,  // dumpsys window [windows]
    DumpsysOther,   // dumpsys of another service
    Monkey,         // monkey -p PACKAGE ... N
    ForceStop,      // am force-stop PACKAGE
    AmStart,        // am start [-n PACKAGE/ACTIVITY | ... PACKAGE]
    PowerOff,       // reboot -p
    Reboot,         // reboot
    WmSize,         // wm size
    Echo,           // echo ...
    Getprop,        // getprop [NAME]
    ListPackages,   // pm list packages
    Unknown,        // anything else: "not found"
};

struct DeviceCommand {
    CommandKind kind = CommandKind::Empty;
    std::vector<std::string> argv;
    int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    int duration_ms = 0;  // swipe duration (300 when not given, as on Android)
    int key = 0;          // key code
    std::string package;  // monkey, force-stop, am start
    std::string text;     // echo / input text / getprop name
    std::string message;  // InputError reason
};

// Classifies one command line. Numbers must be plain integers (an optional
// leading '-' allowed; decimals as `input` accepts them are truncated).
DeviceCommand parse_command(const std::string& line);

// Android key code for a number or a KEYCODE_ name; -1 when unknown.
int parse_key_code(const std::string& word);

}  // namespace devsim

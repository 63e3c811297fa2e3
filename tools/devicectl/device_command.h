// `devicectl [--serial S] [--orientation O] [--adb PATH] COMMAND ...`: one
// AdbClient operation, to check the link to an emulator by hand. The client's
// log lines are printed as they come.
#pragma once

#include <string>
#include <vector>

inline constexpr const char* kDeviceUsage =
    "  [--serial S] [--orientation O] [--adb PATH] DEVICE-COMMAND\n"
    "    screenshot FILE.png          save one capture at the reference size\n"
    "    tap X Y                      tap a reference-screen point (no jitter)\n"
    "    swipe X1 Y1 X2 Y2 [MS]       swipe between reference-screen points (default 500 ms)\n"
    "    shell CMD...                 run a command in the device's shell, print its output\n"
    "    foreground                   print the package of the app in front\n"
    "  The ADB server is 127.0.0.1:5037, or the port in ANDROID_ADB_SERVER_PORT;\n"
    "  the serial defaults to 127.0.0.1:5555.\n";

// `args` are the arguments after the program name. Returns the exit code:
// 0 done, 1 the device operation failed, 2 bad arguments.
int devicectl_device(const std::vector<std::string>& args);

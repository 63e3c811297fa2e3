// devicectl: commands for the device link, one per first argument.
#include <cstdio>
#include <cstring>

#include <string>
#include <vector>

#include "core/utf8.h"
#include "device_command.h"
#include "scan_command.h"

#include "../tool_main.h"

namespace {

// Serves a call without arguments as well as a help request; only the exit code differs, 2 against
// 0.
void usage() {
    std::fprintf(stderr,
                 "usage: devicectl <command> [options]\n"
                 "commands:\n"
                 "  scan [--json] [--inventory]   find the emulators running on this PC\n"
                 "%s",
                 kDeviceUsage);
}

}  // namespace

namespace {

int run(int argc, char** argv) {
    if (argc < 2) {
        usage();
        return 2;
    }
    // Shifts argv by one, so that the word scan takes the place of the program name.
    if (std::strcmp(argv[1], "scan") == 0) return devicectl_scan(argc - 1, argv + 1);
    if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
        usage();
        return 0;
    }
    // Passed on whole, since the first word may be an option such as --serial; unknown words get
    // their usage text there.
    return devicectl_device(std::vector<std::string>(argv + 1, argv + argc));
}

}  // namespace

int main(int argc, char** argv) {
    talmyr::Utf8Arguments args(argc, argv);
    return run_tool("devicectl", [&] { return run(args.argc(), args.argv()); });
}

/*
 * Runs one device operation given on the command line. The options in front are read first, then
 * the command's arguments are checked, and only then is a connection opened, so a typing mistake
 * returns 2 without contacting the device. A failed connection, capture or request returns 1. Taps
 * and swipes need a capture before them, as the client learns the device's size from it.
 */
#include "device_command.h"

#include <charconv>
#include <iostream>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "core/utf8.h"
#include "device/adb/wire.h"
#include "device/adb_client.h"
#include "vision/image_limits.h"

namespace {

// Coordinates and durations a user may give: far beyond any screen or
// swipe, yet every product with a screen's scale stays well inside int.
constexpr int kMaxCoordinate = 100000;
constexpr int kMaxSwipeMs = 600000;

// True only when the whole text is a number within the range, so `12px` fails. After a failed
// conversion the && chain stops before `out` is read, which lets callers pass an uninitialised
// int.
bool to_int(const std::string& s, int& out, int min, int max) {
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && p == s.data() + s.size() && out >= min && out <= max;
}

int usage() {
    std::cerr << "usage: devicectl\n" << kDeviceUsage << "  devicectl --help lists every command.\n";
    return 2;
}

}  // namespace

int devicectl_device(const std::vector<std::string>& args) {
    std::string serial = "127.0.0.1:5555", orientation = "portrait", adb_path;
    size_t i = 0;
    // The first word without a leading -- ends the options. What follows belongs to the command,
    // so `shell ls --help` passes --help on to the device's shell.
    for (; i < args.size() && args[i].rfind("--", 0) == 0; ++i) {
        if (i + 1 >= args.size()) return usage();
        if (args[i] == "--serial")
            serial = args[++i];
        else if (args[i] == "--orientation")
            orientation = args[++i];
        else if (args[i] == "--adb")
            adb_path = args[++i];
        else
            return usage();
    }
    if (i >= args.size()) return usage();
    const std::string command = args[i];
    std::vector<std::string> rest(args.begin() + static_cast<long>(i) + 1, args.end());
    std::vector<int> numbers;
    if (command == "tap" || command == "swipe") {
        for (size_t k = 0; k < rest.size(); ++k) {
            int v;
            // Index 4 is a swipe's fifth number, its duration, which may not be negative. The four
            // before it are coordinates and may be.
            bool ms = k == 4;
            if (!to_int(rest[k], v, ms ? 0 : -kMaxCoordinate, ms ? kMaxSwipeMs : kMaxCoordinate)) {
                std::cerr << "devicectl: '" << talmyr::adb::printable(rest[k], 40) << "' is not "
                          << (ms ? "a duration from 0 to " + std::to_string(kMaxSwipeMs) + " ms"
                                 : "a coordinate from " + std::to_string(-kMaxCoordinate) + " to " +
                                       std::to_string(kMaxCoordinate))
                          << std::endl;
                return 2;
            }
            numbers.push_back(v);
        }
        // Counts are tested after the values, so `tap x` names the bad value rather than printing
        // the usage.
        if (command == "tap" && numbers.size() != 2) return usage();
        if (command == "swipe" && numbers.size() != 4 && numbers.size() != 5) return usage();
    } else if (command == "screenshot") {
        if (rest.size() != 1) return usage();
    } else if (command == "shell") {
        if (rest.empty()) return usage();
    } else if (command != "foreground" || !rest.empty()) {
        // foreground is the last known command and takes no arguments; an unknown word ends here
        // too.
        return usage();
    }

    talmyr::AdbClient client(serial, {}, adb_path);
    client.orientation = orientation;
    if (!client.connect()) return 1;
    std::cout << "Screenshots: " << (client.screenshot_format == talmyr::ScreenshotFormat::Raw ? "raw" : "PNG")
              << std::endl;
    try {
        if (command == "screenshot" || command == "tap" || command == "swipe") {
            // A capture first: it tells the device's size, which taps are scaled to.
            cv::Mat screen = client.get_screenshot();
            if (screen.empty()) return 1;
            std::cout << "Device screen " << client.last_w_raw << " x " << client.last_h_raw << std::endl;
            if (command == "screenshot") {
                if (!talmyr::write_image_file(talmyr::utf8_to_path(rest[0]), screen)) {
                    std::cerr << "Cannot write " << rest[0] << std::endl;
                    return 1;
                }
                std::cout << "Saved " << screen.cols << " x " << screen.rows << " screenshot to " << rest[0]
                          << std::endl;
            } else if (command == "tap") {
                client.tap(numbers[0], numbers[1], 0.0, 0);
                std::cout << "Tapped (" << numbers[0] << ", " << numbers[1] << ")" << std::endl;
            } else {
                // The client takes seconds, so the default of 500 ms is passed as 0.5.
                double ms = numbers.size() == 5 ? numbers[4] : 500;
                client.swipe(numbers[0], numbers[1], numbers[2], numbers[3], ms / 1000.0);
            }
        } else if (command == "shell") {
            std::string line;
            // The words are joined by single blanks with no quotes added, so an argument that
            // contains blanks is no longer set apart from its neighbours.
            for (const auto& a : rest) line += (line.empty() ? "" : " ") + a;
            std::cout << client.run_cmd(line) << std::endl;
        } else {
            auto pkg = client.current_package();
            if (!pkg) return 1;
            std::cout << "Foreground: " << *pkg << std::endl;
            std::cout << "Game running: " << (client.is_game_running() ? "yes" : "no") << std::endl;
        }
    } catch (const talmyr::adb::AdbError& e) {
        // Prints the kind in front of the message, which the general handler below has no access
        // to.
        std::cerr << e.kind() << ": " << e.what() << std::endl;
        return 1;
    } catch (const std::exception& e) {
        std::cerr << "Error: " << e.what() << std::endl;
        return 1;
    }
    return 0;
}

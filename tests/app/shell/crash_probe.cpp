// The program the crash hook tests start, built for each platform: with the
// folder given as its log folder it installs the shell's crash hooks, names
// a start-up step, and crashes on a worker thread as told:
// "access-violation" writes through a null pointer, "terminate" lets an
// exception leave the thread.
#include "app/shell/native_crash.h"
#include "app/shell/paths.h"
#include "app/shell/startup_log.h"

#include <cstdio>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: crash_probe LOG_FOLDER access-violation|terminate\n");
        return 2;
    }
    const std::string how = argv[2];
    talmyr::set_diagnostic_paths(talmyr::diagnostic_paths_in(argv[1]));
    talmyr::install_crash_hooks(talmyr::executable_path(), std::vector<std::string>(argv, argv + argc));
    talmyr::write_startup_log("Crashing on a worker thread.");
    std::thread worker([&how] {
        if (how == "access-violation") {
            volatile int* volatile nowhere = nullptr;
            *nowhere = 1;
        } else if (how == "terminate") {
            throw std::runtime_error("the probe's error");
        }
    });
    worker.join();
    return 3;  // not crashed: an unknown way
}

/*
 * Takes the second number of statm, a page count, and converts it to MB through the system's page
 * size.
 */
#include "support/process_memory.h"

#include <unistd.h>

#include <fstream>

namespace talmyr::testing {

double resident_mb(const std::string& pid) {
    std::ifstream in("/proc/" + pid + "/statm");
    long pages = 0, resident = 0;
    in >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

}  // namespace talmyr::testing

// What a process holds in memory, from Linux's /proc.
#pragma once

#include <string>

namespace talmyr::testing {

// The resident set of process `pid` ("self": this one) in MB, from
// /proc/PID/statm; 0 when it cannot be read.
double resident_mb(const std::string& pid = "self");

}  // namespace talmyr::testing

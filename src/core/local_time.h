// The local calendar time, the same way on every platform.
#pragma once

#include <ctime>
#include <string>

namespace talmyr {

// The current local date and time.
std::tm local_time_now();

// The local clock time of an epoch time, "HH:MM:SS" ("--:--:--" for a time
// the platform cannot show).
std::string local_clock_text(double epoch_seconds);

}  // namespace talmyr

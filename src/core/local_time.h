// The local calendar time, the same way on every platform.
#pragma once

#include <ctime>

namespace talmyr {

// The current local date and time.
std::tm local_time_now();

}  // namespace talmyr

/*
 * Turns the current time or a given epoch time into local calendar fields or clock text, using
 * each platform's reentrant conversion.
 */
#include "core/local_time.h"

#include <cmath>
#include <cstdio>

namespace talmyr {

std::tm local_time_now() {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
#ifdef _WIN32
    localtime_s(&tm, &now);
#else
    localtime_r(&now, &tm);
#endif
    return tm;
}

std::string local_clock_text(double epoch_seconds) {
    // Floor keeps times before 1970 in the right second: -0.5 becomes -1, where a cast gives 0.
    std::time_t when = static_cast<std::time_t>(std::floor(epoch_seconds));
    std::tm tm{};
#ifdef _WIN32
    if (localtime_s(&tm, &when) != 0) return "--:--:--";
#else
    if (!localtime_r(&when, &tm)) return "--:--:--";
#endif
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
    return text;
}

}  // namespace talmyr

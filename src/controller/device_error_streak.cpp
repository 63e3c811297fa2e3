/*
 * Counts passes that device errors ended in a row until both limits are reached.
 */
#include "controller/device_error_streak.h"

namespace talmyr {

bool DeviceErrorStreak::failed(double now) {
    if (count_ == 0) first_ = now;
    ++count_;
    return count_ >= limits_.passes && now - first_ >= limits_.seconds;
}

}  // namespace talmyr

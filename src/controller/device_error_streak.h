// How long device errors may go on before they end a bot. A pass that a
// device error ends (the server unreachable, a time-out, the device offline
// or gone) costs the bot nothing but that pass, until such errors have ended
// at least `passes` passes in a row over at least `seconds`: then the link is
// taken as lost for good.
#pragma once

namespace talmyr {

struct DeviceErrorLimits {
    int passes = 5;
    double seconds = 120.0;
};

class DeviceErrorStreak {
public:
    explicit DeviceErrorStreak(DeviceErrorLimits limits = {}) : limits_(limits) {}

    // A pass ended by a device error at monotonic time `now` (seconds).
    // True when the streak has now gone past both limits.
    bool failed(double now);
    // A pass that ended without one: the streak starts again from nothing.
    void passed() { count_ = 0; }

    int count() const { return count_; }

private:
    DeviceErrorLimits limits_;
    int count_ = 0;
    double first_ = 0.0;
};

}  // namespace talmyr

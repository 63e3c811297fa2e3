/*
 * Seeds a 64-bit Mersenne Twister from system entropy and draws uniform numbers from the caller's
 * engine.
 */
#include "core/random.h"

namespace talmyr {

RandomEngine random_engine_from_entropy() {
    std::random_device device;
    std::seed_seq seed{device(), device(), device(), device()};
    return RandomEngine(seed);
}

double uniform_real(RandomEngine& engine, double lo, double hi) {
    // Negated so that a NaN bound also returns lo.
    if (!(hi > lo)) return lo;
    return std::uniform_real_distribution<double>(lo, hi)(engine);
}

int64_t uniform_int(RandomEngine& engine, int64_t lo, int64_t hi) {
    if (hi < lo) return lo;
    return std::uniform_int_distribution<int64_t>(lo, hi)(engine);
}

}  // namespace talmyr

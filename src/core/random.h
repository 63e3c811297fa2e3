// The random source of one bot (tap jitter, ±15 % waits, tap points): a
// seedable engine, so a test can replay the same draws.
#pragma once

#include <cstdint>
#include <random>

namespace talmyr {

using RandomEngine = std::mt19937_64;

// An engine seeded from the system's entropy source.
RandomEngine random_engine_from_entropy();

// Uniform real in [lo, hi] (hi itself has probability zero); lo when hi <= lo.
double uniform_real(RandomEngine& engine, double lo, double hi);

// Uniform integer in [lo, hi], both ends included; lo when hi < lo.
int64_t uniform_int(RandomEngine& engine, int64_t lo, int64_t hi);

}  // namespace talmyr

#pragma once

#include <cstdint>

namespace quillora {

// The host clock that stamps audio slices: CLOCK_MONOTONIC in nanoseconds, so one tick is one
// nanosecond. The time base keeps the ratio form so the conversions read the same everywhere.
struct HostTimeBase {
    std::uint32_t numerator = 1;
    std::uint32_t denominator = 1;

    [[nodiscard]] static HostTimeBase current() { return {}; }
    // Ticks per second; a zero part counts as 1.
    [[nodiscard]] double ticksPerSecond() const {
        const double n = numerator == 0 ? 1.0 : numerator;
        const double d = denominator == 0 ? 1.0 : denominator;
        return 1e9 * d / n;
    }
    // Seconds per tick; a zero denominator counts as 1.
    [[nodiscard]] double secondsPerTick() const {
        const double d = denominator == 0 ? 1.0 : denominator;
        return static_cast<double>(numerator) / d / 1e9;
    }
};

[[nodiscard]] std::uint64_t hostTimeNow();

}  // namespace quillora

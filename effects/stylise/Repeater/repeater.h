// Repeater's index arithmetic, for its tests.
#pragma once

#include <cstdint>

namespace repeater {

// The non-negative remainder of -o modulo period (period > 0), formed
// without overflow from o % period.
int64_t repeat_phase(int64_t o, int64_t period);

// The Input column (or row) of n that output position j shows, for the
// phase of its period: plain repetition, or every other copy reversed.
int64_t source_index(int64_t phase, int64_t j, int64_t n, bool mirrored);

}  // namespace repeater

// The frame step of the effects that animate over the host's frame
// (Cloudgrain's blend count, Beamfall's walk index). From the frame index a
// it runs 1, 2, ..., TL, TL - 1, ..., 2 and repeats with period 2 (TL - 1),
// TL being "time_limit" rounded.
#pragma once

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>

#include "framework/log.h"

namespace frame_step {

// The frame index: "time" rounded (halves away from zero) minus 1, or, when
// "time" rounds to 0, the host's frame but at least 1.
inline int64_t frame_index(int time_rounded, int32_t host_frame) {
    if (time_rounded != 0) return int64_t{time_rounded} - 1;
    return host_frame > 1 ? host_frame : 1;
}

// n for frame index a and a turning point tl >= 2: the remainder r of a by
// the period 2 (tl - 1) takes the sign of a, as C's integer remainder does.
inline int64_t step_at(int64_t a, int64_t tl) {
    const int64_t k = tl - 1;
    const int64_t period = 2 * k;
    const int64_t r = a % period;
    return r < k ? r + 1 : period - r + 1;
}

// The step for the parameters "time" and "time_limit" at the host's frame,
// or nothing, after one "WARNING MyFx::compute refused: ..." line, when the
// call must be refused: "time" NaN or rounding outside the int range (it
// names no frame); "time_limit" NaN or rounding to 1 or less (the period
// would be 0 or negative and the remainder would divide by zero); a step
// above max_step (the caller's work grows with the step). A "time_limit"
// beyond 2^32 is taken as 2^32: no frame index reaches that turning point,
// so the step is the same.
inline std::optional<int64_t> frame_step(double time, double time_limit, int32_t host_frame,
                                         int64_t max_step) {
    const double t = std::round(time);
    if (!(t >= -2147483648.0 && t <= 2147483647.0)) {
        vrlu::log_refusal("MyFx::compute", "time is not a frame number");
        return std::nullopt;
    }
    const double tl = std::round(time_limit);
    if (!(tl >= 2.0)) {
        vrlu::log_refusal("MyFx::compute", "time_limit rounds to 1 or less");
        return std::nullopt;
    }
    constexpr double kNeverTurns = 4294967296.0;
    const int64_t n = step_at(frame_index(static_cast<int>(t), host_frame),
                              static_cast<int64_t>(std::fmin(tl, kNeverTurns)));
    if (n > max_step) {
        vrlu::log_refusal("MyFx::compute",
                          "frame step " + std::to_string(n) + " above " + std::to_string(max_step));
        return std::nullopt;
    }
    return n;
}

}  // namespace frame_step

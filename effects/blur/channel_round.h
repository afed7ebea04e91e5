// Rounding a float to a channel value, shared by the blurs.
#pragma once

#include <opencv2/core.hpp>

#include "framework/pixel.h"

namespace blur {

// cvRound(v) (halves to even) saturated to [0, S], NaN giving 0: v <= 0
// rounds to at most 0 and v >= S to at least S, so only the values between
// reach cvRound, which has no int answer for NaN or values beyond the int
// range.
template <class T>
T saturate_round(float v) {
    if (!(v > 0.0f)) return 0;
    if (v >= vrlu::Channel<T>::maxf) return static_cast<T>(vrlu::Channel<T>::max);
    return static_cast<T>(cvRound(v));
}

}  // namespace blur

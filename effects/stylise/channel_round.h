// The write-back of a float channel value shared by the stylisation effects.
#pragma once

#include <opencv2/core.hpp>

#include "framework/pixel.h"

namespace stylise {

// cvRound (halves to even) saturated to [0, max] of the channel type T. A NaN
// has no rounded value and gives 0, as values below the range do; the
// comparisons come first so that no out-of-range float reaches the int
// conversion.
template <class T>
T round_to_channel(float v) {
    constexpr float max = vrlu::Channel<T>::maxf;
    if (!(v > 0.0f)) return 0;
    if (v >= max) return static_cast<T>(vrlu::Channel<T>::max);
    return static_cast<T>(cvRound(v));
}

}  // namespace stylise

// The rounding every blur uses to write a channel value.
#pragma once

#include <opencv2/core.hpp>

#include "framework/pixel.h"

namespace blur {

// saturate(cvRound(scaled)) for channel type T: halves to even, negative
// values and NaN give 0, values above the maximum (infinity included) give
// the maximum. The range is tested in float first, so no value outside the
// int range ever reaches the conversion.
template <class T>
inline T round_to_channel(float scaled) {
    if (!(scaled > 0.0f)) return 0;
    if (scaled >= vrlu::Channel<T>::maxf) return static_cast<T>(vrlu::Channel<T>::max);
    return static_cast<T>(cvRound(scaled));
}

}  // namespace blur

// Bilinear reads of a BGRA raster at a real-valued position, shared by the
// distortion effects. Pixel (i, j) sits at the integer position (i, j), with
// no half-pixel offset. The right neighbour of the last column is column 0
// and the lower neighbour of the last row is row 0 (a wrap, not a clamp).
// Each of the three linear steps is formed in double and truncated toward
// zero before the next, so a step never rounds up: a fraction just above 0
// towards a darker neighbour already takes one unit off.
#pragma once

#include <cmath>
#include <cstdint>

#include <opencv2/core.hpp>

namespace stylise {

// The far neighbour of index i (i + 1 wrapped into [0, length)); the call
// is only made at the last index, where the wrap happens.
inline int wrapped_next(int i, int length) {
    const int next = i + 1;
    return next < length ? next : cv::borderInterpolate(next, length, cv::BORDER_WRAP);
}

// The sample of src (CV_8UC4 for T = uint8_t, CV_16UC4 for uint16_t) at
// (x, y). Callers pass 0 <= x < cols and 0 <= y < rows; any other position
// (NaN included) gives a transparent zero instead of a read outside src.
template <class T>
cv::Vec<T, 4> sample_bilinear(const cv::Mat& src, double x, double y) {
    if (!(x >= 0 && x < src.cols && y >= 0 && y < src.rows)) return cv::Vec<T, 4>::all(0);
    const int x0 = static_cast<int>(std::floor(x));
    const int y0 = static_cast<int>(std::floor(y));
    const int x1 = wrapped_next(x0, src.cols);
    const int y1 = wrapped_next(y0, src.rows);
    // The differences are exact in double; their rounding to single
    // precision may give exactly 1.
    const double fx = static_cast<float>(x - x0);
    const double fy = static_cast<float>(y - y0);
    const T* row0 = src.ptr<T>(y0);
    const T* row1 = src.ptr<T>(y1);
    const T* p00 = row0 + 4 * x0;
    const T* p10 = row0 + 4 * x1;
    const T* p01 = row1 + 4 * x0;
    const T* p11 = row1 + 4 * x1;
    cv::Vec<T, 4> result;
    for (int c = 0; c < 4; ++c) {
        // Every step lies between its two values, so the truncation stays
        // inside the channel's range.
        const T top = static_cast<T>(p00[c] + (int(p10[c]) - int(p00[c])) * fx);
        const T bottom = static_cast<T>(p01[c] + (int(p11[c]) - int(p01[c])) * fx);
        result[c] = static_cast<T>(top + (int(bottom) - int(top)) * fy);
    }
    return result;
}

cv::Vec4b sample_bilinear_8u(const cv::Mat& src, double x, double y);
cv::Vec4w sample_bilinear_16u(const cv::Mat& src, double x, double y);

}  // namespace stylise

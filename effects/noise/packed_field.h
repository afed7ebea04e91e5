// The packed float field: one single-precision value per pixel carried
// through an ordinary BGRA raster of either depth. Value x of row y lies at
// byte 4x of row y, so an 8-bit carrier of C columns holds C values per row
// and a 16-bit one 2C (the writer fills the first C and leaves the rest
// zero). Cloudgrain writes its output this way; the effects with a "Noise"
// port read it at their own output coordinates, with no conversion and
// without applying the port's offset.
#pragma once

#include <algorithm>
#include <cstring>

#include <opencv2/core.hpp>

#include "framework/fx.h"

namespace packed_field {

// Values a carrier row holds, whatever its depth.
inline int values_per_row(const cv::Mat& carrier) {
    return carrier.empty() ? 0 : int(carrier.cols * carrier.elemSize() / sizeof(float));
}

// Stores field (CV_32FC1) into the first 4C bytes of each of out's rows; the
// rest of out keeps what it holds (the framework's zero fill).
inline void write_field(const cv::Mat& field, cv::Mat& out) {
    CV_Assert(field.type() == CV_32FC1 && field.rows <= out.rows &&
              field.cols <= values_per_row(out));
    for (int y = 0; y < field.rows; ++y) {
        std::memcpy(out.ptr(y), field.ptr<float>(y), size_t(field.cols) * sizeof(float));
    }
}

// The field of a "Noise" port as a CV_32FC1 matrix of the reader's output
// size: F(x, y) under output pixel (x, y). A carrier that covers the output
// is viewed in place (no copy; the carrier's own row stride). One that does
// not (smaller, empty, or a 16-bit carrier whose values run short) is copied
// as far as it reaches and the rest reads 0, with one WARNING line per call,
// so no reader can read past the carrier.
inline cv::Mat read_field(const vrlu::InputSet& inputs, int port, cv::Size size) {
    const cv::Mat& carrier = inputs.images[port];
    if (carrier.rows >= size.height && values_per_row(carrier) >= size.width &&
        carrier.step[0] % sizeof(float) == 0) {
        return cv::Mat(size.height, size.width, CV_32FC1, const_cast<uchar*>(carrier.data),
                       carrier.step[0]);
    }
    vrlu::debug_log("WARNING the Noise field is smaller than the output: the rest reads 0");
    cv::Mat field(size, CV_32FC1, cv::Scalar(0));
    const int rows = std::min(carrier.rows, size.height);
    const int values = std::min(values_per_row(carrier), size.width);
    for (int y = 0; y < rows && values > 0; ++y) {
        std::memcpy(field.ptr<float>(y), carrier.ptr(y), size_t(values) * sizeof(float));
    }
    return field;
}

}  // namespace packed_field

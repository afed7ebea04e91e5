#include "bloom_pyramid.h"

#include <algorithm>
#include <cstdint>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "framework/pixel.h"

namespace light {

namespace {

// body(y0, y1) for bands of about band_rows rows covering [0, rows), in
// parallel; a single band runs on the calling thread, without a parallel
// region to start for it.
template <class Body>
void for_row_bands(int rows, int band_rows, Body&& body) {
    const int bands = std::max(1, (rows + band_rows - 1) / band_rows);
    if (bands == 1) {
        body(0, rows);
        return;
    }
    vrlu::parallel_for_static(bands, [&](int b) {
        body(static_cast<int>(int64_t{rows} * b / bands),
             static_cast<int>(int64_t{rows} * (b + 1) / bands));
    });
}

// sum = cv::add(sum, addend) on bands of rows; elementwise, so the same bits
// as one call.
void add_bands(cv::Mat& sum, const cv::Mat& addend) {
    for_row_bands(sum.rows, 64, [&](int y0, int y1) {
        cv::Mat band = sum.rowRange(y0, y1);
        cv::add(band, addend.rowRange(y0, y1), band);
    });
}

}  // namespace

void gaussian_blur_bands(const cv::Mat& src, cv::Mat& dst, int half_size) {
    const cv::Size kernel(2 * half_size + 1, 2 * half_size + 1);
    cv::Mat result(src.size(), src.type());
    // Each band also filters the half_size rows above and below it, so bands
    // are kept well taller than that.
    for_row_bands(src.rows, std::max(64, 8 * half_size), [&](int y0, int y1) {
        cv::Mat band = result.rowRange(y0, y1);
        cv::GaussianBlur(src.rowRange(y0, y1), band, kernel, 0, 0, cv::BORDER_DEFAULT);
    });
    dst = result;
}

void bloom_pyramid(cv::Mat& image, int levels, int half_size) {
    if (half_size < 0 || half_size > kMaxBloomHalfSize) {
        CV_Error(cv::Error::StsOutOfRange, "bloom kernel half size out of range");
    }
    if (image.empty()) return;
    const int last = std::clamp(levels, 0, kMaxBloomLevel);

    // Each level is halved from the previous unblurred one.
    std::vector<cv::Mat> blurred;
    blurred.reserve(static_cast<size_t>(last) + 1);
    cv::Mat unblurred = image;
    for (int i = 0;; ++i) {
        if (i > 0) {
            cv::Mat halved;
            cv::resize(unblurred, halved, cv::Size(unblurred.cols / 2, unblurred.rows / 2), 0, 0,
                       cv::INTER_AREA);
            unblurred = halved;
        }
        cv::Mat level;
        gaussian_blur_bands(unblurred, level, half_size);
        blurred.push_back(level);
        if (unblurred.cols <= 1 || unblurred.rows <= 1 || i == last) break;
    }

    // Level j holds the sum of itself and every smaller level when it is
    // upsampled into level j - 1.
    cv::Mat scratch;
    for (size_t j = blurred.size() - 1; j >= 1; --j) {
        cv::resize(blurred[j], scratch, blurred[j - 1].size(), 0, 0, cv::INTER_LINEAR);
        add_bands(blurred[j - 1], scratch);
    }
    image = blurred[0];
}

}  // namespace light

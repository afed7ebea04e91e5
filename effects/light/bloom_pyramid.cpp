#include "bloom_pyramid.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "framework/pixel.h"

namespace light {

void gaussian_blur_bands(const cv::Mat& src, cv::Mat& dst, int half_size) {
    const cv::Size kernel(2 * half_size + 1, 2 * half_size + 1);
    // Each band also filters the half_size rows above and below it, so bands
    // are kept well taller than that.
    const int band_rows = std::max(64, 8 * half_size);
    const int bands = std::max(1, (src.rows + band_rows - 1) / band_rows);
    cv::Mat result(src.size(), src.type());
    vrlu::parallel_for_static(bands, [&](int b) {
        const int y0 = static_cast<int>(int64_t{src.rows} * b / bands);
        const int y1 = static_cast<int>(int64_t{src.rows} * (b + 1) / bands);
        cv::Mat band = result.rowRange(y0, y1);
        cv::GaussianBlur(src.rowRange(y0, y1), band, kernel, 0, 0, cv::BORDER_DEFAULT);
    });
    dst = result;
}

namespace {

// sum = cv::add(sum, addend) in bands of rows, in parallel; elementwise, so
// the same bits as one call.
void add_bands(cv::Mat& sum, const cv::Mat& addend) {
    constexpr int kBandRows = 64;
    const int bands = std::max(1, (sum.rows + kBandRows - 1) / kBandRows);
    vrlu::parallel_for_static(bands, [&](int b) {
        const int y0 = static_cast<int>(int64_t{sum.rows} * b / bands);
        const int y1 = static_cast<int>(int64_t{sum.rows} * (b + 1) / bands);
        cv::Mat band = sum.rowRange(y0, y1);
        cv::add(band, addend.rowRange(y0, y1), band);
    });
}

}  // namespace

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

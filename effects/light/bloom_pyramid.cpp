#include "bloom_pyramid.h"

#include <algorithm>
#include <vector>

#include <opencv2/imgproc.hpp>

namespace light {

void bloom_pyramid(cv::Mat& image, int levels, int half_size) {
    if (half_size < 0 || half_size > kMaxBloomHalfSize) {
        CV_Error(cv::Error::StsOutOfRange, "bloom kernel half size out of range");
    }
    if (image.empty()) return;
    const int last = std::clamp(levels, 0, kMaxBloomLevel);
    const int k = 2 * half_size + 1;
    const cv::Size kernel(k, k);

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
        cv::GaussianBlur(unblurred, level, kernel, 0, 0, cv::BORDER_DEFAULT);
        blurred.push_back(level);
        if (unblurred.cols <= 1 || unblurred.rows <= 1 || i == last) break;
    }

    // Level j holds the sum of itself and every smaller level when it is
    // upsampled into level j - 1.
    cv::Mat scratch;
    for (size_t j = blurred.size() - 1; j >= 1; --j) {
        cv::resize(blurred[j], scratch, blurred[j - 1].size(), 0, 0, cv::INTER_LINEAR);
        cv::add(blurred[j - 1], scratch, blurred[j - 1]);
    }
    image = blurred[0];
}

}  // namespace light

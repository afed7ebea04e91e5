#include "framework/pixel.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>

#include "framework/fx.h"
#include "framework/rect.h"

namespace vrlu {

namespace {

// x is exactly (v + 0.5) / N: both steps are exact in single precision.
// Entries are independent, so building them in parallel changes no bit.
ExposureTable build_exposure_table(int n, float scale, float k, float p) {
    std::shared_ptr<float[]> table(new float[n]);
    float* e = table.get();
    constexpr int kBlock = 1024;
    parallel_for_static((n + kBlock - 1) / kBlock, [&](int b) {
        const int end = std::min(n, (b + 1) * kBlock);
        for (int v = b * kBlock; v < end; ++v) {
            const float x = (static_cast<float>(v) + 0.5f) * scale;
            const float y = powf(x, p);
            const float z = 1.0f - y;
            e[v] = -(logf(z) / k);
        }
    });
    return table;
}

uint32_t float_bits(float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    return bits;
}

// The tables of one width, keyed by the bits of (k, p), so that -0 and 0, or
// two NaNs, are told apart as the arithmetic tells them apart. A table is
// built outside the cache's lock, once, by the first caller that needs it;
// later callers of the same key wait for that build.
class ExposureCache {
public:
    ExposureCache(int n, float scale) : n_(n), scale_(scale) {}

    ExposureTable get(float k, float p) {
        const uint64_t key = (uint64_t{float_bits(k)} << 32) | float_bits(p);
        std::shared_ptr<Entry> entry;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            auto it = entries_.find(key);
            if (it == entries_.end()) {
                if (entries_.size() >= static_cast<size_t>(kExposureTablesKept)) evict_oldest();
                it = entries_.emplace(key, std::make_shared<Entry>()).first;
            }
            it->second->used = ++uses_;
            entry = it->second;
        }
        std::call_once(entry->built, [&] { entry->table = build_exposure_table(n_, scale_, k, p); });
        return entry->table;
    }

private:
    struct Entry {
        std::once_flag built;
        ExposureTable table;
        uint64_t used = 0;
    };

    void evict_oldest() {
        auto oldest = entries_.begin();
        for (auto it = entries_.begin(); it != entries_.end(); ++it) {
            if (it->second->used < oldest->second->used) oldest = it;
        }
        entries_.erase(oldest);
    }

    const int n_;
    const float scale_;
    std::mutex mutex_;
    std::map<uint64_t, std::shared_ptr<Entry>> entries_;
    uint64_t uses_ = 0;
};

// d = d * (max - a) / max + s per channel, alpha included: exact integer
// product and truncating division, the sum kept modulo the channel width.
template <class T>
void paste_over(int sx, int sy, const cv::Mat& src, int dx, int dy, cv::Mat& dst, int width,
                int height) {
    constexpr uint32_t max = Channel<T>::max;
    for (int y = 0; y < height; ++y) {
        const T* s = src.ptr<T>(sy + y) + static_cast<ptrdiff_t>(sx) * 4;
        T* d = dst.ptr<T>(dy + y) + static_cast<ptrdiff_t>(dx) * 4;
        for (int x = 0; x < width; ++x, s += 4, d += 4) {
            const uint32_t keep = max - s[3];
            for (int c = 0; c < 4; ++c) {
                d[c] = static_cast<T>(static_cast<uint32_t>(d[c]) * keep / max + s[c]);
            }
        }
    }
}

}  // namespace

ExposureTable make_exposure_table_8u(float k, float p) {
    static ExposureCache cache(256, 0.00390625f);
    return cache.get(k, p);
}

ExposureTable make_exposure_table_16u(float k, float p) {
    static ExposureCache cache(65536, 1.52587890625e-05f);
    return cache.get(k, p);
}

void paste_over_8u(int sx, int sy, const cv::Mat& src, int dx, int dy, cv::Mat& dst, int width,
                   int height) {
    paste_over<uint8_t>(sx, sy, src, dx, dy, dst, width, height);
}

void paste_over_16u(int sx, int sy, const cv::Mat& src, int dx, int dy, cv::Mat& dst, int width,
                    int height) {
    paste_over<uint16_t>(sx, sy, src, dx, dy, dst, width, height);
}

void paste_port_image(cv::Mat& dst, const cv::Mat& src, cv::Point2d origin) {
    const int type = dst.type();
    if (src.type() != type || (type != CV_8UC4 && type != CV_16UC4)) return;
    const double fx = std::floor(origin.x);
    const double fy = std::floor(origin.y);
    // An origin beyond the int range (or NaN) lies outside every raster.
    if (!fits_int(fx) || !fits_int(fy)) return;
    const int64_t ox = static_cast<int64_t>(fx);
    const int64_t oy = static_cast<int64_t>(fy);
    if (ox >= dst.cols || ox + src.cols <= 0 || oy >= dst.rows || oy + src.rows <= 0) return;

    int64_t sx = 0, dx = ox, width = src.cols;
    if (ox < 0) {
        sx = -ox;
        width = src.cols + ox;
        dx = 0;
    }
    if (dx + width > dst.cols) width = dst.cols - dx;
    int64_t sy = 0, dy = oy, height = src.rows;
    if (oy < 0) {
        sy = -oy;
        height = src.rows + oy;
        dy = 0;
    }
    if (dy + height > dst.rows) height = dst.rows - dy;
    if (width <= 0 || height <= 0) return;

    if (type == CV_8UC4) {
        paste_over_8u(int(sx), int(sy), src, int(dx), int(dy), dst, int(width), int(height));
    } else {
        paste_over_16u(int(sx), int(sy), src, int(dx), int(dy), dst, int(width), int(height));
    }
}

uint64_t seed_bits(double p) {
    constexpr double two_64 = 18446744073709551616.0;
    constexpr double two_63 = 9223372036854775808.0;
    const double x = p * two_64;
    if (x >= 0 && x < two_64) return static_cast<uint64_t>(x);
    // Two's complement of the truncated value.
    if (x >= -two_63 && x < 0) return static_cast<uint64_t>(static_cast<int64_t>(x));
    return uint64_t{1} << 63;
}

uint32_t engine_seed(double p) { return static_cast<uint32_t>(seed_bits(p)); }

std::mt19937_64 seed_engine(const std::vector<double>& params, int index) {
    return std::mt19937_64(engine_seed(params[index]));
}

std::optional<cv::Rect> placement_rect(const cv::Mat& image, cv::Point2d offset) {
    // cvRound of a double beyond the int range has no int answer.
    const auto fits = [](double origin, int extent) {
        return origin > -2147483648.5 && origin < 2147483647.5 &&
               int64_t{cvRound(origin)} + extent <= std::numeric_limits<int>::max();
    };
    if (!fits(offset.x, image.cols) || !fits(offset.y, image.rows)) return std::nullopt;
    return cv::Rect(cvRound(offset.x), cvRound(offset.y), image.cols, image.rows);
}

cv::Mat to_output_depth(const cv::Mat& image, int output_type) {
    cv::Mat converted;
    if (image.type() == CV_8UC4 && output_type == CV_16UC4) {
        image.convertTo(converted, CV_16UC4, 257.0);
        return converted;
    }
    if (image.type() == CV_16UC4 && output_type == CV_8UC4) {
        // v / 257 never falls on a half, so the rounding mode cannot matter.
        image.convertTo(converted, CV_8UC4, 1.0 / 257.0);
        return converted;
    }
    return image;
}

void paste_port(cv::Mat& dst, const InputSet& inputs, int port) {
    paste_port_image(dst, to_output_depth(inputs.images[port], dst.type()), inputs.offsets[port]);
}

}  // namespace vrlu

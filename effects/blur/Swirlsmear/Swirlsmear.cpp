// Swirlsmear: the Input smeared along the level lines of the "Noise" field.
// At every pixel the field's central differences, scaled by the streak
// length, give a vector perpendicular to the field's gradient (the field's
// 2D curl); the pixel becomes the weighted mean of the two 4-connected walks
// from it along that vector and against it, the weights falling by
// "attenuation" per step. A Mask clears the field under its non-zero alpha;
// "debug" shows the scaled field instead.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <sstream>
#include <string>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "framework/fx.h"
#include "framework/pixel.h"
#include "effects/noise/packed_field.h"

namespace swirlsmear {

const char* const kPorts[] = {"Input", "Noise", "Mask"};
const char* const kPages[] = {"Default"};
// The default gain lies above its range on purpose: it is what the effect
// has always been registered with.
const vrlu::ParamDesc kParams[] = {
    {"gain", 0, 16.0, 0.0, 2.0},
    {"attenuation", 0, 0.9, 0.0, 1.0},
    {"debug", 0, 0.0, 0.0, 1.0},
};

enum Port { kInput = 0, kNoise = 1, kMask = 2 };
enum Param { kGain = 0, kAttenuation = 1, kDebug = 2 };

// (int)v, truncated toward zero, for an end point that lies well inside the
// int range; nothing for NaN, the infinities and values beyond a billion
// pixels, which have no int (their walk stays on its first pixel).
std::optional<int> truncate_coordinate(float v) {
    if (!(v > -1073741824.0f && v < 1073741824.0f)) return std::nullopt;
    return static_cast<int>(v);
}

// The field, the sizes its neighbours wrap over, and the canvas the walks
// read: shared by all threads and only read.
struct Smear {
    cv::Mat field;     // CV_32FC1, at least the output's size
    int wrap_cols, wrap_rows;
    cv::Mat input;     // the Input canvas
    float length;      // L
    float attenuation;
};

// One walk from (x, y) towards end, adding into acc and wsum; w starts at 1.
template <class T>
void walk(const Smear& s, cv::Point start, std::optional<int> ex, std::optional<int> ey,
          float acc[4], float& wsum) {
    const cv::Point end = ex && ey ? cv::Point(*ex, *ey) : start;
    cv::LineIterator it(s.input, start, end, 4, false);
    float w = 1.0f;
    for (int i = 0; i < it.count; ++i, ++it) {
        const T* p = reinterpret_cast<const T*>(*it);
        wsum += w;
        for (int c = 0; c < 4; ++c) acc[c] += static_cast<float>(p[c]) * w;
        w *= s.attenuation;
    }
}

template <class T>
void curl_streak_rows(const Smear& s, int y, cv::Mat& out) {
    const int ym = cv::borderInterpolate(y - 1, s.wrap_rows, cv::BORDER_WRAP);
    const int yp = cv::borderInterpolate(y + 1, s.wrap_rows, cv::BORDER_WRAP);
    const float* f = s.field.ptr<float>(y);
    const float* f_down = s.field.ptr<float>(yp);
    const float* f_up = s.field.ptr<float>(ym);
    T* row = out.ptr<T>(y);
    const float L = s.length;
    for (int x = 0; x < out.cols; ++x) {
        const int xm = cv::borderInterpolate(x - 1, s.wrap_cols, cv::BORDER_WRAP);
        const int xp = cv::borderInterpolate(x + 1, s.wrap_cols, cv::BORDER_WRAP);
        const float A = (f_down[x] - f_up[x]) * L;
        const float B = (f[xp] - f[xm]) * L;
        const float fx = static_cast<float>(x);
        const float fy = static_cast<float>(y);
        float acc[4] = {0.0f, 0.0f, 0.0f, 0.0f};
        float wsum = 0.0f;
        const cv::Point start(x, y);
        walk<T>(s, start, truncate_coordinate(fx - A), truncate_coordinate(fy + B), acc, wsum);
        walk<T>(s, start, truncate_coordinate(fx + A), truncate_coordinate(fy - B), acc, wsum);
        if (wsum > 0.0f) {
            const float q = 1.0f / wsum;
            for (int c = 0; c < 4; ++c) row[4 * x + c] = vrlu::saturate_round<T>(acc[c] * q);
        }
    }
}

// The grey view of the scaled field, opaque.
template <class T>
void debug_view(const cv::Mat& field, float gain, cv::Mat& out) {
    constexpr T S = static_cast<T>(vrlu::Channel<T>::max);
    for (int y = 0; y < out.rows; ++y) {
        const float* f = field.ptr<float>(y);
        T* row = out.ptr<T>(y);
        for (int x = 0; x < out.cols; ++x) {
            const T v = vrlu::saturate_round<T>((gain * f[x]) * vrlu::Channel<T>::maxf);
            row[4 * x + 0] = v;
            row[4 * x + 1] = v;
            row[4 * x + 2] = v;
            row[4 * x + 3] = S;
        }
    }
}

bool fits_float(double v) { return std::fabs(v) <= 3.4028234663852886e38; }

template <class T>
void curl_streak(const vrlu::Params& params, const vrlu::InputSet& inputs, cv::Mat& out) {
    if (!fits_float(params[kGain]) || !fits_float(params[kAttenuation])) {
        vrlu::log_refusal("MyFx::compute", "gain and attenuation must be finite floats");
        return;
    }
    const float gain = static_cast<float>(params[kGain]);
    const float att = static_cast<float>(params[kAttenuation]);
    const bool debug = params[kDebug] >= 0.5;
    const int type = vrlu::Channel<T>::mat_type;

    // The field is read at output coordinates, its neighbours wrapped over
    // the Noise raster's own size; the matrix covers both, reading 0 where
    // the carrier does not reach.
    const cv::Mat& carrier = inputs.images[kNoise];
    const cv::Size reach(std::max(out.cols, carrier.cols), std::max(out.rows, carrier.rows));
    cv::Mat field = packed_field::read_field(inputs, kNoise, reach);

    if (debug) {
        debug_view<T>(field, gain, out);
        return;
    }

    if (inputs.size() > kMask && inputs.valid[kMask] && !carrier.empty()) {
        // The zeros go into a copy: the port image stays as it came.
        field = field.clone();
        cv::Mat canvas = cv::Mat::zeros(carrier.rows, carrier.cols, type);
        vrlu::paste_port(canvas, inputs, kMask);
        for (int r = 0; r < canvas.rows; ++r) {
            const T* m = canvas.ptr<T>(r);
            float* f = field.ptr<float>(r);
            for (int c = 0; c < canvas.cols; ++c) {
                if (m[4 * c + 3] != 0) f[c] = 0.0f;
            }
        }
    }

    Smear s;
    s.field = field;
    s.wrap_cols = carrier.cols > 0 ? carrier.cols : field.cols;
    s.wrap_rows = carrier.rows > 0 ? carrier.rows : field.rows;
    s.input = cv::Mat::zeros(out.size(), type);
    if (inputs.valid[kInput]) vrlu::paste_port(s.input, inputs, kInput);
    s.length = (static_cast<float>(out.rows) * gain) * 0.5f;
    s.attenuation = att;
    std::ostringstream text;
    text << "length = " << s.length;
    vrlu::debug_log(text.str());

    vrlu::parallel_for_static(out.rows, [&](int y) { curl_streak_rows<T>(s, y, out); });
}

void curl_streak_8u(const vrlu::Params& params, const vrlu::InputSet& inputs, cv::Mat& out) {
    curl_streak<uint8_t>(params, inputs, out);
}
void curl_streak_16u(const vrlu::Params& params, const vrlu::InputSet& inputs, cv::Mat& out) {
    curl_streak<uint16_t>(params, inputs, out);
}

class MyFx final : public vrlu::DeclaredFx {
public:
    MyFx() : DeclaredFx(kPorts, kPages, kParams) {}

    int enlarge(const vrlu::RenderConfig&, const vrlu::Params&, vrlu::FxRect& rect) const override {
        return vrlu::enlarge_unbounded(rect);
    }

    int compute(const vrlu::RenderConfig&, const vrlu::Params& params,
                const vrlu::InputSet& inputs, cv::Mat& out) const override {
        return vrlu::run_compute(
            inputs, {kInput, kNoise}, out, [&] { curl_streak_8u(params, inputs, out); },
            [&] { curl_streak_16u(params, inputs, out); });
    }
};

}  // namespace swirlsmear

VRLU_PLUGIN("Swirlsmear", swirlsmear::MyFx)

// Cloudgrain: five-octave value noise that changes step by step over the
// frames, written as a packed float field for the "Noise" ports of other
// effects. Each call reseeds the calling thread's OpenCV generator, so a
// field depends only on the parameters, the frame and the tile's size; the
// grids do not depend on the size, so every tile gets the same pattern
// stretched to itself. Everything runs on the calling thread.
#include "cloudgrain.h"

#include <cstdint>
#include <optional>

#include <opencv2/imgproc.hpp>

#include "frame_step.h"
#include "framework/fx.h"
#include "framework/pixel.h"
#include "packed_field.h"

namespace cloudgrain {

const char* const kPorts[] = {"Input"};
const char* const kPages[] = {"Global", "Field", "System"};
const vrlu::ParamDesc kParams[] = {
    {"time", 0, 0.0, 0.0, 1500.0}, {"time_limit", 0, 8.0, 2.0, 250.0}, {"alpha", 0, 0.8, 0.0, 1.0},
    {"gain", 0, 1.0, 0.0, 1.0},    {"bias", 0, 0.5, 0.0, 1.0},         {"amp0", 1, 1.0, 0.0, 1.0},
    {"amp1", 1, 0.8, 0.0, 1.0},    {"amp2", 1, 0.6, 0.0, 1.0},         {"amp3", 1, 0.4, 0.0, 1.0},
    {"amp4", 1, 0.2, 0.0, 1.0},    {"seed", 2, 0.5, 0.0, 1.0},
};

enum Param {
    kTime = 0,
    kTimeLimit,
    kAlpha,
    kGain,
    kBias,
    kAmp0,
    kAmp1,
    kAmp2,
    kAmp3,
    kAmp4,
    kSeed
};

constexpr int kOctaves = 5;

cv::Mat make_random_grid(cv::Size size, float lo, float hi) {
    cv::Mat grid = cv::Mat::zeros(size, CV_32FC1);
    cv::randu(grid, double(lo), double(hi));
    return grid;
}

cv::Mat make_noise_field(cv::Size size, const float amp[kOctaves]) {
    cv::Mat field = cv::Mat::zeros(size, CV_32FC1);
    for (int i = 0; i < kOctaves; ++i) {
        const int s = 2 << i;
        cv::Mat grid = make_random_grid(cv::Size(s, s), -amp[i], amp[i]);
        cv::resize(grid, grid, size, 0, 0, cv::INTER_CUBIC);
        cv::add(field, grid, field);
    }
    return field;
}

cv::Mat render_field(const vrlu::RenderConfig& config, const vrlu::Params& params, cv::Size size) {
    const std::optional<int64_t> step =
        frame_step::frame_step(params[kTime], params[kTimeLimit], config.frame, kMaxFrameStep);
    if (!step) return cv::Mat();
    const float alpha = static_cast<float>(params[kAlpha]);
    const float gain = static_cast<float>(params[kGain]);
    const float bias = static_cast<float>(params[kBias]);
    float amp[kOctaves];
    for (int i = 0; i < kOctaves; ++i) amp[i] = static_cast<float>(params[kAmp0 + i]);

    // All 64 bits of the seed, not only the low 32 that seed_engine keeps. A
    // state of 0 stays 0: OpenCV's generator then draws only zeros, and every
    // grid, being symmetric about 0, comes out 0.
    cv::theRNG().state = vrlu::seed_bits(params[kSeed]);

    cv::Mat field = make_noise_field(size, amp);
    for (int64_t i = 0; i <= *step; ++i) {
        const cv::Mat fresh = make_noise_field(size, amp);
        field.convertTo(field, -1, double(alpha), 0);
        field += fresh * double(1.0f - alpha);
    }
    field.convertTo(field, -1, double(gain / 5.0f), 0);
    cv::add(field, cv::Scalar(bias, 0, 0, 0), field, cv::noArray(), -1);
    return field;
}

class MyFx final : public vrlu::DeclaredFx {
public:
    MyFx() : DeclaredFx(kPorts, kPages, kParams) {}

    int enlarge(const vrlu::RenderConfig&, const vrlu::Params&, vrlu::FxRect& rect) const override {
        return vrlu::enlarge_unbounded(rect);
    }

    // The field is the same for both depths; only its carrier differs, and
    // the packed layout puts value x at byte 4x of its row in either.
    int compute(const vrlu::RenderConfig& config, const vrlu::Params& params,
                const vrlu::InputSet& inputs, cv::Mat& out) const override {
        const auto write = [&] {
            const cv::Mat field = render_field(config, params, out.size());
            if (!field.empty()) packed_field::write_field(field, out);
        };
        return vrlu::run_compute(inputs, {}, out, write, write);
    }
};

}  // namespace cloudgrain

VRLU_PLUGIN("Cloudgrain", cloudgrain::MyFx)

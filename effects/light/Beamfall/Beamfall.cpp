// Beamfall: rays of light falling into the picture from a point source. The
// rays' number, intensities, directions, cone widths and lengths come from
// six seeded streams, and their directions drift by a random walk whose
// length runs up and down with the frame. Each ray is a chain of filled
// ellipses in a float accumulator, which is blurred, tinted by
// colour-dependent rings around the source, modulated by the "Noise" field
// and the "Mask", blurred again, bloomed, and added to the Input in exposure
// space. The output is opaque.
#include "beamfall.h"

#include <algorithm>
#include <cmath>
#include <string>

#include <opencv2/imgproc.hpp>

#include "bloom_pyramid.h"
#include "effects/noise/frame_step.h"
#include "effects/noise/packed_field.h"
#include "framework/log.h"
#include "framework/pixel.h"
#include "linear_light.h"

namespace beamfall {

const char* const kPorts[] = {"Input", "Noise", "Mask"};
const char* const kPages[] = {"time",    "geometry",   "color", "figure",
                              "falloff", "dispersion", "bloom", "system"};
const vrlu::ParamDesc kParams[] = {
    {"time", 0, 0.0, 0.0, 1500.0},
    {"time_limit", 0, 8.0, 2.0, 250.0},
    {"beta", 0, 10.0, 0.0, 30.0},
    {"gamma", 0, 0.001, 0.0, 1.0},
    {"distance", 1, 2.0, 0.0, 5.0},
    {"theta", 1, 40.0, -180.0, 180.0},
    {"phi", 1, 30.0, 0.0, 90.0},
    {"alpha", 1, 0.0, -45.0, 45.0},
    {"width", 1, 0.1, 0.0, 30.0},
    {"length", 1, 2.0, 0.01, 10.0},
    {"scraggly", 1, 0.2, 0.01, 2.0},
    {"roughness", 1, 0.02, 0.01, 1.0},
    {"distinctness", 1, 0.5, 0.01, 2.0},
    {"number", 1, 40.0, 1.0, 100.0},
    {"r", 2, 1.0, 0.0, 1.0},
    {"g", 2, 1.0, 0.0, 1.0},
    {"b", 2, 1.0, 0.0, 1.0},
    {"intensity", 2, 2.0, 0.01, 100.0},
    {"blur", 3, 0.01, 0.0, 0.5},
    {"falloff", 4, 0.8, 0.0, 1.0},
    {"sensitivity", 4, 0.1, 0.01, 2.0},
    {"d_rate", 5, 7.0, 0.0, 8.0},
    {"d_bias", 5, 0.5, 0.0, 8.0},
    {"d_gain", 5, 0.3, 0.0, 1.0},
    {"level", 6, 6.0, 0.0, 32.0},
    {"gain", 6, 1.0, 0.0, 8.0},
    {"bias", 6, 0.0, 0.0, 8.0},
    {"seed_intensity", 7, 0.99, 0.0, 1.0},
    {"seed_direction", 7, 0.98, 0.0, 1.0},
    {"seed_width", 7, 0.97, 0.0, 1.0},
    {"seed_length", 7, 0.96, 0.0, 1.0},
    {"seed_gamma", 7, 0.95, 0.0, 1.0},
    {"seed_phase", 7, 0.94, 0.0, 1.0},
};

enum Port { kInput = 0, kNoise = 1, kMask = 2 };
enum Param {
    kTime = 0,
    kTimeLimit,
    kBeta,
    kGamma,
    kDistance,
    kTheta,
    kPhi,
    kAlpha,
    kWidth,
    kLength,
    kScraggly,
    kRoughness,
    kDistinctness,
    kNumber,
    kRed,
    kGreen,
    kBlue,
    kIntensity,
    kBlur,
    kFalloff,
    kSensitivity,
    kDRate,
    kDBias,
    kDGain,
    kLevel,
    kGain,
    kBias,
    kSeedIntensity,
    kSeedDirection,
    kSeedWidth,
    kSeedLength,
    kSeedGamma,
    kSeedPhase
};

constexpr double kDeg = 0.017453292519943295;

namespace {

bool refuse(const std::string& reason) {
    vrlu::log_refusal("MyFx::compute", reason);
    return false;
}

// cvRound of a float, or nothing when the value (NaN included) has no int.
std::optional<int> round_to_int(float value) {
    if (!(value >= -2147483648.0f && value < 2147483648.0f)) return std::nullopt;
    return cvRound(value);
}


}  // namespace

// ---------------------------------------------------------------------------
// Values, streams, intensities

std::optional<Values> derive_values(const vrlu::RenderConfig& config, const vrlu::Params& p,
                                    int rows) {
    Values v{};
    const std::optional<int64_t> walk =
        frame_step::frame_step(p[kTime], p[kTimeLimit], config.frame, kMaxWalkIndex);
    if (!walk) return std::nullopt;
    v.walk_index = *walk;
    v.beta = static_cast<float>(p[kBeta]);
    v.gamma = static_cast<float>(p[kGamma] * kDeg);
    v.distance = static_cast<float>(rows * p[kDistance]);
    v.theta = static_cast<float>(p[kTheta] * kDeg);
    v.phi = static_cast<float>(p[kPhi] * kDeg);
    v.alpha = static_cast<float>(p[kAlpha] * kDeg);
    v.width = static_cast<float>(p[kWidth] * kDeg);
    v.length = static_cast<float>(p[kLength]);
    v.scraggly = static_cast<float>(p[kScraggly]);
    v.distinctness = static_cast<float>(p[kDistinctness]);
    v.step = static_cast<float>(rows * p[kRoughness]);

    // A count below 0 draws no ray, as 0 does.
    const double rays = std::round(p[kNumber]);
    if (!(rays <= kMaxRays)) {
        refuse("number is not a ray count up to " + std::to_string(kMaxRays));
        return std::nullopt;
    }
    v.rays = rays < 0 ? 0 : static_cast<int>(rays);
    // Lc never exceeds maxlen, so maxlen / step bounds every ray's count.
    const float maxlen = (static_cast<float>(rows) * v.length) * 2.0f;
    if (v.rays > 0 && !(maxlen / v.step <= kMaxEllipsesPerRay)) {
        refuse("length / roughness gives more than " + std::to_string(int(kMaxEllipsesPerRay)) +
               " ellipses a ray");
        return std::nullopt;
    }

    v.colour_b = p[kBlue];
    v.colour_g = p[kGreen];
    v.colour_r = p[kRed];
    v.intensity = static_cast<float>(p[kIntensity]);

    // Every negative half size gives a negative kernel, which GaussianBlur
    // refuses with its own exception, as the blur of any negative "blur" does.
    const double half = std::round(rows * p[kBlur]);
    if (!(half <= rows)) {
        refuse("blur is wider than the output is high");
        return std::nullopt;
    }
    v.ksize = half < 0 ? -1 : 2 * static_cast<int>(half) + 1;

    v.fall = static_cast<float>(p[kFalloff]);
    v.sensitivity = static_cast<float>(rows * p[kSensitivity]);
    v.d_rate = static_cast<float>(p[kDRate] * 6.283185307179586);
    v.d_bias = static_cast<float>(p[kDBias]);
    v.d_gain = static_cast<float>(static_cast<double>(v.d_bias) * p[kDGain]);

    // Levels past the one-pixel level, or below 0, add nothing the nearest
    // in-range level does not.
    const double level = std::round(p[kLevel]);
    if (std::isnan(level)) {
        refuse("level is not a number");
        return std::nullopt;
    }
    v.level = static_cast<int>(std::clamp(level, 0.0, double(light::kMaxBloomLevel)));
    v.gain = static_cast<float>(p[kGain]);
    v.bias = static_cast<float>(p[kBias]);
    return v;
}

float uniform(std::mt19937_64& engine, float a, float b) {
    const float u = static_cast<float>(engine()) / 18446744073709551616.0f;
    const float range = b - a;
    return u * range + a;
}

Streams seed_streams(const vrlu::Params& params) {
    return Streams{
        vrlu::seed_engine(params, kSeedIntensity), vrlu::seed_engine(params, kSeedDirection),
        vrlu::seed_engine(params, kSeedWidth),     vrlu::seed_engine(params, kSeedLength),
        vrlu::seed_engine(params, kSeedGamma),     vrlu::seed_engine(params, kSeedPhase)};
}

std::vector<float> ray_intensities(const Values& v, std::mt19937_64& intensity) {
    std::vector<float> values(static_cast<size_t>(v.rays));
    for (float& value : values) value = uniform(intensity, 0.0f, v.intensity);
    // The ordinary less-than, with a NaN (possible only from an "intensity"
    // that is no finite number) placed after every number: std::sort needs a
    // strict weak order, or it may run past the list.
    std::sort(values.begin(), values.end(),
              [](float a, float b) { return a < b || (!std::isnan(a) && std::isnan(b)); });
    return values;
}

cv::Point2f source_point(const Values& v, int rows, int cols) {
    return {cosf(v.theta) * v.distance + static_cast<float>(cols / 2),
            sinf(v.theta) * v.distance + static_cast<float>(rows / 2)};
}

// ---------------------------------------------------------------------------
// Rays

bool draw_rays(cv::Mat& accumulator, const Values& v, const std::vector<float>& intensities,
               Streams& streams, cv::Point2f source) {
    const int rows = accumulator.rows;
    const float lo = v.theta - v.phi * 0.5f;
    const float hi = v.phi * 0.5f + v.theta;
    const float maxlen = (static_cast<float>(rows) * v.length) * 2.0f;
    const std::optional<int> along = round_to_int(v.distinctness * v.step);
    double scanlines = 0;

    for (const float intensity : intensities) {
        float O = uniform(streams.direction, lo, hi);
        if (v.walk_index >= 0) {
            for (int64_t j = 0; j <= v.walk_index; ++j) {
                O = O + uniform(streams.walk, -v.gamma, v.gamma) * v.beta;
            }
        }
        O = O + v.alpha;
        const float q = uniform(streams.cone, 0.0f, v.width);
        const float u = uniform(streams.length, 0.0f, 1.0f);
        const float Lr =
            static_cast<float>(static_cast<double>(v.scraggly) *
                                   tan(static_cast<double>(u - 0.5f) * 3.141592653589793) +
                               static_cast<double>(v.length)) *
            static_cast<float>(rows);
        float Lc = Lr;
        if (Lc < 0.01f) Lc = 0.01f;
        if (Lc > maxlen) Lc = maxlen;

        const double b = static_cast<double>(intensity) * v.colour_b;
        const double g = static_cast<double>(intensity) * v.colour_g;
        const double r = static_cast<double>(intensity) * v.colour_r;
        const float lum = static_cast<float>((g * 0.601 + r * 0.306) + b * 0.117);
        const float tq = tanf(q) * Lc;
        const float s = sinf(O);
        const float c = cosf(O);

        // Lc / step is at most maxlen / step, bounded when the values were
        // derived; only a NaN length gets here without a count. Counts below
        // 1, negative ones included, paint nothing.
        const float count = Lc / v.step;
        if (std::isnan(count)) return refuse("a ray's length is not a number");
        const int n = count < 1.0f ? 0 : static_cast<int>(count);
        if (n <= 0) continue;

        // An ellipse is at most twice its longer half-axis tall, plus one,
        // and the across half-axis grows with t, which stays at most 1: so
        // the ray's bound is known before any of its ellipses is drawn.
        const double across_bound = std::fabs(static_cast<double>(tq) * lum);
        const double tallest =
            2.0 * std::max(std::fabs(static_cast<double>(along.value_or(0))), across_bound) + 1.0;
        if (!std::isnan(tallest)) scanlines += n * tallest;
        if (!(scanlines <= kMaxEllipseScanlines)) {
            return refuse("the rays' ellipses would span more than " +
                          std::to_string(static_cast<int64_t>(kMaxEllipseScanlines)) +
                          " scanlines");
        }
        const double angle = static_cast<double>(O * 57.29578f);
        if (!(std::fabs(angle) <= kMaxRayAngle)) {
            return refuse("a ray's angle is beyond a million degrees");
        }
        for (int i = 0; i < n; ++i) {
            const float t = ((uniform(streams.phase, 0.0f, 1.0f) + 0.0f) + static_cast<float>(i)) /
                            static_cast<float>(n);
            const float f = v.fall > t ? 1.0f : expf((v.fall - t) * v.sensitivity);
            const std::optional<int> cx = round_to_int(source.x - (t * Lc) * c);
            const std::optional<int> cy = round_to_int(source.y - (t * Lc) * s);
            const std::optional<int> across = round_to_int((t * tq) * lum);
            if (!along) return refuse("distinctness * roughness is not a pixel count");
            if (!cx || !cy) return refuse("a ray's ellipse has no pixel position");
            if (!across) return refuse("a ray's width is not a pixel count");
            const double fd = static_cast<double>(f);
            cv::ellipse(accumulator, cv::Point(*cx, *cy), cv::Size(*along, *across), angle, 0.0,
                        360.0, cv::Scalar(fd * b, fd * g, fd * r, 0), -1, cv::LINE_8, 0);
        }
    }
    return true;
}

// ---------------------------------------------------------------------------
// Dispersion and composite

template <class T>
void disperse_rows(cv::Mat& accumulator, const cv::Mat& noise, const cv::Mat& mask, const Values& v,
                   cv::Point2f source) {
    const int rows = accumulator.rows;
    const int cols = accumulator.cols;
    const float frows = static_cast<float>(rows);
    vrlu::parallel_for_static(rows, [&](int y) {
        float* acc = accumulator.ptr<float>(y);
        const float* nz = noise.ptr<float>(y);
        const T* m = mask.ptr<T>(y);
        const float dy = (static_cast<float>(y) - source.y) / frows;
        for (int x = 0; x < cols; ++x, acc += 3, m += 4) {
            float w = v.gain * nz[x] + v.bias;
            if (w < 0.01f) w = 0.01f;
            const float ws = w / vrlu::Channel<T>::maxf;
            const float dx = (static_cast<float>(x) - source.x) / frows;
            const float h = cosf(sqrtf(dy * dy + dx * dx) * v.d_rate) * 0.5f + 0.5f;
            for (int ch = 0; ch < 3; ++ch) {
                acc[ch] = (((cosf(kDispersion[ch] * h) * v.d_gain + v.d_bias) * ws) *
                           static_cast<float>(m[ch])) *
                          acc[ch];
            }
        }
    });
}

void disperse_rows_8u(cv::Mat& accumulator, const cv::Mat& noise, const cv::Mat& mask,
                      const Values& v, cv::Point2f source) {
    disperse_rows<uint8_t>(accumulator, noise, mask, v, source);
}
void disperse_rows_16u(cv::Mat& accumulator, const cv::Mat& noise, const cv::Mat& mask,
                       const Values& v, cv::Point2f source) {
    disperse_rows<uint16_t>(accumulator, noise, mask, v, source);
}

template <class T>
void add_rays_rows(cv::Mat& out, const cv::Mat& accumulator, const float* table) {
    const int cols = out.cols;
    vrlu::parallel_for_static(out.rows, [&](int y) {
        T* px = out.ptr<T>(y);
        const float* acc = accumulator.ptr<float>(y);
        for (int x = 0; x < cols; ++x, px += 4, acc += 3) {
            for (int ch = 0; ch < 3; ++ch) {
                px[ch] = vrlu::encode_light<T>(table[px[ch]] + acc[ch], kEncodeExponent);
            }
            px[3] = vrlu::saturate_round<T>(1.0f * vrlu::Channel<T>::maxf);
        }
    });
}

void add_rays_rows_8u(cv::Mat& out, const cv::Mat& accumulator, const float* table) {
    add_rays_rows<uint8_t>(out, accumulator, table);
}
void add_rays_rows_16u(cv::Mat& out, const cv::Mat& accumulator, const float* table) {
    add_rays_rows<uint16_t>(out, accumulator, table);
}

// ---------------------------------------------------------------------------
// The render

namespace {

// Sets every pixel of m to value, bands of rows in parallel, so that the
// pages of a fresh raster are first touched by several threads.
void fill_rows(cv::Mat& m, const cv::Scalar& value) {
    constexpr int kBandRows = 32;
    const int bands = (m.rows + kBandRows - 1) / kBandRows;
    vrlu::parallel_for_static(bands, [&](int b) {
        m.rowRange(b * kBandRows, std::min(m.rows, (b + 1) * kBandRows)) = value;
    });
}

// A refusal after the paste leaves the pasted Input, as an OpenCV failure
// at the same point does.
template <class T>
int render_rays(const vrlu::RenderConfig& config, const vrlu::Params& params,
                const vrlu::InputSet& inputs, cv::Mat& out) {
    constexpr int S = vrlu::Channel<T>::max;
    const int rows = out.rows;
    const int cols = out.cols;
    const std::optional<Values> values = derive_values(config, params, rows);
    Streams streams = seed_streams(params);

    vrlu::paste_port(out, inputs, kInput);
    cv::Mat mask;
    mask.create(out.size(), out.type());
    fill_rows(mask, cv::Scalar::all(S));
    if (inputs.size() > kMask && inputs.valid[kMask]) vrlu::paste_port(mask, inputs, kMask);
    if (!values) return 0;
    const Values& v = *values;

    cv::Mat accumulator(out.size(), CV_32FC3);
    fill_rows(accumulator, cv::Scalar::all(0));
    const cv::Point2f source = source_point(v, rows, cols);
    const std::vector<float> intensities = ray_intensities(v, streams.intensity);
    if (!draw_rays(accumulator, v, intensities, streams, source)) return 0;

    // GaussianBlur(ksize x ksize, sigmas 0, reflect-101) on bands of rows in
    // parallel, with the bits of one whole-image call.
    const int half_size = (v.ksize - 1) / 2;
    light::gaussian_blur_bands(accumulator, accumulator, half_size);
    const cv::Mat noise = packed_field::read_field(inputs, kNoise, out.size());
    disperse_rows<T>(accumulator, noise, mask, v, source);
    light::gaussian_blur_bands(accumulator, accumulator, half_size);
    light::bloom_pyramid(accumulator, v.level, 1);

    const auto table = vrlu::make_exposure_table<T>(1.0f, 2.2f);
    add_rays_rows<T>(out, accumulator, table.get());
    return 0;
}

}  // namespace

int render_rays_8u(const vrlu::RenderConfig& config, const vrlu::Params& params,
                   const vrlu::InputSet& inputs, cv::Mat& out) {
    return render_rays<uint8_t>(config, params, inputs, out);
}
int render_rays_16u(const vrlu::RenderConfig& config, const vrlu::Params& params,
                    const vrlu::InputSet& inputs, cv::Mat& out) {
    return render_rays<uint16_t>(config, params, inputs, out);
}

class MyFx final : public vrlu::DeclaredFx {
public:
    MyFx() : DeclaredFx(kPorts, kPages, kParams) {}

    int enlarge(const vrlu::RenderConfig&, const vrlu::Params&, vrlu::FxRect& rect) const override {
        return vrlu::enlarge_unbounded(rect);
    }

    int compute(const vrlu::RenderConfig& config, const vrlu::Params& params,
                const vrlu::InputSet& inputs, cv::Mat& out) const override {
        return vrlu::run_compute(
            inputs, {kInput, kNoise}, out,  //
            [&] { render_rays_8u(config, params, inputs, out); },
            [&] { render_rays_16u(config, params, inputs, out); });
    }
};

}  // namespace beamfall

VRLU_PLUGIN("Beamfall", beamfall::MyFx)

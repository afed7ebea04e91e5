// Waxcoat: a soft-edged colour gradient laid over the Input in density space.
// A factor field is 1 outside a large square and the chosen colour inside it,
// blurred so that the edge is soft; each channel's light density is scaled
// by its factor: in linear light out = 1 - (1 - in)^F. The output is opaque.
#include "waxcoat.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>
#ifdef _OPENMP
#include <omp.h>
#endif

#include "framework/fx.h"
#include "framework/pixel.h"

namespace waxcoat {

const char* const kPorts[] = {"Input"};
const char* const kPages[] = {"Geometry", "Color"};
const vrlu::ParamDesc kParams[] = {
    {"distance", 0, -1.0, -1.5, 1.5},
    {"theta", 0, 40.0, -180.0, 180.0},
    {"radius", 0, 0.1, 0.0, 1.0},
    {"red", 1, 0.0, 0.0, 1.0},
    {"green", 1, 0.0, 0.0, 1.0},
    {"blue", 1, 0.0, 0.0, 1.0},
};

enum Param { kDistance = 0, kTheta, kRadius, kRed, kGreen, kBlue };

constexpr float kGamma = 2.2f;
constexpr float kInvGamma = 0.45454544f;
static_assert(kInvGamma == 1.0f / kGamma, "the encode exponent is the float quotient 1 / 2.2");

// ---------------------------------------------------------------------------
// Colour field

std::optional<std::array<cv::Point, 4>> square_corners(int rows, int cols, float D, float th) {
    const float hr = static_cast<float>(rows) * 0.5f;
    const float hc = static_cast<float>(cols) * 0.5f;
    const float R = sqrtf(hr * hr + hc * hc) + 1.0f;
    const float s = sinf(th);
    const float c = cosf(th);
    // The grouping of every sum is fixed: it decides the truncated corners.
    const float x[4] = {(c * R + hc) + (R + D) * s, (D - R) * s + (c * R + hc),
                        (hc - c * R) + (D - R) * s, (hc - c * R) + (R + D) * s};
    const float y[4] = {(R + D) * c + (hr - s * R), (D - R) * c + (hr - s * R),
                        (D - R) * c + (s * R + hr), (R + D) * c + (s * R + hr)};
    std::array<cv::Point, 4> corners;
    for (int i = 0; i < 4; ++i) {
        // Also false for NaN.
        if (!(std::fabs(x[i]) <= kMaxCorner && std::fabs(y[i]) <= kMaxCorner)) return std::nullopt;
        corners[i] = cv::Point(static_cast<int>(x[i]), static_cast<int>(y[i]));
    }
    return corners;
}

// The kernel half-size round(rows * 0.5 * radius), or nothing when it is not
// a number or spans more than the picture's longer side on each side: such a
// blur costs in proportion to its size (without bound for huge values) yet
// can only smear the field flat.
std::optional<int> kernel_half_size(int rows, int cols, double radius) {
    const double h = std::round(rows * 0.5 * radius);
    const double limit = std::max(rows, cols);
    if (!(h >= -limit && h <= limit)) return std::nullopt;
    return static_cast<int>(h);
}

// ---------------------------------------------------------------------------
// Density scaling

// One channel: the light E scaled by the density factor F, encoded with 1 / 2.2.
template <class T>
T scale_density(float E, float F) {
    return vrlu::encode_light<T>(E * F, kInvGamma);
}

// Away from the square's edge the blurred field is flat: one factor per
// channel over large areas (1 blurred is not exactly 1, but it is one value).
// For the factors found at the picture's corners, and for 1, the result of
// every channel value is made once with the same expression and looked up;
// F = 0 gives v = expf(-0) = 1 and so 0 for every channel value. Any other
// factor takes the expression itself, so the bits are the same either way.
// The lookups are made only for pictures of at least four times as many
// pixels as channel values: on smaller tiles they would cost more than they
// save.
template <class T>
class FlatFactors {
public:
    static constexpr int kMaxFactors = 5;

    FlatFactors(const cv::Mat& field, const float* table) {
        constexpr int N = vrlu::Channel<T>::max + 1;
        if (static_cast<double>(field.total()) < 4.0 * N) return;
        const int last_x = field.cols - 1, last_y = field.rows - 1;
        const cv::Point corners[] = {{0, 0}, {last_x, 0}, {0, last_y}, {last_x, last_y}};
        for (int i = 0; i < 3; ++i) {
            add(i, 1.0f);
            for (const cv::Point& p : corners) add(i, field.ptr<float>(p.y)[3 * p.x + i]);
        }
        for (int i = 0; i < 3; ++i) {
            for (int k = 0; k < count_[i]; ++k) {
                results_[i][k].resize(N);
                T* results = results_[i][k].data();
                const float F = factors_[i][k];
                vrlu::parallel_for_static(N, [&](int v) { results[v] = scale_density<T>(table[v], F); });
            }
        }
    }

    // The result for channel i, or nullptr when F is not one of its factors.
    const T* find(int i, float F) const {
        for (int k = 0; k < count_[i]; ++k) {
            if (factors_[i][k] == F) return results_[i][k].data();
        }
        return nullptr;
    }

private:
    void add(int i, float F) {
        if (F == 0.0f || find_index(i, F) >= 0) return;
        factors_[i][count_[i]++] = F;
    }
    int find_index(int i, float F) const {
        for (int k = 0; k < count_[i]; ++k) {
            if (factors_[i][k] == F) return k;
        }
        return -1;
    }

    float factors_[3][kMaxFactors] = {};
    int count_[3] = {0, 0, 0};
    std::vector<T> results_[3][kMaxFactors];
};

template <class T>
void colour_field_rows(const cv::Mat& field, const float* table, const FlatFactors<T>& flat,
                       cv::Mat& out) {
    vrlu::parallel_for_static(out.rows, [&](int y) {
        const float* f = field.ptr<float>(y);
        T* px = out.ptr<T>(y);
        for (int x = 0; x < out.cols; ++x, f += 3, px += 4) {
            T encoded[3];
            for (int i = 0; i < 3; ++i) {
                const float F = f[i];
                if (F == 0.0f) {
                    encoded[i] = 0;
                } else if (const T* results = flat.find(i, F)) {
                    encoded[i] = results[px[i]];
                } else {
                    encoded[i] = scale_density<T>(table[px[i]], F);
                }
            }
            px[0] = encoded[0];
            px[1] = encoded[1];
            px[2] = encoded[2];
            px[3] = static_cast<T>(vrlu::Channel<T>::max);
        }
    });
}

template <class T>
void apply_colour_field(const cv::Mat& field, cv::Mat& out) {
    const auto table = vrlu::make_exposure_table<T>(1.0f, kGamma);
    const FlatFactors<T> flat(field, table.get());
    colour_field_rows<T>(field, table.get(), flat, out);
}

void apply_colour_field_8u(const cv::Mat& field, cv::Mat& out) {
    apply_colour_field<uint8_t>(field, out);
}
void apply_colour_field_16u(const cv::Mat& field, cv::Mat& out) {
    apply_colour_field<uint16_t>(field, out);
}

int thread_count() {
#ifdef _OPENMP
    return omp_get_max_threads();
#else
    return 1;
#endif
}

// The Gaussian blur of the field, reflect-101 at its edges. OpenCV runs one
// blur on one thread, so the field is blurred in row strips on the OpenMP
// threads instead: a strip's blur reads the rows beyond it from the whole
// field (its region is not isolated), so the strips together give the bits
// of one blur over the whole field, whatever their number. A kernel size
// below 1 (a negative radius) makes OpenCV raise; compute logs it.
void blur_field(cv::Mat& field, int K) {
    const cv::Size kernel(K, K);
    const int strips = std::min(field.rows, thread_count());
    if (strips <= 1 || K <= 1) {
        cv::GaussianBlur(field, field, kernel, 0, 0, cv::BORDER_REFLECT_101);
        return;
    }
    cv::Mat blurred(field.size(), field.type());
    vrlu::parallel_for_static(strips, [&](int i) {
        const int first = static_cast<int>(int64_t{field.rows} * i / strips);
        const int end = static_cast<int>(int64_t{field.rows} * (i + 1) / strips);
        cv::Mat strip = blurred.rowRange(first, end);
        cv::GaussianBlur(field.rowRange(first, end), strip, kernel, 0, 0, cv::BORDER_REFLECT_101);
    });
    field = blurred;
}

// Pastes the Input into the output and builds the blurred colour field.
// Nothing on a refusal: the output then keeps the pasted Input, as when the
// blur fails.
std::optional<cv::Mat> colour_field(const vrlu::Params& p, const vrlu::InputSet& inputs,
                                    cv::Mat& out) {
    const int rows = out.rows;
    const int cols = out.cols;
    const float D = static_cast<float>(rows * p[kDistance]);
    const float th = static_cast<float>(p[kTheta] * 0.017453292519943295);
    const std::optional<int> half = kernel_half_size(rows, cols, p[kRadius]);

    vrlu::paste_port(out, inputs, 0);

    if (!half) {
        vrlu::debug_log("WARNING radius " + std::to_string(p[kRadius]) +
                        " gives a blur kernel beyond the picture; refused");
        return std::nullopt;
    }
    const int K = 2 * *half + 1;
    const std::optional<std::array<cv::Point, 4>> corners = square_corners(rows, cols, D, th);
    if (!corners) {
        vrlu::debug_log("WARNING distance " + std::to_string(p[kDistance]) + " and theta " +
                        std::to_string(p[kTheta]) + " put the colour square out of reach; refused");
        return std::nullopt;
    }

    cv::Mat field;
    field.create(rows, cols, CV_32FC3);
    field = cv::Scalar::all(1.0);
    const cv::Scalar colour(static_cast<float>(p[kBlue]), static_cast<float>(p[kGreen]),
                            static_cast<float>(p[kRed]), 0.0);
    cv::fillConvexPoly(field, corners->data(), 4, colour, cv::LINE_8, 0);
    blur_field(field, K);
    return field;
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
            inputs, {0}, out,
            [&] {
                if (const auto field = colour_field(params, inputs, out)) {
                    apply_colour_field_8u(*field, out);
                }
            },
            [&] {
                if (const auto field = colour_field(params, inputs, out)) {
                    apply_colour_field_16u(*field, out);
                }
            });
    }
};

}  // namespace waxcoat

VRLU_PLUGIN("Waxcoat", waxcoat::MyFx)

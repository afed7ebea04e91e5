// What the three layer compositors' tests share: the depth table, layer and
// input-set builders, a direct compute call, and a plain scalar reference of
// the colour model written per output pixel (not per layer region, as the
// effects do), so that it shares no structure with the code under test.
//
// The reference takes its exposure table from the framework, whose own tests
// fix it; everything after the lookup is written out here.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "effect_test_support.h"
#include "framework/fx.h"
#include "framework/pixel.h"
#include "host/render.h"

namespace layer_test {

// ---------------------------------------------------------------------------
// Depths

using effect_test::Depth;
using effect_test::DepthNames;
using effect_test::Depths;
using effect_test::solid;
using effect_test::with_threads;

// B, G, R, A in the channel range of the depth.
using Px = cv::Scalar;

// A value given for each depth.
struct PerDepth {
    Px v8, v16;
    template <class T>
    Px get() const {
        return sizeof(T) == 1 ? v8 : v16;
    }
};

// ---------------------------------------------------------------------------
// Builders

// A layer on a port: its image and its offset from the output's origin.
struct PortLayer {
    int port;
    cv::Mat image;
    cv::Point2d offset;
};

inline vrlu::InputSet make_inputs(const std::vector<PortLayer>& layers) {
    vrlu::InputSet inputs(10);
    for (const PortLayer& l : layers) inputs.set_input(l.port, l.image, l.offset);
    return inputs;
}

// An output prefilled with a sentinel, so that an unwritten pixel shows.
inline cv::Mat sentinel_output(int rows, int cols, int type) {
    const double s = type == CV_8UC4 ? 77 : 19777;
    return cv::Mat(rows, cols, type, cv::Scalar::all(s));
}

inline cv::Mat compute(const vrlu::Fx& fx, const vrlu::InputSet& inputs, cv::Mat out,
                       const vrlu::Params& params = {}) {
    const vrlu::RenderConfig config{};
    fx.compute(config, params, inputs, out);
    return out;
}

inline cv::Mat compute_new(const vrlu::Fx& fx, const vrlu::InputSet& inputs, cv::Size size,
                           int type, const vrlu::Params& params = {}) {
    return compute(fx, inputs, cv::Mat(size, type, cv::Scalar::all(0)), params);
}

inline bool identical(const cv::Mat& a, const cv::Mat& b) {
    return host::mat_difference(a, b).empty();
}
inline std::string difference(const cv::Mat& a, const cv::Mat& b) {
    return host::mat_difference(a, b);
}

inline Px pixel(const cv::Mat& m, int x, int y) {
    Px px;
    for (int c = 0; c < 4; ++c) {
        px[c] = m.depth() == CV_8U ? m.ptr<uint8_t>(y)[4 * x + c] : m.ptr<uint16_t>(y)[4 * x + c];
    }
    return px;
}

inline std::string str(const Px& px) {
    return "(" + std::to_string(int(px[0])) + ", " + std::to_string(int(px[1])) + ", " +
           std::to_string(int(px[2])) + ", " + std::to_string(int(px[3])) + ")";
}

#define EXPECT_PX(image, x, y, expected)                                                        \
    EXPECT_EQ(::layer_test::str(::layer_test::pixel(image, x, y)), ::layer_test::str(expected)) \
        << "at (" << (x) << ", " << (y) << ")"

// Every pixel of image equals px.
inline bool all_equal(const cv::Mat& image, const Px& px) {
    for (int y = 0; y < image.rows; ++y)
        for (int x = 0; x < image.cols; ++x)
            if (pixel(image, x, y) != px) return false;
    return true;
}

// The text OpenCV raises for a sub-image of a float working image of the
// output's size over rect, or "" when it does not raise.
inline std::string sub_image_error(cv::Size size, int work_type, cv::Rect rect) {
    cv::Mat work(size, work_type, cv::Scalar::all(0));
    try {
        cv::Mat view(work, rect);
    } catch (const cv::Exception& e) {
        return e.what();
    }
    return "";
}

// Random layers of premultiplied colour (channels up to alpha), for the tests
// that compare whole images.
template <class T>
cv::Mat random_layer(cv::RNG& rng, int rows, int cols) {
    cv::Mat image(rows, cols, Depth<T>::type);
    for (int y = 0; y < rows; ++y) {
        T* px = image.ptr<T>(y);
        for (int x = 0; x < cols; ++x, px += 4) {
            const int alpha = rng.uniform(0, Depth<T>::S + 1);
            for (int c = 0; c < 3; ++c) px[c] = static_cast<T>(rng.uniform(0, alpha + 1));
            px[3] = static_cast<T>(alpha);
        }
    }
    return image;
}

// Up to ten random layers with offsets inside an output of size, on random
// ports; offsets are often exact halves so that the rounding shows.
template <class T>
std::vector<PortLayer> random_layers(cv::RNG& rng, cv::Size size, int count) {
    std::vector<PortLayer> layers;
    std::vector<int> ports = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    for (int i = 0; i < count; ++i) {
        const int rows = rng.uniform(1, size.height + 1);
        const int cols = rng.uniform(1, size.width + 1);
        // Whole or half positions that round to a place where the layer fits.
        const int x = rng.uniform(0, size.width - cols + 1);
        const int y = rng.uniform(0, size.height - rows + 1);
        const double dx = (x % 2 == 0 && rng.uniform(0, 2) == 1) ? 0.5 : 0.0;
        const double dy = (y % 2 == 0 && rng.uniform(0, 2) == 1) ? -0.5 : 0.0;
        layers.push_back({ports[i], random_layer<T>(rng, rows, cols), {x + dx, y + dy}});
    }
    return layers;
}

// ---------------------------------------------------------------------------
// Scalar reference of the colour model, one output pixel at a time.
namespace reference {

struct Xyz {
    float x, y, z;
};

inline Xyz rgb_to_xyz(float r, float g, float b) {
    const float x = (0.6069f * r + 0.1735f * g) + 0.2003f * b;
    const float y = (0.2989f * r + 0.5866f * g) + 0.1145f * b;
    const float z = 0.0661f * g + 1.1162f * b;
    return {x, y, z};
}

using effect_test::channel_value;

// B, G, R channels of an XYZ colour; unit_exposure selects the v * -1
// negation of the compositors with k fixed at 1.
inline void encode_colour(const Xyz& c, float k, float p, bool unit_exposure, int S, Px& out) {
    const float b = (0.0585f * c.x - 0.1187f * c.y) + 0.9017f * c.z;
    const float g = (1.9985f * c.y - 0.9844f * c.x) - 0.0279f * c.z;
    const float r = (1.9104f * c.x - 0.5338f * c.y) - 0.2891f * c.z;
    const float q = 1.0f / p;
    const float rgb_bgr[3] = {b, g, r};
    for (int i = 0; i < 3; ++i) {
        const float v = rgb_bgr[i];
        const float e = unit_exposure ? expf(v * -1.0f) : expf(-(k * v));
        out[i] = channel_value(powf(1.0f - e, q), S);
    }
}

// Layer pixel under output pixel (x, y), or null when the layer does not
// cover it. Offsets round half to even.
template <class T>
const T* layer_pixel(const PortLayer& l, int x, int y) {
    const int lx = x - static_cast<int>(std::nearbyint(l.offset.x));
    const int ly = y - static_cast<int>(std::nearbyint(l.offset.y));
    if (lx < 0 || ly < 0 || lx >= l.image.cols || ly >= l.image.rows) return nullptr;
    return l.image.ptr<T>(ly) + 4 * lx;
}

template <class T>
Xyz decode(const T* px, const float* table) {
    return rgb_to_xyz(table[px[2]], table[px[1]], table[px[0]]);
}

// Layers in port order, whatever order the list has.
inline std::vector<PortLayer> by_port(std::vector<PortLayer> layers) {
    std::sort(layers.begin(), layers.end(),
              [](const PortLayer& a, const PortLayer& b) { return a.port < b.port; });
    return layers;
}

template <class T>
cv::Mat layer_sum(const std::vector<PortLayer>& unordered, cv::Size size) {
    const int S = Depth<T>::S;
    const auto table = vrlu::make_exposure_table<T>(1.0f, 2.2f);
    const std::vector<PortLayer> layers = by_port(unordered);
    cv::Mat out(size, Depth<T>::type);
    for (int y = 0; y < size.height; ++y) {
        for (int x = 0; x < size.width; ++x) {
            float X = 0, Y = 0, Z = 0, A = 0;
            for (const PortLayer& l : layers) {
                if (const T* px = layer_pixel<T>(l, x, y)) {
                    const Xyz c = decode(px, table.get());
                    X = c.x + X;
                    Y = c.y + Y;
                    Z = c.z + Z;
                    A = static_cast<float>(px[3]) * Depth<T>::inv_S + A;
                }
            }
            Px result;
            encode_colour({X, Y, Z}, 1.0f, 2.2f, true, S, result);
            result[3] = channel_value(A, S);
            for (int c = 0; c < 4; ++c) out.ptr<T>(y)[4 * x + c] = static_cast<T>(result[c]);
        }
    }
    return out;
}

template <class T>
cv::Mat layer_product(const std::vector<PortLayer>& unordered, cv::Size size) {
    const int S = Depth<T>::S;
    const auto table = vrlu::make_exposure_table<T>(1.0f, 2.2f);
    const std::vector<PortLayer> layers = by_port(unordered);
    cv::Mat out(size, Depth<T>::type);
    for (int y = 0; y < size.height; ++y) {
        for (int x = 0; x < size.width; ++x) {
            float X = 0, Y = 0, Z = 0, A = 0;
            for (const PortLayer& l : layers) {
                const T* px = layer_pixel<T>(l, x, y);
                if (!px) continue;
                if (l.port == 0) {
                    const Xyz c = decode(px, table.get());
                    X = c.x, Y = c.y, Z = c.z;
                    A = static_cast<float>(px[3]) * Depth<T>::inv_S;
                } else {
                    const float r = powf(static_cast<float>(px[2]) * Depth<T>::inv_S, 2.2f);
                    const float g = powf(static_cast<float>(px[1]) * Depth<T>::inv_S, 2.2f);
                    const float b = powf(static_cast<float>(px[0]) * Depth<T>::inv_S, 2.2f);
                    const Xyz f = rgb_to_xyz(r, g, b);
                    X = f.x * X, Y = f.y * Y, Z = f.z * Z;
                }
            }
            Px result;
            encode_colour({X, Y, Z}, 1.0f, 2.2f, true, S, result);
            result[3] = channel_value(A, S);
            for (int c = 0; c < 4; ++c) out.ptr<T>(y)[4 * x + c] = static_cast<T>(result[c]);
        }
    }
    return out;
}

template <class T>
cv::Mat layer_radiance(const std::vector<PortLayer>& unordered, cv::Size size, double gamma,
                       double exposure) {
    const int S = Depth<T>::S;
    const float p = static_cast<float>(gamma);
    const float k = static_cast<float>(exposure);
    const auto table = vrlu::make_exposure_table<T>(k, p);
    std::vector<PortLayer> layers = by_port(unordered);
    std::reverse(layers.begin(), layers.end());  // the top of the stack first
    cv::Mat out(size, Depth<T>::type);
    for (int y = 0; y < size.height; ++y) {
        for (int x = 0; x < size.width; ++x) {
            float L[3] = {0, 0, 0}, Tr[3] = {1, 1, 1};
            for (const PortLayer& l : layers) {
                const T* px = layer_pixel<T>(l, x, y);
                if (!px) continue;
                const Xyz c = decode(px, table.get());
                const float r[3] = {c.x, c.y, c.z};
                const float t = 1.0f - static_cast<float>(px[3]) * Depth<T>::inv_S;
                for (int ch = 0; ch < 3; ++ch) {
                    const float d = 1.0f / (1.0f - r[ch] * L[ch]);
                    const float next_L = ((Tr[ch] * Tr[ch]) * r[ch]) * d + L[ch];
                    Tr[ch] = (t * Tr[ch]) * d;
                    L[ch] = next_L;
                }
            }
            Px result;
            encode_colour({L[0], L[1], L[2]}, k, p, false, S, result);
            result[3] = channel_value(1.0f - Tr[1], S);
            for (int c = 0; c < 4; ++c) out.ptr<T>(y)[4 * x + c] = static_cast<T>(result[c]);
        }
    }
    return out;
}

}  // namespace reference

// ---------------------------------------------------------------------------
// Single-layer results worked out by hand from the formulas (decode through
// the (1, 2.2) table, RGB -> XYZ -> RGB with the published constants,
// encode), each checked to lie well away from a rounding boundary. The 16-bit
// inputs are not the 8-bit ones times 257 where that would put a result
// within rounding distance of a half.
struct HandCase {
    const char* what;
    PerDepth in;
    PerDepth out;
};

inline const std::vector<HandCase>& single_layer_hand_cases() {
    static const std::vector<HandCase> cases = {
        // E[0] is about 1.1e-6 (8-bit) and exactly 0 (16-bit): black stays black.
        {"opaque black", {{0, 0, 0, 255}, {0, 0, 0, 65535}}, {{0, 0, 0, 255}, {0, 0, 0, 65535}}},
        {"transparent", {{0, 0, 0, 0}, {0, 0, 0, 0}}, {{0, 0, 0, 0}, {0, 0, 0, 0}}},
        // Mid grey comes back tinted by the blue term of the round trip (16-bit
        // shows it; 8-bit rounds it away).
        {"mid grey",
         {{128, 128, 128, 255}, {32768, 32768, 32768, 65535}},
         {{128, 128, 128, 255}, {32830, 32769, 32741, 65535}}},
        // Half coverage: 128 / 255 * 255 = 128.00001 rounds back to 128.
        {"half-covered grey",
         {{128, 128, 128, 128}, {32768, 32768, 32768, 32768}},
         {{128, 128, 128, 128}, {32830, 32769, 32741, 32768}}},
        // Saturated blue: red's linear amount comes back negative, so red is 0.
        {"saturated blue",
         {{200, 40, 10, 255}, {51400, 10280, 2570, 65535}},
         {{200, 41, 0, 255}, {51467, 10400, 0, 65535}}},
        {"mixed",
         {{64, 128, 192, 255}, {16448, 32896, 49344, 65535}},
         {{64, 128, 192, 255}, {16489, 32890, 49337, 65535}}},
    };
    return cases;
}

// One row of 1x1 layers, one per hand case, side by side.
template <class T>
cv::Mat hand_case_row() {
    const auto& cases = single_layer_hand_cases();
    cv::Mat row(1, static_cast<int>(cases.size()), Depth<T>::type);
    for (size_t i = 0; i < cases.size(); ++i) {
        row(cv::Rect(static_cast<int>(i), 0, 1, 1)).setTo(cases[i].in.get<T>());
    }
    return row;
}

template <class T>
void expect_hand_case_row(const cv::Mat& out, int y = 0) {
    const auto& cases = single_layer_hand_cases();
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        EXPECT_PX(out, static_cast<int>(i), y, cases[i].out.get<T>());
    }
}

}  // namespace layer_test

// StencilDisc's kernel: the disc sample counts, the wrap around the raster's
// edges, and the row spans against a plain scan of the whole window.
#include <algorithm>
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "blur_test_support.h"
#include "effect_host_support.h"

std::vector<effect_test::ExpectedPage> stencil_pages() {
    return {{"Default",
             {{"radius_r", 1, 0, 16},
              {"radius_g", 1, 0, 16},
              {"radius_b", 1, 0, 16},
              {"radius_a", 1, 0, 16}}}};
}

namespace {

using blur_test::compute;
using blur_test::Depth;
using blur_test::make_inputs;
using blur_test::pixel;

template <class T>
class StencilDisc : public testing::Test {};
TYPED_TEST_SUITE(StencilDisc, blur_test::Depths, blur_test::DepthNames);

// One white pixel on transparent black under a full Mask: every pixel whose
// disc holds it averages it with n - 1 zeros, n the disc's sample count.
// Radius 0: 1 sample; 1: the 5-cross (not the diagonals, d2 = 2); 1.5: the
// 3 x 3 square; 2: 13 samples.
TYPED_TEST(StencilDisc, SampleCountsOfAWhitePixel) {
    using T = TypeParam;
    const int S = Depth<T>::S;
    struct Case {
        double radius;
        int samples;
        int reach2;  // the largest dx^2 + dy^2 inside the disc
    };
    for (const Case& c : {Case{0, 1, 0}, Case{1, 5, 1}, Case{1.5, 9, 2}, Case{2, 13, 4}}) {
        SCOPED_TRACE(c.radius);
        cv::Mat input(9, 9, Depth<T>::type, cv::Scalar::all(0));
        blur_test::set_pixel(input, 4, 4, {S, S, S, S});
        const cv::Mat mask(9, 9, Depth<T>::type, cv::Scalar::all(S));
        const cv::Mat out = compute({c.radius, c.radius, c.radius, c.radius},
                                    make_inputs(2, {{0, input, {0, 0}}, {1, mask, {0, 0}}}),
                                    input.size(), Depth<T>::type);
        std::vector<int> codes(c.samples, 0);
        codes[0] = S;
        const int colour = blur_test::colour_mean<T>(codes);
        const int alpha = static_cast<int>(std::nearbyint(float(S) / float(c.samples)));
        if (sizeof(T) == 1) {
            const int expected_alpha[] = {255, 51, 28, 20};
            EXPECT_EQ(alpha, expected_alpha[c.samples == 1 ? 0 : c.samples == 5 ? 1 : c.samples == 9 ? 2 : 3]);
        }
        int lit = 0;
        for (int y = 0; y < 9; ++y) {
            for (int x = 0; x < 9; ++x) {
                const int d2 = (x - 4) * (x - 4) + (y - 4) * (y - 4);
                const cv::Vec4i expected = d2 <= c.reach2 ? cv::Vec4i(colour, colour, colour, alpha)
                                                          : cv::Vec4i(0, 0, 0, 0);
                lit += d2 <= c.reach2;
                ASSERT_EQ(pixel(out, x, y), expected) << "at (" << x << ", " << y << ")";
            }
        }
        EXPECT_EQ(lit, c.samples);
    }
}

// The defaults under a full Mask are the 5-cross in every channel; each
// channel follows its own radius (blue 0, green 1, red 2, alpha 1.5).
TYPED_TEST(StencilDisc, ChannelsFollowTheirOwnRadius) {
    using T = TypeParam;
    const int S = Depth<T>::S;
    cv::Mat input(9, 9, Depth<T>::type, cv::Scalar::all(0));
    blur_test::set_pixel(input, 4, 4, {S, S, S, S});
    const cv::Mat mask(9, 9, Depth<T>::type, cv::Scalar::all(S));
    const cv::Mat out = compute({2, 1, 0, 1.5}, make_inputs(2, {{0, input, {0, 0}}, {1, mask, {0, 0}}}),
                                input.size(), Depth<T>::type);
    const auto mean = [&](int n) {
        std::vector<int> codes(n, 0);
        codes[0] = S;
        return blur_test::colour_mean<T>(codes);
    };
    const auto alpha = [&](int n) { return static_cast<int>(std::nearbyint(float(S) / float(n))); };
    EXPECT_EQ(pixel(out, 4, 4), cv::Vec4i(mean(1), mean(5), mean(13), alpha(9)));
    EXPECT_EQ(pixel(out, 5, 4), cv::Vec4i(0, mean(5), mean(13), alpha(9)));
    EXPECT_EQ(pixel(out, 5, 5), cv::Vec4i(0, 0, mean(13), alpha(9)));
    EXPECT_EQ(pixel(out, 6, 4), cv::Vec4i(0, 0, mean(13), 0));

    const cv::Mat defaults = compute({1, 1, 1, 1}, make_inputs(2, {{0, input, {0, 0}}, {1, mask, {0, 0}}}),
                                     input.size(), Depth<T>::type);
    const cv::Vec4i cross(mean(5), mean(5), mean(5), alpha(5));
    EXPECT_EQ(pixel(defaults, 4, 3), cross);
    EXPECT_EQ(pixel(defaults, 3, 4), cross);
    EXPECT_EQ(pixel(defaults, 4, 4), cross);
    EXPECT_EQ(pixel(defaults, 3, 3), cv::Vec4i(0, 0, 0, 0));
}

// Column 0 with radius 2 reaches columns cols - 2 and cols - 1; row 0 the
// last two rows.
TYPED_TEST(StencilDisc, TheWindowWrapsAroundTheEdges) {
    using T = TypeParam;
    const int S = Depth<T>::S;
    cv::Mat input(6, 7, Depth<T>::type, cv::Scalar::all(0));
    blur_test::set_pixel(input, 5, 0, {0, 0, 0, S});
    blur_test::set_pixel(input, 0, 4, {0, 0, 0, S});
    const cv::Mat mask(6, 7, Depth<T>::type, cv::Scalar::all(S));
    const cv::Mat out = compute({2, 2, 2, 2}, make_inputs(2, {{0, input, {0, 0}}, {1, mask, {0, 0}}}),
                                input.size(), Depth<T>::type);
    EXPECT_EQ(pixel(out, 0, 0)[3], static_cast<int>(std::nearbyint(2.0f * float(S) / 13.0f)));
    EXPECT_EQ(pixel(out, 1, 1)[3], 0);  // (5, 0) is 3 columns away, (0, 4) 3 rows
}

// The Part's scan, written out plainly: the whole (2R + 1)^2 window with a
// wrap per tap and the four disc tests.
template <class T>
cv::Mat full_window_reference(const cv::Mat& input, const cv::Mat& mask, const float radius[4]) {
    const int rows = input.rows, cols = input.cols;
    cv::Mat out(input.size(), input.type(), cv::Scalar::all(0));
    for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < cols; ++x) {
            const cv::Vec<T, 4> m = mask.at<cv::Vec<T, 4>>(y, x);
            float r[4];
            for (int k = 0; k < 4; ++k) r[k] = static_cast<float>(m[k]) * radius[k];
            float rmax = r[0];
            for (int k = 1; k < 4; ++k) rmax = r[k] > rmax ? r[k] : rmax;
            const int R = static_cast<int>(ceilf(rmax));
            int n[4] = {0, 0, 0, 0};
            float s[4] = {0, 0, 0, 0};
            for (int dy = -R; dy <= R; ++dy) {
                const int yy = cv::borderInterpolate(y + dy, rows, cv::BORDER_WRAP);
                for (int dx = -R; dx <= R; ++dx) {
                    const int xx = cv::borderInterpolate(x + dx, cols, cv::BORDER_WRAP);
                    const cv::Vec<T, 4> p = input.at<cv::Vec<T, 4>>(yy, xx);
                    const float d2 = static_cast<float>(dx * dx + dy * dy);
                    for (int k = 0; k < 4; ++k) {
                        if (r[k] * r[k] >= d2) {
                            n[k] += 1;
                            s[k] += k < 3 ? blur_test::exposure<T>(p[k]) : static_cast<float>(p[k]);
                        }
                    }
                }
            }
            cv::Vec4i v(0, 0, 0, 0);
            for (int k = 0; k < 3; ++k) {
                if (n[k] > 0) v[k] = blur_test::encode<T>(s[k] / static_cast<float>(n[k]));
            }
            if (n[3] > 0) {
                const float a = s[3] / static_cast<float>(n[3]);
                v[3] = static_cast<int>(std::nearbyint(std::min(std::max(a, 0.0f), float(Depth<T>::S))));
            }
            blur_test::set_pixel(out, x, y, v);
        }
    }
    return out;
}

// Rows limited to the disc's span visit the same samples in the same order:
// the same bits as the whole window, also on a raster narrower than the
// window, where source columns are met more than once.
TYPED_TEST(StencilDisc, RowSpansGiveTheBitsOfTheWholeWindow) {
    using T = TypeParam;
    cv::RNG rng(17);
    struct Case {
        int rows, cols;
        double r, g, b, a;
    };
    for (const Case& c : {Case{23, 31, 3.7, 1.2, 0.6, 5}, Case{5, 4, 4, 2.5, 6, 0.3},
                          Case{12, 9, 16, 9.9, 0, 12.25}}) {
        SCOPED_TRACE(c.rows * 100 + c.cols);
        const cv::Mat input = blur_test::random_image(rng, c.rows, c.cols, Depth<T>::type);
        const cv::Mat mask = blur_test::random_image(rng, c.rows, c.cols, Depth<T>::type);
        const float radius[4] = {static_cast<float>(c.b) * Depth<T>::inv_S,
                                 static_cast<float>(c.g) * Depth<T>::inv_S,
                                 static_cast<float>(c.r) * Depth<T>::inv_S,
                                 static_cast<float>(c.a) * Depth<T>::inv_S};
        const cv::Mat out = compute({c.r, c.g, c.b, c.a},
                                    make_inputs(2, {{0, input, {0, 0}}, {1, mask, {0, 0}}}),
                                    input.size(), Depth<T>::type);
        EXPECT_EQ(effect_test::first_difference(out, full_window_reference<T>(input, mask, radius)), "");
    }
}

// Beyond 64 pixels at full Mask the window would grow without bound: refused.
TYPED_TEST(StencilDisc, RadiiFarBeyondTheRangeAreRefused) {
    using T = TypeParam;
    cv::RNG rng(19);
    const cv::Mat input = blur_test::random_image(rng, 5, 5, Depth<T>::type);
    const vrlu::InputSet inputs = make_inputs(2, {{0, input, {0, 0}}});
    for (double r : {64.0, 64.5, 1e9}) {
        host::LogCapture log;
        const cv::Mat out = compute({1, 1, r, 1}, inputs, input.size(), Depth<T>::type);
        const bool refused = !log.texts_starting_with("WARNING").empty();
        EXPECT_EQ(refused, r > 64) << r;
        EXPECT_EQ(cv::countNonZero(out.reshape(1)) == 0, r > 64) << r;
    }
}

}  // namespace

// StencilStreak's kernel: segments along the angle, their sample counts, the
// half-to-even striping at a radius of exactly one half, and the clipping
// at the raster's edge.
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "blur_test_support.h"
#include "effect_host_support.h"

std::vector<effect_test::ExpectedPage> stencil_pages() {
    return {{"Default",
             {{"radius_r", 0.1, 0, 1},
              {"radius_g", 0.1, 0, 1},
              {"radius_b", 0.1, 0, 1},
              {"radius_a", 0.1, 0, 1},
              {"angle", 0, 0, 360}}}};
}

namespace {

using blur_test::alpha_mean;
using blur_test::compute;
using blur_test::Depth;
using blur_test::make_inputs;
using blur_test::pixel;

template <class T>
class StencilStreak : public testing::Test {};
TYPED_TEST_SUITE(StencilStreak, blur_test::Depths, blur_test::DepthNames);

// On a raster of 10 rows a radius of 0.05 raster heights under a full Mask
// is exactly 0.5 pixels: x - 0.5 and x + 0.5 round half to even, so an even
// column keeps itself alone and an odd one takes both neighbours.
TYPED_TEST(StencilStreak, HalfPixelRadiusStripesTheColumns) {
    using T = TypeParam;
    const int S = Depth<T>::S;
    cv::Mat input(10, 8, Depth<T>::type, cv::Scalar::all(0));
    const int alpha[8] = {0, 30, 60, 90, 120, 150, 180, 210};
    for (int x = 0; x < 8; ++x) blur_test::set_pixel(input, x, 4, {0, 0, 0, alpha[x]});
    const cv::Mat mask(10, 8, Depth<T>::type, cv::Scalar::all(S));
    for (double angle : {0.0, 180.0}) {
        SCOPED_TRACE(angle);
        const cv::Mat out = compute({0.05, 0.05, 0.05, 0.05, angle},
                                    make_inputs(2, {{0, input, {0, 0}}, {1, mask, {0, 0}}}),
                                    input.size(), Depth<T>::type);
        for (int x = 0; x < 8; ++x) {
            const int expected = x % 2 == 0 ? alpha[x]
                                 : x == 7   ? alpha_mean({alpha[6], alpha[7]})
                                            : alpha_mean({alpha[x - 1], alpha[x], alpha[x + 1]});
            EXPECT_EQ(pixel(out, x, 4)[3], expected) << "column " << x;
        }
    }
}

// Radii of 0, 1 and 2 pixels along the row (angle 0) and the column (90):
// a white pixel is shared by the 2r + 1 pixels whose segment holds it.
// Radii in raster heights: 1 / rows of the 20-row raster is one pixel.
TYPED_TEST(StencilStreak, SegmentSampleCounts) {
    using T = TypeParam;
    const int S = Depth<T>::S;
    for (double angle : {0.0, 90.0}) {
        for (int r : {0, 1, 2}) {
            SCOPED_TRACE(angle + r);
            cv::Mat input(20, 20, Depth<T>::type, cv::Scalar::all(0));
            blur_test::set_pixel(input, 9, 9, {S, S, S, S});
            const cv::Mat mask(20, 20, Depth<T>::type, cv::Scalar::all(S));
            const double p = r / 20.0;
            const cv::Mat out = compute({p, p, p, p, angle},
                                        make_inputs(2, {{0, input, {0, 0}}, {1, mask, {0, 0}}}),
                                        input.size(), Depth<T>::type);
            const int n = 2 * r + 1;
            std::vector<int> codes(n, 0);
            codes[0] = S;
            const int colour = blur_test::colour_mean<T>(codes);
            const int a = static_cast<int>(std::nearbyint(float(S) / float(n)));
            const cv::Vec4i lit(colour, colour, colour, a);
            int count = 0;
            for (int y = 0; y < 20; ++y) {
                for (int x = 0; x < 20; ++x) {
                    const int along = angle == 0 ? x - 9 : y - 9;
                    const int across = angle == 0 ? y - 9 : x - 9;
                    const bool on = across == 0 && std::abs(along) <= r;
                    count += on;
                    ASSERT_EQ(pixel(out, x, y), on ? lit : cv::Vec4i(0, 0, 0, 0)) << x << ", " << y;
                }
            }
            EXPECT_EQ(count, n);
        }
    }
}

// A segment that leaves the raster is clipped: column 0 with a radius of 2
// averages columns 0 to 2 only.
TYPED_TEST(StencilStreak, SegmentsAreClippedAtTheEdge) {
    using T = TypeParam;
    const int S = Depth<T>::S;
    cv::Mat input(20, 6, Depth<T>::type, cv::Scalar::all(0));
    const int alpha[6] = {10, 20, 40, 80, 160, 200};
    for (int x = 0; x < 6; ++x) blur_test::set_pixel(input, x, 0, {0, 0, 0, alpha[x]});
    const cv::Mat mask(20, 6, Depth<T>::type, cv::Scalar::all(S));
    const cv::Mat out = compute({0.1, 0.1, 0.1, 0.1, 0.0},
                                make_inputs(2, {{0, input, {0, 0}}, {1, mask, {0, 0}}}),
                                input.size(), Depth<T>::type);
    EXPECT_EQ(pixel(out, 0, 0)[3], alpha_mean({10, 20, 40}));
    EXPECT_EQ(pixel(out, 2, 0)[3], alpha_mean({10, 20, 40, 80, 160}));
    EXPECT_EQ(pixel(out, 5, 0)[3], alpha_mean({80, 160, 200}));
}

// A Mask channel scales only its own channel's radius.
TYPED_TEST(StencilStreak, EachChannelWalksItsOwnSegment) {
    using T = TypeParam;
    const int S = Depth<T>::S;
    cv::Mat input(20, 9, Depth<T>::type, cv::Scalar::all(0));
    blur_test::set_pixel(input, 4, 3, {S, S, S, S});
    cv::Mat mask(20, 9, Depth<T>::type, cv::Scalar(0, S, 0, S));
    const cv::Mat out = compute({0.1, 0.1, 0.1, 0.1, 0.0},
                                make_inputs(2, {{0, input, {0, 0}}, {1, mask, {0, 0}}}),
                                input.size(), Depth<T>::type);
    std::vector<int> codes(5, 0);
    codes[0] = S;
    const int green = blur_test::colour_mean<T>(codes);
    const int a = static_cast<int>(std::nearbyint(float(S) / 5.0f));
    const int alone = blur_test::colour_mean<T>({S});
    EXPECT_EQ(pixel(out, 4, 3), cv::Vec4i(alone, green, alone, a));
    EXPECT_EQ(pixel(out, 6, 3), cv::Vec4i(0, green, 0, a));
    EXPECT_EQ(pixel(out, 7, 3), cv::Vec4i(0, 0, 0, 0));
}

}  // namespace

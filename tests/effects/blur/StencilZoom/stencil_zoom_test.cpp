// StencilZoom's kernel: the centre pixel, radial segments, and the
// half-to-even striping at a radius of exactly one half.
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
              {"x", 0.5, 0, 1},
              {"y", 0.5, 0, 1}}}};
}

namespace {

using blur_test::alpha_mean;
using blur_test::compute;
using blur_test::Depth;
using blur_test::make_inputs;
using blur_test::pixel;

template <class T>
class StencilZoom : public testing::Test {};
TYPED_TEST_SUITE(StencilZoom, blur_test::Depths, blur_test::DepthNames);

// With an even row and column count the default centre (cols / 2, rows / 2)
// is a pixel: u = (0, 0) there, so each channel's list is the pixel alone,
// however large the radius. With an odd count no pixel is alone.
TYPED_TEST(StencilZoom, TheCentrePixelIsItsOwnMean) {
    using T = TypeParam;
    const int S = Depth<T>::S;
    cv::RNG rng(23);
    for (const cv::Size size : {cv::Size(12, 10), cv::Size(13, 10)}) {
        SCOPED_TRACE(size.width);
        const cv::Mat input = blur_test::random_image(rng, size.height, size.width, Depth<T>::type);
        const cv::Mat mask(size, Depth<T>::type, cv::Scalar::all(S));
        const cv::Mat out = compute({0.3, 0.3, 0.3, 0.3, 0.5, 0.5},
                                    make_inputs(2, {{0, input, {0, 0}}, {1, mask, {0, 0}}}), size,
                                    Depth<T>::type);
        int alone = 0;
        for (int y = 0; y < size.height; ++y) {
            for (int x = 0; x < size.width; ++x) {
                const cv::Vec4i p = pixel(input, x, y);
                const cv::Vec4i own(blur_test::colour_mean<T>({p[0]}), blur_test::colour_mean<T>({p[1]}),
                                    blur_test::colour_mean<T>({p[2]}), p[3]);
                alone += pixel(out, x, y) == own;
            }
        }
        const cv::Vec4i c = pixel(input, 6, 5);
        if (size.width == 12) {
            EXPECT_EQ(pixel(out, 6, 5),
                      cv::Vec4i(blur_test::colour_mean<T>({c[0]}), blur_test::colour_mean<T>({c[1]}),
                                blur_test::colour_mean<T>({c[2]}), c[3]));
            EXPECT_EQ(alone, 1);
        } else {
            EXPECT_EQ(alone, 0);
        }
    }
}

// On the centre's row u = (-1, 0) to its left and (1, 0) to its right; at a
// radius of exactly 0.5 pixels (0.05 raster heights of 10 rows, full Mask)
// the ends round half to even: even columns alone, odd ones with both
// neighbours, on either side of the centre.
TYPED_TEST(StencilZoom, HalfPixelRadiusStripesTheCentreRow) {
    using T = TypeParam;
    const int S = Depth<T>::S;
    cv::Mat input(10, 12, Depth<T>::type, cv::Scalar::all(0));
    int alpha[12];
    for (int x = 0; x < 12; ++x) {
        alpha[x] = 17 * x + 3;
        blur_test::set_pixel(input, x, 5, {0, 0, 0, alpha[x]});
    }
    const cv::Mat mask(10, 12, Depth<T>::type, cv::Scalar::all(S));
    const cv::Mat out = compute({0.05, 0.05, 0.05, 0.05, 0.5, 0.5},
                                make_inputs(2, {{0, input, {0, 0}}, {1, mask, {0, 0}}}),
                                input.size(), Depth<T>::type);
    for (int x = 0; x < 11; ++x) {
        const int expected =
            x % 2 == 0 ? alpha[x] : alpha_mean({alpha[x - 1], alpha[x], alpha[x + 1]});
        EXPECT_EQ(pixel(out, x, 5)[3], expected) << "column " << x;
    }
}

// Segments run along the line from the centre: a pixel straight above the
// centre blurs along its column, not its row.
TYPED_TEST(StencilZoom, SegmentsAreRadial) {
    using T = TypeParam;
    const int S = Depth<T>::S;
    cv::Mat input(20, 20, Depth<T>::type, cv::Scalar::all(0));
    blur_test::set_pixel(input, 10, 3, {0, 0, 0, S});
    const cv::Mat mask(20, 20, Depth<T>::type, cv::Scalar::all(S));
    const cv::Mat out = compute({0.1, 0.1, 0.1, 0.1, 0.5, 0.5},
                                make_inputs(2, {{0, input, {0, 0}}, {1, mask, {0, 0}}}),
                                input.size(), Depth<T>::type);
    const int a = static_cast<int>(std::nearbyint(float(S) / 5.0f));
    // Row 1's segment, rows -1 to 3, is clipped to rows 0 to 3.
    EXPECT_EQ(pixel(out, 10, 1)[3], static_cast<int>(std::nearbyint(float(S) / 4.0f)));
    EXPECT_EQ(pixel(out, 10, 2)[3], a);
    EXPECT_EQ(pixel(out, 10, 5)[3], a);
    EXPECT_EQ(pixel(out, 10, 6)[3], 0);
    EXPECT_EQ(pixel(out, 11, 3)[3], 0);
}

}  // namespace

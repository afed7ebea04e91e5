// The framework's shared pixel utilities and rectangle rules, called
// directly.
#include <cmath>
#include <cstring>
#include <limits>

#include <gtest/gtest.h>
#include <omp.h>

#include "framework/fx.h"
#include "framework/pixel.h"

namespace {

using vrlu::FxRect;
using vrlu::HostRect;

// Calls the framework's pixel, seed, rectangle and loop helpers directly, without loading a
// plug-in or making a host, and compares them with values worked out beforehand. Many tests are
// tables of cases: a row holds the input and the expected result, and a trace names the row when a
// check fails. Integer results and exact float steps are compared for equality; table entries that
// pass through powf and logf get a tolerance. The tests share nothing but the two constants for
// NaN and infinity, so their order does not matter.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// ---------------------------------------------------------------------------
// Exposure tables

TEST(ExposureTable, EightBitEntriesAtGammaTwoPointTwo) {
    const auto e = vrlu::make_exposure_table_8u(1.0f, 2.2f);
    // E[0]: (0.5/256)^2.2 = 1.0948e-6, but 1 - y rounds to 18 float steps
    // below 1 (2^-24 each), so the entry is -ln(1 - 18 * 2^-24) = 1.0729e-6.
    EXPECT_NEAR(e[0], 1.0729e-6, 1e-9);
    // (128.5 / 256)^2.2 = 0.2195, and -ln(1 - 0.2195) = 0.2478.
    EXPECT_NEAR(e[128], 0.2478, 5e-4);
    EXPECT_NEAR(e[254], 4.355, 5e-3);
    EXPECT_NEAR(e[255], 5.451, 5e-3);
}

TEST(ExposureTable, SixteenBitEntriesAtGammaTwoPointTwo) {
    const auto e = vrlu::make_exposure_table_16u(1.0f, 2.2f);
    EXPECT_NEAR(e[32768], 0.2454, 5e-4);
    // The half step keeps the last entry finite: (65535.5 / 65536)^2.2 is about 1 - 1.68e-5, and
    // -ln(1.68e-5) = 10.99.
    EXPECT_NEAR(e[65535], 10.99, 1e-2);
    // ((v + 0.5) / 65536)^2.2 stays below half a float step of 1 up to about
    // v = 24, so 1 - y is exactly 1 and the entry is -(log 1) = -0.0.
    for (int v = 0; v <= 20; ++v) {
        SCOPED_TRACE(v);
        // Equality treats -0.0 and 0.0 as the same, so the sign needs its own check on the next
        // line.
        EXPECT_EQ(e[v], 0.0f);
        EXPECT_TRUE(std::signbit(e[v]));
    }
    EXPECT_GT(e[100], 0.0f);
}

TEST(ExposureTable, NeverDecreasesAndScalesWithExposure) {
    for (float p : {0.5f, 1.0f, 2.2f, 4.0f}) {
        SCOPED_TRACE(p);
        const auto a = vrlu::make_exposure_table_16u(1.0f, p);
        const auto b = vrlu::make_exposure_table_16u(2.0f, p);
        // Starts at 1 because it looks back one entry. ASSERT stops at the first failure, where
        // EXPECT could print thousands of lines.
        for (int v = 1; v < 65536; ++v) ASSERT_LE(a[v - 1], a[v]) << v;
        // Dividing by 2k instead of k is exact in binary floating point.
        for (int v = 0; v < 65536; ++v) ASSERT_EQ(b[v], a[v] / 2) << v;
    }
}

TEST(ExposureTable, EightBitEncodingReturnsEveryValue) {
    const auto e = vrlu::make_exposure_table_8u(1.0f, 2.2f);
    const float q = 1.0f / 2.2f;
    for (int v = 0; v < 256; ++v) {
        // Undoes the table: 1 - exp(-e) restores the power, and the root restores (v + 0.5) / 256.
        // Times 255 that lies within 0.5 of v, so rounding returns v; for v = 128 it is 127.998.
        const float c = powf(1.0f - expf(-e[v]), q);
        EXPECT_EQ(cv::saturate_cast<uint8_t>(255.0f * c), v);
    }
}

TEST(ExposureTable, NonsenseParametersGiveValuesNotFaults) {
    // Pairs each k with each p, sixteen tables in all, including division by zero and powers with
    // NaN.
    for (float k : {0.0f, -1.0f, float(kNaN), float(kInf)}) {
        for (float p : {0.0f, -2.0f, float(kNaN), float(kInf)}) {
            const auto e = vrlu::make_exposure_table_8u(k, p);
            // Whatever comes out is a float; encoding it must stay in range.
            for (int v = 0; v < 256; ++v) {
                const int c = cv::saturate_cast<uint8_t>(255.0f * e[v]);
                ASSERT_GE(c, 0);
                ASSERT_LE(c, 255);
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Port-image paste

template <class T>
cv::Mat solid(int rows, int cols, T b, T g, T r, T a) {
    // Channel order is blue, green, red, alpha, and values are taken at the depth of T without
    // scaling, so opaque is 255 for 8 bits and 65535 for 16.
    return cv::Mat(rows, cols, CV_MAKETYPE(cv::DataType<T>::depth, 4), cv::Scalar(b, g, r, a));
}

TEST(PastePortImage, MismatchedOrUnsupportedTypesChangeNothing) {
    cv::Mat dst = solid<uint8_t>(4, 4, 1, 2, 3, 4);
    const cv::Mat before = dst.clone();
    // An 8-bit destination with a 16-bit source: the paste must do nothing instead of converting.
    vrlu::paste_port_image(dst, solid<uint16_t>(2, 2, 9, 9, 9, 65535), {0, 0});
    EXPECT_EQ(cv::norm(dst, before, cv::NORM_INF), 0);

    cv::Mat fdst(4, 4, CV_32FC1, cv::Scalar(1));
    // Here both types agree, but single-channel float is not a supported format, so the 5s must
    // not appear.
    vrlu::paste_port_image(fdst, cv::Mat(2, 2, CV_32FC1, cv::Scalar(5)), {0, 0});
    EXPECT_EQ(cv::countNonZero(fdst != 1), 0);
}

TEST(PastePortImage, PlacesAtTheFloorOfTheOffsetAndClips) {
    cv::Mat src(1, 3, CV_8UC4);
    // Blue values 10, 20 and 30 identify the source columns, and full alpha makes a pasted pixel
    // replace what lies below it.
    for (int x = 0; x < 3; ++x) src.at<cv::Vec4b>(0, x) = cv::Vec4b(10 * (x + 1), 0, 0, 255);

    struct Case {
        cv::Point2d origin;
        int expect[4];  // blue of dst columns 0..3 in row 0 (0 = untouched)
        int row;
    };
    // An offset is floored, not truncated, which matters for negatives: -0.5 becomes column -1.
    // The last three origins have no int value and must leave the destination untouched.
    const Case cases[] = {
        {{-0.5, 0}, {20, 30, 0, 0}, 0},   // column -1: src column 1 lands on column 0
        {{1.0, 0}, {0, 10, 20, 30}, 0},
        {{2.9, 0}, {0, 0, 10, 20}, 0},    // floor 2, clipped on the right
        {{10.7, -3.2}, {0, 0, 0, 0}, 0},  // wholly outside
        {{-3.0, 0}, {0, 0, 0, 0}, 0},     // wholly left
        {{0, 1.5}, {10, 20, 30, 0}, 1},   // row floor(1.5) = 1
        {{0, -0.25}, {0, 0, 0, 0}, 0},    // row -1: above
        {{kNaN, 0}, {0, 0, 0, 0}, 0},
        {{1e300, 0}, {0, 0, 0, 0}, 0},
        {{-kInf, 0}, {0, 0, 0, 0}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.origin);
        cv::Mat dst(2, 4, CV_8UC4, cv::Scalar::all(0));
        vrlu::paste_port_image(dst, src, c.origin);
        for (int x = 0; x < 4; ++x) EXPECT_EQ(dst.at<cv::Vec4b>(c.row, x)[0], c.expect[x]) << x;
        // The destination has two rows, so 1 - row is the other one; it must stay empty in every
        // case.
        EXPECT_EQ(cv::countNonZero(dst.reshape(1).row(1 - c.row)), 0);
    }
}

TEST(PastePortImage, SourceOverInExactIntegerArithmetic) {
    struct Case {
        int depth;
        double d, s, a, expect;
    };
    // The rule is d * (max - a) / max, truncated, plus s. In the wrapping row 250 * 155 / 255
    // gives 151, and 151 + 200 = 351 wraps to 95 in 8 bits.
    const Case cases[] = {
        {8, 200, 50, 128, 149},          // 200 * 127 / 255 = 99 (truncated) + 50
        {8, 200, 7, 255, 7},             // opaque replaces
        {8, 200, 0, 0, 200},             // all-zero source leaves the pixel
        {8, 250, 200, 100, (250 * 155 / 255 + 200) % 256},  // breaks premultiplication: wraps
        {16, 65535, 0, 0, 65535},
        {16, 40000, 0, 0, 40000},
        {16, 65535, 0, 32768, 32767},    // 65535 * 32767 / 65535
        {16, 1000, 3, 65535, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.depth << " d=" << c.d << " s=" << c.s << " a=" << c.a);
        const int type = c.depth == 8 ? CV_8UC4 : CV_16UC4;
        cv::Mat dst(1, 1, type, cv::Scalar(c.d, c.d, c.d, c.d));
        const cv::Mat src(1, 1, type, cv::Scalar(c.s, c.s, c.s, c.a));
        vrlu::paste_port_image(dst, src, {0, 0});
        cv::Mat channels;
        // Widening to double lets one read serve both the 8-bit and the 16-bit cases.
        dst.convertTo(channels, CV_64FC4);
        const cv::Vec4d px = channels.at<cv::Vec4d>(0, 0);
        EXPECT_EQ(px[0], c.expect);
        EXPECT_EQ(px[2], c.expect);
    }
}

// ---------------------------------------------------------------------------
// Seeded engines

TEST(SeedEngine, SeedsFromTheLowThirtyTwoBits) {
    struct Case {
        double p;
        uint32_t seed;
    };
    // The parameter is scaled by 2^64 and the low 32 bits become the seed. 0.99 gives
    // 0xFD70A3D70A3D7000, whose low half is 171798528. Simple fractions such as 0.25 set only high
    // bits, so their seed is 0. NaN, infinities and out-of-range values become 2^63, which also
    // ends in zeros.
    const Case cases[] = {
        {0.0, 0},           {0.25, 0},          {0.5, 0},          {0.75, 0},
        {1.0, 0},           {0.99, 171798528},  {0.95, 858992640}, {0.1, 2576980480u},
        {1.5, 0},           {kNaN, 0},          {kInf, 0},         {-kInf, 0},
        {-0.5, 0},          // -2^63 exactly: two's complement of itself, low bits 0
        {-1.0, 0},          // below -2^63: 2^63
        {-1e-12, 0x70000000u},  // trunc(-18446744.07...) = -18446744
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.p);
        // The expected seed for this row is computed here, 4294967296 - 18446744 = 4276520552; the
        // seed field in the table is not read for it.
        if (c.p == -1e-12) {
            // 2^64 - 18446744 has low 32 bits 2^32 - 18446744.
            EXPECT_EQ(vrlu::engine_seed(c.p), uint32_t(4294967296.0 - 18446744.0));
        } else {
            EXPECT_EQ(vrlu::engine_seed(c.p), c.seed);
        }
    }
}

TEST(SeedEngine, SeedBitsKeepAllSixtyFourBits) {
    struct Case {
        double p;
        uint64_t bits;
    };
    // Negative values wrap as two's complement: -0.25 scales to -2^62, which is 2^64 - 2^62 = 3 *
    // 2^62.
    const Case cases[] = {
        {0.0, 0},
        {0.25, uint64_t{1} << 62},
        {0.5, uint64_t{1} << 63},
        {1.0, uint64_t{1} << 63},  // 2^64 is out of range
        {0.99, 18262276632972455936ull},  // 0.99 * 2^64, exact in double
        {kNaN, uint64_t{1} << 63},
        {-0.5, uint64_t{1} << 63},  // -2^63: its own two's complement
        {-0.25, uint64_t{3} << 62},
        {-1.0, uint64_t{1} << 63},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.p);
        EXPECT_EQ(vrlu::seed_bits(c.p), c.bits);
        // Ties the two functions together: the engine seed is the low half of the full bits.
        EXPECT_EQ(vrlu::engine_seed(c.p), static_cast<uint32_t>(c.bits));
    }
}

TEST(SeedEngine, SameParameterSameSequenceOnEveryThread) {
    // Both 0.0 and 0.5 give seed 0, so the first draw is that of an engine seeded with 0. The C++
    // standard fixes this generator's sequence, so the number can be written down.
    std::mt19937_64 zero = vrlu::seed_engine({0.0, 0.5}, 1);
    EXPECT_EQ(zero(), 2947667278772165694ull);

    const std::vector<double> params = {0.3};
    std::vector<uint64_t> first(8);
    std::mt19937_64 e = vrlu::seed_engine(params, 0);
    for (auto& v : first) v = e();
    // Threads only add to a reduced counter, and the check is made once after the loop, instead of
    // expectations running inside the parallel region.
    int mismatches = 0;
#pragma omp parallel for reduction(+ : mismatches)
    for (int t = 0; t < 32; ++t) {
        std::mt19937_64 local = vrlu::seed_engine(params, 0);
        for (uint64_t v : first) mismatches += local() != v;
    }
    EXPECT_EQ(mismatches, 0);

    // 0.3 and 0.3 + 2^-32 scale to values that differ only above bit 31.
    std::mt19937_64 a = vrlu::seed_engine({0.3}, 0);
    std::mt19937_64 b = vrlu::seed_engine({0.3 + std::ldexp(1.0, -32)}, 0);
    EXPECT_EQ(vrlu::engine_seed(0.3), vrlu::engine_seed(0.3 + std::ldexp(1.0, -32)));
    EXPECT_EQ(a(), b());
}

// ---------------------------------------------------------------------------
// Depth conversion for colour ports

TEST(ToOutputDepth, EightToSixteenScalesBy257) {
    cv::Mat in(1, 256, CV_8UC4);
    // Alpha runs against the colours, so a conversion that skipped or mixed up the alpha channel
    // would show.
    for (int v = 0; v < 256; ++v) in.at<cv::Vec4b>(0, v) = cv::Vec4b(v, v, v, 255 - v);
    const cv::Mat out = vrlu::to_output_depth(in, CV_16UC4);
    ASSERT_EQ(out.type(), CV_16UC4);
    for (int v = 0; v < 256; ++v) {
        // 65535 / 255 = 257 exactly, so 0 stays 0 and 255 becomes 65535, with no rounding between.
        EXPECT_EQ(out.at<cv::Vec4w>(0, v)[0], v * 257);
        EXPECT_EQ(out.at<cv::Vec4w>(0, v)[3], (255 - v) * 257);
    }
}

TEST(ToOutputDepth, SixteenToEightRoundsToNearest) {
    // 256 by 256 pixels hold each 16-bit value once, with v at row v / 256 and column v % 256.
    cv::Mat in(256, 256, CV_16UC4);
    for (int v = 0; v < 65536; ++v) {
        in.at<cv::Vec4w>(v / 256, v % 256) = cv::Vec4w(v, v, v, v);
    }
    const cv::Mat out = vrlu::to_output_depth(in, CV_8UC4);
    ASSERT_EQ(out.type(), CV_8UC4);
    // The change from 0 to 1 lies between 128 and 129: (256 + 257) / 514 = 0, while (258 + 257) /
    // 514 = 1.
    for (int v = 0; v < 65536; ++v) {
        // v / 257 rounded to nearest, in integers (it never falls on a half).
        ASSERT_EQ(out.at<cv::Vec4b>(v / 256, v % 256)[1], (2 * v + 257) / 514) << v;
    }
}

TEST(ToOutputDepth, SameDepthAndOtherTypesPassUnchanged) {
    const cv::Mat same(2, 2, CV_8UC4, cv::Scalar::all(3));
    // Equal data pointers prove that the input was handed back without copying, so the result
    // shares its pixels.
    EXPECT_EQ(vrlu::to_output_depth(same, CV_8UC4).data, same.data);
    const cv::Mat field(2, 2, CV_32FC1, cv::Scalar(0.5));
    EXPECT_EQ(vrlu::to_output_depth(field, CV_16UC4).data, field.data);
}

// ---------------------------------------------------------------------------
// Rectangles and the render configuration

TEST(Rectangles, UnionTakesEdgesStrictlyBeyond) {
    // The starting box is inside out, so the first finite box united with it moves every edge.
    HostRect a = vrlu::empty_union();
    vrlu::unite(a, {0, 0, 100, 50});
    EXPECT_EQ(a.x0, 0);
    EXPECT_EQ(a.y1, 50);
    vrlu::unite(a, {-20, 10, 40, 80});
    EXPECT_EQ(a.x0, -20);
    EXPECT_EQ(a.y0, 0);
    EXPECT_EQ(a.x1, 100);
    EXPECT_EQ(a.y1, 80);
    // A comparison with NaN is false, so no edge counts as beyond the present one and the union
    // stays as it was.
    vrlu::unite(a, {kNaN, kNaN, kNaN, kNaN});
    EXPECT_EQ(a.x0, -20);
    EXPECT_EQ(a.y1, 80);
    // A box with x1 below x0 still takes part edge by edge.
    vrlu::unite(a, {300, 5, -50, 20});
    // On the x axis, 300 is not below -20 and -50 is not above 100, so neither edge moves.
    EXPECT_EQ(a.x0, -20);
    EXPECT_EQ(a.x1, 100);
}

TEST(Rectangles, UnboundedWhenAnyMemberIsInfiniteOrNaN) {
    EXPECT_FALSE(vrlu::is_unbounded(FxRect{0, 0, 10, 10}));
    EXPECT_TRUE(vrlu::is_unbounded(FxRect{0, 0, kInf, 10}));
    EXPECT_TRUE(vrlu::is_unbounded(FxRect{0, kNaN, 10, 10}));
    EXPECT_TRUE(vrlu::is_unbounded(vrlu::to_fx_rect(vrlu::empty_union())));
    // Fullscreen is marked by plus or minus DBL_MAX, and one such edge is enough. Infinity is a
    // different value and does not count, while the unbounded test above does accept it.
    EXPECT_TRUE(vrlu::is_fullscreen({-DBL_MAX, 0, 1, 1}));
    EXPECT_TRUE(vrlu::is_fullscreen({0, 0, 1, DBL_MAX}));
    EXPECT_FALSE(vrlu::is_fullscreen({-kInf, 0, 1, 1}));
    EXPECT_FALSE(vrlu::is_fullscreen({kNaN, kNaN, kNaN, kNaN}));
}

TEST(Rectangles, MarginEnlargeRoundsHalvesAwayFromZero) {
    FxRect r{10, 20, 100, 50};
    vrlu::enlarge_by_margin(r, 2.5, 1);
    // The margin 2.5 rounds to 3, so x goes from 10 to 7; rounding to even would give 8. The sizes
    // grow by 7, which is 2 * 3 + 1.
    EXPECT_EQ(r.x, 7);
    EXPECT_EQ(r.y, 17);
    EXPECT_EQ(r.width, 107);
    EXPECT_EQ(r.height, 57);
    FxRect empty = vrlu::to_fx_rect(vrlu::empty_union());
    vrlu::enlarge_by_margin(empty, 4, 0);
    // A finite margin cannot change an infinite size, so an empty union still shows as empty after
    // being enlarged.
    EXPECT_EQ(empty.width, -kInf);
}

TEST(RenderConfig, CopiesSettingsAndTruncatesTheFrame) {
    vrlu::RenderSettings settings{};
    // Each byte holds its own index, so a copied value tells which offset it came from.
    for (int i = 0; i < 128; ++i) settings.bytes[i] = uint8_t(i);
    const vrlu::RenderConfig c = vrlu::make_render_config(&settings, 12.9);
    EXPECT_EQ(c.frame, 12);
    // The block covers bytes 16 to 95, and the eight words follow from 96 to 127, read with the
    // lowest byte first.
    EXPECT_EQ(c.settings_block[0], 16);
    EXPECT_EQ(c.settings_block[79], 95);
    EXPECT_EQ(c.settings_words[0], 96 | 97 << 8 | 98 << 16 | 99 << 24);
    EXPECT_EQ(c.settings_words[7], 124 | 125 << 8 | 126 << 16 | 127 << 24);
    // Truncation goes towards zero, so -0.5 gives 0 where a floor would give -1. NaN also gives 0,
    // and values beyond the int range stop at its limits.
    EXPECT_EQ(vrlu::make_render_config(&settings, -0.5).frame, 0);
    EXPECT_EQ(vrlu::make_render_config(&settings, kNaN).frame, 0);
    EXPECT_EQ(vrlu::make_render_config(&settings, 1e300).frame, INT32_MAX);
    EXPECT_EQ(vrlu::make_render_config(&settings, -kInf).frame, INT32_MIN);
}

// ---------------------------------------------------------------------------
// The parallel loop

TEST(ParallelForStatic, RethrowsTheFirstExceptionAfterTheLoop) {
    std::vector<int> done(64, 0);
    EXPECT_THROW(vrlu::parallel_for_static(64,
                                           [&](int i) {
                                               // Marked before the throw, so the eight iterations
                                               // that fail (3, 11, up to 59) are counted as well.
                                               // Each iteration writes only its own element, so no
                                               // lock is needed.
                                               done[i] = 1;
                                               if (i % 8 == 3) throw std::runtime_error("row");
                                           }),
                 std::runtime_error);
    // Every iteration still ran: an exception ends only its own iteration.
    EXPECT_EQ(std::count(done.begin(), done.end(), 1), 64);
}

}  // namespace

namespace {

TEST(PlacementRect, RoundsHalvesToEvenAndRefusesWhatNoRasterHolds) {
    // Three rows by five columns, so the expected rectangle is 5 wide and 3 high.
    const cv::Mat image(3, 5, CV_8UC4);
    struct Case {
        cv::Point2d offset;
        bool placed;
        int x, y;
    };
    // Halves go to the even neighbour: 2.5 to 2, 3.5 to 4, -1.5 to -2. The third row is the
    // largest double below 0.5, which adding 0.5 and flooring would turn into 1.
    const Case cases[] = {
        {{2.5, 3.5}, true, 2, 4},
        {{-0.5, -1.5}, true, 0, -2},
        {{0.49999999999999994, 7.0}, true, 0, 7},
        {{2147483642.0, 0}, true, 2147483642, 0},  // x + 5 is INT_MAX
        {{2147483643.0, 0}, false, 0, 0},          // x + 5 overflows
        {{-2147483648.0, 0}, true, INT_MIN, 0},
        {{-2147483649.0, 0}, false, 0, 0},
        {{kNaN, 0}, false, 0, 0},
        {{0, kInf}, false, 0, 0},
        {{-1e300, 0}, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.offset);
        const std::optional<cv::Rect> r = vrlu::placement_rect(image, c.offset);
        ASSERT_EQ(r.has_value(), c.placed);
        // A refused offset yields no rectangle, so there is nothing to read below.
        if (!c.placed) continue;
        EXPECT_EQ(r->x, c.x);
        EXPECT_EQ(r->y, c.y);
        EXPECT_EQ(r->width, 5);
        EXPECT_EQ(r->height, 3);
    }
}

}  // namespace

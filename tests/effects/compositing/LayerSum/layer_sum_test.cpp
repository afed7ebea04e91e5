// LayerSum called directly: the sum in XYZ, alpha saturation, placement,
// port order, depth conversion, refusals and thread-count independence.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

#include "host/log_capture.h"
#include "layer_test_support.h"

namespace {

using namespace layer_test;

// Holds what a LayerSum test needs for one channel type: a new effect for each test, and the
// full-scale value and Mat type that Depth<T> gives. Each test builds a list of {port, image,
// offset} entries, turns it into an input set with make_inputs and runs the effect. Where it
// matters whether a pixel was written, the run goes onto sentinel_output, so a written zero and an
// untouched pixel look different. The tests reach these members through this->, because the base
// class depends on T.
template <class T>
class LayerSum : public ::testing::Test {
protected:
    std::unique_ptr<vrlu::Fx> fx{vrlu::make_fx()};
    static constexpr int kMax = Depth<T>::S;
    static constexpr int kType = Depth<T>::type;
};
TYPED_TEST_SUITE(LayerSum, Depths, DepthNames);

TYPED_TEST(LayerSum, SingleLayerHandValues) {
    const cv::Mat row = hand_case_row<TypeParam>();
    const cv::Mat out =
        compute_new(*this->fx, make_inputs({{0, row, {0, 0}}}), row.size(), this->kType);
    expect_hand_case_row<TypeParam>(out);
}

// Two half-covered mid greys, the second one pixel to the right: where they
// overlap the light amounts add (E[128] = 0.2478 twice, screen-like: a
// lighter grey) and the coverage 128/255 + 128/255 = 1.0039 saturates; where
// they do not, each is the single-layer result.
TYPED_TEST(LayerSum, OverlapAddsLightAndSaturatesAlpha) {
    using T = TypeParam;
    // The first list is the 8-bit case and the second the 16-bit one. 32768 is not 128 * 257 =
    // 32896, so the depths are two separate cases and not one scaled into the other.
    const PerDepth grey{{128, 128, 128, 128}, {32768, 32768, 32768, 32768}};
    // The 16-bit colours come back up to 62 away from 32768. That is under a quarter of an 8-bit
    // step (257), so the 8-bit values stay at 128.
    const PerDepth single{{128, 128, 128, 128}, {32830, 32769, 32741, 32768}};
    // The 16-bit alpha sum is 32768 + 32768 = 65536, just one above full scale, so a missing clamp
    // would show here.
    const PerDepth both{{167, 166, 166, 255}, {42684, 42614, 42581, 65535}};
    const cv::Mat layer = solid<T>(2, 2, grey.get<T>());
    // Layer 0 covers columns 0 and 1, layer 1 covers columns 1 and 2, so column 1 is the overlap.
    const cv::Mat out =
        compute_new(*this->fx, make_inputs({{0, layer, {0, 0}}, {1, layer, {1, 0}}}),
                    cv::Size(3, 2), this->kType);
    for (int y = 0; y < 2; ++y) {
        EXPECT_PX(out, 0, y, single.get<T>());
        EXPECT_PX(out, 1, y, both.get<T>());
        EXPECT_PX(out, 2, y, single.get<T>());
    }
}

TYPED_TEST(LayerSum, CoverageOfTenOpaqueLayersSaturates) {
    using T = TypeParam;
    const cv::Mat layer = solid<T>(1, 1, {0, 0, 0, double(this->kMax)});
    std::vector<PortLayer> layers;
    // One layer goes on each of the ten ports. The 8-bit alphas add up to 2550, which would wrap
    // to 246 if the sum were cut to its low byte and not clamped.
    for (int port = 0; port < 10; ++port) layers.push_back({port, layer, {0, 0}});
    const cv::Mat out = compute_new(*this->fx, make_inputs(layers), cv::Size(1, 1), this->kType);
    EXPECT_EQ(pixel(out, 0, 0)[3], this->kMax);
}

// A pixel no layer covers keeps the accumulator's start, which encodes to 0.
TYPED_TEST(LayerSum, UncoveredPixelsAreTransparentBlack) {
    using T = TypeParam;
    const cv::Mat layer =
        solid<T>(1, 1, {double(this->kMax), double(this->kMax), 0, double(this->kMax)});
    // The output starts as the sentinel, so zeros around the layer show that uncovered pixels are
    // written and not skipped.
    const cv::Mat out =
        compute(*this->fx, make_inputs({{4, layer, {1, 1}}}), sentinel_output(3, 3, this->kType));
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 3; ++x) {
            // The centre is the one pixel the layer covers, so it is left out.
            if (x != 1 || y != 1) {
                EXPECT_PX(out, x, y, Px(0, 0, 0, 0));
            }
        }
    }
}

TYPED_TEST(LayerSum, NoValidLayerWritesTransparentBlackEverywhere) {
    // An input set without images is a normal run that clears the output, unlike the refusals
    // further down, which leave the sentinel in place.
    const cv::Mat out = compute(*this->fx, vrlu::InputSet(10), sentinel_output(2, 3, this->kType));
    EXPECT_TRUE(all_equal(out, Px(0, 0, 0, 0)));
}

// Offsets round half to even: 2.5 -> 2, 3.5 -> 4.
TYPED_TEST(LayerSum, FractionalOffsetsRoundHalfToEven) {
    using T = TypeParam;
    struct Case {
        cv::Point2d offset;
        cv::Point at;
    };
    // -0.5 rounds to 0 and so stays inside the image, where rounding away from zero would give -1
    // and a refusal. 1.4999 and 0.5001 both go to 1, from either side.
    const Case cases[] = {
        {{2.5, 3.5}, {2, 4}},  {{3.5, 2.5}, {4, 2}},       {{0.5, 1.5}, {0, 2}},
        {{-0.5, 0.0}, {0, 0}}, {{1.4999, 0.5001}, {1, 1}}, {{2.0, 4.0}, {2, 4}},
    };
    // Opaque black differs from an uncovered pixel in alpha alone, which is enough to show where
    // the layer landed.
    const PerDepth opaque_black{{0, 0, 0, 255}, {0, 0, 0, 65535}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "offset " << c.offset);
        const cv::Mat layer = solid<T>(1, 1, opaque_black.get<T>());
        const cv::Mat out = compute_new(*this->fx, make_inputs({{0, layer, c.offset}}),
                                        cv::Size(5, 5), this->kType);
        for (int y = 0; y < 5; ++y) {
            for (int x = 0; x < 5; ++x) {
                EXPECT_PX(out, x, y,
                          (cv::Point(x, y) == c.at ? opaque_black.get<T>() : Px(0, 0, 0, 0)));
            }
        }
    }
}

// Ports differ only in their place in the summation order.
TYPED_TEST(LayerSum, EveryPortAloneGivesTheSameResult) {
    using T = TypeParam;
    const cv::Mat row = hand_case_row<T>();
    for (int port = 0; port < 10; ++port) {
        SCOPED_TRACE(testing::Message() << "layer" << port);
        const cv::Mat out =
            compute_new(*this->fx, make_inputs({{port, row, {0, 0}}}), row.size(), this->kType);
        expect_hand_case_row<T>(out);
    }
}

TYPED_TEST(LayerSum, OverlappingLayersMatchTheReference) {
    using T = TypeParam;
    // The seed is fixed, so a failure can be repeated, and sizeof(T) gives each depth its own
    // sequence.
    cv::RNG rng(0x5u + sizeof(T));
    const cv::Size size(23, 17);
    for (int round = 0; round < 4; ++round) {
        // The four rounds use 3, 5, 7 and 9 layers, drawn from one continuing generator.
        const std::vector<PortLayer> layers = random_layers<T>(rng, size, 3 + 2 * round);
        const cv::Mat out = compute_new(*this->fx, make_inputs(layers), size, this->kType);
        const cv::Mat expected = reference::layer_sum<T>(layers, size);
        EXPECT_TRUE(identical(out, expected)) << difference(out, expected);
    }
}

// An image of the other depth is first brought to the output's depth (x257 up,
// /257 down), so it gives what that converted image gives.
TYPED_TEST(LayerSum, LayerOfTheOtherDepthIsConverted) {
    using T = TypeParam;
    const PerDepth grey{{128, 64, 200, 255}, {128 * 257, 64 * 257, 200 * 257, 65535}};
    const bool output_8u = sizeof(T) == 1;
    const cv::Mat own = solid<T>(2, 2, grey.get<T>());
    // Holds the same grey in the depth the output does not have: for an 8-bit output the 16-bit
    // values, for example 128 * 257 = 32896.
    const cv::Mat other(2, 2, Depth<T>::other_type, output_8u ? grey.v16 : grey.v8);
    const cv::Mat from_own =
        compute_new(*this->fx, make_inputs({{2, own, {1, 0}}}), {3, 2}, this->kType);
    const cv::Mat from_other =
        compute_new(*this->fx, make_inputs({{2, other, {1, 0}}}), {3, 2}, this->kType);
    EXPECT_TRUE(identical(from_own, from_other)) << difference(from_own, from_other);
}

TYPED_TEST(LayerSum, ResultDoesNotDependOnTheThreadCount) {
    using T = TypeParam;
    cv::RNG rng(0x77u);
    // Neither 97 nor 61 divides by 2, 3 or 8, so rows or columns cannot be shared out evenly among
    // the threads.
    const cv::Size size(97, 61);
    const vrlu::InputSet inputs = make_inputs(random_layers<T>(rng, size, 10));
    const cv::Mat one =
        with_threads(1, [&] { return compute_new(*this->fx, inputs, size, this->kType); });
    for (int threads : {2, 3, 8}) {
        SCOPED_TRACE(threads);
        const cv::Mat many = with_threads(
            threads, [&] { return compute_new(*this->fx, inputs, size, this->kType); });
        EXPECT_TRUE(identical(one, many)) << difference(one, many);
    }
}

TYPED_TEST(LayerSum, LogsItsComputeLine) {
    // The capture has to exist before the call. Comparing the whole list also shows that a run
    // without layers logs no warning.
    host::LogCapture log;
    compute_new(*this->fx, vrlu::InputSet(10), {1, 1}, this->kType);
    EXPECT_EQ(log.texts(), std::vector<std::string>{"MyFx::compute"});
}

// A region outside the working image is refused by OpenCV's sub-image
// constructor; its text is logged and the output is not written, even where
// earlier layers were already added.
TYPED_TEST(LayerSum, RegionOutsideTheOutputIsRefused) {
    using T = TypeParam;
    struct Case {
        const char* what;
        cv::Size layer;
        cv::Point2d offset;
    };
    const Case cases[] = {
        {"past the right edge", {2, 1}, {2.5, 0}},  // lands at 2: columns 2..3 of 3
        {"left of the origin", {1, 1}, {-0.51, 0}},
        {"above the origin", {1, 1}, {0, -1}},
        {"taller than the output", {1, 3}, {0, 0}},
    };
    const cv::Size size(3, 2);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const cv::Mat good = solid<T>(1, 1, {1, 1, 1, 1});
        // solid takes rows before columns, the reverse of cv::Size.
        const cv::Mat bad = solid<T>(c.layer.height, c.layer.width, {1, 1, 1, 1});
        const cv::Rect region(cvRound(c.offset.x), cvRound(c.offset.y), c.layer.width,
                              c.layer.height);
        // The expected text comes from OpenCV itself for the same region, so the wording is not
        // spelled out here. An empty text would mean the region fits and the case tests nothing.
        const std::string error = sub_image_error(size, CV_32FC4, region);
        ASSERT_FALSE(error.empty());
        host::LogCapture log;
        const cv::Mat out = compute(*this->fx, make_inputs({{0, good, {0, 0}}, {5, bad, c.offset}}),
                                    sentinel_output(size.height, size.width, this->kType));
        EXPECT_EQ(log.texts(), (std::vector<std::string>{"MyFx::compute", error}));
        EXPECT_TRUE(identical(out, sentinel_output(size.height, size.width, this->kType)));
    }
}

// Inputs that have no sound reading are refused with a warning before
// anything is written.
TYPED_TEST(LayerSum, UnreadableInputsAreRefusedWithAWarning) {
    using T = TypeParam;
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* what;
        cv::Mat image;
        cv::Point2d offset;
    };
    // In the fourth case the start still fits an int, but 2147483646 + 4 columns passes
    // 2147483647. The last two cases each break one condition: three channels of the right depth,
    // then four channels of the wrong one.
    const Case cases[] = {
        {"NaN offset", solid<T>(1, 1, {1, 1, 1, 1}), {nan, 0}},
        {"infinite offset", solid<T>(1, 1, {1, 1, 1, 1}), {0, -inf}},
        {"offset beyond the int range", solid<T>(1, 1, {1, 1, 1, 1}), {1e12, 0}},
        {"region end beyond the int range", solid<T>(1, 4, {1, 1, 1, 1}), {2147483646.0, 0}},
        {"three channels",
         cv::Mat(1, 1, CV_MAKETYPE(cv::DataType<T>::depth, 3), cv::Scalar::all(1)),
         {0, 0}},
        {"float channels", cv::Mat(1, 1, CV_32FC4, cv::Scalar::all(0.5)), {0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        host::LogCapture log;
        const cv::Mat out = compute(
            *this->fx,
            make_inputs({{0, solid<T>(1, 1, {1, 1, 1, 1}), {0, 0}}, {3, c.image, c.offset}}),
            sentinel_output(2, 2, this->kType));
        const std::vector<std::string> warnings = log.texts_starting_with("WARNING");
        // This has to be an ASSERT, since the next line indexes the list.
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_NE(warnings[0].find("layer3"), std::string::npos) << warnings[0];
        EXPECT_EQ(log.texts().size(), 2u);
        EXPECT_TRUE(identical(out, sentinel_output(2, 2, this->kType)));
    }
}

TEST(LayerSumOutput, OutputOfAnotherTypeIsRefused) {
    std::unique_ptr<vrlu::Fx> fx(vrlu::make_fx());
    host::LogCapture log;
    // The layer is a valid 8-bit image, so only the three-channel output can cause the refusal.
    // The fill of 9 would reveal any write.
    cv::Mat out(2, 2, CV_8UC3, cv::Scalar::all(9));
    compute(*fx, make_inputs({{0, solid<uint8_t>(1, 1, {1, 1, 1, 1}), {0, 0}}}), out);
    EXPECT_EQ(log.texts_starting_with("WARNING").size(), 1u);
    EXPECT_TRUE(identical(out, cv::Mat(2, 2, CV_8UC3, cv::Scalar::all(9))));
}

}  // namespace

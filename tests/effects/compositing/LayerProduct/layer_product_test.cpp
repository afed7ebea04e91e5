// LayerProduct called directly: the base layer, the filters multiplying in
// XYZ, the base requirement, placement, depth conversion, refusals and
// thread-count independence.
#include <gtest/gtest.h>

#include <memory>

#include "host/log_capture.h"
#include "layer_test_support.h"

namespace {

using namespace layer_test;

// Each test runs once per channel type in Depths, and gtest builds a fresh fixture for every test,
// so no effect object passes from one test to another. The test bodies reach the members through
// this-> because the base class depends on the type parameter.
template <class T>
class LayerProduct : public ::testing::Test {
protected:
    // Where a test calls compute in a loop, the calls share this one effect, so a result that
    // depended on an earlier call would show up as a mismatch.
    std::unique_ptr<vrlu::Fx> fx{vrlu::make_fx()};
    static constexpr int kMax = Depth<T>::S;
    static constexpr int kType = Depth<T>::type;
};
TYPED_TEST_SUITE(LayerProduct, Depths, DepthNames);

// The 8-bit pixel comes first, the 16-bit one second, and get<T>() picks by channel type. Channels
// are in B, G, R, A order.
const PerDepth kGrey{{128, 128, 128, 255}, {32768, 32768, 32768, 65535}};
// The grey after decoding, XYZ and encoding with no filter. In 8 bits it returns to its own codes,
// but in 16 bits the trip shifts them: 32768 becomes 32830, 32769 and 32741. Tests of the base
// alone must therefore expect these values and not kGrey.
const PerDepth kGreyOut{{128, 128, 128, 255}, {32830, 32769, 32741, 65535}};
// A white filter gives r = g = b = powf(S * (1/S), 2.2) = 1 exactly, so it
// multiplies X, Y, Z of the grey by the row sums 0.9807, 1.0 and 1.1823:
// the result turns blue instead of staying grey.
const PerDepth kGreyUnderWhite{{137, 129, 123, 255}, {35199, 32935, 31396, 65535}};

TYPED_TEST(LayerProduct, BaseAloneHandValues) {
    const cv::Mat row = hand_case_row<TypeParam>();
    const cv::Mat out =
        compute_new(*this->fx, make_inputs({{0, row, {0, 0}}}), row.size(), this->kType);
    // LayerRadiance checks its single layer against this same row, so a change to the shared
    // values affects both effects' tests.
    expect_hand_case_row<TypeParam>(out);
}

// Without "layer0" nothing is drawn and nothing is written, whatever filters
// are connected.
TYPED_TEST(LayerProduct, WithoutTheBaseTheOutputIsUntouched) {
    using T = TypeParam;
    host::LogCapture log;
    const cv::Mat filter = solid<T>(2, 2, kGrey.get<T>());
    const cv::Mat out = compute(*this->fx, make_inputs({{3, filter, {0, 0}}, {9, filter, {0, 0}}}),
                                sentinel_output(2, 2, this->kType));
    // Starting from the sentinel instead of zeros is what tells "not written" apart from "written
    // as transparent black".
    EXPECT_TRUE(identical(out, sentinel_output(2, 2, this->kType)));
    // The list must match exactly: a missing base is a normal outcome and logs nothing beyond the
    // call's own entry.
    EXPECT_EQ(log.texts(), std::vector<std::string>{"MyFx::compute"});
}

// A filter's alpha is never read: white with any coverage acts as white,
// and black, transparent or not, turns the colour black while the base's
// coverage stays.
TYPED_TEST(LayerProduct, FilterColourMultipliesAndItsAlphaIsIgnored) {
    using T = TypeParam;
    const double S = this->kMax;
    const Px base_alpha = kGrey.get<T>();
    const Px black_kept(0, 0, 0, base_alpha[3]);
    struct Case {
        const char* what;
        Px filter;
        Px expected;
    };
    const Case cases[] = {
        {"opaque white", {S, S, S, S}, kGreyUnderWhite.get<T>()},
        {"transparent white", {S, S, S, 0}, kGreyUnderWhite.get<T>()},
        {"half-covered white", {S, S, S, 128}, kGreyUnderWhite.get<T>()},
        {"transparent", {0, 0, 0, 0}, black_kept},
        {"opaque black", {0, 0, 0, S}, black_kept},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const cv::Mat out = compute_new(*this->fx,
                                        make_inputs({{0, solid<T>(1, 1, kGrey.get<T>()), {0, 0}},
                                                     {1, solid<T>(1, 1, c.filter), {0, 0}}}),
                                        {1, 1}, this->kType);
        EXPECT_PX(out, 0, 0, c.expected);
    }
}

// Base over columns 0..1, a black filter over columns 1..2: the overlap is
// black with the base's coverage, the base alone keeps its colour, and the
// filter outside the base leaves transparent black.
TYPED_TEST(LayerProduct, FilterActsOnlyInsideTheBase) {
    using T = TypeParam;
    const cv::Mat base = solid<T>(1, 2, kGrey.get<T>());
    const cv::Mat filter = solid<T>(1, 2, {0, 0, 0, double(this->kMax)});
    const cv::Mat out = compute(*this->fx, make_inputs({{0, base, {0, 0}}, {6, filter, {1, 0}}}),
                                sentinel_output(1, 4, this->kType));
    EXPECT_PX(out, 0, 0, kGreyOut.get<T>());
    EXPECT_PX(out, 1, 0, Px(0, 0, 0, kGrey.get<T>()[3]));
    EXPECT_PX(out, 2, 0, Px(0, 0, 0, 0));
    // No layer reaches column 3, yet its sentinel is gone: once a base is present, the whole
    // raster is written, not just the part under the layers.
    EXPECT_PX(out, 3, 0, Px(0, 0, 0, 0));
}

// A black 1x1 filter at (1.5, 2.5) lands on (2, 2).
TYPED_TEST(LayerProduct, FilterAtHalfOffsetLandsOnTheEvenPixel) {
    using T = TypeParam;
    const cv::Mat base = solid<T>(4, 4, kGrey.get<T>());
    // Alpha 0 still blackens the pixel, since only the filter's colour counts.
    const cv::Mat filter = solid<T>(1, 1, {0, 0, 0, 0});
    // The two offsets tell the rounding rules apart: rounding halves up would give (2, 3), and
    // truncating would give (1, 2).
    const cv::Mat out = compute_new(
        *this->fx, make_inputs({{0, base, {0, 0}}, {2, filter, {1.5, 2.5}}}), {4, 4}, this->kType);
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 4; ++x) {
            const bool under_filter = x == 2 && y == 2;
            EXPECT_PX(out, x, y, under_filter ? Px(0, 0, 0, kGrey.get<T>()[3]) : kGreyOut.get<T>());
        }
    }
}

// Overlapping filters multiply one after another in port order.
TYPED_TEST(LayerProduct, OverlappingFiltersMatchTheReference) {
    using T = TypeParam;
    cv::RNG rng(0x3u + sizeof(T));
    const cv::Size size(19, 23);
    for (int round = 0; round < 4; ++round) {
        // The rounds use 4, 6, 8 and 10 layers.
        std::vector<PortLayer> layers = random_layers<T>(rng, size, 4 + 2 * round);
        // Outside the base the result is transparent black whatever the filters hold, so a small
        // base would leave little of the multiplication to compare.
        layers[0].image = random_layer<T>(rng, size.height, size.width);  // a base covering all
        layers[0].offset = {0, 0};
        const cv::Mat out = compute_new(*this->fx, make_inputs(layers), size, this->kType);
        const cv::Mat expected = reference::layer_product<T>(layers, size);
        // The comparison is bit for bit, so the reference has to keep the same order of float
        // operations as the effect.
        EXPECT_TRUE(identical(out, expected)) << difference(out, expected);
    }
}

// The output depth stays fixed while base and filter change depth separately. The filter is
// shifted one column on a 3x2 output, so column 0 shows the base alone and column 1 the product.
TYPED_TEST(LayerProduct, LayersOfTheOtherDepthAreConverted) {
    using T = TypeParam;
    // A code c in 8 bits and 257 * c in 16 bits are the same fraction of full scale: 200 / 255 =
    // 51400 / 65535. Both versions thus describe one colour exactly, and the results can be
    // required to be identical.
    const PerDepth base{{128, 64, 200, 255}, {128 * 257, 64 * 257, 200 * 257, 65535}};
    const PerDepth filter{{250, 90, 30, 0}, {250 * 257, 90 * 257, 30 * 257, 0}};
    const int other = Depth<T>::other_type;
    const auto run = [&](int base_type, int filter_type) {
        const auto image = [](int image_type, const PerDepth& px) {
            return cv::Mat(2, 2, image_type, image_type == CV_8UC4 ? px.v8 : px.v16);
        };
        return compute_new(*this->fx,
                           make_inputs({{0, image(base_type, base), {0, 0}},
                                        {4, image(filter_type, filter), {1, 0}}}),
                           {3, 2}, this->kType);
    };
    const cv::Mat own = run(this->kType, this->kType);
    for (const auto& types :
         {std::pair{other, this->kType}, {this->kType, other}, {other, other}}) {
        const cv::Mat mixed = run(types.first, types.second);
        EXPECT_TRUE(identical(own, mixed)) << difference(own, mixed);
    }
}

// Tried with the base itself and with a filter over a valid base. In both cases the refusal leaves
// the output untouched, so nothing may be written before every region has been accepted.
TYPED_TEST(LayerProduct, RegionOutsideTheOutputIsRefused) {
    using T = TypeParam;
    const cv::Size size(3, 3);
    for (const int port : {0, 7}) {
        SCOPED_TRACE(testing::Message() << "layer" << port);
        const cv::Point2d offset(0.5, 2.5);  // lands at (0, 2): rows 2..3 of 3
        const cv::Mat outside = solid<T>(2, 1, {1, 1, 1, 1});
        std::vector<PortLayer> layers = {{port, outside, offset}};
        // Without a base the call would end with nothing drawn and the bad filter region would
        // never be reported.
        if (port != 0) layers.push_back({0, solid<T>(3, 3, {1, 1, 1, 1}), {0, 0}});
        // Built before the capture starts, so that anything logged here stays out of the exact
        // list compared below.
        const std::string error = sub_image_error(size, CV_32FC4, {0, 2, 1, 2});
        host::LogCapture log;
        const cv::Mat out =
            compute(*this->fx, make_inputs(layers), sentinel_output(3, 3, this->kType));
        EXPECT_EQ(log.texts(), (std::vector<std::string>{"MyFx::compute", error}));
        EXPECT_TRUE(identical(out, sentinel_output(3, 3, this->kType)));
    }
}

// A float image is neither of the two supported depths. The base is valid, so the untouched output
// comes from the filter's refusal and not from a missing base.
TYPED_TEST(LayerProduct, UnreadableFilterIsRefusedWithAWarning) {
    using T = TypeParam;
    host::LogCapture log;
    const cv::Mat out =
        compute(*this->fx,
                make_inputs({{0, solid<T>(1, 1, kGrey.get<T>()), {0, 0}},
                             {1, cv::Mat(1, 1, CV_32FC4, cv::Scalar::all(1)), {0, 0}}}),
                sentinel_output(1, 1, this->kType));
    const std::vector<std::string> warnings = log.texts_starting_with("WARNING");
    // Must stop the test on failure, because the next line reads warnings[0].
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("layer1"), std::string::npos) << warnings[0];
    EXPECT_TRUE(identical(out, sentinel_output(1, 1, this->kType)));
}

TYPED_TEST(LayerProduct, ResultDoesNotDependOnTheThreadCount) {
    using T = TypeParam;
    cv::RNG rng(0x91u);
    // Both sides are prime, so 2, 5 or 8 threads cannot split the rows or columns evenly.
    const cv::Size size(83, 67);
    std::vector<PortLayer> layers = random_layers<T>(rng, size, 10);
    // A base over the full size lets the filters act on every pixel, whichever thread handles it.
    layers[0].image = random_layer<T>(rng, size.height, size.width);
    layers[0].offset = {0, 0};
    const vrlu::InputSet inputs = make_inputs(layers);
    const cv::Mat one =
        with_threads(1, [&] { return compute_new(*this->fx, inputs, size, this->kType); });
    for (int threads : {2, 5, 8}) {
        SCOPED_TRACE(threads);
        const cv::Mat many = with_threads(
            threads, [&] { return compute_new(*this->fx, inputs, size, this->kType); });
        EXPECT_TRUE(identical(one, many)) << difference(one, many);
    }
}

}  // namespace

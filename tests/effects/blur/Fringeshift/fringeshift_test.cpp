// Fringeshift called directly: the identity at radius 0 and the alpha union,
// disc impulse responses worked out from the weights 1 / (pi rho^2), the
// radius and margin rounding and the log lines, a whole-image comparison
// with a plain reference that makes all six filter2D calls, thread-count
// independence, and what is refused or logged instead of crashing.
//
// The references take the exposure table from the framework, whose own tests
// fix it; decoding after the lookup and everything after the blur are written
// out here.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "effect_host_support.h"
#include "framework/fx.h"
#include "framework/pixel.h"
#include "host/log_capture.h"
#include "host/render.h"

namespace {

using effect_test::kInf;
using effect_test::kNaN;
constexpr double kPi = 3.141592653589793;

using effect_test::Depth;
using effect_test::Depths;

// Parameters in table order: gamma, exposure, radius_r, radius_g, radius_b, margin.
struct Settings {
    double radius_r = 0.01, radius_g = 0.01, radius_b = 0.01;
    double margin = 100;
    double gamma = 2.2, exposure = 1.0;
    vrlu::Params params() const { return {gamma, exposure, radius_r, radius_g, radius_b, margin}; }
};

Settings radii(double r, double g, double b, double margin = 0) {
    Settings s;
    s.radius_r = r;
    s.radius_g = g;
    s.radius_b = b;
    s.margin = margin;
    return s;
}

// ---------------------------------------------------------------------------
// Scalar reference

// A channel value from a float in [0, 1]: times S in float, halves to even,
// negative and NaN 0, saturated at S.
int stored(float v, int S) {
    const float scaled = v * static_cast<float>(S);
    if (std::isnan(scaled) || scaled <= 0.0f) return 0;
    if (scaled >= static_cast<float>(S)) return S;
    return static_cast<int>(std::nearbyint(scaled));
}

float encode(float x, float k, float p) { return powf(1.0f - expf(-(k * x)), 1.0f / p); }

float union_of(float o3, float o4, float o5) { return ((1.0f - o4) * o3 + o4) * (1.0f - o5) + o5; }

float alpha_of(int a, int S) { return static_cast<float>(a) * (S == 255 ? 0.003921569f : 1.5259022e-05f); }

// Integer radius, q and weight of a disc, from the raster's rows.
struct RefDisc {
    int r;
    float weight;  // 1 / (pi q), as the kernel holds it
};

RefDisc ref_disc(int rows, double radius) {
    const double rho = rows * 0.1 * radius;
    const int r = static_cast<int>(std::round(rho));
    const float rho_f = static_cast<float>(rho);
    const float q = rho_f * rho_f;
    return {r, static_cast<float>(1.0 / (static_cast<double>(q) * kPi))};
}

// The whole effect, with the six filter2D calls made one by one.
template <class T>
cv::Mat reference(const cv::Mat& image, cv::Point at, cv::Size size, const Settings& s) {
    const int S = Depth<T>::S;
    const float p = static_cast<float>(s.gamma);
    const float k = static_cast<float>(s.exposure);
    const auto table = vrlu::make_exposure_table<T>(k, p);
    cv::Mat planes[4];
    for (cv::Mat& plane : planes) plane = cv::Mat::zeros(size, CV_32FC1);
    for (int y = 0; y < image.rows; ++y) {
        for (int x = 0; x < image.cols; ++x) {
            const T* px = image.ptr<T>(y) + 4 * x;
            for (int c = 0; c < 3; ++c) planes[c].at<float>(at.y + y, at.x + x) = table[px[c]];
            planes[3].at<float>(at.y + y, at.x + x) = alpha_of(px[3], S);
        }
    }
    const double radius[3] = {s.radius_b, s.radius_g, s.radius_r};
    cv::Mat o[6];
    for (int c = 0; c < 3; ++c) {
        const RefDisc d = ref_disc(size.height, radius[c]);
        cv::Mat kernel(1, 1, CV_32FC1, cv::Scalar(1));
        if (d.r > 0) {
            kernel = cv::Mat::zeros(2 * d.r + 1, 2 * d.r + 1, CV_32FC1);
            cv::circle(kernel, {d.r, d.r}, d.r, cv::Scalar(1), -1, cv::LINE_8, 0);
            const float rho_f = static_cast<float>(size.height * 0.1 * radius[c]);
            kernel.convertTo(kernel, -1, 1.0 / (static_cast<double>(rho_f * rho_f) * kPi), 0);
        }
        cv::filter2D(planes[c], o[c], -1, kernel, {-1, -1}, 0, cv::BORDER_REFLECT_101);
        cv::filter2D(planes[3], o[3 + c], -1, kernel, {-1, -1}, 0, cv::BORDER_REFLECT_101);
    }
    cv::Mat out(size, Depth<T>::type);
    for (int y = 0; y < size.height; ++y) {
        for (int x = 0; x < size.width; ++x) {
            T* px = out.ptr<T>(y) + 4 * x;
            for (int c = 0; c < 3; ++c) px[c] = static_cast<T>(stored(encode(o[c].at<float>(y, x), k, p), S));
            px[3] = static_cast<T>(stored(
                union_of(o[3].at<float>(y, x), o[4].at<float>(y, x), o[5].at<float>(y, x)), S));
        }
    }
    return out;
}

// ---------------------------------------------------------------------------
// Calling the effect

cv::Mat sentinel(cv::Size size, int type) {
    return cv::Mat(size, type, cv::Scalar::all(type == CV_8UC4 ? 77 : 19777));
}

cv::Mat run(const vrlu::InputSet& inputs, cv::Mat out, const Settings& s) {
    const std::unique_ptr<vrlu::Fx> fx(vrlu::make_fx());
    fx->compute(vrlu::RenderConfig{}, s.params(), inputs, out);
    return out;
}

vrlu::InputSet one_input(const cv::Mat& image, cv::Point2d offset) {
    vrlu::InputSet inputs(1);
    inputs.set_input(0, image, offset);
    return inputs;
}

cv::Mat run_new(const cv::Mat& image, cv::Point2d offset, cv::Size size, int type, const Settings& s) {
    return run(one_input(image, offset), cv::Mat(size, type, cv::Scalar::all(0)), s);
}

using effect_test::with_threads;

template <class T>
class Fringeshift : public testing::Test {
protected:
    static constexpr int kType = Depth<T>::type;
};
using effect_test::DepthNames;
TYPED_TEST_SUITE(Fringeshift, Depths, DepthNames);

// ---------------------------------------------------------------------------
// Radius 0: the identity kernel

// Every kernel is the identity: colour goes through the exposure round trip,
// alpha a becomes 1 - (1 - a)^3, and the extra column and row on the right
// and bottom (margin 0 still adds one of each) stay transparent black.
TYPED_TEST(Fringeshift, ZeroRadiiRoundTripColourAndUniteAlpha) {
    using T = TypeParam;
    const int S = Depth<T>::S;
    cv::Mat image(2, 5, this->kType);
    const int alphas[5] = {0, 1, 64, 128, 200};
    for (int x = 0; x < 5; ++x) {
        const int a = sizeof(T) == 1 ? alphas[x] : alphas[x] * 257;
        image.at<cv::Vec<T, 4>>(0, x) = cv::Vec<T, 4>(T(x * S / 4), T(S / 3), T(S - x), T(a));
        image.at<cv::Vec<T, 4>>(1, x) = cv::Vec<T, 4>(T(x), T(S - 7 * x), T(S / 2), T(S));
    }
    const cv::Mat out = run_new(image, {0, 0}, {6, 3}, this->kType, radii(0, 0, 0));
    const auto table = vrlu::make_exposure_table<T>(1.0f, 2.2f);
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 5; ++x) {
            SCOPED_TRACE(testing::Message() << "pixel " << x << ", " << y);
            const cv::Vec4i in = effect_test::pixel(image, x, y);
            const cv::Vec4i got = effect_test::pixel(out, x, y);
            for (int c = 0; c < 3; ++c) EXPECT_EQ(got[c], stored(encode(table[in[c]], 1.0f, 2.2f), S));
            const float a = alpha_of(in[3], S);
            EXPECT_EQ(got[3], stored(union_of(a, a, a), S));
        }
    }
    if (sizeof(T) == 1) {
        // Worked by hand: 1 - (1 - a/255)^3.
        const int united[5] = {0, 3, 148, 223, 252};
        for (int x = 0; x < 5; ++x) EXPECT_EQ(effect_test::pixel(out, x, 0)[3], united[x]);
        EXPECT_EQ(effect_test::pixel(out, 0, 1)[3], 255);
    }
    for (int x = 0; x < 6; ++x) EXPECT_EQ(effect_test::pixel(out, x, 2), cv::Vec4i(0, 0, 0, 0));
    for (int y = 0; y < 3; ++y) EXPECT_EQ(effect_test::pixel(out, 5, y), cv::Vec4i(0, 0, 0, 0));
}

// At the default gamma and exposure every 8-bit colour value survives the
// round trip through exposure space.
TEST(Fringeshift8, EveryColourValueComesBackAtRadiusZero) {
    cv::Mat image(1, 256, CV_8UC4);
    for (int v = 0; v < 256; ++v) image.at<cv::Vec4b>(0, v) = cv::Vec4b(v, v, v, 255);
    const cv::Mat out = run_new(image, {0, 0}, {257, 2}, CV_8UC4, radii(0, 0, 0));
    for (int v = 0; v < 256; ++v) {
        ASSERT_EQ(effect_test::pixel(out, v, 0), cv::Vec4i(v, v, v, 255)) << v;
    }
}

// A radius below 0 gives r <= 0 and the identity as well; so do -inf and
// -1e300, whose r saturates at the int minimum in the log.
TYPED_TEST(Fringeshift, NegativeRadiiAreTheIdentity) {
    cv::RNG rng(3);
    const cv::Mat image = effect_test::random_image(rng, 4, 5, this->kType);
    const cv::Mat zero = run_new(image, {1, 1}, {7, 6}, this->kType, radii(0, 0, 0));
    host::LogCapture log;
    const cv::Mat negative = run_new(image, {1, 1}, {7, 6}, this->kType, radii(-0.5, -kInf, -1e300));
    EXPECT_EQ(host::mat_difference(negative, zero), "");
    EXPECT_TRUE(log.contains("radius_r: 0"));
    EXPECT_TRUE(log.contains("radius_g: -2147483648"));
    EXPECT_TRUE(log.contains("radius_b: -2147483648"));
}

// ---------------------------------------------------------------------------
// Disc impulse responses

// A single input pixel on an empty raster: every plane is 0 except at the
// pixel, so each blurred value is the pixel's value times the weight
// 1 / (pi q) wherever the drawn disc (x^2 + y^2 <= r^2 for r <= 3) covers
// it. Blue r = 0, green r = 1 (the 5-pixel cross), red r = 2 (13 pixels).
TYPED_TEST(Fringeshift, ImpulseSpreadsOverEachChannelsDisc) {
    using T = TypeParam;
    const int S = Depth<T>::S;
    const cv::Size size(11, 10);  // rows 10: rho = radius
    const Settings s = radii(2.2, 1.2, 0.3);  // rho 2.2, 1.2, 0.3
    cv::Mat image(1, 1, this->kType);
    const int v = sizeof(T) == 1 ? 200 : 51234;
    const int a = S / 2;
    image.at<cv::Vec<T, 4>>(0, 0) = cv::Vec<T, 4>(T(v), T(v), T(v), T(a));
    const cv::Point at(5, 4);
    const cv::Mat out = run_new(image, at, size, this->kType, s);

    const auto table = vrlu::make_exposure_table<T>(1.0f, 2.2f);
    const float colour = table[v];
    const float alpha = alpha_of(a, S);
    const RefDisc discs[3] = {ref_disc(10, s.radius_b), ref_disc(10, s.radius_g),
                              ref_disc(10, s.radius_r)};
    ASSERT_EQ(discs[0].r, 0);
    ASSERT_EQ(discs[1].r, 1);
    ASSERT_EQ(discs[2].r, 2);
    for (int y = 0; y < size.height; ++y) {
        for (int x = 0; x < size.width; ++x) {
            SCOPED_TRACE(testing::Message() << "pixel " << x << ", " << y);
            const int dx = x - at.x, dy = y - at.y;
            float o[3];
            for (int c = 0; c < 3; ++c) {
                const int r = discs[c].r;
                const float w = r == 0 ? 1.0f : discs[c].weight;
                o[c] = dx * dx + dy * dy <= r * r ? w : 0.0f;
            }
            const cv::Vec4i got = effect_test::pixel(out, x, y);
            for (int c = 0; c < 3; ++c) EXPECT_EQ(got[c], stored(encode(colour * o[c], 1.0f, 2.2f), S));
            EXPECT_EQ(got[3], stored(union_of(alpha * o[0], alpha * o[1], alpha * o[2]), S));
        }
    }
    // The weights are 1 / (pi rho^2), not one over the drawn count: the
    // green cross of 5 pixels over pi 1.44 lets more through than it gets.
    EXPECT_GT(5 * discs[1].weight, 1.0f);
}

// ---------------------------------------------------------------------------
// Radius and margin rounding, and the log lines

struct LogCase {
    const char* what;
    int rows;
    Settings settings;
    std::vector<std::string> radius_lines;
};

class FringeshiftLog : public testing::TestWithParam<LogCase> {};

TEST_P(FringeshiftLog, LogsRoundedRadiiAndMarginBetweenItsSteps) {
    const LogCase& k = GetParam();
    const cv::Mat image(1, 1, CV_8UC4, cv::Scalar::all(255));
    host::LogCapture log;
    run_new(image, {0, 0}, {2, k.rows}, CV_8UC4, k.settings);
    std::vector<std::string> expected = {"MyFx::compute"};
    expected.insert(expected.end(), k.radius_lines.begin(), k.radius_lines.end());
    expected.push_back("166");
    expected.push_back("190");
    EXPECT_EQ(log.texts(), expected);
}

// 1280 rows: rho = 1.28 for 0.01 and 6.4 for 0.05; 1250 rows with 0.02 gives
// 2.5, rounded away from zero to 3. The margin is only logged by compute.
INSTANTIATE_TEST_SUITE_P(
    Cases, FringeshiftLog,
    testing::Values(
        LogCase{"defaults_1280_rows", 1280, Settings{},
                {"radius_r: 1", "radius_g: 1", "radius_b: 1", "margin: 100"}},
        LogCase{"three_radii", 1280, radii(0.05, 0.01, 0.0, 2.5),
                {"radius_r: 6", "radius_g: 1", "radius_b: 0", "margin: 3"}},
        LogCase{"half_radius", 1250, radii(0.02, -0.02, 0.004, -2.5),
                {"radius_r: 3", "radius_g: -3", "radius_b: 1", "margin: -3"}},
        LogCase{"half_margin", 10, radii(0, 0, 0, 0.5),
                {"radius_r: 0", "radius_g: 0", "radius_b: 0", "margin: 1"}},
        LogCase{"below_half_margin", 10, radii(0, 0, 0, 0.49),
                {"radius_r: 0", "radius_g: 0", "radius_b: 0", "margin: 0"}}),
    [](const testing::TestParamInfo<LogCase>& param_info) { return std::string(param_info.param.what); });

// x and y move by -m, width and height grow by 2m + 1, m rounded with halves
// away from zero.
TEST(FringeshiftEnlarge, AddsTwiceTheRoundedMarginPlusOne) {
    const std::unique_ptr<vrlu::Fx> fx(vrlu::make_fx());
    struct Case {
        double margin, shift, growth;
    };
    const Case cases[] = {{100, 100, 201}, {0.5, 1, 3}, {1.5, 2, 5}, {2.5, 3, 7},
                          {0.49, 0, 1},    {0, 0, 1},   {-0.5, -1, -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.margin);
        Settings s;
        s.margin = c.margin;
        vrlu::FxRect rect{10, 20, 30, 40};
        host::LogCapture log;
        EXPECT_EQ(fx->enlarge(vrlu::RenderConfig{}, s.params(), rect), 0);
        EXPECT_EQ(log.texts(), std::vector<std::string>{"MyFx::enlarge"});
        EXPECT_EQ(rect.x, 10 - c.shift);
        EXPECT_EQ(rect.y, 20 - c.shift);
        EXPECT_EQ(rect.width, 30 + c.growth);
        EXPECT_EQ(rect.height, 40 + c.growth);
    }
}

// ---------------------------------------------------------------------------
// Whole images against the plain reference

struct RadiiCase {
    const char* what;
    Settings settings;
};

// A random image, and one of flat patches, whose blurred rows repeat values
// that the encoding reuses.
template <class T>
void expect_reference(const Settings& s) {
    cv::RNG rng(0xf51u);
    const cv::Mat random = effect_test::random_image(rng, 30, 37, Depth<T>::type);
    cv::Mat patches(30, 37, Depth<T>::type, cv::Scalar(9, 200, 77, 250));
    patches(cv::Rect(5, 3, 20, 17)).setTo(cv::Scalar::all(Depth<T>::S));
    patches(cv::Rect(12, 10, 25, 20)).setTo(cv::Scalar(0, 0, 0, Depth<T>::S / 3));
    const cv::Size size(45, 40);  // rows 40: rho = 4 radius
    for (const cv::Mat& image : {random, patches}) {
        const cv::Mat out = run_new(image, {3.5, 4.5}, size, Depth<T>::type, s);  // (4, 4) half to even
        EXPECT_EQ(host::mat_difference(out, reference<T>(image, {4, 4}, size, s)), "");
    }
}

// Equal radii share their alpha blurs and equal blurred values their
// encoding; the reference filters all six and encodes every pixel.
// Radius 3 (rho 12) makes a 25 x 25 disc, which filter2D applies through
// its transform path.
const RadiiCase kRadiiCases[] = {
    {"all_equal", radii(0.3, 0.3, 0.3)},
    {"red_and_blue_equal", radii(0.6, 0.3, 0.6)},
    {"green_and_blue_equal", radii(0.2, 0.55, 0.55)},
    {"all_different", radii(0.25, 0.5, 1.0)},
    {"zero_and_negative_share_the_identity", radii(0.0, -0.3, 0.5)},
    {"large_disc", radii(3.0, 0.1, 3.0)},
    {"gamma_and_exposure", [] {
         Settings s = radii(0.5, 0.25, 0.75);
         s.gamma = 1.3;
         s.exposure = 3.5;
         return s;
     }()},
};

class FringeshiftReference : public testing::TestWithParam<RadiiCase> {};

TEST_P(FringeshiftReference, EqualsTheSixFilterReference8) { expect_reference<uint8_t>(GetParam().settings); }
TEST_P(FringeshiftReference, EqualsTheSixFilterReference16) {
    expect_reference<uint16_t>(GetParam().settings);
}

INSTANTIATE_TEST_SUITE_P(Radii, FringeshiftReference, testing::ValuesIn(kRadiiCases),
                         [](const testing::TestParamInfo<RadiiCase>& param_info) {
                             return std::string(param_info.param.what);
                         });

TYPED_TEST(Fringeshift, SameBitsOnAnyThreadCount) {
    cv::RNG rng(11);
    const cv::Mat image = effect_test::random_image(rng, 50, 41, this->kType);
    for (const Settings& s : {radii(0.5, 0.25, 0.75), radii(0.4, 0.4, 0.4), radii(2.5, 0, 1)}) {
        const auto render = [&] { return run_new(image, {2, 3}, {48, 56}, this->kType, s); };
        const cv::Mat one = with_threads(1, render);
        for (int threads : {2, 3, 8}) {
            SCOPED_TRACE(threads);
            EXPECT_EQ(host::mat_difference(with_threads(threads, render), one), "");
        }
    }
}

// ---------------------------------------------------------------------------
// Inputs of any shape

// A colour port's image of the other depth is brought to the output's first.
TYPED_TEST(Fringeshift, InputOfTheOtherDepthIsConvertedFirst) {
    cv::RNG rng(5);
    const cv::Mat other = effect_test::random_image(rng, 6, 7, Depth<TypeParam>::other_type);
    const cv::Mat same = vrlu::to_output_depth(other, this->kType);
    ASSERT_EQ(same.type(), this->kType);
    const Settings s = radii(1.5, 0.5, 0);
    const cv::Mat from_other = run_new(other, {1, 1}, {9, 10}, this->kType, s);
    const cv::Mat from_same = run_new(same, {1, 1}, {9, 10}, this->kType, s);
    EXPECT_EQ(host::mat_difference(from_other, from_same), "");
}

// An image without pixels places nothing: the whole raster is the encoding
// of empty planes, transparent black.
TYPED_TEST(Fringeshift, EmptyInputGivesTransparentBlack) {
    const cv::Mat out = run(one_input(cv::Mat(0, 0, this->kType), {2, 2}),
                            sentinel({4, 3}, this->kType), radii(0.5, 0.5, 0.5));
    EXPECT_EQ(cv::countNonZero(out.reshape(1)), 0);
}

TYPED_TEST(Fringeshift, UnconnectedInputWritesNothing) {
    host::LogCapture log;
    const cv::Mat out = run(vrlu::InputSet(1), sentinel({4, 3}, this->kType), Settings{});
    EXPECT_EQ(log.texts(), std::vector<std::string>{"MyFx::compute"});
    EXPECT_EQ(host::mat_difference(out, sentinel({4, 3}, this->kType)), "");
}

// The input region outside the planes (the raster of a margin below 0):
// the region constructor's text is logged and the output is not written.
TYPED_TEST(Fringeshift, InputOutsideTheRasterLogsOpenCvsText) {
    const cv::Mat image(3, 3, this->kType, cv::Scalar::all(9));
    std::string expected;
    try {
        cv::Mat plane = cv::Mat::zeros(2, 2, CV_32FC1);
        cv::Mat view(plane, cv::Rect(-1, -1, 3, 3));
    } catch (const cv::Exception& e) {
        expected = e.what();
    }
    ASSERT_NE(expected, "");
    host::LogCapture log;
    const cv::Mat out = run(one_input(image, {-1, -1}), sentinel({2, 2}, this->kType), radii(0, 0, 0, -1));
    EXPECT_TRUE(log.contains(expected));
    EXPECT_TRUE(log.texts_starting_with("WARNING").empty());
    EXPECT_EQ(host::mat_difference(out, sentinel({2, 2}, this->kType)), "");
}

// ---------------------------------------------------------------------------
// Refusals

struct RefusalCase {
    const char* what;
    Settings settings;
};

class FringeshiftRefusal : public testing::TestWithParam<RefusalCase> {};

// Values with no integer radius or margin, or a disc past 4097 pixels, are
// refused before anything is allocated: one WARNING line, output untouched.
TEST_P(FringeshiftRefusal, RefusesWithAWarningAndWritesNothing) {
    for (int type : {CV_8UC4, CV_16UC4}) {
        SCOPED_TRACE(type);
        const cv::Mat image(3, 3, type, cv::Scalar::all(9));
        host::LogCapture log;
        const cv::Mat out = run(one_input(image, {1, 1}), sentinel({5, 6}, type), GetParam().settings);
        EXPECT_EQ(log.texts_starting_with("WARNING").size(), 1u);
        EXPECT_EQ(log.texts().size(), 2u);
        EXPECT_EQ(host::mat_difference(out, sentinel({5, 6}, type)), "");
    }
}

// Six rows: rho = 0.6 radius; r = 2048 is the last disc accepted.
INSTANTIATE_TEST_SUITE_P(
    Values, FringeshiftRefusal,
    testing::Values(RefusalCase{"nan_red", radii(kNaN, 0, 0)},
                    RefusalCase{"nan_green", radii(0, kNaN, 0)},
                    RefusalCase{"infinite_blue", radii(0, 0, kInf)},
                    RefusalCase{"huge_red", radii(1e300, 0, 0)},
                    RefusalCase{"disc_past_the_bound", radii(0, 3414.2, 0)},
                    RefusalCase{"nan_margin", radii(0, 0, 0, kNaN)},
                    RefusalCase{"infinite_margin", radii(0, 0, 0, -kInf)},
                    RefusalCase{"margin_past_int", radii(0, 0, 0, 3e9)}),
    [](const testing::TestParamInfo<RefusalCase>& param_info) { return std::string(param_info.param.what); });

// The last radius below the bound still renders.
TEST(FringeshiftBounds, DiscOfRadius2048IsAccepted) {
    const cv::Mat image(1, 1, CV_8UC4, cv::Scalar::all(200));
    host::LogCapture log;
    run_new(image, {1, 1}, {3, 6}, CV_8UC4, radii(0, 3413.3, 0));
    EXPECT_TRUE(log.contains("radius_g: 2048"));
    EXPECT_TRUE(log.texts_starting_with("WARNING").empty());
}

// A raster past 2^26 pixels is refused before its planes exist; the raster
// here is a header over a few bytes, which nothing may touch.
TEST(FringeshiftBounds, RasterPast2To26PixelsIsRefused) {
    std::vector<uint8_t> bytes(64, 0);
    cv::Mat huge(8193, 8192, CV_8UC4, bytes.data());
    const cv::Mat image(1, 1, CV_8UC4, cv::Scalar::all(200));
    host::LogCapture log;
    run(one_input(image, {0, 0}), huge, radii(0, 0, 0));
    EXPECT_EQ(log.texts_starting_with("WARNING").size(), 1u);
}

// Gamma and exposure are used as given: NaN, infinities and zero flow
// through the table and the encoding into saturated channels.
TYPED_TEST(Fringeshift, AnyGammaAndExposureRender) {
    cv::RNG rng(9);
    const cv::Mat image = effect_test::random_image(rng, 3, 4, this->kType);
    for (double gamma : {kNaN, kInf, -kInf, 0.0, -0.0, 1e300, -1e300, 0.09, 5.01}) {
        for (double exposure : {kNaN, kInf, 0.0, -1.0, 1e300, 8.01}) {
            Settings s = radii(0.5, 0, 1);
            s.gamma = gamma;
            s.exposure = exposure;
            host::LogCapture log;
            run_new(image, {0, 0}, {5, 5}, this->kType, s);
            EXPECT_TRUE(log.texts_starting_with("WARNING").empty());
        }
    }
}

}  // namespace

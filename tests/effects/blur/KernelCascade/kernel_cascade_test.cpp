// KernelCascade called directly, with results worked out by hand: the
// identity without a kernel and with a single-pixel kernel, a 3 x 1 kernel
// and its orientation, the wrap at the edge of the transform area, the
// kernel's centre, scale 0, the normalisation and the cascade; placement at
// the truncated offset; thread-count independence; and what is refused or
// logged instead of crashing.
//
// Kernel weights are chosen as multiples of 1/8 of their grey sum and input
// values as multiples of 8, so every convolved value is an integer and the
// single-precision error of the transforms cannot move the rounding.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "KernelCascade/kernel_cascade.h"
#include "effect_host_support.h"
#include "framework/fx.h"
#include "framework/pixel.h"
#include "host/log_capture.h"
#include "host/render.h"

namespace {

using effect_test::kInf;
using effect_test::kNaN;

using effect_test::Depth;
using effect_test::Depths;

using effect_test::DepthNames;

// Parameters in table order: intensity_a..c, scale_a..c, margin.
struct Settings {
    double intensity[3] = {1, 1, 1};
    double scale[3] = {1, 1, 1};
    double margin = 0;
    vrlu::Params params() const {
        return {intensity[0], intensity[1], intensity[2], scale[0], scale[1], scale[2], margin};
    }
};

Settings with_margin(double margin) {
    Settings s;
    s.margin = margin;
    return s;
}

// Input on port 0 at offset, kernels on ports 1.. in order (their offsets
// are never read).
vrlu::InputSet make_inputs(const cv::Mat& image, cv::Point2d offset,
                           const std::vector<cv::Mat>& kernels = {}) {
    vrlu::InputSet inputs(4);
    inputs.set_input(0, image, offset);
    for (size_t i = 0; i < kernels.size(); ++i) {
        inputs.set_input(static_cast<int>(i) + 1, kernels[i], {123.5, -7});
    }
    return inputs;
}

cv::Mat sentinel(cv::Size size, int type) {
    return cv::Mat(size, type, cv::Scalar::all(type == CV_8UC4 ? 77 : 19777));
}

cv::Mat run(const vrlu::InputSet& inputs, cv::Mat out, const Settings& s) {
    const std::unique_ptr<vrlu::Fx> fx(vrlu::make_fx());
    fx->compute(vrlu::RenderConfig{}, s.params(), inputs, out);
    return out;
}

// The output of the input's size plus m on every side, the input at (m, m).
cv::Mat run_framed(const cv::Mat& image, const std::vector<cv::Mat>& kernels, const Settings& s) {
    const int m = static_cast<int>(std::round(s.margin));
    return run(make_inputs(image, {double(m), double(m)}, kernels),
               cv::Mat(image.rows + 2 * m, image.cols + 2 * m, image.type(), cv::Scalar::all(0)), s);
}

// A kernel image of grey pixels (v, v, v, v), one row or one column.
cv::Mat grey_kernel(const std::vector<int>& values, bool column = false) {
    const int n = static_cast<int>(values.size());
    cv::Mat kernel(column ? n : 1, column ? 1 : n, CV_8UC4);
    for (int i = 0; i < n; ++i) {
        kernel.at<cv::Vec4b>(column ? i : 0, column ? 0 : i) = cv::Vec4b::all(static_cast<uint8_t>(values[i]));
    }
    return kernel;
}

// Random channels, multiples of 8 below the maximum.
cv::Mat multiples_of_8(cv::RNG& rng, int rows, int cols, int type) {
    const int S = type == CV_8UC4 ? 255 : 65535;
    cv::Mat image(rows, cols, type);
    for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < cols * 4; ++x) {
            const int v = 8 * rng.uniform(0, S / 8 + 1);
            if (type == CV_8UC4) image.ptr<uint8_t>(y)[x] = static_cast<uint8_t>(v);
            else image.ptr<uint16_t>(y)[x] = static_cast<uint16_t>(v);
        }
    }
    return image;
}

int at(const cv::Mat& m, int x, int y, int c) { return effect_test::pixel(m, x, y)[c]; }

using effect_test::with_threads;

template <class T>
class KernelCascade : public testing::Test {
protected:
    static constexpr int kType = Depth<T>::type;
    static constexpr int kMax = Depth<T>::S;
};
TYPED_TEST_SUITE(KernelCascade, Depths, DepthNames);

// ---------------------------------------------------------------------------
// Identities

// The transforms return every value up to single-precision error; the clamp
// and the conversion bring it back to the stored integer. The margin frame
// is transparent.
TYPED_TEST(KernelCascade, NoKernelGivesTheInputFramedByTheMargin) {
    cv::RNG rng(1);
    const cv::Mat image = effect_test::random_image(rng, 9, 7, this->kType);
    const cv::Mat out = run_framed(image, {}, with_margin(2));
    EXPECT_EQ(host::mat_difference(out(cv::Rect(2, 2, 7, 9)), image), "");
    cv::Mat frame = out.clone();
    frame(cv::Rect(2, 2, 7, 9)).setTo(cv::Scalar::all(0));
    EXPECT_EQ(cv::countNonZero(frame.reshape(1)), 0);
}

// A single opaque white pixel: grey sum S, every factor times the pixel is
// 1. With intensity 2 the colour doubles, capped at the maximum; alpha is
// never weighted.
TYPED_TEST(KernelCascade, SinglePixelKernelIsTheIdentity) {
    const int S = this->kMax;
    cv::RNG rng(2);
    const cv::Mat image = effect_test::random_image(rng, 6, 5, this->kType);
    const cv::Mat white(1, 1, this->kType, cv::Scalar::all(S));
    const cv::Mat same = run_framed(image, {white}, with_margin(1));
    EXPECT_EQ(host::mat_difference(same(cv::Rect(1, 1, 5, 6)), image), "");

    Settings doubled = with_margin(1);
    doubled.intensity[0] = 2;
    const cv::Mat out = run_framed(image, {white}, doubled);
    for (int y = 0; y < 6; ++y) {
        for (int x = 0; x < 5; ++x) {
            const cv::Vec4i in = effect_test::pixel(image, x, y);
            const cv::Vec4i got = effect_test::pixel(out, x + 1, y + 1);
            EXPECT_EQ(got, cv::Vec4i(std::min(2 * in[0], S), std::min(2 * in[1], S),
                                     std::min(2 * in[2], S), in[3]))
                << x << ", " << y;
        }
    }
}

// Kernels multiply in the spectrum and the clamp comes only at the end:
// doubling then halving gives back even the values that doubling alone
// would cap.
TYPED_TEST(KernelCascade, KernelsActOneAfterTheOther) {
    const int S = this->kMax;
    cv::Mat image(1, 3, this->kType);
    image.setTo(cv::Scalar(S - 1, S / 2 + 3, 8, S));
    const cv::Mat white(1, 1, CV_8UC4, cv::Scalar::all(255));
    Settings s;
    s.intensity[0] = 2;
    s.intensity[1] = 0.5;
    const cv::Mat out = run_framed(image, {white, white}, s);
    EXPECT_EQ(host::mat_difference(out, image), "");
    s.intensity[2] = 0.25;  // C unconnected: its intensity does nothing
    EXPECT_EQ(host::mat_difference(run_framed(image, {white, white}, s), image), "");
}

// ---------------------------------------------------------------------------
// Kernel shape, centre and wrap

// Grey values 32, 64, 160 sum to 256: weights 1/8, 1/4, 5/8 on every channel
// (alpha's kernel channel holds the same values). The centre is pixel 1, so
// Y(x) = 5/8 P(x - 1) + 1/4 P(x) + 1/8 P(x + 1): a convolution, not a
// correlation. The 8-bit kernel serves both depths.
TYPED_TEST(KernelCascade, ThreeByOneKernelConvolves) {
    cv::RNG rng(3);
    const cv::Mat image = multiples_of_8(rng, 4, 6, this->kType);
    const cv::Mat out = run_framed(image, {grey_kernel({32, 64, 160})}, with_margin(1));
    const auto P = [&](int x, int y, int c) {  // the padded input, 0 in the margin
        return (x < 1 || x > 6 || y < 1 || y > 4) ? 0 : at(image, x - 1, y - 1, c);
    };
    for (int y = 0; y < 6; ++y) {
        for (int x = 0; x < 8; ++x) {
            for (int c = 0; c < 4; ++c) {
                const int expected = (5 * P(x - 1, y, c) + 2 * P(x, y, c) + P(x + 1, y, c)) / 8;
                ASSERT_EQ(at(out, x, y, c), expected) << x << ", " << y << " channel " << c;
            }
        }
    }
}

// Width 2: the centre is pixel 1, right of the middle, so weights 64 and
// 192 give Y(x) = 3/4 P(x) + 1/4 P(x + 1).
TYPED_TEST(KernelCascade, EvenKernelCentresRightOfTheMiddle) {
    const int v = 8 * (this->kMax / 8);
    cv::Mat image(1, 4, this->kType, cv::Scalar::all(0));
    image.at<cv::Vec<TypeParam, 4>>(0, 2) = cv::Vec<TypeParam, 4>::all(static_cast<TypeParam>(v));
    const cv::Mat out = run_framed(image, {grey_kernel({64, 192})}, with_margin(1));
    // Input at x = 3 of the 6-wide output.
    const int expected[6] = {0, 0, v / 4, 3 * v / 4, 0, 0};
    for (int x = 0; x < 6; ++x) EXPECT_EQ(at(out, x, 1, 0), expected[x]) << x;
}

// Without margin, an 8-wide input has a transform 8 wide: what the kernel
// spreads past the right edge comes back in at the left and conversely.
// A 7-wide input has the same transform, and the wrapped column 7 lies
// outside the crop.
TYPED_TEST(KernelCascade, SpreadPastTheTransformEdgeWrapsAround) {
    const int v = 8 * (this->kMax / 8);
    const cv::Mat kernel = grey_kernel({32, 64, 160});
    struct Case {
        int width, impulse;
        std::vector<int> eighths;  // expected, in v / 8
    };
    const Case cases[] = {
        {8, 7, {5, 0, 0, 0, 0, 0, 1, 2}},  // 5/8 wraps from 7 to 0
        {8, 0, {2, 5, 0, 0, 0, 0, 0, 1}},  // 1/8 wraps from 0 to 7
        {7, 6, {0, 0, 0, 0, 0, 1, 2}},     // 5/8 goes to column 7, cropped
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " wide, impulse at " << c.impulse);
        cv::Mat image(1, c.width, this->kType, cv::Scalar::all(0));
        image.at<cv::Vec<TypeParam, 4>>(0, c.impulse) = cv::Vec<TypeParam, 4>::all(static_cast<TypeParam>(v));
        const cv::Mat out = run_framed(image, {kernel}, Settings{});
        for (int x = 0; x < c.width; ++x) {
            for (int ch = 0; ch < 4; ++ch) EXPECT_EQ(at(out, x, 0, ch), c.eighths[x] * v / 8) << x;
        }
    }
    // The same down a column with the kernel standing upright.
    cv::Mat column(8, 1, this->kType, cv::Scalar::all(0));
    column.at<cv::Vec<TypeParam, 4>>(7, 0) = cv::Vec<TypeParam, 4>::all(static_cast<TypeParam>(v));
    const cv::Mat out = run_framed(column, {grey_kernel({32, 64, 160}, true)}, Settings{});
    const int eighths[8] = {5, 0, 0, 0, 0, 0, 1, 2};
    for (int y = 0; y < 8; ++y) EXPECT_EQ(at(out, 0, y, 2), eighths[y] * v / 8) << y;
}

// ---------------------------------------------------------------------------
// Scale and normalisation

// Scale 0 reduces the kernel to one area-averaged pixel: (100, 40, 0, 200)
// and (0, 60, 100, 0) give (50, 50, 50, 100), grey 50. Colour is multiplied
// by 50 / 50, alpha by 100 / 50; nothing is blurred.
TYPED_TEST(KernelCascade, ScaleZeroAveragesTheKernelToOnePixel) {
    const int S = this->kMax;
    cv::RNG rng(4);
    const cv::Mat image = multiples_of_8(rng, 3, 4, this->kType);
    cv::Mat kernel(1, 2, CV_8UC4);
    kernel.at<cv::Vec4b>(0, 0) = cv::Vec4b(100, 40, 0, 200);
    kernel.at<cv::Vec4b>(0, 1) = cv::Vec4b(0, 60, 100, 0);
    Settings s = with_margin(1);
    s.scale[0] = 0;
    const cv::Mat out = run_framed(image, {kernel}, s);
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 4; ++x) {
            const cv::Vec4i in = effect_test::pixel(image, x, y);
            EXPECT_EQ(effect_test::pixel(out, x + 1, y + 1), cv::Vec4i(in[0], in[1], in[2], std::min(2 * in[3], S)));
        }
    }
}

// A kernel whose grey sum is 0 is used as it is: colour times 0, alpha times
// the kernel's stored alpha (255), capped.
TYPED_TEST(KernelCascade, ZeroGreySumLeavesTheKernelUnnormalised) {
    const int S = this->kMax;
    cv::Mat image(1, 3, this->kType);
    image.at<cv::Vec<TypeParam, 4>>(0, 0) = cv::Vec<TypeParam, 4>(9, 9, 9, 0);
    image.at<cv::Vec<TypeParam, 4>>(0, 1) = cv::Vec<TypeParam, 4>(9, 9, 9, 1);
    image.at<cv::Vec<TypeParam, 4>>(0, 2) = cv::Vec<TypeParam, 4>(9, 9, 9, 200);
    const cv::Mat out = run_framed(image, {cv::Mat(1, 1, CV_8UC4, cv::Scalar(0, 0, 0, 255))}, Settings{});
    EXPECT_EQ(effect_test::pixel(out, 0, 0), cv::Vec4i(0, 0, 0, 0));
    EXPECT_EQ(effect_test::pixel(out, 1, 0), cv::Vec4i(0, 0, 0, std::min(255, S)));
    EXPECT_EQ(effect_test::pixel(out, 2, 0), cv::Vec4i(0, 0, 0, std::min(200 * 255, S)));
}

// ---------------------------------------------------------------------------
// Placement

// The destination is at offset - m, each difference truncated toward zero:
// (0.5, 2.7) - 1 gives (0, 1), not the floor (-1, 1).
TYPED_TEST(KernelCascade, PlacedAtTheTruncatedOffset) {
    cv::RNG rng(6);
    const cv::Mat image = effect_test::random_image(rng, 2, 3, this->kType);
    const cv::Mat out = run(make_inputs(image, {0.5, 2.7}), sentinel({6, 5}, this->kType), with_margin(1));
    cv::Mat expected = sentinel({6, 5}, this->kType);
    cv::Mat framed(4, 5, this->kType, cv::Scalar::all(0));
    image.copyTo(framed(cv::Rect(1, 1, 3, 2)));
    framed.copyTo(expected(cv::Rect(0, 1, 5, 4)));
    EXPECT_EQ(host::mat_difference(out, expected), "");
}

// The input is brought to the output's depth first; kernels keep theirs,
// since each is normalised by its own grey sum.
TYPED_TEST(KernelCascade, InputOfTheOtherDepthIsConvertedFirst) {
    cv::RNG rng(7);
    const cv::Mat other = effect_test::random_image(rng, 5, 6, Depth<TypeParam>::other_type);
    const cv::Mat same = vrlu::to_output_depth(other, this->kType);
    const cv::Mat kernel = effect_test::random_image(rng, 3, 3, Depth<TypeParam>::other_type);
    const Settings s = with_margin(2);
    const cv::Mat from_other =
        run(make_inputs(other, {2, 2}, {kernel}), cv::Mat(9, 10, this->kType, cv::Scalar::all(0)), s);
    const cv::Mat from_same =
        run(make_inputs(same, {2, 2}, {kernel}), cv::Mat(9, 10, this->kType, cv::Scalar::all(0)), s);
    EXPECT_EQ(host::mat_difference(from_other, from_same), "");
}

// ---------------------------------------------------------------------------
// The whole effect against its steps made literally with OpenCV's calls:
// the kernel's grey sum taken over the wrapped image, every spectrum built
// by convertTo, scaling and merge, the real part taken by split.

cv::Mat literal_spectrum(const cv::Mat& source, double factor) {
    cv::Mat real;
    source.convertTo(real, CV_32F);
    real *= factor;
    cv::Mat complex;
    const cv::Mat parts[] = {real, cv::Mat::zeros(real.size(), CV_32FC1)};
    cv::merge(parts, 2, complex);
    cv::dft(complex, complex, 0, 0);
    return complex;
}

cv::Mat literal_kernel(const cv::Mat& k, cv::Size dft, float scale) {
    int w = static_cast<int>(static_cast<float>(k.cols) * scale);
    int h = static_cast<int>(static_cast<float>(k.rows) * scale);
    w = std::min(std::max(w, 1), dft.width);
    h = std::min(std::max(h, 1), dft.height);
    cv::Mat r;
    cv::resize(k, r, cv::Size(w, h), 0, 0, cv::INTER_AREA);
    cv::Mat kp = cv::Mat::zeros(dft, r.type());
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const int tx = ((x - w / 2) % dft.width + dft.width) % dft.width;
            const int ty = ((y - h / 2) % dft.height + dft.height) % dft.height;
            r.row(y).col(x).copyTo(kp.row(ty).col(tx));
        }
    }
    return kp;
}

template <class T>
cv::Mat literal_cascade(const cv::Mat& image, const std::vector<cv::Mat>& kernels, const Settings& s) {
    const int m = static_cast<int>(std::round(s.margin));
    const cv::Size dft(cv::getOptimalDFTSize(image.cols + 2 * m), cv::getOptimalDFTSize(image.rows + 2 * m));
    std::vector<std::vector<cv::Mat>> channels;
    std::vector<double> norms;
    for (size_t x = 0; x < kernels.size(); ++x) {
        const cv::Mat k = literal_kernel(kernels[x], dft, static_cast<float>(s.scale[x]));
        cv::Mat grey;
        cv::cvtColor(k, grey, cv::COLOR_BGRA2GRAY);
        grey.convertTo(grey, CV_32F);
        const double sum = cv::sum(grey)[0];
        norms.push_back(sum > 0 ? 1.0 / sum : 1.0);
        channels.emplace_back();
        cv::split(k, channels.back());
    }
    std::vector<cv::Mat> input;
    cv::split(image, input);
    cv::Mat y[4];
    for (int i = 0; i < 4; ++i) {
        cv::Mat p;
        cv::copyMakeBorder(input[i], p, m, dft.height - image.rows - m, m, dft.width - image.cols - m,
                           cv::BORDER_CONSTANT, 0);
        cv::Mat u = literal_spectrum(p, 1.0);
        for (size_t x = 0; x < kernels.size(); ++x) {
            const double factor = (i < 3 ? double(static_cast<float>(s.intensity[x])) : 1.0) * norms[x];
            cv::mulSpectrums(u, literal_spectrum(channels[x][i], factor), u, 0, false);
        }
        cv::idft(u, u, cv::DFT_SCALE, 0);
        std::vector<cv::Mat> parts;
        cv::split(u, parts);
        cv::Mat real = parts[0](cv::Rect(0, 0, image.cols + 2 * m, image.rows + 2 * m)).clone();
        const float S = static_cast<float>(Depth<T>::S);
        for (float& v : cv::Mat_<float>(real)) {
            if (v > 0) v = static_cast<float>(std::min<float>(std::nearbyint((v / S) * S), S));
        }
        real.convertTo(y[i], cv::DataType<T>::depth);
    }
    cv::Mat merged;
    cv::merge(y, 4, merged);
    return merged;
}

// The one-pass spectrum builder gives the bits of convertTo, scaling and
// merge, for every stored value and factors that are not exact in float.
TEST(KernelCascadeSpectrum, OnePassBuilderGivesTheBitsOfTheOpenCvSteps) {
    cv::RNG rng(0x5bu);
    for (int type : {CV_8UC1, CV_16UC1, CV_32FC1}) {
        cv::Mat source(37, 41, type);
        rng.fill(source, cv::RNG::UNIFORM, 0, type == CV_8UC1 ? 256 : 65536);
        for (double factor : {1.0, 1.0 / 255, 1.0 / 65535, 2.0 / 765, 0.3, -1.7, 1e-30, 3e38}) {
            SCOPED_TRACE(testing::Message() << "type " << type << ", factor " << factor);
            const cv::Mat fast = kernel_cascade::to_spectrum(source, factor);
            const cv::Mat literal = literal_spectrum(source, factor);
            ASSERT_EQ(fast.type(), CV_32FC2);
            EXPECT_EQ(std::memcmp(fast.data, literal.data, fast.total() * fast.elemSize()), 0);
        }
    }
}

struct LiteralCase {
    const char* what;
    Settings settings;
    int kernels;
};

Settings literal_settings(double ia, double ib, double ic, double sa, double sb, double sc, double margin) {
    Settings s;
    s.intensity[0] = ia, s.intensity[1] = ib, s.intensity[2] = ic;
    s.scale[0] = sa, s.scale[1] = sb, s.scale[2] = sc;
    s.margin = margin;
    return s;
}

const LiteralCase kLiteralCases[] = {
    {"no_kernel", literal_settings(1, 1, 1, 1, 1, 1, 3), 0},
    {"one_kernel", literal_settings(1, 1, 1, 1, 1, 1, 2), 1},
    {"weighted_and_scaled", literal_settings(0.3, 1, 1, 1.7, 1, 1, 4), 1},
    {"three_kernels", literal_settings(1.25, 0.8, 3.0, 0.6, 2.5, 1.0, 5), 3},
    {"kernel_wider_than_the_margin", literal_settings(1, 1, 1, 8, 1, 1, 1), 1},
};

class KernelCascadeLiteral : public testing::TestWithParam<LiteralCase> {};

template <class T>
void expect_literal(const LiteralCase& c) {
    cv::RNG rng(0x1234u);
    const cv::Mat image = effect_test::random_image(rng, 23, 29, Depth<T>::type);
    std::vector<cv::Mat> kernels;
    const int kernel_types[3] = {CV_8UC4, CV_16UC4, Depth<T>::type};
    for (int x = 0; x < c.kernels; ++x) {
        kernels.push_back(effect_test::random_image(rng, 3 + 2 * x, 5 - x, kernel_types[x]));
    }
    const cv::Mat out = run_framed(image, kernels, c.settings);
    EXPECT_EQ(host::mat_difference(out, literal_cascade<T>(image, kernels, c.settings)), "");
}

TEST_P(KernelCascadeLiteral, EqualsTheLiteralSteps8) { expect_literal<uint8_t>(GetParam()); }
TEST_P(KernelCascadeLiteral, EqualsTheLiteralSteps16) { expect_literal<uint16_t>(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Cases, KernelCascadeLiteral, testing::ValuesIn(kLiteralCases),
                         [](const testing::TestParamInfo<LiteralCase>& param_info) {
                             return std::string(param_info.param.what);
                         });

TYPED_TEST(KernelCascade, SameBitsOnAnyThreadCount) {
    cv::RNG rng(8);
    const cv::Mat image = effect_test::random_image(rng, 40, 33, this->kType);
    const cv::Mat a = effect_test::random_image(rng, 7, 5, CV_8UC4);
    const cv::Mat b = effect_test::random_image(rng, 2, 9, CV_16UC4);
    Settings s = with_margin(3);
    s.intensity[0] = 1.5;
    s.scale[1] = 1.7;
    const auto render = [&] {
        return run(make_inputs(image, {3, 3}, {a, b}), cv::Mat(46, 39, this->kType, cv::Scalar::all(0)), s);
    };
    const cv::Mat one = with_threads(1, render);
    EXPECT_GT(cv::countNonZero(one.reshape(1)), 0);
    for (int threads : {2, 3, 8}) {
        SCOPED_TRACE(threads);
        EXPECT_EQ(host::mat_difference(with_threads(threads, render), one), "");
    }
}

TEST(KernelCascadeEnlarge, AddsTwiceTheRoundedMargin) {
    const std::unique_ptr<vrlu::Fx> fx(vrlu::make_fx());
    struct Case {
        double margin, shift;
    };
    for (const Case& c : {Case{100, 100}, Case{0.5, 1}, Case{2.5, 3}, Case{0.49, 0}, Case{-1.5, -2}}) {
        SCOPED_TRACE(c.margin);
        vrlu::FxRect rect{10, 20, 30, 40};
        host::LogCapture log;
        EXPECT_EQ(fx->enlarge(vrlu::RenderConfig{}, with_margin(c.margin).params(), rect), 0);
        EXPECT_EQ(log.texts(), std::vector<std::string>{"MyFx::enlarge"});
        EXPECT_EQ(rect.x, 10 - c.shift);
        EXPECT_EQ(rect.y, 20 - c.shift);
        EXPECT_EQ(rect.width, 30 + 2 * c.shift);
        EXPECT_EQ(rect.height, 40 + 2 * c.shift);
    }
}

// ---------------------------------------------------------------------------
// Failures that OpenCV raises, logged by compute

TEST(KernelCascadeFailure, UnconnectedInputWritesNothing) {
    host::LogCapture log;
    vrlu::InputSet inputs(4);
    inputs.set_input(1, cv::Mat(1, 1, CV_8UC4, cv::Scalar::all(255)), {0, 0});
    const cv::Mat out = run(inputs, sentinel({3, 3}, CV_8UC4), Settings{});
    EXPECT_EQ(log.texts(), std::vector<std::string>{"MyFx::compute"});
    EXPECT_EQ(host::mat_difference(out, sentinel({3, 3}, CV_8UC4)), "");
}

// A margin below 0 makes the padding's borders negative: copyMakeBorder
// raises inside the parallel loop over the channels, and compute logs its
// text like any other OpenCV failure. The process goes on; nothing is
// written.
TEST(KernelCascadeFailure, NegativeMarginIsLoggedFromInsideTheChannelLoop) {
    std::string expected;
    try {
        cv::Mat padded;
        cv::copyMakeBorder(cv::Mat(2, 2, CV_8UC1), padded, -1, 0, -1, 0, cv::BORDER_CONSTANT, 0);
    } catch (const cv::Exception& e) {
        expected = e.what();
    }
    ASSERT_NE(expected, "");
    for (double margin : {-1.0, -2.5, -1e6}) {
        SCOPED_TRACE(margin);
        const cv::Mat image(5, 5, CV_8UC4, cv::Scalar::all(40));
        host::LogCapture log;
        const cv::Mat out = run(make_inputs(image, {0, 0}), sentinel({5, 5}, CV_8UC4), with_margin(margin));
        EXPECT_EQ(log.texts(), (std::vector<std::string>{"MyFx::compute", expected}));
        EXPECT_EQ(host::mat_difference(out, sentinel({5, 5}, CV_8UC4)), "");
    }
    // With a kernel connected the failure comes earlier; still one line.
    const cv::Mat image(5, 5, CV_16UC4, cv::Scalar::all(40));
    for (double margin : {-1.0, -1e6}) {
        host::LogCapture log;
        const cv::Mat out = run(make_inputs(image, {0, 0}, {cv::Mat(3, 3, CV_8UC4, cv::Scalar::all(9))}),
                                sentinel({5, 5}, CV_16UC4), with_margin(margin));
        EXPECT_EQ(log.texts().size(), 2u);
        EXPECT_TRUE(log.texts_starting_with("WARNING").empty());
        EXPECT_EQ(host::mat_difference(out, sentinel({5, 5}, CV_16UC4)), "");
    }
}

// A kernel without pixels, a destination outside the output: OpenCV raises,
// compute logs, the output stays as it was.
TEST(KernelCascadeFailure, ShapesOpenCvRefusesAreLogged) {
    const cv::Mat image(4, 4, CV_8UC4, cv::Scalar::all(40));
    struct Case {
        const char* what;
        vrlu::InputSet inputs;
        cv::Size out;
    };
    const Case cases[] = {
        {"empty kernel", make_inputs(image, {1, 1}, {cv::Mat(0, 0, CV_8UC4)}), {6, 6}},
        {"output too small", make_inputs(image, {1, 1}), {5, 6}},
        {"input outside", make_inputs(image, {-3, 1}), {6, 6}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        host::LogCapture log;
        const cv::Mat out = run(c.inputs, sentinel(c.out, CV_8UC4), with_margin(1));
        EXPECT_EQ(log.texts().size(), 2u);
        EXPECT_TRUE(log.texts_starting_with("WARNING").empty());
        EXPECT_EQ(host::mat_difference(out, sentinel(c.out, CV_8UC4)), "");
    }
}

// An input without pixels is the empty area grown by m: a transparent
// 2m x 2m block at offset - m.
TEST(KernelCascadeFailure, EmptyInputWritesATransparentMarginBlock) {
    host::LogCapture log;
    const cv::Mat out =
        run(make_inputs(cv::Mat(0, 0, CV_16UC4), {2, 1}), sentinel({6, 6}, CV_16UC4), with_margin(1));
    EXPECT_EQ(log.texts(), std::vector<std::string>{"MyFx::compute"});
    cv::Mat expected = sentinel({6, 6}, CV_16UC4);
    expected(cv::Rect(1, 0, 2, 2)).setTo(cv::Scalar::all(0));
    EXPECT_EQ(host::mat_difference(out, expected), "");
}

// ---------------------------------------------------------------------------
// Refusals

struct RefusalCase {
    const char* what;
    Settings settings;
};

class KernelCascadeRefusal : public testing::TestWithParam<RefusalCase> {};

// A margin with no int value or one that would size the transform past 2^26
// pixels, and a connected kernel's NaN scale, are refused before anything is
// allocated: one WARNING line, output untouched.
TEST_P(KernelCascadeRefusal, RefusesWithAWarningAndWritesNothing) {
    for (int type : {CV_8UC4, CV_16UC4}) {
        SCOPED_TRACE(type);
        const cv::Mat image(3, 3, type, cv::Scalar::all(9));
        const cv::Mat kernel(2, 2, CV_8UC4, cv::Scalar::all(9));
        host::LogCapture log;
        const cv::Mat out = run(make_inputs(image, {1, 1}, {kernel}), sentinel({5, 5}, type), GetParam().settings);
        EXPECT_EQ(log.texts_starting_with("WARNING").size(), 1u);
        EXPECT_EQ(log.texts().size(), 2u);
        EXPECT_EQ(host::mat_difference(out, sentinel({5, 5}, type)), "");
    }
}

Settings nan_scale() {
    Settings s;
    s.scale[0] = kNaN;
    return s;
}

INSTANTIATE_TEST_SUITE_P(
    Values, KernelCascadeRefusal,
    testing::Values(RefusalCase{"nan_margin", with_margin(kNaN)},
                    RefusalCase{"infinite_margin", with_margin(kInf)},
                    RefusalCase{"minus_infinite_margin", with_margin(-kInf)},
                    RefusalCase{"huge_margin", with_margin(1e300)},
                    RefusalCase{"margin_of_1e9", with_margin(1e9)},
                    RefusalCase{"margin_far_below_zero", with_margin(-1e300)},
                    RefusalCase{"transform_past_2_to_26", with_margin(5000)},
                    RefusalCase{"nan_scale", nan_scale()}),
    [](const testing::TestParamInfo<RefusalCase>& param_info) {
        return std::string(param_info.param.what);
    });

// Intensities and scales are used as given: no value reaches an unguarded
// conversion, and the saturating clamp takes what the transforms give.
TYPED_TEST(KernelCascade, AnyIntensityAndScaleRender) {
    cv::RNG rng(9);
    const cv::Mat image = effect_test::random_image(rng, 3, 4, this->kType);
    const cv::Mat kernel = effect_test::random_image(rng, 3, 2, CV_8UC4);
    for (double intensity : {kNaN, kInf, -kInf, 0.0, -0.0, 1e300, -1e300, -0.01, 8.01}) {
        for (double scale : {kInf, -kInf, 0.0, -0.0, 1e300, -1e300, -0.01, 8.01}) {
            Settings s = with_margin(1);
            s.intensity[0] = intensity;
            s.scale[0] = scale;
            host::LogCapture log;
            run_framed(image, {kernel}, s);
            EXPECT_EQ(log.texts(), std::vector<std::string>{"MyFx::compute"}) << intensity << " " << scale;
        }
    }
    // A NaN scale on an unconnected port is never read.
    Settings s = nan_scale();
    s.scale[1] = kNaN;
    host::LogCapture log;
    run_framed(image, {}, s);
    EXPECT_TRUE(log.texts_starting_with("WARNING").empty());
}

}  // namespace

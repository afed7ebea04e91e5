// The seam compositor called directly: its workers on hand-made maps, and
// MyFx::compute on hand-built input sets, in both depths.
#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Patchweave/patchweave.h"
#include "framework/fx.h"
#include "host/log_capture.h"
#include "effect_test_support.h"

namespace {

using patchweave::RingBounds;
using Px = std::array<int, 4>;  // blue, green, red, alpha

using effect_test::kInf;
using effect_test::kNaN;

// Gives full scale for a Mat type. Whatever is not CV_8U counts as 16-bit, so the result has no
// meaning for a float type.
int channel_max(int type) { return CV_MAT_DEPTH(type) == CV_8U ? 255 : 65535; }

std::string depth_name(int type) { return CV_MAT_DEPTH(type) == CV_8U ? "8u" : "16u"; }

// Takes x before y, while Mat::at takes the row first. Channels are widened to int, so the same
// comparisons serve both depths. The image must have four channels of 8 or 16 bits, since the
// element type is chosen from the depth alone.
Px pixel(const cv::Mat& m, int x, int y) {
    if (m.depth() == CV_8U) {
        const cv::Vec4b v = m.at<cv::Vec4b>(y, x);
        return {v[0], v[1], v[2], v[3]};
    }
    const cv::Vec4w v = m.at<cv::Vec4w>(y, x);
    return {v[0], v[1], v[2], v[3]};
}

// The counterpart of pixel(). Values are narrowed to the channel type without clamping, so a
// caller must keep them within 0..channel_max.
void set_pixel(cv::Mat& m, int x, int y, const Px& p) {
    if (m.depth() == CV_8U) {
        m.at<cv::Vec4b>(y, x) = cv::Vec4b(p[0], p[1], p[2], p[3]);
    } else {
        m.at<cv::Vec4w>(y, x) = cv::Vec4w(p[0], p[1], p[2], p[3]);
    }
}

cv::Mat filled(cv::Size size, int type, const Px& p) {
    return cv::Mat(size, type, cv::Scalar(p[0], p[1], p[2], p[3]));
}

// The mark of a seam pixel in the debug drawing: blue, red and alpha at full scale, green at 0.
Px magenta(int type) {
    const int S = channel_max(type);
    return {S, 0, S, S};
}

// The mark of the inner rectangle's outline in the debug drawing: blue, green and alpha at full
// scale, red at 0.
Px cyan(int type) {
    const int S = channel_max(type);
    return {S, S, 0, S};
}

// Size and type are compared first, because the pixel loop reads both images with the same
// coordinates. The scan goes row by row and reports the first pixel that differs.
testing::AssertionResult images_equal(const cv::Mat& actual, const cv::Mat& expected) {
    if (actual.size() != expected.size() || actual.type() != expected.type()) {
        return testing::AssertionFailure() << "size or type differs";
    }
    for (int y = 0; y < actual.rows; ++y) {
        for (int x = 0; x < actual.cols; ++x) {
            const Px a = pixel(actual, x, y);
            const Px e = pixel(expected, x, y);
            if (a != e) {
                return testing::AssertionFailure()
                       << "pixel (" << x << ", " << y << ") is " << testing::PrintToString(a)
                       << ", expected " << testing::PrintToString(e);
            }
        }
    }
    return testing::AssertionSuccess();
}

struct PortImage {
    cv::Mat image;
    cv::Point2d offset;
};

// One compute call on a zero output raster of the given size and type.
cv::Mat compute(cv::Size out_size, int type, const std::optional<PortImage>& background,
                const std::optional<PortImage>& foreground, double border, double debug = 0.0) {
    // A port passed as nullopt is never set, which is how the tests leave one unconnected.
    vrlu::InputSet inputs(2);
    if (background) inputs.set_input(0, background->image, background->offset);
    if (foreground) inputs.set_input(1, foreground->image, foreground->offset);
    // Starting from zero lets the tests read a pixel that is still zero as one that was not drawn.
    cv::Mat out(out_size, type, cv::Scalar::all(0));
    std::unique_ptr<vrlu::Fx> fx(vrlu::make_fx());
    // The refusal tests that use this helper get 0 as well, so a refusal can be seen only in the
    // output and the log.
    EXPECT_EQ(fx->compute(vrlu::RenderConfig{}, {border, debug}, inputs, out), 0);
    return out;
}

// A copy of base with image over it at (x, y).
cv::Mat with_image_at(const cv::Mat& base, const cv::Mat& image, int x, int y) {
    // The clone is needed because copies of a cv::Mat share their pixels, and base must stay
    // unchanged for the caller.
    cv::Mat result = base.clone();
    // The region is a view into result, so the copy lands there only while image has the same
    // type. With another type copyTo would allocate new memory for the temporary view and result
    // would stay as it was. The rectangle must lie inside base.
    image.copyTo(result(cv::Rect(x, y, image.cols, image.rows)));
    return result;
}

// Runs a test once for each Mat type given at the instantiation near the end. Colours are
// fractions of full scale, so one test body serves both depths.
class Depth : public testing::TestWithParam<int> {
protected:
    int type() const { return GetParam(); }
    int S() const { return channel_max(GetParam()); }
    // Two opaque colours that differ in every channel and from the marks.
    Px background_colour() const { return {S() / 5, S() / 4, S() / 3, S()}; }
    // In 8 bits this is (127, 42, 36, 255) against (51, 63, 85, 255) for the background.
    Px foreground_colour() const { return {S() / 2, S() / 6, S() / 7, S()}; }
};

std::string depth_case_name(const testing::TestParamInfo<int>& info) {
    return depth_name(info.param);
}

// ---------------------------------------------------------------------------
// Declaration

TEST(PatchweaveDeclaration, PortsPageAndParameters) {
    std::unique_ptr<vrlu::Fx> fx(vrlu::make_fx());
    // The counts are ASSERTs because the calls after them index ports, pages and parameters by
    // number.
    ASSERT_EQ(fx->port_count(), 2);
    EXPECT_STREQ(fx->port_name(0), "background");
    EXPECT_STREQ(fx->port_name(1), "foreground");
    ASSERT_EQ(fx->page_count(), 1);
    EXPECT_STREQ(fx->page_name(0), "Default");
    ASSERT_EQ(fx->param_count(), 2);
    const vrlu::ParamDesc* border = fx->param_desc(0);
    EXPECT_STREQ(border->name, "border");
    EXPECT_EQ(border->page, 0);
    EXPECT_EQ(border->default_value, 0.2);
    EXPECT_EQ(border->min_value, 0.0);
    EXPECT_EQ(border->max_value, 1.0);
    const vrlu::ParamDesc* debug = fx->param_desc(1);
    EXPECT_STREQ(debug->name, "debug");
    EXPECT_EQ(debug->page, 0);
    EXPECT_EQ(debug->default_value, 0.0);
    EXPECT_EQ(debug->min_value, 0.0);
    EXPECT_EQ(debug->max_value, 1.0);
    EXPECT_EQ(vrlu::plugin_info().name, "Patchweave");
    EXPECT_EQ(vrlu::plugin_info().identifier, "MORVIK_Patchweave");
}

// ---------------------------------------------------------------------------
// Ring width

TEST(PatchweaveRingWidth, HalfHeightTimesBorderRoundedHalfAwayFromZero) {
    // An empty width means that the rounded product does not fit an int.
    struct Case {
        int rows;
        double border;
        std::optional<int> width;
    };
    // With 3 rows the integer half is 1, so the product is the border itself. That puts it right
    // at the int limits: 2147483647.4 rounds down to the largest int, 2147483647.5 rounds to one
    // more and gives no width. The rows are halved as integers first, which is why 25 rows give 12
    // * 0.5 = 6 and not 6.25.
    const Case cases[] = {
        {10, 0.2, 1},    // 5 * 0.2 = 1.0
        {25, 0.5, 6},    // 25 / 2 = 12, 12 * 0.5 = 6.0
        {10, 0.5, 3},    // 5 * 0.5 = 2.5, away from zero
        {5, 0.25, 1},    // 2 * 0.25 = 0.5, away from zero
        {5, 0.2, 0},     // 0.4
        {4, 0.2, 0},     // 2 * 0.2 = 0.4
        {11, 1.0, 5},    // 11 / 2 = 5
        {7, -0.5, -2},   // 3 * -0.5 = -1.5, away from zero
        {6, -0.0, 0},
        {4, 1e9, 2000000000},
        {3, 2147483647.4, 2147483647},
        {3, -2147483648.0, std::numeric_limits<int>::min()},
        {3, 2147483647.5, std::nullopt},  // rounds to 2^31
        {3, -2147483648.5, std::nullopt},
        {4, 1.1e9, std::nullopt},
        {6, 1e300, std::nullopt},
        {6, -1e300, std::nullopt},
        {6, kInf, std::nullopt},
        {6, -kInf, std::nullopt},
        {6, kNaN, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rows << " rows, border " << c.border);
        EXPECT_EQ(patchweave::ring_width(c.rows, c.border), c.width);
    }
}

// The cyan outline of the debug drawing sits on the inner rectangle's
// outermost pixels, so its corners show the ring width compute used.
TEST_P(Depth, RingWidthSetsTheInnerRectangle) {
    struct Case {
        cv::Size foreground;
        double border;
        int c;
    };
    // The last two sizes tell rows from columns. Taken from the 40 columns, the width would be 20
    // * 0.5 = 10 and not 3; taken from the 7 columns, it would be 3 * 0.2 = 0.6, so 1 and not 2.
    const Case cases[] = {
        {{10, 10}, 0.2, 1},
        {{25, 25}, 0.5, 6},
        {{10, 10}, 0.5, 3},
        {{40, 10}, 0.5, 3},  // wide and flat: the width comes from the rows alone
        {{7, 25}, 0.2, 2},   // 12 * 0.2 = 2.4
    };
    const Px C = cyan(type());
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.foreground << " border " << k.border);
        const cv::Point at(3, 2);
        // Leaves 3 columns and 2 rows free on each side of the foreground, so it always fits the
        // output.
        const cv::Size out_size(k.foreground.width + 6, k.foreground.height + 4);
        const PortImage background{filled(out_size, type(), background_colour()), {0, 0}};
        const PortImage foreground{filled(k.foreground, type(), foreground_colour()), at};
        // Debug is on, because without it the outline is plain foreground and the ring width could
        // not be read off the corners.
        const cv::Mat out = compute(out_size, type(), background, foreground, k.border, 1.0);
        const int g = k.foreground.width;
        const int h = k.foreground.height;
        // Translates foreground coordinates into output coordinates.
        auto in_place = [&](int x, int y) { return pixel(out, at.x + x, at.y + y); };
        EXPECT_EQ(in_place(k.c, k.c), C);
        EXPECT_EQ(in_place(g - k.c - 1, k.c), C);
        EXPECT_EQ(in_place(k.c, h - k.c - 1), C);
        EXPECT_EQ(in_place(g - k.c - 1, h - k.c - 1), C);
        // One step outward from a corner lies in the ring, where the outline colour must not
        // appear. Together with the four corners this pins the width from both sides.
        EXPECT_NE(in_place(k.c - 1, k.c), C);
        EXPECT_NE(in_place(k.c, k.c - 1), C);
        EXPECT_NE(in_place(g - k.c, h - k.c - 1), C);
        EXPECT_NE(in_place(g - k.c - 1, h - k.c), C);
        // One step inward from the corner is plain foreground, so the outline is one pixel thick.
        EXPECT_EQ(in_place(k.c + 1, k.c + 1), foreground_colour());
    }
}

// ---------------------------------------------------------------------------
// Size cases: both ports connected, the foreground at (2, 3) over a
// background that fills the whole output.

TEST_P(Depth, SizeCasesDrawNothingOrTheForegroundAlone) {
    // Neither outcome shows the background, although it is connected and fills the output.
    enum Outcome { kNothing, kForegroundAlone };
    struct Case {
        const char* name;
        cv::Size foreground;
        double border;
        Outcome outcome;
        bool warns;
    };
    // The outcome follows from the ring width c. If c is zero or negative, the foreground is
    // copied alone: 4 rows at 0.2 give 0.4, so 0, and 6 rows at -0.5 give -2. If c leaves no inner
    // column or row, nothing is drawn: 11 rows at 1.0 give 5, and 9 - 2 * 5 = -1 columns. A
    // foreground with fewer than three rows or columns also draws nothing. Only a width that does
    // not fit an int is reported with a warning.
    const Case cases[] = {
        {"two rows", {6, 2}, 0.5, kNothing, false},
        {"two columns", {2, 6}, 0.5, kNothing, false},
        {"border zero", {6, 6}, 0.0, kForegroundAlone, false},
        {"ring rounds to zero", {6, 4}, 0.2, kForegroundAlone, false},
        {"negative border", {6, 6}, -0.5, kForegroundAlone, false},
        {"negative zero border", {6, 6}, -0.0, kForegroundAlone, false},
        {"ring width at the int minimum", {3, 3}, -2147483648.0, kForegroundAlone, false},
        {"full ring, even rows", {6, 6}, 1.0, kNothing, false},
        {"full ring, odd rows, too narrow", {9, 11}, 1.0, kNothing, false},
        {"ring wider than the image", {6, 6}, 1e6, kNothing, false},
        {"ring width at the int maximum", {3, 3}, 2147483647.0, kNothing, false},
        {"border beyond the int range", {6, 6}, 1e300, kNothing, true},
        {"border far below the int range", {6, 6}, -1e300, kNothing, true},
        {"infinite border", {6, 6}, kInf, kNothing, true},
        {"minus infinite border", {6, 6}, -kInf, kNothing, true},
        {"NaN border", {6, 6}, kNaN, kNothing, true},
    };
    const cv::Size out_size(12, 12);
    const cv::Mat background = filled(out_size, type(), background_colour());
    const cv::Mat zero(out_size, type(), cv::Scalar::all(0));
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const cv::Mat foreground = filled(k.foreground, type(), foreground_colour());
        host::LogCapture log;
        // Debug is on in every case, so a mark drawn on a foreground that is copied alone would be
        // caught.
        const cv::Mat out = compute(out_size, type(), PortImage{background, {0, 0}},
                                    PortImage{foreground, {2, 3}}, k.border, 1.0);
        const cv::Mat expected =
            k.outcome == kNothing ? zero : with_image_at(zero, foreground, 2, 3);
        EXPECT_TRUE(images_equal(out, expected));
        const std::vector<std::string> warnings = log.texts_starting_with("WARNING");
        EXPECT_EQ(warnings.size(), k.warns ? 1u : 0u);
        if (k.warns && !warnings.empty()) {
            EXPECT_NE(warnings[0].find("border"), std::string::npos) << warnings[0];
        }
    }
}

// ---------------------------------------------------------------------------
// One port only

TEST_P(Depth, OnePortAloneIsCopiedAtItsPlacement) {
    const cv::Size out_size(10, 8);
    const cv::Mat zero(out_size, type(), cv::Scalar::all(0));
    cv::Mat image = filled({4, 3}, type(), foreground_colour());
    // A pixel with colour but no alpha shows that the copy keeps raw values. It sits in one
    // corner, so a flipped image would be noticed too.
    set_pixel(image, 3, 2, {1, 2, 3, 0});
    // Only the seam path has a size limit; a 2 x 2 foreground alone is copied.
    const cv::Mat tiny = filled({2, 2}, type(), background_colour());
    {
        SCOPED_TRACE("background only, offset (1.5, 2.5) rounds to (2, 2)");
        const cv::Mat out =
            compute(out_size, type(), PortImage{image, {1.5, 2.5}}, std::nullopt, 0.2);
        EXPECT_TRUE(images_equal(out, with_image_at(zero, image, 2, 2)));
    }
    {
        SCOPED_TRACE("foreground only, offset (5.5, 0.49) rounds to (6, 0)");
        const cv::Mat out =
            compute(out_size, type(), std::nullopt, PortImage{image, {5.5, 0.49}}, 0.2);
        EXPECT_TRUE(images_equal(out, with_image_at(zero, image, 6, 0)));
    }
    {
        SCOPED_TRACE("a two by two foreground alone");
        // Border and debug are set to values that would give a ring and marks on the seam path;
        // with one port they must have no effect.
        const cv::Mat out =
            compute(out_size, type(), std::nullopt, PortImage{tiny, {0, 0}}, 0.5, 1.0);
        EXPECT_TRUE(images_equal(out, with_image_at(zero, tiny, 0, 0)));
    }
    {
        SCOPED_TRACE("neither port");
        const cv::Mat out = compute(out_size, type(), std::nullopt, std::nullopt, 0.2, 1.0);
        EXPECT_TRUE(images_equal(out, zero));
    }
}

// ---------------------------------------------------------------------------
// Ring error, accumulation and the traced seam on small foregrounds worked
// out by hand. In the masks: B keeps the background, F takes the foreground,
// M is a seam pixel (foreground, or magenta with debug on), C an inner
// outline pixel (foreground, or cyan with debug on), I the inner rest.

using Table = std::vector<std::vector<float>>;  // [row][column]

// One worked example for a square foreground: the ring errors, the costs after accumulation and
// the seam that results. The fields depend on each other: c must be the width that border gives
// for this size, and the tables and the mask must have the same number of rows and columns.
struct HandCase {
    const char* name;
    double border;
    int c;
    Table errors;
    // Costs of the cheapest way round the ring up to each cell. The inner cells are written as 0
    // and are not part of any path.
    Table accumulated;
    std::vector<std::string> mask;

    int size() const { return static_cast<int>(errors.size()); }
    // Left, top, right and bottom of the inner rectangle, with right and bottom exclusive. Size 5
    // with c = 2 gives {2, 2, 3, 3}, a single inner pixel.
    RingBounds bounds() const { return {c, c, size() - c, size() - c}; }
    bool in_inner(int x, int y) const {
        return x >= c && x < size() - c && y >= c && y < size() - c;
    }
};

// How the costs arise is easiest to follow in ring_one_wide. The path starts at column 1 of the
// top row with error 1 and runs clockwise: 1 + 3 = 4, + 1 = 5, the corner + 2 = 7, then down the
// right side 10, 11, 13, 14, back along the bottom 18, 20, 21, 24, and up the left side 26, 30,
// 31, 33. Closing the loop adds the start cell's error again, 33 + 1 = 34, which replaces its
// first value.
const HandCase kHandCases[] = {
    {"ring_two_wide",
     1.0,
     2,
     {{3, 1, 4, 1, 5},  //
      {9, 2, 6, 5, 3},
      {5, 8, 0, 9, 7},
      {9, 3, 2, 3, 8},
      {4, 6, 2, 6, 4}},
     {{40, 31, 34, 5, 10},  //
      {37, 30, 36, 9, 8},
      {28, 31, 0, 17, 15},
      {32, 23, 20, 18, 23},
      {30, 26, 20, 24, 27}},
     {"BBMMB",  //
      "BMFFM",
      "MFCFM",
      "BMFMB",
      "BBMBB"}},
    {"ring_one_wide",
     0.5,
     1,
     {{2, 1, 3, 1, 2},  //
      {1, 0, 0, 0, 3},
      {4, 0, 0, 0, 1},
      {2, 0, 0, 0, 2},
      {3, 1, 2, 4, 1}},
     {{33, 34, 4, 5, 7},  //
      {31, 0, 0, 0, 10},
      {30, 0, 0, 0, 11},
      {26, 0, 0, 0, 13},
      {24, 21, 20, 18, 14}},
     {"BMMMB",  //
      "MCCCM",
      "MCICM",
      "MCCCM",
      "BMMMB"}},
    {"ring_one_wide_all_equal",
     0.5,
     1,
     {{0, 0, 0, 0, 0},  //
      {0, 0, 0, 0, 0},
      {0, 0, 0, 0, 0},
      {0, 0, 0, 0, 0},
      {0, 0, 0, 0, 0}},
     {{0, 0, 0, 0, 0},  //
      {0, 0, 0, 0, 0},
      {0, 0, 0, 0, 0},
      {0, 0, 0, 0, 0},
      {0, 0, 0, 0, 0}},
     {"MMMMM",  //
      "MCCCM",
      "MCICM",
      "MCCCM",
      "MMMMM"}},
    // 3 * 0.5 = 1.5 rounds to 2. Ties settle the start row (0 of the equal
    // rows), the left band (the left candidate) and the bottom band (the
    // lower candidate); the bottom-right corner steps up once without a mark.
    {"ring_two_wide_ties",
     0.5,
     2,
     {{2, 3, 2, 1, 3, 2},  //
      {2, 1, 2, 5, 1, 4},
      {4, 1, 0, 0, 2, 6},
      {3, 3, 0, 0, 4, 1},
      {1, 9, 5, 3, 1, 8},
      {3, 1, 1, 2, 0, 2}},
     {{24, 21, 20, 3, 6, 8},  //
      {22, 18, 20, 7, 4, 8},
      {20, 17, 0, 0, 6, 10},
      {16, 16, 0, 0, 10, 7},
      {13, 20, 15, 11, 8, 15},
      {15, 12, 11, 10, 8, 17}},
     {"BBMMBB",  //
      "BMFFMB",
      "BMCCMB",
      "MFCCFM",
      "MFFFFB",
      "BMMMMB"}},
};

// The number of rows is used for both dimensions, so the table must be square.
cv::Mat map_of(const Table& values) {
    const int n = static_cast<int>(values.size());
    cv::Mat map(n, n, CV_32FC1);
    for (int y = 0; y < n; ++y) {
        for (int x = 0; x < n; ++x) map.at<float>(y, x) = values[y][x];
    }
    return map;
}

// Compares floats exactly, which works because the costs are small whole numbers that a float
// holds without rounding. The loops follow the size of expected, so actual must be at least as
// large.
testing::AssertionResult maps_equal(const cv::Mat& actual, const cv::Mat& expected) {
    for (int y = 0; y < expected.rows; ++y) {
        for (int x = 0; x < expected.cols; ++x) {
            if (actual.at<float>(y, x) != expected.at<float>(y, x)) {
                return testing::AssertionFailure()
                       << "cell (" << x << ", " << y << ") is " << actual.at<float>(y, x)
                       << ", expected " << expected.at<float>(y, x);
            }
        }
    }
    return testing::AssertionSuccess();
}

// A foreground whose pixels all differ, and the background under it that
// differs by the case's error on the ring (in one channel, rotating through
// all four and both signs) and by 50 in blue inside.
struct HandImages {
    cv::Mat foreground;
    cv::Mat under;
};

HandImages hand_images(const HandCase& k, int type) {
    const int n = k.size();
    HandImages images{cv::Mat(n, n, type), cv::Mat(n, n, type)};
    for (int y = 0; y < n; ++y) {
        for (int x = 0; x < n; ++x) {
            // Values stay between 100 and 200, so adding an error of up to 9 or the 50 inside
            // never leaves the 8-bit range.
            const Px f = {100 + x, 110 + y, 120 + x * y, 200};
            Px u = f;
            if (k.in_inner(x, y)) {
                u[0] += 50;
            } else {
                // The sign flips after every four diagonals. In ring_two_wide, cell (4, 0) has
                // error 5 and x + y = 4, which picks blue and a minus sign: 104 becomes 99, an
                // absolute difference of 5 again. Code that ignored a channel or summed signed
                // differences would miss the table.
                const int sign = (x + y) / 4 % 2 == 0 ? 1 : -1;
                u[(x + y) % 4] += sign * static_cast<int>(k.errors[y][x]);
            }
            set_pixel(images.foreground, x, y, f);
            set_pixel(images.under, x, y, u);
        }
    }
    return images;
}

// Pairs a hand-worked case with a Mat type, so each case runs in both depths.
class HandWorked : public testing::TestWithParam<std::tuple<HandCase, int>> {
protected:
    const HandCase& hand() const { return std::get<0>(GetParam()); }
    int type() const { return std::get<1>(GetParam()); }
};

TEST_P(HandWorked, RingErrorIsTheChannelDifferenceSum) {
    const HandImages images = hand_images(hand(), type());
    // The map has to start at zero, because the expected tables hold 0 in the inner cells and the
    // workers fill in the ring only.
    cv::Mat map = cv::Mat::zeros(hand().size(), hand().size(), CV_32FC1);
    if (CV_MAT_DEPTH(type()) == CV_8U) {
        patchweave::border_error_8u(map, images.under, images.foreground, hand().bounds());
    } else {
        patchweave::border_error_16u(map, images.under, images.foreground, hand().bounds());
    }
    EXPECT_TRUE(maps_equal(map, map_of(hand().errors)));
}

TEST_P(HandWorked, ComputeFillsInsideTheSeam) {
    const int n = hand().size();
    const HandImages images = hand_images(hand(), type());
    // Around the placed region the background has a colour of its own.
    const cv::Size out_size(n + 4, n + 4);
    cv::Mat background = filled(out_size, type(), {30, 40, 50, 255});
    // Puts the prepared pixels exactly where the foreground will land, so the ring errors inside
    // compute are the ones in the table.
    images.under.copyTo(background(cv::Rect(2, 2, n, n)));
    for (bool debug : {false, true}) {
        SCOPED_TRACE(debug ? "debug on" : "debug off");
        // The offsets round half to even: (2.5, 1.5) -> (2, 2), (0.5, 0.5) -> (0, 0).
        const cv::Mat out = compute(out_size, type(), PortImage{background, {0.5, 0.5}},
                                    PortImage{images.foreground, {2.5, 1.5}}, hand().border,
                                    debug ? 1.0 : 0.0);
        // Starting from the whole background also checks that nothing outside the placement is
        // touched.
        cv::Mat expected = background.clone();
        for (int y = 0; y < n; ++y) {
            for (int x = 0; x < n; ++x) {
                const char m = hand().mask[y][x];
                // Foreground is the default, which covers F and I, and also M and C while debug is
                // off. The lines below replace it only where the mask asks for something else.
                Px p = pixel(images.foreground, x, y);
                if (m == 'B') p = pixel(images.under, x, y);
                if (m == 'M' && debug) p = magenta(type());
                if (m == 'C' && debug) p = cyan(type());
                set_pixel(expected, 2 + x, 2 + y, p);
            }
        }
        EXPECT_TRUE(images_equal(out, expected));
    }
}

// Joins the case name and the depth, as in ring_two_wide_8u.
std::string hand_case_name(const testing::TestParamInfo<std::tuple<HandCase, int>>& info) {
    return std::string(std::get<0>(info.param).name) + "_" + depth_name(std::get<1>(info.param));
}

INSTANTIATE_TEST_SUITE_P(Patchweave, HandWorked,
                         testing::Combine(testing::ValuesIn(kHandCases),
                                          testing::Values(CV_8UC4, CV_16UC4)),
                         hand_case_name);

TEST(PatchweaveAccumulation, NinePassesGiveTheHandWorkedCosts) {
    for (const HandCase& k : kHandCases) {
        SCOPED_TRACE(k.name);
        cv::Mat map = map_of(k.errors);
        cv::Mat expected = map_of(k.accumulated);
        // The inner rectangle is neither read nor written, whatever it holds.
        for (int y = 0; y < k.size(); ++y) {
            for (int x = 0; x < k.size(); ++x) {
                if (!k.in_inner(x, y)) continue;
                // The same value goes into both maps, so the comparison fails if an inner cell is
                // overwritten.
                map.at<float>(y, x) = 1e6f;
                expected.at<float>(y, x) = 1e6f;
            }
        }
        patchweave::accumulate_ring_error(map, k.bounds());
        EXPECT_TRUE(maps_equal(map, expected));
    }
}

// The walk reads only the map, so made-up cost maps can steer it through
// ties of the first two and of the last two candidates in every part of the
// ring, and through the corner moves that set no mark: the cells the walk
// should take, their tied rivals and the cells a wrongly ordered walk would
// run to are cheap, the rest cost 5 (or 9).
// Foreground 9 x 8, ring width 3.
TEST_P(Depth, SeamWalkFollowsTheCandidateOrders) {
    struct Walk {
        const char* name;
        Table costs;
        std::vector<std::string> mask;  // B, F, M as above; I the inner rectangle
    };
    const Walk walks[] = {
        {"first of two tied candidates",
         {{5, 5, 0, 5, 0, 5, 5, 5, 5},  //
          {5, 1, 0, 0, 0, 0, 0, 5, 5},
          {5, 1, 5, 0, 5, 5, 0, 5, 5},
          {5, 0, 5, 0, 0, 0, 5, 0, 0},
          {5, 0, 0, 0, 0, 0, 5, 0, 5},
          {0, 0, 0, 5, 5, 5, 0, 0, 5},
          {5, 5, 0, 0, 0, 0, 0, 0, 5},
          {5, 5, 5, 5, 0, 5, 5, 5, 5}},
         {"BBMBMBBBB",  //
          "BMFMFMMBB",
          "BFFFFFMBB",
          "BMFIIIFFM",
          "BMFIIIFMB",
          "MFFFFFFFB",
          "BBMMFMMMB",
          "BBBBMBBBB"}},
        {"second of two tied candidates",
         {{5, 5, 5, 0, 0, 5, 0, 5, 5},  //
          {5, 5, 0, 5, 0, 5, 5, 0, 5},
          {5, 1, 1, 5, 5, 5, 5, 1, 5},
          {5, 0, 0, 0, 0, 0, 0, 1, 1},
          {5, 5, 0, 0, 0, 0, 5, 5, 5},
          {5, 5, 0, 5, 0, 5, 1, 5, 5},
          {5, 5, 0, 0, 0, 5, 5, 5, 0},
          {5, 5, 5, 5, 5, 0, 0, 9, 5}},
         {"BBBMMMMBB",  //
          "BBMFFFFMB",
          "BMFFFFFMB",
          "BMFIIIFFM",
          "BBMIIIFFM",
          "BBMFFFFFF",
          "BBMMMFFMM",
          "BBBBBMMBB"}},
        // Each corner ends on the image edge before reaching the next band,
        // and the band after it still starts at its own first row or column.
        {"corners that stop at the edge",
         {{0, 0, 0, 5, 0, 5, 5, 5, 0},  //
          {5, 5, 5, 0, 5, 5, 5, 5, 0},
          {5, 5, 5, 5, 5, 5, 5, 5, 0},
          {5, 5, 5, 0, 0, 0, 5, 5, 0},
          {0, 5, 5, 0, 0, 0, 5, 5, 5},
          {0, 5, 5, 5, 5, 5, 5, 5, 5},
          {0, 5, 5, 5, 5, 5, 5, 5, 5},
          {0, 5, 5, 5, 0, 0, 0, 0, 0}},
         {"MMMBMMFFM",  //
          "FFFMFFFFM",
          "FFFFFFFFM",
          "MFFIIIFFM",
          "MFFIIIFFM",
          "MFFFFFFFF",
          "MFFFFFFFF",
          "MFFMMMMMM"}},
    };
    const int g = 9;
    const int h = 8;
    // With ring width 3 the inner rectangle spans columns 3..5 and rows 3..4.
    const RingBounds bounds{3, 3, 6, 5};
    cv::Mat foreground(h, g, type());
    cv::Mat background(h, g, type());
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < g; ++x) {
            // Foreground and background differ by 40 in every channel, so each pixel tells which
            // image it came from.
            set_pixel(foreground, x, y, {10 + x, 20 + y, 30, 40});
            set_pixel(background, x, y, {50 + x, 60 + y, 70, 80});
        }
    }
    for (const Walk& walk : walks) {
        // Filled here and not through map_of, since this map is not square.
        cv::Mat map(h, g, CV_32FC1);
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < g; ++x) map.at<float>(y, x) = walk.costs[y][x];
        }
        for (bool debug : {false, true}) {
            SCOPED_TRACE(testing::Message() << walk.name << (debug ? ", debug on" : ", debug off"));
            // The walk writes into the placed image, so each run needs a new copy.
            cv::Mat placed = background.clone();
            if (CV_MAT_DEPTH(type()) == CV_8U) {
                patchweave::trace_seam_fill_8u(placed, foreground, map, bounds, debug);
            } else {
                patchweave::trace_seam_fill_16u(placed, foreground, map, bounds, debug);
            }
            cv::Mat expected = background.clone();
            for (int y = 0; y < h; ++y) {
                for (int x = 0; x < g; ++x) {
                    const char m = walk.mask[y][x];
                    if (m == 'F' || m == 'M') set_pixel(expected, x, y, pixel(foreground, x, y));
                    if (m == 'M' && debug) set_pixel(expected, x, y, magenta(type()));
                }
            }
            EXPECT_TRUE(images_equal(placed, expected));
        }
    }
}

TEST(PatchweaveAccumulation, UnitErrorsCountTheCellsOfTheCheapestPath) {
    // g = 9, h = 7, c = 2: the top band spans columns 2..6, and every step
    // adds 1 to a predecessor in the previous column.
    cv::Mat map(7, 9, CV_32FC1, cv::Scalar(1));
    patchweave::accumulate_ring_error(map, {2, 2, 7, 5});
    for (int y = 0; y < 2; ++y) {
        // Column 2 is left out because it holds the start cells, which get a new cost when the
        // loop closes. Column 3 expects 2 and column 6 expects 5.
        for (int x = 3; x < 7; ++x) {
            SCOPED_TRACE(testing::Message() << "(" << x << ", " << y << ")");
            EXPECT_EQ(map.at<float>(y, x), float(x - 2 + 1));
        }
    }
    // The cheapest loop is the rectangle through columns 1..7 and rows 1..5
    // (20 cells), with the start cell counted again where it closes.
    EXPECT_EQ(map.at<float>(0, 2), 21.0f);
    EXPECT_EQ(map.at<float>(1, 2), 21.0f);
}

TEST_P(Depth, RingErrorSumsAbsoluteDifferencesOfAllFourChannels) {
    const int s = S();
    struct Case {
        cv::Point at;
        Px placed, foreground;
        float error;
    };
    // The cases cover all eight ring pixels of a 3 x 3 image. In the fourth the differences are 4,
    // 4, 5 and 5, so 18, while signed differences would cancel to 0. The sums of 4 * s are larger
    // than one channel can hold, so adding in the channel type would be caught.
    const Case cases[] = {
        {{0, 0}, {s, 0, 0, 0}, {0, 0, 0, 0}, float(s)},
        {{1, 0}, {0, 0, 0, 0}, {0, s, 0, s}, float(2 * s)},
        {{2, 0}, {s, s, s, s}, {0, 0, 0, 0}, float(4 * s)},
        {{0, 1}, {5, 9, 2, 7}, {9, 5, 7, 2}, 18.0f},
        {{2, 1}, {8, 8, 8, 8}, {8, 8, 8, 8}, 0.0f},
        {{0, 2}, {1, 0, 0, 0}, {0, 0, 0, 1}, 2.0f},
        {{1, 2}, {s, 0, s, 0}, {0, s, 0, s}, float(4 * s)},
        {{2, 2}, {3, 3, 3, 3}, {2, 4, 2, 4}, 4.0f},
    };
    // The images start out as different as they can be, so the 0 expected at the inner pixel shows
    // that it is skipped and not merely equal.
    cv::Mat placed = filled({3, 3}, type(), {s, s, s, s});
    cv::Mat foreground = filled({3, 3}, type(), {0, 0, 0, 0});
    for (const Case& k : cases) {
        set_pixel(placed, k.at.x, k.at.y, k.placed);
        set_pixel(foreground, k.at.x, k.at.y, k.foreground);
    }
    cv::Mat map = cv::Mat::zeros(3, 3, CV_32FC1);
    if (CV_MAT_DEPTH(type()) == CV_8U) {
        patchweave::border_error_8u(map, placed, foreground, {1, 1, 2, 2});
    } else {
        patchweave::border_error_16u(map, placed, foreground, {1, 1, 2, 2});
    }
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.at);
        EXPECT_EQ(map.at<float>(k.at.y, k.at.x), k.error);
    }
    EXPECT_EQ(map.at<float>(1, 1), 0.0f) << "the inner pixel keeps 0";
}

// ---------------------------------------------------------------------------
// Every geometry: the walk ends, marks only ring pixels, and its fills copy
// only foreground pixels, always reaching the ring pixels beside the inner
// rectangle.

TEST_P(Depth, SeamWalkStaysInTheRingForEveryGeometry) {
    // A fixed seed makes every run see the same images.
    std::mt19937 random(12345);
    const int s = S();
    // All channels, alpha included, stay at or below s / 2. Blue can grow by 40 in the background,
    // at most 167 in 8 bits, so it stays in range.
    std::uniform_int_distribution<int> channel(1, s / 2);
    std::uniform_int_distribution<int> step(1, 40);
    std::vector<int> sizes = {3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 31};
    for (int g : sizes) {
        for (int h : sizes) {
            // Goes through every ring width that leaves at least one inner column and row. A 3 x 3
            // foreground allows only c = 1, a 31 x 31 one goes up to 15.
            for (int c = 1; g - 2 * c >= 1 && h - 2 * c >= 1; ++c) {
                SCOPED_TRACE(testing::Message() << "g " << g << ", h " << h << ", c " << c);
                // Foreground and background differ in every pixel, and
                // neither holds a mark colour (alpha below S).
                cv::Mat foreground(h, g, type());
                cv::Mat background(h, g, type());
                for (int y = 0; y < h; ++y) {
                    for (int x = 0; x < g; ++x) {
                        const Px f = {channel(random), channel(random), channel(random),
                                      channel(random)};
                        // Only blue differs, by at least 1, which is enough to tell the two images
                        // apart at every pixel.
                        const Px b = {f[0] + step(random), f[1], f[2], f[3]};
                        set_pixel(foreground, x, y, f);
                        set_pixel(background, x, y, b);
                    }
                }
                const RingBounds bounds{c, c, g - c, h - c};
                const cv::Rect inner(c, c, g - 2 * c, h - 2 * c);
                cv::Mat map = cv::Mat::zeros(h, g, CV_32FC1);
                cv::Mat plain = background.clone();
                cv::Mat marked = background.clone();
                // The inner rectangle is copied first because the walk fills ring pixels only.
                foreground(inner).copyTo(plain(inner));
                foreground(inner).copyTo(marked(inner));
                if (CV_MAT_DEPTH(type()) == CV_8U) {
                    // The order matters: the errors go into the map, accumulation turns them into
                    // path costs in place, and the walk then reads those costs. Both walks use the
                    // same map, so plain and marked may differ only in the marks.
                    patchweave::border_error_8u(map, plain, foreground, bounds);
                    patchweave::accumulate_ring_error(map, bounds);
                    patchweave::trace_seam_fill_8u(plain, foreground, map, bounds, false);
                    patchweave::trace_seam_fill_8u(marked, foreground, map, bounds, true);
                } else {
                    patchweave::border_error_16u(map, plain, foreground, bounds);
                    patchweave::accumulate_ring_error(map, bounds);
                    patchweave::trace_seam_fill_16u(plain, foreground, map, bounds, false);
                    patchweave::trace_seam_fill_16u(marked, foreground, map, bounds, true);
                }
                int marks = 0;
                for (int y = 0; y < h; ++y) {
                    for (int x = 0; x < g; ++x) {
                        const bool inside = inner.contains({x, y});
                        // The ring pixels that touch the inner rectangle are
                        // always reached by a fill.
                        const bool touches_inner =
                            !inside && (inner.contains({x + 1, y}) || inner.contains({x - 1, y}) ||
                                        inner.contains({x, y + 1}) || inner.contains({x, y - 1}));
                        const Px p = pixel(plain, x, y);
                        const Px f = pixel(foreground, x, y);
                        // A ring pixel beside the inner rectangle must be foreground even where
                        // the seam runs through it, since without debug a seam pixel is foreground
                        // too.
                        if (inside || touches_inner) {
                            ASSERT_EQ(p, f) << "(" << x << ", " << y << ")";
                        } else {
                            ASSERT_TRUE(p == f || p == pixel(background, x, y))
                                << "(" << x << ", " << y << ")";
                        }
                        const Px m = pixel(marked, x, y);
                        if (m == magenta(type())) {
                            ASSERT_FALSE(inside) << "(" << x << ", " << y << ")";
                            ++marks;
                        } else {
                            // Wherever there is no mark, the debug run must equal the plain one,
                            // so switching debug on does not change the path or the fills.
                            ASSERT_EQ(m, p) << "(" << x << ", " << y << ")";
                        }
                    }
                }
                // Without this a walk that marked nothing at all would pass the checks above.
                EXPECT_GT(marks, 0);
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Raw values, the debug switch and the other depth

TEST_P(Depth, IdenticalRingGivesTheForegroundOverItsWholePlacement) {
    cv::Mat foreground(6, 7, type());
    for (int y = 0; y < 6; ++y) {
        for (int x = 0; x < 7; ++x) set_pixel(foreground, x, y, {10 + x, 20 + y, 30 + x + y, S()});
    }
    cv::Mat background = filled({11, 10}, type(), background_colour());
    // With the same pixels under the ring, it makes no difference which ring pixels the seam
    // leaves to the background.
    foreground.copyTo(background(cv::Rect(3, 1, 7, 6)));
    // Inside, the background differs; only the ring matches.
    set_pixel(background, 3 + 3, 1 + 2, {1, 1, 1, 1});
    const cv::Mat out = compute({11, 10}, type(), PortImage{background, {0, 0}},
                                PortImage{foreground, {3, 1}}, 0.5);
    EXPECT_TRUE(images_equal(out, with_image_at(background, foreground, 3, 1)));
}

TEST_P(Depth, TransparentInnerForegroundPixelReplacesTheBackground) {
    cv::Mat foreground = filled({5, 5}, type(), foreground_colour());
    // Five rows at border 0.5 give a ring width of 1, so (2, 2) is the middle of the inner
    // rectangle. The pixel is copied as it is: blending by alpha would let the background show
    // through.
    set_pixel(foreground, 2, 2, {0, 0, 0, 0});
    const cv::Mat background = filled({5, 5}, type(), background_colour());
    const cv::Mat out = compute({5, 5}, type(), PortImage{background, {0, 0}},
                                PortImage{foreground, {0, 0}}, 0.5);
    EXPECT_EQ(pixel(out, 2, 2), (Px{0, 0, 0, 0}));
    EXPECT_EQ(pixel(out, 1, 1), foreground_colour());
}

TEST_P(Depth, DebugIsOnFromOneHalf) {
    struct Case {
        double value;
        bool on;
    };
    // 0.49999999999 would become exactly 0.5 as a float, so this case needs the comparison to be
    // made in double. NaN counts as off because a comparison with it is false, and the values
    // outside 0..1 simply fall on their side of one half.
    const Case cases[] = {{0.5, true},   {0.49999999999, false}, {1.0, true},  {0.0, false},
                          {-1.0, false}, {1e300, true},          {kInf, true}, {-kInf, false},
                          {kNaN, false}};
    // Identical rings: every ring pixel is on the seam (hand case above).
    const cv::Mat image = filled({5, 5}, type(), foreground_colour());
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "debug " << k.value);
        const cv::Mat out = compute({5, 5}, type(), PortImage{image, {0, 0}},
                                    PortImage{image, {0, 0}}, 0.5, k.value);
        // The three pixels are a seam pixel, the inner outline and the inner rest, and the last
        // one never takes a mark.
        EXPECT_EQ(pixel(out, 1, 0), k.on ? magenta(type()) : foreground_colour());
        EXPECT_EQ(pixel(out, 1, 1), k.on ? cyan(type()) : foreground_colour());
        EXPECT_EQ(pixel(out, 2, 2), foreground_colour());
    }
}

TEST_P(Depth, InputOfTheOtherDepthIsConverted) {
    // Colours as 8-bit values; the 16-bit ones are 257 times them, which
    // both conversions map exactly.
    const Px colour = {100, 60, 20, 255};
    const Px inner = {3, 5, 7, 9};
    // The depth that is not under test. An input in this depth has to be converted to the output's
    // type.
    const int other = CV_MAT_DEPTH(type()) == CV_8U ? CV_16UC4 : CV_8UC4;
    // Scales an 8-bit colour to the given depth, for example 100 to 25700 in 16 bits.
    auto in_depth = [](int depth_type, const Px& p) {
        const int k = CV_MAT_DEPTH(depth_type) == CV_8U ? 1 : 257;
        return Px{p[0] * k, p[1] * k, p[2] * k, p[3] * k};
    };
    // The middle pixel differs from the rest, so the result shows that the converted foreground
    // was drawn and not only the background, which has the same colour everywhere else.
    auto foreground_in = [&](int depth_type) {
        cv::Mat image = filled({5, 5}, depth_type, in_depth(depth_type, colour));
        set_pixel(image, 2, 2, in_depth(depth_type, inner));
        return image;
    };
    const cv::Mat background_other = filled({7, 7}, other, in_depth(other, colour));
    const cv::Mat background_same = filled({7, 7}, type(), in_depth(type(), colour));
    const cv::Mat zero(7, 7, type(), cv::Scalar::all(0));
    {
        SCOPED_TRACE("background alone");
        const cv::Mat out =
            compute({7, 7}, type(), PortImage{background_other, {0, 0}}, std::nullopt, 0.5);
        EXPECT_TRUE(images_equal(out, background_same));
    }
    {
        SCOPED_TRACE("foreground alone");
        const cv::Mat out =
            compute({7, 7}, type(), std::nullopt, PortImage{foreground_in(other), {2, 0}}, 0.5);
        EXPECT_TRUE(images_equal(out, with_image_at(zero, foreground_in(type()), 2, 0)));
    }
    {
        SCOPED_TRACE("seam over a converted background, whose ring matches the foreground");
        // The ring width is 1 and the ring matches the converted background exactly, so the
        // expected image does not depend on where the seam runs.
        const cv::Mat out = compute({7, 7}, type(), PortImage{background_other, {0, 0}},
                                    PortImage{foreground_in(type()), {1, 1}}, 0.5);
        EXPECT_TRUE(images_equal(out, with_image_at(background_same, foreground_in(type()), 1, 1)));
    }
    {
        SCOPED_TRACE("seam with a converted foreground");
        const cv::Mat out = compute({7, 7}, type(), PortImage{background_same, {0, 0}},
                                    PortImage{foreground_in(other), {1, 1}}, 0.5);
        EXPECT_TRUE(images_equal(out, with_image_at(background_same, foreground_in(type()), 1, 1)));
    }
}

// ---------------------------------------------------------------------------
// Refusals

TEST_P(Depth, PlacementOutsideTheOutputIsLoggedAfterTheBackgroundCopy) {
    struct Case {
        const char* name;
        cv::Point2d background_offset;
        cv::Point2d foreground_offset;
        bool background_drawn;
        const char* logged;  // part of the logged exception text
    };
    // The outcomes follow the order of work: the background is copied first, so a bad foreground
    // leaves it in the output, while a bad background stops the run before anything is drawn. At
    // 2147483000 the 5 columns still end within the int range, so the region gets as far as
    // OpenCV's own check, whose text contains "roi". At 2147483645 the end would be 2147483650.
    const Case cases[] = {
        {"foreground past the right edge", {0, 0}, {5, 2}, true, "roi"},
        {"foreground above the top", {0, 0}, {1, -1}, true, "roi"},
        {"foreground far to the right", {0, 0}, {2147483000.0, 0}, true, "roi"},
        // x + columns would pass INT_MAX inside OpenCV's own bounds check.
        {"foreground at the int maximum", {0, 0}, {2147483645.0, 0}, true, "int range"},
        {"foreground at a NaN offset", {0, 0}, {kNaN, 0}, true, "int range"},
        {"foreground beyond the int range", {0, 0}, {0, -1e300}, true, "int range"},
        {"background at an infinite offset", {kInf, 0}, {0, 0}, false, "int range"},
    };
    const cv::Mat background = filled({8, 8}, type(), background_colour());
    const cv::Mat foreground = filled({5, 5}, type(), foreground_colour());
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        host::LogCapture log;
        const cv::Mat out = compute({8, 8}, type(), PortImage{background, k.background_offset},
                                    PortImage{foreground, k.foreground_offset}, 0.5);
        const cv::Mat zero(8, 8, type(), cv::Scalar::all(0));
        EXPECT_TRUE(images_equal(out, k.background_drawn ? background : zero));
        const std::vector<std::string> texts = log.texts();
        // One line for the start of compute and one for the failure. The ASSERT guards the
        // indexing below.
        ASSERT_EQ(texts.size(), 2u);
        EXPECT_EQ(texts[0], "MyFx::compute");
        EXPECT_NE(texts[1].find(k.logged), std::string::npos) << texts[1];
    }
}

TEST_P(Depth, ImagesWithoutFourChannelsOfTheDepthAreRefused) {
    const cv::Mat background = filled({6, 6}, type(), background_colour());
    // Size and depth are right and only the channel count is wrong.
    const cv::Mat three_channels(6, 6, CV_MAKETYPE(CV_MAT_DEPTH(type()), 3), cv::Scalar::all(9));
    host::LogCapture log;
    const cv::Mat out = compute({6, 6}, type(), PortImage{background, {0, 0}},
                                PortImage{three_channels, {0, 0}}, 0.5);
    // The output is still zero although the background is valid, so the image types are checked
    // before the background is copied. A bad placement, by contrast, is found only after that
    // copy.
    EXPECT_TRUE(images_equal(out, cv::Mat(6, 6, type(), cv::Scalar::all(0))));
    EXPECT_EQ(log.texts_starting_with("WARNING").size(), 1u);
}

// Both types have four channels, as pixel() and set_pixel() need. The generator turns them into
// the suffixes 8u and 16u.
INSTANTIATE_TEST_SUITE_P(Patchweave, Depth, testing::Values(CV_8UC4, CV_16UC4), depth_case_name);

TEST(PatchweaveRefusal, OutputRasterOfAnotherTypeIsRefused) {
    // Input and output share the float type, so the refusal cannot come from a mismatch between
    // them.
    const cv::Mat image(4, 4, CV_32FC4, cv::Scalar::all(0.5));
    vrlu::InputSet inputs(2);
    inputs.set_input(0, image, {0, 0});
    cv::Mat out(4, 4, CV_32FC4, cv::Scalar::all(0));
    host::LogCapture log;
    std::unique_ptr<vrlu::Fx> fx(vrlu::make_fx());
    fx->compute(vrlu::RenderConfig{}, {0.2, 0.0}, inputs, out);
    // countNonZero accepts a single channel only, so the four channels are first viewed as one.
    EXPECT_EQ(cv::countNonZero(out.reshape(1)), 0);
    EXPECT_EQ(log.texts_starting_with("WARNING").size(), 1u);
}

}  // namespace

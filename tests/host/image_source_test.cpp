// Image sources as upstream fxs: their bounding boxes and what they render
// into a tile over any rectangle.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>

#include "host/host.h"
#include "plugin_view.h"

namespace {

using host::Host;
using vrlu::HostRect;

// Used for positions and edges that no comparison can order.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Pixel (x, y) = (x, y, 10x + y, 200): every pixel tells where it came from.
cv::Mat numbered_image(int cols, int rows, int type) {
    cv::Mat image(rows, cols, type);
    for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < cols; ++x) {
            if (type == CV_8UC4) {
                image.at<cv::Vec4b>(y, x) = cv::Vec4b(x, y, 10 * x + y, 200);
            } else {
                // Offsets of 1000 and 2000 exceed what 8 bits hold, so pixels squeezed through
                // bytes would not match.
                image.at<cv::Vec4w>(y, x) = cv::Vec4w(1000 + x, 2000 + y, 300 * x + y, 60000);
            }
        }
    }
    return image;
}

// Renders source over rect into a fresh plug-in tile, as a plug-in would.
struct Rendered {
    int type = 0;
    HostRect rect{};
    cv::Mat pixels;
};

// Runs the plug-in's usual sequence: create a tile, have the source render into it, read it back,
// destroy it. The code returned by render_to_tile is not looked at, so callers judge by type,
// rectangle and pixels.
Rendered render(Host& h, const PluginView& v, host::Source& source, const HostRect& rect,
                double frame = 0) {
    vrlu::TileHandle tile = nullptr;
    EXPECT_EQ(v.tile->create_tile(&tile), 0);
    v.fx->render_to_tile(&source, &h.settings, frame, &rect, nullptr, tile);
    Rendered out;
    out.type = 1;
    v.tile->get_elem_type(tile, &out.type);
    v.tile->get_rect(tile, &out.rect);
    // The handle is the address of the host's own tile object, hence the cast. The pixels have to
    // be taken out before destroy_tile.
    out.pixels = static_cast<host::Tile*>(tile)->to_mat();
    EXPECT_TRUE(static_cast<host::Tile*>(tile)->padding_intact());
    v.tile->destroy_tile(tile);
    return out;
}

// Compares each pixel with the image pixel it should show, or with zero where the rectangle
// reaches beyond the image. Each case runs in 8 and 16 bits on a host of its own.
TEST(ImageSource, RendersThePlaneOverTheAskedRectangle) {
    // A 4 x 3 image with its pixel (0, 0) at (-2.5, -1). Tile pixel (i, j)
    // shows image pixel (floor(r.x0 + 2.5) + i, floor(r.y0 + 1) + j).
    struct Case {
        const char* what;
        HostRect rect;
        int first_x, first_y;  // image pixel under tile pixel (0, 0)
    };
    // Worked for "overhanging the top left": -4 + 2.5 = -1.5 is floored to -2, where cutting
    // toward zero would give -1. For "inside, fractional", -1.25 + 2.5 = 1.25 gives column 1. "far
    // away" has no usable first pixel, so its zeros are never used.
    const Case cases[] = {
        {"exactly the image", {-2.5, -1, 1.5, 2}, 0, 0},
        {"inside, fractional", {-1.25, -0.5, 0.75, 1.5}, 1, 0},
        {"overhanging the top left", {-4, -2, 0, 1}, -2, -1},
        {"overhanging the bottom right", {0, 1, 4, 4}, 2, 2},
        {"wholly left", {-20, -1, -10, 2}, -18, 0},
        {"wholly below", {-2.5, 5, 1.5, 7}, 0, 6},
        {"far away", {1e15, 1e15, 1e15 + 4, 1e15 + 2}, 0, 0},
    };
    for (int type : {CV_8UC4, CV_16UC4}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.what << (type == CV_8UC4 ? " 8-bit" : " 16-bit"));
            Host h;
            PluginView v(h);
            const cv::Mat image = numbered_image(4, 3, type);
            host::ImageSource& source = h.add_image_source(image, -2.5, -1);
            const Rendered out = render(h, v, source, c.rect);
            EXPECT_EQ(out.type, type == CV_8UC4 ? 1 : 2);
            // Compared bit for bit: the tile keeps the asked rectangle with its fractions, not a
            // rounded one.
            EXPECT_EQ(std::memcmp(&out.rect, &c.rect, sizeof c.rect), 0);
            // The cases are chosen with whole-number sides, 1.5 + 2.5 = 4 for instance, so the
            // cast loses nothing. That holds at 1e15 too, where a double still represents whole
            // numbers exactly.
            const int w = static_cast<int>(c.rect.x1 - c.rect.x0);
            const int hgt = static_cast<int>(c.rect.y1 - c.rect.y0);
            ASSERT_EQ(out.pixels.size(), cv::Size(w, hgt));
            // The true pixel offset would not fit in an int here, so such a case simply expects
            // zeros throughout.
            const bool far = c.rect.x0 > 1e14;
            for (int j = 0; j < hgt; ++j) {
                for (int i = 0; i < w; ++i) {
                    const int sx = c.first_x + i, sy = c.first_y + j;
                    const bool inside = !far && sx >= 0 && sx < 4 && sy >= 0 && sy < 3;
                    if (type == CV_8UC4) {
                        // A default Vec4b is all zero, including the fourth channel, which is 200
                        // inside the image.
                        const cv::Vec4b want = inside ? image.at<cv::Vec4b>(sy, sx) : cv::Vec4b();
                        EXPECT_EQ(out.pixels.at<cv::Vec4b>(j, i), want) << i << "," << j;
                    } else {
                        const cv::Vec4w want = inside ? image.at<cv::Vec4w>(sy, sx) : cv::Vec4w();
                        EXPECT_EQ(out.pixels.at<cv::Vec4w>(j, i), want) << i << "," << j;
                    }
                }
            }
        }
    }
}

// The image lies far off, or nowhere at all for NaN, so a full 4 x 3 tile of zeros is expected.
// 2147483647 is the largest 32-bit int and -2147483649 lies one below the smallest, so converting
// or adding without a range check would overflow.
TEST(ImageSource, OverlapArithmeticSurvivesExtremePositions) {
    Host h;
    PluginView v(h);
    const cv::Mat image = numbered_image(4, 3, CV_8UC4);
    for (double x : {1e300, -1e300, 2147483647.0, -2147483649.0, kNaN}) {
        SCOPED_TRACE(x);
        host::ImageSource& source = h.add_image_source(image, x, 0);
        const Rendered out = render(h, v, source, HostRect{0, 0, 4, 3});
        ASSERT_EQ(out.pixels.size(), cv::Size(4, 3));
        EXPECT_EQ(cv::countNonZero(out.pixels.reshape(1)), 0);
    }
}

// The override changes what the tile says of itself, not the image: the code is passed on as it
// is, and the pixels are not converted to fit it.
TEST(ImageSource, ElementTypeCanBeOverridden) {
    Host h;
    PluginView v(h);
    const cv::Mat image = numbered_image(2, 2, CV_8UC4);
    host::ImageSource& odd = h.add_image_source(image);
    odd.elem_type = 3;
    const Rendered refused = render(h, v, odd, HostRect{0, 0, 2, 2});
    EXPECT_EQ(refused.type, 3);
    // An 8-bit image in a tile that says 16 bits leaves the tile zero.
    host::ImageSource& wide = h.add_image_source(image);
    wide.elem_type = 2;
    const Rendered zero = render(h, v, wide, HostRect{0, 0, 2, 2});
    EXPECT_EQ(zero.type, 2);
    EXPECT_EQ(cv::countNonZero(zero.pixels.reshape(1)), 0);
}

// Three rectangles that give no usable size: a NaN edge, a right edge left of the left one, and a
// width that overflows to infinity. The tile still exists afterwards, but without pixels.
TEST(ImageSource, RefusedRectangleIsNoCrash) {
    Host h;
    PluginView v(h);
    host::ImageSource& source = h.add_image_source(numbered_image(4, 3, CV_8UC4));
    for (const HostRect& r : {HostRect{0, 0, kNaN, 3}, HostRect{5, 0, 0, 3},
                              HostRect{-DBL_MAX, -DBL_MAX, DBL_MAX, DBL_MAX}}) {
        vrlu::TileHandle tile = nullptr;
        v.tile->create_tile(&tile);
        v.fx->render_to_tile(&source, &h.settings, 0, &r, nullptr, tile);
        // Deliberately not null, so the check below proves that get_raw itself wrote null.
        void* raw = &h;
        EXPECT_NE(v.tile->get_raw(tile, &raw), 0);
        EXPECT_EQ(raw, nullptr);
        // Called although get_raw failed; the balance checked at the end counts failed requests
        // too.
        v.tile->release_raw(tile);
        v.tile->destroy_tile(tile);
    }
    EXPECT_EQ(h.refusals().size(), 3u);
    EXPECT_TRUE(h.raw_balanced());
}

// A box that is set replaces the one computed from image and position, and is reported unchanged,
// even when inverted or unbounded.
TEST(ImageSource, BoundingBoxes) {
    // Recognisable filling: the failing case must leave the caller's rectangle as it was.
    const HostRect none{-7, -7, -7, -7};
    struct Case {
        const char* what;
        std::optional<HostRect> box;
        bool fails;
        int ok;
        HostRect reported;
    };
    // The default box follows from the 4 x 3 image at (10.5, -3): 10.5 + 4 = 14.5 and -3 + 3 = 0.
    const Case cases[] = {
        {"default", std::nullopt, false, 1, HostRect{10.5, -3, 14.5, 0}},
        {"unbounded", HostRect{-DBL_MAX, -DBL_MAX, DBL_MAX, DBL_MAX}, false, 1,
         HostRect{-DBL_MAX, -DBL_MAX, DBL_MAX, DBL_MAX}},
        {"one edge", HostRect{0, 0, DBL_MAX, 10}, false, 1, HostRect{0, 0, DBL_MAX, 10}},
        {"inverted", HostRect{10, 0, 0, 10}, false, 1, HostRect{10, 0, 0, 10}},
        {"failing", std::nullopt, true, 0, none},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Host h;
        PluginView v(h);
        host::ImageSource& source = h.add_image_source(numbered_image(4, 3, CV_8UC4), 10.5, -3);
        source.box = c.box;
        source.bbox_fails = c.fails;
        HostRect r = none;
        int ok = 0;
        // The call returns 0 even in the failing case; only ok tells that there is no box, so a
        // caller has to read both.
        EXPECT_EQ(v.fx->get_bbox(&source, &h.settings, 0, &r, &ok), 0);
        EXPECT_EQ(ok, c.ok);
        EXPECT_EQ(std::memcmp(&r, &c.reported, sizeof r), 0);
    }
    // NaN edges are reported as they are.
    Host h;
    PluginView v(h);
    host::ImageSource& source = h.add_image_source(numbered_image(1, 1, CV_8UC4));
    source.box = HostRect{kNaN, 0, 1, kNaN};
    HostRect r{};
    int ok = 0;
    v.fx->get_bbox(&source, &h.settings, 0, &r, &ok);
    EXPECT_TRUE(std::isnan(r.x0) && std::isnan(r.y1));
    EXPECT_EQ(r.x1, 1);
}

// The source keeps one list of settings and one of frames for both kinds of call, in call order:
// first the box at 3.5, then the render at 7.
TEST(ImageSource, RecordsWhatItWasAskedWith) {
    Host h;
    PluginView v(h);
    host::ImageSource& source = h.add_image_source(numbered_image(2, 2, CV_8UC4));
    source.label = "layer image";
    // A second settings object, so the recorded addresses show which one each call was given.
    vrlu::RenderSettings other{};
    HostRect r{};
    int ok = 0;
    v.fx->get_bbox(&source, &other, 3.5, &r, &ok);
    render(h, v, source, HostRect{0, 0, 1, 1}, 7);
    EXPECT_EQ(source.bbox_calls(), 1);
    EXPECT_EQ(source.settings_seen(),
              (std::vector<const vrlu::RenderSettings*>{&other, &h.settings}));
    EXPECT_EQ(source.frames_seen(), (std::vector<double>{3.5, 7}));
    ASSERT_EQ(source.rendered_rects().size(), 1u);
    EXPECT_EQ(source.rendered_rects()[0].x1, 1);
    EXPECT_EQ(h.count("get_bbox layer image"), 1);
    EXPECT_EQ(h.count("render_to_tile layer image"), 1);
}

// Each misuse adds exactly one fault, so the running count tells which call was noticed.
TEST(ImageSource, FlagsMisusedArguments) {
    Host h;
    PluginView v(h);
    host::ImageSource& source = h.add_image_source(numbered_image(2, 2, CV_8UC4));
    HostRect r{};
    int ok = 5;  // not preset to 0
    v.fx->get_bbox(&source, &h.settings, 0, &r, &ok);
    EXPECT_EQ(h.faults().size(), 1u);
    vrlu::TileHandle tile = nullptr;
    v.tile->create_tile(&tile);
    // Its address goes in as the argument that is null in regular calls.
    int not_null = 0;
    v.fx->render_to_tile(&source, &h.settings, 0, &r, &not_null, tile);
    EXPECT_EQ(h.faults().size(), 2u);
    // An address that is no source. Both operations refuse it with a non-zero code and a fault
    // each, which takes the count from 2 to 4.
    int stranger = 0;
    EXPECT_NE(v.fx->render_to_tile(&stranger, &h.settings, 0, &r, nullptr, tile), 0);
    EXPECT_NE(v.fx->get_bbox(&stranger, &h.settings, 0, &r, &ok), 0);
    EXPECT_EQ(h.faults().size(), 4u);
}

}  // namespace

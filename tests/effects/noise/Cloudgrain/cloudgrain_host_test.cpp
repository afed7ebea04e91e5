// The built noise generator through the stand-in host: what it announces and
// registers, its unbounded box, and its field arriving in a reader's tile of
// either depth.
#include <cmath>
#include <limits>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "effect_host_support.h"
#include "framework/fx.h"
#include "host/log_capture.h"

namespace {

// The built plug-in is loaded through the host fixture, and its registration, box and rendered
// tiles are checked. The tile tests run for both element types and compare a host render with a
// direct compute on a fresh Fx, or with zeros when the parameters are refused. Parameters set on
// the node stay until they are set again, so tests that render repeatedly depend on what they set
// earlier. Host faults are collected during the renders and read at the end.
class CloudgrainHost : public effect_test::EffectHost {
protected:
    CloudgrainHost() : EffectHost("Cloudgrain") {}
};

TEST_F(CloudgrainHost, AnnouncesItself) { effect_test::expect_announcement(*plugin, "Cloudgrain"); }

TEST_F(CloudgrainHost, RegistersItsPortPagesAndParameters) {
    // Each entry is a name, its default, minimum and maximum. Read across the groups, the order is
    // also that of the parameter vector a direct compute takes: time is index 0, amp0 is 5 and
    // seed is 10.
    effect_test::expect_registration(*node, {"Input"},
                                     {{"Global",
                                       {{"time", 0, 0, 1500},
                                        {"time_limit", 8, 2, 250},
                                        {"alpha", 0.8, 0, 1},
                                        {"gain", 1, 0, 1},
                                        {"bias", 0.5, 0, 1}}},
                                      {"Field",
                                       {{"amp0", 1.0, 0, 1},
                                        {"amp1", 0.8, 0, 1},
                                        {"amp2", 0.6, 0, 1},
                                        {"amp3", 0.4, 0, 1},
                                        {"amp4", 0.2, 0, 1}}},
                                      {"System", {{"seed", 0.5, 0, 1}}}});
}

TEST_F(CloudgrainHost, BoundingBoxIsUnbounded) {
    // A source is connected on purpose: a box that followed the input would be (2, 1) to (5, 5)
    // instead of unbounded.
    node->connect("Input",
                  host_.add_image_source(cv::Mat(4, 3, CV_8UC4, cv::Scalar::all(9)), 2, 1));
    expect_unbounded_bbox();
}

class CloudgrainHostDepth : public CloudgrainHost, public testing::WithParamInterface<int> {};

// The tile holds exactly the direct compute's carrier, whatever the frame
// and whether "Input" is connected.
TEST_P(CloudgrainHostDepth, TileCarriesTheField) {
    const int elem_type = GetParam();
    node->set_param("time_limit", 5);
    node->set_param("seed", 0.37);
    // The rectangle is left, top, right, bottom with exclusive ends: 14 + 3 = 17 columns and 9 - 2
    // = 7 rows, the size of the direct raster below.
    const vrlu::HostRect rect{-3, 2, 14, 9};
    // The "time" parameter keeps its default 0, so the host frame passed to the render picks the
    // frame step.
    for (int frame : {0, 3, 7}) {
        SCOPED_TRACE(frame);
        const cv::Mat tile = host::render_node(*plugin, *node, rect, elem_type, frame);
        cv::Mat direct(7, 17, host::mat_type_of(elem_type), cv::Scalar::all(0));
        vrlu::RenderConfig config{};
        config.frame = frame;
        const std::unique_ptr<vrlu::Fx> fx(vrlu::make_fx());
        // The values follow registration order and must repeat the node's: 5 is the time_limit and
        // 0.37 the seed set above, the rest are defaults. The input set has its one port left
        // empty.
        fx->compute(config, {0, 5, 0.8, 1, 0.5, 1.0, 0.8, 0.6, 0.4, 0.2, 0.37}, vrlu::InputSet(1),
                    direct);
        EXPECT_EQ(host::mat_difference(tile, direct), "");
        node->connect("Input",
                      host_.add_image_source(cv::Mat(3, 3, tile.type(), cv::Scalar::all(7))));
        EXPECT_EQ(
            host::mat_difference(host::render_node(*plugin, *node, rect, elem_type, frame), tile),
            "");
        // Without this the next frame's first render would already have an input, and the
        // unconnected case would be tested for frame 0 only.
        node->disconnect("Input");
    }
    EXPECT_TRUE(host_.faults().empty());
}

TEST_P(CloudgrainHostDepth, RefusedTimeLimitLeavesTheTileZero) {
    const int elem_type = GetParam();
    // The registered minimum is 2. The refusal expected below therefore also shows that the value
    // reaches compute without being clamped.
    node->set_param("time_limit", 1);
    host::LogCapture log;
    const cv::Mat tile = host::render_node(*plugin, *node, {0, 0, 5, 4}, elem_type, 2);
    // countNonZero accepts a single channel only, so the four-channel tile is viewed as one
    // channel first.
    EXPECT_EQ(cv::countNonZero(tile.reshape(1)), 0);
    EXPECT_EQ(log.count("WARNING MyFx::compute refused: time_limit rounds to 1 or less"), 1);
}

INSTANTIATE_TEST_SUITE_P(Depths, CloudgrainHostDepth,
                         testing::Values(vrlu::kTileType32P, vrlu::kTileType64P));

// Every parameter in turn at the far ends of the double range, in both
// depths and at host frames up to the int range: no fault, and each render
// ends (a frame step above the limit is refused, not run).
TEST_F(CloudgrainHost, EveryParameterAtTheFarEnds) {
    // This instance never computes; it only supplies each parameter's name, range and default.
    const std::unique_ptr<vrlu::Fx> fx(vrlu::make_fx());
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    host::LogCapture quiet;
    for (int elem_type : {vrlu::kTileType32P, vrlu::kTileType64P}) {
        for (int i = 0; i < fx->param_count(); ++i) {
            const vrlu::ParamDesc& d = *fx->param_desc(i);
            const double lo = std::nextafter(d.min_value, -inf);
            const double hi = std::nextafter(d.max_value, inf);
            for (double value : {nan, inf, -inf, 1e300, -1e300, lo, hi, 0.0, -0.0}) {
                for (double frame : {3.0, 2147483647.0, -1e300}) {
                    SCOPED_TRACE(testing::Message() << d.name << " = " << value << ", depth "
                                                    << elem_type << ", frame " << frame);
                    node->set_param(d.name, value);
                    host::render_node(*plugin, *node, {0, 0, 9, 5}, elem_type, frame);
                    // The loops make 2 x 11 x 9 x 3 = 594 renders, many of them refused with a
                    // warning, so the captured text is dropped after each one.
                    quiet.clear();
                }
            }
            // Keeps one parameter hostile at a time. The last value tried is -0.0, and a
            // time_limit left there would have every later render refused before the other
            // parameters took effect.
            node->set_param(d.name, d.default_value);
        }
    }
    EXPECT_TRUE(host_.faults().empty());
}

}  // namespace

// The built Mirrorwheel plug-in driven through the stand-in host: what it
// announces and registers, its unbounded box, and renders in both depths
// compared with this binary's direct compute.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "effect_host_support.h"
#include "framework/fx.h"
#include "host/log_capture.h"

namespace {

using effect_test::random_image;

class MirrorwheelHost : public effect_test::EffectHost {
protected:
    MirrorwheelHost() : EffectHost("Mirrorwheel") {}
};

TEST_F(MirrorwheelHost, AnnouncesItself) { effect_test::expect_announcement(*plugin, "Mirrorwheel"); }

// Each entry is name, default, minimum, maximum. The order is also the positional order of
// vrlu::Params in the direct compute further down.
TEST_F(MirrorwheelHost, RegistersItsPortPageAndParameters) {
    effect_test::expect_registration(*node, {"Input"},
                                     {{"Default",
                                       {{"number", 3, 3, 10},
                                        {"angle", 0, 0, 360},
                                        {"x", 0.5, 0, 1},
                                        {"y", 0.5, 0, 1},
                                        {"radius", 0.5, 0, 1},
                                        {"albedo", 0.7, 0.01, 0.99},
                                        {"depth", 10, 0, 100}}}});
}

TEST_F(MirrorwheelHost, ReportsTheUnboundedBox) {
    // A 3 x 4 image at (2, 1) is connected, so the box has to stay unbounded even with a small
    // Input present.
    node->connect("Input", host_.add_image_source(cv::Mat(4, 3, CV_8UC4, cv::Scalar::all(9)), 2, 1));
    expect_unbounded_bbox();
}

struct RenderCase {
    const char* what;
    int output_elem_type;
    // An OpenCV type, while output_elem_type is a host tile type; the two may stand for different
    // depths, which makes the effect convert its Input.
    int input_type;
};

// The fixture already descends from testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would add a second Test base.
class MirrorwheelHostRender : public MirrorwheelHost,
                              public testing::WithParamInterface<RenderCase> {};

TEST_P(MirrorwheelHostRender, RendersAsTheDirectCompute) {
    const RenderCase& k = GetParam();
    const int out_type = host::mat_type_of(k.output_elem_type);
    cv::RNG rng(0x3au);
    const cv::Mat input = random_image(rng, 40, 50, k.input_type);
    // The offset is floored to (4, -3): the Input covers columns 4 to 53 and its top three rows
    // fall above the frame, so clipping and the transparent margin both take part.
    node->connect("Input", host_.add_image_source(input, 4.5, -3));
    node->set_param("number", 5);
    node->set_param("angle", 20);
    node->set_param("radius", 0.3);

    const cv::Mat whole = host::render_node(*plugin, *node, {0, 0, 60, 44}, k.output_elem_type);
    vrlu::InputSet inputs(1);
    inputs.set_input(0, input, {4.5, -3});
    // x, y, albedo and depth are not set on the node, so their registered defaults are written out
    // here. A changed default has to be changed here too.
    const cv::Mat direct =
        effect_test::compute_new(vrlu::Params{5, 20, 0.5, 0.5, 0.3, 0.7, 10}, inputs, {60, 44}, out_type);
    EXPECT_EQ(host::mat_difference(whole, direct), "");
    // Two blank frames would also compare equal, so the render must hold something.
    EXPECT_GT(cv::countNonZero(whole.reshape(1)), 0);
    EXPECT_TRUE(host_.faults().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Depths, MirrorwheelHostRender,
    testing::Values(RenderCase{"8-bit", vrlu::kTileType32P, CV_8UC4},
                    RenderCase{"16-bit", vrlu::kTileType64P, CV_16UC4},
                    RenderCase{"8-bit input into 16 bits", vrlu::kTileType64P, CV_8UC4},
                    RenderCase{"16-bit input into 8 bits", vrlu::kTileType32P, CV_16UC4}),
    effect_test::CaseName());


// Every parameter in turn at values far outside its range, with inputs that
// are empty, small or of the other depth, in both depths: each render ends,
// without a fault at the host's boundary.
struct Inputs {
    const char* what;
    cv::Mat input;
};

std::vector<double> hostile_values(const host::ParamRegistration& param) {
    const double inf = std::numeric_limits<double>::infinity();
    // nextafter gives the closest double outside each end of the range, for number just below 3
    // and just above 10. The two zeros compare equal but differ in sign.
    return {std::numeric_limits<double>::quiet_NaN(), inf, -inf, 1e300, -1e300,
            std::nextafter(param.min_value, -inf), std::nextafter(param.max_value, inf), 0.0, -0.0};
}

TEST_F(MirrorwheelHost, HostileParametersAndInputsEndWithoutFault) {
    cv::RNG rng(5);
    const Inputs cases[] = {
        {"full", random_image(rng, 12, 16, CV_8UC4)},
        {"empty", cv::Mat(0, 0, CV_8UC4)},
        {"small, other depth", random_image(rng, 3, 2, CV_16UC4)},
    };
    host::LogCapture quiet;
    const host::PageRegistration registration = node->registrations().at(0);
    for (const Inputs& in : cases) {
        node->connect("Input", host_.add_image_source(in.input, 1, 2));
        for (const host::ParamRegistration* param : registration.all_params()) {
            for (const double value : hostile_values(*param)) {
                SCOPED_TRACE(testing::Message() << in.what << ": " << param->name << " = " << value);
                // Resetting first leaves a single parameter changed at a time; done after
                // set_param it would wipe the value under test.
                node->set_params_to_defaults(registration);
                node->set_param(param->name, value);
                for (const int elem_type : {vrlu::kTileType32P, vrlu::kTileType64P}) {
                    // The picture is not looked at, since only the end of the render matters here.
                    // Three inputs, seven parameters, nine values and two depths make 378 renders.
                    host::render_node(*plugin, *node, {0, 0, 16, 12}, elem_type);
                }
            }
        }
    }
    EXPECT_TRUE(host_.faults().empty());
}

}  // namespace

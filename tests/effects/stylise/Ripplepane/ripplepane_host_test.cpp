// The built Ripplepane plug-in driven through the stand-in host: what it
// announces and registers, its unbounded box, and renders in both depths
// (with the field in a carrier of either depth, and a Mask) compared with
// this binary's direct compute; and fed by a Cloudgrain node.
#include <cstring>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "effect_host_support.h"
#include "effects/noise/packed_field.h"
#include "framework/fx.h"
#include "host/log_capture.h"

namespace {

using effect_test::random_image;

// Checks the built plug-in through the host: what it registers, then renders whose pixels must
// equal those of a direct compute. The render tests wire image sources to the node's ports, set
// parameters by name and call render_node; they then repeat the job with an InputSet and a
// positional Params list, so ports, offsets and values must agree on both routes. A last sweep
// asks only that renders end without a recorded fault.
class RipplepaneHost : public effect_test::EffectHost {
protected:
    RipplepaneHost() : EffectHost("Ripplepane") {}
};

TEST_F(RipplepaneHost, AnnouncesItself) { effect_test::expect_announcement(*plugin, "Ripplepane"); }

TEST_F(RipplepaneHost, RegistersItsPortsPageAndParameters) {
    // Each parameter gives its default, minimum and maximum. The order of ports and parameters
    // matters beyond this test: the direct computes below address ports as 0, 1, 2 and list the
    // eight values by position.
    effect_test::expect_registration(*node, {"Input", "Noise", "Mask"},
                                     {{"Default",
                                       {{"gain", 1, 0, 32},
                                        {"eta", 2, 1, 2.5},
                                        {"height", 1, 0, 32},
                                        {"depth", 1, 0, 2},
                                        {"red", 0, 0, 0.5},
                                        {"green", 0, 0, 0.5},
                                        {"blue", 0, 0, 0.5},
                                        {"blur", 0.01, 0, 1}}}});
}

TEST_F(RipplepaneHost, ReportsTheUnboundedBox) {
    // A finite Input away from the origin is connected first, so the box must stay unbounded even
    // when the Input has an extent of its own.
    node->connect("Input", host_.add_image_source(cv::Mat(4, 3, CV_8UC4, cv::Scalar::all(9)), 2, 1));
    expect_unbounded_bbox();
}

// The output depth is given as a host tile type, the input and noise as OpenCV types. The mask has
// no type of its own because the test makes it in the output's.
struct RenderCase {
    const char* what;
    int output_elem_type;
    int input_type, noise_type;
    bool mask;
};

class RipplepaneHostRender : public RipplepaneHost,
                             public testing::WithParamInterface<RenderCase> {};

// A 40 x 30 output at (0, 0): the field lies under it at offset 0, the
// Input at (3, -2) and the Mask at (-1, 4).
TEST_P(RipplepaneHostRender, RendersAsTheDirectCompute) {
    const RenderCase& k = GetParam();
    const int out_type = host::mat_type_of(k.output_elem_type);
    cv::RNG rng(0x71u);
    const cv::Mat input = random_image(rng, 28, 36, k.input_type);
    cv::Mat field(30, 40, CV_32FC1);
    rng.fill(field, cv::RNG::UNIFORM, -0.5, 0.5);
    // A row of 40 floats takes 160 bytes: all of an 8-bit four-channel row but half of a 16-bit
    // one, so zeroing first gives the rest a defined value.
    cv::Mat carrier(30, 40, k.noise_type, cv::Scalar::all(0));
    packed_field::write_field(field, carrier);
    const cv::Mat mask = random_image(rng, 25, 35, out_type);
    node->connect("Input", host_.add_image_source(input, 3, -2));
    node->connect("Noise", host_.add_image_source(carrier, 0, 0));
    if (k.mask) node->connect("Mask", host_.add_image_source(mask, -1, 4));
    node->set_param("height", 0.3);
    node->set_param("red", 0.3);
    node->set_param("blue", 0.1);

    // The rectangle holds two corners, not a corner and a size. As it starts at (0, 0), the source
    // offsets carry over to the direct compute unchanged.
    const cv::Mat whole = host::render_node(*plugin, *node, {0, 0, 40, 30}, k.output_elem_type);
    vrlu::InputSet inputs(3);
    inputs.set_input(0, input, {3, -2});
    inputs.set_input(1, carrier, {0, 0});
    if (k.mask) inputs.set_input(2, mask, {-1, 4});
    // Parameters not set on the node appear here at their registered defaults. Blur 0.01 of 30
    // rows is 0.3, which rounds to 0, so the kernel size is 1 and nothing is blurred.
    const cv::Mat direct =
        effect_test::compute_new(vrlu::Params{1, 2, 0.3, 1, 0.3, 0, 0.1, 0.01}, inputs, {40, 30}, out_type);
    EXPECT_EQ(host::mat_difference(whole, direct), "");
    // Two blank pictures would also compare equal, so the render must contain something.
    // countNonZero takes a single channel, hence the reshape.
    EXPECT_GT(cv::countNonZero(whole.reshape(1)), 0);
    EXPECT_TRUE(host_.faults().empty());
}

// The first four cases keep one depth throughout, without and with a mask. The last two mix them,
// so the carrier or the Input differs in depth from the output.
INSTANTIATE_TEST_SUITE_P(
    Depths, RipplepaneHostRender,
    testing::Values(RenderCase{"8-bit", vrlu::kTileType32P, CV_8UC4, CV_8UC4, false},
                    RenderCase{"16-bit", vrlu::kTileType64P, CV_16UC4, CV_16UC4, false},
                    RenderCase{"8-bit with mask", vrlu::kTileType32P, CV_8UC4, CV_8UC4, true},
                    RenderCase{"16-bit with mask", vrlu::kTileType64P, CV_16UC4, CV_16UC4, true},
                    RenderCase{"16-bit field into 8 bits", vrlu::kTileType32P, CV_8UC4, CV_16UC4, true},
                    RenderCase{"8-bit input into 16 bits", vrlu::kTileType64P, CV_8UC4, CV_8UC4, true}),
    effect_test::CaseName());

// The "Noise" port fed by a Cloudgrain node: the field arrives as that node
// renders it over Ripplepane's own tile, the same as a direct compute given
// that node's tile.
class RipplepaneCloudHost : public RipplepaneHost, public testing::WithParamInterface<int> {
protected:
    RipplepaneCloudHost()
        : cloud(std::make_unique<host::Plugin>(host::plugin_path(MORVIK_PLUGIN_DIR, "Cloudgrain"))) {
        EXPECT_EQ(cloud->init(host_), 0);
        cloud_node = &host::make_plugin_node(host_, *cloud);
    }
    // This body runs before the members are destroyed, so the node is torn down while its plug-in
    // is still held by cloud.
    ~RipplepaneCloudHost() override { cloud->node_destroy(*cloud_node); }

    std::unique_ptr<host::Plugin> cloud;
    host::Node* cloud_node = nullptr;
};

TEST_P(RipplepaneCloudHost, CloudgrainFeedsTheNoisePort) {
    const int elem_type = GetParam();
    const int type = host::mat_type_of(elem_type);
    cv::RNG rng(23);
    const cv::Mat input = random_image(rng, 36, 52, type);
    node->connect("Input", host_.add_image_source(input, -5.5, -4));
    host::PluginSource& source = host_.add_plugin_source(*cloud, *cloud_node);
    // The field tile is asked for in the depth being tested, matching the separate Cloudgrain
    // render further down.
    source.elem_type = elem_type;
    node->connect("Noise", source);
    node->set_param("gain", 4);
    node->set_param("height", 0.2);
    node->set_param("green", 0.4);

    // Corners again: 44 - (-4) = 48 columns and 29 - (-3) = 32 rows, the size given to the direct
    // compute.
    const vrlu::HostRect rect{-4, -3, 44, 29};
    const cv::Mat tile = host::render_node(*plugin, *node, rect, elem_type);
    const cv::Mat field = host::render_node(*cloud, *cloud_node, rect, elem_type);
    vrlu::InputSet inputs(3);
    // The direct compute counts from the tile's corner, so the Input moves to (-5.5 + 4, -4 + 3) =
    // (-1.5, -1). The field was rendered over the same rectangle and stays at (0, 0).
    inputs.set_input(0, input, {-5.5 - rect.x0, -4 - rect.y0});
    inputs.set_input(1, field, {0, 0});
    const cv::Mat direct =
        effect_test::compute_new(vrlu::Params{4, 2, 0.2, 1, 0, 0.4, 0, 0.01}, inputs, {48, 32}, type);
    EXPECT_EQ(host::mat_difference(tile, direct), "");

    // The field matters: a flat one gives another picture.
    cloud_node->set_param("gain", 0);
    EXPECT_NE(host::mat_difference(host::render_node(*plugin, *node, rect, elem_type), tile), "");
    EXPECT_TRUE(host_.faults().empty());
}

INSTANTIATE_TEST_SUITE_P(Depths, RipplepaneCloudHost,
                         testing::Values(vrlu::kTileType32P, vrlu::kTileType64P),
                         [](const testing::TestParamInfo<int>& param_info) {
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names, so "8-bit" would not do.
                             return std::string(param_info.param == vrlu::kTileType32P ? "8bit"
                                                                                       : "16bit");
                         });

// Called directly without a Noise, the compute leaves its output's pixels as they were; through
// the host, the tile must come out zero in all four channels, alpha included.
TEST_F(RipplepaneHost, WithoutNoiseTheOutputIsTransparent) {
    cv::RNG rng(2);
    node->connect("Input", host_.add_image_source(random_image(rng, 8, 8, CV_8UC4), 0, 0));
    const cv::Mat out = host::render_node(*plugin, *node, {0, 0, 8, 8}, vrlu::kTileType32P);
    EXPECT_EQ(cv::countNonZero(out.reshape(1)), 0);
}


// Every parameter in turn at values far outside its range, with inputs that
// are empty, small or of the other depth, in both depths: each render ends,
// without a fault at the host's boundary.
struct Inputs {
    const char* what;
    cv::Mat input, noise;
};

// nextafter gives the closest double outside each limit: for a minimum of 0, the smallest negative
// denormal. The two zeros lie within most ranges but below eta's minimum of 1.
std::vector<double> hostile_values(const host::ParamRegistration& param) {
    const double inf = std::numeric_limits<double>::infinity();
    return {std::numeric_limits<double>::quiet_NaN(), inf, -inf, 1e300, -1e300,
            std::nextafter(param.min_value, -inf), std::nextafter(param.max_value, inf), 0.0, -0.0};
}

TEST_F(RipplepaneHost, HostileParametersAndInputsEndWithoutFault) {
    cv::RNG rng(5);
    cv::Mat field(12, 16, CV_32FC1);
    rng.fill(field, cv::RNG::UNIFORM, -1.0, 1.0);
    cv::Mat carrier(12, 16, CV_8UC4, cv::Scalar::all(0));
    packed_field::write_field(field, carrier);
    // The last case's noise is not a packed field: its random bytes are read as floats of
    // arbitrary value, from a carrier smaller than the tile.
    const Inputs cases[] = {
        {"full", random_image(rng, 12, 16, CV_8UC4), carrier},
        {"empty", cv::Mat(0, 0, CV_8UC4), cv::Mat(0, 0, CV_8UC4)},
        {"small, other depth", random_image(rng, 3, 2, CV_16UC4), random_image(rng, 2, 3, CV_16UC4)},
    };
    // Short carriers and refused blur sizes log warnings, which are expected here and not checked.
    host::LogCapture quiet;
    const host::PageRegistration registration = node->registrations().at(0);
    for (const Inputs& in : cases) {
        node->connect("Input", host_.add_image_source(in.input, 1, 2));
        node->connect("Noise", host_.add_image_source(in.noise, 0, 0));
        node->connect("Mask", host_.add_image_source(in.input, -2, 1));
        for (const host::ParamRegistration* param : registration.all_params()) {
            for (const double value : hostile_values(*param)) {
                SCOPED_TRACE(testing::Message() << in.what << ": " << param->name << " = " << value);
                // Back to the defaults before each value, so that just one parameter is out of the
                // ordinary at a time.
                node->set_params_to_defaults(registration);
                node->set_param(param->name, value);
                for (const int elem_type : {vrlu::kTileType32P, vrlu::kTileType64P}) {
                    // The picture is dropped on purpose; what counts is that the call returns.
                    // With 3 input sets, 8 parameters, 9 values and 2 depths this makes 432
                    // renders.
                    host::render_node(*plugin, *node, {0, 0, 16, 12}, elem_type);
                }
            }
        }
    }
    EXPECT_TRUE(host_.faults().empty());
}

}  // namespace

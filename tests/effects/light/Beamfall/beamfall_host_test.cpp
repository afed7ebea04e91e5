// The built light rays through the stand-in host: what they announce and
// register, the unbounded box, a Cloudgrain node feeding the "Noise" port,
// tiled renders where the result does not depend on the tile, and every
// parameter at the far ends of the double range.
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "effect_host_support.h"
#include "framework/fx.h"
#include "host/log_capture.h"

namespace {

using effect_test::random_image;

class BeamfallHost : public effect_test::EffectHost {
protected:
    BeamfallHost()
        : EffectHost("Beamfall"),
          cloud(
              std::make_unique<host::Plugin>(host::plugin_path(MORVIK_PLUGIN_DIR, "Cloudgrain"))) {
        EXPECT_EQ(cloud->init(host_), 0);
        cloud_node = &host::make_plugin_node(host_, *cloud);
    }
    ~BeamfallHost() override { cloud->node_destroy(*cloud_node); }

    // Connects "Noise" to the Cloudgrain node, rendering at elem_type.
    void connect_cloudgrain(int elem_type) {
        host::PluginSource& source = host_.add_plugin_source(*cloud, *cloud_node);
        source.elem_type = elem_type;
        node->connect("Noise", source);
    }

    std::unique_ptr<host::Plugin> cloud;
    host::Node* cloud_node = nullptr;
};

TEST_F(BeamfallHost, AnnouncesItself) { effect_test::expect_announcement(*plugin, "Beamfall"); }

TEST_F(BeamfallHost, RegistersItsPortsPagesAndParameters) {
    effect_test::expect_registration(
        *node, {"Input", "Noise", "Mask"},
        {{"time",
          {{"time", 0, 0, 1500},
           {"time_limit", 8, 2, 250},
           {"beta", 10, 0, 30},
           {"gamma", 0.001, 0, 1}}},
         {"geometry",
          {{"distance", 2, 0, 5},
           {"theta", 40, -180, 180},
           {"phi", 30, 0, 90},
           {"alpha", 0, -45, 45},
           {"width", 0.1, 0, 30},
           {"length", 2, 0.01, 10},
           {"scraggly", 0.2, 0.01, 2},
           {"roughness", 0.02, 0.01, 1},
           {"distinctness", 0.5, 0.01, 2},
           {"number", 40, 1, 100}}},
         {"color", {{"r", 1, 0, 1}, {"g", 1, 0, 1}, {"b", 1, 0, 1}, {"intensity", 2, 0.01, 100}}},
         {"figure", {{"blur", 0.01, 0, 0.5}}},
         {"falloff", {{"falloff", 0.8, 0, 1}, {"sensitivity", 0.1, 0.01, 2}}},
         {"dispersion", {{"d_rate", 7, 0, 8}, {"d_bias", 0.5, 0, 8}, {"d_gain", 0.3, 0, 1}}},
         {"bloom", {{"level", 6, 0, 32}, {"gain", 1, 0, 8}, {"bias", 0, 0, 8}}},
         {"system",
          {{"seed_intensity", 0.99, 0, 1},
           {"seed_direction", 0.98, 0, 1},
           {"seed_width", 0.97, 0, 1},
           {"seed_length", 0.96, 0, 1},
           {"seed_gamma", 0.95, 0, 1},
           {"seed_phase", 0.94, 0, 1}}}});
}

TEST_F(BeamfallHost, BoundingBoxIsUnbounded) {
    node->connect("Input",
                  host_.add_image_source(cv::Mat(4, 3, CV_8UC4, cv::Scalar::all(9)), 2, 1));
    expect_unbounded_bbox();
}

class BeamfallHostDepth : public BeamfallHost, public testing::WithParamInterface<int> {};

// The Noise field arrives as the Cloudgrain node renders it over Beamfall's
// own tile: the same as a direct compute given that node's tile.
TEST_P(BeamfallHostDepth, CloudgrainFeedsTheNoisePort) {
    const int elem_type = GetParam();
    const int type = host::mat_type_of(elem_type);
    cv::RNG rng(17);
    const cv::Mat input = random_image(rng, 30, 40, type);
    node->connect("Input", host_.add_image_source(input, 3.5, -2));
    connect_cloudgrain(elem_type);
    node->set_param("distance", 0.4);
    node->set_param("width", 4);
    node->set_param("intensity", 6);
    cloud_node->set_param("gain", 1);
    cloud_node->set_param("time_limit", 6);

    const vrlu::HostRect rect{-4, -3, 44, 29};
    const cv::Size size(48, 32);
    for (int frame : {0, 4}) {
        SCOPED_TRACE(frame);
        const cv::Mat tile = host::render_node(*plugin, *node, rect, elem_type, frame);
        const cv::Mat field = host::render_node(*cloud, *cloud_node, rect, elem_type, frame);

        vrlu::InputSet inputs(3);
        inputs.set_input(0, input, {3.5 - rect.x0, -2 - rect.y0});
        inputs.set_input(1, field, {0, 0});
        cv::Mat direct(size, type, cv::Scalar::all(0));
        std::vector<double> params;
        const std::unique_ptr<vrlu::Fx> fx(vrlu::make_fx());
        for (int i = 0; i < fx->param_count(); ++i) {
            params.push_back(node->param(fx->param_desc(i)->name)->value_at(frame));
        }
        vrlu::RenderConfig config{};
        config.frame = frame;
        fx->compute(config, params, inputs, direct);
        EXPECT_EQ(host::mat_difference(tile, direct), "");

        // The field matters: without its variation the picture differs.
        cloud_node->set_param("gain", 0);
        EXPECT_NE(
            host::mat_difference(host::render_node(*plugin, *node, rect, elem_type, frame), tile),
            "");
        cloud_node->set_param("gain", 1);
    }
    EXPECT_TRUE(host_.faults().empty());
}

// Without rays, or with the rays dispersed away (d_bias 0), each output pixel
// depends on its own Input pixel only, so tiles put together equal the whole.
TEST_P(BeamfallHostDepth, TiledEqualsWholeWhereTheLightIsGone) {
    const int elem_type = GetParam();
    cv::RNG rng(23);
    node->connect("Input", host_.add_image_source(random_image(rng, 25, 33, CV_8UC4), 1, 2));
    node->connect("Mask", host_.add_image_source(random_image(rng, 12, 12, CV_16UC4), 5, 5));
    connect_cloudgrain(elem_type);
    const vrlu::HostRect rect{0, 0, 37, 29};
    for (const char* param : {"number", "d_bias"}) {
        SCOPED_TRACE(param);
        node->set_param("number", 40);
        node->set_param("d_bias", 0.5);
        node->set_param(param, 0);
        const cv::Mat whole = host::render_node(*plugin, *node, rect, elem_type, 2);
        const cv::Mat tiled = host::render_node_tiled(*plugin, *node, rect, elem_type, 2, 10, 7);
        EXPECT_EQ(host::mat_difference(tiled, whole), "");
    }
    EXPECT_TRUE(host_.faults().empty());
}

// An Input or Mask of the other depth is brought to the output's depth.
TEST_P(BeamfallHostDepth, OtherDepthInputsAreConverted) {
    const int elem_type = GetParam();
    const int type = host::mat_type_of(elem_type);
    const int other = type == CV_8UC4 ? CV_16UC4 : CV_8UC4;
    cv::RNG rng(29);
    const cv::Mat input = random_image(rng, 20, 20, other);
    const cv::Mat mask = random_image(rng, 20, 20, other);
    connect_cloudgrain(elem_type);
    node->set_param("distance", 0.3);
    node->connect("Input", host_.add_image_source(input, 0, 0));
    node->connect("Mask", host_.add_image_source(mask, 0, 0));
    const vrlu::HostRect rect{0, 0, 24, 20};
    const cv::Mat mixed = host::render_node(*plugin, *node, rect, elem_type, 0);
    node->connect("Input", host_.add_image_source(vrlu::to_output_depth(input, type), 0, 0));
    node->connect("Mask", host_.add_image_source(vrlu::to_output_depth(mask, type), 0, 0));
    EXPECT_EQ(host::mat_difference(host::render_node(*plugin, *node, rect, elem_type, 0), mixed),
              "");
}

INSTANTIATE_TEST_SUITE_P(Depths, BeamfallHostDepth,
                         testing::Values(vrlu::kTileType32P, vrlu::kTileType64P));

// ---------------------------------------------------------------------------
// Every parameter in turn at the far ends of the double range, in both
// depths, with a Cloudgrain field, a short Noise carrier and none at all:
// no fault, and each render ends (refusals are WARNING lines).

std::vector<double> far_values(double lo, double hi) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    return {nan, inf, -inf, 1e300, -1e300, std::nextafter(lo, -inf), std::nextafter(hi, inf),
            0.0, -0.0};
}

TEST_F(BeamfallHost, EveryParameterAtTheFarEnds) {
    const std::unique_ptr<vrlu::Fx> fx(vrlu::make_fx());
    cv::RNG rng(31);
    host::LogCapture quiet;
    for (int elem_type : {vrlu::kTileType32P, vrlu::kTileType64P}) {
        const int type = host::mat_type_of(elem_type);
        for (int noise = 0; noise < 3; ++noise) {
            node->connect("Input", host_.add_image_source(random_image(rng, 12, 20, type), 1, 1));
            node->connect("Mask", host_.add_image_source(random_image(rng, 5, 5, CV_8UC4), 2, 2));
            if (noise == 0) connect_cloudgrain(elem_type);
            if (noise == 1) {
                node->connect("Noise", host_.add_image_source(random_image(rng, 3, 4, CV_16UC4)));
            }
            if (noise == 2) node->disconnect("Noise");
            for (int i = 0; i < fx->param_count(); ++i) {
                const vrlu::ParamDesc& d = *fx->param_desc(i);
                for (double value : far_values(d.min_value, d.max_value)) {
                    SCOPED_TRACE(testing::Message() << d.name << " = " << value << ", depth "
                                                    << elem_type << ", noise " << noise);
                    node->set_param(d.name, value);
                    host::render_node(*plugin, *node, {0, 0, 24, 16}, elem_type, 3);
                    quiet.clear();
                }
                node->set_param(d.name, d.default_value);
            }
        }
    }
    EXPECT_TRUE(host_.faults().empty());
}

}  // namespace

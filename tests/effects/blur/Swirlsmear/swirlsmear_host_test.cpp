// The built Swirlsmear through the stand-in host: what it announces and
// registers (the default gain above its range included), renders in both
// depths against this binary's direct compute, and tiles where the result
// does not depend on them; and the "Noise" port fed by a Cloudgrain node.
#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "blur_test_support.h"
#include "effect_host_support.h"
#include "effects/noise/packed_field.h"
#include "host/render.h"

namespace {

// Gives the tests below a host with Swirlsmear loaded: they reach the built plugin through the
// inherited plugin, its node through node and the image sources and fault list through host_.
class SwirlsmearHost : public effect_test::EffectHost {
protected:
    SwirlsmearHost() : EffectHost("Swirlsmear") {}
};

TEST_F(SwirlsmearHost, AnnouncesAndRegisters) {
    effect_test::expect_announcement(*plugin, "Swirlsmear");
    effect_test::expect_registration(
        *node, {"Input", "Noise", "Mask"},
        {{"Default", {{"gain", 16, 0, 2}, {"attenuation", 0.9, 0, 1}, {"debug", 0, 0, 1}}}});
}

TEST_F(SwirlsmearHost, BoundingBoxIsUnbounded) {
    // The box has to stay unbounded even with a small Input connected, here 3 columns by 4 rows
    // placed at (2, 1).
    node->connect("Input", host_.add_image_source(cv::Mat(4, 3, CV_8UC4, cv::Scalar::all(9)), 2, 1));
    expect_unbounded_bbox();
}

// The output, Input and field depths vary separately, so a case can mix 8 and 16 bits. The Mask
// takes the Input's type.
struct RenderCase {
    const char* what;
    int output_elem_type;
    int input_type, noise_type;
    double gain, attenuation, debug;
};

class SwirlsmearHostRender : public SwirlsmearHost,
                             public testing::WithParamInterface<RenderCase> {};

// A smooth random field over the whole render, at (0, 0); the Input at a
// half-pixel offset, the Mask in one corner.
TEST_P(SwirlsmearHostRender, RendersEqualTheDirectCompute) {
    const RenderCase& k = GetParam();
    const int out_type = host::mat_type_of(k.output_elem_type);
    cv::RNG rng(0x5eedu);
    // 18 rows by 22 columns do not fill the 24 by 20 render, so the comparison also takes in
    // pixels the Input does not cover.
    const cv::Mat input = blur_test::random_image(rng, 18, 22, k.input_type);
    cv::Mat field(20, 24, CV_32FC1);
    rng.fill(field, cv::RNG::UNIFORM, 0.0f, 1.0f);
    cv::GaussianBlur(field, field, cv::Size(7, 7), 0);
    // Each value takes four bytes, so a 16-bit carrier of this width is only half filled by the
    // field. Starting from zero keeps the unused half of each row defined.
    cv::Mat noise(20, 24, k.noise_type, cv::Scalar::all(0));
    packed_field::write_field(field, noise);
    // Full scale follows the Mask's own depth, not the output's: 255 for an 8-bit Mask even when
    // the render is 16-bit.
    const cv::Mat mask(5, 6, k.input_type, cv::Scalar::all(CV_MAT_DEPTH(k.input_type) == CV_8U ? 255 : 65535));
    node->connect("Input", host_.add_image_source(input, 1.5, 0.5));
    node->connect("Noise", host_.add_image_source(noise, 0, 0));
    node->connect("Mask", host_.add_image_source(mask, 15, 12));
    node->set_param("gain", k.gain);
    node->set_param("attenuation", k.attenuation);
    node->set_param("debug", k.debug);

    const vrlu::HostRect rect{0, 0, 24, 20};
    const cv::Mat whole = host::render_node(*plugin, *node, rect, k.output_elem_type);
    // Indices 0, 1 and 2 follow the registered order Input, Noise, Mask, and the offsets must
    // repeat those given to the host sources above. The clone gives the direct call a field raster
    // of its own.
    const vrlu::InputSet inputs = blur_test::make_inputs(
        3, {{0, input, {1.5, 0.5}}, {1, noise.clone(), {0, 0}}, {2, mask, {15, 12}}});
    const cv::Mat direct =
        blur_test::compute({k.gain, k.attenuation, k.debug}, inputs, {24, 20}, out_type);
    EXPECT_EQ(host::mat_difference(whole, direct), "");
    // At any other attenuation a pixel also weighs others along its walks, which a tile can cut
    // short, so only these cases are compared tiled.
    if (k.attenuation == 0) {
        // Only the pixel itself weighs: the Input canvas, whatever the tile.
        const cv::Mat tiled =
            host::render_node_tiled(*plugin, *node, rect, k.output_elem_type, 0, 7, 6);
        EXPECT_EQ(host::mat_difference(tiled, whole), "");
    }
    EXPECT_TRUE(host_.faults().empty());
}

// At 20 rows gain 1 gives a length of 10 pixels, and the default gain of 16 gives 160, far longer
// than the raster.
INSTANTIATE_TEST_SUITE_P(
    Depths, SwirlsmearHostRender,
    testing::Values(
        RenderCase{"8-bit", vrlu::kTileType32P, CV_8UC4, CV_8UC4, 1.0, 0.9, 0.0},
        RenderCase{"16-bit", vrlu::kTileType64P, CV_16UC4, CV_16UC4, 1.0, 0.9, 0.0},
        RenderCase{"8-bit default gain", vrlu::kTileType32P, CV_8UC4, CV_8UC4, 16.0, 0.9, 0.0},
        RenderCase{"16-bit debug", vrlu::kTileType64P, CV_16UC4, CV_16UC4, 1.0, 0.9, 1.0},
        RenderCase{"8-bit field into 16 bits", vrlu::kTileType64P, CV_16UC4, CV_8UC4, 1.0, 0.9, 0.0},
        RenderCase{"8-bit input into 16 bits", vrlu::kTileType64P, CV_8UC4, CV_16UC4, 1.0, 0.9, 0.0},
        RenderCase{"8-bit attenuation 0", vrlu::kTileType32P, CV_8UC4, CV_8UC4, 1.0, 0.0, 0.0},
        RenderCase{"16-bit attenuation 0", vrlu::kTileType64P, CV_16UC4, CV_16UC4, 1.0, 0.0, 0.0}),
    effect_test::CaseName());

// Cloudgrain reports the unbounded box, so the framework renders it over
// Swirlsmear's own tile: its field arrives with the output's size, and the
// render equals the direct compute on the Cloudgrain tile of that rectangle.
class SwirlsmearFedByCloudgrain : public SwirlsmearHost, public testing::WithParamInterface<int> {
protected:
    // The base fixture is built first, so host_ and node are ready here. Cloudgrain has to be
    // initialised before a node is made from it, and that node has to exist before it can feed the
    // Noise port.
    SwirlsmearFedByCloudgrain()
        : cloudgrain(host::plugin_path(MORVIK_PLUGIN_DIR, "Cloudgrain")) {
        EXPECT_EQ(cloudgrain.init(host_), 0);
        cloud_node = &host::make_plugin_node(host_, cloudgrain, "cloud");
        node->connect("Noise", host_.add_plugin_source(cloudgrain, *cloud_node));
    }
    // The body runs before the members are destroyed, so cloudgrain is still loaded when it
    // destroys its node.
    ~SwirlsmearFedByCloudgrain() override { cloudgrain.node_destroy(*cloud_node); }

    host::Plugin cloudgrain;
    host::Node* cloud_node = nullptr;
};

TEST_P(SwirlsmearFedByCloudgrain, SmearsAlongTheGeneratedField) {
    const int elem_type = GetParam();
    const int type = host::mat_type_of(elem_type);
    const int S = CV_MAT_DEPTH(type) == CV_8U ? 255 : 65535;
    cv::RNG rng(53);
    const cv::Mat input = blur_test::random_image(rng, 30, 40, type);
    node->connect("Input", host_.add_image_source(input, 0, 0));
    const vrlu::HostRect rect{0, 0, 40, 30};
    // The reference field uses the same rectangle and element type as the Swirlsmear renders,
    // because the comparisons below need the values Swirlsmear itself receives.
    const cv::Mat field = host::render_node(cloudgrain, *cloud_node, rect, elem_type);

    node->set_param("gain", 1.0);
    node->set_param("debug", 1.0);
    const cv::Mat debug = host::render_node(*plugin, *node, rect, elem_type);
    for (int y = 0; y < 30; ++y) {
        for (int x = 0; x < 40; ++x) {
            float f;
            // Values are packed from the row's start, so value x sits at byte 4 * x in either
            // depth. Copying the bytes avoids reading the raster through a float pointer.
            std::memcpy(&f, field.ptr(y) + 4 * x, sizeof f);
            const float v = (1.0f * f) * static_cast<float>(S);
            // The factor 1.0f is the gain set above. In 8 bits a field value of 0.5 gives 127.5,
            // which rounds to the even 128.
            const int grey = v <= 0 ? 0 : v >= S ? S : static_cast<int>(std::nearbyint(v));
            ASSERT_EQ(blur_test::pixel(debug, x, y), cv::Vec4i(grey, grey, grey, S)) << x << ", " << y;
        }
    }

    node->set_param("gain", 16.0);
    // Debug has to be switched off again, or the node would go on drawing the grey field instead
    // of the smear.
    node->set_param("debug", 0.0);
    const cv::Mat smear = host::render_node(*plugin, *node, rect, elem_type);
    // Attenuation was never set on the node, so 0.9 here must equal its registered default. Input
    // 2 is left out because no Mask is connected.
    const cv::Mat direct = blur_test::compute(
        {16.0, 0.9, 0.0}, blur_test::make_inputs(3, {{0, input, {0, 0}}, {1, field, {0, 0}}}),
        {40, 30}, type);
    EXPECT_EQ(host::mat_difference(smear, direct), "");
    // Guards against an empty pass: two renders that both left the Input unchanged would still
    // equal each other.
    EXPECT_NE(host::mat_difference(smear, input), "");
    EXPECT_TRUE(host_.faults().empty());
}

INSTANTIATE_TEST_SUITE_P(Depths, SwirlsmearFedByCloudgrain,
                         testing::Values(vrlu::kTileType32P, vrlu::kTileType64P));

}  // namespace

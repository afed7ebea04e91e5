// What the tests of the one-input stylisation effects (Waxcoat, Strokeshade,
// Lumagate, Repeater) share beyond effect_test_support.h: a compute on a
// fresh zero-filled output that must succeed, a render through the host
// beside the direct compute, and the sweep of unclamped parameter values.
#pragma once

#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "effect_host_support.h"
#include "effect_test_support.h"
#include "framework/fx.h"
#include "host/host.h"
#include "host/plugin.h"
#include "host/render.h"

namespace stylise_test {

using effect_test::CaseName;
using effect_test::Depth;
using effect_test::DepthNames;
using effect_test::Depths;
using effect_test::solid;
using effect_test::with_threads;

// The effect's compute on a zero-filled output of size and type, with the
// Input at offset (or no Input when image is empty and connected is false).
inline cv::Mat compute_new(const std::vector<double>& params, const cv::Mat& image,
                           cv::Point2d offset, cv::Size size, int type, bool connected = true) {
    int code = -1;
    cv::Mat out = effect_test::compute_new(params, effect_test::one_input(image, offset, connected), size,
                                           type, &code);
    EXPECT_EQ(code, 0);
    return out;
}

// A render through the host of rect, in the given tile element type, with the
// Input connected at (x, y) and every parameter set by name (names in table
// order); returned with this binary's direct compute of the same call, given
// the Input at direct_offset from an output of direct_size, as the framework
// hands it over.
struct HostAndDirect {
    cv::Mat rendered;
    cv::Mat direct;
};

inline HostAndDirect render_and_compute(host::Host& h, host::Plugin& plugin, host::Node& node,
                                        const cv::Mat& input, cv::Point2d at,
                                        const std::vector<std::string>& names,
                                        const std::vector<double>& values,
                                        const vrlu::HostRect& rect, int elem_type,
                                        cv::Point2d direct_offset, cv::Size direct_size) {
    node.connect("Input", h.add_image_source(input, at.x, at.y));
    effect_test::set_params(node, names, values);
    HostAndDirect result;
    result.rendered = host::render_node(plugin, node, rect, elem_type);
    result.direct = compute_new(values, input, direct_offset, direct_size,
                                host::mat_type_of(elem_type));
    return result;
}

// Every registered parameter in turn at the values no host clamps (NaN,
// infinities, huge, just outside the range, zero of both signs), the others
// at their defaults, in both depths, with Inputs none, empty, one pixel, of
// the other depth and larger than the tile: no host fault, and each render
// of the small tile finishes quickly.
inline void sweep_parameters(host::Host& h, host::Plugin& plugin, host::Node& node) {
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<host::PageRegistration> pages = node.registrations();
    ASSERT_EQ(pages.size(), 1u);
    struct Input {
        const char* what;
        cv::Mat image;
        bool connected;
    };
    cv::RNG rng(99);
    cv::Mat large8(20, 30, CV_8UC4), large16(20, 30, CV_16UC4);
    rng.fill(large8, cv::RNG::UNIFORM, 0, 256);
    rng.fill(large16, cv::RNG::UNIFORM, 0, 65536);
    const std::vector<Input> inputs = {
        {"none", cv::Mat(), false},
        {"empty", cv::Mat(0, 0, CV_8UC4), true},
        {"one pixel", cv::Mat(1, 1, CV_16UC4, cv::Scalar::all(40000)), true},
        {"8-bit", large8, true},
        {"16-bit", large16, true},
    };
    for (const host::GroupRegistration& group : pages[0].groups) {
        for (const host::ParamRegistration& param : group.params) {
            const double lo = param.min_value, hi = param.max_value;
            const std::vector<double> values = {
                std::numeric_limits<double>::quiet_NaN(), inf, -inf, 1e300, -1e300,
                std::nextafter(lo, -inf), lo - 1e-7, std::nextafter(hi, inf), hi + 1e-7, 0.0,
                -0.0};
            for (const Input& input : inputs) {
                if (input.connected) {
                    node.connect("Input", h.add_image_source(input.image, -3.5, 2.25));
                } else {
                    node.disconnect("Input");
                }
                for (double value : values) {
                    node.set_params_to_defaults(pages[0]);
                    node.set_param(param.name, value);
                    for (int elem_type : {vrlu::kTileType32P, vrlu::kTileType64P}) {
                        SCOPED_TRACE(param.name + " = " + std::to_string(value) + ", input " +
                                     input.what + ", " + (elem_type == 1 ? "8" : "16") + "-bit");
                        const auto start = std::chrono::steady_clock::now();
                        host::render_node(plugin, node, {-5, -4, 19, 12}, elem_type);
                        const double seconds = std::chrono::duration<double>(
                                                   std::chrono::steady_clock::now() - start)
                                                   .count();
                        EXPECT_LT(seconds, 5.0);
                        EXPECT_TRUE(h.faults().empty());
                    }
                }
            }
        }
    }
    node.set_params_to_defaults(pages[0]);
}

}  // namespace stylise_test

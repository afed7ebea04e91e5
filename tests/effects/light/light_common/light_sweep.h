// The hostile-parameter sweep through the stand-in host: every parameter in
// turn at NaN, the infinities, huge values, just past its range and at both
// zeros, in both depths, with a normal, a one-pixel, an other-depth and an
// empty input. The plug-in must neither crash, nor fault the host, nor trip
// the sanitizers; what it renders is not checked here.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "effect_host_support.h"

namespace light_test {

inline std::vector<double> hostile_values(double min_value, double max_value) {
    const double inf = std::numeric_limits<double>::infinity();
    return {std::nan(""),
            inf,
            -inf,
            1e300,
            -1e300,
            std::nextafter(min_value, -inf),
            std::nextafter(max_value, inf),
            0.0,
            -0.0};
}

// Every parameter at every hostile value with an 8 x 6 input of the output's
// depth; then the other inputs at the defaults and with each parameter NaN.
inline void sweep_parameters(host::Host& host_, host::Plugin& plugin, host::Node& node) {
    const host::PageRegistration page = node.registrations().at(0);
    std::vector<const host::ParamRegistration*> params;
    for (const host::GroupRegistration& group : page.groups) {
        for (const host::ParamRegistration& param : group.params) params.push_back(&param);
    }
    const vrlu::HostRect rect{-3, -2, 13, 9};
    const auto render = [&](const cv::Mat& input, const std::string& name, double value,
                            int elem_type) {
        SCOPED_TRACE(testing::Message()
                     << name << " = " << value << ", " << input.cols << "x" << input.rows
                     << " input of depth " << input.depth() << ", elem type " << elem_type);
        node.set_params_to_defaults(page);
        if (!name.empty()) node.set_param(name, value);
        node.connect("Input", host_.add_image_source(input, 0.5, -0.5));
        vrlu::HostRect box{};
        plugin.do_get_bbox(node, 0, box);
        host::render_node(plugin, node, rect, elem_type);
        EXPECT_TRUE(host_.faults().empty());
    };
    const cv::Mat input_8u(6, 8, CV_8UC4, cv::Scalar(200, 100, 50, 255));
    const cv::Mat input_16u(6, 8, CV_16UC4, cv::Scalar(50000, 20000, 900, 65535));
    for (const host::ParamRegistration* param : params) {
        for (double value : hostile_values(param->min_value, param->max_value)) {
            render(input_8u, param->name, value, vrlu::kTileType32P);
            render(input_16u, param->name, value, vrlu::kTileType64P);
        }
    }
    const cv::Mat others[] = {input_8u, input_16u, cv::Mat(1, 1, CV_16UC4, cv::Scalar::all(9)),
                              cv::Mat()};
    for (const cv::Mat& input : others) {
        for (int elem_type : {vrlu::kTileType32P, vrlu::kTileType64P}) {
            render(input, "", 0, elem_type);
            for (const host::ParamRegistration* param : params) {
                render(input, param->name, std::nan(""), elem_type);
            }
        }
    }
}

}  // namespace light_test

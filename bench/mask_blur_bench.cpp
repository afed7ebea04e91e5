// Swirlsmear, StencilZoom, StencilDisc and StencilStreak through the stand-in
// host: one do_compute of a 1920x1080 output, 8 and 16 bits, at the defaults
// and at a large radius (gain for Swirlsmear), on one OpenMP thread, on eight
// and on all of them. The Stencil blurs run under a full Mask, their costliest
// case; Swirlsmear smears along a smooth field.
//
// The plug-ins bring the OpenMP runtime into the process; the thread count is
// set through that same runtime, found by name once a plug-in is loaded.
#include <cmath>

#include "bench_support.h"

namespace {

using bench::kHeight;
using bench::kWidth;

// A smooth field in [0, 1] written as a packed float field: value x of row y
// at byte 4x of row y, whatever the carrier's depth.
cv::Mat smooth_field(int type) {
    cv::Mat carrier(kHeight, kWidth, type, cv::Scalar::all(0));
    for (int y = 0; y < kHeight; ++y) {
        float* row = reinterpret_cast<float*>(carrier.ptr(y));
        for (int x = 0; x < kWidth; ++x) {
            row[x] = 0.5f + 0.25f * std::sin(x / 90.0f) + 0.25f * std::cos(y / 70.0f + x / 300.0f);
        }
    }
    return carrier;
}

struct Scene : bench::PluginScene {
    Scene(const std::string& effect, int elem_type, const bench::ParamSettings& params)
        : PluginScene(effect) {
        const int type = host::mat_type_of(elem_type);
        const double max = elem_type == vrlu::kTileType32P ? 255 : 65535;
        connect("Input", bench::random_frame(type, 7));
        if (effect == "Swirlsmear") {
            connect("Noise", smooth_field(type));
        } else {
            connect("Mask", cv::Mat(kHeight, kWidth, type, cv::Scalar::all(max)));
        }
        set_params(params);
        make_frame_output(elem_type);
    }
};

void BM_MaskBlur(benchmark::State& state, const std::string& effect, int elem_type,
                 const bench::ParamSettings& params, int threads) {
    host::LogCapture quiet;  // keeps the log lines off the terminal
    Scene scene(effect, elem_type, params);
    if (!bench::use_threads(state, threads, false)) return;
    bench::loop_quietly(state, quiet, [&] { scene.compute(); });
    bench::count_pixels(state);
    state.counters["threads"] = threads;
}

struct Setting {
    const char* label;
    bench::ParamSettings params;
};

std::vector<Setting> radius_settings(double large) {
    return {{"defaults", {}},
            {"large", {{"radius_r", large}, {"radius_g", large}, {"radius_b", large}, {"radius_a", large}}}};
}

void register_all() {
    const std::vector<std::pair<std::string, std::vector<Setting>>> effects = {
        {"Swirlsmear", {{"defaults", {}}, {"large", {{"gain", 64.0}}}}},
        {"StencilZoom", radius_settings(0.3)},
        {"StencilDisc", radius_settings(16.0)},
        {"StencilStreak", radius_settings(0.3)},
    };
    for (const auto& effect : effects) {
        for (const Setting& setting : effect.second) {
            for (int elem_type : {vrlu::kTileType32P, vrlu::kTileType64P}) {
                for (int threads : bench::thread_counts()) {
                    bench::add(effect.first + "/" + setting.label + "/" + bench::depth_name(elem_type) +
                                   bench::threads_suffix(threads),
                               BM_MaskBlur, effect.first, elem_type, setting.params, threads);
                }
            }
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    register_all();
    if (!bench::run_all(&argc, argv)) return 1;
    benchmark::Shutdown();
    return 0;
}

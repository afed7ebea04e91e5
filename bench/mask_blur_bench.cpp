// Swirlsmear, StencilZoom, StencilDisc and StencilStreak through the stand-in
// host: one do_compute of a 1920x1080 output, 8 and 16 bits, at the defaults
// and at a large radius (gain for Swirlsmear), on one OpenMP thread, on eight
// and on all of them. The Stencil blurs run under a full Mask, their costliest
// case; Swirlsmear smears along a smooth field.
//
// The plug-ins bring the OpenMP runtime into the process; the thread count is
// set through that same runtime, found by name once a plug-in is loaded.
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "host/host.h"
#include "host/log_capture.h"
#include "host/plugin.h"
#include "host/render.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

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

struct Scene {
    Scene(const std::string& effect, int elem_type,
          const std::vector<std::pair<std::string, double>>& params)
        : plugin(host::plugin_path(MORVIK_PLUGIN_DIR, effect)) {
        plugin.init(host);
        node = &host::make_plugin_node(host, plugin);
        const int type = host::mat_type_of(elem_type);
        const double max = elem_type == vrlu::kTileType32P ? 255 : 65535;
        cv::RNG rng(7);
        cv::Mat input(kHeight, kWidth, type);
        rng.fill(input, cv::RNG::UNIFORM, 0, max + 1);
        node->connect("Input", host.add_image_source(input, 0, 0));
        if (effect == "Swirlsmear") {
            node->connect("Noise", host.add_image_source(smooth_field(type), 0, 0));
        } else {
            node->connect("Mask",
                          host.add_image_source(cv::Mat(kHeight, kWidth, type, cv::Scalar::all(max)), 0, 0));
        }
        for (const auto& p : params) node->set_param(p.first, p.second);
        out = &host.make_tile({0, 0, kWidth, kHeight}, elem_type);
    }

    host::Host host;
    host::Plugin plugin;
    host::Node* node = nullptr;
    host::Tile* out = nullptr;
};

// omp_set_num_threads of the runtime the loaded plug-in brought in; looked up
// each time, as the runtime may go away with the plug-in. False when none is
// loaded.
bool set_openmp_threads(int threads) {
    using SetThreads = void (*)(int);
    for (const char* name : {"libgomp.so.1", "libomp.so", "libomp.so.5"}) {
        void* runtime = dlopen(name, RTLD_NOW | RTLD_NOLOAD);
        if (runtime == nullptr) continue;
        const auto set = reinterpret_cast<SetThreads>(dlsym(runtime, "omp_set_num_threads"));
        if (set != nullptr) set(threads);
        dlclose(runtime);
        return set != nullptr;
    }
    return false;
}

void BM_MaskBlur(benchmark::State& state, const std::string& effect, int elem_type,
                 const std::vector<std::pair<std::string, double>>& params, int threads) {
    host::LogCapture quiet;  // keeps the log lines off the terminal
    Scene scene(effect, elem_type, params);
    if (!set_openmp_threads(threads)) {
        state.SkipWithError("no OpenMP runtime loaded");
        return;
    }
    for (auto _ : state) {
        scene.plugin.do_compute(*scene.node, 0, *scene.out);
        quiet.clear();
    }
    state.SetItemsProcessed(state.iterations() * int64_t(kWidth) * kHeight);
    state.counters["threads"] = threads;
}

struct Setting {
    const char* label;
    std::vector<std::pair<std::string, double>> params;
};

std::vector<Setting> radius_settings(double large) {
    return {{"defaults", {}},
            {"large", {{"radius_r", large}, {"radius_g", large}, {"radius_b", large}, {"radius_a", large}}}};
}

void register_all() {
    const int all_threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    const std::vector<std::pair<std::string, std::vector<Setting>>> effects = {
        {"Swirlsmear", {{"defaults", {}}, {"large", {{"gain", 64.0}}}}},
        {"StencilZoom", radius_settings(0.3)},
        {"StencilDisc", radius_settings(16.0)},
        {"StencilStreak", radius_settings(0.3)},
    };
    for (const auto& effect : effects) {
        for (const Setting& setting : effect.second) {
            for (int elem_type : {vrlu::kTileType32P, vrlu::kTileType64P}) {
                std::vector<int> counts = {1, 8, all_threads};
                counts.erase(std::unique(counts.begin(), counts.end()), counts.end());
                for (int threads : counts) {
                    const std::string name = effect.first + "/" + setting.label + "/" +
                                             (elem_type == vrlu::kTileType32P ? "8bit" : "16bit") +
                                             "/threads:" + std::to_string(threads);
                    benchmark::RegisterBenchmark(name.c_str(), BM_MaskBlur, effect.first, elem_type,
                                                 setting.params, threads)
                        ->Unit(benchmark::kMillisecond)
                        ->UseRealTime();
                }
            }
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    register_all();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

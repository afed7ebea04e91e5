// The three layer compositors through the stand-in host: one do_compute of a
// 1920x1080 output with two or ten overlapping layers, 8 and 16 bits, on one
// OpenMP thread, on eight and on all of them.
//
// The plug-ins bring the OpenMP runtime into the process; the thread count is
// set through that same runtime, found by name once a plug-in is loaded.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "host/host.h"
#include "host/log_capture.h"
#include "host/plugin.h"
#include "host/render.h"

#include "bench_support.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr const char* kEffects[] = {"LayerSum", "LayerProduct", "LayerRadiance"};

// layer0 covers the whole frame (LayerProduct's base); the others are
// 1600x900 and step down and right, all overlapping in the middle.
struct LayerScene {
    LayerScene(const std::string& effect, int elem_type, int layer_count)
        : plugin(host::plugin_path(MORVIK_PLUGIN_DIR, effect)) {
        plugin.init(host);
        node = &host::make_plugin_node(host, plugin);
        const int type = host::mat_type_of(elem_type);
        const double max = elem_type == vrlu::kTileType32P ? 255 : 65535;
        cv::RNG rng(7);
        for (int i = 0; i < layer_count; ++i) {
            cv::Mat layer(i == 0 ? kHeight : 900, i == 0 ? kWidth : 1600, type);
            rng.fill(layer, cv::RNG::UNIFORM, 0, max + 1);
            node->connect("layer" + std::to_string(i),
                          host.add_image_source(layer, 32.0 * i, 18.0 * i));
        }
        out = &host.make_tile({0, 0, kWidth, kHeight}, elem_type);
    }

    host::Host host;
    host::Plugin plugin;
    host::Node* node = nullptr;
    host::Tile* out = nullptr;
};

void BM_Layers(benchmark::State& state, const std::string& effect, int elem_type, int layer_count,
               int threads) {
    host::LogCapture quiet;  // keeps the log lines off the terminal
    LayerScene scene(effect, elem_type, layer_count);
    if (!bench::set_openmp_threads(threads)) {
        state.SkipWithError("no OpenMP runtime loaded");
        return;
    }
    bench::time_plugin_share(state, scene.host, [&] {
        scene.plugin.do_compute(*scene.node, 0, *scene.out);
        quiet.clear();
    });
    state.SetItemsProcessed(state.iterations() * int64_t(kWidth) * kHeight);
}

const char* depth_name(int elem_type) { return elem_type == vrlu::kTileType32P ? "8bit" : "16bit"; }

std::string run_name(const char* effect, int elem_type, int layers, int threads) {
    return std::string(effect) + "/" + depth_name(elem_type) + "/layers:" + std::to_string(layers) +
           "/threads:" + std::to_string(threads);
}

std::vector<int> thread_counts() {
    std::vector<int> counts = {1};
    for (int t : {8, bench::all_threads()}) {
        if (t <= bench::all_threads() && t != counts.back()) counts.push_back(t);
    }
    return counts;
}

void register_all() {
    for (const char* effect : kEffects) {
        for (int elem_type : {vrlu::kTileType32P, vrlu::kTileType64P}) {
            for (int layers : {2, 10}) {
                for (int threads : thread_counts()) {
                    bench::with_min(benchmark::RegisterBenchmark(run_name(effect, elem_type, layers, threads).c_str(),
                                                 BM_Layers, effect, elem_type, layers, threads)
                        ->Unit(benchmark::kMillisecond)
                        ->UseManualTime());
                }
            }
        }
    }
}

}  // namespace

// After the runs: per compositor, depth and layer count, the speed-up of each
// thread count over one thread, for the whole call and for the plug-in's
// share (the host's tile work taken out).
int main(int argc, char** argv) {
    bench::prefer_passive_waiting();
    register_all();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    bench::KeepingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const char* effect : kEffects) {
        for (int elem_type : {vrlu::kTileType32P, vrlu::kTileType64P}) {
            for (int layers : {2, 10}) {
                const auto* one = reporter.find(run_name(effect, elem_type, layers, 1) + "/manual_time");
                if (one == nullptr) continue;
                for (int threads : thread_counts()) {
                    if (threads == 1) continue;
                    const auto* many =
                        reporter.find(run_name(effect, elem_type, layers, threads) + "/manual_time");
                    if (many == nullptr || many->real_ms <= 0) continue;
                    std::printf("%s %s %d layers: %d threads are %.2f times as fast as 1 (the "
                                "plug-in's share %.2f times: %.1f -> %.1f ms; host %.1f ms)\n",
                                effect, depth_name(elem_type), layers, threads,
                                one->real_ms / many->real_ms,
                                one->counters.at("plugin_ms") / many->counters.at("plugin_ms"),
                                one->counters.at("plugin_ms"), many->counters.at("plugin_ms"),
                                many->counters.at("host_ms"));
                }
            }
        }
    }
    benchmark::Shutdown();
    return 0;
}

// The three layer compositors through the stand-in host: one do_compute of a
// 1920x1080 output with two or ten overlapping layers, 8 and 16 bits, on one
// OpenMP thread, on eight and on all of them.
//
// The plug-ins bring the OpenMP runtime into the process; the thread count is
// set through that same runtime, found by name once a plug-in is loaded.
#include "bench_support.h"

namespace {

using bench::kHeight;
using bench::kWidth;
constexpr const char* kEffects[] = {"LayerSum", "LayerProduct", "LayerRadiance"};

// layer0 covers the whole frame (LayerProduct's base); the others are
// 1600x900 and step down and right, all overlapping in the middle.
struct LayerScene : bench::PluginScene {
    LayerScene(const std::string& effect, int elem_type, int layer_count) : PluginScene(effect) {
        const int type = host::mat_type_of(elem_type);
        const double max = elem_type == vrlu::kTileType32P ? 255 : 65535;
        cv::RNG rng(7);
        for (int i = 0; i < layer_count; ++i) {
            cv::Mat layer(i == 0 ? kHeight : 900, i == 0 ? kWidth : 1600, type);
            rng.fill(layer, cv::RNG::UNIFORM, 0, max + 1);
            connect("layer" + std::to_string(i), layer, 32.0 * i, 18.0 * i);
        }
        make_frame_output(elem_type);
    }
};

void BM_Layers(benchmark::State& state, const std::string& effect, int elem_type, int layer_count,
               int threads) {
    host::LogCapture quiet;  // keeps the log lines off the terminal
    LayerScene scene(effect, elem_type, layer_count);
    if (!bench::use_threads(state, threads, false)) return;
    bench::time_plugin_share(state, scene.host, [&] {
        scene.compute();
        quiet.clear();
    });
    bench::count_pixels(state);
}

using bench::depth_name;

std::string run_name(const char* effect, int elem_type, int layers, int threads) {
    return std::string(effect) + "/" + depth_name(elem_type) + "/layers:" + std::to_string(layers) +
           bench::threads_suffix(threads);
}

void register_all() {
    for (const char* effect : kEffects) {
        for (int elem_type : {vrlu::kTileType32P, vrlu::kTileType64P}) {
            for (int layers : {2, 10}) {
                for (int threads : bench::thread_counts()) {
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
    bench::KeepingReporter reporter;
    if (!bench::run_all(&argc, argv, &reporter)) return 1;
    for (const char* effect : kEffects) {
        for (int elem_type : {vrlu::kTileType32P, vrlu::kTileType64P}) {
            for (int layers : {2, 10}) {
                const auto* one = reporter.find(run_name(effect, elem_type, layers, 1));
                if (one == nullptr) continue;
                for (int threads : bench::thread_counts()) {
                    if (threads == 1) continue;
                    const auto* many =
                        reporter.find(run_name(effect, elem_type, layers, threads));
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

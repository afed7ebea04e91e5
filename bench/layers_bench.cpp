// The three layer compositors through the stand-in host: one do_compute of a
// 1920x1080 output with two or ten overlapping layers, 8 and 16 bits, on one
// OpenMP thread and on all of them.
//
// The plug-ins bring the OpenMP runtime into the process; the thread count is
// set through that same runtime, found by name once a plug-in is loaded.
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>

#include "host/host.h"
#include "host/log_capture.h"
#include "host/plugin.h"
#include "host/render.h"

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

void BM_Layers(benchmark::State& state, const std::string& effect, int elem_type, int layer_count,
               int threads) {
    host::LogCapture quiet;  // keeps the log lines off the terminal
    LayerScene scene(effect, elem_type, layer_count);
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

void register_all() {
    const int all_threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    for (const char* effect : kEffects) {
        for (int elem_type : {vrlu::kTileType32P, vrlu::kTileType64P}) {
            for (int layers : {2, 10}) {
                for (int threads : {1, all_threads}) {
                    const std::string name = std::string(effect) + "/" +
                                             (elem_type == vrlu::kTileType32P ? "8bit" : "16bit") +
                                             "/layers:" + std::to_string(layers) +
                                             "/threads:" + std::to_string(threads);
                    benchmark::RegisterBenchmark(name.c_str(), BM_Layers, effect, elem_type, layers,
                                                 threads)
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

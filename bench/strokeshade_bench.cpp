// Strokeshade through the stand-in host: one do_compute of a 1920x1080 output from a
// random full-frame Input with the defaults, 8 and 16 bits, on one thread,
// eight and all of them; and with "length" 0, where each walk is one pixel,
// which shows the serial stipple and the framework's copies.
#include <benchmark/benchmark.h>

#include <string>

#include "effect_scene.h"
#include "host/log_capture.h"

namespace {

using namespace bench_scene;

void BM_Strokeshade(benchmark::State& state, int elem_type, int threads, double length) {
    host::LogCapture quiet;  // keeps the log lines off the terminal
    EffectScene scene("Strokeshade", elem_type, {{"length", length}});
    set_threads(threads);
    for (auto _ : state) {
        scene.plugin.do_compute(*scene.node, 0, *scene.out);
        quiet.clear();
    }
    state.SetItemsProcessed(state.iterations() * int64_t(kWidth) * kHeight);
    state.counters["threads"] = threads;
}

}  // namespace

int main(int argc, char** argv) {
    for (int threads : thread_counts()) {
        for (int elem_type : {vrlu::kTileType32P, vrlu::kTileType64P}) {
            for (double length : {0.01, 0.0}) {
                const std::string name = std::string("Strokeshade/") + depth_name(elem_type) +
                                         (length == 0 ? "/length:0" : "") +
                                         "/threads:" + std::to_string(threads);
                benchmark::RegisterBenchmark(name.c_str(), BM_Strokeshade, elem_type, threads,
                                             length)
                    ->Unit(benchmark::kMillisecond)
                    ->UseRealTime();
            }
        }
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

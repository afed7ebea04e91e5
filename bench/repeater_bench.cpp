// Repeater through the stand-in host: one do_compute of a 1920x1080 output from a
// random full-frame Input with the defaults, 8 and 16 bits, on one thread,
// eight and all of them.
#include "bench_support.h"

namespace {

void BM_Repeater(benchmark::State& state, int elem_type, int threads) {
    host::LogCapture quiet;  // keeps the log lines off the terminal
    bench::EffectScene scene("Repeater", elem_type);
    bench::set_threads(threads);
    bench::loop_quietly(state, quiet, [&] { scene.compute(); });
    bench::count_pixels(state);
    state.counters["threads"] = threads;
}

}  // namespace

int main(int argc, char** argv) {
    for (int threads : bench::thread_counts()) {
        for (int elem_type : {vrlu::kTileType32P, vrlu::kTileType64P}) {
            bench::add(std::string("Repeater/") + bench::depth_name(elem_type) + bench::threads_suffix(threads),
                       BM_Repeater, elem_type, threads);
        }
    }
    bench::KeepingReporter reporter;
    if (!bench::run_all(&argc, argv, reporter)) return 1;
    benchmark::Shutdown();
    return 0;
}

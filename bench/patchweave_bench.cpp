// Patchweave through the stand-in host: one do_compute of a 1920x1080 output,
// a 1200x800 foreground over a full-frame background, 8 and 16 bits, at the
// default ring width (80 pixels for 800 rows). The effect runs on the calling
// thread only.
#include "bench_support.h"

namespace {

using bench::kHeight;
using bench::kWidth;

struct SeamScene : bench::PluginScene {
    explicit SeamScene(int elem_type) : PluginScene("Patchweave") {
        const int type = host::mat_type_of(elem_type);
        // Random pictures, so that the seam has real choices to make.
        connect("background", bench::random_frame(type, 11));
        connect("foreground", bench::random_frame(type, 12, 800, 1200), 360, 140);
        make_frame_output(elem_type);
    }
};

void BM_Patchweave(benchmark::State& state, int elem_type) {
    host::LogCapture quiet;  // keeps the log lines off the terminal
    SeamScene scene(elem_type);
    bench::loop_quietly(state, quiet, [&] { scene.compute(); });
    bench::count_pixels(state);
}

BENCHMARK_CAPTURE(BM_Patchweave, 8bit, vrlu::kTileType32P)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_Patchweave, 16bit, vrlu::kTileType64P)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

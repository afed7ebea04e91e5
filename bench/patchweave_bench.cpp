// Patchweave through the stand-in host: one do_compute of a 1920x1080 output,
// a 1200x800 foreground over a full-frame background, 8 and 16 bits, at the
// default ring width (80 pixels for 800 rows). The effect runs on the calling
// thread only.
#include <benchmark/benchmark.h>

#include <string>

#include "host/host.h"
#include "host/log_capture.h"
#include "host/plugin.h"
#include "host/render.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

struct SeamScene {
    explicit SeamScene(int elem_type) : plugin(host::plugin_path(MORVIK_PLUGIN_DIR, "Patchweave")) {
        plugin.init(host);
        node = &host::make_plugin_node(host, plugin);
        const int type = host::mat_type_of(elem_type);
        const double max = elem_type == vrlu::kTileType32P ? 255 : 65535;
        // Random pictures, so that the seam has real choices to make.
        cv::RNG rng(11);
        cv::Mat background(kHeight, kWidth, type);
        cv::Mat foreground(800, 1200, type);
        rng.fill(background, cv::RNG::UNIFORM, 0, max + 1);
        rng.fill(foreground, cv::RNG::UNIFORM, 0, max + 1);
        node->connect("background", host.add_image_source(background, 0, 0));
        node->connect("foreground", host.add_image_source(foreground, 360, 140));
        out = &host.make_tile({0, 0, kWidth, kHeight}, elem_type);
    }

    host::Host host;
    host::Plugin plugin;
    host::Node* node = nullptr;
    host::Tile* out = nullptr;
};

void BM_Patchweave(benchmark::State& state, int elem_type) {
    host::LogCapture quiet;  // keeps the log lines off the terminal
    SeamScene scene(elem_type);
    for (auto _ : state) {
        scene.plugin.do_compute(*scene.node, 0, *scene.out);
        quiet.clear();
    }
    state.SetItemsProcessed(state.iterations() * int64_t(kWidth) * kHeight);
}

BENCHMARK_CAPTURE(BM_Patchweave, 8bit, vrlu::kTileType32P)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_Patchweave, 16bit, vrlu::kTileType64P)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

// The whole do_compute path of a pass-through effect on a 1920x1080 tile,
// beside a plain copy of the same frame; the ratio of the two is printed
// after the runs.
#include <benchmark/benchmark.h>

#include <cstring>
#include <map>
#include <memory>

#include "host/host.h"
#include "host/log_capture.h"
#include "host/plugin.h"
#include "host/render.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

struct PassThrough {
    explicit PassThrough(int elem_type)
        : plugin(host::plugin_path(MORVIK_TEST_PLUGIN_DIR, "Probe")),
          type(elem_type) {
        plugin.init(host);
        node = &host::make_plugin_node(host, plugin);
        cv::Mat frame(kHeight, kWidth, host::mat_type_of(type));
        cv::randu(frame, 0, elem_type == vrlu::kTileType32P ? 255 : 65535);
        node->connect("Input", host.add_image_source(frame, 0, 0));
        out = &host.make_tile({0, 0, kWidth, kHeight}, type);
    }

    host::Host host;
    host::Plugin plugin;
    int type;
    host::Node* node = nullptr;
    host::Tile* out = nullptr;
};

void BM_DoCompute(benchmark::State& state) {
    const int type = static_cast<int>(state.range(0));
    host::LogCapture quiet;  // keeps the log lines off the terminal
    PassThrough p(type);
    for (auto _ : state) {
        p.plugin.do_compute(*p.node, 0, *p.out);
        quiet.clear();
    }
    state.SetBytesProcessed(state.iterations() * int64_t(kWidth) * kHeight * 4 *
                            (type == vrlu::kTileType32P ? 1 : 2));
}

void BM_Memcpy(benchmark::State& state) {
    const size_t bytes = size_t(kWidth) * kHeight * 4 * (state.range(0) == vrlu::kTileType32P ? 1 : 2);
    std::vector<uint8_t> from(bytes, 1), to(bytes);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), bytes);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * int64_t(bytes));
}

BENCHMARK(BM_DoCompute)->Arg(vrlu::kTileType32P)->Arg(vrlu::kTileType64P)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Memcpy)->Arg(vrlu::kTileType32P)->Arg(vrlu::kTileType64P)->Unit(benchmark::kMillisecond);

// Keeps each run's time per iteration so that main can print the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) times[run.benchmark_name()] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const auto& [depth, arg] : {std::pair{"8-bit", vrlu::kTileType32P}, std::pair{"16-bit", vrlu::kTileType64P}}) {
        const auto compute = reporter.times.find("BM_DoCompute/" + std::to_string(arg));
        const auto copy = reporter.times.find("BM_Memcpy/" + std::to_string(arg));
        if (compute != reporter.times.end() && copy != reporter.times.end() && copy->second > 0) {
            std::printf("%s: do_compute takes %.2f times a memcpy of the frame\n", depth,
                        compute->second / copy->second);
        }
    }
    benchmark::Shutdown();
    return 0;
}

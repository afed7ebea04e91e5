// The whole do_compute path of a pass-through effect on a 1920x1080 tile, on
// one OpenMP thread and on all of them, beside a plain copy of the same
// frame. After the runs the plug-in's own share of the call (the host's tile
// work taken out) is printed as a multiple of the copy.
#include <cstring>

#include "bench_support.h"

namespace {

using bench::kHeight;
using bench::kWidth;

struct PassThrough : bench::PluginScene {
    explicit PassThrough(int elem_type) : PluginScene("Probe", MORVIK_TEST_PLUGIN_DIR) {
        connect("Input", bench::random_frame(host::mat_type_of(elem_type), 1));
        make_frame_output(elem_type);
    }
};

void BM_DoCompute(benchmark::State& state) {
    const int type = static_cast<int>(state.range(0));
    const int threads = static_cast<int>(state.range(1));
    host::LogCapture quiet;  // keeps the log lines off the terminal
    PassThrough p(type);
    if (!bench::use_threads(state, threads, false)) return;
    bench::time_plugin_share(state, p.host, [&] {
        p.compute();
        quiet.clear();
    });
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

void register_all() {
    for (int type : {vrlu::kTileType32P, vrlu::kTileType64P}) {
        for (int threads : {1, bench::all_threads()}) {
            bench::with_min(benchmark::RegisterBenchmark("BM_DoCompute", BM_DoCompute)
                ->Args({type, threads})
                ->ArgNames({"type", "threads"})
                ->Unit(benchmark::kMillisecond)
                ->UseManualTime());
        }
        bench::with_min(benchmark::RegisterBenchmark("BM_Memcpy", BM_Memcpy)
            ->Arg(type)
            ->ArgName("type")
            ->Unit(benchmark::kMillisecond));
    }
}

}  // namespace

// Per depth: the plug-in's share of do_compute (the whole call less the time
// spent in the host's answers) over one memcpy of the frame, the larger of
// the one-thread and all-thread figures first.
int main(int argc, char** argv) {
    bench::prefer_passive_waiting();
    register_all();
    bench::KeepingReporter reporter;
    if (!bench::run_all(&argc, argv, &reporter)) return 1;
    const int all = bench::all_threads();
    for (const auto& [depth, type] : {std::pair{"8-bit", vrlu::kTileType32P}, std::pair{"16-bit", vrlu::kTileType64P}}) {
        const std::string t = std::to_string(type);
        const auto* copy = reporter.find("BM_Memcpy/type:" + t);
        const auto* one = reporter.find("BM_DoCompute/type:" + t + "/threads:1");
        const auto* many =
            reporter.find("BM_DoCompute/type:" + t + "/threads:" + std::to_string(all));
        if (copy == nullptr || one == nullptr || many == nullptr || copy->real_ms <= 0) continue;
        const double x1 = one->counters.at("plugin_ms") / copy->real_ms;
        const double xn = many->counters.at("plugin_ms") / copy->real_ms;
        std::printf("%s: do_compute takes %.2f times a memcpy of the frame (the plug-in's share: "
                    "%.2f on 1 thread, %.2f on %d; whole call %.2f / %.2f ms, of which the "
                    "host's tile work %.2f / %.2f ms)\n",
                    depth, std::max(x1, xn), x1, xn, all, one->real_ms, many->real_ms,
                    one->counters.at("host_ms"), many->counters.at("host_ms"));
    }
    benchmark::Shutdown();
    return 0;
}

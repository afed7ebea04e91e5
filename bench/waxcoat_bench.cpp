// Waxcoat through the stand-in host at 1920x1080 with its defaults (a blur
// kernel of 2 * round(54) + 1 = 109), 8 and 16 bits, on one thread, eight and all,
// beside cv::GaussianBlur of a three-channel float frame with the same
// kernel; the ratios are printed after the runs.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

#include <opencv2/imgproc.hpp>

#include "effect_scene.h"
#include "host/log_capture.h"

namespace {

using namespace bench_scene;

constexpr int kKernel = 109;

void BM_Waxcoat(benchmark::State& state, int elem_type, int threads) {
    host::LogCapture quiet;  // keeps the log lines off the terminal
    EffectScene scene("Waxcoat", elem_type);
    set_threads(threads);
    for (auto _ : state) {
        scene.plugin.do_compute(*scene.node, 0, *scene.out);
        quiet.clear();
    }
    state.counters["threads"] = threads;
}

void BM_GaussianBlur(benchmark::State& state, int threads) {
    set_threads(threads);
    cv::Mat field(kHeight, kWidth, CV_32FC3, cv::Scalar::all(1.0));
    cv::rectangle(field, cv::Rect(0, 0, kWidth / 2, kHeight), cv::Scalar::all(0.0), cv::FILLED);
    for (auto _ : state) {
        cv::GaussianBlur(field, field, cv::Size(kKernel, kKernel), 0, 0, cv::BORDER_REFLECT_101);
        benchmark::DoNotOptimize(field.data);
    }
    state.counters["threads"] = threads;
}

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) times[run.benchmark_name()] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
};

std::string threads_suffix(int threads) { return "/threads:" + std::to_string(threads); }

}  // namespace

int main(int argc, char** argv) {
    const std::vector<int> counts = thread_counts();
    for (int threads : counts) {
        for (int elem_type : {vrlu::kTileType32P, vrlu::kTileType64P}) {
            const std::string name =
                std::string("Waxcoat/") + depth_name(elem_type) + threads_suffix(threads);
            benchmark::RegisterBenchmark(name.c_str(), BM_Waxcoat, elem_type, threads)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
        }
        const std::string blur = "GaussianBlur/32FC3/k:109" + threads_suffix(threads);
        benchmark::RegisterBenchmark(blur.c_str(), BM_GaussianBlur, threads)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (int threads : counts) {
        const auto blur = reporter.times.find("GaussianBlur/32FC3/k:109" + threads_suffix(threads) +
                                              "/real_time");
        for (int elem_type : {vrlu::kTileType32P, vrlu::kTileType64P}) {
            const auto wax = reporter.times.find(std::string("Waxcoat/") + depth_name(elem_type) +
                                                 threads_suffix(threads) + "/real_time");
            if (blur == reporter.times.end() || wax == reporter.times.end() || blur->second <= 0) {
                continue;
            }
            std::printf("%s, %d threads: Waxcoat takes %.2f times the GaussianBlur\n",
                        depth_name(elem_type), threads, wax->second / blur->second);
        }
    }
    benchmark::Shutdown();
    return 0;
}

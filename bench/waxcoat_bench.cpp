// Waxcoat through the stand-in host at 1920x1080 with its defaults (a blur
// kernel of 2 * round(54) + 1 = 109), 8 and 16 bits, on one thread, eight and all,
// beside cv::GaussianBlur of a three-channel float frame with the same
// kernel; the ratios are printed after the runs.
#include <opencv2/imgproc.hpp>

#include "bench_support.h"

namespace {

using bench::kHeight;
using bench::kWidth;

constexpr int kKernel = 109;

void BM_GaussianBlur(benchmark::State& state, int threads) {
    bench::set_threads(threads);
    cv::Mat field(kHeight, kWidth, CV_32FC3, cv::Scalar::all(1.0));
    cv::rectangle(field, cv::Rect(0, 0, kWidth / 2, kHeight), cv::Scalar::all(0.0), cv::FILLED);
    for (auto _ : state) {
        cv::GaussianBlur(field, field, cv::Size(kKernel, kKernel), 0, 0, cv::BORDER_REFLECT_101);
        benchmark::DoNotOptimize(field.data);
    }
    state.counters["threads"] = threads;
}

std::string waxcoat_name(int elem_type, int threads) {
    return std::string("Waxcoat/") + bench::depth_name(elem_type) + bench::threads_suffix(threads);
}

std::string blur_name(int threads) { return "GaussianBlur/32FC3/k:109" + bench::threads_suffix(threads); }

}  // namespace

int main(int argc, char** argv) {
    const std::vector<int> counts = bench::thread_counts();
    for (int threads : counts) {
        for (int elem_type : {vrlu::kTileType32P, vrlu::kTileType64P}) {
            bench::add(waxcoat_name(elem_type, threads), bench::time_effect_scene, std::string("Waxcoat"),
                       elem_type, bench::ParamSettings{}, threads, false);
        }
        bench::add(blur_name(threads), BM_GaussianBlur, threads);
    }
    bench::KeepingReporter reporter;
    if (!bench::run_all(&argc, argv, &reporter)) return 1;
    for (int threads : counts) {
        const double blur = reporter.time(blur_name(threads));
        for (int elem_type : {vrlu::kTileType32P, vrlu::kTileType64P}) {
            const auto* wax = reporter.find(waxcoat_name(elem_type, threads));
            if (blur <= 0 || wax == nullptr) continue;
            std::printf("%s, %d threads: Waxcoat takes %.2f times the GaussianBlur\n",
                        bench::depth_name(elem_type), threads, wax->real_ms / blur);
        }
    }
    benchmark::Shutdown();
    return 0;
}

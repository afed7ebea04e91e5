// Fringeshift through the stand-in host: one do_compute of a 1920x1080 input
// with its margin (a 2121x1281 raster at the default margin 100), 8 and 16
// bits, at the default radii (0.01: three equal 3x3 discs) and at large ones
// (1, 0.5, 0.25: discs of 257, 129 and 65 pixels), on one thread and on all.
// Beside it the six filter2D calls with the same kernels on planes of the
// same size, one after another on one thread, concurrently on all; the
// ratio effect / primitive is printed after the runs.
//
// The plug-in brings the OpenMP runtime into the process; its thread count
// is set through that same runtime, found by name once the plug-in is
// loaded. OpenCV's own thread count is set alike for both sides.
#include <cmath>

#include <opencv2/imgproc.hpp>

#include "bench_support.h"

namespace {

using bench::kHeight;
using bench::kWidth;

constexpr int kMargin = 100;
constexpr int kRasterWidth = kWidth + 2 * kMargin + 1;
constexpr int kRasterHeight = kHeight + 2 * kMargin + 1;

struct Radii {
    const char* name;
    double r, g, b;
};
const Radii kRadii[] = {{"default", 0.01, 0.01, 0.01}, {"large", 1.0, 0.5, 0.25}};

struct Scene : bench::PluginScene {
    Scene(int elem_type, const Radii& radii) : PluginScene("Fringeshift") {
        connect("Input", bench::random_frame(host::mat_type_of(elem_type), 5));
        set_params({{"radius_r", radii.r}, {"radius_g", radii.g}, {"radius_b", radii.b}});
        make_output({-kMargin, -kMargin, kWidth + kMargin + 1, kHeight + kMargin + 1}, elem_type);
    }
};

void BM_Fringeshift(benchmark::State& state, int elem_type, Radii radii, int threads) {
    host::LogCapture quiet;  // keeps the log lines off the terminal
    Scene scene(elem_type, radii);
    if (!bench::use_threads(state, threads)) return;
    bench::loop_quietly(state, quiet, [&] { scene.compute(); });
    bench::count_pixels(state, kRasterWidth, kRasterHeight);
    state.counters["threads"] = threads;
}

// The effect's kernel for a radius parameter at the raster's height.
cv::Mat disc_kernel(double radius) {
    const double rho = kRasterHeight * 0.1 * radius;
    const int r = static_cast<int>(std::round(rho));
    if (r <= 0) return cv::Mat(1, 1, CV_32FC1, cv::Scalar(1));
    cv::Mat kernel = cv::Mat::zeros(2 * r + 1, 2 * r + 1, CV_32FC1);
    cv::circle(kernel, {r, r}, r, cv::Scalar(1), -1, cv::LINE_8, 0);
    const float rho_f = static_cast<float>(rho);
    kernel.convertTo(kernel, -1, 1.0 / (double(rho_f * rho_f) * 3.141592653589793), 0);
    return kernel;
}

// Six filter2D calls: three colour planes and the alpha plane three times.
void BM_SixFilter2D(benchmark::State& state, Radii radii, int threads) {
    bench::set_threads(threads);
    cv::Mat planes[4];
    cv::RNG rng(6);
    for (cv::Mat& plane : planes) {
        plane.create(kRasterHeight, kRasterWidth, CV_32FC1);
        rng.fill(plane, cv::RNG::UNIFORM, 0.0, 1.0);
    }
    const cv::Mat kernels[3] = {disc_kernel(radii.b), disc_kernel(radii.g), disc_kernel(radii.r)};
    cv::Mat blurred[6];
    const auto filter = [&](int i) {
        cv::filter2D(planes[i < 3 ? i : 3], blurred[i], -1, kernels[i % 3], {-1, -1}, 0, cv::BORDER_REFLECT_101);
    };
    for (auto _ : state) {
        if (threads == 1) {
            for (int i = 0; i < 6; ++i) filter(i);
        } else {
            std::vector<std::thread> workers;
            for (int i = 0; i < 6; ++i) workers.emplace_back(filter, i);
            for (std::thread& w : workers) w.join();
        }
        benchmark::DoNotOptimize(blurred[5].data);
    }
    bench::count_pixels(state, kRasterWidth, kRasterHeight);
    state.counters["threads"] = threads;
}

std::vector<std::pair<std::string, std::string>> register_all() {
    std::vector<std::pair<std::string, std::string>> pairs;  // effect, primitive
    for (const Radii& radii : kRadii) {
        for (int threads : {1, bench::all_threads()}) {
            const std::string suffix = std::string("/radii:") + radii.name + bench::threads_suffix(threads);
            const std::string primitive = "SixFilter2D" + suffix;
            bench::add(primitive, BM_SixFilter2D, radii, threads);
            for (int elem_type : {vrlu::kTileType32P, vrlu::kTileType64P}) {
                const std::string effect = std::string("Fringeshift/") + bench::depth_name(elem_type) + suffix;
                bench::add(effect, BM_Fringeshift, elem_type, radii, threads);
                pairs.emplace_back(effect, primitive);
            }
        }
    }
    return pairs;
}

}  // namespace

int main(int argc, char** argv) {
    const auto pairs = register_all();
    bench::KeepingReporter reporter;
    if (!bench::run_all(&argc, argv, &reporter)) return 1;
    bench::print_ratios(reporter, pairs, "the six filter2D calls");
    benchmark::Shutdown();
    return 0;
}

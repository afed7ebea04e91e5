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
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "host/host.h"
#include "host/log_capture.h"
#include "host/plugin.h"
#include "host/render.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kMargin = 100;
constexpr int kRasterWidth = kWidth + 2 * kMargin + 1;
constexpr int kRasterHeight = kHeight + 2 * kMargin + 1;

struct Radii {
    const char* name;
    double r, g, b;
};
const Radii kRadii[] = {{"default", 0.01, 0.01, 0.01}, {"large", 1.0, 0.5, 0.25}};

bool set_threads(int threads) {
    cv::setNumThreads(threads);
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

struct Scene {
    Scene(int elem_type, const Radii& radii) : plugin(host::plugin_path(MORVIK_PLUGIN_DIR, "Fringeshift")) {
        plugin.init(host);
        node = &host::make_plugin_node(host, plugin);
        cv::Mat frame(kHeight, kWidth, host::mat_type_of(elem_type));
        cv::RNG rng(5);
        rng.fill(frame, cv::RNG::UNIFORM, 0, elem_type == vrlu::kTileType32P ? 256 : 65536);
        node->connect("Input", host.add_image_source(frame, 0, 0));
        node->set_param("radius_r", radii.r);
        node->set_param("radius_g", radii.g);
        node->set_param("radius_b", radii.b);
        out = &host.make_tile({-kMargin, -kMargin, kWidth + kMargin + 1, kHeight + kMargin + 1}, elem_type);
    }

    host::Host host;
    host::Plugin plugin;
    host::Node* node = nullptr;
    host::Tile* out = nullptr;
};

void BM_Fringeshift(benchmark::State& state, int elem_type, Radii radii, int threads) {
    host::LogCapture quiet;  // keeps the log lines off the terminal
    Scene scene(elem_type, radii);
    if (!set_threads(threads)) {
        state.SkipWithError("no OpenMP runtime loaded");
        return;
    }
    for (auto _ : state) {
        scene.plugin.do_compute(*scene.node, 0, *scene.out);
        quiet.clear();
    }
    state.SetItemsProcessed(state.iterations() * int64_t(kRasterWidth) * kRasterHeight);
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
    set_threads(threads);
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
    state.SetItemsProcessed(state.iterations() * int64_t(kRasterWidth) * kRasterHeight);
    state.counters["threads"] = threads;
}

std::string depth_name(int elem_type) { return elem_type == vrlu::kTileType32P ? "8bit" : "16bit"; }

std::vector<std::pair<std::string, std::string>> register_all() {
    const int all_threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    std::vector<std::pair<std::string, std::string>> pairs;  // effect, primitive
    for (const Radii& radii : kRadii) {
        for (int threads : {1, all_threads}) {
            const std::string suffix = std::string("/radii:") + radii.name + "/threads:" + std::to_string(threads);
            const std::string primitive = "SixFilter2D" + suffix;
            benchmark::RegisterBenchmark(primitive.c_str(), BM_SixFilter2D, radii, threads)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
            for (int elem_type : {vrlu::kTileType32P, vrlu::kTileType64P}) {
                const std::string effect = "Fringeshift/" + depth_name(elem_type) + suffix;
                benchmark::RegisterBenchmark(effect.c_str(), BM_Fringeshift, elem_type, radii, threads)
                    ->Unit(benchmark::kMillisecond)
                    ->UseRealTime();
                pairs.emplace_back(effect, primitive);
            }
        }
    }
    return pairs;
}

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
    const auto pairs = register_all();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const auto& [effect, primitive] : pairs) {
        const auto e = reporter.times.find(effect + "/real_time");
        const auto p = reporter.times.find(primitive + "/real_time");
        if (e != reporter.times.end() && p != reporter.times.end() && p->second > 0) {
            std::printf("%s: %.2f times the six filter2D calls\n", effect.c_str(), e->second / p->second);
        }
    }
    benchmark::Shutdown();
    return 0;
}

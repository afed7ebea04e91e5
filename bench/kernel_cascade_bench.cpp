// KernelCascade through the stand-in host: one do_compute of a 1920x1080
// input convolved with a 64x64 kernel image on "A", 8 and 16 bits, at the
// defaults (margin 100: a 2160x1280 transform) and at a large kernel and
// margin ("scale_a" 8, margin 1024: a 4000x3200 transform), on one thread
// and on all. Beside it the transforms the effect makes, at the same size:
// for each of the four channels two forward complex dft (the padded channel
// and the kernel's channel) and one inverse, the channels one after another
// on one thread, concurrently on all; the ratio effect / primitive is
// printed after the runs.
//
// The plug-in brings the OpenMP runtime into the process; its thread count
// is set through that same runtime, found by name once the plug-in is
// loaded. OpenCV's own thread count is set alike for both sides.
#include <opencv2/imgproc.hpp>

#include "bench_support.h"

namespace {

using bench::kHeight;
using bench::kWidth;

struct Setting {
    const char* name;
    double scale;
    int margin;
};
const Setting kSettings[] = {{"default", 1.0, 100}, {"large", 8.0, 1024}};

struct Scene : bench::PluginScene {
    Scene(int elem_type, const Setting& setting) : PluginScene("KernelCascade") {
        const int type = host::mat_type_of(elem_type);
        const double top = elem_type == vrlu::kTileType32P ? 256 : 65536;
        cv::Mat kernel(64, 64, type, cv::Scalar::all(0));
        cv::circle(kernel, {32, 32}, 30, cv::Scalar::all(top - 1), -1);
        connect("Input", bench::random_frame(type, 5));
        connect("A", kernel, 900, 500);
        set_params({{"scale_a", setting.scale}, {"margin", setting.margin}});
        const int m = setting.margin;
        make_output({-double(m), -double(m), double(kWidth + m), double(kHeight + m)}, elem_type);
    }
};

void BM_KernelCascade(benchmark::State& state, int elem_type, Setting setting, int threads) {
    host::LogCapture quiet;  // keeps the log lines off the terminal
    Scene scene(elem_type, setting);
    if (!bench::use_threads(state, threads)) return;
    bench::loop_quietly(state, quiet, [&] { scene.compute(); });
    bench::count_pixels(state);
    state.counters["threads"] = threads;
}

void BM_DftIdft(benchmark::State& state, Setting setting, int threads) {
    bench::set_threads(threads);
    const cv::Size size(cv::getOptimalDFTSize(kWidth + 2 * setting.margin),
                        cv::getOptimalDFTSize(kHeight + 2 * setting.margin));
    std::vector<cv::Mat> images(8);
    cv::RNG rng(6);
    for (cv::Mat& image : images) {
        image.create(size, CV_32FC2);
        rng.fill(image, cv::RNG::UNIFORM, 0.0, 1.0);
    }
    const auto channel = [&](int i) {
        cv::Mat input, kernel, result;
        cv::dft(images[2 * i], input, 0, 0);
        cv::dft(images[2 * i + 1], kernel, 0, 0);
        cv::idft(input, result, cv::DFT_SCALE, 0);
        benchmark::DoNotOptimize(result.data);
    };
    for (auto _ : state) {
        if (threads == 1) {
            for (int i = 0; i < 4; ++i) channel(i);
        } else {
            std::vector<std::thread> workers;
            for (int i = 0; i < 4; ++i) workers.emplace_back(channel, i);
            for (std::thread& w : workers) w.join();
        }
    }
    bench::count_pixels(state);
    state.counters["threads"] = threads;
}

std::vector<std::pair<std::string, std::string>> register_all() {
    std::vector<std::pair<std::string, std::string>> pairs;  // effect, primitive
    for (const Setting& setting : kSettings) {
        for (int threads : {1, bench::all_threads()}) {
            const std::string suffix = std::string("/") + setting.name + bench::threads_suffix(threads);
            const std::string primitive = "DftIdft" + suffix;
            bench::add(primitive, BM_DftIdft, setting, threads);
            for (int elem_type : {vrlu::kTileType32P, vrlu::kTileType64P}) {
                const std::string effect = std::string("KernelCascade/") + bench::depth_name(elem_type) + suffix;
                bench::add(effect, BM_KernelCascade, elem_type, setting, threads);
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
    bench::print_ratios(reporter, pairs, "its dft and idft calls");
    benchmark::Shutdown();
    return 0;
}

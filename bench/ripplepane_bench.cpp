// Ripplepane at 1920x1080 with its defaults over a smooth ripple field, 8 and
// 16 bits, on one thread, on 8 and on all of them: one do_compute through the
// stand-in host, and MyFx::compute on its own (the host's tile copies of the
// two inputs and the output, which run on one thread, are left out there).
// Beside it the primitive that dominates it: GaussianBlur of the same kernel
// (2 round(1080 * 0.01) + 1 = 23) on the same frame, and one plain pass over
// the frame (a copy). After the runs the ratios to blur + pass at the same
// depth and thread count, and the thread scaling, are printed.
//
// OpenCV here runs its blur on its own thread pool: with the OpenMP runtime's
// default active waiting, the two pools take cores from each other between
// the blur and the per-pixel loop, and the scaling with threads drops; run
// with OMP_WAIT_POLICY=passive to see the loops' own scaling.
#include <cmath>

#include <opencv2/imgproc.hpp>

#include "bench_support.h"
#include "effects/noise/packed_field.h"

namespace {

using bench::kHeight;
using bench::kWidth;
using bench::random_frame;

std::string suffix(int elem_type, int threads) {
    return bench::depth_name(elem_type) + bench::threads_suffix(threads);
}

template <class Fn>
void register_each(const std::string& prefix, Fn fn) {
    for (int elem_type : {vrlu::kTileType32P, vrlu::kTileType64P}) {
        for (int threads : bench::thread_counts()) {
            bench::add(prefix + "/" + suffix(elem_type, threads), fn, elem_type, threads);
        }
    }
}

constexpr int kKernel = 23;
const vrlu::Params kDefaults = {1, 2, 1, 1, 0, 0, 0, 0.01};

// A smooth height field of ripples, packed into an 8-bit carrier.
cv::Mat ripple_field() {
    cv::Mat field(kHeight, kWidth, CV_32FC1);
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            field.at<float>(y, x) = 0.5f * std::sin(x / 40.0f) * std::cos(y / 30.0f);
        }
    }
    cv::Mat carrier(kHeight, kWidth, CV_8UC4, cv::Scalar::all(0));
    packed_field::write_field(field, carrier);
    return carrier;
}

struct Scene : bench::PluginScene {
    explicit Scene(int elem_type) : PluginScene("Ripplepane") {
        connect("Input", random_frame(host::mat_type_of(elem_type), 7));
        connect("Noise", ripple_field());
        make_frame_output(elem_type);
    }
};

void BM_Host(benchmark::State& state, int elem_type, int threads) {
    host::LogCapture quiet;  // keeps the log lines off the terminal
    Scene scene(elem_type);
    if (!bench::use_threads(state, threads)) return;
    bench::loop_quietly(state, quiet, [&] { scene.compute(); });
    bench::count_pixels(state);
}

void BM_Compute(benchmark::State& state, int elem_type, int threads) {
    const int type = host::mat_type_of(elem_type);
    vrlu::InputSet inputs(3);
    inputs.set_input(0, random_frame(type, 7), {0, 0});
    inputs.set_input(1, ripple_field(), {0, 0});
    cv::Mat out(kHeight, kWidth, type, cv::Scalar::all(0));
    bench::time_compute(state, kDefaults, inputs, out, threads);
}

void BM_GaussianBlur(benchmark::State& state, int elem_type, int threads) {
    const cv::Mat frame = random_frame(host::mat_type_of(elem_type), 7);
    cv::Mat blurred;
    bench::set_threads(threads);
    for (auto _ : state) {
        cv::GaussianBlur(frame, blurred, cv::Size(kKernel, kKernel), 0, 0, cv::BORDER_DEFAULT);
        benchmark::DoNotOptimize(blurred.data);
    }
}

void BM_FramePass(benchmark::State& state, int elem_type, int threads) {
    const cv::Mat frame = random_frame(host::mat_type_of(elem_type), 7);
    cv::Mat copy(frame.size(), frame.type());
    bench::set_threads(threads);
    for (auto _ : state) {
        frame.copyTo(copy);
        benchmark::DoNotOptimize(copy.data);
    }
}

void print_ratios(const bench::KeepingReporter& reporter) {
    std::printf("\nRipplepane against GaussianBlur %dx%d plus one pass over the frame:\n", kKernel,
                kKernel);
    for (const char* kind : {"compute", "host"}) {
        for (int elem_type : {vrlu::kTileType32P, vrlu::kTileType64P}) {
            for (int threads : bench::thread_counts()) {
                const std::string s = suffix(elem_type, threads);
                const auto* effect = reporter.find(std::string("Ripplepane/") + kind + "/" + s);
                const auto* blur = reporter.find("GaussianBlur23/" + s);
                const auto* pass = reporter.find("FramePass/" + s);
                if (effect == nullptr || blur == nullptr || pass == nullptr) continue;
                std::printf("  %-8s %-16s %8.2f ms / (%.2f + %.2f ms) = %.2fx\n", kind, s.c_str(),
                            effect->real_ms, blur->real_ms, pass->real_ms,
                            effect->real_ms / (blur->real_ms + pass->real_ms));
            }
        }
    }
    std::printf("Thread scaling (one thread / all threads):\n");
    bench::print_scaling(reporter, "Ripplepane/compute");
    bench::print_scaling(reporter, "Ripplepane/host");
}

}  // namespace

int main(int argc, char** argv) {
    register_each("Ripplepane/host", BM_Host);
    register_each("Ripplepane/compute", BM_Compute);
    register_each("GaussianBlur23", BM_GaussianBlur);
    register_each("FramePass", BM_FramePass);
    bench::KeepingReporter reporter;
    if (!bench::run_all(&argc, argv, &reporter)) return 1;
    print_ratios(reporter);
    benchmark::Shutdown();
    return 0;
}

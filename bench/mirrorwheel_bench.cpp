// Mirrorwheel at 1920x1080 with its defaults, 8 and 16 bits, on one thread
// on 8 and on all of them: one do_compute through the stand-in host, and
// MyFx::compute on its own (without the host's tile copies, which run on one
// thread). No single OpenCV call dominates it: the trace is its own per-pixel
// loop. After the runs the thread scaling is printed.
#include <cmath>

#include <opencv2/imgproc.hpp>

#include "bench_support.h"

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

const vrlu::Params kDefaults = {3, 0, 0.5, 0.5, 0.5, 0.7, 10};

struct Scene : bench::PluginScene {
    explicit Scene(int elem_type) : PluginScene("Mirrorwheel") {
        connect("Input", random_frame(host::mat_type_of(elem_type), 7));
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
    vrlu::InputSet inputs(1);
    inputs.set_input(0, random_frame(type, 7), {0, 0});
    cv::Mat out(kHeight, kWidth, type, cv::Scalar::all(0));
    bench::time_compute(state, kDefaults, inputs, out, threads);
}

}  // namespace

int main(int argc, char** argv) {
    register_each("Mirrorwheel/host", BM_Host);
    register_each("Mirrorwheel/compute", BM_Compute);
    bench::KeepingReporter reporter;
    if (!bench::run_all(&argc, argv, &reporter)) return 1;
    std::printf("\nThread scaling (one thread / all threads):\n");
    bench::print_scaling(reporter, "Mirrorwheel/compute");
    bench::print_scaling(reporter, "Mirrorwheel/host");
    benchmark::Shutdown();
    return 0;
}

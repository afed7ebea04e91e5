// Strokeshade through the stand-in host: one do_compute of a 1920x1080 output from a
// random full-frame Input with the defaults, 8 and 16 bits, on one thread,
// eight and all of them; and with "length" 0, where each walk is one pixel,
// which shows the serial stipple and the framework's copies.
#include "bench_support.h"

int main(int argc, char** argv) {
    for (int threads : bench::thread_counts()) {
        for (int elem_type : {vrlu::kTileType32P, vrlu::kTileType64P}) {
            for (double length : {0.01, 0.0}) {
                bench::add(std::string("Strokeshade/") + bench::depth_name(elem_type) +
                               (length == 0 ? "/length:0" : "") + bench::threads_suffix(threads),
                           bench::time_effect_scene, std::string("Strokeshade"), elem_type,
                           bench::ParamSettings{{"length", length}}, threads, true);
            }
        }
    }
    if (!bench::run_all(&argc, argv)) return 1;
    benchmark::Shutdown();
    return 0;
}

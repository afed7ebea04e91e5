// Repeater through the stand-in host: one do_compute of a 1920x1080 output from a
// random full-frame Input with the defaults, 8 and 16 bits, on one thread,
// eight and all of them.
#include "bench_support.h"

int main(int argc, char** argv) {
    for (int threads : bench::thread_counts()) {
        for (int elem_type : {vrlu::kTileType32P, vrlu::kTileType64P}) {
            bench::add(std::string("Repeater/") + bench::depth_name(elem_type) + bench::threads_suffix(threads),
                       bench::time_effect_scene, std::string("Repeater"), elem_type, bench::ParamSettings{},
                       threads, true);
        }
    }
    if (!bench::run_all(&argc, argv)) return 1;
    benchmark::Shutdown();
    return 0;
}

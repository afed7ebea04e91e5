// What the benchmarks on the stand-in host share: the OpenMP thread count of
// the loaded plug-ins, and the split of a do_compute into the host's own
// share and the plug-in's.
#pragma once

#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "host/host.h"

namespace bench {

// Unless the environment says otherwise, OpenMP threads wait for work
// asleep: on a machine shared with other work, spinning waiters take the
// cores that a team's late member needs and every barrier waits for it. Must
// run before the first plug-in brings the OpenMP runtime in.
inline void prefer_passive_waiting() {
    if (std::getenv("OMP_WAIT_POLICY") == nullptr) setenv("OMP_WAIT_POLICY", "passive", 0);
    std::printf("OMP_WAIT_POLICY=%s\n", std::getenv("OMP_WAIT_POLICY"));
}

inline int all_threads() {
    return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

// omp_set_num_threads of the runtime the loaded plug-in brought in; looked up
// each time, as the runtime may go away with the plug-in. False when none is
// loaded.
inline bool set_openmp_threads(int threads) {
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

// Times each iteration of do_compute by hand and takes the host's time in its
// answers out of it: the remainder is what the plug-in itself spent. Both are
// reported as counters in milliseconds per call, "plugin_ms" and "host_ms".
template <class Call>
void time_plugin_share(benchmark::State& state, host::Host& host, Call&& call) {
    double plugin_seconds = 0, host_seconds = 0;
    for (auto _ : state) {
        const auto host_before = host.time_in_calls();
        const auto start = std::chrono::steady_clock::now();
        call();
        const std::chrono::duration<double> whole = std::chrono::steady_clock::now() - start;
        const std::chrono::duration<double> in_host = host.time_in_calls() - host_before;
        state.SetIterationTime(whole.count());
        plugin_seconds += whole.count() - in_host.count();
        host_seconds += in_host.count();
    }
    const double n = static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
    state.counters["plugin_ms"] = 1e3 * plugin_seconds / n;
    state.counters["host_ms"] = 1e3 * host_seconds / n;
}

// The least of the repetitions: on a machine shared with other work, the
// run the others disturbed least.
inline double least(const std::vector<double>& values) {
    return values.empty() ? 0.0 : *std::min_element(values.begin(), values.end());
}

// Adds the "min" aggregate to a benchmark (with --benchmark_repetitions).
inline benchmark::internal::Benchmark* with_min(benchmark::internal::Benchmark* b) {
    return b->ComputeStatistics("min", least);
}

// Keeps the counters and the time per iteration of every run by name, so
// that main can print ratios after the runs. With repetitions, the "min"
// aggregate replaces the single runs.
class KeepingReporter : public benchmark::ConsoleReporter {
public:
    struct Figures {
        double real_ms = 0;
        std::map<std::string, double> counters;
    };

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            // The name without the repetition count, as main looks it up.
            std::string name = run.run_name.function_name;
            for (const std::string* part : {&run.run_name.args, &run.run_name.time_type}) {
                if (!part->empty()) name += "/" + *part;
            }
            if (run.run_type == Run::RT_Aggregate) {
                if (run.aggregate_name != "min") continue;
            } else if (run.repetitions > 1) {
                continue;
            }
            Figures f;
            f.real_ms = run.GetAdjustedRealTime();
            for (const auto& [key, counter] : run.counters) f.counters[key] = counter.value;
            figures[name] = f;
        }
        ConsoleReporter::ReportRuns(runs);
    }

    const Figures* find(const std::string& name) const {
        auto it = figures.find(name);
        return it == figures.end() ? nullptr : &it->second;
    }

    std::map<std::string, Figures> figures;
};

}  // namespace bench

// The one catch ladder at the host boundary: no exception leaves a handler.
#pragma once

#include <exception>
#include <new>
#include <string>

#include <opencv2/core.hpp>

#include "framework/log.h"

namespace vrlu {

// Ends the parallel worker threads that the calling thread's loops started
// (OpenMP's, which also runs OpenCV's own parallel loops), where they would
// otherwise outlive the library: on Windows the OpenMP runtime is part of
// each plug-in, and parked workers left behind would wake in unmapped code
// once the host frees the plug-in. Elsewhere the runtime is a shared library
// that stays loaded, and this does nothing. Never called inside a parallel
// region.
void end_worker_threads() noexcept;

// Ends the calling thread's worker threads when the handler returns, however
// it returns.
class WorkerThreadsEnd {
public:
    WorkerThreadsEnd() = default;
    ~WorkerThreadsEnd() { end_worker_threads(); }
    WorkerThreadsEnd(const WorkerThreadsEnd&) = delete;
    WorkerThreadsEnd& operator=(const WorkerThreadsEnd&) = delete;
};

// Runs body and returns its result; any exception is logged as a "WARNING"
// line naming the handler, and refused gives the result instead. Nothing the
// handler has not yet written (the output tile is written last) is touched.
// No worker thread that the handler started is left running.
template <class Result, class Body>
Result guarded(const char* handler, Result refused, Body&& body) noexcept {
    WorkerThreadsEnd workers_end;
    try {
        return body();
    } catch (const std::bad_alloc&) {
        log_refusal(handler, "out of memory");
    } catch (const cv::Exception& e) {
        log_refusal(handler, e.what());
    } catch (const std::exception& e) {
        log_refusal(handler, e.what());
    } catch (...) {
        log_refusal(handler, "unknown exception");
    }
    return refused;
}

template <class Body>
void guarded_void(const char* handler, Body&& body) noexcept {
    guarded(handler, 0, [&] {
        body();
        return 0;
    });
}

}  // namespace vrlu

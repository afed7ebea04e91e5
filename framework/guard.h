// The one catch ladder at the host boundary: no exception leaves a handler.
#pragma once

#include <exception>
#include <new>
#include <string>

#include <opencv2/core.hpp>

#include "framework/log.h"

namespace vrlu {

// Runs body and returns its result; any exception is logged as a "WARNING"
// line naming the handler, and refused gives the result instead. Nothing the
// handler has not yet written (the output tile is written last) is touched.
template <class Result, class Body>
Result guarded(const char* handler, Result refused, Body&& body) noexcept {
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

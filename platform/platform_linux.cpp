#include "platform/platform.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <mutex>

namespace {

// The listener and its context change together; a reader must never see a
// new listener with an old context, so both live under one mutex. Emitting
// holds it too, which also keeps whole lines from interleaving.
std::mutex g_mutex;
morvik_debug_listener g_listener = nullptr;
void* g_context = nullptr;

}  // namespace

extern "C" {

void morvik_debug_output(const char* line) {
    if (line == nullptr) return;
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_listener != nullptr) {
        g_listener(line, g_context);
        return;
    }
    std::fwrite(line, 1, std::strlen(line), stderr);
}

morvik_debug_listener morvik_set_debug_listener(morvik_debug_listener listener, void* context,
                                                void** previous_context) {
    std::lock_guard<std::mutex> lock(g_mutex);
    morvik_debug_listener previous = g_listener;
    if (previous_context != nullptr) *previous_context = g_context;
    g_listener = listener;
    g_context = context;
    return previous;
}

void morvik_debug_flush() {}

uint64_t morvik_current_thread_id() {
    return static_cast<uint64_t>(::syscall(SYS_gettid));
}
}

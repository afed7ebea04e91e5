// The only code that knows the operating system: the debug-output channel
// and the calling thread's numeric id.
//
// On Linux the channel is process-wide, like the system's debug-output
// channel that it stands in for: every loaded plug-in writes into the same
// sink, and lines go to stderr unless a listener is installed. On Windows
// lines go to the system's channel itself, and a listener receives the lines
// the process writes there.
#pragma once

#include <cstdint>

#if defined(__GNUC__) && !defined(_WIN32)
#define MORVIK_PLATFORM_API __attribute__((visibility("default")))
#else
#define MORVIK_PLATFORM_API
#endif

extern "C" {

// Receives one zero-terminated line (line feed included) per call.
typedef void (*morvik_debug_listener)(const char* line, void* context);

// Emits one line in one call. Never fails.
MORVIK_PLATFORM_API void morvik_debug_output(const char* line);

// Installs a listener (null restores stderr); returns the previous one and,
// when previous_context is not null, stores the previous context there.
MORVIK_PLATFORM_API morvik_debug_listener morvik_set_debug_listener(morvik_debug_listener listener,
                                                                    void* context,
                                                                    void** previous_context);

// Returns once every line emitted before the call has reached the listener
// (the Windows channel delivers asynchronously; on Linux delivery is
// immediate and this does nothing).
MORVIK_PLATFORM_API void morvik_debug_flush();

// The calling thread's numeric id, as the runtime reports it.
MORVIK_PLATFORM_API uint64_t morvik_current_thread_id();
}

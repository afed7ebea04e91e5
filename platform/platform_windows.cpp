// The Windows half: lines go to OutputDebugStringA, the system's debug-output
// channel, in one call each. A process that installs a listener reads the
// channel back through the system's debug-monitor protocol: a 4096-byte
// shared buffer "DBWIN_BUFFER" (the writer's process id, then the text) and
// the events "DBWIN_BUFFER_READY" and "DBWIN_DATA_READY". Its reader thread
// hands every line of its own process to the listener.
//
// The protocol has one reader per session, so readers of different processes
// take turns: a reader runs only while it holds the named mutex below. It
// starts with the first listener and runs until the process ends (lines that
// arrive while no listener is installed are dropped), so a process that
// listens keeps the channel to itself for its lifetime.
//
// The channel delivers asynchronously: a line written before some moment may
// still be on its way to the reader. morvik_debug_flush sends a marker of its
// own and waits until the reader has seen it; every line written before the
// marker has been handed over by then. Changing the listener flushes first,
// so each line reaches the listener that was installed when it was written.
#include "platform/platform.h"

#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace {

constexpr DWORD kBufferSize = 4096;
constexpr char kFlushMarker[] = "\x02morvik debug flush ";
constexpr DWORD kFlushTimeoutMs = 20000;

// The reader thread, the listener, and what they share with the flushing
// threads. Never destroyed: the reader thread runs until the process ends.
struct Reader {
    std::mutex control;  // start and flush, one at a time
    HANDLE thread = nullptr;
    DWORD thread_id = 0;
    HANDLE started = nullptr;
    bool reading = false;  // the reader has the channel (set before started)
    bool running = false;

    std::mutex listener_mutex;  // the listener and its context change together
    morvik_debug_listener listener = nullptr;
    void* context = nullptr;

    std::mutex seen_mutex;
    std::condition_variable seen_changed;
    unsigned long long flush_sent = 0;
    unsigned long long flush_seen = 0;
};
Reader& g_reader = *new Reader;

void deliver(const char* line) {
    std::lock_guard<std::mutex> lock(g_reader.listener_mutex);
    if (g_reader.listener != nullptr) g_reader.listener(line, g_reader.context);
}

DWORD WINAPI read_channel(void*) {
    // Only one reader in the session at a time; an owner that died leaves
    // the mutex abandoned, which hands it over all the same.
    HANDLE turn = CreateMutexA(nullptr, FALSE, "morvik debug channel reader");
    if (turn != nullptr) WaitForSingleObject(turn, INFINITE);
    HANDLE mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                        kBufferSize, "DBWIN_BUFFER");
    void* view = mapping != nullptr ? MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0) : nullptr;
    HANDLE buffer_ready = CreateEventA(nullptr, FALSE, FALSE, "DBWIN_BUFFER_READY");
    HANDLE data_ready = CreateEventA(nullptr, FALSE, FALSE, "DBWIN_DATA_READY");
    g_reader.reading = view != nullptr && buffer_ready != nullptr && data_ready != nullptr;
    SetEvent(g_reader.started);
    if (g_reader.reading) {
        const DWORD own_pid = GetCurrentProcessId();
        const size_t marker_length = std::strlen(kFlushMarker);
        char text[kBufferSize + 1];
        for (;;) {
            SetEvent(buffer_ready);
            if (WaitForSingleObject(data_ready, INFINITE) != WAIT_OBJECT_0) break;
            DWORD pid;
            std::memcpy(&pid, view, sizeof pid);
            std::memcpy(text, static_cast<const char*>(view) + sizeof pid, kBufferSize - sizeof pid);
            text[kBufferSize - sizeof pid] = '\0';
            if (pid != own_pid) continue;
            if (std::strncmp(text, kFlushMarker, marker_length) == 0) {
                const unsigned long long n = std::strtoull(text + marker_length, nullptr, 10);
                std::lock_guard<std::mutex> lock(g_reader.seen_mutex);
                if (n > g_reader.flush_seen) g_reader.flush_seen = n;
                g_reader.seen_changed.notify_all();
                continue;
            }
            deliver(text);
        }
    }
    return 0;
}

// With control held.
void flush_locked() {
    if (!g_reader.running || GetCurrentThreadId() == g_reader.thread_id) return;
    unsigned long long n;
    {
        std::lock_guard<std::mutex> lock(g_reader.seen_mutex);
        n = ++g_reader.flush_sent;
    }
    const std::string marker = kFlushMarker + std::to_string(n) + "\n";
    OutputDebugStringA(marker.c_str());
    std::unique_lock<std::mutex> lock(g_reader.seen_mutex);
    g_reader.seen_changed.wait_for(lock, std::chrono::milliseconds(kFlushTimeoutMs),
                                   [n] { return g_reader.flush_seen >= n; });
}

// With control held. Waits for the channel's turn.
void start_locked() {
    if (g_reader.running) return;
    g_reader.started = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (g_reader.started == nullptr) return;
    g_reader.thread = CreateThread(nullptr, 0, &read_channel, nullptr, 0, &g_reader.thread_id);
    if (g_reader.thread == nullptr) return;
    WaitForSingleObject(g_reader.started, INFINITE);
    g_reader.running = g_reader.reading;
}

}  // namespace

extern "C" {

void morvik_debug_output(const char* line) {
    if (line == nullptr) return;
    OutputDebugStringA(line);
}

morvik_debug_listener morvik_set_debug_listener(morvik_debug_listener listener, void* context,
                                                void** previous_context) {
    std::lock_guard<std::mutex> control(g_reader.control);
    flush_locked();
    if (listener != nullptr) start_locked();
    std::lock_guard<std::mutex> lock(g_reader.listener_mutex);
    morvik_debug_listener previous = g_reader.listener;
    if (previous_context != nullptr) *previous_context = g_reader.context;
    g_reader.listener = listener;
    g_reader.context = context;
    return previous;
}

void morvik_debug_flush() {
    std::lock_guard<std::mutex> control(g_reader.control);
    flush_locked();
}

uint64_t morvik_current_thread_id() { return static_cast<uint64_t>(GetCurrentThreadId()); }
}

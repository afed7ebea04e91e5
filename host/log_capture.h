// Collects the lines every loaded plug-in writes to the process-wide debug
// channel, for as long as the capture lives.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace host {

// One line as it arrived, and its parts when it has the plug-in line shape
// "[" name " (" thread id ")]: " text "\n".
struct LogLine {
    std::string raw;   // exactly as emitted, line feed included
    std::string name;  // empty when the line does not have the shape
    uint64_t thread_id = 0;
    std::string text;  // without prefix and line feed; the whole line when it has no prefix
};

// Splits a raw line into its parts (never fails: see LogLine).
LogLine parse_log_line(const std::string& raw);

// Installs itself as the debug listener on construction and puts the previous
// listener back on destruction. Captures nest: an inner capture takes the lines
// while it lives, and the outer one receives them again afterwards. Lines may
// arrive from any thread. Every reading waits until the lines emitted before
// it have arrived, so a capture read after a call holds that call's lines.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<LogLine> entries() const;
    std::vector<std::string> lines() const;  // raw
    std::vector<std::string> texts() const;
    int count(const std::string& text) const;  // lines whose text equals text
    bool contains(const std::string& text) const;
    // Texts that begin with prefix, in arrival order (e.g. all "WARNING" lines).
    std::vector<std::string> texts_starting_with(const std::string& prefix) const;
    void clear();

private:
    static void on_line(const char* line, void* context);

    mutable std::mutex mutex_;
    std::vector<LogLine> lines_;
    morvik_debug_listener previous_listener_ = nullptr;
    void* previous_context_ = nullptr;
};

}  // namespace host

/*
 * Collects the debug lines of the morvik library while a LogCapture exists. The constructor
 * installs on_line as the listener, which parses each line and appends it to lines_ under the
 * mutex; the destructor puts the earlier listener back. The query methods flush the library's log
 * first, then read lines_ under the same mutex and return copies.
 */
#include "host/log_capture.h"

#include <cerrno>
#include <cstdlib>

namespace host {

// Splits "[main (42)]: hi" into name "main", thread_id 42 and text "hi". A line of another shape
// keeps its whole body, less one trailing newline, as text, and name and thread_id stay at their
// defaults.
LogLine parse_log_line(const std::string& raw) {
    LogLine line;
    line.raw = raw;
    std::string body = raw;
    if (!body.empty() && body.back() == '\n') body.pop_back();
    line.text = body;
    if (body.empty() || body[0] != '[') return line;
    const size_t close = body.find(")]: ");
    if (close == std::string::npos) return line;
    // Searching backwards from the closing mark lets the name itself contain " (": "[a (b) (7)]:
    // x" gives the name "a (b)".
    const size_t open = body.rfind(" (", close);
    if (open == std::string::npos || open < 1) return line;
    const std::string tid = body.substr(open + 2, close - open - 2);
    if (tid.empty() || tid.find_first_not_of("0123456789") != std::string::npos) return line;
    // strtoull reports overflow only through errno, which must be cleared first; an id too large
    // leaves the line unsplit.
    errno = 0;
    const unsigned long long id = std::strtoull(tid.c_str(), nullptr, 10);
    if (errno != 0) return line;
    line.name = body.substr(1, open - 1);
    line.thread_id = id;
    line.text = body.substr(close + 4);
    return line;
}

// The listener in place before, with its context, comes back when the
// capture ends; nested captures thus restore one another in turn.
LogCapture::LogCapture() {
    previous_listener_ = morvik_set_debug_listener(&LogCapture::on_line, this, &previous_context_);
}

LogCapture::~LogCapture() { morvik_set_debug_listener(previous_listener_, previous_context_, nullptr); }

// Parsing happens before the lock is taken, so the mutex is held only for the append.
void LogCapture::on_line(const char* line, void* context) {
    auto* self = static_cast<LogCapture*>(context);
    if (self == nullptr || line == nullptr) return;
    LogLine parsed = parse_log_line(line);
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->lines_.push_back(std::move(parsed));
}

std::vector<LogLine> LogCapture::entries() const {
    // The flush must precede the lock, because on_line takes the same mutex and a line delivered
    // meanwhile would block.
    morvik_debug_flush();
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
}

std::vector<std::string> LogCapture::lines() const {
    morvik_debug_flush();
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> out;
    out.reserve(lines_.size());
    for (const LogLine& l : lines_) out.push_back(l.raw);
    return out;
}

std::vector<std::string> LogCapture::texts() const {
    morvik_debug_flush();
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> out;
    out.reserve(lines_.size());
    for (const LogLine& l : lines_) out.push_back(l.text);
    return out;
}

// Counts exact matches of the whole text, without the bracketed prefix.
int LogCapture::count(const std::string& text) const {
    morvik_debug_flush();
    std::lock_guard<std::mutex> lock(mutex_);
    int n = 0;
    for (const LogLine& l : lines_) n += l.text == text ? 1 : 0;
    return n;
}

bool LogCapture::contains(const std::string& text) const { return count(text) > 0; }

// An empty prefix matches every line.
std::vector<std::string> LogCapture::texts_starting_with(const std::string& prefix) const {
    morvik_debug_flush();
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> out;
    for (const LogLine& l : lines_) {
        if (l.text.compare(0, prefix.size(), prefix) == 0) out.push_back(l.text);
    }
    return out;
}

void LogCapture::clear() {
    morvik_debug_flush();
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.clear();
}

}  // namespace host

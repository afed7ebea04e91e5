/*
 * Builds each debug-output line in full and hands it to the platform in one call. The refusal
 * logger goes through the same path but swallows whatever it throws, so guarded's catch handlers
 * can call it.
 */
#include "framework/log.h"

#include <cstdint>
#include <cstdio>

#include "framework/fx.h"
#include "platform/platform.h"

namespace vrlu {

void debug_log(const std::string& text) {
    std::string line;
    line.reserve(text.size() + 48);
    line += '[';
    line += plugin_info().name;
    line += " (";
    line += std::to_string(morvik_current_thread_id());
    line += ")]: ";
    line += text;
    line += '\n';
    morvik_debug_output(line.c_str());
}

std::string hex_address(const void* address) {
    // Sixteen digits plus the terminating null; 0x1A2B gives 0000000000001A2B.
    char digits[17];
    std::snprintf(digits, sizeof digits, "%016llX",
                  static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(address)));
    return digits;
}

}  // namespace vrlu

namespace vrlu {

void log_refusal(const char* handler, const std::string& reason) noexcept {
    try {
        debug_log(std::string("WARNING ") + handler + " refused: " + reason);
    } catch (...) {
    }
}

}  // namespace vrlu

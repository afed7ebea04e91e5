// One line per event on the debug-output channel:
// "[" name " (" thread id ")]: " text "\n".
#pragma once

#include <string>

namespace vrlu {

void debug_log(const std::string& text);

// An address as exactly 16 upper-case hexadecimal digits.
std::string hex_address(const void* address);

}  // namespace vrlu

namespace vrlu {

// "WARNING <handler> refused: <reason>". Never throws; a line that cannot be
// built is dropped.
void log_refusal(const char* handler, const std::string& reason) noexcept;

}  // namespace vrlu

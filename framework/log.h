// One line per event on the debug-output channel:
// "[" name " (" thread id ")]: " text "\n".
#pragma once

#include <string>

namespace vrlu {

void debug_log(const std::string& text);

// An address as exactly 16 upper-case hexadecimal digits.
std::string hex_address(const void* address);

}  // namespace vrlu

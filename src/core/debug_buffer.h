// The debug buffer: the traffic of the latest device job (what was written
// to the instrument, what the drivers chose to record of what they read, and
// their marker texts), for the user to save as a .log file. A fixed 200000
// bytes; appends that do not fit are cut. Worker threads append while the GUI
// thread may save or clear it, so every access takes the buffer's lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kestrix {

inline constexpr size_t kDebugBufferSize = 200000;

void debug_buffer_clear();
void debug_buffer_append(const void* bytes, size_t count);
void debug_buffer_append_char(uint8_t byte);
void debug_buffer_append_text(const char* text);
// Each byte as a blank and two upper-case hex digits, CR LF after every 16th
// byte of the call and after the last one.
void debug_buffer_append_hex_bytes(const void* bytes, size_t count);
// 8 upper-case hex digits, only when all 8 fit.
void debug_buffer_append_hex32(uint32_t value);

size_t debug_buffer_length();
// A copy of the buffer's text.
std::string debug_buffer_contents();

}  // namespace kestrix

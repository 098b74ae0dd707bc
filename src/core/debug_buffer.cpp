#include "core/debug_buffer.h"

#include <cstring>
#include <mutex>

namespace kestrix {

namespace {

std::mutex buffer_mutex;
char buffer_bytes[kDebugBufferSize];
size_t buffer_length = 0;

constexpr char kHexDigits[] = "0123456789ABCDEF";

// Appends as much as fits; the lock is held by the caller.
void append_locked(const char* bytes, size_t count) {
  size_t room = kDebugBufferSize - buffer_length;
  if (count > room) count = room;
  if (count == 0) return;
  std::memcpy(buffer_bytes + buffer_length, bytes, count);
  buffer_length += count;
}

}  // namespace

void debug_buffer_clear() {
  std::lock_guard<std::mutex> lock(buffer_mutex);
  buffer_length = 0;
}

void debug_buffer_append(const void* bytes, size_t count) {
  if (!bytes) return;
  std::lock_guard<std::mutex> lock(buffer_mutex);
  append_locked(static_cast<const char*>(bytes), count);
}

void debug_buffer_append_char(uint8_t byte) {
  std::lock_guard<std::mutex> lock(buffer_mutex);
  char c = static_cast<char>(byte);
  append_locked(&c, 1);
}

void debug_buffer_append_text(const char* text) {
  if (!text) return;
  std::lock_guard<std::mutex> lock(buffer_mutex);
  append_locked(text, std::strlen(text));
}

void debug_buffer_append_hex_bytes(const void* bytes, size_t count) {
  if (!bytes) return;
  const uint8_t* data = static_cast<const uint8_t*>(bytes);
  std::lock_guard<std::mutex> lock(buffer_mutex);
  for (size_t i = 0; i < count; ++i) {
    size_t room = kDebugBufferSize - buffer_length;
    if (room < 4) return;
    char item[3] = {' ', kHexDigits[data[i] >> 4], kHexDigits[data[i] & 0x0F]};
    append_locked(item, 3);
    if ((i + 1) % 16 == 0) {
      if (room <= 5) return;
      append_locked("\r\n", 2);
    }
  }
  if (count % 16 != 0 && kDebugBufferSize - buffer_length >= 3) append_locked("\r\n", 2);
}

void debug_buffer_append_hex32(uint32_t value) {
  std::lock_guard<std::mutex> lock(buffer_mutex);
  if (kDebugBufferSize - buffer_length < 8) return;
  char digits[8];
  for (int k = 0; k < 8; ++k) digits[k] = kHexDigits[(value >> (28 - 4 * k)) & 0x0F];
  append_locked(digits, 8);
}

size_t debug_buffer_length() {
  std::lock_guard<std::mutex> lock(buffer_mutex);
  return buffer_length;
}

std::string debug_buffer_contents() {
  std::lock_guard<std::mutex> lock(buffer_mutex);
  return std::string(buffer_bytes, buffer_length);
}

}  // namespace kestrix

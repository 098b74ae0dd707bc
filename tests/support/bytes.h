// Packs numbers into a byte buffer the way instruments and binary files lay
// them out: unsigned 16- and 32-bit words and IEEE floats, little- or
// big-endian. put_* writes at an offset of a buffer that is already long
// enough (out of range throws); append_* adds at the end. Works on
// std::vector<uint8_t> and on std::string alike.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

namespace kestrix::testing {

enum class Endian { kLittle, kBig };

template <class Buffer>
void put_word(Buffer& b, size_t at, uint32_t value, size_t width, Endian endian) {
  for (size_t i = 0; i < width; ++i) {
    const size_t shift = 8 * (endian == Endian::kLittle ? i : width - 1 - i);
    b.at(at + i) = static_cast<typename Buffer::value_type>((value >> shift) & 0xFF);
  }
}

template <class Buffer>
void put_u16(Buffer& b, size_t at, uint16_t value, Endian endian = Endian::kLittle) {
  put_word(b, at, value, 2, endian);
}
template <class Buffer>
void put_u32(Buffer& b, size_t at, uint32_t value, Endian endian = Endian::kLittle) {
  put_word(b, at, value, 4, endian);
}
template <class Buffer>
void put_f32(Buffer& b, size_t at, float value, Endian endian = Endian::kLittle) {
  put_u32(b, at, std::bit_cast<uint32_t>(value), endian);
}

template <class Buffer>
void append_u16(Buffer& b, uint16_t value, Endian endian = Endian::kLittle) {
  b.resize(b.size() + 2);
  put_u16(b, b.size() - 2, value, endian);
}
template <class Buffer>
void append_u32(Buffer& b, uint32_t value, Endian endian = Endian::kLittle) {
  b.resize(b.size() + 4);
  put_u32(b, b.size() - 4, value, endian);
}
template <class Buffer>
void append_f32(Buffer& b, float value, Endian endian = Endian::kLittle) {
  append_u32(b, std::bit_cast<uint32_t>(value), endian);
}

}  // namespace kestrix::testing

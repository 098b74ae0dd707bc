// Conversions between the program's UTF-8 texts, 8-bit file texts and the
// UTF-16 texts of windows, paths and some file formats.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kestrix {

// Each byte below 0x80 copied, each other byte as two UTF-8 bytes.
std::string latin1_to_utf8(std::string_view text);
// Out-buffer form: `out` holds 2 * text.size() + 1 bytes. Returns the bytes
// written, not counting the NUL.
size_t latin1_to_utf8(char* out, std::string_view text);
// Windows-1252 to UTF-8 (0x80..0x9F as their Windows-1252 characters; the five
// unassigned bytes as U+FFFD).
std::string windows1252_to_utf8(std::string_view text);
// A file's 8-bit text as UTF-8: valid UTF-8 as it is, anything else read as
// Windows-1252.
std::string file_text_to_utf8(std::string_view text);
// UTF-8 to Latin-1 for writing at a boundary: '?' for a character beyond
// U+00FF; a malformed byte as '?'.
std::string utf8_to_latin1(std::string_view text);
// True when the whole text is well-formed UTF-8 (no overlongs, no surrogates).
bool utf8_is_valid(std::string_view text);
// The longest prefix of at most `max_bytes` bytes that does not cut a character.
std::string_view utf8_truncate(std::string_view text, size_t max_bytes);
// The number of characters: every byte that is not a continuation byte.
size_t utf8_character_count(std::string_view text);
// The longest prefix of at most `max_characters` characters.
std::string_view utf8_prefix_characters(std::string_view text, size_t max_characters);

// Only a text that starts with EF BB BF is changed: the characters behind the
// mark are written from the start, one byte each, a code point of 256 or more
// as '?'; a 4-byte or malformed sequence ends the text; a stray continuation
// byte is skipped. NUL-terminated.
void utf8_bom_text_to_latin1(char* text);
void utf8_bom_text_to_latin1(std::string& text);

// Each character becomes 1 to 4 bytes (a surrogate pair one 4-byte sequence;
// a lone surrogate U+FFFD); NUL-terminated after every character; stops before
// a character that would not fit with the NUL. Returns the bytes written
// (without the NUL). Capacity 0 writes nothing.
size_t utf16_to_utf8(std::u16string_view text, char* out, size_t capacity);
std::string utf16_to_utf8(std::u16string_view text);
// 1 to 3-byte sequences become one unit, 4-byte sequences a surrogate pair; a
// malformed sequence ends the conversion; a stray continuation byte is
// skipped; NUL-terminated after every character, stopping when the capacity is
// reached. Returns the units written (without the NUL). Capacity 0 writes nothing.
size_t utf8_to_utf16(std::string_view text, char16_t* out, size_t capacity);
std::u16string utf8_to_utf16(std::string_view text);

}  // namespace kestrix

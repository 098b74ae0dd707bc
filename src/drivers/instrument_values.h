// Texts that arrive from an instrument, as the program holds them: Latin-1
// decoded into UTF-8, control characters made blanks, blanks collapsed, cut
// by characters.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kestrix {

std::string instrument_text(std::string_view raw, size_t max_characters);

}  // namespace kestrix

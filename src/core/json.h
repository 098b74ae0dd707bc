// The minimal JSON scanner the online IGC validation reads its reply with.
// Whitespace is tab to CR, blank, 0x85 and 0xA0.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace kestrix {

// With `expect_quote`, skips whitespace and requires a '"' (else nullopt);
// without, `position` is already behind the opening quote. Decodes in place up
// to the closing quote, which becomes a NUL. The escapes \" \/ \\ \b \f \n \r
// \t give their characters; any other escape (also \u) and the end of the
// text give nullopt. `position` ends behind the closing quote.
std::optional<std::string_view> json_read_string(char* text, size_t& position, int expect_quote);
// `position` ends behind the next non-whitespace character, which is
// returned; on the NUL it stays there and 0 is returned.
char json_skip_blanks(const char* text, size_t& position);
// Skips whitespace and one value (string, number, true, false, null, array or
// object). 1, or 0 when malformed; `position` ends behind the value.
int json_skip_value(const char* text, size_t& position);

}  // namespace kestrix

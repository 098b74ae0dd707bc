// Number formatting that never depends on the locale: a decimal point is
// always '.', whatever the user's language (file formats and peers expect it).
#pragma once

#include <string>

namespace kestrix {

// printf's "%.Nf": fixed notation with `decimals` digits after the point.
std::string format_fixed(double value, int decimals);
// printf's "%W.Nf": the same, right-aligned in at least `width` characters.
std::string format_fixed(double value, int decimals, int width);
// printf's "%Wd" (blank padded) or, with zero_pad, "%0Wd".
std::string format_int(long long value, int width = 0, bool zero_pad = false);
// printf into a string, for integers and texts only: a floating-point
// conversion would follow the locale (use format_fixed for those).
std::string format_text(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace kestrix

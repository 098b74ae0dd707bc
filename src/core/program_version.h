// The program's version, written into files and shown in the window.
#pragma once

#include <cstdint>

namespace kestrix {

// The version times 100: 535 is 5.35.
inline constexpr int32_t ProgramVersion = 535;

}  // namespace kestrix

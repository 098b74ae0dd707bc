// Reading a whole file without any box: what went wrong is returned, and the
// caller chooses the text (a box of its own, a status text, an exit code).
#pragma once

#include <string>

namespace kestrix {

enum class WholeFileFailure {
  kNone = 0,
  kOpen,    // the file cannot be opened
  kSize,    // its size cannot be had
  kEmpty,   // it holds no byte
  kMemory,  // no memory for its bytes
  kRead,    // a read failed
};

// Reads the file at `path` into `bytes`; `error` gets errno on a failure.
WholeFileFailure whole_file_read(const std::string& path, std::string& bytes, int& error);

}  // namespace kestrix

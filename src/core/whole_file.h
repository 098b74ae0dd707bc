// Whole files without any box: reading one, writing one beside its old self,
// and the names the conversions show and make. What went wrong is returned,
// and the caller chooses the text (a box of its own, a status text, an exit
// code).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kestrix {

class InputFile;

enum class WholeFileFailure {
  kNone = 0,
  kOpen,    // the file cannot be opened
  kSize,    // its size cannot be had
  kEmpty,   // it holds no byte
  kMemory,  // no memory for its bytes
  kRead,    // a read failed
};

// Reads the file at `path` (or the open `file`) into `bytes`; `error` gets
// errno on a failure.
WholeFileFailure whole_file_read(const std::string& path, std::string& bytes, int& error);
WholeFileFailure whole_file_read(InputFile& file, std::string& bytes, int& error);

// Writes header (may be empty), data and footer into `path` through a
// temporary file in the same folder renamed over it, so a failed write never
// loses the old file. An existing file is replaced only when `replacing`.
// Nothing, or "File open error" / "File write error" (errno set).
std::optional<std::string> file_write_whole(const std::string& path, std::string_view data,
                                            std::string_view header, std::string_view footer,
                                            bool replacing);

// A file's name as a status text or a box shows it: the name (behind the
// last '/') up to its last '.'; longer than 24 characters, its first 10
// characters, "....." and its last 10.
std::string file_short_display_name(std::string_view path);

// `path` with the extension of its file name (after the last '.' behind the
// last '/', when that '.' is not the name's first character) replaced by
// `extension`; a name without one gets '.' and `extension` appended.
std::string path_with_extension(std::string_view path, std::string_view extension);

}  // namespace kestrix

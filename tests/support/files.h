// Whole-file reads and writes for tests. A file that cannot be read reads as
// empty, so the assertion on its content fails and names what was expected.
#pragma once

#include <filesystem>
#include <string>

namespace kestrix::testing {

std::string read_whole_file(const std::filesystem::path& path);
void write_whole_file(const std::filesystem::path& path, const std::string& text);

}  // namespace kestrix::testing

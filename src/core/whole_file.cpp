#include "core/whole_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <new>

#include "core/encoding.h"
#include "core/file_dialogs.h"

namespace kestrix {
namespace {

std::string_view file_name_of(std::string_view path) {
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

WholeFileFailure whole_file_read(InputFile& file, std::string& bytes, int& error) {
  bytes.clear();
  error = 0;
  struct stat st {};
  if (::fstat(file.fd(), &st) != 0) {
    error = errno;
    return WholeFileFailure::kSize;
  }
  try {
    if (!file.read_all(bytes)) {
      error = errno;
      bytes.clear();
      return WholeFileFailure::kRead;
    }
  } catch (const std::bad_alloc&) {
    error = ENOMEM;
    bytes.clear();
    return WholeFileFailure::kMemory;
  }
  if (bytes.empty()) return WholeFileFailure::kEmpty;
  return WholeFileFailure::kNone;
}

WholeFileFailure whole_file_read(const std::string& path, std::string& bytes, int& error) {
  bytes.clear();
  InputFile file;
  if (!file.open(path)) {
    error = errno;
    return WholeFileFailure::kOpen;
  }
  return whole_file_read(file, bytes, error);
}

std::optional<std::string> file_write_whole(const std::string& path, std::string_view data,
                                            std::string_view header, std::string_view footer,
                                            bool replacing) {
  OutputFile file;
  if (!file.begin(path, replacing)) return "File open error";
  const bool written = (header.empty() || file.write(header)) && file.write(data) &&
                       (footer.empty() || file.write(footer)) && file.commit();
  if (!written) {
    const int error = errno;
    file.abandon();
    errno = error;
    return "File write error";
  }
  return std::nullopt;
}

std::string file_short_display_name(std::string_view path) {
  std::string_view name = file_name_of(path);
  const size_t dot = name.rfind('.');
  if (dot != std::string_view::npos) name = name.substr(0, dot);
  const size_t characters = utf8_character_count(name);
  if (characters <= 24) return std::string(name);
  const std::string_view head = utf8_prefix_characters(name, 10);
  const size_t tail_start = utf8_prefix_characters(name, characters - 10).size();
  return std::string(head) + "....." + std::string(name.substr(tail_start));
}

std::string path_with_extension(std::string_view path, std::string_view extension) {
  const size_t name_start = path.size() - file_name_of(path).size();
  const size_t dot = path.rfind('.');
  std::string out;
  if (dot != std::string_view::npos && dot > name_start) {
    out.assign(path.substr(0, dot + 1));
  } else {
    out.assign(path);
    out.push_back('.');
  }
  out.append(extension);
  return out;
}

}  // namespace kestrix

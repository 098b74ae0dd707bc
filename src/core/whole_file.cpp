#include "core/whole_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <new>

#include "core/file_dialogs.h"

namespace kestrix {

WholeFileFailure whole_file_read(const std::string& path, std::string& bytes, int& error) {
  bytes.clear();
  error = 0;
  InputFile file;
  if (!file.open(path)) {
    error = errno;
    return WholeFileFailure::kOpen;
  }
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

}  // namespace kestrix

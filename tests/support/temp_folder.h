// A fresh, uniquely named temporary folder for one test, removed with its
// contents (read-only folders included) at the end of the scope.
#pragma once

#include <filesystem>
#include <string>

namespace kestrix::testing {

class ScopedTempFolder {
 public:
  ScopedTempFolder();
  ~ScopedTempFolder();
  ScopedTempFolder(const ScopedTempFolder&) = delete;
  ScopedTempFolder& operator=(const ScopedTempFolder&) = delete;
  const std::string& path() const { return path_; }
  std::filesystem::path dir() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

}  // namespace kestrix::testing

#include "support/temp_folder.h"

#include <gtest/gtest.h>
#include <stdlib.h>

namespace kestrix::testing {

namespace {
std::string make_temp_folder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "kestrix-test-XXXXXX").string();
  char* made = ::mkdtemp(pattern.data());
  EXPECT_NE(made, nullptr) << "mkdtemp failed";
  return pattern;
}
}  // namespace

ScopedTempFolder::ScopedTempFolder() : path_(make_temp_folder()) {}

ScopedTempFolder::~ScopedTempFolder() {
  std::error_code ec;
  // Make every folder writable again so that removal succeeds.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_directory(ec))
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ec);
  }
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
}

}  // namespace kestrix::testing

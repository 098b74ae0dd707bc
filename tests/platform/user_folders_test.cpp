#include "platform/user_folders.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>

#include "support/settings_env.h"

namespace kestrix {
namespace {

// Sets or clears an environment value for the life of a scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      ::setenv(name, value->c_str(), 1);
    else
      ::unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(UserFolders, DocumentsFolderInOrderOfPreference) {
  testing::ScopedTempFolder home;
  ScopedEnv home_env("HOME", home.path());
  ScopedEnv config_env("XDG_CONFIG_HOME", std::nullopt);
  ScopedEnv documents_env("XDG_DOCUMENTS_DIR", std::nullopt);

  EXPECT_EQ(user_config_folder(), home.path() + "/.config");
  EXPECT_EQ(user_documents_folder(), home.path()) << "nothing else exists";

  std::filesystem::create_directories(home.path() + "/Documents");
  EXPECT_EQ(user_documents_folder(), home.path() + "/Documents");

  std::filesystem::create_directories(home.path() + "/.config");
  testing::write_whole_file(home.path() + "/.config/user-dirs.dirs",
                            "# written by the desktop\n"
                            "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n"
                            "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n");
  EXPECT_EQ(user_documents_folder(), home.path() + "/Dokumente");

  {
    ScopedEnv env("XDG_DOCUMENTS_DIR", std::string("/srv/docs"));
    EXPECT_EQ(user_documents_folder(), "/srv/docs");
  }
  {
    ScopedEnv env("XDG_CONFIG_HOME", std::string("/elsewhere"));
    EXPECT_EQ(user_config_folder(), "/elsewhere");
  }
  {
    ScopedEnv env("XDG_CONFIG_HOME", std::string("relative"));  // not absolute: ignored
    EXPECT_EQ(user_config_folder(), home.path() + "/.config");
  }
}

}  // namespace
}  // namespace kestrix

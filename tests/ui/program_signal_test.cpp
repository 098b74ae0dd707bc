#include <gtest/gtest.h>

#include <filesystem>

#include "support/temp_folder.h"
#include "ui_test_env.h"

namespace kestrix {
namespace {

#ifdef KESTRIX_PROGRAM
// SIGTERM (a desktop logout) ends the program as Exit does: exit code 0 and
// the settings saved.
TEST(ProgramSignal, SigtermEndsAsExitDoesAndSavesTheSettings) {
  testing::ScopedTempFolder config;
  const std::string settings = config.file("settings.ini");
  ASSERT_FALSE(std::filesystem::exists(settings));
  EXPECT_EQ(uitest::run_program({}, config.path(), 60, 3000), 0);
  EXPECT_TRUE(std::filesystem::exists(settings));
}
#endif

}  // namespace
}  // namespace kestrix

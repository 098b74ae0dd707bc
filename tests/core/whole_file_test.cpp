// Whole files without boxes: the failures of a read, a write that never
// replaces silently, and the names the conversions show and make.
#include "core/whole_file.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/files.h"
#include "support/temp_folder.h"

namespace kestrix {
namespace {

TEST(WholeFile, ShortDisplayName) {
  struct Case {
    const char* path;
    const char* shown;
  } cases[] = {
      {"/logs/flight.igc", "flight"},
      {"/logs/flight", "flight"},
      {"/logs.d/flight", "flight"},
      {"/logs/a.b.kml", "a.b"},
      {"/logs/abcdefghijklmnopqrstuvwx.igc", "abcdefghijklmnopqrstuvwx"},  // 24 characters
      {"/logs/0123456789abcdefghij0123456789.igc", "0123456789.....0123456789"},
      {"/logs/ÄÖÜäöü0123456789abcdefghijéèêë.kml", "ÄÖÜäöü0123.....efghijéèêë"},
  };
  for (const Case& c : cases) EXPECT_EQ(file_short_display_name(c.path), c.shown) << c.path;
}

TEST(WholeFile, PathWithExtension) {
  struct Case {
    const char* path;
    const char* replaced;
  } cases[] = {
      {"/data/flight.kml", "/data/flight.igc"},
      {"/data/flight.KML", "/data/flight.igc"},
      {"/data/flight", "/data/flight.igc"},
      {"/data/v1.2/flight", "/data/v1.2/flight.igc"},
      {"../flights/track", "../flights/track.igc"},
      {"/data/.hidden", "/data/.hidden.igc"},
      {"a.b.kml", "a.b.igc"},
      {"track", "track.igc"},
  };
  for (const Case& c : cases) EXPECT_EQ(path_with_extension(c.path, "igc"), c.replaced) << c.path;
}

TEST(WholeFile, ReadFailures) {
  const testing::ScopedTempFolder folder;
  std::string bytes;
  int error = 0;
  EXPECT_EQ(whole_file_read(folder.file("missing"), bytes, error), WholeFileFailure::kOpen);
  EXPECT_NE(error, 0);
  testing::write_whole_file(folder.file("empty"), "");
  EXPECT_EQ(whole_file_read(folder.file("empty"), bytes, error), WholeFileFailure::kEmpty);
  EXPECT_EQ(whole_file_read(folder.path(), bytes, error), WholeFileFailure::kOpen);
  testing::write_whole_file(folder.file("text"), "abc");
  EXPECT_EQ(whole_file_read(folder.file("text"), bytes, error), WholeFileFailure::kNone);
  EXPECT_EQ(bytes, "abc");
}

TEST(WholeFile, WriteReplacesOnlyWhenAsked) {
  const testing::ScopedTempFolder folder;
  const std::string path = folder.file("out.kml");
  EXPECT_EQ(file_write_whole(path, "data", "<head>", "<foot>", false), std::nullopt);
  EXPECT_EQ(testing::read_whole_file(path), "<head>data<foot>");
  EXPECT_EQ(file_write_whole(path, "new", {}, {}, false), "File open error");
  EXPECT_EQ(testing::read_whole_file(path), "<head>data<foot>");
  EXPECT_EQ(file_write_whole(path, "new", {}, {}, true), std::nullopt);
  EXPECT_EQ(testing::read_whole_file(path), "new");
  EXPECT_EQ(file_write_whole(folder.file("no/such/folder.kml"), "x", {}, {}, false),
            "File open error");
  // Only the file itself is left behind: no temporary file.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.dir()),
                          std::filesystem::directory_iterator()),
            1);
}

}  // namespace
}  // namespace kestrix

// The command line's KML2IGC run as the program itself: one source per exit
// code, the text on the standard error stream, and the name of the file it
// writes.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "automation/cmdline_actions.h"
#include "core/timebase.h"
#include "formats/igc_reader.h"
#include "formats/kml_trip.h"
#include "formats/track_conversion.h"
#include "support/files.h"
#include "support/temp_folder.h"

namespace kestrix {
namespace {

struct ProgramRun {
  int status = -1;  // the exit status as a POSIX caller sees it
  std::string error_text;
};

// Runs the program with /KML2IGC=source; `file_size_limit` (bytes, 0: none)
// makes every longer write fail.
ProgramRun run_kml2igc(const testing::ScopedTempFolder& folder, const std::string& source,
                       bool overwrite = false, rlim_t file_size_limit = 0) {
  const std::string stderr_path = folder.file("stderr.txt");
  const std::string config = folder.file("config");
  std::filesystem::create_directories(config);
  const pid_t child = fork();
  if (child == 0) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("KESTRIX_CONFIG_DIR", config.c_str(), 1);
    if (!freopen(stderr_path.c_str(), "w", stderr)) _exit(126);
    if (file_size_limit) {
      signal(SIGXFSZ, SIG_IGN);  // a write beyond the limit fails instead
      const rlimit limit{file_size_limit, file_size_limit};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    const std::string item = "/KML2IGC=" + source;
    std::vector<char*> argv{const_cast<char*>(KESTRIX_PROGRAM), const_cast<char*>(item.c_str())};
    if (overwrite) argv.push_back(const_cast<char*>("/OVERWRITE"));
    argv.push_back(nullptr);
    execv(KESTRIX_PROGRAM, argv.data());
    _exit(127);
  }
  ProgramRun run;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  int status = 0;
  while (waitpid(child, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      return run;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -2;
  // Only the program's own lines: the toolkit may say something of its own.
  const std::string text = testing::read_whole_file(stderr_path);
  for (size_t start = 0; start < text.size();) {
    const size_t end = std::min(text.find('\n', start), text.size());
    if (text.compare(start, 9, "Kml2igc: ") == 0)
      run.error_text += text.substr(start, end - start + 1);
    start = end + 1;
  }
  return run;
}

// A web-service KML of a real flight, as the IGC-to-KML conversion writes it.
std::string flight_kml() {
  std::string trip;
  const std::string igc =
      testing::read_whole_file(std::string(KESTRIX_FIXTURES_DIR) + "/igc/example.igc");
  EXPECT_EQ(convert_igc_text_to_kml(nullptr, igc, SystemTime{}, {}, trip), 0);
  return std::string(kKmlDocumentHead) + trip + std::string(kKmlDocumentTail);
}

class Kml2IgcProgram : public ::testing::Test {
 protected:
  testing::ScopedTempFolder folder_;
};

TEST_F(Kml2IgcProgram, FailuresBeforeTheTrackIsRead) {
  testing::write_whole_file(folder_.file("empty.kml"), "");
  struct Case {
    std::string source;
    int status;
    const char* text;
  } cases[] = {
      // 258 characters: the command line takes it, the conversion does not.
      {folder_.file(std::string(258 - folder_.path().size() - 5, 'n') + ".kml"), 255,
       "Kml2igc: Too long file name\n"},
      {folder_.file("missing.kml"), 254, "Kml2igc: Failed to open source file\n"},
      {folder_.file("empty.kml"), 252, "Kml2igc: Source file is empty\n"},
  };
  for (const Case& c : cases) {
    const ProgramRun run = run_kml2igc(folder_, c.source);
    EXPECT_EQ(run.status, c.status) << c.source;
    EXPECT_EQ(run.error_text, c.text) << c.source;
  }
}

TEST_F(Kml2IgcProgram, AFileWithoutATrack) {
  testing::write_whole_file(folder_.file("waypoints.kml"),
                            "<?xml version=\"1.0\"?>\n<kml><Document><Folder><name>Waypoints"
                            "</name></Folder></Document></kml>\n");
  const ProgramRun run = run_kml2igc(folder_, folder_.file("waypoints.kml"));
  EXPECT_EQ(run.status, 249);
  EXPECT_EQ(run.error_text, "Kml2igc: No tracklog found in source file\n");
  EXPECT_FALSE(std::filesystem::exists(folder_.file("waypoints.igc")));
}

TEST_F(Kml2IgcProgram, WritesTheIgcFileBesideItsSource) {
  cmdline_actions_install();
  if (!kml_quiet_track_reader()) GTEST_SKIP() << "the KML track reader is not in this version";
  const std::string folder = folder_.file("logs.2023");
  std::filesystem::create_directories(folder);
  const std::string kml = flight_kml();
  testing::write_whole_file(folder + "/flight", kml);
  ProgramRun run = run_kml2igc(folder_, folder + "/flight");
  EXPECT_EQ(run.status, 0) << run.error_text;
  EXPECT_EQ(run.error_text, "");
  const TrackRead back = igc_parse_track(testing::read_whole_file(folder + "/flight.igc"));
  const TrackRead original = igc_parse_track(
      testing::read_whole_file(std::string(KESTRIX_FIXTURES_DIR) + "/igc/example.igc"));
  ASSERT_EQ(back.records.size(), original.records.size());
  EXPECT_EQ(back.records.back().time.seconds, original.records.back().time.seconds);

  // The IGC file exists now: kept without OVERWRITE, replaced with it.
  testing::write_whole_file(folder + "/flight.igc", "signed original");
  run = run_kml2igc(folder_, folder + "/flight");
  EXPECT_EQ(run.status, 247);
  EXPECT_EQ(run.error_text, "Kml2igc: Failed to create igc file\n");
  EXPECT_EQ(testing::read_whole_file(folder + "/flight.igc"), "signed original");
  EXPECT_EQ(run_kml2igc(folder_, folder + "/flight", true).status, 0);

  // A write that fails leaves nothing behind.
  testing::write_whole_file(folder_.file("full.kml"), kml);
  run = run_kml2igc(folder_, folder_.file("full.kml"), false, kml.size() / 4);
  EXPECT_EQ(run.status, 246);
  EXPECT_EQ(run.error_text, "Kml2igc: Failed to write to the igc file\n");
  EXPECT_FALSE(std::filesystem::exists(folder_.file("full.igc")));
}

}  // namespace
}  // namespace kestrix

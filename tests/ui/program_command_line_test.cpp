// The program itself, driven as scoring software drives it: one unattended
// action against a simulated receiver on a pseudo-terminal, followed through
// the notify socket, judged by the output file and the exit code.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>

#include "device/instruments.h"
#include "formats/igc_security.h"
#include "formats/mapsource.h"
#include "formats/ozi_track.h"
#include "sim/garmin_sim.h"
#include "support/files.h"
#include "support/notify_receiver.h"
#include "support/temp_folder.h"
#include "ui_test_env.h"

namespace kestrix {
namespace {

namespace fs = std::filesystem;
using sim::GarminSim;
using sim::GarminSimFault;
using sim::GarminSimScript;
using uitest::run_program;

constexpr uint32_t kFirstFix = 930906303;  // 2019-07-01 09:05:03 UTC

GarminSimScript receiver_with_a_flight() {
  GarminSimScript script;
  script.protocol_array = {{'P', 0},   {'L', 1},   {'A', 10},  {'A', 100},
                           {'D', 108}, {'A', 301}, {'D', 310}, {'D', 301}};
  script.track.push_back(sim::garmin_sim_trk_header("ACTIVE LOG"));
  for (int i = 0; i < 30; ++i) {
    sim::GarminSimTrackPoint p;
    p.latitude = 542900000 + i * 2000;
    p.longitude = 72800000 + i * 1500;
    p.time = kFirstFix + i;
    p.altitude = 1500.0f + i;
    p.new_track = i == 0;
    script.track.push_back(sim::garmin_sim_trk_data(p, 301));
  }
  return script;
}

using kestrix::testing::read_whole_file;

class ProgramCommandLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_ / "logs");
    fs::create_directories(dir_ / "config");
  }

  std::vector<std::string> texts(test::NotifyReceiver& receiver) {
    std::vector<std::string> out;
    for (const auto& message : receiver.drain(200)) out.push_back(message.text);
    return out;
  }
  int run(const std::vector<std::string>& arguments) {
    return run_program(arguments, (dir_ / "config").string());
  }

  test::ScopedNotifyFolder notify_folder_;
  kestrix::testing::ScopedTempFolder folder_;
  fs::path dir_ = folder_.dir();
};

TEST_F(ProgramCommandLineTest, IgcLogIntoAFolder) {
  GarminSim receiver(receiver_with_a_flight());
  test::NotifyReceiver caller("Scorer");
  const int code = run({"/GPS=GARMIN", "/COM=" + receiver.port_path(),
                        "/IGC_LOG=" + (dir_ / "logs").string() + "/", "/NOTIFY=Scorer",
                        "/SESSION=42", "/WIN=0", "/EXIT"});
  EXPECT_EQ(code, 0);
  const fs::path file = dir_ / "logs" / "2019-07-01-xks-000-01.igc";
  ASSERT_TRUE(fs::exists(file));
  const std::string igc = read_whole_file(file);
  // Straight from an instrument in this run: it carries our security record.
  EXPECT_EQ(igc_verify_text(igc), IgcVerifyResult::kPassed);
  EXPECT_NE(igc.find("B090503"), std::string::npos);

  const auto messages = caller.drain(200);
  ASSERT_GE(messages.size(), 2u);
  EXPECT_EQ(messages.front().text, "Transfer started");
  EXPECT_EQ(messages.back().text, "Transfer completed");
  for (const auto& m : messages) EXPECT_EQ(m.tag, 42u) << m.text;
}

TEST_F(ProgramCommandLineTest, KmlPltAndMpsLogs) {
  struct Case {
    const char* key;
    const char* name;
  } cases[] = {
      {"/KML_LOG=", "t-$date.kml"}, {"/OZI_LOG=", "t-$date.plt"}, {"/MPS_LOG=", "t-$date.mps"}};
  for (const Case& c : cases) {
    GarminSim receiver(receiver_with_a_flight());
    test::NotifyReceiver caller("Scorer");
    const int code =
        run({"/GPS=GARMIN", "/COM=" + receiver.port_path(),
             c.key + (dir_ / "logs" / c.name).string(), "/NOTIFY=Scorer", "/WIN=0", "/EXIT"});
    EXPECT_EQ(code, 0) << c.key;
    std::string name = c.name;
    name.replace(name.find("$date"), 5, "20190701");
    const std::string bytes = read_whole_file(dir_ / "logs" / name);
    ASSERT_FALSE(bytes.empty()) << name;
    TrackLog back;
    int32_t s = 0, u = 0;
    if (name.ends_with(".plt")) {
      EXPECT_EQ(ozi_read_track(nullptr, bytes, back, s, u), 30);
    } else if (name.ends_with(".mps")) {
      EXPECT_EQ(mapsource_read_track(nullptr, bytes, back, s, u), 30);
    } else {
      EXPECT_NE(bytes.find("<Document>"), std::string::npos);
    }
    const auto got = texts(caller);
    ASSERT_FALSE(got.empty()) << c.key;
    EXPECT_EQ(got.front(), "Transfer started") << c.key;
    EXPECT_EQ(got.back(), "Transfer completed") << c.key;
  }
}

TEST_F(ProgramCommandLineTest, ASilentInstrumentFailsTheRun) {
  GarminSim receiver(receiver_with_a_flight());
  receiver.set_fault(GarminSimFault::kSilence, 1);
  test::NotifyReceiver caller("Scorer");
  const int code = run({"/GPS=GARMIN", "/COM=" + receiver.port_path(),
                        "/IGC_LOG=" + (dir_ / "logs").string() + "/", "/NOTIFY=Scorer",
                        "/TIMEOUT=2", "/WIN=0", "/EXIT"});
  EXPECT_EQ(code, 1);
  EXPECT_TRUE(fs::is_empty(dir_ / "logs"));
  const auto got = texts(caller);
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.back(), "Transfer completed (error)");
}

TEST_F(ProgramCommandLineTest, AnExistingFileIsLeftUntouchedWithAHiddenWindow) {
  const fs::path target = dir_ / "logs" / "t.kml";
  std::ofstream(target) << "the organiser's file";
  GarminSim receiver(receiver_with_a_flight());
  test::NotifyReceiver caller("Scorer");
  const int code = run({"/GPS=GARMIN", "/COM=" + receiver.port_path(),
                        "/KML_LOG=" + target.string(), "/NOTIFY=Scorer", "/WIN=0", "/EXIT"});
  EXPECT_EQ(read_whole_file(target), "the organiser's file");
  // Nothing was saved, so the run does not report a success.
  EXPECT_EQ(code, 1);
  const auto got = texts(caller);
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.back(), "Transfer completed (error)");
}

TEST_F(ProgramCommandLineTest, ABadCommandLineEndsAtOnce) {
  // The hidden window is asked for first, so the error shows no box.
  EXPECT_EQ(run({"/WIN=0", "/GPS=NOSUCH", "/EXIT"}), 1);
  EXPECT_EQ(run({"/EXIT"}), 0);
  // Asked for after the error, the hidden window comes too late for the box;
  // on a machine without a display nobody could close it, so it is not waited for.
  EXPECT_EQ(run({"/GPS=NOSUCH", "/WIN=0", "/EXIT"}), 1);
}

// WR_CTR: every airspace of the file goes up as a track log named after it.
TEST_F(ProgramCommandLineTest, AirspacesToTheGarminReceiver) {
  GarminSim receiver(receiver_with_a_flight());
  test::NotifyReceiver caller("Scorer");
  const fs::path file = dir_ / "airspaces.txt";
  kestrix::testing::write_whole_file(file,
                                     "AC C\nAN FIRST CTR\nAL GND\nAH 3000ft\nDP 47N 8E\n"
                                     "DP 47.1N 8E\nDP 47.1N 8.1E\n"
                                     "AC D\nAN SECOND\nAL GND\nAH FL100\nV X=46N 7E\nDC 2km\n");
  EXPECT_EQ(run({"/GPS=GARMIN", "/COM=" + receiver.port_path(), "/WR_CTR=" + file.string(),
                 "/NOTIFY=Scorer", "/WIN=0", "/EXIT"}),
            0);
  std::vector<std::string> names;
  size_t points = 0;
  for (const sim::GarminSimPacket& p : receiver.host_data_packets()) {
    if (p.id == 99) names.emplace_back(p.data.begin() + 2, p.data.end() - 1);
    points += p.id == 34;
  }
  EXPECT_EQ(names, (std::vector<std::string>{"FIRST CTR", "SECOND"}));
  // The triangle closed (4) and the 2 km circle (32 vertices).
  EXPECT_EQ(points, 4u + 32u);
  const std::vector<std::string> told = texts(caller);
  ASSERT_FALSE(told.empty());
  EXPECT_EQ(told.front(), "Transfer started");
  EXPECT_EQ(told.back(), "Transfer completed");
}

TEST_F(ProgramCommandLineTest, AirspaceFileThatCannotBeSentFailsTheRun) {
  GarminSim receiver(receiver_with_a_flight());
  const fs::path bad = dir_ / "bad.txt";
  kestrix::testing::write_whole_file(bad, "AN A\nDP 47N 8E\nXX junk\n");
  EXPECT_EQ(run({"/GPS=GARMIN", "/COM=" + receiver.port_path(), "/WR_CTR=" + bad.string(), "/WIN=0",
                 "/EXIT"}),
            1);
  EXPECT_EQ(run({"/GPS=GARMIN", "/COM=" + receiver.port_path(),
                 "/WR_CTR=" + (dir_ / "missing.txt").string(), "/WIN=0", "/EXIT"}),
            1);
  const fs::path empty = dir_ / "none.txt";
  kestrix::testing::write_whole_file(empty, "* no airspace here\n");
  EXPECT_EQ(run({"/GPS=GARMIN", "/COM=" + receiver.port_path(), "/WR_CTR=" + empty.string(),
                 "/WIN=0", "/EXIT"}),
            1);
  EXPECT_TRUE(receiver.host_data_packets().empty());
}

// Every action the way scoring software runs it, headless as on a server:
// the exit code, what the caller's window was told, the files left and that
// the run ended by itself. {port} is the simulated receiver, {dir} the
// test's folder; an instrument whose driver cell is empty gets no receiver.
TEST_F(ProgramCommandLineTest, EveryActionTellsTheTruthAndEnds) {
  struct Row {
    std::string name;
    std::vector<std::string> arguments;
    bool receiver = false;
    std::optional<std::string> existing;  // written to {dir}/out.* before the run
    int code = 0;
    std::vector<std::string> told;  // the notify texts, in order (empty: none)
    std::function<void(const fs::path& dir)> files;
  };
  const std::string kFirstIgc = "logs/2019-07-01-xks-000-01.igc";
  auto none_in_logs = [](const fs::path& dir) { EXPECT_TRUE(fs::is_empty(dir / "logs")); };
  auto unchanged = [](const fs::path& dir) {
    EXPECT_EQ(read_whole_file(dir / "out.kml"), "the organiser's file");
  };
  auto igc_saved = [kFirstIgc](const fs::path& dir) { EXPECT_TRUE(fs::exists(dir / kFirstIgc)); };
  const std::vector<std::string> kFailed = {"Transfer completed (error)"};
  const std::vector<std::string> kDownloaded = {"Transfer started", "Transfer completed"};
  const std::vector<std::string> kDownloadFailed = {"Transfer started",
                                                    "Transfer completed (error)"};
  // 258 characters as given, 262 once "$date" and "$time" are filled.
  const std::string logs = dir_.string() + "/logs/";
  const std::string long_name =
      std::string(258 - logs.size() - std::string("-$date-$time.kml").size(), 'n') +
      "-$date-$time.kml";
  std::vector<Row> rows = {
      // An instrument without a driver: nothing can start.
      {"no driver, WIN=0 EXIT",
       {"/GPS={nodriver}", "/COM={port}", "/IGC_LOG={dir}/logs/", "/WIN=0", "/EXIT"},
       false,
       {},
       1,
       kFailed,
       none_in_logs},
      {"no driver, WIN=0",
       {"/GPS={nodriver}", "/COM={port}", "/IGC_LOG={dir}/logs/", "/WIN=0"},
       false,
       {},
       1,
       kFailed,
       none_in_logs},
      {"no driver, headless",
       {"/GPS={nodriver}", "/COM={port}", "/IGC_LOG={dir}/logs/"},
       false,
       {},
       1,
       kFailed,
       none_in_logs},
      // The receiver holds no waypoints: nothing is saved.
      {"waypoint download of a receiver without waypoints",
       {"/GPS=GARMIN", "/COM={port}", "/RD_WPT={dir}/logs/w.wpt", "/WIN=0", "/EXIT"},
       true,
       {},
       1,
       {"Transfer started", "Transfer completed (error)"},
       none_in_logs},
      // A download that works, hidden or only headless, with or without EXIT.
      {"download, WIN=0 EXIT",
       {"/GPS=GARMIN", "/COM={port}", "/IGC_LOG={dir}/logs/", "/WIN=0", "/EXIT"},
       true,
       {},
       0,
       kDownloaded,
       igc_saved},
      {"download, WIN=0",
       {"/GPS=GARMIN", "/COM={port}", "/IGC_LOG={dir}/logs/", "/WIN=0"},
       true,
       {},
       0,
       kDownloaded,
       igc_saved},
      {"download, headless",
       {"/GPS=GARMIN", "/COM={port}", "/IGC_LOG={dir}/logs/"},
       true,
       {},
       0,
       kDownloaded,
       igc_saved},
      // An existing file: nobody can be asked, so it stays and the run fails.
      {"existing, WIN=0",
       {"/GPS=GARMIN", "/COM={port}", "/KML_LOG={dir}/out.kml", "/WIN=0", "/EXIT"},
       true,
       "the organiser's file",
       1,
       kDownloadFailed,
       unchanged},
      {"existing, headless",
       {"/GPS=GARMIN", "/COM={port}", "/KML_LOG={dir}/out.kml", "/EXIT"},
       true,
       "the organiser's file",
       1,
       kDownloadFailed,
       unchanged},
      {"existing, headless, no EXIT",
       {"/GPS=GARMIN", "/COM={port}", "/KML_LOG={dir}/out.kml"},
       true,
       "the organiser's file",
       1,
       kDownloadFailed,
       unchanged},
      {"existing, OVERWRITE",
       {"/GPS=GARMIN", "/COM={port}", "/KML_LOG={dir}/out.kml", "/OVERWRITE", "/WIN=0"},
       true,
       "the organiser's file",
       0,
       kDownloaded,
       [](const fs::path& dir) {
         EXPECT_NE(read_whole_file(dir / "out.kml").find("<Document>"), std::string::npos);
       }},
      // $date and $time that make the name too long: refused, not cut.
      {"name too long",
       {"/GPS=GARMIN", "/COM={port}", "/KML_LOG={dir}/logs/" + long_name, "/WIN=0"},
       true,
       {},
       1,
       kDownloadFailed,
       none_in_logs},
      // The conversions inside the parse and the file actions.
      {"IGC2KML of no file",
       {"/IGC2KML={dir}/logs/missing", "/WIN=0"},
       false,
       {},
       1,
       {},
       none_in_logs},
      // Its own codes: -2 "Failed to open source file", 254 to a POSIX caller.
      {"KML2IGC of no file",
       {"/KML2IGC={dir}/logs/t.kml", "/WIN=0"},
       false,
       {},
       254,
       {},
       none_in_logs},
      {"WPTSRC of no file",
       {"/WPTSRC={dir}/logs/a.wpt", "/WPTDEST={dir}/logs/b.cup", "/WIN=0"},
       false,
       {},
       1,
       {"Waypoint file conversion failed"},
       none_in_logs},
      // 1 would say "hash verified".
      {"CHKKML of no file",
       {"/CHKKML={dir}/logs/missing.kml", "/WIN=0", "/EXIT"},
       false,
       {},
       0,
       kFailed,
       none_in_logs},
      {"LOGFILE, WIN=0 EXIT",
       {"/LOGFILE={dir}/flight.igc", "/WIN=0", "/EXIT"},
       false,
       {},
       0,
       {},
       none_in_logs},
      {"LOGFILE, WIN=0", {"/LOGFILE={dir}/flight.igc", "/WIN=0"}, false, {}, 0, {}, none_in_logs},
      {"LOGFILE of no file",
       {"/LOGFILE={dir}/logs/missing.igc", "/EXIT"},
       false,
       {},
       1,
       kFailed,
       none_in_logs},
      {"LOGFILE of a FIFO",
       {"/LOGFILE={dir}/fifo.igc", "/WIN=0"},
       false,
       {},
       1,
       kFailed,
       none_in_logs},
      // A stray opening quote is a mistake in the command line, not a
      // swallowed EXIT: the run that was asked for is not carried out.
      {"open quote",
       {"/PILOT=\"Jo", "/GPS=GARMIN", "/COM={port}", "/IGC_LOG={dir}/logs/", "/WIN=0", "/EXIT"},
       true,
       {},
       1,
       {},
       none_in_logs},
      {"nothing to do",
       {"/EXIT"},
       false,
       {},
       0,
       {},
       [](const fs::path& dir) { EXPECT_FALSE(fs::exists(dir / "config" / "settings.ini")); }},
  };
  // A track file to open, and a FIFO where a track file is expected.
  {
    GarminSim source(receiver_with_a_flight());
    ASSERT_EQ(run({"/GPS=GARMIN", "/COM=" + source.port_path(),
                   "/IGC_LOG=" + (dir_ / "flight.igc").string(), "/WIN=0", "/EXIT"}),
              0);
    ASSERT_EQ(mkfifo((dir_ / "fifo.igc").c_str(), 0600), 0);
  }
  // A type whose IGC download cell no driver has filled yet.
  std::string no_driver;
  for (const Instrument& row : instruments()) {
    if (row.gps_name && row.offers(CMD_COLUMN_IGC_LOG) &&
        !instrument_job_available(row.protocol, CMD_COLUMN_IGC_LOG)) {
      no_driver = row.gps_name;
      break;
    }
  }
  // Once every offered cell has its driver, the refusal is left to the
  // in-process tests, which empty a cell themselves.
  if (no_driver.empty()) {
    std::erase_if(rows, [](const Row& row) { return row.name.starts_with("no driver"); });
  }
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fs::remove_all(dir_ / "logs");
    fs::create_directories(dir_ / "logs");
    fs::remove(dir_ / "out.kml");
    fs::remove(dir_ / "config" / "settings.ini");
    if (row.existing) kestrix::testing::write_whole_file(dir_ / "out.kml", *row.existing);
    std::optional<GarminSim> receiver;
    if (row.receiver) receiver.emplace(receiver_with_a_flight());
    test::NotifyReceiver caller("Scorer");
    std::vector<std::string> arguments = {"/NOTIFY=Scorer"};
    for (std::string a : row.arguments) {
      for (auto [key, value] : {std::pair<std::string, std::string>{"{dir}", dir_.string()},
                                {"{port}", receiver ? receiver->port_path() : "/dev/null"},
                                {"{nodriver}", no_driver}}) {
        for (size_t at = a.find(key); at != std::string::npos; at = a.find(key)) {
          a.replace(at, key.size(), value);
        }
      }
      arguments.push_back(a);
    }
    const auto start = std::chrono::steady_clock::now();
    const int code = uitest::run_program(arguments, (dir_ / "config").string(), 30);
    EXPECT_NE(code, -1000) << "the run did not end within 30 s";
    EXPECT_EQ(code, row.code);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    std::vector<std::string> told;
    for (const std::string& text : texts(caller)) {
      if (!text.starts_with("Progress ")) told.push_back(text);
    }
    EXPECT_EQ(told, row.told);
    row.files(dir_);
  }
  EXPECT_EQ(fs::status(dir_ / "fifo.igc").type(), fs::file_type::fifo);
}

// OVERWRITE replaces a regular file only; a FIFO in its place stays a FIFO.
TEST_F(ProgramCommandLineTest, OverwriteLeavesWhatIsNotARegularFile) {
  const fs::path fifo = dir_ / "out.kml";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  GarminSim receiver(receiver_with_a_flight());
  test::NotifyReceiver caller("Scorer");
  EXPECT_EQ(run({"/GPS=GARMIN", "/COM=" + receiver.port_path(), "/KML_LOG=" + fifo.string(),
                 "/OVERWRITE", "/NOTIFY=Scorer", "/WIN=0", "/EXIT"}),
            1);
  EXPECT_EQ(fs::status(fifo).type(), fs::file_type::fifo);
  const std::vector<std::string> told = texts(caller);
  ASSERT_FALSE(told.empty());
  EXPECT_EQ(told.back(), "Transfer completed (error)");
}

// A caller that stops reading its socket loses messages but never slows the
// download: one position report per fix against a reader that drains them.
TEST_F(ProgramCommandLineTest, AReceiverThatNeverReadsDoesNotSlowTheDownload) {
  auto long_flight = [] {
    GarminSimScript script = receiver_with_a_flight();
    script.track.resize(1);
    for (int i = 0; i < 400; ++i) {
      sim::GarminSimTrackPoint p;
      p.latitude = 542900000 + i * 2000;
      p.longitude = 72800000 + i * 1500;
      p.time = kFirstFix + i;
      p.altitude = 1500.0f + i;
      p.new_track = i == 0;
      script.track.push_back(sim::garmin_sim_trk_data(p, 301));
    }
    return script;
  };
  auto timed_run = [&](bool reading) {
    GarminSim receiver(long_flight());
    test::NotifyReceiver caller("Scorer");
    std::atomic<bool> done{false};
    std::thread reader([&] {
      while (reading && !done) caller.drain(20);
    });
    const auto start = std::chrono::steady_clock::now();
    const int code = run({"/GPS=GARMIN", "/COM=" + receiver.port_path(),
                          "/IGC_LOG=" + (dir_ / "logs").string() + "/", "/OVERWRITE", "/SENDLOG=1",
                          "/NOTIFY=Scorer", "/WIN=0", "/EXIT"});
    const auto took = std::chrono::steady_clock::now() - start;
    done = true;
    reader.join();
    EXPECT_EQ(code, 0) << (reading ? "reading" : "stuck");
    return took;
  };
  const auto reading = timed_run(true);
  const auto stuck = timed_run(false);
  EXPECT_LT(stuck, reading * 4 + std::chrono::seconds(2));
}

}  // namespace
}  // namespace kestrix

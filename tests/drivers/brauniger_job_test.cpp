// The Brauniger/Flytec jobs as the program starts them: through the access
// function table, on their worker threads, with their completion callbacks,
// against the simulated instrument.
#include <gtest/gtest.h>

#include <any>
#include <condition_variable>
#include <mutex>
#include <string>

#include "core/file_dialogs.h"
#include "core/program_state.h"
#include "core/settings.h"
#include "core/ui_bridge.h"
#include "device/job_runner.h"
#include "drivers/brauniger/brauniger_driver.h"
#include "drivers/driver_frame.h"
#include "drivers/track_list.h"
#include "formats/kml_logbook.h"
#include "formats/kml_trip.h"
#include "sim/brauniger_sim.h"
#include "support/files.h"
#include "support/job_outcome.h"
#include "support/temp_folder.h"
#include "support/ui_recorder.h"

namespace kestrix {
namespace {

using sim::BraunigerSim;
using sim::BraunigerSimFault;
using sim::BraunigerSimFlight;
using sim::BraunigerSimRequest;
using sim::BraunigerSimScript;

testing::JobOutcome& outcome = testing::job_outcome();

BraunigerSimFlight flight(const std::string& date, const std::string& start,
                          const std::string& igc) {
  BraunigerSimFlight f;
  f.date = date;
  f.start = start;
  f.igc = igc;
  return f;
}

size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class BraunigerJobTest : public ::testing::Test {
 protected:
  void SetUp() override {
    program_state_reset();
    gps_job_runner_init();
    {
      std::lock_guard<std::mutex> lock(outcome.mutex);
      outcome.called = false;
      outcome.result = 99;
      outcome.data.reset();
      outcome.igc = {};
    }
    CommandLine = std::make_unique<CommandLineSession>();
    CommandLine->open_timeout_s = 2;
    BraunigerFlightSilenceMs = 400;
    folder_ = temp_.path();
  }
  void TearDown() override {
    EXPECT_TRUE(gps_job_wait_idle(5000));
    BraunigerFlightSilenceMs = 2000;
    BraunigerCtrSilenceMs = kDefaultSilenceWindowMs;
    program_state_reset();
  }
  int run(BraunigerSim& instrument, JobKind kind, int32_t protocol = PROTOCOL_BRAUNIGER,
          std::any data = {}) {
    EXPECT_TRUE(gps_job_wait_idle(5000));  // the previous job is released
    {
      std::lock_guard<std::mutex> lock(outcome.mutex);
      outcome.called = false;
    }
    PortName = instrument.port_path();
    GpsDriverBusy = true;
    int started =
        gps_job_start(nullptr, kind, protocol, 0, testing::record_job_outcome, std::move(data), 0);
    EXPECT_EQ(started, 0);
    if (started != 0) return 99;
    std::unique_lock<std::mutex> lock(outcome.mutex);
    EXPECT_TRUE(
        outcome.changed.wait_for(lock, std::chrono::seconds(30), [] { return outcome.called; }));
    return outcome.result;
  }
  void choose(std::initializer_list<int> slots) {
    CommandLine->track_list.fill(-1);
    size_t i = 0;
    for (int slot : slots) CommandLine->track_list[i++] = slot;
  }
  bool has_box(const std::string& text) const {
    for (const auto& box : ui.boxes()) {
      if (box.text == text) return true;
    }
    return false;
  }
  testing::ScopedTempFolder temp_;
  std::string folder_;
  test::UiRecorder ui;
};

TEST_F(BraunigerJobTest, TrackJobWithTheCommandLinesChoice) {
  const std::string igc = sim::brauniger_sim_igc("140723", 36000, 60, true);
  BraunigerSimScript script;
  script.flights = {
      flight("15.07.23", "10:00:00", sim::brauniger_sim_igc("150723", 36000, 20, true)),
      flight("14.07.23", "10:00:00", igc)};
  BraunigerSim instrument(script);
  choose({1});
  ASSERT_EQ(run(instrument, JOB_DOWNLOAD_TRACK_LOG), 1);
  EXPECT_EQ(outcome.track_source, TRACK_SOURCE_FLYTEC);
  EXPECT_EQ(outcome.signature_state, 1);
  EXPECT_EQ(outcome.has_pressure_altitude, 1);
  const TrackLog* track = std::any_cast<TrackLog>(&outcome.data);
  ASSERT_NE(track, nullptr);
  EXPECT_EQ(track->size(), 60u);
  ASSERT_TRUE(outcome.igc.valid);
  EXPECT_EQ(outcome.igc.text, igc);
  EXPECT_EQ(instrument.host_sentences().back(), "$PBRTR,01*6B");
}

TEST_F(BraunigerJobTest, HiddenRunWithoutTrackNumbersFailsAtOnce) {
  BraunigerSimScript script;
  script.flights = {
      flight("15.07.23", "10:00:00", sim::brauniger_sim_igc("150723", 36000, 20, true)),
      flight("14.07.23", "10:00:00", sim::brauniger_sim_igc("140723", 36000, 20, true))};
  BraunigerSim instrument(script);
  CommandLine->show_mode = 0;
  ui_set_nobody_present(true);
  const int result = run(instrument, JOB_DOWNLOAD_TRACK_LOG);
  ui_set_nobody_present(false);
  EXPECT_EQ(result, -1);
  EXPECT_FALSE(outcome.data.has_value());
  for (const std::string& sent : instrument.host_sentences()) {
    EXPECT_EQ(sent.rfind("$PBRTR", 0), std::string::npos) << sent;
  }
}

TEST_F(BraunigerJobTest, FlightListJob) {
  BraunigerSimScript script;
  script.flights = {flight("15.07.23", "10:00:00", ""), flight("14.07.23", "09:30:15", "")};
  script.flights[1].duration = "01:02:03";
  BraunigerSim instrument(script);
  ASSERT_EQ(run(instrument, JOB_DOWNLOAD_FLIGHT_LIST), 0);
  EXPECT_EQ(outcome.flight_list,
            "Flightlist:\n2023.07.15,10:00:00,0:10:00\n2023.07.14,09:30:15,1:02:03\n");

  // An instrument without a list: the job fails without a box.
  script.device_name = "COMPEO";
  script.software_version = "2.19";
  BraunigerSim old(script);
  const size_t boxes = ui.boxes().size();
  EXPECT_EQ(run(old, JOB_DOWNLOAD_FLIGHT_LIST), -1);
  EXPECT_EQ(ui.boxes().size(), boxes);
}

TEST_F(BraunigerJobTest, AllTracksIntoOneServiceKml) {
  BraunigerSimScript script;
  script.flights = {
      flight("15.07.23", "10:00:00", sim::brauniger_sim_igc("150723", 36000, 40, true)),
      flight("14.07.23", "12:00:00", sim::brauniger_sim_igc("140723", 43200, 8, true)),
      flight("13.07.23", "11:00:00", sim::brauniger_sim_igc("130723", 39600, 30, false))};
  BraunigerSim instrument(script);
  const std::string path = folder_ + "/flights";
  ScopedDialogHandler<TrackListRequest> list([](const TrackListRequest&) {
    TrackListChoice all;
    all.button = TRACK_LIST_ALL;
    return all;
  });
  ScopedDialogHandler<FileDialogRequest> save([&](const FileDialogRequest& request) {
    EXPECT_EQ(request.title, "Save track for Skybook");
    EXPECT_EQ(request.extension, ".kml");
    FileDialogAnswer answer;
    answer.status = FILE_DIALOG_CHOSEN;
    answer.path = path;
    return answer;
  });
  EXPECT_EQ(run(instrument, JOB_DOWNLOAD_TRACK_LOG, PROTOCOL_BRAUNIGER_ALL_TRACKS), -1);
  EXPECT_FALSE(outcome.data.has_value());
  EXPECT_TRUE(has_box("File written"));
  const std::string kml = testing::read_whole_file(path + ".kml");
  ASSERT_FALSE(kml.empty());
  EXPECT_EQ(kml.rfind(std::string(kKmlDocumentHead), 0), 0u);
  // Two trip folders: the flight of 8 points is skipped.
  size_t first = 0, end = 0;
  EXPECT_EQ(kml_find_folders(nullptr, kml, first, end), 0);
  EXPECT_EQ(count_of(kml, "<Folder>"), 2u);
  EXPECT_EQ(std::system(("xmllint --noout " + path + ".kml").c_str()), 0);
  EXPECT_TRUE(ui.has_status("Downloading completed"));
  EXPECT_EQ(TrackLogDir, folder_);
}

TEST_F(BraunigerJobTest, CtrDownloadJob) {
  BraunigerSimScript script;
  script.ctr_sentences = {
      sim::brauniger_sim_sentence("PBRCTR,003,000,CIRCLE,0200"),
      sim::brauniger_sim_sentence("PBRCTR,003,001,GND"),
      sim::brauniger_sim_sentence("PBRCTR,003,002,C,4712.500,N,00830.250,E,05000")};
  BraunigerSim instrument(script);
  ASSERT_EQ(run(instrument, JOB_DOWNLOAD_CTR), 0);
  const AirspaceArray* list = std::any_cast<AirspaceArray>(&outcome.data);
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0].name, "CIRCLE");

  // A failed download hands on nothing of what it had received.
  script.ctr_sentences.push_back(sim::brauniger_sim_sentence("PBRCTR,003,000,CUT,0200"));
  BraunigerSim cut(script);
  cut.set_fault(BraunigerSimFault::kBadChecksum, BraunigerSimRequest::kCtrList);
  EXPECT_EQ(run(cut, JOB_DOWNLOAD_CTR), -1);
  EXPECT_FALSE(outcome.data.has_value());
}

TEST_F(BraunigerJobTest, AbortDuringASilentCtrDownload) {
  BraunigerSim instrument;
  instrument.set_fault(BraunigerSimFault::kSilence, BraunigerSimRequest::kCtrList);
  PortName = instrument.port_path();
  GpsDriverBusy = true;
  ASSERT_EQ(gps_job_start(nullptr, JOB_DOWNLOAD_CTR, PROTOCOL_BRAUNIGER, 0,
                          testing::record_job_outcome, {}, 0),
            0);
  ASSERT_TRUE(ui.wait_status("Requesting CTR list", 5000));
  gps_job_abort(nullptr);
  std::unique_lock<std::mutex> lock(outcome.mutex);
  ASSERT_TRUE(
      outcome.changed.wait_for(lock, std::chrono::seconds(3), [] { return outcome.called; }));
  EXPECT_EQ(outcome.result, -1);
  EXPECT_TRUE(ui.has_status("Transfer aborted"));
}

}  // namespace
}  // namespace kestrix

// The Flymaster jobs as the program starts them: through the access function
// table, on their worker threads, over the real serial code, against the
// simulated instrument.
#include <gtest/gtest.h>

#include <algorithm>
#include <any>
#include <condition_variable>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/program_state.h"
#include "core/settings.h"
#include "device/job_runner.h"
#include "drivers/driver_frame.h"
#include "drivers/flymaster/flymaster_driver.h"
#include "drivers/flymaster/flymaster_formats.h"
#include "sim/flymaster_encode.h"
#include "sim/flymaster_sim.h"
#include "support/job_outcome.h"
#include "support/ui_recorder.h"

namespace kestrix {
namespace {

using sim::Bytes;
using sim::FlymasterSim;
using sim::FlymasterSimFault;
using sim::FlymasterSimScript;
using sim::FlymasterSimStage;
using sim::FlymasterSimTrack;

constexpr uint32_t kSince2000 = 315619200;
constexpr uint32_t kJuly14 = 742645800;  // 2023-07-14 10:30:00 in seconds since 2000

testing::JobOutcome& outcome = testing::job_outcome();

std::array<uint8_t, 32> signature() {
  std::array<uint8_t, 32> s{};
  for (int i = 0; i < 32; ++i) s[i] = static_cast<uint8_t>(0xC0 + i);
  return s;
}

// A format-4 log of `fixes` fixes from `start`.
Bytes format4_log(uint32_t start, int fixes) {
  sim::FlymasterMemory memory;
  memory.add(sim::flymaster_f4_pilot_name("Sim Pilot", false));
  for (int i = 0; i < fixes; ++i) {
    if (i % 50 == 0) {
      memory.add(
          sim::flymaster_f4_key_fix(false, true, 2760000 + i, 480000, 1500, 9000, start + i));
    } else {
      memory.add(sim::flymaster_f4_delta(false, true, {1, -1, 1, 0, 1}));
    }
  }
  return memory.format4_log(0xB302, signature());
}

Bytes format2_log(uint32_t start, int fixes, const std::string& turnpoint) {
  sim::FlymasterMemory memory;
  for (int i = 0; i < fixes; ++i) {
    if (i % 50 == 0) {
      memory.add(sim::flymaster_f2_key_fix(2760000, 480000 + i, 1500, 9000, start + i));
    } else {
      memory.add(sim::flymaster_f2_delta({1, 1, 1, 0, 1}));
    }
  }
  if (!turnpoint.empty())
    memory.add(sim::flymaster_f2_turnpoint(1000, 2760000, -480000, turnpoint));
  return memory.format2_log();
}

std::vector<Bytes> packets(uint32_t start, int fixes, uint32_t serial) {
  std::vector<Bytes> out{sim::flymaster_flight_info_packet(1, 2, serial),
                         sim::flymaster_key_fix_packet(2760000, 480000, 1200, 9000, start)};
  std::vector<sim::FlymasterDelta> deltas;
  for (int i = 1; i < fixes; ++i) {
    deltas.push_back({1, -1, 1, 0, 1});
    if (deltas.size() == 40 || i == fixes - 1) {
      out.push_back(sim::flymaster_deltas_packet(deltas));
      deltas.clear();
    }
  }
  return out;
}

class FlymasterJobTest : public ::testing::Test {
 protected:
  void SetUp() override {
    program_state_reset();
    gps_job_runner_init();
    {
      std::lock_guard<std::mutex> lock(outcome.mutex);
      outcome.called = false;
      outcome.result = 99;
      outcome.data.reset();
      outcome.task.reset();
      outcome.igc = {};
    }
    PortName = sim.port_path();
    CommandLine = std::make_unique<CommandLineSession>();
    CommandLine->open_timeout_s = 2;  // one attempt
    CommandLine->track_list[0] = 0;
    FlymasterPacketWindowMs = 400;
  }
  void TearDown() override {
    if (HasFailure()) {
      for (const auto& box : ui.boxes())
        std::cerr << "box: " << box.text << " / " << box.caption << "\n";
      for (const auto& line : ui.status_lines()) std::cerr << "status: " << line << "\n";
      for (const auto& line : sim.lines()) std::cerr << "host: " << line << "\n";
    }
    EXPECT_TRUE(gps_job_wait_idle(5000));
    FlymasterPacketWindowMs = 3000;
    program_state_reset();
  }
  int run(JobKind kind, int variant = 1, std::any data = {}, int count = 0) {
    // The last job calls back before it is released.
    EXPECT_TRUE(gps_job_wait_idle(5000));
    {
      std::lock_guard<std::mutex> lock(outcome.mutex);
      outcome.called = false;
      outcome.result = 99;
      outcome.data.reset();
    }
    GpsDriverBusy = true;
    int started = gps_job_start(nullptr, kind, PROTOCOL_FLYMASTER, variant,
                                testing::record_job_outcome, std::move(data), count);
    if (started != 0) return started;
    std::unique_lock<std::mutex> lock(outcome.mutex);
    EXPECT_TRUE(
        outcome.changed.wait_for(lock, std::chrono::seconds(20), [] { return outcome.called; }));
    return outcome.result;
  }
  const TrackLog* track() const { return std::any_cast<TrackLog>(&outcome.data); }
  bool has_box(const std::string& text) const {
    for (const auto& box : ui.boxes()) {
      if (box.text == text) return true;
    }
    return false;
  }
  FlymasterSimScript two_tracks(const std::string& firmware) {
    FlymasterSimScript script;
    script.firmware = firmware;
    script.tracks.resize(2);
    script.tracks[0].start = kJuly14 + kSince2000;
    script.tracks[0].duration = 600;
    script.tracks[1].start = kJuly14 + kSince2000 + 1000;
    script.tracks[1].duration = 300;
    return script;
  }
  FlymasterSim sim;
  test::UiRecorder ui;
  size_t ui_boxes_before_ = 0;
};

TEST_F(FlymasterJobTest, Format4DownloadKeepsTheRebuiltSignedText) {
  FlymasterSimScript script = two_tracks("2.03h");
  script.tracks[0].log = format4_log(kJuly14, 240);
  script.tracks[1].log = format4_log(kJuly14 + 1000, 10);
  sim.set_script(script);
  CommandLine->track_list[0] = 1;  // the second track only
  ASSERT_EQ(run(JOB_DOWNLOAD_TRACK_LOG), 0);
  // The line the driver set: 57600 baud without XON/XOFF.
  sim::LineSettings line = sim.pty().line_settings();
  EXPECT_EQ(line.baud_rate, 57600u);
  EXPECT_FALSE(line.ixon);
  EXPECT_FALSE(line.ixoff);
  std::vector<std::string> lines = sim.lines();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0], "$PFMSNP,");
  EXPECT_EQ(lines[1], "$PFMDNL,LST,*72");
  EXPECT_EQ(lines[2], "$PFMDNL,230714104640,4");
  ASSERT_NE(track(), nullptr);
  EXPECT_EQ(track()->size(), 10u);
  EXPECT_EQ(outcome.track_source, TRACK_SOURCE_FLYMASTER);
  EXPECT_EQ(outcome.signature_state, 1);
  // The text kept is, byte for byte, the served log rebuilt.
  std::string expected, error;
  const Bytes& log = script.tracks[1].log;
  ASSERT_EQ(flymaster_format4_to_igc(log.data(), log.size(), 12345, expected, error), 0);
  ASSERT_TRUE(outcome.igc.valid);
  EXPECT_EQ(outcome.igc.text, expected);
  EXPECT_EQ(outcome.igc.maker, "XFI");
  EXPECT_EQ(outcome.igc.first_time, kJuly14 + 1000 + kSince2000);
  EXPECT_EQ(outcome.product_line, "Flymaster: 12345");
  EXPECT_TRUE(ui.boxes().empty());
}

TEST_F(FlymasterJobTest, Format2DownloadMergesTracksAndKeepsTheFirstTask) {
  FlymasterSimScript script = two_tracks("2.01z");
  script.tracks[0].log = format2_log(kJuly14, 120, "FIRST");
  script.tracks[1].log = format2_log(kJuly14 + 1000, 30, "SECOND");
  sim.set_script(script);
  CommandLine->track_list[1] = 1;
  ASSERT_EQ(run(JOB_DOWNLOAD_TRACK_LOG), 0);
  ASSERT_NE(track(), nullptr);
  ASSERT_EQ(track()->size(), 150u);
  EXPECT_EQ((*track())[0].flags, TRACK_POINT_SEGMENT_START);
  EXPECT_EQ((*track())[120].flags, 0u);  // merged: no longer a segment start
  ASSERT_TRUE(outcome.task);
  ASSERT_EQ(outcome.task->points.size(), 3u);
  EXPECT_EQ(outcome.task->points[1].name, "FIRST");
  EXPECT_FALSE(outcome.igc.valid);
}

TEST_F(FlymasterJobTest, Format2DropsABadTrackAndFailsWhenAllFailed) {
  FlymasterSimScript script = two_tracks("1.10");
  script.tracks[0].log = format2_log(kJuly14, 20, "");
  script.tracks[0].log.pop_back();  // 4103 bytes
  script.tracks[1].log = format2_log(kJuly14 + 1000, 30, "");
  sim.set_script(script);
  CommandLine->track_list[1] = 1;
  ASSERT_EQ(run(JOB_DOWNLOAD_TRACK_LOG), 0);
  EXPECT_TRUE(has_box("E205 Bad length (4103)"));
  ASSERT_NE(track(), nullptr);
  EXPECT_EQ(track()->size(), 30u);

  script.tracks[1].log[200] ^= 1;  // a bad checksum too
  sim.set_script(script);
  EXPECT_EQ(run(JOB_DOWNLOAD_TRACK_LOG), -1);
  EXPECT_TRUE(has_box("E205 Bad checksum"));
}

TEST_F(FlymasterJobTest, PacketDownloadAcknowledgesEveryPacket) {
  for (int power_off : {0, 1}) {
    FlymasterSimScript script = two_tracks("1.20");
    script.new_protocol = false;
    script.model = "B1NAV";
    script.tracks[0].packets = packets(kJuly14, 90, 777);
    script.tracks[1].packets = packets(kJuly14 + 1000, 5, 777);
    sim.set_script(script);
    sim.clear_record();
    CommandLine->track_list[1] = 1;
    CommandLine->power_off = power_off;
    ASSERT_EQ(run(JOB_DOWNLOAD_TRACK_LOG, 0), 0);
    ASSERT_NE(track(), nullptr);
    EXPECT_EQ(track()->size(), 95u);
    // One 0xB1 after every packet but the end packets: 1 + 1 + 3 and 1 + 1 + 1.
    EXPECT_EQ(sim.answers(), Bytes(8, 0xB1));
    // The power-off (sent last) may still be on its way.
    EXPECT_EQ(sim.wait_line("$PFMOFF*14", power_off == 1 ? 2000 : 300), power_off == 1);
    std::vector<std::string> lines = sim.lines();
    EXPECT_EQ(lines.front(), "$PBRSNP,*21");
    if (power_off == 1) {
      EXPECT_EQ(lines.back(), "$PFMOFF*14");
    }
    EXPECT_EQ(outcome.identity, "Flymaster F1, V1.2, S/N 777");
    EXPECT_EQ(outcome.product_line, "Flymaster: 777");
  }
}

TEST_F(FlymasterJobTest, PacketFaultsTellTheInstrument) {
  struct Case {
    FlymasterSimFault fault;
    int index;
    uint8_t last_answer;
    std::string box;
  };
  const Case cases[] = {
      {FlymasterSimFault::kBadChecksum, 2, 0xB2, "E205 Bad checksum in data block"},
      {FlymasterSimFault::kSilence, 3, 0xB3, "E203 Timeout receiving data"},
      {FlymasterSimFault::kCutPacket, 2, 0xB3, "E203 Timeout receiving data"},
  };
  for (const Case& c : cases) {
    FlymasterSimScript script = two_tracks("1.20");
    script.new_protocol = false;
    script.tracks[0].packets = packets(kJuly14, 90, 777);
    sim.set_script(script);
    sim.set_fault(FlymasterSimStage::kTrackDownload, c.fault, c.index);
    sim.clear_record();
    EXPECT_EQ(run(JOB_DOWNLOAD_TRACK_LOG, 0), -1);
    EXPECT_TRUE(has_box(c.box)) << c.box;
    // The last answer may still be on its way to the instrument.
    Bytes answers;
    for (int wait = 0; wait < 100; ++wait) {
      answers = sim.answers();
      if (!answers.empty() && answers.back() == c.last_answer) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_FALSE(answers.empty());
    EXPECT_EQ(answers.back(), c.last_answer);
    EXPECT_EQ(track(), nullptr);
  }
  // Garbage between packets is skipped.
  FlymasterSimScript script = two_tracks("1.20");
  script.new_protocol = false;
  script.tracks[0].packets = packets(kJuly14, 90, 777);
  sim.set_script(script);
  sim.set_fault(FlymasterSimStage::kTrackDownload, FlymasterSimFault::kGarbage, 2);
  EXPECT_EQ(run(JOB_DOWNLOAD_TRACK_LOG, 0), 0);
}

// Every cut of the transfer ends in a clear error and no track.
TEST_F(FlymasterJobTest, FailurePointSweep) {
  FlymasterSimScript script = two_tracks("2.01");
  script.tracks[0].log = format2_log(kJuly14, 60, "TP");
  script.tracks[0].packets = packets(kJuly14, 60, 5);
  for (long cut : {0L, 1L, 100L, 4095L, 4096L, 4103L}) {
    sim.set_script(script);
    sim.set_cut_after(cut);
    ui_boxes_before_ = ui.boxes().size();
    EXPECT_EQ(run(JOB_DOWNLOAD_TRACK_LOG), -1) << cut;
    EXPECT_EQ(track(), nullptr);
    EXPECT_GT(ui.boxes().size(), ui_boxes_before_) << "no message at cut " << cut;
  }
  script.new_protocol = false;
  size_t total = 2;
  for (const Bytes& p : script.tracks[0].packets) total += p.size();
  for (long cut : {0L, 2L, 3L, 40L, static_cast<long>(total) - 1}) {
    sim.set_script(script);
    sim.set_cut_after(cut);
    ui_boxes_before_ = ui.boxes().size();
    EXPECT_EQ(run(JOB_DOWNLOAD_TRACK_LOG, 0), -1) << cut;
    EXPECT_EQ(track(), nullptr);
    EXPECT_GT(ui.boxes().size(), ui_boxes_before_) << "no message at cut " << cut;
  }
  sim.set_cut_after(-1);
}

TEST_F(FlymasterJobTest, IdentityFaults) {
  FlymasterSimScript script = two_tracks("2.03h");
  script.tracks[0].log = format4_log(kJuly14, 5);
  for (FlymasterSimFault fault : {FlymasterSimFault::kSilence, FlymasterSimFault::kGarbage,
                                  FlymasterSimFault::kBadChecksum, FlymasterSimFault::kCutPacket}) {
    sim.set_script(script);
    sim.set_fault(FlymasterSimStage::kIdentity, fault);
    EXPECT_EQ(run(JOB_DOWNLOAD_TRACK_LOG), -1);
    EXPECT_TRUE(has_box("No valid response from GPS"));
  }
  // Two attempts: the repeat is answered.
  CommandLine->open_timeout_s = 4;
  sim.set_fault(FlymasterSimStage::kIdentity, FlymasterSimFault::kAnswerOnlyRetry);
  EXPECT_EQ(run(JOB_DOWNLOAD_TRACK_LOG), 0);
}

TEST_F(FlymasterJobTest, FlightList) {
  FlymasterSimScript script = two_tracks("2.03h");
  sim.set_script(script);
  ASSERT_EQ(run(JOB_DOWNLOAD_FLIGHT_LIST), 0);
  EXPECT_EQ(outcome.track_source, TRACK_SOURCE_FLYMASTER);
  EXPECT_EQ(outcome.flight_list,
            "Flightlist:\n2023.07.14,10:30:00,0:10:00\n2023.07.14,10:46:40,0:05:00\n");
  sim.set_fault(FlymasterSimStage::kTrackList, FlymasterSimFault::kBadChecksum);
  EXPECT_EQ(run(JOB_DOWNLOAD_FLIGHT_LIST), -1);
  EXPECT_TRUE(has_box("Too few parameters"));
}

TEST_F(FlymasterJobTest, WaypointDownload) {
  FlymasterSimScript script;
  script.waypoint_bodies = {"PFMWPL,46.5,N,7.25,E,1200,ab-1 x,1", "PFMWPL,46.6,S,7.5,W,0,Two"};
  sim.set_script(script);
  ASSERT_EQ(run(JOB_DOWNLOAD_WAYPOINTS), 0);
  const WaypointArray* list = std::any_cast<WaypointArray>(&outcome.data);
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].id, "AB-1");
  EXPECT_EQ((*list)[0].kind, WAYPOINT_AIRFIELD);
  EXPECT_EQ((*list)[1].name, "Two");
  EXPECT_TRUE(ui.has_status("2 waypoints received"));

  script.waypoint_bodies.push_back("PFMWPL,46.6,N,7.5,W,0");
  sim.set_script(script);
  EXPECT_EQ(run(JOB_DOWNLOAD_WAYPOINTS), -1);
  EXPECT_TRUE(has_box("E302 Format error 5"));
}

WaypointArray three_waypoints() {
  WaypointArray list(3);
  const char* names[] = {"Hill top, north", "Field\r\n$PFMOFF*14", "x"};
  for (int i = 0; i < 3; ++i) {
    list[i].name = names[i];
    list[i].position.latitude = 550000000 + i;
    list[i].position.longitude = -100000000;
    list[i].altitude = 100 * i;
  }
  return list;
}

TEST_F(FlymasterJobTest, WaypointUploadWithBothAcknowledgementStyles) {
  for (std::string firmware : {"1.14", "2.03h"}) {
    FlymasterSimScript script;
    script.firmware = firmware;
    sim.set_script(script);
    sim.clear_record();
    ASSERT_EQ(run(JOB_UPLOAD_WAYPOINTS, 1, three_waypoints(), 3), 0) << firmware;
    std::vector<std::string> uploads;
    for (const std::string& line : sim.lines()) {
      if (line.rfind("$PFMWPR,", 0) == 0) uploads.push_back(line);
    }
    ASSERT_EQ(uploads.size(), 3u);
    // A name with separators and a line end is one well-formed sentence.
    EXPECT_NE(uploads[1].find(",Field   PFMOFF 1,"), std::string::npos) << uploads[1];
    EXPECT_EQ(std::count(uploads[0].begin(), uploads[0].end(), ','), 7);
    EXPECT_TRUE(ui.has_status("3 waypoints sent"));
  }
}

TEST_F(FlymasterJobTest, WaypointUploadFaults) {
  FlymasterSimScript script;
  script.firmware = "2.03h";
  sim.set_script(script);
  sim.set_fault(FlymasterSimStage::kUploadAck, FlymasterSimFault::kWrongName);
  ASSERT_EQ(run(JOB_UPLOAD_WAYPOINTS, 1, three_waypoints(), 3), -1);
  EXPECT_TRUE(has_box("3 waypoints sent, 3 errors, first error was type 7"));
  sim.set_fault(FlymasterSimStage::kUploadAck, FlymasterSimFault::kNoAck);
  ASSERT_EQ(run(JOB_UPLOAD_WAYPOINTS, 1, three_waypoints(), 3), -1);
  EXPECT_TRUE(has_box("0 waypoints sent, 0 errors, response timeout"));
}

TEST_F(FlymasterJobTest, SettingsWrites) {
  struct Case {
    bool new_protocol;
    std::string model;
    FlymasterSettingsMode mode;
    std::string sentence_start;  // empty: nothing is sent
    std::string box;
  };
  const Case cases[] = {
      {true, "GpsSD", FLYMASTER_SETTINGS_PILOT_DATA, "$PFMPLT,Ann,12,Brand,Model,*", ""},
      {true, "GpsSD", FLYMASTER_SETTINGS_ALTITUDE_ALARM, "$PFMALT,3000,*", ""},
      {true, "GpsSD", FLYMASTER_SETTINGS_IDS, "", "Command available for B1 NAV only"},
      {false, "B1NAV", FLYMASTER_SETTINGS_IDS, "$PFMIDS,12,345,Ann*", ""},
      {false, "B1NAV", FLYMASTER_SETTINGS_PILOT_DATA, "", "Command not available for B1 NAV"},
  };
  for (const Case& c : cases) {
    FlymasterSimScript script;
    script.new_protocol = c.new_protocol;
    script.model = c.model;
    sim.set_script(script);
    sim.clear_record();
    FlymasterSettingsRecord settings;
    settings.mode = c.mode;
    settings.pilot_name = "Ann";
    settings.comp_number = "12";
    settings.civl_id = "345";
    settings.glider_brand = "Brand";
    settings.glider_model = "Model";
    settings.altitude_alarm = 3000;
    flymaster_settings_set(settings);
    const size_t boxes_before = ui.boxes().size();
    GpsDriverBusy = true;
    ASSERT_EQ(gps_job_start(nullptr, JOB_WRITE_SETTINGS, PROTOCOL_FLYMASTER, 0, nullptr, {}, 0), 0);
    ASSERT_TRUE(gps_job_wait_idle(10000));
    EXPECT_FALSE(GpsDriverBusy);  // the job without a callback clears it
    std::string sent;
    for (const std::string& line : sim.lines()) {
      if (line.rfind("$PFMPLT", 0) == 0 || line.rfind("$PFMALT", 0) == 0 ||
          line.rfind("$PFMIDS", 0) == 0)
        sent = line;
    }
    if (c.sentence_start.empty()) {
      EXPECT_EQ(sent, "");
      EXPECT_TRUE(has_box(c.box)) << c.box;
    } else {
      EXPECT_EQ(sent.substr(0, c.sentence_start.size()), c.sentence_start);
      EXPECT_TRUE(ui.has_status("Data sent"));
      // An older instrument that answers only the second request is no error.
      EXPECT_EQ(ui.boxes().size(), boxes_before) << ui.boxes().back().text;
    }
  }
  // Nobody answers either request: one box, nothing sent.
  sim.set_fault(FlymasterSimStage::kIdentity, FlymasterSimFault::kSilence);
  sim.clear_record();
  size_t before = ui.boxes().size();
  GpsDriverBusy = true;
  ASSERT_EQ(gps_job_start(nullptr, JOB_WRITE_SETTINGS, PROTOCOL_FLYMASTER, 0, nullptr, {}, 0), 0);
  ASSERT_TRUE(gps_job_wait_idle(10000));
  std::vector<test::RecordedBox> boxes = ui.boxes();
  ASSERT_EQ(boxes.size(), before + 1);
  EXPECT_EQ(boxes.back().text, "Could not get product data");
  EXPECT_EQ(boxes.back().caption, "Set Flymaster data");
  for (const std::string& line : sim.lines()) EXPECT_EQ(line.find("$PFMALT"), std::string::npos);
}

}  // namespace
}  // namespace kestrix

namespace kestrix {
namespace {

TEST_F(FlymasterJobTest, IdsWriteStart) {
  FlymasterSimScript script;
  script.new_protocol = false;
  script.model = "B1NAV";
  sim.set_script(script);
  // An eighth digit does not fit: nothing starts.
  EXPECT_EQ(flymaster_ids_write_start(nullptr, "Ann", 12345678, -1), -1);
  EXPECT_TRUE(has_box("ID too long (at most 7 digits)"));
  {
    std::lock_guard<std::mutex> lock(outcome.mutex);
    outcome.called = false;
  }
  GpsDriverBusy = true;
  ASSERT_EQ(flymaster_ids_write_start(nullptr, "Ann, the pilot of\r\nlong names", 1234567, -1,
                                      testing::record_job_outcome),
            0);
  {
    std::unique_lock<std::mutex> lock(outcome.mutex);
    ASSERT_TRUE(
        outcome.changed.wait_for(lock, std::chrono::seconds(20), [] { return outcome.called; }));
    EXPECT_EQ(outcome.result, 0);
  }
  std::string sent;
  for (const std::string& line : sim.lines()) {
    if (line.rfind("$PFMIDS", 0) == 0) sent = line;
  }
  // One well-formed sentence: the name cut to 14 characters, its separators blanked.
  EXPECT_EQ(sent.substr(0, sent.find('*')), "$PFMIDS,1234567,,Ann  the pilot");
  EXPECT_EQ(flymaster_settings().mode, FLYMASTER_SETTINGS_IDS);
}

}  // namespace
}  // namespace kestrix

namespace kestrix {
namespace {

TEST_F(FlymasterJobTest, AbortIsAnsweredAtTheNextCheck) {
  FlymasterSimScript script = two_tracks("1.20");
  script.new_protocol = false;
  script.tracks[0].packets = packets(kJuly14, 2000, 777);
  script.byte_delay_us = 300;  // a slow instrument: the transfer takes seconds
  sim.set_script(script);
  EXPECT_TRUE(gps_job_wait_idle(5000));
  GpsDriverBusy = true;
  ASSERT_EQ(gps_job_start(nullptr, JOB_DOWNLOAD_TRACK_LOG, PROTOCOL_FLYMASTER, 0,
                          testing::record_job_outcome, {}, 0),
            0);
  ASSERT_TRUE(sim.wait_line("$PFMDNL,2307", 5000));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const auto asked = std::chrono::steady_clock::now();
  gps_job_abort(nullptr);
  {
    std::unique_lock<std::mutex> lock(outcome.mutex);
    ASSERT_TRUE(
        outcome.changed.wait_for(lock, std::chrono::seconds(5), [] { return outcome.called; }));
    EXPECT_EQ(outcome.result, -1);
  }
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(2));
  EXPECT_TRUE(ui.has_status("Transfer aborted"));
  EXPECT_EQ(track(), nullptr);
  // The instrument is told that the program gives up.
  for (int wait = 0; wait < 100 && (sim.answers().empty() || sim.answers().back() != 0xB3);
       ++wait) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_FALSE(sim.answers().empty());
  EXPECT_EQ(sim.answers().back(), 0xB3);
}

TEST_F(FlymasterJobTest, CompetitionModeChecksTheWaypointNames) {
  static std::vector<std::string> seen;
  seen.clear();
  DriverNotifyHooks hooks;
  hooks.pilot_id_from_waypoint = [](GpsJob& job, const std::string& text, const GeoRad&) {
    seen.push_back(text);
    if (text == "CIVLID 1234") job.civl_id = 1234;
  };
  driver_install_notify_hooks(hooks);
  CompetitionMode = 1;
  FlymasterSimScript script = two_tracks("2.03h");
  script.tracks[0].log = format4_log(kJuly14, 20);
  script.waypoint_bodies = {"PFMWPL,46.5,N,7.25,E,0,CIVLID 1234", "PFMWPL,46.6,N,7.5,E,0,HOME"};
  script.byte_delay_us = 50;  // a slow line changes nothing
  sim.set_script(script);
  EXPECT_EQ(run(JOB_DOWNLOAD_TRACK_LOG), 0);
  driver_install_notify_hooks({});
  CompetitionMode = 0;
  EXPECT_EQ(seen, (std::vector<std::string>{"CIVLID 1234", "HOME"}));
  std::vector<std::string> lines = sim.lines();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[1], "$PFMWPL,*3c");  // before the track list
  EXPECT_EQ(lines[2], "$PFMDNL,LST,*72");
}

}  // namespace
}  // namespace kestrix

// The Brauniger/Flytec driver through the real serial layer against the
// simulated instrument on a pseudo-terminal.
#include "drivers/brauniger/brauniger_driver.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/debug_buffer.h"
#include "core/geodesy.h"
#include "core/program_state.h"
#include "core/timebase.h"
#include "drivers/driver_frame.h"
#include "drivers/track_list.h"
#include "sim/brauniger_sim.h"
#include "support/files.h"
#include "support/temp_folder.h"
#include "support/ui_recorder.h"

namespace kestrix {
namespace {

using sim::BraunigerSim;
using sim::BraunigerSimFault;
using sim::BraunigerSimFlight;
using sim::BraunigerSimRequest;
using sim::BraunigerSimScript;
using test::UiRecorder;

std::string read_fixture(const std::string& name) {
  return testing::read_whole_file(std::string(KESTRIX_FIXTURES_DIR) + "/" + name);
}

BraunigerSimFlight flight(const std::string& list_date, const std::string& start,
                          const std::string& igc) {
  BraunigerSimFlight f;
  f.date = list_date;
  f.start = start;
  f.igc = igc;
  return f;
}

// A box whose text is `text` or, for a text ending in '(', begins with it.
bool has_box(const UiRecorder& ui, const std::string& text) {
  for (const auto& box : ui.boxes()) {
    if (box.text == text || (text.back() == '(' && box.text.rfind(text, 0) == 0)) return true;
  }
  return false;
}

std::string box_texts(const UiRecorder& ui) {
  std::string all;
  for (const auto& box : ui.boxes()) all += "[" + box.caption + ": " + box.text + "]";
  return all;
}

class BraunigerDriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    program_state_reset();
    debug_buffer_clear();
    CommandLine = std::make_unique<CommandLineSession>();
    CommandLine->open_timeout_s = 2;  // one product request
    BraunigerFlightSilenceMs = 400;
  }
  void TearDown() override {
    BraunigerFlightSilenceMs = 2000;
    BraunigerCtrAckWindowMs = 20000;
    BraunigerCtrSilenceMs = kDefaultSilenceWindowMs;
    program_state_reset();
  }
  std::unique_ptr<GpsJob> connected(BraunigerSim& instrument, BraunigerWork& work) {
    auto job = std::make_unique<GpsJob>();
    job->port_name = instrument.port_path();
    EXPECT_EQ(brauniger_product_data(*job, work), 0) << box_texts(ui);
    return job;
  }
  // Product data and the flight list, then the given slots chosen as the
  // command line's TRACK numbers would choose them.
  std::unique_ptr<GpsJob> listed(BraunigerSim& instrument, BraunigerWork& work,
                                 std::initializer_list<int> slots) {
    auto job = std::make_unique<GpsJob>();
    job->port_name = instrument.port_path();
    EXPECT_EQ(brauniger_product_data(*job, work), 0);
    EXPECT_EQ(brauniger_read_track_list(*job), 0);
    work.no_list = false;
    choose(slots);
    EXPECT_EQ(track_select_from_command_line(*job), 0);
    return job;
  }
  void choose(std::initializer_list<int> slots) {
    CommandLine->track_list.fill(-1);
    size_t i = 0;
    for (int slot : slots) CommandLine->track_list[i++] = slot;
  }
  UiRecorder ui;
};

TEST_F(BraunigerDriverTest, ProductDataOnTheInstrumentsLine) {
  BraunigerSimScript script;
  script.device_name = "compeo";
  script.software_version = "2.20";
  BraunigerSim instrument(script);
  BraunigerWork work;
  auto job = connected(instrument, work);
  const sim::LineSettings line = instrument.settings_at_first_request();
  EXPECT_EQ(line.baud_rate, 57600u);
  EXPECT_TRUE(line.ixon);
  EXPECT_TRUE(line.ixoff);
  EXPECT_TRUE(line.raw);
  EXPECT_TRUE(line.eight_bits);
  EXPECT_FALSE(line.crtscts);
  EXPECT_EQ(instrument.requests_without_xon(), 0);
  EXPECT_EQ(instrument.host_checksum_errors(), 0);
  EXPECT_EQ(job->instrument_model, "Compeo");
  EXPECT_EQ(job->instrument_identity, "COMPEO SN1234567 SW2.20");
  EXPECT_EQ(job->instrument_product_line, "Compeo: 1234567");
  EXPECT_TRUE(brauniger_flight_list_available(work.product));
  EXPECT_EQ(ui.product_lines().back(), "COMPEO, SN1234567, SW2.20");
}

TEST_F(BraunigerDriverTest, ProductDataFaults) {
  struct Case {
    BraunigerSimFault fault;
    int attempts;  // TIMEOUT: 2 = one request, 4 = two
    int result;
    const char* box;
  } cases[] = {
      {BraunigerSimFault::kAnswerOnlyRetry, 4, 0, nullptr},
      {BraunigerSimFault::kSilence, 2, -1, "No valid response from GPS"},
      {BraunigerSimFault::kGarbage, 2, -1, "No valid response from GPS"},
      {BraunigerSimFault::kBadChecksum, 2, -1, "No valid response from GPS"},
      {BraunigerSimFault::kCutLine, 2, -1, "No valid response from GPS"},
      // The line held by the instrument: the repeated request cannot go out.
      {BraunigerSimFault::kXoffHeld, 4, -1, "COM port write error"},
  };
  for (const Case& c : cases) {
    BraunigerSim instrument;
    instrument.set_fault(c.fault, BraunigerSimRequest::kProduct);
    CommandLine->open_timeout_s = c.attempts;
    UiRecorder recorder;
    GpsJob job;
    job.port_name = instrument.port_path();
    BraunigerWork work;
    EXPECT_EQ(brauniger_product_data(job, work), c.result) << static_cast<int>(c.fault);
    if (c.box) {
      EXPECT_TRUE(has_box(recorder, c.box)) << box_texts(recorder);
    }
  }
  BraunigerSimScript script;
  script.pilot_name = " ";
  BraunigerSim instrument(script);
  UiRecorder recorder;
  GpsJob job;
  job.port_name = instrument.port_path();
  BraunigerWork work;
  EXPECT_EQ(brauniger_product_data(job, work), -1);
  EXPECT_TRUE(has_box(recorder, "Bad/missing user name")) << box_texts(recorder);
}

TEST_F(BraunigerDriverTest, FlightList) {
  BraunigerSimScript script;
  script.flights = {flight("14.07.23", "10:05:00", ""), flight("13.07.23", "09:00:00", ""),
                    flight("01.01.22", "23:59:59", "")};
  script.flights[1].duration = "01:02:03";
  BraunigerSim instrument(script);
  BraunigerWork work;
  auto job = connected(instrument, work);
  ASSERT_EQ(brauniger_read_track_list(*job), 0);
  SystemTime t;
  timestamp_to_systemtime(TimeStamp{job->track_start_time[1], 0}, t);
  EXPECT_EQ(t.year, 2023);
  EXPECT_EQ(t.day, 13);
  EXPECT_EQ(t.hour, 9);
  EXPECT_EQ(job->track_duration[1], 3723u);
  EXPECT_NE(job->track_start_time[2], 0u);
  EXPECT_EQ(job->track_start_time[3], 0u);
  EXPECT_TRUE(ui.has_status("3 tracks in track list found"));

  // An empty list ends without a box; a bad list line with its box.
  BraunigerSim empty;
  auto job2 = connected(empty, work);
  EXPECT_EQ(brauniger_read_track_list(*job2), -1);
  EXPECT_TRUE(ui.has_status("0 tracks in track list found"));
  script.flights[1].date = "13.7.23";
  BraunigerSim bad(script);
  auto job3 = connected(bad, work);
  EXPECT_EQ(brauniger_read_track_list(*job3), -1);
  EXPECT_TRUE(has_box(ui, "Bad track date parameter"));
}

TEST_F(BraunigerDriverTest, OneFlightIsTheInstrumentsOwnTextByteForByte) {
  // A real flight as the instrument itself wrote it (6932 fixes, a G record).
  const std::string igc = read_fixture("igc/2006-06-10-XXX-3XI-01.IGC");
  ASSERT_GT(igc.size(), 200000u);
  BraunigerSimScript script;
  script.device_name = "5020";
  script.software_version = "1.16";
  script.flights = {flight("10.06.06", "11:47:32", igc)};
  BraunigerSim instrument(script);
  BraunigerWork work;
  auto job = listed(instrument, work, {0});
  BraunigerFlightSilenceMs = 2000;
  ASSERT_EQ(brauniger_read_track(*job, work), 1) << box_texts(ui);
  const TrackLog* track = std::any_cast<TrackLog>(&job->data);
  ASSERT_NE(track, nullptr);
  EXPECT_EQ(track->size(), 6932u);
  ASSERT_TRUE(job->instrument_igc.valid);
  EXPECT_EQ(job->instrument_igc.text, igc);
  EXPECT_EQ(instrument.served_flights().at(0), igc);
  EXPECT_EQ(job->instrument_igc.maker, "FLY");
  EXPECT_EQ(job->instrument_igc.serial, "050");
  EXPECT_EQ(track->front().flags, TRACK_POINT_SEGMENT_START);
  SystemTime first;
  timestamp_to_systemtime(track->front().time, first);
  EXPECT_EQ(first.year, 2006);
  EXPECT_EQ(first.hour, 11);
  EXPECT_EQ(first.minute, 47);
  EXPECT_EQ(first.second, 32);
  // B1147324551198N00613387EA0096400964000
  EXPECT_NEAR(semicircles_to_degrees(track->front().position.latitude), 45 + 51.198 / 60, 1e-6);
  EXPECT_NEAR(semicircles_to_degrees(track->front().position.longitude), 6 + 13.387 / 60, 1e-6);
  EXPECT_EQ(track->front().altitude_pressure, 964);
  EXPECT_EQ(track->front().altitude_gnss, 9640);
  const std::vector<std::string> sent = instrument.host_sentences();
  EXPECT_EQ(sent.back(), "$PBRTR,00*6A");
  EXPECT_TRUE(ui.has_status("6932 points received"));

  // An independent reader of the same text finds the same fixes.
  if (std::system("gpsbabel -V >/dev/null 2>&1") != 0) GTEST_SKIP() << "no gpsbabel";
  testing::ScopedTempFolder temp;
  const std::string base = temp.file("flight");
  testing::write_whole_file(base + ".igc", job->instrument_igc.text);
  ASSERT_EQ(std::system(("gpsbabel -t -i igc -f " + base + ".igc -o unicsv,utc=0 -F " + base +
                         ".csv >/dev/null 2>&1")
                            .c_str()),
            0);
  std::ifstream csv(base + ".csv");
  std::string row;
  std::getline(csv, row);  // No,Latitude,Longitude,Altitude,Date,Time
  size_t i = 0;
  while (i < track->size() && std::getline(csv, row)) {
    int no = 0, year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    double lat = 0, lon = 0, alt = 0;
    ASSERT_EQ(std::sscanf(row.c_str(), "%d,%lf,%lf,%lf,%d/%d/%d,%d:%d:%d", &no, &lat, &lon, &alt,
                          &year, &month, &day, &hour, &minute, &second),
              10)
        << row;
    const TrackPoint& p = (*track)[i++];
    EXPECT_NEAR(semicircles_to_degrees(p.position.latitude), lat, 1e-6) << row;
    EXPECT_NEAR(semicircles_to_degrees(p.position.longitude), lon, 1e-6) << row;
    EXPECT_NEAR(p.altitude_pressure, alt, 0.5) << row;
    SystemTime t;
    timestamp_to_systemtime(p.time, t);
    EXPECT_EQ(t.hour * 3600 + t.minute * 60 + t.second, hour * 3600 + minute * 60 + second) << row;
  }
  EXPECT_EQ(i, track->size());
}

TEST_F(BraunigerDriverTest, ThreeFlightsJoinedAcrossMidnight) {
  BraunigerSimScript script;
  // Slot 0 is the latest flight: it starts after midnight.
  script.flights = {
      flight("15.07.23", "00:10:00", sim::brauniger_sim_igc("150723", 600, 50, true)),
      flight("14.07.23", "23:30:00",
             sim::brauniger_sim_igc("140723", 23 * 3600 + 50 * 60, 120, true, 5)),
      flight("14.07.23", "22:00:00", sim::brauniger_sim_igc("140723", 23 * 3600, 40, true))};
  BraunigerSim instrument(script);
  BraunigerWork work;
  auto job = listed(instrument, work, {2, 0, 1});
  ASSERT_EQ(brauniger_read_track(*job, work), 1) << box_texts(ui);
  const TrackLog* track = std::any_cast<TrackLog>(&job->data);
  ASSERT_NE(track, nullptr);
  ASSERT_EQ(track->size(), 210u);
  for (size_t i = 1; i < track->size(); ++i) {
    ASSERT_LT((*track)[i - 1].time.seconds, (*track)[i].time.seconds) << i;
  }
  // The middle flight crosses midnight: its last fix is on the 15th.
  SystemTime last;
  timestamp_to_systemtime(track->back().time, last);
  EXPECT_EQ(last.day, 15);
  EXPECT_EQ(track->front().flags, TRACK_POINT_SEGMENT_START);
  EXPECT_EQ((*track)[40].flags, 0u);
  // A joined download keeps no instrument text: it is saved through the writer.
  EXPECT_FALSE(job->instrument_igc.valid);
  const std::vector<std::string> sent = instrument.host_sentences();
  ASSERT_GE(sent.size(), 5u);
  EXPECT_EQ(sent[sent.size() - 3], "$PBRTR,00*6A");
  EXPECT_EQ(sent[sent.size() - 2], "$PBRTR,01*6B");
  EXPECT_EQ(sent[sent.size() - 1], "$PBRTR,02*68");
  EXPECT_TRUE(ui.has_status("210 points received"));
}

TEST_F(BraunigerDriverTest, FlightWithoutGRecordIsUnsigned) {
  BraunigerSimScript script;
  script.flights = {
      flight("14.07.23", "10:00:00", sim::brauniger_sim_igc("140723", 36000, 30, false))};
  BraunigerSim instrument(script);
  BraunigerWork work;
  auto job = listed(instrument, work, {0});
  EXPECT_EQ(brauniger_read_track(*job, work), 0);
  EXPECT_TRUE(has_box(ui, "No G-records found"));
  EXPECT_EQ(ui.boxes().back().kind, MSG_KIND_INFO);
  EXPECT_TRUE(job->instrument_igc.valid);  // a success: the text is kept
}

TEST_F(BraunigerDriverTest, FlowControlPausesMidStream) {
  const std::string igc = sim::brauniger_sim_igc("140723", 36000, 300, true);
  BraunigerSimScript script;
  script.flights = {flight("14.07.23", "10:00:00", igc)};
  BraunigerSim instrument(script);
  instrument.set_fault(BraunigerSimFault::kSlow, BraunigerSimRequest::kFlight);
  instrument.set_slow_pause_ms(250);
  BraunigerWork work;
  auto job = listed(instrument, work, {0});
  ASSERT_EQ(brauniger_read_track(*job, work), 1) << box_texts(ui);
  EXPECT_EQ(std::any_cast<TrackLog>(&job->data)->size(), 300u);
  EXPECT_EQ(job->instrument_igc.text, igc);  // no XON or XOFF in the text
  EXPECT_TRUE(ui.has_status("Track position 101"));
}

TEST_F(BraunigerDriverTest, GateRefusedReadsTheLatestFlight) {
  BraunigerSimScript script;
  script.device_name = "COMPEO";
  script.software_version = "2.19";
  script.flights = {
      flight("14.07.23", "10:00:00", sim::brauniger_sim_igc("140723", 36000, 12, true))};
  BraunigerSim instrument(script);
  BraunigerWork work;
  auto job = connected(instrument, work);
  ASSERT_FALSE(brauniger_flight_list_available(work.product));
  work.no_list = true;
  track_select(*job, 0);
  ASSERT_EQ(brauniger_read_track(*job, work), 1) << box_texts(ui);
  EXPECT_EQ(instrument.host_sentences().back(), "$PBRIGC,*21");
  EXPECT_TRUE(ui.has_status("Requesting track log"));
}

TEST_F(BraunigerDriverTest, ChoiceErrors) {
  BraunigerSimScript script;
  script.flights = {
      flight("14.07.23", "10:00:00", sim::brauniger_sim_igc("140723", 36000, 12, true))};
  BraunigerSim instrument(script);
  BraunigerWork work;
  auto job = connected(instrument, work);
  work.no_list = false;
  // Nothing chosen (TRACK numbers that name empty slots) is no success.
  EXPECT_EQ(brauniger_read_track(*job, work), -1);
  EXPECT_TRUE(has_box(ui, "No track chosen"));
  track_select(*job, 100);
  EXPECT_EQ(brauniger_read_track(*job, work), -1);
  EXPECT_TRUE(has_box(ui, "Track 101 cannot be requested (only tracks 1 to 100)"));
  EXPECT_FALSE(job->data.has_value());
}

// Every fault of a flight ends in its box, with no track and no text.
TEST_F(BraunigerDriverTest, FlightFaults) {
  const std::string igc = sim::brauniger_sim_igc("140723", 36000, 200, true);
  struct Case {
    BraunigerSimFault fault;
    const char* box;
  } cases[] = {
      {BraunigerSimFault::kSilence, "No points detected"},
      {BraunigerSimFault::kGarbage, "E205 Bad record type ("},
      {BraunigerSimFault::kCutLine, "E208 Track log transfer cut off"},
      {BraunigerSimFault::kCutAtLineEnd, "E208 Track log transfer cut off"},
  };
  for (const Case& c : cases) {
    BraunigerSimScript script;
    script.flights = {flight("14.07.23", "10:00:00", igc)};
    BraunigerSim instrument(script);
    instrument.set_fault(c.fault, BraunigerSimRequest::kFlight);
    UiRecorder recorder;
    BraunigerWork work;
    auto job = listed(instrument, work, {0});
    EXPECT_EQ(brauniger_read_track(*job, work), -1) << c.box;
    EXPECT_TRUE(has_box(recorder, c.box)) << box_texts(recorder);
    EXPECT_FALSE(job->data.has_value());
    EXPECT_FALSE(job->instrument_igc.valid);
  }
}

// The instrument stops after i bytes of the flight, for i across the text:
// every run ends in a box, never in a track.
TEST_F(BraunigerDriverTest, CutPointSweep) {
  const std::string igc = sim::brauniger_sim_igc("140723", 36000, 40, true);
  BraunigerFlightSilenceMs = 250;
  for (size_t cut = 0; cut < igc.size(); cut += igc.size() / 9 + 1) {
    BraunigerSimScript script;
    script.flights = {flight("14.07.23", "10:00:00", igc)};
    BraunigerSim instrument(script);
    instrument.set_fault(BraunigerSimFault::kCutLine, BraunigerSimRequest::kFlight);
    instrument.set_cut_after(cut);
    UiRecorder recorder;
    BraunigerWork work;
    auto job = listed(instrument, work, {0});
    EXPECT_EQ(brauniger_read_track(*job, work), -1) << cut;
    EXPECT_FALSE(recorder.boxes().empty()) << cut;
    EXPECT_FALSE(job->data.has_value()) << cut;
  }
}

TEST_F(BraunigerDriverTest, WaypointRoundTrip) {
  BraunigerSimScript script;
  script.waypoint_sentences = {
      sim::brauniger_sim_waypoint("4712.500", 'N', "00830.250", 'E', "ABC", "NAME", 1234),
      sim::brauniger_sim_waypoint("4601.125", 'S', "07001.500", 'W', "", "south point", -10),
      sim::brauniger_sim_waypoint("0000.000", 'N', "17959.999", 'E', "EDGE", "Edge of the world",
                                  0)};
  BraunigerSim instrument(script);
  BraunigerWork work;
  auto job = connected(instrument, work);
  ASSERT_EQ(brauniger_read_waypoints(*job, 0), 0) << box_texts(ui);
  WaypointArray got = std::any_cast<WaypointArray>(job->data);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].id, "ABC");
  EXPECT_EQ(got[1].id, "SOUTH");
  EXPECT_EQ(got[1].name, "SOUTH POINT");
  EXPECT_EQ(got[1].altitude, -10);
  EXPECT_TRUE(ui.has_status("3 waypoints received"));

  // The same waypoints back to the instrument.
  job->data = got;
  ASSERT_EQ(brauniger_upload_waypoints(*job), 0);
  ASSERT_TRUE(instrument.pty().wait_received(1, 100));
  std::vector<std::string> uploads;
  for (int i = 0; i < 100 && (uploads = instrument.waypoint_uploads()).size() < 3; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(uploads.size(), 3u);
  EXPECT_EQ(uploads[0] + "\r\n",
            sim::brauniger_sim_sentence("PBRWPR,4712.500,N,00830.250,E,,NAME             ,1234"));
  EXPECT_EQ(uploads[1] + "\r\n",
            sim::brauniger_sim_sentence("PBRWPR,4601.125,S,07001.500,W,,SOUTH POINT      ,0000"));
  EXPECT_EQ(uploads[2] + "\r\n",
            sim::brauniger_sim_sentence("PBRWPR,0000.000,N,17959.999,E,,EDGE OF THE WORLD,0000"));
  EXPECT_EQ(instrument.host_checksum_errors(), 0);
  EXPECT_TRUE(ui.has_status("Waypoint 3 sent"));
}

TEST_F(BraunigerDriverTest, WaypointFaults) {
  BraunigerSimScript script;
  script.waypoint_sentences = {
      sim::brauniger_sim_waypoint("4712.500", 'N', "00830.250", 'E', "ABC", "NAME", 1234)};
  {
    BraunigerSim instrument(script);
    instrument.set_fault(BraunigerSimFault::kBadChecksum, BraunigerSimRequest::kWaypoints);
    BraunigerWork work;
    auto job = connected(instrument, work);
    EXPECT_EQ(brauniger_read_waypoints(*job, 0), -1);
    EXPECT_TRUE(has_box(ui, "E302 Format error 20")) << box_texts(ui);
  }
  {
    BraunigerSim instrument(script);
    instrument.set_fault(BraunigerSimFault::kSilence, BraunigerSimRequest::kWaypoints);
    BraunigerWork work;
    auto job = connected(instrument, work);
    const size_t boxes = ui.boxes().size();
    EXPECT_EQ(brauniger_read_waypoints(*job, 0), -1);
    EXPECT_EQ(ui.boxes().size(), boxes);  // nothing came: the Status line says so
    EXPECT_TRUE(ui.has_status("0 waypoints received"));
  }
  {
    // A held line stops the upload at the first sentence that cannot go out.
    BraunigerSim instrument(script);
    BraunigerWork work;
    auto job = connected(instrument, work);
    WaypointArray list(3);
    for (auto& w : list) waypoint_set_name(w, "W");
    job->data = list;
    instrument.pty().hold_xoff();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(brauniger_upload_waypoints(*job), -1);
    EXPECT_TRUE(ui.has_status("0 waypoints sent"));
  }
}

// ---- Airspaces --------------------------------------------------------------------------------

AirspaceArray upload_set() {
  AirspaceArray list(4);
  list[0].name = "POLYGON";
  list[0].floor_text = "GND";
  list[0].warning_distance = 200;
  for (int i = 0; i < 4; ++i) {
    AirspaceElement p;
    p.kind = ELEMENT_POINT;
    p.latitude = 47.1 + i * 0.0123457;
    p.longitude = -8.2 - i * 0.0234567;
    list[0].elements.push_back(p);
  }
  list[1].name = "CIRCLE";
  list[1].floor_text = "FL95";
  AirspaceElement c;
  c.kind = ELEMENT_CIRCLE;
  c.latitude = -33.5;
  c.longitude = 151.25;
  c.radius = 5000;
  list[1].elements.push_back(c);
  list[2].name = "ARCS";
  list[2].floor_text = "2000 MSL";
  AirspaceElement two;
  two.kind = ELEMENT_ARC_TWO_POINTS;
  two.latitude = 46.0;
  two.longitude = 7.0;
  two.arc_start_latitude = 46.05;
  two.arc_start_longitude = 7.0;
  two.arc_end_latitude = 46.0;
  two.arc_end_longitude = 7.07;
  two.direction = '+';
  AirspaceElement bearings;
  bearings.kind = ELEMENT_ARC_BEARINGS;
  bearings.latitude = 47.0;
  bearings.longitude = 11.9;
  bearings.radius = 5000;
  bearings.start_bearing = 300;
  bearings.end_bearing = 60;
  bearings.direction = '-';
  list[2].elements = {two, bearings};
  list[3].name = "EMPTY";  // no elements: skipped
  for (auto& a : list) a.selected = 1;
  return list;
}

// The job data of an upload.
AirspaceUpload upload_of(AirspaceArray airspaces) {
  AirspaceUpload upload;
  upload.airspaces = std::move(airspaces);
  return upload;
}

TEST_F(BraunigerDriverTest, AirspaceRoundTrip) {
  BraunigerSim instrument;
  BraunigerWork work;
  auto job = connected(instrument, work);
  job->data = upload_of(upload_set());
  ASSERT_EQ(brauniger_upload_ctr(*job), 0) << box_texts(ui);
  const std::vector<std::string> lines = instrument.ctr_uploads();
  ASSERT_EQ(lines.size(), 6u + 3u + 8u);
  EXPECT_EQ(instrument.host_checksum_errors(), 0);
  EXPECT_TRUE(ui.has_status("CTR transfer ok"));

  // What the instrument stored comes back as its download.
  BraunigerSimScript script;
  for (std::string line : lines) {
    line.replace(0, 8, "$PBRCTR");
    script.ctr_sentences.push_back(sim::brauniger_sim_sentence(line.substr(1, line.find('*') - 1)));
  }
  BraunigerSim stored(script);
  auto job2 = connected(stored, work);
  ASSERT_EQ(brauniger_read_ctr_list(*job2), 0) << box_texts(ui);
  const AirspaceArray got = std::any_cast<AirspaceArray>(job2->data);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_TRUE(ui.has_status("3 CTR(s) received"));
  const AirspaceArray sent = upload_set();
  const double thousandth = 1.0 / 60000;  // of a minute, in degrees
  for (size_t a = 0; a < 2; ++a) {
    EXPECT_EQ(got[a].name, sent[a].name);
    EXPECT_EQ(got[a].floor_text, sent[a].floor_text);
    ASSERT_EQ(got[a].elements.size(), sent[a].elements.size());
    for (size_t e = 0; e < got[a].elements.size(); ++e) {
      EXPECT_NEAR(got[a].elements[e].latitude, sent[a].elements[e].latitude, thousandth);
      EXPECT_NEAR(got[a].elements[e].longitude, sent[a].elements[e].longitude, thousandth);
    }
  }
  EXPECT_EQ(got[1].elements[0].radius, 5000);
  ASSERT_EQ(got[2].elements.size(), 2u);
  const AirspaceElement& two = got[2].elements[0];
  EXPECT_EQ(two.kind, ELEMENT_ARC_TWO_POINTS);
  EXPECT_NEAR(two.arc_start_latitude, 46.05, thousandth);
  EXPECT_NEAR(two.arc_end_longitude, 7.07, thousandth);
  EXPECT_EQ(two.direction, '+');
  // The bearing arc comes back as an arc through two points 5000 m from its
  // centre at the true bearings 300 and 60 degrees.
  const AirspaceElement& arc = got[2].elements[1];
  EXPECT_EQ(arc.kind, ELEMENT_ARC_TWO_POINTS);
  EXPECT_EQ(arc.direction, '-');
  const double d = kPi / 180;
  double metres = 0;
  ASSERT_EQ(
      geo_distance_vincenty({47.0 * d, 11.9 * d},
                            {arc.arc_start_latitude * d, arc.arc_start_longitude * d}, metres),
      0);
  EXPECT_NEAR(metres, 5000, 2.0);  // a thousandth of a minute is under 2 m
  double start_lat = 0, start_lon = 0, end_lat = 0, end_lon = 0;
  ASSERT_TRUE(brauniger_ctr_arc_point(47.0, 11.9, 5000, 300, start_lat, start_lon));
  ASSERT_TRUE(brauniger_ctr_arc_point(47.0, 11.9, 5000, 60, end_lat, end_lon));
  EXPECT_NEAR(arc.arc_start_latitude, start_lat, thousandth);
  EXPECT_NEAR(arc.arc_start_longitude, start_lon, thousandth);
  EXPECT_NEAR(arc.arc_end_latitude, end_lat, thousandth);
  EXPECT_NEAR(arc.arc_end_longitude, end_lon, thousandth);
}

TEST_F(BraunigerDriverTest, AirspaceAcknowledgements) {
  struct Case {
    const char* statuses;
    const char* box;
    size_t airspaces_sent;
  } cases[] = {
      {"2", "Plausibility error", 1},      {"13", "No further memory", 2},
      {"4", "No more writing allowed", 1}, {"5", "NMEA syntax error", 1},
      {"x", "Unknown ack. status", 1},
  };
  for (const Case& c : cases) {
    BraunigerSimScript script;
    script.ack_statuses = c.statuses;
    BraunigerSim instrument(script);
    UiRecorder recorder;
    BraunigerWork work;
    GpsJob job;
    job.port_name = instrument.port_path();
    ASSERT_EQ(brauniger_product_data(job, work), 0);
    job.data = upload_of(upload_set());
    EXPECT_EQ(brauniger_upload_ctr(job), -1) << c.box;
    EXPECT_TRUE(has_box(recorder, c.box)) << box_texts(recorder);
    // The remaining airspaces are not sent.
    size_t names = 0;
    for (const std::string& line : instrument.ctr_uploads()) names += line.find(",000,") == 12;
    EXPECT_EQ(names, c.airspaces_sent) << c.box;
  }
}

TEST_F(BraunigerDriverTest, AirspaceAcknowledgementTimesOutAfterTwentySeconds) {
  BraunigerSim instrument;
  instrument.set_fault(BraunigerSimFault::kSilence, BraunigerSimRequest::kCtrAck);
  BraunigerWork work;
  auto job = connected(instrument, work);
  AirspaceArray one = upload_set();
  one.resize(1);
  job->data = upload_of(one);
  const uint32_t start = tick_count_ms();
  EXPECT_EQ(brauniger_upload_ctr(*job), -1);
  const uint32_t waited = tick_count_ms() - start;
  EXPECT_GE(waited, 20000u);
  EXPECT_LT(waited, 23000u);
  EXPECT_TRUE(has_box(ui, "Missing CTR upload ack."));
}

TEST_F(BraunigerDriverTest, AirspaceDownloadFaults) {
  BraunigerSimScript script;
  script.ctr_sentences = {
      sim::brauniger_sim_sentence("PBRCTR,003,000,CIRCLE,0200"),
      sim::brauniger_sim_sentence("PBRCTR,003,001,GND"),
      sim::brauniger_sim_sentence("PBRCTR,003,002,C,4712.500,N,00830.250,E,05000")};
  struct Case {
    BraunigerSimFault fault;
    const char* box;
  } cases[] = {
      {BraunigerSimFault::kBadChecksum, "E703 Format error 5"},
      {BraunigerSimFault::kCutLine, "E704 Timeout while waiting for CTR data"},
      {BraunigerSimFault::kSilence, "E704 Timeout while waiting for CTR data"},
  };
  BraunigerCtrSilenceMs = 500;
  for (const Case& c : cases) {
    BraunigerSim instrument(script);
    instrument.set_fault(c.fault, BraunigerSimRequest::kCtrList);
    UiRecorder recorder;
    BraunigerWork work;
    GpsJob job;
    job.port_name = instrument.port_path();
    ASSERT_EQ(brauniger_product_data(job, work), 0);
    EXPECT_EQ(brauniger_read_ctr_list(job), -1) << c.box;
    EXPECT_TRUE(has_box(recorder, c.box)) << box_texts(recorder);
    EXPECT_FALSE(job.data.has_value());
  }
}

}  // namespace
}  // namespace kestrix

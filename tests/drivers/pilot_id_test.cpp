// The pilot IDs coded into waypoint positions: the whole range round trip,
// the positions that decode to nothing, the waypoint scan's rules and the
// waypoints an upload carries.
#include "drivers/pilot_id.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/program_state.h"
#include "core/ui_bridge.h"

namespace kestrix {
namespace {

// One second of arc in radians, pi / 648000.
constexpr double kArcSecond = 4.848136811095e-6;

// The parts are not limited to one digit, so the tests can also build positions that no number
// gives. Southern and western angles are made by a minus sign in front of the call.
double dms(int degrees, int minutes, int seconds) {
  return (degrees * 3600 + minutes * 60 + seconds) * kArcSecond;
}

TEST(PilotIdPosition, EveryNumberRoundTrips) {
  double lat = 0, lon = 0;
  // The last three digits are the latitude's degrees, minutes and seconds, the digits before them
  // the longitude's: 234567 gives 5, 6, 7 and 2, 3, 4.
  pilot_id_to_position(234567, lat, lon);
  EXPECT_DOUBLE_EQ(lat, dms(5, 6, 7));
  EXPECT_DOUBLE_EQ(lon, dms(2, 3, 4));
  pilot_id_to_position(0, lat, lon);
  EXPECT_EQ(lat, 0);
  EXPECT_EQ(lon, 0);
  for (int32_t n = 0; n < kPilotIdLimit; ++n) {
    pilot_id_to_position(n, lat, lon);
    if (pilot_id_from_position(lat, lon) != n) {
      ADD_FAILURE() << n << " decodes to " << pilot_id_from_position(lat, lon);
      // Stops at the first mismatch, since a broken conversion would otherwise report millions.
      break;
    }
  }
}

TEST(PilotIdPosition, PositionsThatAreNoCode) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* what;
    double lat, lon;
  } cases[] = {
      {"latitude seconds 10", dms(5, 6, 10), 0},
      {"latitude minutes 10", dms(5, 10, 0), 0},
      {"latitude degrees 10", dms(10, 0, 0), 0},
      {"longitude seconds 10", 0, dms(2, 3, 10)},
      {"longitude minutes 10", 0, dms(2, 10, 4)},
      {"longitude 180 degrees", 0, dms(180, 0, 0)},
      {"south", -dms(1, 0, 0), 0},
      {"west", 0, -dms(1, 0, 0)},
      {"latitude not a number", nan, 0},
      {"longitude not a number", 0, nan},
      {"infinite", std::numeric_limits<double>::infinity(), 0},
      {"far beyond any code", 0, 1e300},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pilot_id_from_position(c.lat, c.lon), -1) << c.what;
  }
  // The largest code: 179, 9, 9 in the longitude and 9, 9, 9 in the latitude.
  EXPECT_EQ(pilot_id_from_position(dms(9, 9, 9), dms(179, 9, 9)), 17999999);
}

class PilotIdScan : public ::testing::Test {
 protected:
  void SetUp() override {
    program_state_reset();
    CompetitionMode = 1;
  }
  void TearDown() override { program_state_reset(); }
  // Gives the scan a waypoint whose position holds the number, whatever its ID is.
  void scan(const std::string& id, int32_t number) {
    double lat = 0, lon = 0;
    pilot_id_to_position(number, lat, lon);
    pilot_id_from_waypoint(job_, id, GeoRad{lat, lon});
  }
  GpsJob job_;
  std::vector<std::string> product_lines_;
  // Collects the product lines sent during the test. It is declared behind the list it writes to,
  // so it is destroyed before the list.
  ScopedNoticeHandler<ProductLineNotice> product_{
      [this](const ProductLineNotice& n) { product_lines_.push_back(n.text); }};
};

TEST_F(PilotIdScan, BothNumbersWhicheverComesFirst) {
  scan("CIVLID", 456);
  // This position decodes to 7, but the ID is neither of the two looked for, so it adds no product
  // line.
  scan("TAKEOF", 7);
  scan("COMPID", 123);
  EXPECT_EQ(job_.comp_id, 123);
  EXPECT_EQ(job_.civl_id, 456);
  EXPECT_EQ(product_lines_,
            (std::vector<std::string>{"CIVL ID = 456", "Comp ID = 123, CIVL ID = 456"}));
  // A position that is no code leaves the number found.
  pilot_id_from_waypoint(job_, "COMPID", GeoRad{dms(5, 6, 10), 0});
  EXPECT_EQ(job_.comp_id, 123);
}

TEST_F(PilotIdScan, NothingOutsideCompetitionMode) {
  CompetitionMode = 0;
  scan("COMPID", 123);
  EXPECT_EQ(job_.comp_id, -1);
  EXPECT_TRUE(product_lines_.empty());
}

TEST_F(PilotIdScan, TheNumberedWaypointRule) {
  CompetitionSpecial = 1;
  struct Case {
    // The number is read from the ID behind the '-' up to the first character that is no digit, so
    // "-4x2" gives 4. 0 is a valid number, and one too large is refused rather than cut.
    const char* id;
    int32_t comp_id;
  } cases[] = {{"-42", 42}, {"-4x2", 4},    {"-", -1}, {"-x", -1},
               {"42", -1},  {"COMPID", -1}, {"-0", 0}, {"-99999999999", -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    // The job is shared by all cases, so the number found before must be cleared.
    job_.comp_id = -1;
    scan(c.id, 123);  // the position of a COMPID 123 is ignored in this mode
    EXPECT_EQ(job_.comp_id, c.comp_id);
    EXPECT_EQ(job_.civl_id, -1);
  }
}

TEST(PilotIdWaypoints, OrderContentAndRefusals) {
  // The result is optional: an empty list means there is nothing to send, no list at all means a
  // refusal.
  auto all = pilot_id_waypoints(123, 456, true, 1000);
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 3u);
  EXPECT_EQ((*all)[0].id, "COMPID");
  EXPECT_EQ((*all)[0].name, "COMPID 123");
  EXPECT_EQ((*all)[1].id, "CIVLID");
  EXPECT_EQ((*all)[1].name, "CIVLID 456");
  EXPECT_EQ((*all)[2].id, "-123");
  EXPECT_EQ((*all)[2].name, "-123");
  // The number is in this waypoint's ID, so its position carries no code.
  EXPECT_EQ((*all)[2].position.latitude, 0);
  for (const Waypoint& w : *all) {
    EXPECT_EQ(w.time, 1000u);
    EXPECT_EQ(w.altitude, 0);
    EXPECT_EQ(w.kind, WAYPOINT_POINT);
  }
  GeoRad back;
  semicircles_to_radians((*all)[1].position, back);
  // An arc second is about 3314 semicircles, so rounding to whole ones does not disturb the code.
  EXPECT_EQ(pilot_id_from_position(back.latitude, back.longitude), 456);

  EXPECT_EQ(pilot_id_waypoints(-1, 456, true, 0)->size(), 1u);  // no "-NNN" without a comp ID
  EXPECT_EQ(pilot_id_waypoints(5, -1, false, 0)->size(), 1u);
  EXPECT_TRUE(pilot_id_waypoints(-1, -1, true, 0)->empty());
  std::string refusal;
  // "-100000" would have seven characters, one more than COMPID. Without the numbered waypoint the
  // same ID is accepted.
  EXPECT_FALSE(pilot_id_waypoints(100000, -1, true, 0, &refusal));
  EXPECT_EQ(refusal, "Comp ID too large for a -NNN waypoint");
  EXPECT_TRUE(pilot_id_waypoints(100000, -1, false, 0));
  EXPECT_FALSE(pilot_id_waypoints(-1, kPilotIdLimit, false, 0, &refusal));
  EXPECT_EQ(refusal, "CIVL ID too large for a waypoint");
}

}  // namespace
}  // namespace kestrix

// The airspace records (the window calls them CTRs): one outline of points,
// arcs and circles with its name, class, floor and ceiling, as read from
// OpenAir text or received from an instrument.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kestrix {

// The class decoded from the AC text, compared without regard to case.
enum AirspaceClass : int32_t {
  AIRSPACE_CLASS_A = 0,
  AIRSPACE_CLASS_B = 1,
  AIRSPACE_CLASS_C = 2,
  AIRSPACE_CLASS_D = 3,
  AIRSPACE_CLASS_E = 4,
  AIRSPACE_CLASS_P = 5,
  AIRSPACE_CLASS_Q = 6,
  AIRSPACE_CLASS_R = 7,
  AIRSPACE_CLASS_W = 8,
  AIRSPACE_CLASS_CTR = 9,
  AIRSPACE_CLASS_CTZ = 10,
  AIRSPACE_CLASS_GP = 11,
  AIRSPACE_CLASS_OTHER = 12,
};

AirspaceClass airspace_class_from_text(std::string_view class_text);

enum AirspaceElementKind : int32_t {
  ELEMENT_POINT = 0,           // DP
  ELEMENT_ARC_TWO_POINTS = 1,  // DB
  ELEMENT_ARC_BEARINGS = 2,    // DA
  ELEMENT_CIRCLE = 3,          // DC
};

// One outline element. Degrees, north and east positive: the point itself
// for ELEMENT_POINT, the centre for the other kinds. Fields a kind does not
// use stay 0.
struct AirspaceElement {
  AirspaceElementKind kind = ELEMENT_POINT;
  double latitude = 0;
  double longitude = 0;
  double arc_start_latitude = 0;  // DB
  double arc_start_longitude = 0;
  double arc_end_latitude = 0;
  double arc_end_longitude = 0;
  int32_t radius = 0;        // DA, DC: metres
  double start_bearing = 0;  // DA: degrees from true north, 0 to 360
  double end_bearing = 0;
  char direction = 0;  // DA, DB: '+' clockwise, '-' counterclockwise
  friend bool operator==(const AirspaceElement&, const AirspaceElement&) = default;
};

inline constexpr size_t kAirspaceNameLength = 50;      // characters
inline constexpr size_t kAirspaceAltitudeLength = 49;  // characters as read (one may be inserted)
inline constexpr size_t kAirspaceClassLength = 10;     // characters
inline constexpr size_t kAirspaceUploadNameLength = 17;
inline constexpr int32_t kAirspaceDefaultWarningDistance = 200;  // metres
inline constexpr int32_t kAirspaceNoticeDy = 3;

struct AirspaceRecord {
  std::string name;          // AN, blanks collapsed, at most 50 characters (UTF-8)
  int32_t name_length = 0;   // characters in `name` when it was read
  std::string ceiling_text;  // AH as written, unit normalised
  std::string floor_text;    // AL as written (the floor remark), unit normalised
  std::string class_text;    // AC as written, at most 10 characters
  AirspaceClass class_code = AIRSPACE_CLASS_A;
  int32_t start_line = 0;  // the line whose record opened the airspace, from 1
  int32_t notice_kind = 0;
  int32_t selected = 0;  // 1 when selected in the airspace view (ctr_mark_selected)
  int32_t warning_distance = kAirspaceDefaultWarningDistance;  // metres
  double floor_m = 0;
  double ceiling_m = 0;
  std::string upload_name;                // 17 characters, unique among the selected
  std::vector<AirspaceElement> elements;  // the outline in source order
};

// The program's airspace list is one of these, in reading order.
using AirspaceArray = std::vector<AirspaceRecord>;

// The data of an airspace upload job: a copy of the list with its selection
// marks, and the segment error the polylines are made with.
struct AirspaceUpload {
  AirspaceArray airspaces;
  uint32_t segment_error = 10;
};

}  // namespace kestrix

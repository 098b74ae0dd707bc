#include "commands/rotate_commands.h"

#include <cmath>

#include "analysis/rotation.h"
#include "commands/track_download_commands.h"
#include "commands/track_file_commands.h"
#include "core/program_state.h"
#include "core/text_parse.h"
#include "core/ui_bridge.h"

namespace kestrix {

GeoSemi RotateStart{738402973, 109070960};
GeoSemi RotateEnd{741584430, 75095647};

void rotate_track_reset() {
  RotateStart = GeoSemi{738402973, 109070960};
  RotateEnd = GeoSemi{741584430, 75095647};
}

namespace {

constexpr const char* kRotateCaption = "Rotate track log";
constexpr const char* kDecodeCaption = "Decode position";
// One arc-second in semicircles.
constexpr double kArcSecond = 3314.017975309;

std::string shown(const GeoSemi& position, bool latitude) {
  GeoPairI32 hundredths;
  semicircles_to_arcsec_hundredths(position, hundredths);
  return format_lat_lon_dms(latitude ? hundredths.latitude : hundredths.longitude,
                            latitude ? 1 : 0);
}

bool read_field(WindowHandle owner, const std::string& text, int latitude, const char* missing,
                const char* bad, double& radians) {
  bool blank = true;
  for (char c : text) blank = blank && c == ' ';
  if (blank) {
    msg_error(owner, missing, kDecodeCaption);
    return false;
  }
  if (text.size() > kRotateEditLimit || parse_lat_lon_dms(text, latitude, radians) != 0) {
    msg_error(owner, bad, kDecodeCaption);
    return false;
  }
  return true;
}

}  // namespace

RotateTrackFields rotate_track_dialog_fields() {
  return {shown(RotateStart, true), shown(RotateStart, false), shown(RotateEnd, true),
          shown(RotateEnd, false)};
}

bool rotate_track_dialog_accept(WindowHandle owner, const RotateTrackFields& fields) {
  GeoRad start, end;
  if (!read_field(owner, fields[0], 1, "Missing start latitude input", "Bad start latitude input",
                  start.latitude) ||
      !read_field(owner, fields[1], 0, "Missing start longitude input", "Bad start longitude input",
                  start.longitude) ||
      !read_field(owner, fields[2], 1, "Missing end latitude input", "Bad end latitude input",
                  end.latitude) ||
      !read_field(owner, fields[3], 0, "Missing end longitude input", "Bad end longitude input",
                  end.longitude)) {
    return false;
  }
  GeoSemi start_semi, end_semi;
  radians_to_semicircles(start, start_semi);
  radians_to_semicircles(end, end_semi);
  const double d_lat = std::fabs(static_cast<double>(start_semi.latitude) - end_semi.latitude);
  const double d_lon = std::fabs(static_cast<double>(start_semi.longitude) - end_semi.longitude);
  if (d_lat < kArcSecond && d_lon < kArcSecond) {
    msg_error(owner, "Positions are too close", kDecodeCaption);
    return false;
  }
  // A start at a pole, or an end opposite the start, gives no direction.
  double angle = 0, cosine = 0, sine = 0;
  if (rotate_track_reference(start, end, angle, cosine, sine) != 0) {
    msg_error(owner, "No direction from start to end", kDecodeCaption);
    return false;
  }
  RotateStart = start_semi;
  RotateEnd = end_semi;
  return true;
}

int cmd_track_rotate(WindowHandle owner) {
  if (require_view_mode(owner, kRotateCaption, VIEW_TRACK_LOG) != 0) return -1;
  if (CurrentTrack.empty()) {
    msg_error(owner, "No positions loaded", kRotateCaption);
    return -1;
  }
  TrackLog points;
  const int count = collect_selected_or_say(owner, kRotateCaption, points);
  if (count <= 0) return -1;
  if (count == 1 &&
      msg_ok_cancel(owner, "Only one position selected, continue ?", kRotateCaption) != MSG_OK) {
    return -1;
  }
  if (command_line_hidden()) return -1;
  RotateTrackDialog dialog;
  dialog.owner = owner;
  dialog.fields = rotate_track_dialog_fields();
  if (ui_ask(dialog) != 0) return -1;

  GeoRad start, end;
  semicircles_to_radians(RotateStart, start);
  semicircles_to_radians(RotateEnd, end);
  double angle = 0, cosine = 0, sine = 0;
  if (rotate_track_reference(start, end, angle, cosine, sine) != 0) {
    msg_error(owner, "No direction from start to end", kRotateCaption);
    return -1;
  }
  for (TrackPoint& point : points) {
    GeoRad from, to;
    semicircles_to_radians(point.position, from);
    rotate_track_point(start, from, to, cosine, sine);
    radians_to_semicircles(to, point.position);
  }
  const int32_t pressure = TrackHasPressureAltitude;
  free_track_log();
  TrackHasPressureAltitude = pressure;
  CurrentTrack = std::move(points);
  InstrumentIdentity.clear();
  TrackProtocol = 0;
  if (auto& show = track_command_hooks().show_track_log) show(owner);
  return 0;
}

}  // namespace kestrix

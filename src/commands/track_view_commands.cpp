#include "commands/track_view_commands.h"

#include "commands/track_file_commands.h"
#include "core/program_state.h"

namespace kestrix {

namespace {

// The selected points, or -1 after the box that says why there are not two.
int selected_points(WindowHandle owner, const char* caption, TrackLog& points) {
  if (require_view_mode(owner, caption, VIEW_TRACK_LOG) != 0 || CurrentTrack.empty()) return -1;
  const int n = track_collect_selected_points(owner, points);
  const char* fault = n < 0    ? "Track log memory allocation"
                      : n == 0 ? "No positions selected"
                      : n == 1 ? "Less than 2 positions selected"
                               : nullptr;
  if (fault) {
    msg_error(owner, fault, caption);
    return -1;
  }
  return 0;
}

}  // namespace

int track_view_collect(WindowHandle owner, TrackPlan& plan) {
  TrackLog points;
  if (selected_points(owner, "Show track", points) != 0) return -1;
  plan = track_plan_build(points);
  return 0;
}

const char* vario_view_caption(int type) {
  switch (type) {
    case VARIO_VIEW_VARIO:
      return "Show vario";
    case VARIO_VIEW_GLIDE:
      return "Show glide";
    case VARIO_VIEW_POLAR:
      return "Show polar";
    default:
      return nullptr;
  }
}

int vario_view_collect(WindowHandle owner, int type, VarioData& data) {
  const char* caption = vario_view_caption(type);
  if (!caption) return -1;
  TrackLog points;
  if (selected_points(owner, caption, points) != 0) return -1;
  const std::string fault = vario_data_build(points, TrackHasPressureAltitude != 0, type, data);
  if (!fault.empty()) {
    msg_error(owner, fault.c_str(), caption);
    return -1;
  }
  return 0;
}

}  // namespace kestrix

// What "Show &Track" and the vario, glide and polar Show commands do before
// a window opens: the checks, their boxes and the data the view draws.
#pragma once

#include "analysis/track_plan.h"
#include "analysis/vario_graph.h"
#include "core/messages.h"

namespace kestrix {

// The track-log view must be shown with a loaded track and at least two
// selected points: 0 with their plan, else -1 (after the box, if any).
int track_view_collect(WindowHandle owner, TrackPlan& plan);

// "Show vario", "Show glide", "Show polar"; null for any other type.
const char* vario_view_caption(int type);
// The checks of a Show command and the samples of its view: 0, else -1
// (after the box, if any).
int vario_view_collect(WindowHandle owner, int type, VarioData& data);

}  // namespace kestrix

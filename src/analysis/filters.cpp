#include "analysis/filters.h"

#include <cstdio>

#include "core/geodesy.h"
#include "core/program_state.h"
#include "core/settings.h"
#include "core/timebase.h"
#include "core/ui_bridge.h"

namespace kestrix {

std::array<SplitPart, kSplitPartMax> SplitPartTable;
int32_t SplitPartCount = 0;

namespace {

// A failed ellipsoid distance counts as 0 m.
double leg_metres(const TrackPoint& a, const TrackPoint& b) {
  double metres = 0;
  if (track_point_distance(a, b, metres) != 0) return 0;
  return metres;
}

// Metres per second between two points `seconds` apart; 0 for equal times.
double leg_speed(double metres, uint32_t seconds) {
  return seconds == 0 ? 0.0 : metres / seconds;
}

// Moves the points that carry the keep mark together and clears the mark.
int32_t compact_kept(TrackPoint* points, int32_t count) {
  int32_t kept = 0;
  for (int32_t i = 0; i < count; ++i) {
    if (points[i].flags & TRACK_POINT_KEEP) {
      if (kept != i) points[kept] = points[i];
      points[kept].flags &= ~static_cast<uint32_t>(TRACK_POINT_KEEP);
      ++kept;
    }
  }
  return kept;
}

}  // namespace

int32_t track_speed_filter(TrackPoint* points, int32_t count) {
  if (points == nullptr || count < 20) return count;

  // Histogram of the leg speeds in whole metres per second, with one counter
  // for 100 m/s and above.
  constexpr int kBins = 100;
  std::array<int64_t, kBins + 1> histogram{};
  for (int32_t j = 1; j < count; ++j) {
    const uint32_t seconds = points[j].time.seconds - points[j - 1].time.seconds;
    double speed = leg_speed(leg_metres(points[j - 1], points[j]), seconds);
    if (speed > 1000000.0) speed = 1000000.0;
    const int bin = speed < kBins ? static_cast<int>(speed) : kBins;
    ++histogram[bin];
  }

  // The bin at which 95 % of the point count is reached sets the limit.
  const int64_t target = static_cast<int64_t>(count) * 19 / 20;
  int percentile = kBins;
  int64_t running = 0;
  for (int k = 0; k < kBins; ++k) {
    running += histogram[k];
    if (running >= target) {
      percentile = k;
      break;
    }
  }
  const double limit = 3.0 * percentile + 1.0;

  // The anchor: the tenth point of the longest run of slow legs (the
  // earliest of equal runs), at least 10 legs long. The first such run is not
  // enough: a receiver without a fix logs its first fixes at one spot (often
  // 0, 0), and anchored there every real fix after it would be a spike.
  int32_t anchor = -1;
  int32_t longest = 9;
  int32_t slow_run = 0;
  for (int32_t j = 1; j < count; ++j) {
    const uint32_t seconds = points[j].time.seconds - points[j - 1].time.seconds;
    if (leg_speed(leg_metres(points[j - 1], points[j]), seconds) < limit) {
      if (++slow_run > longest) {
        longest = slow_run;
        anchor = j - slow_run + 10;
      }
    } else {
      slow_run = 0;
    }
  }
  // No stable stretch: the filter cannot tell spikes from flight, so the
  // track stays whole rather than being thrown away.
  if (anchor < 0) return count;

  for (int32_t i = 0; i < count; ++i) points[i].flags &= ~static_cast<uint32_t>(TRACK_POINT_KEEP);
  points[anchor].flags |= TRACK_POINT_KEEP;
  bool dropped = false;

  // Each point is compared with the last point kept, not with its neighbour,
  // so a spike does not drag the point after it out with it.
  int32_t kept = anchor;
  for (int32_t i = anchor - 1; i >= 0; --i) {
    const uint32_t seconds = points[kept].time.seconds - points[i].time.seconds;
    if (leg_speed(leg_metres(points[i], points[kept]), seconds) < limit) {
      points[i].flags |= TRACK_POINT_KEEP;
      kept = i;
    } else {
      dropped = true;
    }
  }
  kept = anchor;
  for (int32_t i = anchor + 1; i < count; ++i) {
    const uint32_t seconds = points[i].time.seconds - points[kept].time.seconds;
    if (leg_speed(leg_metres(points[kept], points[i]), seconds) < limit) {
      points[i].flags |= TRACK_POINT_KEEP;
      kept = i;
    } else {
      dropped = true;
    }
  }

  if (dropped) return compact_kept(points, count);
  for (int32_t i = 0; i < count; ++i) points[i].flags &= ~static_cast<uint32_t>(TRACK_POINT_KEEP);
  return count;
}

int32_t track_vario_filter(TrackPoint* points, int32_t& count) {
  return track_vario_filter(points, count, VarioFilter);
}

int32_t track_vario_filter(TrackPoint* points, int32_t& count, uint32_t vario_limit) {
  if (points == nullptr || count < 2 || vario_limit == 0) return 0;
  const double limit = vario_limit;
  int32_t kept = 0;  // index of the last kept point, in the moved-down array
  for (int32_t i = 1; i < count; ++i) {
    const uint32_t seconds = points[i].time.seconds - points[kept].time.seconds;
    if (seconds == 0) continue;
    const double climb =
        (points[i].altitude_gnss - static_cast<double>(points[kept].altitude_gnss)) * 0.1;
    if ((climb < 0 ? -climb : climb) / seconds >= limit) continue;
    ++kept;
    if (kept != i) points[kept] = points[i];
  }
  const int32_t dropped = count - (kept + 1);
  count = kept + 1;
  return dropped;
}

int32_t track_count_time_reversals(const TrackPoint* points, int32_t count, int32_t& first_index) {
  first_index = 0;
  if (points == nullptr || count < 2) return 0;
  int32_t reversals = 0;
  uint32_t latest = points[0].time.seconds;
  for (int32_t i = 1; i < count; ++i) {
    if (points[i].time.seconds < latest) {
      if (reversals == 0) first_index = i;
      ++reversals;
    } else {
      latest = points[i].time.seconds;
    }
  }
  return reversals;
}

int32_t track_drop_time_reversals(TrackPoint* points, int32_t count) {
  if (points == nullptr || count < 2) return count;
  int32_t kept = 0;
  for (int32_t i = 1; i < count; ++i) {
    if (points[i].time.seconds < points[kept].time.seconds) continue;
    ++kept;
    if (kept != i) points[kept] = points[i];
  }
  return kept + 1;
}

std::string split_log_title() {
  char text[600];
  if (InstrumentModel.empty()) {
    std::snprintf(text, sizeof text, "Split track (%s)", PortName.c_str());
  } else {
    std::snprintf(text, sizeof text, "Split track (%s, %s)", PortName.c_str(),
                  InstrumentModel.c_str());
  }
  return text;
}

std::string split_log_line(const TrackPoint* points, const SplitPart& part) {
  SystemTime start;
  timestamp_to_systemtime(points[part.first_index].time, start);
  const uint32_t duration =
      points[part.last_index].time.seconds - points[part.first_index].time.seconds;
  char text[96];
  std::snprintf(text, sizeof text, "%02d-%02d-%02d   %02d:%02d:%02d   %d:%02d:%02d", start.day,
                start.month, start.year, start.hour, start.minute, start.second,
                static_cast<int>(duration / 3600), static_cast<int>(duration / 60 % 60),
                static_cast<int>(duration % 60));
  return text;
}

int32_t track_split_by_gaps(WindowHandle owner, TrackPoint* points, int32_t count) {
  if (points == nullptr || count < 2) return count;
  if (CommandLine && CommandLine->no_split) return count;

  for (SplitPart& part : SplitPartTable) part.keep = 0;
  int32_t parts = 1;
  SplitPartTable[0] = {0, 0, 1};
  uint32_t previous = points[0].time.seconds;
  for (int32_t i = 1; i < count && parts < kSplitPartMax; ++i) {
    const uint32_t time = points[i].time.seconds;
    if (time <= previous) continue;  // equal or earlier times neither split nor count
    if (time - previous > TrackGapTime || (points[i].flags & TRACK_POINT_SEGMENT_START)) {
      SplitPartTable[parts - 1].last_index = i - 1;
      SplitPartTable[parts] = {i, 0, 1};
      ++parts;
    }
    previous = time;
  }
  SplitPartTable[parts - 1].last_index = count - 1;
  SplitPartCount = parts;
  if (parts == 1) return count;

  // Unattended: nobody can pick, so every part is kept, as NOSPLIT does.
  if (command_line_hidden()) return count;

  SplitLogDialog dialog;
  dialog.owner = owner;
  dialog.title = split_log_title();
  for (int32_t p = parts - 1; p >= 0; --p) {
    dialog.lines.push_back(split_log_line(points, SplitPartTable[p]));
    dialog.line_parts.push_back(p);
  }
  for (int32_t p = 0; p < parts; ++p) SplitPartTable[p].keep = 0;
  const SplitLogDialog::Answer chosen = ui_ask(dialog);
  if (!chosen) return 0;
  for (int32_t p : *chosen) {
    if (p >= 0 && p < parts) SplitPartTable[p].keep = 1;
  }

  int32_t kept = 0;
  for (int32_t p = 0; p < parts; ++p) {
    const SplitPart& part = SplitPartTable[p];
    if (!part.keep) continue;
    for (int32_t i = part.first_index; i <= part.last_index; ++i) {
      if (kept != i) points[kept] = points[i];
      ++kept;
    }
  }
  return kept;
}

DownloadFilters download_filters_from_settings() {
  return {DownloadFilter != 0, TimestampFilter != 0, LogFilter != 0, VarioFilter};
}

int track_apply_download_filters(TrackLog& points, const DownloadFilters& filters) {
  if (!filters.enabled) return 0;
  int32_t count = static_cast<int32_t>(points.size());
  const int32_t before = count;
  int32_t first_index = 0;
  if (filters.timestamp && track_count_time_reversals(points.data(), count, first_index) > 0) {
    count = track_drop_time_reversals(points.data(), count);
  }
  if (filters.vario != 0) track_vario_filter(points.data(), count, filters.vario);
  if (filters.speed) count = track_speed_filter(points.data(), count);
  if (count < 0) count = 0;
  if (count < before) points.resize(static_cast<size_t>(count));
  return before - count;
}

}  // namespace kestrix

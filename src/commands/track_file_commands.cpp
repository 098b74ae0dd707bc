#include "commands/track_file_commands.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "analysis/filters.h"
#include "commands/track_download_commands.h"
#include "core/geodesy.h"
#include "core/number_format.h"
#include "core/program_state.h"
#include "core/settings.h"
#include "core/timebase.h"
#include "core/ui_bridge.h"
#include "formats/kml_read.h"

namespace kestrix {

namespace {

void set_status(const std::string& text) {
  ui_notify(StatusLineNotice{text});
}
void set_product(const std::string& text) {
  ui_notify(ProductLineNotice{text});
}

void show_track_view(WindowHandle owner) {
  if (auto& show = track_command_hooks().show_track_log) show(owner);
}

bool earlier(const TimeStamp& a, const TimeStamp& b) {
  return a.seconds != b.seconds ? a.seconds < b.seconds : a.milliseconds < b.milliseconds;
}

// Asks for a file with one of the offered formats. The path and the chosen
// format, or false (cancelled, or after the dialog's box).
bool choose_track_file(WindowHandle owner, FileDialogMode mode, const char* title,
                       const std::vector<const TrackFormat*>& rows, int TrackFormat::*index,
                       uint32_t& setting, std::string& path, const TrackFormat*& format) {
  if (command_line_hidden() || rows.empty()) return false;
  FileDialogRequest request;
  request.mode = mode;
  request.title = title;
  request.folder = TrackLogFolder;
  request.owner = owner;
  request.filters = track_dialog_filters(rows);
  request.initial_filter = track_dialog_filter_for_setting(rows, setting, index);
  const FileDialogAnswer answer = ui_ask(request);
  if (answer.status == FILE_DIALOG_FAILED) {
    msg_error(owner,
              mode == FILE_DIALOG_OPEN ? "GetOpenFileNameW() failed" : "GetSaveFileNameW() failed",
              "Unexpected error");
    return false;
  }
  if (answer.status != FILE_DIALOG_CHOSEN || answer.path.empty()) return false;
  format = track_dialog_format(rows, answer.filter_index);
  if (format == nullptr) format = rows.front();
  // A format's own filter gives a name typed without extension its extension.
  FileDialogAnswer own = answer;
  own.filter_index = answer.filter_index <= static_cast<int>(rows.size()) ? 1 : 2;
  if (file_dialog_apply_extension(owner, own, std::string(format->extension), path) != 0) {
    return false;
  }
  split_path(&TrackLogFolder, nullptr, path);
  setting = static_cast<uint32_t>(format->*index);
  return true;
}

std::vector<const TrackFormat*> opened_rows() {
  std::vector<const TrackFormat*> rows;
  for (const TrackFormat* row : track_formats_opened()) {
    if (row->read != nullptr) rows.push_back(row);
  }
  return rows;
}

std::vector<const TrackFormat*> saved_rows() {
  std::vector<const TrackFormat*> rows;
  for (const TrackFormat* row : track_formats_saved()) {
    if (row->write != nullptr || row->raw_log) rows.push_back(row);
  }
  return rows;
}

}  // namespace

// ---- Filters ---------------------------------------------------------------------

std::vector<FileDialogFilter> track_dialog_filters(const std::vector<const TrackFormat*>& rows) {
  std::vector<FileDialogFilter> filters;
  for (const TrackFormat* row : rows) {
    FileDialogRequest request;
    request.type_description = std::string(row->description) + " files";
    request.extension = std::string(row->extension);
    filters.push_back(file_dialog_filters(request).front());
  }
  for (const TrackFormat* row : rows) {
    filters.push_back({std::string(row->description) + " files (*.*)", "*"});
  }
  return filters;
}

int track_dialog_filter_for_setting(const std::vector<const TrackFormat*>& rows, uint32_t setting,
                                    int TrackFormat::*index) {
  for (size_t i = 0; i < rows.size(); ++i) {
    if (setting != 0 && static_cast<uint32_t>(rows[i]->*index) == setting) {
      return static_cast<int>(i) + 1;
    }
  }
  return 1;
}

const TrackFormat* track_dialog_format(const std::vector<const TrackFormat*>& rows,
                                       int filter_index) {
  const int count = static_cast<int>(rows.size());
  if (filter_index < 1 || filter_index > 2 * count) return nullptr;
  return rows[static_cast<size_t>((filter_index - 1) % count)];
}

// ---- The selection ------------------------------------------------------------------

int track_collect_selected_points(WindowHandle owner, TrackLog& points) {
  points.clear();
  std::vector<int> rows;
  if (auto& selected = track_command_hooks().selected_track_rows) rows = selected();
  try {
    points.reserve(1000);
    for (int row : rows) {
      if (row >= 0 && static_cast<size_t>(row) < CurrentTrack.size()) {
        points.push_back(CurrentTrack[static_cast<size_t>(row)]);
      }
    }
  } catch (const std::bad_alloc&) {
    TrackLog().swap(points);
    return -1;
  }
  if (points.empty()) return 0;
  const int32_t count =
      track_split_by_gaps(owner, points.data(), static_cast<int32_t>(points.size()));
  if (count <= 0) {
    points.clear();
    return 0;
  }
  points.resize(static_cast<size_t>(count));
  return count;
}

int collect_selected_or_say(WindowHandle owner, const char* caption, TrackLog& points) {
  const int count = track_collect_selected_points(owner, points);
  if (count < 0) {
    msg_system_error(owner, "Track log memory allocation", ENOMEM);
  } else if (count == 0) {
    msg_error(owner, "No position(s) selected", caption);
  }
  return count;
}

void track_vario_filter_and_tell(WindowHandle owner, const char* caption, TrackLog& points) {
  int32_t remaining = static_cast<int32_t>(points.size());
  const int32_t removed = track_vario_filter(points.data(), remaining);
  points.resize(static_cast<size_t>(remaining));
  if (removed > 0) {
    msg_info(owner,
             format_text("%d positions have been removed due to vario filtering",
                         static_cast<int>(removed)),
             caption);
  }
}

// ---- Open log ------------------------------------------------------------------------

TrackSpanTexts track_span_texts(std::span<const TrackPoint> points) {
  TrackSpanTexts texts;
  if (points.empty()) return texts;
  auto when = [](const TimeStamp& time) {
    SystemTime t;
    timestamp_to_systemtime(time, t);
    return format_text("%d-%02d-%02d  %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute,
                       t.second);
  };
  texts.first = when(points.front().time);
  texts.last = when(points.back().time);
  const int64_t seconds =
      static_cast<int64_t>(points.back().time.seconds) - points.front().time.seconds;
  const int64_t span = seconds < 0 ? 0 : seconds;
  texts.duration =
      format_text("%02lld:%02lld:%02lld", static_cast<long long>(span / 3600),
                  static_cast<long long>(span / 60 % 60), static_cast<long long>(span % 60));
  return texts;
}

void cmd_track_open(WindowHandle owner) {
  if (GpsDriverBusy) {
    msg_error(owner, "Busy GPS driver", "Read track log file");
    return;
  }
  const std::vector<const TrackFormat*> rows = opened_rows();
  std::string path;
  const TrackFormat* format = nullptr;
  if (!choose_track_file(owner, FILE_DIALOG_OPEN, kTrackOpenCaption, rows, &TrackFormat::open_index,
                         LogImportExt, path, format)) {
    return;
  }
  InstrumentIdentity.clear();
  std::string bytes;
  if (!read_whole_file(owner, path,
                       {.open = "Error opening file",
                        .size = "Error opening track log file",
                        .read = "Track log file read error",
                        .empty = "File is empty",
                        .empty_caption = kTrackOpenCaption,
                        .memory = "File buffer memory allocation"},
                       bytes)) {
    return;
  }
  TrackRead read = format->read_choosing ? format->read_choosing(bytes, track_choice_asking(owner))
                                         : format->read(bytes);
  const bool pressure = read.pressure_altitude.value_or(format->pressure_altitude);
  // What the format keeps besides the points (the IGC text) is installed
  // with the track, never before: a cancelled open keeps the old one.
  TrackRead kept;
  if (!read.failed()) {
    kept.recorder_maker = read.recorder_maker;
    kept.recorder_serial = read.recorder_serial;
    if (!read.records.empty()) kept.records.push_back(read.records.front());
  }
  TrackLog points;
  int32_t signature = 0;
  int32_t times_utc = 0;
  const int count =
      track_read_show(owner, format->read_caption, std::move(read), points, signature, times_utc);
  set_product(path);
  if (count <= 0) {
    set_status("No positions found");
    show_track_view(owner);
    return;
  }
  int32_t first_reversal = 0;
  if (track_count_time_reversals(points.data(), count, first_reversal) > 0) {
    const std::string question =
        format_text("One or more positions (the first at pos. %d) go backwards in time. Remove ?",
                    first_reversal + 1);
    const int answer = msg_yes_no_cancel(owner, question, kTrackOpenCaption);
    if (answer != MSG_YES && answer != MSG_NO) {
      set_status("Operation aborted");
      show_track_view(owner);
      return;
    }
    if (answer == MSG_YES) {
      points.resize(static_cast<size_t>(
          track_drop_time_reversals(points.data(), static_cast<int32_t>(points.size()))));
      signature = 0;
    }
  }
  const size_t read_count = points.size();
  bool keep_raw = true;
  if (!CurrentTrack.empty()) {
    NewTrackLogDialog dialog{owner, track_span_texts(CurrentTrack), track_span_texts(points)};
    const int choice = ui_ask(dialog);
    if (choice != kNewTrackOverwrite && choice != kNewTrackAppend) return;
    if (choice == kNewTrackAppend) {
      points.front().flags &= ~TRACK_POINT_SEGMENT_START;
      if (!earlier(CurrentTrack.back().time, points.front().time)) {
        msg_error(owner, "New track overlaps current one", "Append track");
        return;
      }
      try {
        TrackLog joined;
        joined.reserve(CurrentTrack.size() + points.size());
        joined.insert(joined.end(), CurrentTrack.begin(), CurrentTrack.end());
        joined.insert(joined.end(), points.begin(), points.end());
        points = std::move(joined);
      } catch (const std::bad_alloc&) {
        msg_system_error(owner, "Track log memory allocation", ENOMEM);
        return;
      }
      signature = 0;
      times_utc = 0;
      // The file's own text covers only its part of the joined track.
      keep_raw = false;
    }
  }
  free_track_log();
  if (keep_raw && format->after_read) format->after_read(bytes, kept);
  TrackDownloadTime = timestamp_now().seconds;
  CurrentTrack = std::move(points);
  TrackTimesUtc = times_utc;
  TrackHasPressureAltitude = pressure ? 1 : 0;
  TrackSignatureState = SIGNATURE_NONE;
  CurrentPilotName.clear();
  InstrumentIdentity.clear();
  CurrentCompId = -1;
  CurrentCivlId = -1;
  set_status(format_text(signature != 0 ? "%d positions read (Signature ok)" : "%d positions read",
                         static_cast<int>(read_count)));
  show_track_view(owner);
}

// ---- Save log As --------------------------------------------------------------------

namespace {

TrackWriteInfo current_track_write_info() {
  TrackWriteInfo info;
  info.signature_state = TrackSignatureState;
  info.times_utc = TrackTimesUtc != 0;
  info.pressure_altitude = TrackHasPressureAltitude != 0;
  info.instrument = InstrumentIdentity;
  info.pilot = CurrentPilotName;
  timestamp_to_systemtime(TimeStamp{TrackDownloadTime, 0}, info.download_time);
  return info;
}

void save_raw_log(WindowHandle owner, const std::string& path) {
  // A driver writes the raw log while its job runs.
  if (GpsDriverBusy) {
    msg_error(owner, "Busy GPS driver", kTrackSaveCaption);
    return;
  }
  if (TopNavigatorLog.empty()) {
    msg_error(owner, "No TopNav log downloaded", kTrackSaveCaption);
    return;
  }
  OutputFile file;
  if (create_output_file(owner, path, file) != 0) return;
  if (!file.write(TopNavigatorLog.data(), TopNavigatorLog.size()) || !file.commit()) {
    const int error = errno;
    file.abandon();
    msg_system_error(owner, "File write error", error);
    return;
  }
  TrackSaved = 1;
}

}  // namespace

void cmd_track_save_as(WindowHandle owner) {
  const std::vector<const TrackFormat*> rows = saved_rows();
  std::string path;
  const TrackFormat* format = nullptr;
  if (!choose_track_file(owner, FILE_DIALOG_SAVE, kTrackSaveCaption, rows, &TrackFormat::save_index,
                         LogExportExt, path, format)) {
    return;
  }
  if (format->raw_log) {
    save_raw_log(owner, path);
    return;
  }
  if (require_view_mode(owner, kTrackSaveCaption, VIEW_TRACK_LOG) != 0) return;
  if (CurrentTrack.empty()) return;
  TrackLog points;
  const int count = collect_selected_or_say(owner, kTrackSaveCaption, points);
  if (count <= 0) return;
  if (count == 1 &&
      msg_ok_cancel(owner, "Only one position selected, continue ?", kTrackSaveCaption) != MSG_OK) {
    return;
  }
  track_vario_filter_and_tell(owner, kTrackSaveCaption, points);
  OutputFile file;
  bool written = create_output_file(owner, path, file) == 0 &&
                 format->write(owner, file, points, current_track_write_info()) == 0;
  if (written && !file.commit()) {
    msg_system_error(owner, "File write error", errno);
    written = false;
  }
  if (!written) {
    file.abandon();
    set_product("");
    set_status("");
    return;
  }
  set_product(path);
  set_status(format_text("%d positions written", static_cast<int>(points.size())));
  TrackSaved = 1;
}

// ---- The clipboard -------------------------------------------------------------------

namespace {

// Whole arc-seconds, rounded half away from zero on the absolute value, as
// "d mm ss" with the sign in front (also below one degree).
std::string arc_seconds_text(int32_t semicircles) {
  const double absolute = std::fabs(static_cast<double>(semicircles)) * 0.0003017485141754;
  const long long seconds = static_cast<long long>(round_half_away(absolute));
  return format_text("%s%lld %02lld %02lld", semicircles < 0 && seconds > 0 ? "-" : "",
                     seconds / 3600, seconds / 60 % 60, seconds % 60);
}

}  // namespace

std::string track_clipboard_text(std::span<const TrackPoint> points, bool first_only) {
  if (points.empty()) return {};
  if (first_only) {
    const TrackPoint& first = points.front();
    return arc_seconds_text(first.position.latitude) + ", " +
           arc_seconds_text(first.position.longitude) + ", " +
           std::to_string(first.altitude_gnss / 10);
  }
  std::string text;
  text.reserve(points.size() * 80 + 1);
  for (size_t i = 0; i < points.size(); ++i) {
    const TrackPoint& point = points[i];
    SystemTime t;
    timestamp_to_systemtime(point.time, t);
    double speed = 0, climb = 0;
    track_speed_climb_last_minute(points, static_cast<int>(i), speed, climb);
    const int32_t altitude = point.altitude_gnss;
    const long long absolute = std::llabs(static_cast<long long>(altitude));
    // The decimal point is '.' whatever the locale.
    text += format_text("%4d-%02d-%02d, %02d:%02d:%02d, ", t.year, t.month, t.day, t.hour, t.minute,
                        t.second) +
            format_fixed(semicircles_to_degrees(point.position.latitude), 6) + ", " +
            format_fixed(semicircles_to_degrees(point.position.longitude), 6) + ", " +
            format_text("%c%lld.%lld, ", altitude < 0 ? '-' : ' ', absolute / 10, absolute % 10) +
            format_fixed(speed, 1) + "\r\n";
  }
  return text;
}

void cmd_track_copy_to_clipboard(WindowHandle owner, int first_only) {
  if (require_view_mode(owner, kClipboardCaption, VIEW_TRACK_LOG) != 0) return;
  if (CurrentTrack.empty()) return;
  TrackLog points;
  if (collect_selected_or_say(owner, kClipboardCaption, points) <= 0) return;
  ClipboardRequest request{track_clipboard_text(points, first_only != 0), owner};
  if (!ui_ask(request)) msg_error(owner, "Failed to copy data to clipboard", kClipboardCaption);
}

}  // namespace kestrix

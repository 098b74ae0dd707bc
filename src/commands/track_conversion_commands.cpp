#include "commands/track_conversion_commands.h"

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>

#include "commands/track_file_commands.h"
#include "core/encoding.h"
#include "core/program_state.h"
#include "core/ui_bridge.h"
#include "core/whole_file.h"
#include "formats/kml_animation.h"
#include "formats/kml_trip.h"
#include "formats/track_conversion.h"

namespace kestrix {
namespace {

constexpr ConvertDirectionTexts kDirections[] = {
    {"Convert .kml to .igc", "kml", "igc", "Log files", "Convert .kml file(s) to .igc"},
    {"Convert .igc to .kml", "igc", "kml", "Log files", "Convert .igc file(s) to .kml"},
};

constexpr const char* kNoMemory = "Memory allocation  error";  // two blanks, as the boxes show it

std::string_view file_name_of(std::string_view path) {
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

void status(const ConvertHooks& hooks, const std::string& text) {
  if (hooks.status) hooks.status(text);
}

void step_status(const ConvertHooks& hooks, int number, std::string_view name, const char* step) {
  status(hooks, "(" + std::to_string(number) + ") " +
                    std::string(utf8_prefix_characters(name, 70)) + ": " + step);
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

bool path_exists(const std::string& path) {
  std::error_code error;
  return std::filesystem::exists(std::filesystem::symlink_status(path, error));
}

SystemTime calendar_now() {
  SystemTime now;
  timestamp_to_systemtime(timestamp_now(), now);
  return now;
}

}  // namespace

const ConvertDirectionTexts& convert_direction_texts(ConvertDirection direction) {
  return kDirections[direction == CONVERT_IGC_TO_KML ? 1 : 0];
}

std::optional<std::string> file_read_whole(const ConvertHooks& hooks, std::string_view name,
                                           int number, const std::string& path,
                                           std::string& bytes) {
  step_status(hooks, number, name, "Reading");
  int error = 0;
  switch (whole_file_read(path, bytes, error)) {
    case WholeFileFailure::kNone:
      return std::nullopt;
    case WholeFileFailure::kOpen:
      return "File open error";
    case WholeFileFailure::kSize:
      return "File size read error";
    case WholeFileFailure::kEmpty:
      return "Empty file";
    case WholeFileFailure::kMemory:
      return kNoMemory;
    case WholeFileFailure::kRead:
      break;
  }
  return "File read error";
}

std::optional<std::string> convert_kml_file_to_igc(const ConvertHooks& hooks, std::string_view name,
                                                   int number, const std::string& path,
                                                   std::string& text, SystemTime converted_at,
                                                   bool replacing) {
  std::string igc;
  const int converted = convert_kml_text_to_igc(text, converted_at, igc);
  if (converted == -1) return "File decode error";
  if (converted != 0) return kNoMemory;
  step_status(hooks, number, name, "Saving");
  return file_write_whole(path_with_extension(path, "igc"), igc, {}, {}, replacing);
}

std::optional<std::string> convert_igc_file_to_kml(WindowHandle owner, const ConvertHooks& hooks,
                                                   std::string_view name, int number,
                                                   const std::string& path, std::string_view text,
                                                   SystemTime converted_at, bool replacing) {
  std::string trip;
  const int converted = convert_igc_text_to_kml(
      owner, text, converted_at, [&] { step_status(hooks, number, name, "Analysing"); }, trip);
  if (converted == -1) return "File decode error";
  if (converted != 0) return kNoMemory;
  step_status(hooks, number, name, "Saving");
  return file_write_whole(path_with_extension(path, "kml"), trip, kKmlDocumentHead,
                          kKmlDocumentTail, replacing);
}

ConvertCount convert_track_files(WindowHandle owner, ConvertDirection direction,
                                 const std::vector<std::string>& paths, const ConvertHooks& hooks,
                                 SystemTime converted_at) {
  const ConvertDirectionTexts& texts = convert_direction_texts(direction);
  const std::string caption = texts.caption;
  ConvertCount count;
  const int total = static_cast<int>(paths.size());
  for (int index = 0; index < total; ++index) {
    if (hooks.stopped && hooks.stopped()) break;
    const std::string& path = paths[static_cast<size_t>(index)];
    const int number = total - index;
    const std::string_view name = file_name_of(path);
    const std::string shown = file_short_display_name(path);
    ++count.tried;
    auto fail = [&](const std::string& text) { msg_error(owner, text + "\n" + shown, caption); };
    [&] {
      if (file_name_too_long(name)) {
        fail("Too long filename");
        return;
      }
      const size_t dot = name.rfind('.');
      if (dot == std::string_view::npos ||
          !equal_ignoring_case(name.substr(dot + 1), texts.source_extension)) {
        fail("Invalid file extension");
        return;
      }
      // The file of the other kind may be the pilot's only signed original:
      // it is replaced only when the person says so.
      const std::string target = path_with_extension(path, texts.target_extension);
      const bool exists = path_exists(target);
      if (exists &&
          msg_yes_no(owner,
                     "File already exists, overwrite ?\n" + std::string(file_name_of(target)),
                     caption) != MSG_YES) {
        return;
      }
      std::string bytes;
      if (auto error = file_read_whole(hooks, name, number, path, bytes)) {
        fail(*error);
        return;
      }
      if (hooks.pause) hooks.pause(200);
      const auto error =
          direction == CONVERT_KML_TO_IGC
              ? convert_kml_file_to_igc(hooks, name, number, path, bytes, converted_at, exists)
              : convert_igc_file_to_kml(owner, hooks, name, number, path, bytes, converted_at,
                                        exists);
      if (error) {
        fail(*error);
        return;
      }
      ++count.converted;
    }();
    if (index + 1 < total && hooks.pause) hooks.pause(500);
  }
  status(hooks, std::to_string(count.converted) + " of " + std::to_string(count.tried) +
                    " file(s) converted");
  return count;
}

// ---- The command and its worker ----

namespace {

// The conversions run one after the other on workers of their own; each
// waits for the one before it, never the GUI thread.
struct ConversionWorkers {
  std::mutex mutex;
  std::thread last;
  ~ConversionWorkers() {
    std::thread ending;
    {
      std::lock_guard<std::mutex> lock(mutex);
      ending = std::move(last);
    }
    if (ending.joinable()) ending.join();
  }
};

ConversionWorkers& workers() {
  static ConversionWorkers instance;
  return instance;
}

// Waits in short slices, and not at all once the program is ending.
void pause_unless_exiting(int milliseconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  while (!ui_exiting() && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace

void cmd_convert_track_files(WindowHandle owner, int32_t which) {
  const ConvertDirection direction = which == 1 ? CONVERT_IGC_TO_KML : CONVERT_KML_TO_IGC;
  const ConvertDirectionTexts& texts = convert_direction_texts(direction);
  const SystemTime converted_at = calendar_now();
  OpenFilesRequest request;
  request.title = texts.title;
  request.type_description = texts.filter_description;
  request.extension = std::string(".") + texts.source_extension;
  request.folder = TrackLogFolder;
  request.owner = owner;
  const OpenFilesAnswer answer = ui_ask(request);
  if (answer.status == FILE_DIALOG_CANCELLED) return;
  if (answer.status == FILE_DIALOG_FAILED) {
    msg_error(owner, "GetOpenFileNameW() failed", texts.caption);
    return;
  }
  if (answer.paths.empty()) {
    msg_error(owner, "No file(s) selected", texts.caption);
    return;
  }
  ConversionWorkers& all = workers();
  std::lock_guard<std::mutex> lock(all.mutex);
  all.last = std::thread([before = std::move(all.last), owner, direction, paths = answer.paths,
                          converted_at]() mutable {
    if (before.joinable()) before.join();
    if (ui_exiting()) return;
    ConvertHooks hooks;
    hooks.status = [](const std::string& text) { ui_notify(StatusLineNotice{text}); };
    hooks.pause = &pause_unless_exiting;
    hooks.stopped = &ui_exiting;
    convert_track_files(owner, direction, paths, hooks, converted_at);
  });
}

void convert_track_files_wait() {
  ConversionWorkers& all = workers();
  std::thread last;
  {
    std::lock_guard<std::mutex> lock(all.mutex);
    last = std::move(all.last);
  }
  if (last.joinable()) last.join();
}

// ---- The animation ----

void cmd_track_save_animation(WindowHandle owner) {
  if (require_view_mode(owner, kKmlAnimationCaption, VIEW_TRACK_LOG) != 0) return;
  // Without a track there is nothing to animate.
  if (CurrentTrack.empty()) return;
  TrackLog selected;
  if (track_collect_selected_points(owner, selected) < 0) {
    msg_system_error(owner, "Track log memory allocation", ENOMEM);
    return;
  }
  if (selected.size() < 2) {
    msg_error(owner, "Less than 2 positions selected", kKmlAnimationCaption);
    return;
  }
  std::string text;
  try {
    text = kml_animation_text(selected, TrackTimesUtc == 1);
  } catch (const std::bad_alloc&) {
    msg_error(owner, "Memory allocation error", kKmlAnimationCaption);
    return;
  }
  // The dialog starts in the folder with the first point's time as the name.
  std::string start = TrackLogFolder;
  if (!start.empty() && start.back() != '/') start.push_back('/');
  start += kml_logbook_file_name(selected[0].time.seconds);
  std::string path;
  if (file_dialog_choose(owner, FILE_DIALOG_SAVE, "Save kml animation track", "GoogleEarth files",
                         ".kml", path, start) != 0) {
    return;
  }
  OutputFile file;
  if (!file.begin(path, false)) {
    if (errno != EEXIST) {
      msg_error(owner, "Could not create file", kKmlAnimationCaption);
      return;
    }
    if (msg_yes_no(owner, "File already exists, delete ?", kKmlAnimationCaption) != MSG_YES) {
      return;
    }
    if (!file.begin(path, true)) {
      msg_error(owner, "Could not create file", kKmlAnimationCaption);
      return;
    }
  }
  if (!file.write(text) || !file.commit()) {
    file.abandon();
    msg_error(owner, "File write error", kKmlAnimationCaption);
    return;
  }
  ui_notify(StatusLineNotice{path + " written"});
}

}  // namespace kestrix

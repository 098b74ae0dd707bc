#include "commands/track_conversion.h"

#include <cerrno>
#include <filesystem>
#include <new>
#include <system_error>

#include "analysis/flight_analysis.h"
#include "analysis/optimiser.h"
#include "core/encoding.h"
#include "core/file_dialogs.h"
#include "core/program_state.h"
#include "core/whole_file.h"
#include "formats/igc_reader.h"
#include "formats/igc_writer.h"
#include "formats/kml_trip.h"

namespace kestrix {
namespace {

constexpr ConvertDirectionTexts kDirections[] = {
    {"Convert .kml to .igc", "kml", "igc", "Log files (*.kml)", "Convert .kml file(s) to .igc"},
    {"Convert .igc to .kml", "igc", "kml", "Log files (*.igc)", "Convert .igc file(s) to .kml"},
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
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

bool path_exists(const std::string& path) {
  std::error_code error;
  return std::filesystem::exists(std::filesystem::symlink_status(path, error)) && !error;
}

}  // namespace

const ConvertDirectionTexts& convert_direction_texts(ConvertDirection direction) {
  return kDirections[direction == CONVERT_IGC_TO_KML ? 1 : 0];
}

std::string file_short_display_name(std::string_view path) {
  std::string_view name = file_name_of(path);
  const size_t dot = name.rfind('.');
  if (dot != std::string_view::npos) name = name.substr(0, dot);
  const size_t characters = utf8_character_count(name);
  if (characters <= 24) return std::string(name);
  const std::string_view head = utf8_prefix_characters(name, 10);
  // The last 10 characters: skip all but them from the front.
  std::string_view tail = name;
  for (size_t skip = characters - 10; skip > 0; --skip) {
    tail.remove_prefix(utf8_prefix_characters(tail, 1).size());
  }
  return std::string(head) + "....." + std::string(tail);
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

std::optional<std::string> file_write_whole(const std::string& path, std::string_view data,
                                            std::string_view header, std::string_view footer,
                                            bool replacing) {
  OutputFile file;
  if (!file.begin(path, replacing)) return "File open error";
  const bool written = (header.empty() || file.write(header)) && file.write(data) &&
                       (footer.empty() || file.write(footer)) && file.commit();
  if (!written) {
    file.abandon();
    return "File write error";
  }
  return std::nullopt;
}

std::string path_with_extension(std::string_view path, std::string_view extension) {
  const size_t name_start = path.size() - file_name_of(path).size();
  const size_t dot = path.rfind('.');
  std::string out;
  if (dot != std::string_view::npos && dot > name_start) {
    out.assign(path.substr(0, dot + 1));
  } else {
    out.assign(path);
    out.push_back('.');
  }
  out.append(extension);
  return out;
}

int convert_kml_text_to_igc(const ConvertHooks& hooks, std::string& kml, SystemTime converted_at,
                            std::string& igc) {
  TrackLog points;
  if (!hooks.read_kml_track || hooks.read_kml_track(kml, points) <= 0 || points.empty()) return -1;
  IgcHeader header;
  header.serial = "";
  header.download_time = converted_at;
  header.g_allowed = false;
  int g_written = 0;
  const int length = igc_write_buffer(points, SIGNATURE_NONE, header, igc, g_written);
  if (length <= 0) return -2;
  igc.resize(static_cast<size_t>(length));
  return 0;
}

std::optional<std::string> convert_kml_file_to_igc(WindowHandle, const ConvertHooks& hooks,
                                                   std::string_view name, int number,
                                                   const std::string& path, std::string& text,
                                                   SystemTime converted_at, bool replacing) {
  std::string igc;
  const int converted = convert_kml_text_to_igc(hooks, text, converted_at, igc);
  if (converted == -1) return "File decode error";
  if (converted != 0) return kNoMemory;
  step_status(hooks, number, name, "Saving");
  return file_write_whole(path_with_extension(path, "igc"), igc, {}, {}, replacing);
}

std::optional<std::string> convert_igc_file_to_kml(WindowHandle owner, const ConvertHooks& hooks,
                                                   std::string_view name, int number,
                                                   const std::string& path, std::string& text,
                                                   SystemTime converted_at, bool replacing) {
  TrackRead read = igc_parse_track(text);
  if (read.failed() || read.records.empty()) return "File decode error";
  TrackLog points = std::move(read.records);
  FlightAnalysis analysis;
  analysis.owner_window = owner;
  analysis.points = points.data();
  analysis.point_count = static_cast<int32_t>(points.size());
  track_statistics_compute(analysis);
  analysis.signed_ = 0;
  analysis.write_pilot_ids = 0;
  analysis.comp_id = -1;
  analysis.civl_id = -1;
  analysis.times_utc = 0;
  analysis.has_pressure_altitude = 1;
  TimeStamp stamp;
  analysis.download_time =
      systemtime_to_timestamp(converted_at, stamp) == 0 ? static_cast<int32_t>(stamp.seconds) : -1;
  step_status(hooks, number, name, "Analysing");
  // A flight of fewer than 5 fixes gets zero distances from the optimiser.
  if (optimiser_run(analysis, OptimiserStatus{}, &analysis.halt_requested) != 0) return kNoMemory;
  std::string trip;
  if (kml_trip_folder_text(analysis, nullptr, nullptr, trip) != 0) return kNoMemory;
  step_status(hooks, number, name, "Saving");
  return file_write_whole(path_with_extension(path, "kml"), trip, kKmlDocumentHead,
                          kKmlDocumentTail, replacing);
}

ConvertCount convert_track_files(WindowHandle owner, ConvertDirection direction,
                                 const std::vector<std::string>& paths, const ConvertHooks& hooks,
                                 SystemTime converted_at) {
  const ConvertDirectionTexts& texts = convert_direction_texts(direction);
  ConvertCount count;
  const int total = static_cast<int>(paths.size());
  for (int index = 0; index < total; ++index) {
    const std::string& path = paths[static_cast<size_t>(index)];
    const int number = total - index;
    const std::string_view name = file_name_of(path);
    const std::string shown = file_short_display_name(path);
    ++count.tried;
    auto fail = [&](const std::string& text) {
      msg_error(owner, text + "\n" + shown, std::string(texts.caption));
    };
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
      // An existing file of the other kind may be the pilot's only signed
      // original: it is replaced only when the person says so.
      const std::string target = path_with_extension(path, texts.target_extension);
      const bool exists = path_exists(target);
      if (exists &&
          msg_yes_no(owner, "File already exists, overwrite ?\n" + file_short_display_name(target),
                     std::string(texts.caption)) != MSG_YES) {
        return;
      }
      std::string bytes;
      if (auto error = file_read_whole(hooks, name, number, path, bytes)) {
        fail(*error);
        return;
      }
      if (hooks.pause) hooks.pause(200);
      const auto error = direction == CONVERT_KML_TO_IGC
                             ? convert_kml_file_to_igc(owner, hooks, name, number, path, bytes,
                                                       converted_at, exists)
                             : convert_igc_file_to_kml(owner, hooks, name, number, path, bytes,
                                                       converted_at, exists);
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

}  // namespace kestrix

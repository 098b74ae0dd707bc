#include "formats/track_formats.h"

#include <algorithm>
#include <array>
#include <cerrno>

#include "core/program_state.h"
#include "formats/csv_track.h"
#include "formats/dat_track.h"
#include "formats/gpx.h"
#include "formats/igc_reader.h"
#include "formats/igc_writer.h"
#include "formats/kml_read.h"
#include "formats/kml_trip.h"
#include "formats/magellan_log.h"
#include "formats/mapsource.h"
#include "formats/ozi_track.h"
#include "formats/tnc_track.h"

namespace kestrix {
namespace {

int write_bytes(WindowHandle owner, OutputFile& file, std::string_view bytes) {
  if (!file.write(bytes)) {
    msg_system_error(owner, "File write error", errno);
    return -1;
  }
  return 0;
}

int write_kml(WindowHandle owner, OutputFile& file, std::span<const TrackPoint> points,
              const TrackWriteInfo& info) {
  return kml_write_track(owner, &file, points.data(), static_cast<int32_t>(points.size()),
                         info.signature_state == SIGNATURE_FROM_INSTRUMENT, info.times_utc,
                         info.pressure_altitude, info.instrument.c_str());
}

int write_mapsource(WindowHandle owner, OutputFile& file, std::span<const TrackPoint> points,
                    const TrackWriteInfo&) {
  return mapsource_write_file(owner, file, points);
}

int write_ozi(WindowHandle owner, OutputFile& file, std::span<const TrackPoint> points,
              const TrackWriteInfo&) {
  return ozi_write_track(owner, file, points);
}

int write_csv(WindowHandle owner, OutputFile& file, std::span<const TrackPoint> points,
              const TrackWriteInfo&) {
  return csv_write_track(owner, file, points);
}

int write_igc(WindowHandle owner, OutputFile& file, std::span<const TrackPoint> points,
              const TrackWriteInfo& info) {
  if (!igc_track_has_times(points)) {
    msg_error(owner, kIgcNoTimesText, kIgcSaveCaption);
    return -1;
  }
  std::string text;
  int g_written = 0;
  IgcHeader header;
  header.pilot = info.pilot;
  header.glider_id = info.glider_id;
  header.a_record_text = info.instrument;
  header.download_time = info.download_time;
  header.task = true;
  const int length = igc_write_buffer(points, info.signature_state, header, text, g_written);
  if (length <= 0) {
    msg_error(owner, "Memory allocation error", kIgcSaveCaption);
    return -1;
  }
  return write_bytes(owner, file, std::string_view(text).substr(0, static_cast<size_t>(length)));
}

int write_gpx(WindowHandle owner, OutputFile& file, std::span<const TrackPoint> points,
              const TrackWriteInfo&) {
  return gpx_write_track(owner, file, points);
}

// The readers walk a copy of the bytes in place.
TrackRead read_kml(std::string_view bytes) {
  std::string text(bytes);
  char salt[kKmlHashSaltLength + 1];
  kml_build_hash_salt(salt);
  return kml_parse_track(text.data(), {}, salt);
}

TrackRead read_gpx_choosing(std::string_view bytes, const TrackChoice& choose) {
  std::string text(bytes);
  return gpx_parse_track(text.data(), choose);
}

TrackRead read_gpx(std::string_view bytes) {
  return read_gpx_choosing(bytes, nullptr);
}

constexpr std::array kFormats = {
    TrackFormat{.description = "Skybook",
                .extension = ".kml",
                .open_index = 1,
                .read_caption = kParsingTrackLogFile,
                .read = &read_kml,
                .write = &write_kml,
                .pressure_altitude = true},
    TrackFormat{.description = "Ozi",
                .extension = ".plt",
                .open_index = 2,
                .save_index = 1,
                .read_caption = kOziReadCaption,
                .read = &ozi_parse_track,
                .write = &write_ozi},
    TrackFormat{.description = "Skybook (old)",
                .extension = ".dat",
                .open_index = 3,
                .read_caption = kDatReadCaption,
                .read = &dat_parse_track},
    TrackFormat{.description = "TopNavigator",
                .extension = ".tnc",
                .open_index = 4,
                .save_index = 3,
                .read_caption = kTncReadCaption,
                .read = &tnc_read_track,
                .raw_log = true},
    TrackFormat{.description = "MapSource",
                .extension = ".mps",
                .open_index = 5,
                .save_index = 2,
                .read_caption = kMapSourceReadCaption,
                .read = &mapsource_parse_track,
                .write = &write_mapsource},
    TrackFormat{.description = "Magellan",
                .extension = ".log",
                .open_index = 6,
                .read_caption = kMagellanReadCaption,
                .read = &magellan_parse_track},
    TrackFormat{.description = "IGC",
                .extension = ".igc",
                .open_index = 7,
                .read_caption = kIgcReadCaption,
                .read = &igc_parse_track,
                .write = &write_igc,
                .after_read = &igc_keep_instrument_text,
                .pressure_altitude = true},
    // The pressure altitudes are there when the header names them.
    TrackFormat{.description = "CSV",
                .extension = ".csv",
                .open_index = 9,
                .save_index = 5,
                .read_caption = kCsvReadCaption,
                .read = &csv_parse_track,
                .write = &write_csv},
    TrackFormat{.description = "GPX",
                .extension = ".gpx",
                .open_index = 8,
                .save_index = 4,
                .read_caption = kParsingTrackLogFile,
                .read = &read_gpx,
                .read_choosing = &read_gpx_choosing,
                .write = &write_gpx},
};

}  // namespace

std::string TrackFormat::dialog_filter() const {
  return std::string(description) + " files (*" + std::string(extension) + ")";
}

std::string TrackFormat::dialog_pattern() const {
  return "*" + std::string(extension);
}

std::span<const TrackFormat> track_formats() {
  return kFormats;
}

namespace {

std::vector<const TrackFormat*> rows_by(int TrackFormat::*index) {
  std::vector<const TrackFormat*> rows;
  for (const TrackFormat& format : kFormats) {
    if (format.*index > 0) rows.push_back(&format);
  }
  std::sort(rows.begin(), rows.end(),
            [index](const TrackFormat* a, const TrackFormat* b) { return a->*index < b->*index; });
  return rows;
}

}  // namespace

std::vector<const TrackFormat*> track_formats_opened() {
  return rows_by(&TrackFormat::open_index);
}

std::vector<const TrackFormat*> track_formats_saved() {
  return rows_by(&TrackFormat::save_index);
}

const TrackFormat* track_format_for_extension(std::string_view extension) {
  for (const TrackFormat& format : kFormats) {
    if (format.extension == extension) return &format;
  }
  return nullptr;
}

const TrackFormat* track_format_for_file(std::string_view file_name) {
  const size_t slash = file_name.find_last_of('/');
  const std::string_view name =
      slash == std::string_view::npos ? file_name : file_name.substr(slash + 1);
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return nullptr;
  return track_format_for_extension(name.substr(dot));
}

int track_read_show(WindowHandle owner, const char* caption, TrackRead&& read, TrackLog& points,
                    int32_t& signature_state, int32_t& times_utc) {
  if (read.failed()) {
    if (!read.error.empty()) msg_error(owner, read.error, caption);
    return 0;
  }
  if (read.records.empty()) return 0;
  points = std::move(read.records);
  signature_state = read.signature_state;
  times_utc = read.times_utc;
  return static_cast<int>(points.size());
}

}  // namespace kestrix

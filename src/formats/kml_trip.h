// The web service's trip KML: one analysed flight as a "trip" Folder with its
// statistics, the seven contest distances and the track itself, sealed by a
// hash when the track came straight from an instrument; written alone (the
// command line) or added to a pilot's logbook file (formats/kml_logbook.h).
//
// The document has no kml root and no namespace:
//   <?xml version="1.0" encoding="UTF-8"?>
//   <Document>
//   <open>1</open>
//     <Folder> ... </Folder>      (one or more)
//   </Document>
// Every line ends in CR LF.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "analysis/flight_analysis.h"
#include "core/file_dialogs.h"
#include "core/messages.h"
#include "core/records.h"
#include "core/text_buffer.h"

namespace kestrix {

inline constexpr std::string_view kKmlDocumentHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<Document>\r\n<open>1</open>\r\n";
inline constexpr std::string_view kKmlDocumentTail = "</Document>\r\n";

// The salt of the track hash: 17 printable characters built from a stored text.
inline constexpr size_t kKmlHashSaltLength = 17;
// The stored text lives in the settings file under this name (never written
// back, never logged); without it the built-in text is used.
inline constexpr const char* kKmlHashSaltSetting = "KmlHashSaltText";

// The built-in stored text of the salt.
std::string_view kml_builtin_salt_text();
// True when `stored` gives a salt of printable characters (17 characters,
// each still printable once its position is added).
bool kml_salt_text_valid(std::string_view stored);
// The salt from a stored text: each character plus its position (0..16).
std::string kml_salt_from_text(std::string_view stored);
// The salt and its NUL into `out` (at least 18 bytes), from the setting, or
// from the built-in text when the setting is missing or unusable.
void kml_build_hash_salt(char* out);

// Appends one trip Folder for `analysis` to `buffer`. `description` (may be
// null) is UTF-8 from the user; `instrument` (may be null: "unknown") the
// instrument's identity text. When a point's time is 0, 2147483647 or
// 4294967295 every point's time first becomes 5 x its index and `times_utc` 0.
// Returns 0; -1 when the buffer cannot grow (the TextBuffer has then freed its
// block); -2 when the description is not valid UTF-8 (the block is freed).
int kml_write_trip_folder(TextBuffer& buffer, FlightAnalysis& analysis, const char* description,
                          const char* instrument);
// The same with the salt given (tests, and callers that hold it already).
int kml_write_trip_folder(TextBuffer& buffer, FlightAnalysis& analysis, const char* description,
                          const char* instrument, std::string_view salt);

// One track as a KML file (the command line). With `file` null the file is
// the command line's file name plus ".kml", created new, or replaced when
// OVERWRITE was given; it is written through a temporary file and committed
// here. A file given by the caller is written to and left for the caller to
// commit. 0 / -1 (every error reported).
int kml_write_track(WindowHandle owner, OutputFile* file, const TrackPoint* points, int32_t count,
                    int hash, int times_utc, int has_pressure_altitude, const char* instrument);

// The name the logbook's save dialog proposes for a flight that starts at
// `first_time`: "2023-05-08_11-01".
std::string kml_logbook_file_name(uint32_t first_time);

// One trip Folder as a text (kml_write_trip_folder into a buffer of its own);
// kml_write_trip_folder's result, or -3 when the buffer cannot be had.
int kml_trip_folder_text(FlightAnalysis& analysis, const char* description, const char* instrument,
                         std::string& trip);

}  // namespace kestrix

#include "automation/cmdline_kml2igc.h"

#include <cstdio>

#include "core/encoding.h"
#include "core/file_dialogs.h"
#include "core/program_state.h"
#include "core/timebase.h"
#include "core/whole_file.h"
#include "formats/track_conversion.h"

namespace kestrix {
namespace {

int fail(int code, const char* text) {
  std::fprintf(stderr, "Kml2igc: %s\n", text);
  std::fflush(stderr);
  ExitCode = code;
  return code;
}

}  // namespace

int cmdline_kml2igc(const CommandLineSession& session) {
  const std::string& source = session.file_name;
  if (utf8_character_count(source) > kFileNameMaxCharacters) return fail(-1, "Too long file name");
  const std::string target = path_with_extension(source, "igc");

  std::string kml;
  int error = 0;
  switch (whole_file_read(source, kml, error)) {
    case WholeFileFailure::kNone:
      break;
    case WholeFileFailure::kOpen:
      return fail(-2, "Failed to open source file");
    case WholeFileFailure::kSize:
      return fail(-3, "Failed to get source file size");
    case WholeFileFailure::kEmpty:
      return fail(-4, "Source file is empty");
    case WholeFileFailure::kMemory:
      return fail(-5, "Memory allocation error");
    case WholeFileFailure::kRead:
      return fail(-6, "Failed to read source file");
  }
  SystemTime now;
  timestamp_to_systemtime(timestamp_now(), now);
  std::string igc;
  const int converted = convert_kml_text_to_igc(kml, now, igc);
  if (converted == -1) return fail(-7, "No tracklog found in source file");
  if (converted != 0) return fail(-8, "Failed to generate igc file contents");

  // An existing IGC file may be the instrument's signed original: it is
  // replaced only with OVERWRITE.
  OutputFile file;
  if (!file.begin(target, session.overwrite != 0)) return fail(-9, "Failed to create igc file");
  if (!file.write(igc) || !file.commit()) {
    file.abandon();
    return fail(-10, "Failed to write to the igc file");
  }
  ExitCode = 0;
  return 0;
}

}  // namespace kestrix

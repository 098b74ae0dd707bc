// The command line's KML2IGC: one web-service KML file converted into an
// IGC file beside it, unattended. The result is the process exit code, and
// every failure prints its text on the standard error stream:
//
//    0  the IGC file was written
//   -1  "Kml2igc: Too long file name"              (more than 256 characters)
//   -2  "Kml2igc: Failed to open source file"
//   -3  "Kml2igc: Failed to get source file size"
//   -4  "Kml2igc: Source file is empty"
//   -5  "Kml2igc: Memory allocation error"
//   -6  "Kml2igc: Failed to read source file"
//   -7  "Kml2igc: No tracklog found in source file"
//   -8  "Kml2igc: Failed to generate igc file contents"
//   -9  "Kml2igc: Failed to create igc file"        (also: it exists, without OVERWRITE)
//  -10  "Kml2igc: Failed to write to the igc file"
//
// A POSIX caller sees -n as 256 - n.
#pragma once

#include "core/command_line_session.h"

namespace kestrix {

// The output name: the source's name with its extension (after the last '.'
// of the file name, not of a folder) replaced by "igc", or ".igc" appended.
// Returns the exit code above and sets ExitCode.
int cmdline_kml2igc(const CommandLineSession& session);

}  // namespace kestrix

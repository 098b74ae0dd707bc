// Runs an independent program of the machine (GeographicLib's GeoConvert and
// GeodSolve) on input lines and gives its output lines.
#pragma once

#include <string>
#include <vector>

namespace kestrix::testing {

// True when `program --version` runs.
bool external_tool_available(const std::string& program);
// `program arguments < lines`; its output lines, empty when it failed.
std::vector<std::string> external_tool_run(const std::string& program, const std::string& arguments,
                                           const std::vector<std::string>& lines);

}  // namespace kestrix::testing

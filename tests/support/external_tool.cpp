#include "support/external_tool.h"

#include <cstdlib>
#include <sstream>

#include "support/files.h"
#include "support/temp_folder.h"

namespace kestrix::testing {

bool external_tool_available(const std::string& program) {
  return std::system((program + " --version > /dev/null 2>&1").c_str()) == 0;
}

std::vector<std::string> external_tool_run(const std::string& program, const std::string& arguments,
                                           const std::vector<std::string>& lines) {
  ScopedTempFolder folder;
  const std::string in = folder.file("in.txt"), out = folder.file("out.txt");
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  write_whole_file(in, text);
  const std::string command = program + " " + arguments + " < '" + in + "' > '" + out + "'";
  std::vector<std::string> result;
  if (std::system(command.c_str()) != 0) return result;
  std::istringstream file(read_whole_file(out));
  std::string line;
  while (std::getline(file, line)) result.push_back(line);
  return result;
}

}  // namespace kestrix::testing

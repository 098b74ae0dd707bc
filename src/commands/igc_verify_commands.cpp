#include "commands/igc_verify_commands.h"

#include "core/program_state.h"
#include "core/settings.h"

namespace kestrix {

std::optional<IgcVerifyResult> igc_verify_file(WindowHandle owner, InputFile& file) {
  std::string text;
  if (!read_whole_file(owner, file,
                       {.size = "Error opening track log file",
                        .read = "Track log file read error",
                        .empty_caption = "Reading track log file"},
                       text)) {
    return std::nullopt;
  }
  const IgcVerifyResult result = igc_verify_text(text);
  const char* caption = "Security check";
  if (result == IgcVerifyResult::kFailed) {
    msg_error(owner, igc_verify_result_text(result), caption);
  } else {
    msg_info(owner, igc_verify_result_text(result), caption);
  }
  return result;
}

void cmd_igc_verify(WindowHandle owner) {
  std::string path;
  InputFile file;
  if (open_file_dialog(owner, "Read track log", "IGC track log files", ".igc", path, IgcDir,
                       &file) != 0) {
    return;
  }
  igc_verify_file(owner, file);
}

}  // namespace kestrix

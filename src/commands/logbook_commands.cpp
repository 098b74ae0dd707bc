#include "commands/logbook_commands.h"

#include <cerrno>

#include "core/program_state.h"
#include "core/settings.h"
#include "core/ui_bridge.h"
#include "formats/kml_logbook.h"

namespace kestrix {

int kml_write_logbook(WindowHandle owner, FlightAnalysis& analysis, const char* description,
                      const char* instrument) {
  static constexpr const char* kCaption = "Save Logbook file";
  std::string trip;
  const int folder = kml_trip_folder_text(analysis, description, instrument, trip);
  if (folder != 0) {
    msg_error(owner, folder == -2 ? "Wide character conversion error" : "Memory allocation error",
              folder == -3 ? kCaption : "Make GoogleEarth track folder");
    return -1;
  }

  // Nobody can choose a file for a hidden command line.
  if (command_line_hidden()) return -1;
  LogbookSaveDialog request;
  request.owner = owner;
  request.folder = TrackLogDir;
  request.file_name = kml_logbook_file_name(
      analysis.point_count > 0 ? analysis.points[0].time.seconds : analysis.first_time);
  const FileDialogAnswer answer = ui_ask(request);
  if (answer.status == FILE_DIALOG_FAILED) {
    msg_error(owner, "GetSaveFileNameW() failed", "Unexpected error");
    return -1;
  }
  if (answer.status != FILE_DIALOG_CHOSEN || answer.path.empty()) return -1;
  std::string path;
  if (file_dialog_apply_extension(owner, answer, ".kml", path) != 0) return -1;
  {
    std::string folder_part;
    split_path(&folder_part, nullptr, path);
    TrackLogDir = folder_part;
  }

  std::string text;
  OutputFile out;
  if (out.begin(path, false)) {
    text = kml_logbook_new_text(trip);
  } else if (errno != EEXIST) {
    msg_system_error(owner, "Error opening file", errno);
    return -1;
  } else {
    FileExistsDialog question;
    question.owner = owner;
    question.path = path;
    const int choice = ui_ask(question);
    if (choice == kFileExistsOverwrite) {
      if (!out.begin(path, true)) {
        msg_system_error(owner, "Error opening file", errno);
        return -1;
      }
      text = kml_logbook_new_text(trip);
    } else if (choice == kFileExistsAppend) {
      std::string existing;
      if (!read_whole_file(owner, path,
                           {.open = "Error opening existing file",
                            .read = "Error reading existing file",
                            .empty = "Existing file is empty",
                            .empty_caption = kCaption},
                           existing)) {
        return -1;
      }
      size_t first = 0, end = 0;
      if (kml_find_folders(owner, existing, first, end) != 0) {
        msg_error(owner, "Error(s) parsing existing file", kCaption);
        return -1;
      }
      if (!out.begin(path, true)) {
        msg_system_error(owner, "Error opening new file", errno);
        return -1;
      }
      text = kml_logbook_appended_text(existing, first, end, trip);
    } else {
      return -1;
    }
  }
  if (!out.write(text) || !out.commit()) {
    const int error = errno;
    out.abandon();
    msg_system_error(owner, "File write error", error);
    return -1;
  }
  msg_info(owner, analysis.signed_ ? "Track saved (Signature OK)" : "Track saved (NO signature)",
           "Save Skybook track");
  return 0;
}

}  // namespace kestrix

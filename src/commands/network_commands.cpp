#include "commands/network_commands.h"

#include "commands/track_download_commands.h"
#include "commands/track_file_commands.h"
#include "core/debug_buffer.h"
#include "core/file_dialogs.h"
#include "core/number_format.h"
#include "core/program_state.h"
#include "core/settings.h"
#include "core/text_parse.h"
#include "core/timebase.h"
#include "core/ui_bridge.h"
#include "formats/igc_reader.h"
#include "formats/kml_trip.h"
#include "network/online_validation.h"
#include "network/web_upload.h"

namespace kestrix {

// ---- The web-service upload ----------------------------------------------------------

int flight_statistics_upload(WindowHandle owner, FlightAnalysis& analysis,
                             const std::string& description) {
  static constexpr const char* kCaption = "Upload track to Skybook";
  if (analysis.optimised.load() != 1) {
    msg_error(owner, "Statistics not yet finished", kCaption);
    return -1;
  }
  std::string trip;
  const int folder =
      kml_trip_folder_text(analysis, description.c_str(), InstrumentIdentity.c_str(), trip);
  if (folder != 0) {
    msg_error(owner,
              folder == -1 || folder == -3 ? "File encoding buffer memory allocation error"
              : folder == -2               ? "Wide character conversion error"
                                           : "File encoding error",
              kCaption);
    return -1;
  }
  const std::string document =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<Document>\r\n<open>1</open>\r\n" + trip +
      "</Document>\r\n";
  const uint32_t first_time =
      analysis.point_count > 0 ? analysis.points[0].time.seconds : analysis.first_time;
  return web_upload_track(owner, document, first_time);
}

// ---- FTP -----------------------------------------------------------------------------

namespace {

struct FtpFileType {
  const char* name;
  const char* extension;
};
constexpr FtpFileType kFtpFileTypes[9] = {
    {"Skybook", ".kml"},      {"Ozi", ".plt"},       {"Skybook (old)", ".dat"},
    {"TopNavigator", ".tnc"}, {"MapSource", ".mps"}, {"Magellan", ".log"},
    {"IGC", ".igc"},          {"GPX", ".gpx"},       {"CSV", ".csv"},
};

}  // namespace

FtpSendFields ftp_send_dialog_open() {
  FtpSendFields fields;
  fields.server_address = FtpAddress;
  fields.remote_name = FtpRemoteName;
  fields.user_id = FtpUserId;
  fields.passive = FtpPassiveMode != 0;
  return fields;
}

bool ftp_send_dialog_send(WindowHandle dialog, const FtpSendFields& fields) {
  if (fields.local_path.empty()) {
    msg_error(dialog, "Missing local file name", "Send file");
    return false;
  }
  ftp_send_file(dialog, fields);
  return true;
}

int ftp_pick_local_file(WindowHandle owner, std::string& path) {
  FileDialogRequest request;
  request.mode = FILE_DIALOG_OPEN;
  request.title = "Select track for FTP";
  request.folder = FtpFolder;
  request.owner = owner;
  for (const FtpFileType& type : kFtpFileTypes) {
    request.filters.push_back({format_text("%s files (*%s)", type.name, type.extension),
                               std::string("*") + type.extension});
  }
  for (const FtpFileType& type : kFtpFileTypes)
    request.filters.push_back({format_text("%s files (*.*)", type.name), "*"});
  if (FtpLocalFileExt == 0 || FtpLocalFileExt > 9) FtpLocalFileExt = 1;
  request.initial_filter = static_cast<int>(FtpLocalFileExt);
  const FileDialogAnswer answer = ui_ask(request);
  if (answer.status == FILE_DIALOG_FAILED) {
    msg_error(owner, "GetOpenFileNameW() failed", "Unexpected error");
    return 0;
  }
  if (answer.status != FILE_DIALOG_CHOSEN || answer.path.empty()) return 0;
  const int index = answer.filter_index;
  if (index < 1 || index > 18) {
    FtpLocalFileExt = 1;
    return 0;
  }
  const int type = index > 9 ? index - 9 : index;
  std::string chosen = answer.path;
  if (index <= 9) {
    FileDialogAnswer first = answer;
    first.filter_index = 1;
    if (file_dialog_apply_extension(owner, first, kFtpFileTypes[type - 1].extension, chosen) != 0)
      return 0;
  }
  std::string folder;
  split_path(&folder, nullptr, chosen);
  FtpFolder = folder;
  FtpLocalFileExt = static_cast<uint32_t>(type);
  path = chosen;
  return 1;
}

int cmd_ftp_send_track(WindowHandle owner) {
  if (command_line_hidden()) return -1;
  return ui_ask(FtpSendDialog{owner});
}

// ---- The online validation -----------------------------------------------------------

namespace {

constexpr const char* kValidateCaption = "Validate IGC log";

struct ValidationFile {
  std::string path;
  std::string name;
  std::string bytes;
  TrackLog points;
};

int online_validation_read_file(WindowHandle owner, ValidationFile& file) {
  std::string folder = IgcFolder;
  if (file_dialog_choose(owner, FILE_DIALOG_OPEN, "Read track log", "IGC track log files", ".igc",
                         file.path, folder) != 0) {
    return -1;
  }
  IgcFolder = folder;
  std::string name;
  split_path(nullptr, &name, file.path);
  file.name = name;
  if (!read_whole_file(owner, file.path,
                       {.open = "Error opening file",
                        .size = "Error reading track log file size",
                        .read = "Track log file read error",
                        .empty = "File is empty",
                        .empty_caption = "Reading track log file",
                        .memory = "File buffer memory allocation"},
                       file.bytes)) {
    return -1;
  }
  std::string serial;
  std::string maker;
  std::string error;
  if (igc_read_buffer(file.bytes.data(), file.bytes.size(), file.points, serial, maker, error,
                      kIgcErrorTextSize) <= 0) {
    msg_error(owner, error, "Decode track log");
    return -1;
  }
  return 0;
}

}  // namespace

int cmd_igc_validate_online(WindowHandle owner) {
  // A running job keeps its trace: the busy check comes first.
  if (GpsDriverBusy) {
    msg_error(owner, "Busy GPS driver", kValidateCaption);
    return -1;
  }
  debug_buffer_clear();
  if (!CurrentTrack.empty() && TrackSaved == 0 &&
      msg_ok_cancel(owner, "Continue without saving current track log ?", "Unsaved track log") !=
          MSG_OK) {
    return -1;
  }
  ValidationFile file;
  if (online_validation_read_file(owner, file) != 0) return -1;
  std::string reply;
  std::string error;
  const int sent = online_validation_post(owner, file.bytes, file.name, reply, error);
  if (sent < 0) return -1;
  if (sent > 0) {
    msg_error(owner, "Error response from curl:\r\n" + error, kValidateCaption);
    return -1;
  }
  std::string().swap(file.bytes);
  std::string message;
  const int passed = online_validation_check_reply(reply, message);
  const int count = static_cast<int>(file.points.size());
  free_track_log();
  CurrentTrack = std::move(file.points);
  TrackDownloadTime = timestamp_now().seconds;
  TrackTimesUtc = 0;
  InstrumentIdentity.clear();
  CurrentPilotName.clear();
  CurrentCompId = -1;
  CurrentCivlId = -1;
  TrackHasPressureAltitude = 1;
  std::string status;
  if (passed) {
    TrackSignatureState = SIGNATURE_VALIDATED_ONLINE;
    status = format_text("%d positions read (G-record ok)", count);
    msg_info(nullptr, message, kValidateCaption);
  } else {
    TrackSignatureState = SIGNATURE_NONE;
    status = format_text("%d positions read", count);
    msg_error(nullptr, message, kValidateCaption);
  }
  ui_notify(ProductLineNotice{file.path});
  ui_notify(StatusLineNotice{status});
  if (auto& show = track_command_hooks().show_track_log) show(owner);
  return 0;
}

}  // namespace kestrix

#include "commands/igc_save_commands.h"

#include <cerrno>
#include <cstdio>

#include "analysis/filters.h"
#include "commands/track_download_commands.h"
#include "commands/track_file_commands.h"
#include "core/encoding.h"
#include "core/file_dialogs.h"
#include "core/line_reader.h"
#include "core/number_format.h"
#include "core/program_state.h"
#include "core/settings.h"
#include "core/text_parse.h"
#include "core/timebase.h"
#include "core/ui_bridge.h"
#include "formats/igc_writer.h"

namespace kestrix {

namespace {

// The first line of a typed text, at most 80 characters.
std::string dialog_text(std::string_view text) {
  const size_t end = text.find_first_of("\r\n");
  return utf8_cut(text.substr(0, end), kIgcDialogTextMaxChars);
}

IgcPilotTexts dialog_texts(const IgcPilotTexts& typed) {
  return {dialog_text(typed.pilot), dialog_text(typed.glider_type), dialog_text(typed.glider_id),
          dialog_text(typed.site), dialog_text(typed.competition_class)};
}

void remember_texts(const IgcPilotTexts& texts) {
  IgcPilotName = texts.pilot;
  IgcFlightNo = "001";
  IgcContestId = "000";
  IgcGliderType = texts.glider_type;
  IgcGliderId = texts.glider_id;
  IgcSite = texts.site;
  IgcClass = texts.competition_class;
}

// The save dialog of both save functions: the chosen path, or false.
bool choose_igc_file(WindowHandle owner, std::span<const TrackPoint> points, std::string& path) {
  if (command_line_hidden()) return false;
  FileDialogRequest request;
  request.mode = FILE_DIALOG_SAVE;
  request.title = "Save IGC track log";
  request.type_description = "IGC track log files";
  request.extension = ".igc";
  request.folder = IgcFolder;
  request.owner = owner;
  if (!points.empty()) {
    SystemTime t;
    timestamp_to_systemtime(points.front().time, t);
    request.file_name = format_text("%d-%02d-%02d-%02d-%02d-%02d.igc", t.year, t.month, t.day,
                                    t.hour, t.minute, t.second);
  }
  const FileDialogAnswer answer = ui_ask(request);
  if (answer.status == FILE_DIALOG_FAILED) {
    msg_error(owner, "GetSaveFileNameW() failed", "Unexpected error");
    return false;
  }
  if (answer.status != FILE_DIALOG_CHOSEN || answer.path.empty()) return false;
  if (file_dialog_apply_extension(owner, answer, ".igc", path) != 0) return false;
  split_path(&IgcFolder, nullptr, path);
  return true;
}

// Writes the whole text through a temporary file renamed over the target,
// so a failure leaves an existing file as it was. 0 / -1 (reported).
int write_igc_file(WindowHandle owner, const std::string& path, std::string_view text) {
  OutputFile file;
  if (create_output_file(owner, path, file) != 0) return -1;
  if (!file.write(text) || !file.commit()) {
    const int error = errno;
    file.abandon();
    msg_system_error(owner, "File write error", error);
    return -1;
  }
  ui_notify(ProductLineNotice{path});
  return 0;
}

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

}  // namespace

IgcPilotTexts igc_pilot_texts_from_settings() {
  return {IgcPilotName, IgcGliderType, IgcGliderId, IgcSite, IgcClass};
}

std::optional<std::string_view> igc_header_field_value(std::string_view line,
                                                       std::string_view prefix) {
  if (!starts_with(line, prefix)) return std::nullopt;
  const size_t colon = line.find(':', prefix.size());
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
  return value;
}

IgcInstrumentHeader igc_instrument_header(std::string_view raw) {
  IgcInstrumentHeader header;
  LineReader lines(raw, CrRule::kEndsLine);
  std::string_view whole;
  while (lines.next(whole)) {
    const std::string_view line = utf8_prefix_characters(whole, kIgcDialogTextMaxChars);
    if (starts_with(line, "B")) break;
    const struct {
      const char* prefix;
      std::string* field;
    } fields[] = {
        {"HFPLT", &header.texts.pilot},
        {"HFGTY", &header.texts.glider_type},
        {"HFGID", &header.texts.glider_id},
        {"HFSIT", &header.texts.site},
        {"HFCCL", &header.texts.competition_class},
    };
    for (const auto& field : fields) {
      const std::optional<std::string_view> value = igc_header_field_value(line, field.prefix);
      if (!value) continue;
      *field.field = std::string(*value);
      if (field.field == &header.texts.pilot) {
        std::string collapsed(*value);
        collapse_blanks(collapsed);
        header.pilot_missing = collapsed.empty() || collapsed == "NIL";
      }
    }
  }
  return header;
}

std::string igc_insert_pilot_lines(std::string_view raw, const IgcPilotTexts& texts) {
  const std::string lines = "LPLTNAME " + texts.pilot + "\r\nLPLTGLIDERTYPE " + texts.glider_type +
                            "\r\nLPLTGLIDERID " + texts.glider_id + "\r\nLPLTSITE " + texts.site +
                            "\r\nLPLTCLASS " + texts.competition_class + "\r\n";
  // The first line start (never the text's first byte) of a B or C record;
  // without one, of the G record.
  size_t at = std::string_view::npos;
  size_t g_at = std::string_view::npos;
  LineReader reader(raw);
  std::string_view line;
  while (reader.next(line)) {
    const size_t start = reader.line_offset();
    if (start == 0 || line.empty()) continue;
    if (line.front() == 'B' || line.front() == 'C') {
      at = start;
      break;
    }
    if (line.front() == 'G' && g_at == std::string_view::npos) g_at = start;
  }
  if (at == std::string_view::npos) at = g_at;
  std::string text;
  text.reserve(raw.size() + lines.size() + 2);
  if (at == std::string_view::npos) {
    text.assign(raw);
    if (!text.empty() && text.back() != '\n') text += "\r\n";
    text += lines;
    return text;
  }
  text.assign(raw.substr(0, at));
  text += lines;
  text.append(raw.substr(at));
  return text;
}

int igc_save_instrument_file(WindowHandle owner, bool comments, const IgcSaveJob& job) {
  std::string path;
  if (!choose_igc_file(owner, job.points, path)) return -1;
  const std::string text =
      comments ? igc_insert_pilot_lines(InstrumentIgcText, job.texts) : InstrumentIgcText;
  if (write_igc_file(owner, path, text) != 0) return -1;
  ui_notify(StatusLineNotice{format_text("%d bytes written", static_cast<int>(text.size()))});
  if (comments) remember_texts(job.texts);
  return 0;
}

int igc_save_generated_file(WindowHandle owner, const IgcSaveJob& job) {
  if (!job.points.empty() && !igc_track_has_times(job.points)) {
    msg_error(owner, kIgcNoTimesText, "Encoding .igc file");
    return -1;
  }
  std::string path;
  if (!choose_igc_file(owner, job.points, path)) return -1;
  // The text is made before the file is touched: a failed encoding leaves
  // an existing file alone.
  IgcHeader header;
  header.pilot = job.texts.pilot;
  header.glider_type = job.texts.glider_type;
  header.glider_id = job.texts.glider_id;
  header.competition_class = job.texts.competition_class;
  header.site = job.texts.site;
  header.a_record_text = InstrumentIdentity;
  header.serial = "000";
  timestamp_to_systemtime(TimeStamp{TrackDownloadTime, 0}, header.download_time);
  header.g_allowed = true;
  header.enl = IgcAddEnl != 0;
  header.task = true;
  std::string text;
  int g_written = 0;
  const int length = job.points.empty() ? 0
                                        : igc_write_buffer(job.points, TrackSignatureState, header,
                                                           text, g_written);
  if (length <= 0) {
    msg_error(owner, "Memory allocation error", "Encoding .igc file");
    return -1;
  }
  if (write_igc_file(owner, path, std::string_view(text).substr(0, static_cast<size_t>(length))) !=
      0) {
    return -1;
  }
  if (g_written == 0) {
    msg_info(owner, "Track log source is not valid for G-record", "Security record NOT included");
  }
  remember_texts(job.texts);
  ui_notify(
      StatusLineNotice{format_text("%d positions written", static_cast<int>(job.points.size()))});
  return 0;
}

int igc_save_dialog_button(WindowHandle owner, IgcSaveButton button, const IgcSaveJob& job,
                           const IgcInstrumentHeader& header, bool add_enl) {
  IgcSaveJob typed{job.points, dialog_texts(job.texts)};
  switch (button) {
    case IgcSaveButton::kInstrument:
      if (header.pilot_missing &&
          msg_ok_cancel(owner, "The pilot name seems to be missing. Are you sure ?",
                        "Save IGC file from instrument") != MSG_OK) {
        return -1;
      }
      return igc_save_instrument_file(owner, false, job);
    case IgcSaveButton::kInstrumentWithComments:
      return igc_save_instrument_file(owner, true, typed);
    case IgcSaveButton::kGenerated:
      IgcAddEnl = add_enl ? 1 : 0;
      return igc_save_generated_file(owner, typed);
  }
  return -1;
}

void cmd_track_save_igc(WindowHandle owner) {
  if (require_view_mode(owner, kIgcSaveCommandCaption, VIEW_TRACK_LOG) != 0) return;
  if (CurrentTrack.empty()) {
    msg_error(owner, "No track log", kIgcSaveCommandCaption);
    return;
  }
  std::vector<int> rows;
  if (auto& selected = track_command_hooks().selected_track_rows) rows = selected();
  TrackLog copy;
  if (rows.empty()) {
    copy = CurrentTrack;
  } else {
    for (size_t i = 1; i < rows.size(); ++i) {
      if (rows[i] != rows[i - 1] + 1) {
        msg_error(owner, "No gaps in selected points allowed", kIgcSaveCommandCaption);
        return;
      }
    }
    for (int row : rows) {
      if (row >= 0 && static_cast<size_t>(row) < CurrentTrack.size()) {
        copy.push_back(CurrentTrack[static_cast<size_t>(row)]);
      }
    }
  }
  IgcSaveDialog dialog;
  dialog.owner = owner;
  dialog.instrument = !InstrumentIgcText.empty() && copy.size() == CurrentTrack.size();
  if (dialog.instrument) {
    dialog.header = igc_instrument_header(InstrumentIgcText);
  } else {
    track_vario_filter_and_tell(owner, kIgcSaveCommandCaption, copy);
  }
  dialog.texts = igc_pilot_texts_from_settings();
  dialog.add_enl = IgcAddEnl != 0;
  const IgcInstrumentHeader header = dialog.header;
  const bool instrument = dialog.instrument;
  dialog.save = [owner, &copy, header, instrument](IgcSaveButton button, const IgcPilotTexts& texts,
                                                   bool add_enl) {
    return igc_save_dialog_button(owner, button, IgcSaveJob{copy, texts}, header,
                                  instrument ? false : add_enl);
  };
  if (ui_ask(dialog) == 0) TrackSaved = 1;
}

}  // namespace kestrix

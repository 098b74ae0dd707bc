// "Save log in IGC format": the current track saved as the instrument's own
// IGC text, that text with the pilot's data as L records, or an IGC file made
// from the selected positions (dialogs 172 and 173).
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/messages.h"
#include "core/records.h"

namespace kestrix {

inline constexpr const char* kIgcSaveCommandCaption = "Write IGC track log file";
inline constexpr size_t kIgcDialogTextMaxChars = 80;

// The five texts typed in either dialog.
struct IgcPilotTexts {
  std::string pilot;
  std::string glider_type;
  std::string glider_id;
  std::string site;
  std::string competition_class;
};
// The texts the dialogs start with: the Igc* settings.
IgcPilotTexts igc_pilot_texts_from_settings();

// The value of an IGC header line that begins with `prefix` ("HFGID"): the
// text after the first ':' behind it, leading blanks skipped; nothing when
// the line does not begin with the prefix or has no ':'.
std::optional<std::string_view> igc_header_field_value(std::string_view line,
                                                       std::string_view prefix);

// What the instrument's text says of the pilot and glider (dialog 173's
// fields, "Not set" where it says nothing), read up to its first B line.
struct IgcInstrumentHeader {
  IgcPilotTexts texts{"Not set", "Not set", "Not set", "Not set", "Not set"};
  bool pilot_missing = false;  // the HFPLT value is empty or "NIL"
};
IgcInstrumentHeader igc_instrument_header(std::string_view raw);

// The instrument's text with the five LPLT lines inserted before the first
// line that begins with 'B' or 'C'; without such a line, before the first G
// line, else at the end.
std::string igc_insert_pilot_lines(std::string_view raw, const IgcPilotTexts& texts);

// The positions to save and what the save functions need of the command.
struct IgcSaveJob {
  std::span<const TrackPoint> points;
  IgcPilotTexts texts;
};

// Saves the instrument's raw text, with the L lines when `comments`; 0 / -1.
int igc_save_instrument_file(WindowHandle owner, bool comments, const IgcSaveJob& job);
// Saves an IGC file made from the positions; 0 / -1.
int igc_save_generated_file(WindowHandle owner, const IgcSaveJob& job);

// The buttons of the dialogs.
enum class IgcSaveButton {
  kGenerated,               // 172 "&Save", 173 "Save IGC file made by Kestrix"
  kInstrument,              // 173 "Use IGC file from instrument"
  kInstrumentWithComments,  // 173 "Use IGC file from instrument with comments"
};

// Dialog 172 (generated) or 173 (instrument) for the bridge. Each of the save
// buttons calls `save` with the typed texts (and, in 172, the ENL box); the
// dialog ends with 0 when it returns 0 and stays open otherwise. Cancel or
// closing: -1.
struct IgcSaveDialog {
  using Answer = int;
  WindowHandle owner = nullptr;
  bool instrument = false;     // dialog 173
  IgcPilotTexts texts;         // the edits' start
  bool add_enl = false;        // 172's check box
  IgcInstrumentHeader header;  // 173's fields
  std::function<int(IgcSaveButton button, const IgcPilotTexts& texts, bool add_enl)> save;
  Answer cancelled() const { return -1; }
};
inline constexpr const char* kIgcGeneratedDialogText =
    "The track log source is a file, not IGC formatted by an instrument, or you have selected "
    "only a part of the track. Kestrix will generate an IGC file based on the selected positions "
    "and the following parameters:";
inline constexpr const char* kIgcInstrumentDialogText =
    "The downloaded data is already IGC formatted and signed by the instrument. The following "
    "user data is present:";
inline constexpr const char* kIgcInstrumentDialogGenerateText =
    "If the user data above is not what you want you can let Kestrix generate an IGC file based "
    "on the downloaded positions and the following user data:";
inline constexpr const char* kIgcInstrumentDialogCommentsText =
    "Use the downloaded data as it is, but insert the above parameters as comments.";

// What a dialog's button does (the dialog calls it through `save`).
int igc_save_dialog_button(WindowHandle owner, IgcSaveButton button, const IgcSaveJob& job,
                           const IgcInstrumentHeader& header, bool add_enl);

// Menu 40043 "Save log in &IGC format" (Ctrl+I).
void cmd_track_save_igc(WindowHandle owner);

}  // namespace kestrix

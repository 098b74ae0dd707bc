// The Misc menu's OLC statistics: the checks before the dialog, the opening
// of its work record (the points and the worker), and the claim file that
// "Save &OLC only" and "&Save with IGC" write. The dialog itself is in
// ui/olc_statistics_dialog.h; the searches in analysis/olc.h.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <string_view>

#include "analysis/olc.h"
#include "core/messages.h"

namespace kestrix {

inline constexpr const char* kOlcStatisticsCaption = "OLC statistics";
inline constexpr const char* kOlcInitCaption = "Initialize OLC statistics";
inline constexpr const char* kOlcFormCaption = "User information input";
inline constexpr size_t kOlcFormFieldMaxChars = 80;
inline constexpr size_t kOlcFlightNumberMaxChars = 10;

// The glider classes of combo 1254: the claim carries the id, the
// OlcGliderClass setting the text.
struct OlcGliderClassRow {
  int id;
  const char* text;
};
inline constexpr std::array<OlcGliderClassRow, 5> kOlcGliderClasses = {{
    {1, "Flexible wing"},
    {2, "Rigid wing"},
    {3, "Paraglider (open)"},
    {4, "Paraglider (sport)"},
    {5, "Paraglider (tandem)"},
}};

// The regions of combo 1284: the claim and the OlcRegion setting carry the
// code, the combo shows the text.
struct OlcRegionRow {
  const char* code;
  const char* text;
};
extern const std::array<OlcRegionRow, 38> kOlcRegions;

// Digits, ASCII letters and ! $ & ( ) * + , - . _ are copied; every other
// byte becomes '%' and two upper-case hexadecimal digits.
std::string url_percent_encode(std::string_view text);

// The form as the dialog opens it: the settings' texts, flight number "1",
// the class row whose text is OlcGliderClass and the region row whose code
// is OlcRegion (else the first of each), the two check boxes.
OlcForm olc_form_from_settings();

// The checked form: its texts, the birth date rewritten "%02d.%02d.%02d",
// the flight number.
struct OlcCheckedForm {
  OlcForm form;
  int flight_number = 0;
};
// Checks the form in the order of its fields; the first fault is shown in
// an error box captioned "User information input". 0, or -1.
int olc_check_form(WindowHandle owner, const OlcForm& form, OlcCheckedForm& checked);

// The IGC file name of the claim, without extension, from the date of the
// first point: long "2008-05-12-CGP-XDFE-01" or short "8CCXXDF1" forms
// (maker and serial of the IGC buffer, or "XKS" and "000" for selected
// positions).
std::string olc_igc_file_name(const OlcWork& work, bool long_name, int flight_number);

// The claim text (one line, no line end) of the chosen discipline.
std::string olc_claim_text(const OlcWork& work, const OlcCheckedForm& checked);

// "Save &OLC only" (with_igc false) and "&Save with IGC": checks the form,
// builds the name and the text, stores the form into the settings, asks for
// the file and writes it through a temporary file. Nothing while the results
// are not ready or after a halt. 0 when written, -1 otherwise.
int olc_save_claim_file(WindowHandle owner, OlcWork& work, const OlcForm& form, bool with_igc);

// The opening's steps after the form: the points (IGC-buffer mode: the
// stored instrument text read again; else the selected positions), then
// the reduction, the tables and the worker. Every failure is shown
// (captions "Initialize OLC statistics" and, for the tables, "Initialize
// OLC statistics dialog box") and leaves nothing running. 0 / -1.
int olc_statistics_start(WindowHandle owner, OlcWork& work, bool igc_buffer);

// The dialog for the bridge: it runs olc_statistics_start and shows the
// worker's results until Exit. Its answer is 1 after Exit or closing, 0
// when the opening failed.
struct OlcStatisticsDialog {
  using Answer = int;
  WindowHandle owner = nullptr;
  bool igc_buffer = false;
  std::shared_ptr<OlcWork> work;
  Answer cancelled() const { return 0; }
};

// The work record of the open dialog (none while it is closed).
extern std::shared_ptr<OlcWork> CurrentOlcWork;

// The Misc menu's "&OLC statistics (use IGC buffer)" (igc_buffer 1) and
// "OLC statistics (use selected pos.)" (0): the view must be the track log;
// with the flag a stored IGC text is needed ("No raw IGC buffer stored"),
// without it a current track (else nothing). Runs the dialog; when it has
// ended the worker is halted and waited for. Returns the dialog's answer,
// or -1 when it was not opened.
int cmd_olc_statistics(WindowHandle owner, int igc_buffer);

}  // namespace kestrix

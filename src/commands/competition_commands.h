// Competition mode: the pilot list read from a file and written as CSV, the
// two pilot dialogs, the Competition Mode and competition times dialogs, the
// competition log saved for the time window, and the pilot-ID upload after a
// download that found no pilot ID. The dialogs are asked through the bridge;
// what their buttons check is here, so the window only shows them.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/competition_state.h"
#include "core/messages.h"
#include "core/records.h"
#include "formats/pilot_list.h"

namespace kestrix {

// ---- The pilot list ----

// Reads a pilot list: without a path an open dialog asks for it (and a
// read then asks before replacing a list); with a path (start-up, COMP_FS) an
// existing list is replaced without a question. 0 / -1 (after its box).
int pilot_list_read_file(WindowHandle owner, const std::optional<std::string>& path);
// Makes a read list the current one: its failure in a box; "Current list will
// be overwritten, continue ?" when a list exists, `no_confirm` is clear and
// no command line runs. 0 / -1.
int pilot_list_install(WindowHandle owner, PilotListRead&& read, const char* caption,
                       bool no_confirm);
// File menu "Save pilot list as .csv". 0 / -1.
int cmd_pilot_list_save_csv(WindowHandle owner);

// ---- Dialog 130 "Select pilot" ----

struct PilotSelectDialog {
  using Answer = int;  // 0 OK, -1 Cancel
  WindowHandle owner = nullptr;
  std::string title;
  Answer cancelled() const { return -1; }
};
std::string pilot_select_dialog_title();
// The OK button: `pilot_index` the combo's pilot (-1 none), the two edits
// as typed. 0 ends the dialog with SelectedPilot (and CompetitionNnnWaypoint)
// set; -1 keeps it open (after its box).
int pilot_select_dialog_read_ids(WindowHandle dialog, int pilot_index, const std::string& civl_text,
                                 const std::string& comp_text, bool nnn_waypoint);
// 0 with SelectedPilot set, -1 cancelled.
int pilot_select_dialog(WindowHandle owner);

// ---- Dialog 132 "Save competition log" ----

struct CompLogDialog {
  using Answer = int;  // 0 OK, -1 Cancel
  WindowHandle owner = nullptr;
  std::string title;
  Answer cancelled() const { return -1; }
};
std::string comp_log_dialog_title();
// The pilot the dialog selects on opening: the one with the current CIVL
// number, else the one with the current competition number; -1 when none.
int comp_log_dialog_initial_pilot();
// Typing in COMP ID (`typed_comp`) or CIVL ID: what the other fields show.
struct CompLogLookup {
  enum Kind { kNothing, kFound, kNotFound } kind = kNothing;
  int pilot = -1;        // kFound: the pilot to select
  std::string other_id;  // the other edit's new text (kFound: when known; kNotFound: empty)
  std::string name;      // the name edit's new text
};
CompLogLookup comp_log_dialog_lookup(bool typed_comp, const std::string& typed,
                                     const std::string& other);
// OK: 0 with CurrentPilotName, CurrentCompId and CurrentCivlId set; -1 keeps
// the dialog open after "Bad comp. pilot ID" or "Bad CIVL pilot ID".
int comp_log_dialog_accept(WindowHandle dialog, const std::string& comp_text,
                           const std::string& civl_text, const std::string& name);
// The dialog; 0 on OK (then "Pilot [%d] name" to the notify window), -1 on
// Cancel. With a hidden command line nobody can answer: the pilot the
// instrument's IDs name in the list is taken, as the dialog would propose
// it; without such a pilot the answer is Cancel.
int comp_log_dialog(WindowHandle owner);

// ---- Dialogs 139 "Competition Mode" and 133 "Set competition times" ----

struct CompModeFields {
  bool mode = false;  // check box 1372
  bool kml = false;   // check box 1479
};
struct CompModeDialog {
  using Answer = std::optional<CompModeFields>;
  WindowHandle owner = nullptr;
  CompModeFields start;
  Answer cancelled() const { return std::nullopt; }
};
// "2023-05-08  11:01:02" (two blanks), or `none` for 0.
std::string comp_time_text(uint32_t seconds, const std::string& none);
// Dialog 133's OK: 0 with both times stored, -1 (the dialog stays) after
// "Bad start time", "Bad stop time" or "Stop time before start time".
int comp_times_dialog_accept(WindowHandle dialog, const std::string& start_text,
                             const std::string& stop_text);
// Menu "Competition Mode": dialog 139, then the window title, and the pilot
// view with "%d pilots registered" when the dialog read a list.
int cmd_comp_mode(WindowHandle owner);

// What these commands need of the window; installed by the user interface.
struct CompetitionHooks {
  std::function<void(WindowHandle)> update_window_title;
  std::function<void(WindowHandle)> show_pilots;  // the pilot view, refreshed
  std::function<std::vector<int>()> selected_track_rows;
};
CompetitionHooks& competition_hooks();

// ---- Settings ----

// At start-up without a command line: the state from the settings, and the
// pilot list named there when competition mode is on.
void comp_settings_load(WindowHandle owner);
// At exit outside command-line mode.
void comp_settings_store();

// ---- The competition log ----

// The points of the current track inside the time window (all, or the
// selected rows), through Split Log. The count (0: none, with `reason` bit 0
// for bad timestamps and bit 1 for the time filter), -1 without memory.
int comp_collect_positions(WindowHandle owner, TrackLog& points, bool all_points, int& reason);
// Whether the window keeps a point's time.
bool comp_time_window_keeps(uint32_t time, uint32_t start, uint32_t stop);
// The file name without extension: pilot name (made fit for a file name),
// UTC date and time of `now`, CIVL ID and competition ID, joined by points.
std::string comp_log_base_name(const std::string& pilot, int32_t civl_id, int32_t comp_id,
                               uint32_t now);

enum class CompLogResult { kSaved, kAlreadyProcessed, kFailed, kNothing };
// Writes the competition log of the current track (and its KML companion
// when asked) into CompetitionFolder. Under a command line the files are
// created new and an existing one is never replaced: the caller hears
// "already processed"; interactively an existing one is replaced through a
// temporary file.
CompLogResult comp_save_log(WindowHandle owner, bool all_points);
// COMP_LOG at the end of its download: dialog 132 when a pilot list is
// loaded (Cancel saves nothing), then the log of all points. 0 written or
// processed already, -1 not written.
int cmdline_comp_log_save(WindowHandle owner);
// The Save log button in competition mode: dialog 132, then the selected points.
void cmd_comp_save_log(WindowHandle owner);
// A competition download has ended well (the window's message): dialog
// 132, the log of all points, and the pilot-ID upload when the instrument
// held no pilot ID.
void comp_track_done(WindowHandle owner);

// ---- The pilot-ID upload ----

// Dialog 151 "No pilot ID".
struct NoPilotIdDialog {
  using Answer = bool;  // true: OK
  WindowHandle owner = nullptr;
  std::string comp_id;  // "%d" or empty
  std::string civl_id;
  std::string pilot_name;
  std::string product;
  Answer cancelled() const { return false; }
};
// Offers to write the current pilot's IDs into the instrument of the last
// download. 0 when the upload started, -1 otherwise.
int pilot_id_upload(WindowHandle owner);
// Whether the pilot-ID upload is offered after a download with `protocol`.
bool pilot_id_upload_supported(int32_t protocol);

}  // namespace kestrix

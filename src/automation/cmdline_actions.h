// The one action an unattended run asked for: starting it, and at its end
// saving the result, telling the caller's window and choosing the exit code.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "core/file_dialogs.h"
#include "core/messages.h"
#include "core/program_state.h"
#include "device/job_runner.h"

namespace kestrix {

// What the action starter needs from the main window. The user interface
// installs them at start-up; tests install fakes. Each start function
// returns 0 when the job was started.
struct CommandLineActionHooks {
  std::function<int(int32_t protocol, int32_t variant)> start_track_download;
  std::function<int(int32_t protocol, int32_t variant)> start_waypoint_download;
  std::function<int(int32_t protocol, int32_t variant)> start_flightlist_download;
  // Shows a list view even when it is shown already.
  std::function<void(ViewMode view)> show_view;
  // The main window's "user message 1": a command-line job has ended. The
  // default runs cmdline_finish on the GUI thread.
  std::function<void(bool success)> job_ended;
  // COMP_LOG: the competition log of the downloaded track (the pilot dialog
  // first when a pilot list is loaded). 0 written or processed already, -1
  // not written (after its box).
  std::function<int()> save_competition_log;
};
CommandLineActionHooks& cmdline_action_hooks();

// Starts the action of the command line. 0: go on; -1: end the program now.
int cmdline_start_action(WindowHandle main_window);

// The rules every command-line action goes through.
//
// Whether the program ends once its action has ended: with EXIT, and
// always with a hidden window (WIN=0, or nobody to see one), which nobody
// could close.
bool cmdline_ends_with_action();
// The end of an action that cannot be carried out (not started, its file
// unreadable, its instrument's cell empty, nothing saved): exit code 1
// (CHKKML, whose 1 means "hash verified", keeps 0), "Transfer completed
// (error)" to the notify window. -1 when the program is to end now, else 0.
int cmdline_action_failed();
// The end of an action that is complete once it has started or run (no job
// follows): -1 when the program is to end now, else 0.
int cmdline_action_done();

// Completion of the upload jobs started here (runs on the worker thread).
void cmdline_job_done_callback(GpsJob& job);

// Tells the main window that the command-line job has ended (user message 1).
void cmdline_post_job_end(bool success);

// RD_WPT and RD_GEO_WPT: the downloaded WaypointList into the command line's
// file, OziExplorer or $FormatGEO. 0 written; -1 after a box, or for an
// existing file under a hidden window without OVERWRITE.
int cmdline_save_waypoints(WindowHandle owner, int action);

// Saves the result and reports the end. 1: the program is to end now.
int cmdline_finish(WindowHandle main_window, bool success);

// A copy of the current track through Split Log. The count; 0 when Split Log
// was cancelled; -1 when memory ran out.
int cmdline_copy_track(WindowHandle owner, TrackLog& points);

// Fills "$date" (YYYYMMDD) and "$time" (hhmmss, UTC) in the record's file
// name. 0; -1 (the name unchanged) when the name would become longer than
// kCommandLinePathUnits.
int cmdline_expand_date_time(CommandLineSession& record, uint32_t seconds);

int cmdline_save_kml(WindowHandle owner);
int cmdline_save_mps(WindowHandle owner);
int cmdline_save_plt(WindowHandle owner);
int cmdline_save_igc(WindowHandle owner);

// The flight-list delivery of FLIGHTLIST: to the notify window, or into the
// NOTIFY file. 0, or -1 after its message.
int cmdline_deliver_flight_list(WindowHandle owner);

// LOGFILE: reads a track-log file into the current track. 0, or -1 after its message.
int cmdline_open_track_file(WindowHandle owner, const std::string& path);

// WR_CTR: reads the OpenAir file of the command line into the airspace list
// and sends every airspace of it (Garmin serial or USB by `protocol`, else
// the Brauniger/Flytec upload). 0: go on; -1: end the program now.
int cmdline_upload_airspaces(WindowHandle owner, int32_t protocol);

// The instrument types whose download leaves the instrument's own IGC text.
bool cmdline_keeps_instrument_igc(CommandLineGpsType type);

// Connects IGC2KML and DAT2KML to the command-line parse.
void cmdline_actions_install();

}  // namespace kestrix

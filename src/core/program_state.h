// The program-wide state that the lists, the job runner and the command line
// share. It lives here, in one place, so that every layer can reach it and
// tests can reset it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/airspace.h"
#include "core/command_line_session.h"
#include "core/records.h"

namespace kestrix {

enum SignatureState : int32_t {
  SIGNATURE_NONE = 0,
  SIGNATURE_FROM_INSTRUMENT = 1,  // came straight from an instrument in this run
  SIGNATURE_KML_VERIFIED = 2,
  SIGNATURE_VALIDATED_ONLINE = 3,
};

enum ViewMode : int32_t {
  VIEW_WAYPOINTS = 0,
  VIEW_TRACK_LOG = 1,
  VIEW_AIRSPACES = 2,
  VIEW_PILOTS = 3,
};

// The current track log and its companions.
extern TrackLog CurrentTrack;
// The whole track as it was before the last trim (empty: nothing to undo).
// Replacing the track drops it.
extern TrackLog TrimUndoTrack;
extern int32_t TrackSignatureState;
extern int32_t TrackTimesUtc;
extern int32_t TrackHasPressureAltitude;
extern uint32_t TrackDownloadTime;
extern int32_t TrackSaved;
extern int32_t TrackProtocol;
// The job variant the current track was downloaded with.
extern int32_t TrackVariant;
extern std::unique_ptr<TaskDeclaration> CurrentTask;
extern std::string InstrumentModel;
extern std::string InstrumentIdentity;
extern std::string InstrumentProductLine;

// Raw instrument texts, written by the worker thread itself.
extern std::string InstrumentIgcText;  // its size is the length
extern uint32_t InstrumentIgcFirstTime;
extern std::string InstrumentIgcMaker;
extern std::string InstrumentIgcSerial;
extern std::vector<uint8_t> TopNavigatorLog;
extern std::string FlightListText;

extern WaypointArray WaypointList;
// The airspace list the airspace view shows. A job gets its own copy.
extern AirspaceArray AirspaceList;

// Competition state.
extern int32_t CompetitionMode;
extern int32_t CompetitionSpecial;
extern int32_t CurrentCompId;
extern int32_t CurrentCivlId;
extern std::string CurrentPilotName;

extern ViewMode CurrentViewMode;
extern std::atomic<bool> GpsDriverBusy;
extern std::unique_ptr<CommandLineSession> CommandLine;
extern std::atomic<int> ExitCode;

// The working copies of the folder settings, read and updated by the file
// dialogs; they go back into the settings at exit.
extern std::string TrackLogFolder, WaypointFolder, CtrFolder, TraceFolder, OlcFolder, IgcFolder,
    FtpFolder, FtpRemoteFile;

// 0, or -1 after "Busy GPS driver" (a job runs) or "Incorrect view mode"
// (another list is shown), in an error box captioned `caption`.
int require_view_mode(void* owner, const char* caption, ViewMode required);

// True while a command line runs with a hidden window (WIN=0), or where
// nobody can see a window at all: nothing may wait for a person, every
// question takes its safe answer, and the program ends with its action.
bool command_line_hidden();

// Puts every value above back to its start-up state.
void program_state_reset();

}  // namespace kestrix

#include "core/program_state.h"

#include "core/messages.h"
#include "core/ui_bridge.h"

namespace kestrix {

TrackLog CurrentTrack;
TrackLog TrimUndoTrack;
int32_t TrackSignatureState = SIGNATURE_NONE;
int32_t TrackTimesUtc = 0;
int32_t TrackHasPressureAltitude = 0;
uint32_t TrackDownloadTime = 0;
int32_t TrackSaved = 0;
int32_t TrackProtocol = 0;
int32_t TrackVariant = 0;
std::unique_ptr<TaskDeclaration> CurrentTask;
std::string InstrumentModel;
std::string InstrumentIdentity;
std::string InstrumentProductLine;

std::string InstrumentIgcText;
uint32_t InstrumentIgcFirstTime = 0;
std::string InstrumentIgcMaker;
std::string InstrumentIgcSerial;
std::vector<uint8_t> TopNavigatorLog;
std::string FlightListText;

WaypointArray WaypointList;
AirspaceArray AirspaceList;

int32_t CompetitionMode = 0;
int32_t CompetitionSpecial = 0;
int32_t CurrentCompId = -1;
int32_t CurrentCivlId = -1;
std::string CurrentPilotName;

ViewMode CurrentViewMode = VIEW_TRACK_LOG;
std::atomic<bool> GpsDriverBusy{false};
std::unique_ptr<CommandLineSession> CommandLine;
std::atomic<int> ExitCode{0};

std::string TrackLogFolder, WaypointFolder, CtrFolder, TraceFolder, OlcFolder, IgcFolder, FtpFolder,
    FtpRemoteFile;

int require_view_mode(void* owner, const char* caption, ViewMode required) {
  if (GpsDriverBusy) {
    msg_error(owner, "Busy GPS driver", caption);
    return -1;
  }
  if (CurrentViewMode != required) {
    msg_error(owner, "Incorrect view mode", caption);
    return -1;
  }
  return 0;
}

bool command_line_hidden() {
  // On a machine without a display nobody sees the window either, whatever
  // WIN asked for.
  return CommandLine && (CommandLine->show_mode == 0 || ui_nobody_present());
}

void program_state_reset() {
  CurrentTrack.clear();
  TrimUndoTrack.clear();
  TrackSignatureState = SIGNATURE_NONE;
  TrackTimesUtc = 0;
  TrackHasPressureAltitude = 0;
  TrackDownloadTime = 0;
  TrackSaved = 0;
  TrackProtocol = 0;
  TrackVariant = 0;
  CurrentTask.reset();
  InstrumentModel.clear();
  InstrumentIdentity.clear();
  InstrumentProductLine.clear();
  InstrumentIgcText.clear();
  InstrumentIgcFirstTime = 0;
  InstrumentIgcMaker.clear();
  InstrumentIgcSerial.clear();
  TopNavigatorLog.clear();
  FlightListText.clear();
  WaypointList.clear();
  AirspaceList.clear();
  CompetitionMode = 0;
  CompetitionSpecial = 0;
  CurrentCompId = -1;
  CurrentCivlId = -1;
  CurrentPilotName.clear();
  CurrentViewMode = VIEW_TRACK_LOG;
  GpsDriverBusy = false;
  CommandLine.reset();
  ExitCode = 0;
}

}  // namespace kestrix

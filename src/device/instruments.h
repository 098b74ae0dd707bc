// The instruments: one row per model the program can talk to. The Logs menu,
// the instrument buttons, the customisable button's list and the command
// line's /GPS= types all read these rows; nothing else says what an
// instrument is called or which jobs it has.
//
// A row names its protocol (the column of the access-function table) and,
// for each job it offers, the variant the job is started with (a baud rate
// or a model, by family). Whether the job can run is the table's business:
// a driver that is not built in leaves its cells empty, and then the menu
// item and the button are disabled and the command line ends with exit
// code 1.
//
// A new instrument is a new row here (and, for a new family, its procedure
// names in instruments.cpp); a new driver fills its cells with
// AccessFunctionRegistration.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "core/command_line_session.h"
#include "device/job_runner.h"

namespace kestrix {

// The jobs an instrument offers: the columns of the command line's
// instrument table.
enum CommandLineColumn : int32_t {
  CMD_COLUMN_IGC_LOG = 0,    // IGC_LOG
  CMD_COLUMN_TRACK_LOG = 1,  // KML_LOG, OZI_LOG (RD_LOG), MPS_LOG, COMP_LOG; the menu's Read
  CMD_COLUMN_FLIGHTLIST = 2,
  CMD_COLUMN_RD_WPT = 3,  // RD_WPT, RD_GEO_WPT
  CMD_COLUMN_WR_WPT = 4,  // WR_WPT, WR_WPT2
  CMD_COLUMN_WR_CTR = 5,
  CMD_COLUMN_USERNAME = 6,
};
inline constexpr int kCommandLineColumnCount = 7;

// A job the row does not offer.
inline constexpr int32_t kNoJob = -1;
// No /GPS= keyword for the row.
inline constexpr int32_t kNoGpsType = -1;

struct Instrument {
  // The Logs menu item ("Read ..."), which downloads the track log; its id
  // is also the command of a button showing the row. 0: no menu item.
  int menu_id = 0;
  const char* menu_caption = nullptr;
  const char* menu_key = "";
  // The customisable button's list: the row's name there and the button
  // caption it proposes. nullptr: not in the list.
  const char* model_name = nullptr;
  const char* model_button = nullptr;
  // The fixed instrument button showing the row: its place (0..7, top to
  // bottom, then left to right; -1: none) and caption.
  int button_slot = -1;
  const char* button_caption = nullptr;
  // The command line's /GPS= keyword and type; nullptr / kNoGpsType: none.
  const char* gps_name = nullptr;
  int32_t gps_type = kNoGpsType;
  ProtocolType protocol = PROTOCOL_GARMIN_SERIAL;
  // /USB with this type takes the USB protocol for the jobs that have one.
  bool garmin_usb = false;
  // The variant of each job, by CommandLineColumn; kNoJob where the row
  // does not offer it.
  std::array<int32_t, kCommandLineColumnCount> variant{kNoJob, kNoJob, kNoJob, kNoJob,
                                                       kNoJob, kNoJob, kNoJob};

  bool offers(CommandLineColumn column) const { return variant[column] != kNoJob; }
};

// Every row: the Logs menu order first, then the command-line-only rows.
std::span<const Instrument> instruments();

// The row of a Logs menu id, of a /GPS= type, of a /GPS= keyword (already
// upper-cased); nullptr for none.
const Instrument* instrument_by_menu_id(int menu_id);
const Instrument* instrument_by_gps_type(int32_t gps_type);
const Instrument* instrument_by_gps_name(std::string_view name);

// The job kind that a column starts.
JobKind instrument_job_kind(CommandLineColumn column);

// Whether the job of `column` can run on `protocol` now: its cell of the
// access-function table is filled.
bool instrument_job_available(ProtocolType protocol, CommandLineColumn column);

// The menu item and the button of a row are enabled when its track-log
// download can run.
bool instrument_menu_enabled(const Instrument& row);

}  // namespace kestrix

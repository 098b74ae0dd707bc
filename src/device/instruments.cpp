#include "device/instruments.h"

namespace kestrix {
namespace {

constexpr int32_t N = kNoJob;

// The variants by job: IGC log, track log, flight list, waypoint download,
// waypoint upload, CTR upload, user name.
using Jobs = std::array<int32_t, kCommandLineColumnCount>;

// A row that only the Logs menu shows: the track-log download.
constexpr Jobs track_log(int32_t variant) {
  return {N, variant, N, N, N, N, N};
}

constexpr Instrument kInstruments[] = {
    {.menu_id = 40029,
     .menu_caption = "Read &Garmin",
     .menu_key = "Ctrl+G",
     .model_name = "Garmin (RS232)",
     .model_button = "Garmin (RS232)",
     .button_slot = 0,
     .button_caption = "Garmin (RS232)",
     .gps_name = "GARMIN",
     .gps_type = CMD_GPS_GARMIN,
     .protocol = PROTOCOL_GARMIN_SERIAL,
     .garmin_usb = true,
     .variant = {0, 0, N, 0, 0, 0, N}},
    {.menu_id = 40075,
     .menu_caption = "Read Garmin &USB",
     .menu_key = "Ctrl+U",
     .model_name = "Garmin (USB)",
     .model_button = "Garmin (USB)",
     .button_slot = 1,
     .button_caption = "Garmin (USB)",
     .protocol = PROTOCOL_GARMIN_USB,
     .variant = track_log(0)},
    {.menu_id = 40054,
     .menu_caption = "Read &IQ-Compeo(+)/Competino(+)",
     .menu_key = "Ctrl+E",
     .model_name = "IQ-Compeo(+)/Competino(+)",
     .model_button = "Compeo/Competino",
     .button_slot = 2,
     .button_caption = "Compeo/Competino",
     .gps_name = "IQCOMPEO",
     .gps_type = CMD_GPS_IQCOMPEO,
     .protocol = PROTOCOL_BRAUNIGER,
     .variant = {0, 0, 0, 0, 0, 0, N}},
    {.menu_id = 40119,
     .menu_caption = "Read all &IQ Tracks",
     .protocol = PROTOCOL_BRAUNIGER_ALL_TRACKS,
     .variant = track_log(0)},
    {.menu_id = 40085,
     .menu_caption = "Read &Flytec 50xx/60xx",
     .menu_key = "Ctrl+F",
     .model_name = "Flytec 50xx/60xx",
     .model_button = "Flytec 50xx/60xx",
     .button_slot = 3,
     .button_caption = "Flytec 5020/5030",
     .protocol = PROTOCOL_BRAUNIGER,
     .variant = track_log(0)},
    {.menu_id = 40120,
     .menu_caption = "Read all &Flytec Tracks",
     .protocol = PROTOCOL_BRAUNIGER_ALL_TRACKS,
     .variant = track_log(0)},
    {.menu_id = 40091,
     .menu_caption = "Read &XC Trainer (MXP at 57600)",
     .menu_key = "Ctrl+X",
     .model_name = "XC Trainer (MXP at 57600)",
     .model_button = "XC Trainer (MXP)",
     .button_slot = 4,
     .button_caption = "XC Trainer (MXP)",
     .gps_name = "XCT_MXP",
     .gps_type = CMD_GPS_XCT_MXP,
     .protocol = PROTOCOL_XC_TRAINER_MXP,
     .variant = {57600, 57600, N, N, N, N, N}},
    {.menu_id = 40071,
     .menu_caption = "Read &XC Trainer (57600)",
     .model_name = "XC Trainer (57600)",
     .model_button = "XC Trainer (57600)",
     .gps_name = "XCTRAINER",
     .gps_type = CMD_GPS_XCTRAINER,
     .protocol = PROTOCOL_XC_TRAINER,
     .variant = {0, 0, N, N, 0, N, N}},
    {.menu_id = 40090,
     .menu_caption = "Read &Top Nav (MXP at 57600)",
     .menu_key = "Ctrl+T",
     .model_name = "Top Nav (MXP at 57600)",
     .model_button = "Top Nav (MXP)",
     .protocol = PROTOCOL_TOP_NAVIGATOR_MXP,
     .variant = track_log(57600)},
    {.menu_id = 40039,
     .menu_caption = "Read &Top Navigator (TNCM)",
     .menu_key = "Ctrl+Alt+T",
     .model_name = "Top Navigator (TNCM)",
     .model_button = "Top Navigator",
     .gps_name = "TOPNAV",
     .gps_type = CMD_GPS_TOPNAV,
     .protocol = PROTOCOL_TOP_NAVIGATOR,
     .variant = {N, 0, N, N, 0, N, N}},
    {.menu_id = 40010,
     .menu_caption = "Read Log It (&57600)",
     .menu_key = "Ctrl+L",
     .model_name = "Log It (57600)",
     .model_button = "Log It (57600)",
     .gps_name = "LOGIT",
     .gps_type = CMD_GPS_LOGIT,
     .protocol = PROTOCOL_LOGIT,
     .variant = {57600, 57600, N, N, N, N, N}},
    {.menu_id = 40011,
     .menu_caption = "Read Log It (&38400)",
     .model_name = "Log It (38400)",
     .model_button = "Log It (38400)",
     .protocol = PROTOCOL_LOGIT,
     .variant = track_log(38400)},
    {.menu_id = 40012,
     .menu_caption = "Read Log It (&19200)",
     .model_name = "Log It (19200)",
     .model_button = "Log It (19200)",
     .protocol = PROTOCOL_LOGIT,
     .variant = track_log(19200)},
    {.menu_id = 40069,
     .menu_caption = "Read Tracklogger (115&200)",
     .model_name = "Tracklogger (115200)",
     .model_button = "Tracklogger",
     .protocol = PROTOCOL_LOGIT,
     .variant = track_log(115200)},
    {.menu_id = 40004,
     .menu_caption = "Read &MLR",
     .menu_key = "Ctrl+M",
     .model_name = "MLR",
     .model_button = "MLR",
     .button_slot = 5,
     .button_caption = "MLR types",
     .gps_name = "MLR",
     .gps_type = CMD_GPS_MLR,
     .protocol = PROTOCOL_MLR,
     .variant = {0, 0, N, 0, 0, N, N}},
    {.menu_id = 40179,
     .menu_caption = "Read Leonardo (New)",
     .model_name = "Leonardo (New)",
     .model_button = "Leonardo (New)",
     .gps_name = "LEONARDO",
     .gps_type = CMD_GPS_LEONARDO,
     .protocol = PROTOCOL_DIGIFLY,
     .variant = {0, 0, 0, 2, 2, N, N}},
    {.menu_id = 40137,
     .menu_caption = "Read Leonardo (MLR)",
     .menu_key = "Ctrl+R",
     .model_name = "Leonardo (MLR)",
     .model_button = "Leonardo (MLR)",
     .protocol = PROTOCOL_MLR,
     .variant = track_log(0)},
    {.menu_id = 40058,
     .menu_caption = "Read Graviter (all tracks)",
     .gps_name = "GRAVITER",
     .gps_type = CMD_GPS_GRAVITER,
     .protocol = PROTOCOL_GRAVITER,
     .variant = {N, 0, N, N, N, N, N}},
    {.menu_id = 40065,
     .menu_caption = "Read Magella&n (9600)",
     .menu_key = "Ctrl+N",
     .model_name = "Magellan (9600)",
     .model_button = "Magellan (9600)",
     .gps_name = "MAGELLAN",
     .gps_type = CMD_GPS_MAGELLAN,
     .protocol = PROTOCOL_MAGELLAN,
     .variant = {0, 0, N, 0, 0, N, N}},
    {.menu_id = 40126,
     .menu_caption = "Read Fl&ymaster",
     .menu_key = "Ctrl+Y",
     .model_name = "Flymaster",
     .model_button = "Flymaster",
     .button_slot = 7,
     .button_caption = "Flymaster",
     .gps_name = "FLYMASTER",
     .gps_type = CMD_GPS_FLYMASTER,
     .protocol = PROTOCOL_FLYMASTER,
     .variant = {1, 1, 0, 0, 0, N, 0}},
    {.menu_id = 40209,
     .menu_caption = "Read Flymaster (old)",
     .model_name = "Flymaster (old)",
     .model_button = "Flymaster (old)",
     .gps_name = "FLYMASTEROLD",
     .gps_type = CMD_GPS_FLYMASTEROLD,
     .protocol = PROTOCOL_FLYMASTER,
     .variant = {0, 0, 0, 0, 0, N, 0}},
    {.menu_id = 40148,
     .menu_caption = "Read DSX",
     .model_name = "DSX",
     .model_button = "DSX",
     .gps_name = "DSX",
     .gps_type = CMD_GPS_DSX,
     .protocol = PROTOCOL_DSX,
     .variant = {0, 0, N, N, N, N, N}},
    {.menu_id = 40193,
     .menu_caption = "Read MTK/Pentagram (38400)",
     .model_name = "MTK/Pentagram (38400)",
     .model_button = "MTK/Pentagram (38400)",
     .protocol = PROTOCOL_MTK,
     .variant = track_log(38400)},
    {.menu_id = 40154,
     .menu_caption = "Read MTK/Pentagram (115200)",
     .model_name = "MTK/Pentagram (115200)",
     .model_button = "MTK/Pentagram (115200)",
     .protocol = PROTOCOL_MTK,
     .variant = track_log(115200)},
    {.menu_id = 40155,
     .menu_caption = "Read IQ Basic / Flytec 6015",
     .model_name = "IQ Basic / Flytec 6015",
     .model_button = "IQBasic / Flytec6015",
     .gps_name = "IQBASIC",
     .gps_type = CMD_GPS_IQBASIC,
     .protocol = PROTOCOL_IQ_BASIC,
     .variant = {0, 0, 0, 0, 0, N, N}},
    {.menu_id = 40196,
     .menu_caption = "Read Ascent",
     .model_name = "Ascent",
     .model_button = "Ascent",
     .gps_name = "ASCENT",
     .gps_type = CMD_GPS_ASCENT,
     .protocol = PROTOCOL_ASCENT,
     .variant = {0, 0, 0, N, N, N, N}},
    {.menu_id = 40198,
     .menu_caption = "Read Digifly Air",
     .model_name = "Digifly Air",
     .model_button = "Digifly Air",
     .button_slot = 6,
     .button_caption = "Digifly Air",
     .gps_name = "DIGIFLYAIR",
     .gps_type = CMD_GPS_DIGIFLYAIR,
     .protocol = PROTOCOL_DIGIFLY,
     .variant = {1, 1, 1, 3, 3, N, N}},
    {.menu_id = 40204,
     .menu_caption = "Read Syride",
     .menu_key = "Ctrl+Alt+S",
     .model_name = "Syride",
     .model_button = "Syride",
     .gps_name = "SYRIDE",
     .gps_type = CMD_GPS_SYRIDE,
     .protocol = PROTOCOL_SYRIDE,
     .variant = {0, 0, 0, 0, 0, N, N}},
    // Types of the command line alone.
    {.gps_name = "MLRC",
     .gps_type = CMD_GPS_MLRC,
     .protocol = PROTOCOL_MLR_FAST,
     .variant = {N, N, N, 0, N, N, N}},
    {.gps_name = "MTK",
     .gps_type = CMD_GPS_MTK,
     .protocol = PROTOCOL_MTK,
     .variant = {0, 0, N, N, N, N, N}},
};

}  // namespace

std::span<const Instrument> instruments() {
  return kInstruments;
}

const Instrument* instrument_by_menu_id(int menu_id) {
  if (menu_id == 0) return nullptr;
  for (const Instrument& row : kInstruments) {
    if (row.menu_id == menu_id) return &row;
  }
  return nullptr;
}

const Instrument* instrument_by_gps_type(int32_t gps_type) {
  if (gps_type == kNoGpsType) return nullptr;
  for (const Instrument& row : kInstruments) {
    if (row.gps_type == gps_type) return &row;
  }
  return nullptr;
}

const Instrument* instrument_by_gps_name(std::string_view name) {
  for (const Instrument& row : kInstruments) {
    if (row.gps_name != nullptr && name == row.gps_name) return &row;
  }
  return nullptr;
}

JobKind instrument_job_kind(CommandLineColumn column) {
  switch (column) {
    case CMD_COLUMN_IGC_LOG:
    case CMD_COLUMN_TRACK_LOG:
      return JOB_DOWNLOAD_TRACK_LOG;
    case CMD_COLUMN_FLIGHTLIST:
      return JOB_DOWNLOAD_FLIGHT_LIST;
    case CMD_COLUMN_RD_WPT:
      return JOB_DOWNLOAD_WAYPOINTS;
    case CMD_COLUMN_WR_WPT:
      return JOB_UPLOAD_WAYPOINTS;
    case CMD_COLUMN_WR_CTR:
      return JOB_UPLOAD_CTR;
    case CMD_COLUMN_USERNAME:
      return JOB_WRITE_SETTINGS;
  }
  return JOB_DOWNLOAD_TRACK_LOG;
}

bool instrument_job_available(ProtocolType protocol, CommandLineColumn column) {
  return access_function(instrument_job_kind(column), protocol) != nullptr;
}

bool instrument_menu_enabled(const Instrument& row) {
  return row.offers(CMD_COLUMN_TRACK_LOG) &&
         instrument_job_available(row.protocol, CMD_COLUMN_TRACK_LOG);
}

}  // namespace kestrix

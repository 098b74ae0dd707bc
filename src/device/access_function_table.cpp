// Which instrument family does which job: the cells of the table and the
// procedure each one runs. The names are fixed here; the driver modules put
// their procedures in at start-up.
#include <array>
#include <atomic>
#include <cstring>

#include "device/job_runner.h"

namespace kestrix {
namespace {

struct CellName {
  JobKind kind;
  ProtocolType protocol;
  const char* name;
};

constexpr CellName kCellNames[] = {
    {JOB_DOWNLOAD_WAYPOINTS, PROTOCOL_GARMIN_SERIAL, "garmin_serial_download_waypoints_thread"},
    {JOB_DOWNLOAD_WAYPOINTS, PROTOCOL_MLR, "mlr_download_waypoints_thread"},
    {JOB_DOWNLOAD_WAYPOINTS, PROTOCOL_MLR_FAST, "mlr_download_waypoints_thread"},
    {JOB_DOWNLOAD_WAYPOINTS, PROTOCOL_TOP_NAVIGATOR, "topnav_download_waypoints_thread"},
    {JOB_DOWNLOAD_WAYPOINTS, PROTOCOL_BRAUNIGER, "brauniger_download_waypoints_thread"},
    {JOB_DOWNLOAD_WAYPOINTS, PROTOCOL_MAGELLAN, "magellan_download_waypoints_thread"},
    {JOB_DOWNLOAD_WAYPOINTS, PROTOCOL_XC_TRAINER, "xctrainer_download_waypoints_thread"},
    {JOB_DOWNLOAD_WAYPOINTS, PROTOCOL_GARMIN_USB, "garmin_usb_download_waypoints_thread"},
    {JOB_DOWNLOAD_WAYPOINTS, PROTOCOL_FLYMASTER, "flymaster_download_waypoints_thread"},
    {JOB_DOWNLOAD_WAYPOINTS, PROTOCOL_IQ_BASIC, "iqbasic_download_waypoints_thread"},
    {JOB_DOWNLOAD_WAYPOINTS, PROTOCOL_DIGIFLY, "digifly_download_waypoints_thread"},
    {JOB_DOWNLOAD_WAYPOINTS, PROTOCOL_SYRIDE, "syride_download_waypoints_thread"},

    {JOB_DOWNLOAD_TRACK_LOG, PROTOCOL_GARMIN_SERIAL, "garmin_serial_download_track_log_thread"},
    {JOB_DOWNLOAD_TRACK_LOG, PROTOCOL_MLR, "mlr_download_track_log_thread"},
    {JOB_DOWNLOAD_TRACK_LOG, PROTOCOL_MLR_FAST, "mlr_download_track_log_thread"},
    {JOB_DOWNLOAD_TRACK_LOG, PROTOCOL_MLR_38400, "mlr_download_track_log_thread"},
    {JOB_DOWNLOAD_TRACK_LOG, PROTOCOL_TOP_NAVIGATOR, "topnav_download_track_log_thread"},
    {JOB_DOWNLOAD_TRACK_LOG, PROTOCOL_XC_TRAINER, "topnav_download_track_log_thread"},
    {JOB_DOWNLOAD_TRACK_LOG, PROTOCOL_LOGIT, "logit_download_track_log_thread"},
    {JOB_DOWNLOAD_TRACK_LOG, PROTOCOL_BRAUNIGER, "brauniger_download_track_log_thread"},
    {JOB_DOWNLOAD_TRACK_LOG, PROTOCOL_GRAVITER, "graviter_download_track_log_thread"},
    {JOB_DOWNLOAD_TRACK_LOG, PROTOCOL_MAGELLAN, "magellan_download_track_log_thread"},
    {JOB_DOWNLOAD_TRACK_LOG, PROTOCOL_GARMIN_USB, "garmin_usb_download_track_log_thread"},
    {JOB_DOWNLOAD_TRACK_LOG, PROTOCOL_TOP_NAVIGATOR_MXP, "mxp_download_track_log_thread"},
    {JOB_DOWNLOAD_TRACK_LOG, PROTOCOL_XC_TRAINER_MXP, "mxp_download_track_log_thread"},
    {JOB_DOWNLOAD_TRACK_LOG, PROTOCOL_BRAUNIGER_ALL_TRACKS, "brauniger_download_all_tracks_thread"},
    {JOB_DOWNLOAD_TRACK_LOG, PROTOCOL_FLYMASTER, "flymaster_download_track_log_thread"},
    {JOB_DOWNLOAD_TRACK_LOG, PROTOCOL_DSX, "dsx_download_track_log_thread"},
    {JOB_DOWNLOAD_TRACK_LOG, PROTOCOL_MTK, "mtk_download_track_log_thread"},
    {JOB_DOWNLOAD_TRACK_LOG, PROTOCOL_IQ_BASIC, "iqbasic_download_track_log_thread"},
    {JOB_DOWNLOAD_TRACK_LOG, PROTOCOL_DIGIFLY, "digifly_download_track_log_thread"},
    {JOB_DOWNLOAD_TRACK_LOG, PROTOCOL_ASCENT, "ascent_download_track_log_thread"},
    {JOB_DOWNLOAD_TRACK_LOG, PROTOCOL_SYRIDE, "syride_download_track_log_thread"},

    {JOB_READ_PRODUCT_DATA, PROTOCOL_LOGIT, "logit_read_product_data_thread"},

    {JOB_UPLOAD_WAYPOINTS, PROTOCOL_GARMIN_SERIAL, "garmin_serial_upload_waypoints_thread"},
    {JOB_UPLOAD_WAYPOINTS, PROTOCOL_MLR, "mlr_upload_waypoints_thread"},
    {JOB_UPLOAD_WAYPOINTS, PROTOCOL_MLR_FAST, "mlr_upload_waypoints_thread"},
    {JOB_UPLOAD_WAYPOINTS, PROTOCOL_TOP_NAVIGATOR, "topnav_upload_waypoints_thread"},
    {JOB_UPLOAD_WAYPOINTS, PROTOCOL_XC_TRAINER, "topnav_upload_waypoints_thread"},
    {JOB_UPLOAD_WAYPOINTS, PROTOCOL_BRAUNIGER, "brauniger_upload_waypoints_thread"},
    {JOB_UPLOAD_WAYPOINTS, PROTOCOL_MAGELLAN, "magellan_upload_waypoints_thread"},
    {JOB_UPLOAD_WAYPOINTS, PROTOCOL_GARMIN_USB, "garmin_usb_upload_waypoints_thread"},
    {JOB_UPLOAD_WAYPOINTS, PROTOCOL_FLYMASTER, "flymaster_upload_waypoints_thread"},
    {JOB_UPLOAD_WAYPOINTS, PROTOCOL_IQ_BASIC, "iqbasic_upload_waypoints_thread"},
    {JOB_UPLOAD_WAYPOINTS, PROTOCOL_DIGIFLY, "digifly_upload_waypoints_thread"},
    {JOB_UPLOAD_WAYPOINTS, PROTOCOL_SYRIDE, "syride_upload_waypoints_thread"},

    {JOB_ERASE_TRACK_LOG, PROTOCOL_LOGIT, "logit_erase_track_log_thread"},
    {JOB_ERASE_TRACK_LOG, PROTOCOL_MTK, "mtk_erase_track_log_thread"},
    {JOB_ERASE_TRACK_LOG, PROTOCOL_ASCENT, "ascent_erase_track_log_thread"},

    {JOB_WRITE_SETTINGS, PROTOCOL_LOGIT, "logit_write_settings_thread"},
    {JOB_WRITE_SETTINGS, PROTOCOL_GRAVITER, "graviter_write_settings_thread"},
    {JOB_WRITE_SETTINGS, PROTOCOL_FLYMASTER, "flymaster_write_settings_thread"},
    {JOB_WRITE_SETTINGS, PROTOCOL_DSX, "dsx_write_settings_thread"},

    {JOB_UPLOAD_WAYPOINTS_AS_TRACK_LOG, PROTOCOL_GARMIN_SERIAL,
     "garmin_serial_upload_waypoints_as_track_log_thread"},
    {JOB_UPLOAD_WAYPOINTS_AS_TRACK_LOG, PROTOCOL_GARMIN_USB,
     "garmin_usb_upload_waypoints_as_track_log_thread"},

    {JOB_UPLOAD_CTR, PROTOCOL_GARMIN_SERIAL, "garmin_serial_upload_ctr_thread"},
    {JOB_UPLOAD_CTR, PROTOCOL_BRAUNIGER, "brauniger_upload_ctr_thread"},
    {JOB_UPLOAD_CTR, PROTOCOL_GARMIN_USB, "garmin_usb_upload_ctr_thread"},

    {JOB_DOWNLOAD_CTR, PROTOCOL_BRAUNIGER, "brauniger_download_ctr_thread"},

    {JOB_DOWNLOAD_FLIGHT_LIST, PROTOCOL_BRAUNIGER, "brauniger_download_flight_list_thread"},
    {JOB_DOWNLOAD_FLIGHT_LIST, PROTOCOL_FLYMASTER, "flymaster_download_flight_list_thread"},
    {JOB_DOWNLOAD_FLIGHT_LIST, PROTOCOL_IQ_BASIC, "iqbasic_download_flight_list_thread"},
    {JOB_DOWNLOAD_FLIGHT_LIST, PROTOCOL_DIGIFLY, "digifly_download_flight_list_thread"},
    {JOB_DOWNLOAD_FLIGHT_LIST, PROTOCOL_ASCENT, "ascent_download_flight_list_thread"},
    {JOB_DOWNLOAD_FLIGHT_LIST, PROTOCOL_SYRIDE, "syride_download_flight_list_thread"},

    {JOB_ERASE_WAYPOINTS, PROTOCOL_SYRIDE, "syride_erase_waypoints_thread"},
};

constexpr int kCells = kJobKindCount * kProtocolTypeCount;

// Registrations run during static initialisation of the driver modules, in
// any order: the cells are a function-local static so they exist first.
std::array<std::atomic<GpsJobProcedure>, kCells>& cells() {
  static std::array<std::atomic<GpsJobProcedure>, kCells> table{};
  return table;
}

bool in_range(int32_t kind, int32_t protocol) {
  return kind >= 0 && kind < kJobKindCount && protocol >= 0 && protocol < kProtocolTypeCount;
}

}  // namespace

const char* access_function_name(int32_t kind, int32_t protocol) {
  for (const CellName& cell : kCellNames) {
    if (cell.kind == kind && cell.protocol == protocol) return cell.name;
  }
  return nullptr;
}

GpsJobProcedure access_function(int32_t kind, int32_t protocol) {
  if (!in_range(kind, protocol)) return nullptr;
  return cells()[kind * kProtocolTypeCount + protocol].load();
}

GpsJobProcedure access_function_register(JobKind kind, ProtocolType protocol,
                                         GpsJobProcedure procedure) {
  if (!in_range(kind, protocol) || access_function_name(kind, protocol) == nullptr) return nullptr;
  return cells()[kind * kProtocolTypeCount + protocol].exchange(procedure);
}

}  // namespace kestrix

// The command ids of the menu items, accelerators and controls: what the
// main window's dispatch receives. The Logs menu's "Read ..." ids belong to
// the instrument rows (device/instruments.cpp).
#pragma once

namespace kestrix {

enum MenuCommand : int {
  // Controls of the main window that are not menu items.
  CONTROL_EXIT_BUTTON = 1010,
  CONTROL_UTM_CHECK_BOX = 1018,
  CONTROL_ABORT_BUTTON = 1102,
  CONTROL_SAVE_LOG_BUTTON = 1315,

  MENU_EXIT = 40019,
  MENU_VIEW_WAYPOINTS = 40024,
  MENU_VIEW_TRACK_LOG = 40025,
  // "Read &Garmin": the customisable button's default.
  MENU_READ_GARMIN = 40029,
  MENU_SELECT_ALL = 40042,
  MENU_COPY_TRACK = 40083,    // Ctrl+C
  MENU_SPEED_FILTER = 40088,  // "Track log filter (&speed analysis)"
  MENU_VIEW_CTR = 40101,
  MENU_SAVE_LOG = 40115,  // the Save log button too
  MENU_VIEW_PILOT_LIST = 40129,
  MENU_COMPETITION_SPECIAL = 40130,  // Ctrl+Alt+C, Ctrl+Shift+C
  MENU_LIST_SIZE_SMALL = 40131,
  MENU_LIST_SIZE_DEFAULT = 40132,
  MENU_LIST_SIZE_LARGE = 40133,
  MENU_GARMIN_USB_CHECK_WAYPOINTS = 40142,
  MENU_GARMIN_POWER_OFF = 40144,
  MENU_FLYMASTER_NAME_WRITE = 40145,
  MENU_FLYMASTER_POWER_OFF = 40146,
  MENU_FLYMASTER_ALTITUDE_ALARM = 40157,
  MENU_FLYMASTER_IDS_WRITE = 40166,
  MENU_CONVERT_KML_TO_IGC = 40170,
  MENU_CONVERT_IGC_TO_KML = 40171,
  MENU_VARIO_FILTER = 40172,  // "Set vario filter (&height analysis)"
  MENU_FONT = 40174,
  MENU_CSV_PARAMETERS = 40187,
  MENU_SAVE_ANIMATION = 40188,    // "Save log for animation in GE"
  MENU_TIMESTAMP_FILTER = 40191,  // "Timestamp filter (&time analysis)"
  MENU_FILTERS_DURING_DOWNLOAD = 40192,
  MENU_CUSTOMIZE_GPS_BUTTON = 40219,
  MENU_COPY_TRACK_FIRST_ONLY = 40223,  // Ctrl+Alt+F
  MENU_FAI_MAX_DISTANCE = 40224,

  // The CTR menu (ui/airspace_menu.h holds its rows in menu order).
  MENU_CTR_SEND_COMPEO = 40098,
  MENU_CTR_SEND_FLYTEC = 40099,
  MENU_CTR_READ_FILE = 40100,
  MENU_CTR_EDIT = 40104,
  MENU_CTR_NEW = 40105,
  MENU_CTR_SEND_GARMIN = 40106,
  MENU_CTR_SEND_GARMIN_USB = 40107,
  MENU_CTR_WRITE_OPENAIR = 40108,
  MENU_CTR_READ_COMPEO = 40109,
  MENU_CTR_READ_FLYTEC = 40110,
  MENU_CTR_DELETE = 40111,
  MENU_CTR_SHOW_AS_WAYPOINTS = 40112,
  MENU_CTR_WRITE_GPX = 40149,
  MENU_CTR_WRITE_MAP_API = 40189,
  MENU_CTR_SEGMENT_ACCURACY = 40190,
  MENU_CTR_WRITE_OPENAIR_POLYGONS = 40195,
};

}  // namespace kestrix

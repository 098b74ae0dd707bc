// The main list: one control that shows one of the four lists at a time
// (waypoints, the current track log, airspaces, competition pilots). It holds
// no copies: it knows how many rows the list has and asks for each cell's
// text when it draws it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/program_state.h"
#include "core/records.h"

class QFont;
class QStyle;
class QTableView;
class QWidget;

namespace kestrix {

// What the views call the airspace list's view.
inline constexpr ViewMode VIEW_CTR = VIEW_AIRSPACES;
inline constexpr int kListControlId = 1101;

struct ListViewColumn {
  const char* title;
  int width_factor;   // times the average character width of the window's font
  int width_default;  // pixels, when the font metrics cannot be read
  int width = 0;      // pixels, set by list_setup
};

// One cell request: the text callback fills text, cut to capacity - 1
// characters and at most 79 unless a column says otherwise, and sets filled.
struct ListItemRequest {
  int item = 0;
  int column = 0;
  size_t capacity = 260;  // characters
  std::string text;       // UTF-8
  bool filled = false;
};

struct ListViewDescriptor;
using ListTextCallback = void (*)(const ListViewDescriptor& descriptor, ListItemRequest& request);
using ListColumnClickCallback = void (*)(const ListViewDescriptor& descriptor, int column);

struct ListViewDescriptor {
  QTableView* list_window = nullptr;
  int control_id = kListControlId;
  int column_count = 0;
  bool unicode = true;
  ListViewColumn* columns = nullptr;
  ListTextCallback text_ansi = nullptr;
  ListTextCallback text_wide = nullptr;
  ListColumnClickCallback column_click = nullptr;
};

extern int32_t ListShowsUtm;
// The four descriptors, by ViewMode.
extern ListViewDescriptor ListDescriptors[4];

// The column tables.
extern ListViewColumn WaypointColumns[7];
extern ListViewColumn WaypointUtmColumns[8];
extern ListViewColumn TrackColumns[7];
extern ListViewColumn TrackUtmColumns[8];
extern ListViewColumn CtrColumns[5];
extern ListViewColumn PilotColumns[4];

// The airspace and pilot lists live with their own modules; their views read
// them through these rows.
struct CtrListEntry {
  std::string name;
  std::string floor;
  std::string ceiling;
  int32_t warning_distance = 200;
  int32_t element_count = 0;
};
struct PilotListEntry {
  std::u16string name;
  int32_t comp_id = -1;
  int32_t civl_id = -1;
  std::string device;  // the first device text (UTF-8)
};
struct ListSources {
  std::function<size_t()> airspace_count;
  std::function<CtrListEntry(size_t index)> airspace_entry;
  std::function<bool()> pilot_list_exists;
  std::function<size_t()> pilot_count;
  std::function<PilotListEntry(size_t index)> pilot_entry;
};
ListSources& list_sources();

// The text callbacks.
void list_waypoint_text_wide(const ListViewDescriptor& descriptor, ListItemRequest& request);
void list_track_text_wide(const ListViewDescriptor& descriptor, ListItemRequest& request);
void list_ctr_text_ansi(const ListViewDescriptor& descriptor, ListItemRequest& request);
void list_pilot_text_wide(const ListViewDescriptor& descriptor, ListItemRequest& request);

// Cell formatters shared by the callbacks.
std::string list_altitude_metres_text(int32_t decimetres);
std::string list_utm_zone_text(const GeoSemi& position);
std::string list_utm_easting_text(const GeoSemi& position);
std::string list_utm_northing_text(const GeoSemi& position);

// The number of rows of a view's list now.
size_t list_item_count(ViewMode view);

// Set-up, called by every main-window initialisation: 0 / -1.
int list_init_unicode_font(QWidget* main_window);
int list_setup(QWidget* main_window);
// Sets the pixel width of every column of the six tables for this font and
// style, and returns the sum of the widest view's columns.
int list_set_column_widths(const QFont& font, const QStyle* style);
// The view switches; without force nothing happens when the view is shown.
void list_show_waypoints(QWidget* main_window, bool force);
void list_show_track_log(QWidget* main_window, bool force);
void list_show_ctr(QWidget* main_window, bool force);
void list_show_pilots(QWidget* main_window, bool force);
void list_show_view(QWidget* main_window, ViewMode view, bool force);
// Ctrl+A on the current view (the pilot view stays unchanged).
void list_select_all();
void cmd_choose_font(QWidget* main_window);

// The control helpers.
int listview_insert_columns(ListViewDescriptor& descriptor);
int listview_reset_items(ListViewDescriptor& descriptor, int count, int select);
void listview_select_all(ListViewDescriptor& descriptor, int count);
int listview_next_selected(const ListViewDescriptor& descriptor, int start);
void listview_select_item(ListViewDescriptor& descriptor, int index);

// The list control of the main window (null before list_setup).
QTableView* list_control();

}  // namespace kestrix

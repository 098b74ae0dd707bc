#include "ui/list_view.h"

#include <QAbstractItemView>
#include <QFontDialog>
#include <QFontMetrics>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPointer>
#include <QStyle>
#include <QStyleOptionHeader>
#include <QStyleOptionViewItem>
#include <QTableView>
#include <QWidget>
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <span>

#include "core/encoding.h"
#include "core/geodesy.h"
#include "core/messages.h"
#include "core/text_parse.h"
#include "core/timebase.h"
#include "ui/list_model.h"
#include "ui/main_window.h"

namespace kestrix {

int32_t ListShowsUtm = 0;
ListViewDescriptor ListDescriptors[4];

ListViewColumn WaypointColumns[7] = {{"ID", 9, 64},     {"Latitude", 13, 96}, {"Longitude", 16, 96},
                                     {"Height", 8, 64}, {"T", 3, 24},         {"Name", 50, 400},
                                     {"Time", 18, 144}};
ListViewColumn WaypointUtmColumns[8] = {{"ID", 9, 64},       {"Zone", 6, 40},   {"Easting", 8, 64},
                                        {"Northing", 8, 64}, {"Height", 8, 64}, {"T", 3, 24},
                                        {"Name", 50, 400},   {"Time", 18, 144}};
ListViewColumn TrackColumns[7] = {{"UTC date", 10, 64},  {"UTC time", 9, 64}, {"Latitude", 13, 96},
                                  {"Longitude", 16, 96}, {"H (GPS)", 8, 64},  {"H (B-G)", 8, 64},
                                  {"km/h", 8, 56}};
ListViewColumn TrackUtmColumns[8] = {{"UTC date", 10, 64}, {"UTC time", 9, 64}, {"Zone", 6, 40},
                                     {"Easting", 8, 56},   {"Northing", 8, 56}, {"H (GPS)", 8, 64},
                                     {"H (B-G)", 8, 64},   {"km/h", 8, 56}};
ListViewColumn CtrColumns[5] = {{"Name", 22, 144},
                                {"Floor (Remark)", 16, 144},
                                {"Ceiling", 16, 144},
                                {"Distance", 9, 80},
                                {"Segments", 9, 80}};
ListViewColumn PilotColumns[4] = {
    {"Name", 22, 80}, {"Comp. ID", 10, 80}, {"CIVL ID", 10, 80}, {"Device", 22, 80}};

namespace {

constexpr size_t kCellMaxChars = 79;

// Both die with the main window; the guarded pointers then read null.
QPointer<QTableView> ListControl;
QPointer<ListViewModel> Models[4];
// The default list font is the main window's font; the Unicode list font is
// made from a kept copy of it and replaced by the person's choice.
QFont DefaultListFont;
QFont UnicodeListFontDescription;
std::unique_ptr<QFont> UnicodeListFont;

void fill(ListItemRequest& request, const std::string& text, size_t max_chars = kCellMaxChars) {
  if (request.capacity == 0) return;
  size_t limit = std::min(request.capacity - 1, max_chars);
  request.text = utf8_cut(text, limit);
  request.filled = true;
}

std::string latlon_text(const GeoSemi& position, bool latitude) {
  GeoPairI32 arcsec;
  semicircles_to_arcsec_hundredths(position, arcsec);
  return utf16_to_utf8(
      format_lat_lon_dms_wide(latitude ? arcsec.latitude : arcsec.longitude, latitude ? 1 : 0));
}

UtmCoord utm_of(const GeoSemi& position) {
  GeoRad radians;
  semicircles_to_radians(position, radians);
  UtmCoord utm;
  utm.zone = 0;
  geo_utm_forward(radians, utm);
  return utm;
}

std::string seven_digits(double metres) {
  char text[32];
  std::snprintf(text, sizeof text, "%07d", static_cast<int>(metres + 0.5));
  return text;
}

std::string date_text(uint32_t seconds) {
  SystemTime time;
  timestamp_to_systemtime(TimeStamp{seconds, 0}, time);
  char text[32];
  std::snprintf(text, sizeof text, "%4d-%02d-%02d", time.year, time.month, time.day);
  return text;
}

std::string time_text(uint32_t seconds) {
  SystemTime time;
  timestamp_to_systemtime(TimeStamp{seconds, 0}, time);
  char text[32];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", time.hour, time.minute, time.second);
  return text;
}

std::string number_text(long long value) {
  return std::to_string(value);
}

// The columns of the geographic and the UTM tables, by meaning.
enum class Cell {
  kId,
  kLatitude,
  kLongitude,
  kZone,
  kEasting,
  kNorthing,
  kHeight,
  kKind,
  kName,
  kTime,
  kDate,
  kClock,
  kGps,
  kBaroMinusGps,
  kSpeed,
  kNone
};

Cell waypoint_cell(const ListViewDescriptor& descriptor, int column) {
  static const Cell geo[] = {Cell::kId,   Cell::kLatitude, Cell::kLongitude, Cell::kHeight,
                             Cell::kKind, Cell::kName,     Cell::kTime};
  static const Cell utm[] = {Cell::kId,     Cell::kZone, Cell::kEasting, Cell::kNorthing,
                             Cell::kHeight, Cell::kKind, Cell::kName,    Cell::kTime};
  if (column < 0 || column >= descriptor.column_count) return Cell::kNone;
  return descriptor.column_count == 8 ? utm[column] : geo[column];
}

Cell track_cell(const ListViewDescriptor& descriptor, int column) {
  static const Cell geo[] = {Cell::kDate, Cell::kClock,        Cell::kLatitude, Cell::kLongitude,
                             Cell::kGps,  Cell::kBaroMinusGps, Cell::kSpeed};
  static const Cell utm[] = {Cell::kDate,     Cell::kClock, Cell::kZone,         Cell::kEasting,
                             Cell::kNorthing, Cell::kGps,   Cell::kBaroMinusGps, Cell::kSpeed};
  if (column < 0 || column >= descriptor.column_count) return Cell::kNone;
  return descriptor.column_count == 8 ? utm[column] : geo[column];
}

}  // namespace

ListSources& list_sources() {
  static ListSources sources;
  return sources;
}

std::string list_altitude_metres_text(int32_t decimetres) {
  // Half away from zero: -4 dm is "-0", -5 dm is "-1".
  int64_t magnitude = (std::llabs(static_cast<int64_t>(decimetres)) + 5) / 10;
  return (decimetres < 0 ? "-" : "") + std::to_string(magnitude);
}

std::string list_utm_zone_text(const GeoSemi& position) {
  UtmCoord utm = utm_of(position);
  char text[16];
  std::snprintf(text, sizeof text, "%02d%c", utm.zone, utm.band);
  return text;
}

std::string list_utm_easting_text(const GeoSemi& position) {
  return seven_digits(utm_of(position).easting);
}

std::string list_utm_northing_text(const GeoSemi& position) {
  return seven_digits(utm_of(position).northing);
}

void list_waypoint_text_wide(const ListViewDescriptor& descriptor, ListItemRequest& request) {
  if (request.item < 0 || static_cast<size_t>(request.item) >= WaypointList.size()) return;
  const Waypoint& waypoint = WaypointList[request.item];
  switch (waypoint_cell(descriptor, request.column)) {
    case Cell::kId:
      fill(request, waypoint.id);
      break;
    case Cell::kLatitude:
      fill(request, latlon_text(waypoint.position, true));
      break;
    case Cell::kLongitude:
      fill(request, latlon_text(waypoint.position, false));
      break;
    case Cell::kZone:
      fill(request, list_utm_zone_text(waypoint.position));
      break;
    case Cell::kEasting:
      fill(request, list_utm_easting_text(waypoint.position));
      break;
    case Cell::kNorthing:
      fill(request, list_utm_northing_text(waypoint.position));
      break;
    case Cell::kHeight:
      fill(request, number_text(waypoint.altitude));
      break;
    case Cell::kKind:
      fill(request, waypoint.kind == WAYPOINT_AIRFIELD ? "A" : " ");
      break;
    case Cell::kName:
      fill(request, waypoint.name);
      break;
    case Cell::kTime: {
      SystemTime time;
      timestamp_to_systemtime(TimeStamp{waypoint.time, 0}, time);
      char text[48];
      std::snprintf(text, sizeof text, "%d-%02d-%02dT%02d:%02d:%02d", time.year, time.month,
                    time.day, time.hour, time.minute, time.second);
      fill(request, text);
      break;
    }
    default:
      break;
  }
}

void list_track_text_wide(const ListViewDescriptor& descriptor, ListItemRequest& request) {
  if (request.item < 0 || static_cast<size_t>(request.item) >= CurrentTrack.size()) return;
  const TrackPoint& point = CurrentTrack[request.item];
  switch (track_cell(descriptor, request.column)) {
    case Cell::kDate:
      fill(request, date_text(point.time.seconds));
      break;
    case Cell::kClock:
      fill(request, time_text(point.time.seconds));
      break;
    case Cell::kLatitude:
      fill(request, latlon_text(point.position, true));
      break;
    case Cell::kLongitude:
      fill(request, latlon_text(point.position, false));
      break;
    case Cell::kZone:
      fill(request, list_utm_zone_text(point.position));
      break;
    case Cell::kEasting:
      fill(request, list_utm_easting_text(point.position));
      break;
    case Cell::kNorthing:
      fill(request, list_utm_northing_text(point.position));
      break;
    case Cell::kGps:
      fill(request, list_altitude_metres_text(point.altitude_gnss));
      break;
    case Cell::kBaroMinusGps:
      if (TrackHasPressureAltitude == 1) {
        int64_t difference =
            static_cast<int64_t>(point.altitude_pressure) * 10 - point.altitude_gnss;
        int64_t magnitude = (std::llabs(difference) + 5) / 10;
        fill(request, (difference < 0 ? "-" : "") + std::to_string(magnitude));
      }
      break;
    case Cell::kSpeed:
      if (point.flags & TRACK_POINT_SEGMENT_START) {
        fill(request, "START");
      } else {
        double speed = 0;
        track_speed_last_seconds(std::span<const TrackPoint>(CurrentTrack), request.item, speed,
                                 10);
        char text[48];
        auto [end, error] =
            std::to_chars(text, text + sizeof text - 1, speed, std::chars_format::fixed, 1);
        if (error != std::errc()) break;
        fill(request, std::string(text, end));
      }
      break;
    default:
      break;
  }
}

void list_ctr_text_ansi(const ListViewDescriptor&, ListItemRequest& request) {
  const ListSources& sources = list_sources();
  if (!sources.airspace_count || !sources.airspace_entry) return;
  if (request.item < 0 || static_cast<size_t>(request.item) >= sources.airspace_count()) return;
  CtrListEntry entry = sources.airspace_entry(request.item);
  switch (request.column) {
    case 0:
      fill(request, entry.name, 50);
      break;
    case 1:
      fill(request, entry.floor, 50);
      break;
    case 2:
      fill(request, entry.ceiling, 50);
      break;
    case 3:
      fill(request, number_text(entry.warning_distance));
      break;
    case 4:
      fill(request, number_text(entry.element_count));
      break;
    default:
      break;
  }
}

void list_pilot_text_wide(const ListViewDescriptor&, ListItemRequest& request) {
  const ListSources& sources = list_sources();
  if (!sources.pilot_count || !sources.pilot_entry) return;
  if (sources.pilot_list_exists && !sources.pilot_list_exists()) return;
  if (request.item < 0 || static_cast<size_t>(request.item) >= sources.pilot_count()) return;
  PilotListEntry entry = sources.pilot_entry(request.item);
  auto id_text = [](int32_t id) { return id < 0 ? std::string("   ") : std::to_string(id); };
  switch (request.column) {
    case 0:
      fill(request, utf16_to_utf8(entry.name), 80);
      break;
    case 1:
      fill(request, id_text(entry.comp_id));
      break;
    case 2:
      fill(request, id_text(entry.civl_id));
      break;
    case 3:
      fill(request, entry.device, 50);
      break;
    default:
      break;
  }
}

size_t list_item_count(ViewMode view) {
  const ListSources& sources = list_sources();
  switch (view) {
    case VIEW_WAYPOINTS:
      return WaypointList.size();
    case VIEW_TRACK_LOG:
      return CurrentTrack.size();
    case VIEW_AIRSPACES:
      return sources.airspace_count ? sources.airspace_count() : 0;
    case VIEW_PILOTS:
      if (sources.pilot_list_exists && !sources.pilot_list_exists()) return 0;
      return sources.pilot_count ? sources.pilot_count() : 0;
  }
  return 0;
}

// ---- The model ---------------------------------------------------------------

ListViewModel::ListViewModel(ListViewDescriptor* descriptor, QObject* parent)
    : QAbstractTableModel(parent), descriptor_(descriptor) {}

int ListViewModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : rows_;
}

int ListViewModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : columns_;
}

QVariant ListViewModel::data(const QModelIndex& index, int role) const {
  if (role != Qt::DisplayRole || !index.isValid() || index.row() >= rows_ ||
      index.column() >= columns_)
    return QVariant();
  ListTextCallback callback =
      descriptor_->unicode ? descriptor_->text_wide : descriptor_->text_ansi;
  if (callback == nullptr) return QVariant();
  ListItemRequest request;
  request.item = index.row();
  request.column = index.column();
  callback(*descriptor_, request);
  if (!request.filled) return QString();
  return QString::fromUtf8(request.text.data(), static_cast<qsizetype>(request.text.size()));
}

QVariant ListViewModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 ||
      section >= columns_ || descriptor_->columns == nullptr)
    return QVariant();
  return QString::fromUtf8(descriptor_->columns[section].title);
}

void ListViewModel::reset(int item_count) {
  beginResetModel();
  columns_ = descriptor_->columns ? descriptor_->column_count : 0;
  rows_ = item_count < 0 ? 0 : item_count;
  endResetModel();
}

void ListViewModel::clear() {
  beginResetModel();
  rows_ = 0;
  columns_ = 0;
  endResetModel();
}

ListViewModel* list_model(ViewMode view) {
  return Models[view];
}

QTableView* list_control() {
  return ListControl;
}

// ---- The control helpers ------------------------------------------------------

namespace {

// The descriptor's control while it exists (a rebuilt or closed window
// leaves the old pointer behind).
QTableView* live_control(const ListViewDescriptor& descriptor) {
  return descriptor.list_window != nullptr && descriptor.list_window == ListControl.data()
             ? descriptor.list_window
             : nullptr;
}

ListViewModel* model_of(const ListViewDescriptor& descriptor) {
  for (int view = 0; view < 4; ++view) {
    if (&ListDescriptors[view] == &descriptor) return Models[view];
  }
  return nullptr;
}

}  // namespace

int listview_insert_columns(ListViewDescriptor& descriptor) {
  ListViewModel* model = model_of(descriptor);
  QTableView* view = live_control(descriptor);
  if (model == nullptr || view == nullptr || descriptor.columns == nullptr) return -1;
  if (view->model() != model) view->setModel(model);
  model->reset(0);
  for (int column = 0; column < descriptor.column_count; ++column) {
    view->horizontalHeader()->resizeSection(column, descriptor.columns[column].width);
  }
  view->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  return 0;
}

int listview_reset_items(ListViewDescriptor& descriptor, int count, int select) {
  ListViewModel* model = model_of(descriptor);
  QTableView* view = live_control(descriptor);
  if (model == nullptr || view == nullptr) return -1;
  if (view->model() != model) view->setModel(model);
  model->reset(count);
  for (int column = 0; column < descriptor.column_count && descriptor.columns; ++column) {
    view->horizontalHeader()->resizeSection(column, descriptor.columns[column].width);
  }
  if (select >= 0) listview_select_item(descriptor, select);
  return 0;
}

void listview_select_all(ListViewDescriptor& descriptor, int count) {
  QTableView* view = live_control(descriptor);
  if (view == nullptr || view->model() == nullptr || count <= 0) return;
  QAbstractItemModel* model = view->model();
  int last = std::min(count, model->rowCount()) - 1;
  if (last < 0 || model->columnCount() == 0) return;
  QItemSelection selection(model->index(0, 0), model->index(last, model->columnCount() - 1));
  view->selectionModel()->select(selection,
                                 QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

int listview_next_selected(const ListViewDescriptor& descriptor, int start) {
  QTableView* view = live_control(descriptor);
  if (view == nullptr || view->selectionModel() == nullptr || view->model() == nullptr) return -1;
  QItemSelectionModel* selection = view->selectionModel();
  int rows = view->model()->rowCount();
  for (int row = start < 0 ? 0 : start + 1; row < rows; ++row) {
    if (selection->isRowSelected(row, QModelIndex())) return row;
  }
  return -1;
}

void listview_select_item(ListViewDescriptor& descriptor, int index) {
  QTableView* view = live_control(descriptor);
  if (view == nullptr || view->model() == nullptr) return;
  QModelIndex cell = view->model()->index(index, 0);
  if (!cell.isValid()) return;
  view->selectionModel()->setCurrentIndex(cell,
                                          QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

// ---- Fonts, set-up and switching ------------------------------------------------

int list_init_unicode_font(QWidget* main_window) {
  constexpr const char* kCaption = "Setting Unicode font";
  if (main_window == nullptr) {
    msg_error(nullptr, "Could not obtain default list view font", kCaption);
    return -1;
  }
  DefaultListFont = main_window->font();
  UnicodeListFontDescription = DefaultListFont;
  UnicodeListFont = std::make_unique<QFont>(UnicodeListFontDescription);
  return 0;
}

namespace {

// The widest texts a column with a fixed form shows; none for free text
// (names, IDs, remarks), whose width stays the factor times the average
// character width.
std::vector<std::string> widest_cell_texts(std::string_view title) {
  // The longest coordinates, in both hemispheres: two and three digits of
  // degrees.
  const GeoSemi south_west{-1073741000, -2147483000};
  const GeoSemi north_east{1073741000, 2147483000};
  if (title == "UTC date") return {"0000-00-00"};
  if (title == "UTC time") return {"00:00:00"};
  if (title == "Latitude") return {latlon_text(south_west, true), latlon_text(north_east, true)};
  if (title == "Longitude") {
    return {latlon_text(south_west, false), latlon_text(north_east, false)};
  }
  if (title == "Zone") return {"00W"};
  if (title == "Easting" || title == "Northing") return {"0000000"};
  if (title == "H (GPS)" || title == "H (B-G)" || title == "Height") return {"-00000"};
  if (title == "km/h") return {"START", "0000.0"};
  if (title == "T") return {"W"};
  if (title == "Time") return {"0000-00-00T00:00:00"};
  if (title == "Distance" || title == "Segments") return {"000000"};
  if (title == "Comp. ID" || title == "CIVL ID") return {"0000000"};
  return {};
}

int text_cell_width(const QStyle* style, const QFont& font, const QString& text) {
  QStyleOptionViewItem option;
  option.font = font;
  option.fontMetrics = QFontMetrics(font);
  option.text = text;
  option.features = QStyleOptionViewItem::HasDisplay;
  option.displayAlignment = Qt::AlignLeft | Qt::AlignVCenter;
  return style->sizeFromContents(QStyle::CT_ItemViewItem, &option, QSize(), nullptr).width();
}

int heading_width(const QStyle* style, const QFont& font, const QString& text) {
  // Measured in bold, as the heading measures itself (so that a highlighted
  // heading keeps its size).
  QFont bold = font;
  bold.setBold(true);
  QStyleOptionHeader option;
  option.fontMetrics = QFontMetrics(bold);
  option.text = text;
  option.textAlignment = Qt::AlignLeft | Qt::AlignVCenter;
  return style->sizeFromContents(QStyle::CT_HeaderSection, &option, QSize(), nullptr).width();
}

void set_widths(QWidget* main_window) {
  list_set_column_widths(main_window->font(), main_window->style());
}
void choose_geometry_table(ViewMode view) {
  bool utm = main_window_utm_checked();
  ListShowsUtm = utm ? 1 : 0;
  ListViewDescriptor& descriptor = ListDescriptors[view];
  if (view == VIEW_WAYPOINTS) {
    descriptor.columns = utm ? WaypointUtmColumns : WaypointColumns;
  } else {
    descriptor.columns = utm ? TrackUtmColumns : TrackColumns;
  }
  descriptor.column_count = utm ? 8 : 7;
}

}  // namespace

int list_set_column_widths(const QFont& font, const QStyle* style) {
  QFontMetrics metrics(font);
  const int average = dialog_base_width(metrics);
  // The grid line between two columns.
  constexpr int kGridLine = 1;
  int widest_view = 0;
  for (std::span<ListViewColumn> table :
       {std::span<ListViewColumn>(WaypointColumns), std::span<ListViewColumn>(WaypointUtmColumns),
        std::span<ListViewColumn>(TrackColumns), std::span<ListViewColumn>(TrackUtmColumns),
        std::span<ListViewColumn>(CtrColumns), std::span<ListViewColumn>(PilotColumns)}) {
    int view_width = 0;
    for (ListViewColumn& column : table) {
      if (average <= 0 || style == nullptr) {
        column.width = column.width_default;
      } else {
        // Wide enough for the heading and for the widest text the column
        // shows, measured in this font; free text gets its factor of
        // average characters.
        int content = 0;
        const std::vector<std::string> widest = widest_cell_texts(column.title);
        for (const std::string& text : widest) {
          content = std::max(content, text_cell_width(style, font, QString::fromStdString(text)));
        }
        if (widest.empty()) {
          content = column.width_factor * average + text_cell_width(style, font, QString());
        }
        column.width =
            std::max(content, heading_width(style, font, QString::fromUtf8(column.title))) +
            kGridLine;
      }
      view_width += column.width;
    }
    widest_view = std::max(widest_view, view_width);
  }
  return widest_view;
}

int list_setup(QWidget* main_window) {
  constexpr const char* kCaption = "GPS access dialog box setup";
  ListControl = main_window ? main_window->findChild<QTableView*>("list") : nullptr;
  if (ListControl == nullptr) {
    msg_error(main_window, "List box column load error", kCaption);
    return -1;
  }
  set_widths(main_window);
  ListDescriptors[VIEW_PILOTS] = {ListControl, kListControlId,        4,      true, PilotColumns,
                                  nullptr,     &list_pilot_text_wide, nullptr};
  ListDescriptors[VIEW_AIRSPACES] = {ListControl, kListControlId,      5,       false,
                                     CtrColumns,  &list_ctr_text_ansi, nullptr, nullptr};
  ListDescriptors[VIEW_WAYPOINTS] = {
      ListControl, kListControlId,           7,      true, WaypointColumns,
      nullptr,     &list_waypoint_text_wide, nullptr};
  ListDescriptors[VIEW_TRACK_LOG] = {ListControl, kListControlId,        7,      true, TrackColumns,
                                     nullptr,     &list_track_text_wide, nullptr};
  for (int view = 0; view < 4; ++view) {
    if (!Models[view].isNull() && Models[view]->parent() == ListControl.data()) continue;
    Models[view] = new ListViewModel(&ListDescriptors[view], ListControl);
  }
  ListViewDescriptor& current = ListDescriptors[CurrentViewMode];
  if (CurrentViewMode == VIEW_WAYPOINTS || CurrentViewMode == VIEW_TRACK_LOG) {
    choose_geometry_table(CurrentViewMode);
  }
  ListControl->setFont(current.unicode && UnicodeListFont ? *UnicodeListFont : DefaultListFont);
  if (listview_insert_columns(current) != 0) {
    msg_error(main_window, "List box column load error", kCaption);
    return -1;
  }
  if (listview_reset_items(current, static_cast<int>(list_item_count(CurrentViewMode)), -1) != 0) {
    msg_error(main_window, "List box load error", kCaption);
    return -1;
  }
  return 0;
}

void list_show_view(QWidget* main_window, ViewMode view, bool force) {
  if (GpsDriverBusy) {
    msg_error(main_window, "Busy GPS driver", "Change view mode");
    return;
  }
  if (view == CurrentViewMode && !force) return;
  if (ListControl == nullptr) {
    CurrentViewMode = view;
    return;
  }
  if (ListViewModel* old_model = Models[CurrentViewMode]) old_model->clear();
  if (view == VIEW_WAYPOINTS || view == VIEW_TRACK_LOG) choose_geometry_table(view);
  CurrentViewMode = view;
  ListControl->setFont(view == VIEW_PILOTS && UnicodeListFont ? *UnicodeListFont : DefaultListFont);
  ListViewDescriptor& descriptor = ListDescriptors[view];
  if (listview_insert_columns(descriptor) != 0) return;
  listview_reset_items(descriptor, static_cast<int>(list_item_count(view)), -1);
}

void list_show_waypoints(QWidget* main_window, bool force) {
  list_show_view(main_window, VIEW_WAYPOINTS, force);
}
void list_show_track_log(QWidget* main_window, bool force) {
  list_show_view(main_window, VIEW_TRACK_LOG, force);
}
void list_show_ctr(QWidget* main_window, bool force) {
  list_show_view(main_window, VIEW_CTR, force);
}
void list_show_pilots(QWidget* main_window, bool force) {
  list_show_view(main_window, VIEW_PILOTS, force);
}

void list_select_all() {
  if (CurrentViewMode == VIEW_PILOTS) return;
  listview_select_all(ListDescriptors[CurrentViewMode],
                      static_cast<int>(list_item_count(CurrentViewMode)));
}

void cmd_choose_font(QWidget* main_window) {
  bool chosen = false;
  QFont font = QFontDialog::getFont(&chosen, UnicodeListFontDescription, main_window);
  if (!chosen) return;
  UnicodeListFontDescription = font;
  UnicodeListFont = std::make_unique<QFont>(font);
  if (CurrentViewMode == VIEW_PILOTS) list_show_pilots(main_window, true);
  if (main_window != nullptr) {
    if (QLabel* product = main_window->findChild<QLabel*>("product")) product->setFont(font);
  }
}

}  // namespace kestrix

// The data work of the program's waypoint list: insert with the duplicate
// question, delete of a selection, the toggling stable sort, and the copy of
// a selection with its name modes. The commands (src/commands, src/ui) ask
// the questions and refresh the view around these.
#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string>

#include "core/records.h"

namespace kestrix {

// The first allocation of the list and of a selection copy.
inline constexpr size_t kWaypointListFirstCapacity = 50;
inline constexpr size_t kWaypointSelectionFirstCapacity = 100;

// The question asked for every entry that has the new waypoint's ID:
// "Waypoint %s already exists, overwrite ?" (caption "Insert waypoint").
std::string waypoint_exists_question(const std::string& id);
inline constexpr const char* kInsertWaypointCaption = "Insert waypoint";

// Adds `waypoint`. For every entry with the same ID (compared byte by byte)
// `replace` is asked with that entry's index: true replaces that entry and
// ends the insert; false goes on to the next such entry. Without a
// replacement the waypoint is appended. Returns the index it went to.
size_t waypoint_list_insert(WaypointArray& list, const Waypoint& waypoint,
                            const std::function<bool(size_t index)>& replace);

// Removes the entries at the `selected` indices (ascending, each valid)
// and keeps every other entry in order, an entry with an empty ID included.
void waypoint_list_delete(WaypointArray& list, std::span<const int> selected);

enum WaypointSortKey : int {
  WAYPOINT_SORT_ID = 0,
  WAYPOINT_SORT_NAME = 1,  // sorts by altitude, like WAYPOINT_SORT_ALTITUDE
  WAYPOINT_SORT_ALTITUDE = 2,
};
// Sorts by the key: descending when the list is already ascending, ascending
// otherwise, so the same command toggles. Entries with equal keys keep their
// order. -1 (nothing done) with fewer than two waypoints, else 0.
int waypoint_list_sort(WaypointArray& list, int mode);

enum WaypointNameMode : int {
  WAYPOINT_NAME_KEEP = 0,
  WAYPOINT_NAME_ID_WHEN_EMPTY = 1,
  WAYPOINT_NAME_ID_AND_NAME = 2,  // "ID name", cut to 40 characters
  WAYPOINT_NAME_ID = 3,
};
// Copies the selected waypoints in list order into `out` with the names the
// mode gives, and returns the copy's capacity (100, doubled until the
// selection fits), which callers use to see whether more entries fit.
size_t waypoint_collect_selected(const WaypointArray& list, std::span<const int> selected,
                                 WaypointArray& out, int name_mode);

}  // namespace kestrix

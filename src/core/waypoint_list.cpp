#include "core/waypoint_list.h"

#include <algorithm>

#include "core/text_parse.h"

namespace kestrix {

std::string waypoint_exists_question(const std::string& id) {
  return "Waypoint " + id + " already exists, overwrite ?";
}

size_t waypoint_list_insert(WaypointArray& list, const Waypoint& waypoint,
                            const std::function<bool(size_t index)>& replace) {
  for (size_t i = 0; i < list.size(); ++i) {
    if (list[i].id == waypoint.id && replace && replace(i)) {
      list[i] = waypoint;
      return i;
    }
  }
  if (list.capacity() == 0) list.reserve(kWaypointListFirstCapacity);
  list.push_back(waypoint);
  return list.size() - 1;
}

void waypoint_list_delete(WaypointArray& list, std::span<const int> selected) {
  std::vector<bool> drop(list.size(), false);
  for (int index : selected) {
    if (index >= 0 && static_cast<size_t>(index) < list.size()) drop[index] = true;
  }
  size_t kept = 0;
  for (size_t i = 0; i < list.size(); ++i) {
    if (!drop[i]) {
      if (kept != i) list[kept] = std::move(list[i]);
      ++kept;
    }
  }
  list.resize(kept);
}

int waypoint_list_sort(WaypointArray& list, int mode) {
  if (list.size() < 2) return -1;
  auto less = [mode](const Waypoint& a, const Waypoint& b) {
    return mode == WAYPOINT_SORT_ID ? a.id < b.id : a.altitude < b.altitude;
  };
  bool ascending = true;
  for (size_t i = 0; i + 1 < list.size() && ascending; ++i) {
    ascending = !less(list[i + 1], list[i]);
  }
  if (ascending) {
    std::stable_sort(list.begin(), list.end(),
                     [&](const Waypoint& a, const Waypoint& b) { return less(b, a); });
  } else {
    std::stable_sort(list.begin(), list.end(), less);
  }
  return 0;
}

size_t waypoint_collect_selected(const WaypointArray& list, std::span<const int> selected,
                                 WaypointArray& out, int name_mode) {
  size_t capacity = kWaypointSelectionFirstCapacity;
  while (capacity < selected.size()) capacity *= 2;
  WaypointArray copy;
  copy.reserve(capacity);
  for (int index : selected) {
    if (index < 0 || static_cast<size_t>(index) >= list.size()) continue;
    Waypoint w = list[index];
    switch (name_mode) {
      case WAYPOINT_NAME_ID_WHEN_EMPTY:
        if (w.name.empty()) w.name = w.id;
        break;
      case WAYPOINT_NAME_ID_AND_NAME:
        waypoint_set_name(w, w.id + " " + w.name);
        break;
      case WAYPOINT_NAME_ID:
        w.name = w.id;
        break;
      default:
        break;
    }
    copy.push_back(std::move(w));
  }
  out = std::move(copy);
  return capacity;
}

}  // namespace kestrix

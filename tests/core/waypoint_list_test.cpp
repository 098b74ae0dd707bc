// The waypoint list's data work: the duplicate question, delete of a
// selection, the toggling stable sort and the selection copy.
#include <gtest/gtest.h>

#include <deque>

#include "core/waypoint_list.h"

namespace kestrix {
namespace {

Waypoint wp(const char* id, int32_t altitude = 0, const char* name = "") {
  Waypoint w;
  w.id = id;
  w.altitude = altitude;
  w.name = name;
  return w;
}

std::vector<std::string> ids(const WaypointArray& list) {
  std::vector<std::string> out;
  for (const Waypoint& w : list) out.push_back(w.id + (w.name.empty() ? "" : "/" + w.name));
  return out;
}

TEST(WaypointListInsert, EachEntryWithTheIdIsAskedAbout) {
  struct Case {
    const char* what;
    std::deque<bool> answers;
    std::vector<size_t> asked;
    std::vector<std::string> result;
  };
  const Case cases[] = {
      {"Yes replaces the first", {true}, {0}, {"A/new", "B", "A/second"}},
      {"No, then Yes replaces the second", {false, true}, {0, 2}, {"A/first", "B", "A/new"}},
      {"No twice appends a third", {false, false}, {0, 2}, {"A/first", "B", "A/second", "A/new"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WaypointArray list = {wp("A", 0, "first"), wp("B"), wp("A", 0, "second")};
    std::deque<bool> answers = c.answers;
    std::vector<size_t> asked;
    waypoint_list_insert(list, wp("A", 0, "new"), [&](size_t index) {
      asked.push_back(index);
      const bool a = answers.front();
      answers.pop_front();
      return a;
    });
    EXPECT_EQ(asked, c.asked);
    EXPECT_EQ(ids(list), c.result);
  }
  // IDs that differ only in case are different waypoints: no question.
  WaypointArray list = {wp("ab")};
  waypoint_list_insert(list, wp("AB"), [](size_t) -> bool {
    ADD_FAILURE() << "asked";
    return true;
  });
  EXPECT_EQ(list.size(), 2u);
  EXPECT_EQ(waypoint_exists_question("AB"), "Waypoint AB already exists, overwrite ?");
  // The first allocation holds 50 entries.
  WaypointArray empty;
  waypoint_list_insert(empty, wp("X"), nullptr);
  EXPECT_GE(empty.capacity(), 50u);
}

TEST(WaypointListDelete, OnlyTheSelectedRowsGo) {
  WaypointArray list = {wp("A"), wp(""), wp("C"), wp("D"), wp("")};
  const std::vector<int> selected = {0, 3};
  waypoint_list_delete(list, selected);
  // The unselected entries with an empty ID stay.
  EXPECT_EQ(ids(list), (std::vector<std::string>{"", "C", ""}));
  waypoint_list_delete(list, std::vector<int>{});
  EXPECT_EQ(list.size(), 3u);
}

TEST(WaypointListSort, TogglesAndKeepsEqualKeysInOrder) {
  WaypointArray list = {wp("C", 300, "1"), wp("A", 100, "2"), wp("B", 300, "3"), wp("A", 200, "4")};
  ASSERT_EQ(waypoint_list_sort(list, WAYPOINT_SORT_ID), 0);
  EXPECT_EQ(ids(list), (std::vector<std::string>{"A/2", "A/4", "B/3", "C/1"}));
  ASSERT_EQ(waypoint_list_sort(list, WAYPOINT_SORT_ID), 0);  // already ascending: descending
  EXPECT_EQ(ids(list), (std::vector<std::string>{"C/1", "B/3", "A/2", "A/4"}));
  ASSERT_EQ(waypoint_list_sort(list, WAYPOINT_SORT_ID), 0);
  EXPECT_EQ(ids(list), (std::vector<std::string>{"A/2", "A/4", "B/3", "C/1"}));
  // "Sort waypoint names" orders by altitude, like the heights.
  for (int mode : {WAYPOINT_SORT_NAME, WAYPOINT_SORT_ALTITUDE}) {
    WaypointArray by_height = list;
    ASSERT_EQ(waypoint_list_sort(by_height, mode), 0);  // 100, 200, 300, 300: ascending already
    EXPECT_EQ(ids(by_height), (std::vector<std::string>{"B/3", "C/1", "A/4", "A/2"}));
    ASSERT_EQ(waypoint_list_sort(by_height, mode), 0);
    EXPECT_EQ(ids(by_height), (std::vector<std::string>{"A/2", "A/4", "B/3", "C/1"}));
  }
  // Byte-wise: upper case before lower case.
  WaypointArray cased = {wp("a"), wp("B")};
  waypoint_list_sort(cased, WAYPOINT_SORT_ID);
  EXPECT_EQ(ids(cased), (std::vector<std::string>{"B", "a"}));  // "B" < "a": was not ascending
  WaypointArray one = {wp("A")};
  EXPECT_EQ(waypoint_list_sort(one, WAYPOINT_SORT_ID), -1);
}

TEST(WaypointListCollect, NameModesAndCapacity) {
  const WaypointArray list = {wp("A", 0, "Alpha"), wp("B"),
                              wp("C", 0, "a name of exactly forty characters long!")};
  const std::vector<int> all = {0, 1, 2};
  struct Case {
    int mode;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {WAYPOINT_NAME_KEEP, {"Alpha", "", "a name of exactly forty characters long!"}},
      {WAYPOINT_NAME_ID_WHEN_EMPTY, {"Alpha", "B", "a name of exactly forty characters long!"}},
      {WAYPOINT_NAME_ID_AND_NAME, {"A Alpha", "B ", "C a name of exactly forty characters lon"}},
      {WAYPOINT_NAME_ID, {"A", "B", "C"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    WaypointArray out;
    EXPECT_EQ(waypoint_collect_selected(list, all, out, c.mode), 100u);
    std::vector<std::string> names;
    for (const Waypoint& w : out) names.push_back(w.name);
    EXPECT_EQ(names, c.names);
  }
  WaypointArray out;
  waypoint_collect_selected(list, std::vector<int>{2, 0}, out, 0);
  EXPECT_EQ(ids(out),
            (std::vector<std::string>{"C/a name of exactly forty characters long!", "A/Alpha"}));
  WaypointArray big(150, wp("X"));
  std::vector<int> every(150);
  for (int i = 0; i < 150; ++i) every[i] = i;
  EXPECT_EQ(waypoint_collect_selected(big, every, out, 0), 200u);
  EXPECT_EQ(out.size(), 150u);
}

}  // namespace
}  // namespace kestrix

// The competition state: the registered pilots, the competition time window
// and folder, and the pilot chosen in the Select pilot dialog. It lives for
// the whole run; the settings give its start and take it back at exit.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace kestrix {

// The longest product line bound to a pilot, and the number of slots.
inline constexpr size_t kPilotDeviceChars = 50;
inline constexpr size_t kPilotDeviceSlots = 4;
// The longest pilot name the readers keep, in characters.
inline constexpr size_t kPilotNameChars = 79;

// One registered pilot. Texts are UTF-8.
struct Pilot {
  std::string name;
  int32_t civl_id = -1;
  int32_t comp_id = -1;
  // Product lines of the instruments bound to the pilot; empty = free slot.
  std::array<std::string, kPilotDeviceSlots> devices{};
  bool operator==(const Pilot&) const = default;
};
using PilotArray = std::vector<Pilot>;

// The list; empty when none is loaded.
extern PilotArray PilotList;
// The last choice of the Select pilot dialog (name, civl_id, comp_id).
extern Pilot SelectedPilot;
// Set when the Competition Mode dialog read a pilot list.
extern int32_t PilotListChanged;
// The "-NNN" option of the Select pilot dialog.
extern int32_t CompetitionNnnWaypoint;
// The time window, TimeStamp seconds; 0 = open on that side.
extern uint32_t CompetitionStart;
extern uint32_t CompetitionStop;
// Where the competition logs go; the pilot-list dialogs' folder; the last
// pilot list read (UTF-8 paths).
extern std::string CompetitionFolder;
extern std::string PilotListFolder;
extern std::string PilotListFile;

// Binds `product_line` to the first pilot named exactly `pilot_name`: the
// first free slot receives it, unless a slot holds it already; four other
// instruments leave the entry as it was.
void pilot_bind_device(PilotArray& pilots, const std::string& pilot_name,
                       const std::string& product_line);

// The index of the first pilot with that CIVL number (both known), or -1.
int pilot_find_by_civl_id(const PilotArray& pilots, int32_t civl_id);
// The same for the competition number.
int pilot_find_by_comp_id(const PilotArray& pilots, int32_t comp_id);

// The pilot's line in the pilot dialogs' combo boxes: "%s (comp. %d, CIVL
// %d)", "%s (CIVL %d)", "%s (comp. %d)" or "%s".
std::string pilot_combo_text(const Pilot& pilot);

// Puts the state back to its start (tests).
void competition_state_reset();

}  // namespace kestrix

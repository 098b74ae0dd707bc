#include "core/competition_state.h"

namespace kestrix {

PilotArray PilotList;
Pilot SelectedPilot;
int32_t PilotListChanged = 0;
int32_t CompetitionNnnWaypoint = 0;
uint32_t CompetitionStart = 0;
uint32_t CompetitionStop = 0;
std::string CompetitionFolder;
std::string PilotListFolder;
std::string PilotListFile;

void pilot_bind_device(PilotArray& pilots, const std::string& pilot_name,
                       const std::string& product_line) {
  for (Pilot& pilot : pilots) {
    if (pilot.name != pilot_name) continue;
    for (std::string& slot : pilot.devices) {
      if (slot.empty()) {
        slot = product_line.substr(0, kPilotDeviceChars);
        return;
      }
      if (slot == product_line) return;
    }
    return;
  }
}

int pilot_find_by_civl_id(const PilotArray& pilots, int32_t civl_id) {
  if (civl_id < 0) return -1;
  for (size_t i = 0; i < pilots.size(); ++i) {
    if (pilots[i].civl_id == civl_id) return static_cast<int>(i);
  }
  return -1;
}

int pilot_find_by_comp_id(const PilotArray& pilots, int32_t comp_id) {
  if (comp_id < 0) return -1;
  for (size_t i = 0; i < pilots.size(); ++i) {
    if (pilots[i].comp_id == comp_id) return static_cast<int>(i);
  }
  return -1;
}

std::string pilot_combo_text(const Pilot& pilot) {
  std::string text = pilot.name;
  if (pilot.comp_id >= 0 && pilot.civl_id >= 0) {
    text += " (comp. " + std::to_string(pilot.comp_id) + ", CIVL " + std::to_string(pilot.civl_id) +
            ")";
  } else if (pilot.civl_id >= 0) {
    text += " (CIVL " + std::to_string(pilot.civl_id) + ")";
  } else if (pilot.comp_id >= 0) {
    text += " (comp. " + std::to_string(pilot.comp_id) + ")";
  }
  return text;
}

void competition_state_reset() {
  PilotList.clear();
  SelectedPilot = Pilot{};
  PilotListChanged = 0;
  CompetitionNnnWaypoint = 0;
  CompetitionStart = 0;
  CompetitionStop = 0;
  CompetitionFolder.clear();
  PilotListFolder.clear();
  PilotListFile.clear();
}

}  // namespace kestrix

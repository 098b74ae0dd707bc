// The Flymaster submenu of the Misc menu: the three settings writes with
// their dialogs and the power-off switch. The dialogs are asked through the
// bridge; what their OK button checks is here, so the window only shows it.
#pragma once

#include <optional>
#include <string>

#include "core/messages.h"

namespace kestrix {

// Dialog 145 "Set Flymaster Name": the four texts as typed.
struct FlymasterNameFields {
  std::string pilot_name;    // edit 1388, at most 14 characters
  std::string comp_number;   // edit 1389, at most 7
  std::string glider_brand;  // edit 1390, at most 14
  std::string glider_model;  // edit 1391, at most 14
};
struct FlymasterNameDialog {
  using Answer = std::optional<FlymasterNameFields>;  // nothing: Cancel or closed
  WindowHandle owner = nullptr;
  Answer cancelled() const { return std::nullopt; }
};

// Dialog 154 "Set Flymaster altitude alarm": the alarm in metres, 0 cancelled.
struct FlymasterAlarmDialog {
  using Answer = int;
  WindowHandle owner = nullptr;
  Answer cancelled() const { return 0; }
};

// Dialog 155 "Set Flymaster IDs".
struct FlymasterIdsFields {
  std::string pilot_name;   // edit 1416, at most 14 characters
  std::string comp_number;  // edit 1417, at most 7 (the COMP ID)
  std::string civl_id;      // edit 1418, at most 7
};
struct FlymasterIdsDialog {
  using Answer = std::optional<FlymasterIdsFields>;
  WindowHandle owner = nullptr;
  Answer cancelled() const { return std::nullopt; }
};

// The OK button of each dialog: blanks collapsed where the dialog does so,
// then the check. An empty text lets the dialog end with `fields`; otherwise
// it is the box text ("Pilot name contains '*'", ...) and the dialog stays.
std::string flymaster_name_dialog_read(FlymasterNameFields& fields);
std::string flymaster_alarm_dialog_read(const std::string& text, int& altitude);
std::string flymaster_ids_dialog_read(const FlymasterIdsFields& fields);

inline constexpr const char* kFlymasterDataCaption = "Set Flymaster data";
inline constexpr const char* kFlymasterIdsCaption = "Set Flymaster IDs";

// Menu 40166, 40145 and 40157: refused while a job runs ("Busy GPS
// driver"), then the dialog, then the settings write without a completion
// callback. 0 when the write started; -1 when refused, cancelled or not started.
int cmd_flymaster_ids_write(WindowHandle owner);
int cmd_flymaster_name_write(WindowHandle owner);
int cmd_flymaster_altitude_alarm(WindowHandle owner);
// Menu 40146 "Pwr off after log read": flips FlymasterPwrOff; the new state
// for the item's check mark.
int cmd_toggle_flymaster_power_off(WindowHandle owner);

}  // namespace kestrix

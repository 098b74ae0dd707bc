#include "commands/flymaster_commands.h"

#include <atomic>

#include "core/program_state.h"
#include "core/records.h"
#include "core/settings.h"
#include "core/text_parse.h"
#include "core/ui_bridge.h"
#include "device/job_runner.h"
#include "drivers/flymaster/flymaster_protocol.h"

namespace kestrix {
namespace {

bool busy(WindowHandle owner, const char* caption) {
  if (!GpsDriverBusy) return false;
  msg_error(owner, "Busy GPS driver", caption);
  return true;
}

// The settings write as the menu starts it: variant 0 (the job tries the
// current identity request first itself), no completion callback, no data.
int start_settings_write(WindowHandle owner, const FlymasterSettingsRecord& settings) {
  flymaster_settings_set(settings);
  GpsDriverBusy = true;
  if (gps_job_start(owner, JOB_WRITE_SETTINGS, PROTOCOL_FLYMASTER, 0, nullptr, {}, 0) != 0) {
    GpsDriverBusy = false;
    return -1;
  }
  return 0;
}

}  // namespace

std::string flymaster_name_dialog_read(FlymasterNameFields& fields) {
  struct Field {
    std::string* text;
    size_t characters;
    const char* error;
  };
  const Field all[] = {
      {&fields.pilot_name, kFlymasterPilotNameLength, "Pilot name contains '*'"},
      {&fields.comp_number, kFlymasterIdLength, "Comp. number contains '*'"},
      {&fields.glider_brand, kFlymasterGliderLength, "Glider brand contains '*'"},
      {&fields.glider_model, kFlymasterGliderLength, "Glider model contains '*'"},
  };
  for (const Field& field : all) {
    *field.text = utf8_cut(*field.text, field.characters);
    collapse_blanks(*field.text);
  }
  for (const Field& field : all) {
    if (field.text->find('*') != std::string::npos) return field.error;
  }
  return {};
}

std::string flymaster_alarm_dialog_read(const std::string& text, int& altitude) {
  std::string value = text;
  collapse_blanks(value);
  if (value.empty()) return "Missing input";
  int32_t number = 0;
  if (parse_unsigned_int(value, number) != 0) return "Bad input format";
  if (number > kFlymasterAltitudeAlarmMax) return "Altitude too high";
  altitude = number;
  return {};
}

std::string flymaster_ids_dialog_read(const FlymasterIdsFields& fields) {
  if (fields.pilot_name.find('*') != std::string::npos) return "Pilot name contains '*'";
  return {};
}

int cmd_flymaster_ids_write(WindowHandle owner) {
  if (busy(owner, kFlymasterIdsCaption)) return -1;
  FlymasterIdsDialog dialog;
  dialog.owner = owner;
  std::optional<FlymasterIdsFields> fields = ui_ask(dialog);
  if (!fields) return -1;
  FlymasterSettingsRecord settings = flymaster_settings();
  settings.mode = FLYMASTER_SETTINGS_IDS;
  settings.pilot_name = utf8_cut(fields->pilot_name, kFlymasterPilotNameLength);
  settings.comp_number = utf8_cut(fields->comp_number, kFlymasterIdLength);
  settings.civl_id = utf8_cut(fields->civl_id, kFlymasterIdLength);
  return start_settings_write(owner, settings);
}

int cmd_flymaster_name_write(WindowHandle owner) {
  if (busy(owner, kFlymasterDataCaption)) return -1;
  FlymasterNameDialog dialog;
  dialog.owner = owner;
  std::optional<FlymasterNameFields> fields = ui_ask(dialog);
  if (!fields) return -1;
  FlymasterSettingsRecord settings = flymaster_settings();
  settings.mode = FLYMASTER_SETTINGS_PILOT_DATA;
  settings.pilot_name = fields->pilot_name;
  settings.comp_number = fields->comp_number;
  settings.glider_brand = fields->glider_brand;
  settings.glider_model = fields->glider_model;
  return start_settings_write(owner, settings);
}

int cmd_flymaster_altitude_alarm(WindowHandle owner) {
  if (busy(owner, kFlymasterDataCaption)) return -1;
  FlymasterAlarmDialog dialog;
  dialog.owner = owner;
  int altitude = ui_ask(dialog);
  if (altitude <= 0) return -1;
  FlymasterSettingsRecord settings = flymaster_settings();
  settings.mode = FLYMASTER_SETTINGS_ALTITUDE_ALARM;
  settings.altitude_alarm = altitude;
  return start_settings_write(owner, settings);
}

int cmd_toggle_flymaster_power_off(WindowHandle /*owner*/) {
  // A running download reads the flag at its end.
  std::atomic_ref<uint32_t> flag(FlymasterPwrOff);
  uint32_t now = flag.load() ? 0 : 1;
  flag.store(now);
  return static_cast<int>(now);
}

}  // namespace kestrix

#include "commands/com_port_commands.h"

#include <algorithm>
#include <charconv>

#include "core/program_state.h"
#include "core/settings.h"
#include "core/text_parse.h"
#include "platform/serial_ports.h"

namespace kestrix {

TypedComPort com_port_from_typed(std::string_view text, const std::vector<std::string>& ports) {
  TypedComPort typed;
  if (!text.empty() && text.front() == '/') {
    typed.port_name = std::string(text);
    return typed;
  }
  bool digits = !text.empty() && std::all_of(text.begin(), text.end(), ascii_is_digit);
  if (!digits) {
    typed.error = "User port input error";
    return typed;
  }
  // Leading zeros and very long numbers are still numbers: they are only out of range.
  size_t first = text.find_first_not_of('0');
  std::string_view significant = first == std::string_view::npos ? "0" : text.substr(first);
  int number = 0;
  if (significant.size() > 2 ||
      std::from_chars(significant.data(), significant.data() + significant.size(), number).ec !=
          std::errc() ||
      number < 1 || number > kComPortNumberMax) {
    typed.error = "User port out of range (1-50)";
    return typed;
  }
  if (static_cast<size_t>(number) <= ports.size())
    typed.port_name = ports[number - 1];
  else
    typed.port_name = "COM" + std::to_string(number);
  return typed;
}

std::string com_port_display_name(const std::string& port, const std::string& by_id_name) {
  if (by_id_name.empty()) return port;
  return port + "  (" + by_id_name + ")";
}

std::string com_port_auto_switch_step(ComPortAutoSwitchState& state, bool may_switch,
                                      const std::function<std::vector<std::string>()>& read_list) {
  if (!may_switch) return {};
  std::vector<std::string> list = read_list();
  if (!state.has_list) {
    state.has_list = true;
    state.kept = std::move(list);
    return {};
  }
  std::string chosen;
  if (state.kept.empty()) {
    // The list is in the order of the port numbers: the last is the highest.
    if (!list.empty()) chosen = list.back();
  } else {
    for (const std::string& port : list) {
      if (std::find(state.kept.begin(), state.kept.end(), port) == state.kept.end()) {
        chosen = port;
        break;
      }
    }
  }
  state.kept = std::move(list);
  return chosen;
}

ComPortAutoSwitchState& com_port_auto_switch_state() {
  static ComPortAutoSwitchState state;
  return state;
}

bool com_port_auto_switch_allowed() {
  if (!AutoSetPort || GpsDriverBusy) return false;
  return CurrentTrack.empty() || TrackSaved;
}

bool com_port_auto_switch_tick() {
  std::string port =
      com_port_auto_switch_step(com_port_auto_switch_state(), com_port_auto_switch_allowed(),
                                [] { return serial_port_list(); });
  if (port.empty() || port == PortName) return false;
  PortName = port;
  return true;
}

}  // namespace kestrix

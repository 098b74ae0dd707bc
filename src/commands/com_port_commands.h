// Choosing the serial port: the typed port of the "Set COM port" dialog and
// the automatic switch to a port that has just been plugged in.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrix {

inline constexpr const char* kSelectComPortCaption = "Select COM port";
inline constexpr int kComPortNumberMax = 50;

// What the "User select" edit asks for: the port name it gives, or the error
// text (shown with kSelectComPortCaption; the dialog stays open).
struct TypedComPort {
  std::string port_name;
  std::string error;
};
// A text starting with '/' is a device path and is taken as it is. Otherwise
// it must be an unsigned number ("User port input error") from 1 to 50
// ("User port out of range (1-50)"): the n-th port of `ports`, counted from
// 1, or "COMn" when the system lists fewer (it is found when it is opened).
TypedComPort com_port_from_typed(std::string_view text, const std::vector<std::string>& ports);

// What the combo box shows for a port: its device path, and its stable name
// beside it when it has one.
std::string com_port_display_name(const std::string& port, const std::string& by_id_name);

// The automatic switch, kept from one tick of the main window's timer to the next.
struct ComPortAutoSwitchState {
  bool has_list = false;          // a list has been read
  std::vector<std::string> kept;  // the list read last
};

// One tick. Nothing happens unless `may_switch` (the option is on, no job
// runs, no unsaved track). The first tick that may act only keeps the list.
// Afterwards the list is read (`read_list`) on every such tick and becomes
// the kept list; the answer is the port to switch to: the last of the new
// list when the kept one was empty, else the first port of the new list that
// the kept one lacks. "" when nothing changes. A port plugged in while the
// switch may not act is therefore taken at the next tick that may, as long
// as the kept list (read before) lacks it.
std::string com_port_auto_switch_step(ComPortAutoSwitchState& state, bool may_switch,
                                      const std::function<std::vector<std::string>()>& read_list);

// The state of the program's own switch, and whether it may act now
// (AutoSetPort on, GpsDriverBusy clear, no current track left unsaved).
ComPortAutoSwitchState& com_port_auto_switch_state();
bool com_port_auto_switch_allowed();

// The program's tick: runs the step on the system's list and sets PortName.
// True when PortName changed (the caller refreshes the title).
bool com_port_auto_switch_tick();

}  // namespace kestrix

// The main window's menu: one row per menu item (and per accelerator without
// an item), in menu order. The menu bar, the accelerators, the instrument
// buttons and the dispatch all read these rows; nothing else lists commands.
//
// A row whose command is not built yet has no handler: its item is shown
// disabled. Building the command is filling in the handler of its row.
#pragma once

#include <cstdint>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/messages.h"

class QWidget;

namespace kestrix {

// A row's handler: the main window first, then the row's two arguments
// (an instrument's protocol and variant, a name mode, a flag).
using MenuHandler = void (*)(QWidget* window, int32_t arg1, int32_t arg2);

// Adapts a command to a handler: F takes the window and none, one or both
// of the row's arguments.
template <auto F>
void on(QWidget* window, int32_t arg1, int32_t arg2) {
  if constexpr (std::is_invocable_v<decltype(F), QWidget*, int32_t, int32_t>) {
    F(window, arg1, arg2);
  } else if constexpr (std::is_invocable_v<decltype(F), QWidget*, int32_t>) {
    F(window, arg1);
  } else {
    F(window);
  }
}

inline constexpr int kNoMenuJob = -1;

struct MenuRow {
  int id = 0;
  // The menu path, submenus after '|': "&File", "&Misc|&Garmin". Empty: an
  // accelerator without a menu item.
  std::string_view menu;
  const char* caption = nullptr;  // with its mnemonic ('&')
  const char* key = "";           // the accelerator ("Ctrl+O"); "" none
  MenuHandler handler = nullptr;  // null: not built yet (disabled)
  int32_t arg1 = 0;
  int32_t arg2 = 0;
  // A device job the item starts (a JobKind, with arg1 its protocol): the
  // item is enabled only while the job's driver is built in.
  int job = kNoMenuJob;
  // The setting the check mark shows; null: the item is not checkable.
  bool (*checked)() = nullptr;
};

// Every row in menu order, the Logs menu's instrument rows among them.
const std::vector<MenuRow>& menu_rows();
// The row of a command id, or null.
const MenuRow* menu_row(int id);
// Whether the row's command can be chosen now.
bool menu_row_enabled(const MenuRow& row);

}  // namespace kestrix

#include "core/ui_bridge.h"

namespace kestrix {
namespace {
std::atomic<GuiExecutor*> executor{nullptr};
std::atomic<bool> exiting{false};
std::atomic<bool> nobody_present{false};
thread_local const std::atomic<bool>* thread_abort_flag = nullptr;
}  // namespace

void gui_executor_install(GuiExecutor* new_executor) {
  executor = new_executor;
}

void gui_post(std::function<void()> work) {
  if (GuiExecutor* current = executor.load()) {
    current->post(std::move(work));
  } else {
    work();
  }
}

void gui_run_blocking(std::function<void()> work) {
  if (GuiExecutor* current = executor.load()) {
    current->run_blocking(std::move(work));
  } else {
    work();
  }
}

void ui_set_exiting(bool value) {
  exiting = value;
}
void ui_set_nobody_present(bool value) {
  nobody_present = value;
}
bool ui_nobody_present() {
  return nobody_present.load();
}
bool ui_exiting() {
  return exiting.load();
}

void ui_set_thread_abort_flag(const std::atomic<bool>* flag) {
  thread_abort_flag = flag;
}
bool ui_thread_aborted() {
  return thread_abort_flag != nullptr && thread_abort_flag->load();
}

}  // namespace kestrix

// Dialog 116 "Set COM port" offscreen over a fake list of ports, the menu
// rows it and the product scan hang on, and the window's switch hook.
#include "ui/com_port_dialog.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <filesystem>

#include "commands/com_port_commands.h"
#include "core/menu_commands.h"
#include "core/program_state.h"
#include "core/settings.h"
#include "support/settings_env.h"
#include "support/ui_fakes.h"
#include "ui/main_window.h"
#include "ui/menu_connect.h"
#include "ui_test_env.h"

namespace kestrix {
namespace {

namespace fs = std::filesystem;

class ComPortDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(sys.path() + "/devices/x");
    // 13 USB serial ports, a serial port without a UART and a console.
    for (int i = 0; i < 13; ++i) add("ttyUSB" + std::to_string(i));
    add("ttyS0");
    testing::write_whole_file(sys.path() + "/ttyS0/type", "0\n");
    fs::create_directories(sys.path() + "/tty1");
    fs::create_directories(by_id.path());
    fs::create_symlink("/dev/ttyUSB1", by_id.path() + "/usb-Cable_A-if00-port0");
    PortName = "/dev/ttyUSB2";
    AutoSetPort = 0;
  }
  void add(const std::string& name) {
    fs::create_directories(sys.path() + "/" + name);
    fs::create_symlink(sys.path() + "/devices/x", sys.path() + "/" + name + "/device");
  }
  std::unique_ptr<ComPortDialogWindow> dialog() {
    return std::make_unique<ComPortDialogWindow>(scope.window(), sys.path(), by_id.path());
  }
  uitest::MainWindowScope scope;
  testing::RecordingMessageBoxes boxes;
  testing::ScopedTempFolder sys;
  testing::ScopedTempFolder by_id;
};

TEST_F(ComPortDialogTest, ListsThePortsWithTheirStableNamesAndSelectsTheCurrentOne) {
  auto d = dialog();
  ASSERT_EQ(d->registry_ports->count(), 13);
  EXPECT_EQ(d->registry_ports->itemText(0).toStdString(), "/dev/ttyUSB0");
  EXPECT_EQ(d->registry_ports->itemText(1).toStdString(), "/dev/ttyUSB1  (usb-Cable_A-if00-port0)");
  EXPECT_EQ(d->registry_ports->currentIndex(), 2);
  EXPECT_FALSE(d->auto_switch->isChecked());
  EXPECT_EQ(boxes.count(), 0u);
  // The chosen entry becomes PortName as a path, without its stable name.
  d->registry_ports->setCurrentIndex(1);
  d->auto_switch->setChecked(true);
  d->ok_button->click();
  EXPECT_EQ(d->result(), QDialog::Accepted);
  EXPECT_EQ(PortName, "/dev/ttyUSB1");
  EXPECT_EQ(AutoSetPort, 1u);
}

TEST_F(ComPortDialogTest, TypedPorts) {
  struct Case {
    const char* text;
    bool accepted;
    std::string port;
    std::string error;
  };
  const Case cases[] = {
      {"12", true, "/dev/ttyUSB11", ""},
      {"0", false, "/dev/ttyUSB2", "User port out of range (1-50)"},
      {"51", false, "/dev/ttyUSB2", "User port out of range (1-50)"},
      {"x1", false, "/dev/ttyUSB2", "User port input error"},
      {"/dev/serial/by-id/usb-Cable_A-if00-port0", true, "/dev/serial/by-id/usb-Cable_A-if00-port0",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    PortName = "/dev/ttyUSB2";
    size_t shown = boxes.count();
    auto d = dialog();
    d->user_select->setText(c.text);
    d->ok_button->click();
    EXPECT_EQ(PortName, c.port);
    if (c.accepted) {
      EXPECT_EQ(d->result(), QDialog::Accepted);
      EXPECT_EQ(boxes.count(), shown);
    } else {
      EXPECT_EQ(d->result(), 0);  // still open
      ASSERT_EQ(boxes.count(), shown + 1);
      EXPECT_EQ(boxes.last().text, c.error);
      EXPECT_EQ(boxes.last().caption, "Select COM port");
    }
  }
}

TEST_F(ComPortDialogTest, CancelChangesNothing) {
  AutoSetPort = 0;
  uitest::when_shown<QDialog>([](QDialog* shown) {
    auto* d = dynamic_cast<ComPortDialogWindow*>(shown);
    ASSERT_NE(d, nullptr);
    d->user_select->setText("5");
    d->auto_switch->setChecked(true);
    d->cancel_button->click();
  });
  EXPECT_EQ(cmd_com_port(scope.window()), -1);
  EXPECT_EQ(AutoSetPort, 0u);
  EXPECT_EQ(PortName, "/dev/ttyUSB2");
}

TEST_F(ComPortDialogTest, NoPortsAtAllLeavesPortOne) {
  testing::ScopedTempFolder empty;
  ComPortDialogWindow d(scope.window(), empty.path(), by_id.path());
  ASSERT_EQ(boxes.count(), 1u);
  EXPECT_EQ(boxes.last().text, "Error reading the registry, only COM1 is possible.");
  ASSERT_EQ(d.registry_ports->count(), 1);
  EXPECT_EQ(d.registry_ports->itemText(0).toStdString(), "COM1");
}

TEST_F(ComPortDialogTest, MenuRowsAndTheTimerHook) {
  auto& actions = scope.window()->actions;
  ASSERT_TRUE(actions.count(40006));
  ASSERT_TRUE(actions.count(40211));
  EXPECT_TRUE(actions[40006]->isEnabled());
  EXPECT_TRUE(actions[40211]->isEnabled());
  EXPECT_EQ(actions[40211]->shortcut().toString().toStdString(), "Ctrl+P");
  // Ctrl+P while a download runs.
  GpsDriverBusy = true;
  main_window_proc_command(scope.window(), 40211);
  GpsDriverBusy = false;
  ASSERT_GE(boxes.count(), 1u);
  EXPECT_EQ(boxes.last().text, "Busy GPS driver");
  EXPECT_EQ(boxes.last().caption, "Product data scan");
  menu_commands_connect();
  EXPECT_TRUE(static_cast<bool>(main_window_hooks().com_port_auto_switch));
}

}  // namespace
}  // namespace kestrix

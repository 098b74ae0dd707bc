// The network dialogs offscreen (the web-service upload 1482 with its
// competitions 1489, the FTP send 171) and the desktop keyring that keeps the
// web-service password: a real Secret Service on a private session bus, and
// none at all.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <cstdlib>
#include <string>

#include "core/settings.h"
#include "core/ui_bridge.h"
#include "network/web_upload.h"
#include "support/settings_env.h"
#include "support/temp_folder.h"
#include "support/ui_fakes.h"
#include "ui/network_dialogs.h"
#include "ui_test_env.h"

namespace kestrix {
namespace {

// Exercises the network dialogs and the password store through ui_ask, the same request path for
// both. A handler registered with when_shown before the request inspects the dialog, fills it in
// and clicks a button, found by its label including the ampersand; the answer is checked once
// ui_ask returns. The keyring check takes two tests: the outer one starts this same binary again
// on a private session bus, filtered to the inner one, which skips itself in an ordinary run.
QPushButton* button(QDialog* dialog, const QString& text) {
  for (QPushButton* b : dialog->findChildren<QPushButton*>())
    if (b->text() == text) return b;
  return nullptr;
}

// No Secret Service: the session bus address leads nowhere.
class NoKeyring {
 public:
  NoKeyring() {
    const char* old = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (old) old_ = old;
    // Tells a variable that was unset from one that was empty, so the destructor can restore
    // either state exactly.
    had_ = old != nullptr;
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/kestrix-bus", 1);
  }
  ~NoKeyring() {
    if (had_) {
      setenv("DBUS_SESSION_BUS_ADDRESS", old_.c_str(), 1);
    } else {
      unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
  }

 private:
  std::string old_;
  bool had_ = false;
};

TEST(NetworkDialogs, UploadDialogMasksThePasswordAndKeepsItOutOfTheSettings) {
  uitest::application();
  testing::ScopedSettingsFolder settings;
  // Has to come before the dialog is opened and last to the end of the test, because the password
  // is looked up again in the final check.
  NoKeyring no_keyring;
  network_dialogs_install();
  // Seeds the stored choices before opening: country 81 must come up as "Germany" and class 4 as
  // "4 PPG".
  SkybookCountry = 81;
  SkybookClass = 4;
  int shown = 0;
  uitest::when_shown<QDialog>([&](QDialog* dialog) {
    // Counts the openings, because the checks in this handler prove nothing if it never runs.
    ++shown;
    EXPECT_EQ(dialog->windowTitle(), "Send track to Skybook");
    const auto edits = dialog->findChildren<QLineEdit*>();
    // The fields are addressed by index below, so a field added to the dialog shifts them; the
    // count catches that first.
    ASSERT_EQ(edits.size(), 4);
    EXPECT_EQ(edits[1]->echoMode(), QLineEdit::Password);
    EXPECT_TRUE(edits[1]->text().isEmpty());  // nothing stored anywhere
    const auto combos = dialog->findChildren<QComboBox*>();
    ASSERT_EQ(combos.size(), 3);
    EXPECT_EQ(combos[0]->count(), 9);
    EXPECT_EQ(combos[0]->currentText(), "4 PPG");
    EXPECT_EQ(combos[1]->count(), 241);
    EXPECT_EQ(combos[1]->currentText(), "Germany");
    EXPECT_EQ(combos[2]->currentText(), "All");
    edits[0]->setText("pilot");
    // The outer and inner spaces show that the password is passed on untrimmed.
    edits[1]->setText(" pass word ");
    edits[2]->setText("Model");
    button(dialog, "&Send")->click();
  });
  const auto request = ui_ask(WebUploadDialog{});
  EXPECT_EQ(shown, 1);
  ASSERT_TRUE(request.has_value());
  EXPECT_EQ(request->password, " pass word ");
  EXPECT_EQ(request->country_number, 81u);
  EXPECT_EQ(SkybookUserId, "pilot");
  // Written out explicitly so that the file reflects what the dialog changed; then neither the
  // password nor a key for it may appear there.
  settings_save();
  EXPECT_EQ(settings.read_settings_file().find("pass word"), std::string::npos);
  EXPECT_EQ(settings.read_settings_file().find("SkybookPassword"), std::string::npos);
  // Without a keyring the next opening asks again.
  EXPECT_TRUE(web_upload_dialog_open().password.empty());
}

TEST(NetworkDialogs, CompetitionsDialogTicksAndCancel) {
  uitest::application();
  network_dialogs_install();
  uitest::when_shown<QDialog>([](QDialog* dialog) {
    const auto boxes = dialog->findChildren<QCheckBox*>();
    // Only one competition name is passed in, yet there are two boxes: the one without a name is
    // disabled.
    ASSERT_EQ(boxes.size(), 2);
    EXPECT_EQ(boxes[0]->text(), "Open");
    EXPECT_TRUE(boxes[0]->isChecked());
    EXPECT_FALSE(boxes[1]->isEnabled());
    boxes[0]->setChecked(false);
    button(dialog, "&Select")->click();
  });
  auto ticks = ui_ask(WebUploadCompsDialog{nullptr, {"Open"}});
  ASSERT_TRUE(ticks.has_value());
  EXPECT_FALSE((*ticks)[0]);
  uitest::when_shown<QDialog>([](QDialog* dialog) { button(dialog, "&Cancel")->click(); });
  // Cancel yields no value at all, which differs from a selection with every box unticked.
  EXPECT_FALSE(ui_ask(WebUploadCompsDialog{nullptr, {"Open", "League"}}).has_value());
}

// Runs inside a private session bus with an unlocked keyring (below).
TEST(NetworkKeyring, Inner) {
  if (std::getenv("KESTRIX_KEYRING_SESSION") == nullptr) GTEST_SKIP() << "run by KeepsThePassword";
  uitest::application();
  network_dialogs_install();
  // The ampersand, the plus sign and the two trailing spaces must come back unchanged.
  EXPECT_TRUE(ui_ask(SecretStoreRequest{kWebUploadSecretKey, "a b&c+d  "}));
  // value_or turns a missing secret into an ordinary mismatch instead of reading an empty
  // optional.
  EXPECT_EQ(ui_ask(SecretLoadRequest{kWebUploadSecretKey}).value_or("-"), "a b&c+d  ");
}

TEST(NetworkKeyring, KeepsThePasswordInARunningKeyring) {
  if (access("/usr/bin/dbus-run-session", X_OK) != 0 ||
      access("/usr/bin/gnome-keyring-daemon", X_OK) != 0) {
    GTEST_SKIP() << "no session bus or keyring daemon";
  }
  // Serves as home, data and runtime folder of the child session, which keeps the user's own
  // keyring out of the test.
  testing::ScopedTempFolder home;
  char self[4096] = {};
  // readlink adds no terminator; the zeroed buffer and the byte held back supply it.
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  // The inner shell gets this binary's path as $0. The daemon reads its unlock password from the
  // pipe, and exec then replaces the shell with the test, so the test's exit code becomes the
  // shell's. All output lands in out.txt.
  const std::string command =
      "cd '" + home.path() + "' && HOME='" + home.path() + "' XDG_DATA_HOME='" + home.path() +
      "' XDG_RUNTIME_DIR='" + home.path() +
      "' KESTRIX_KEYRING_SESSION=1 timeout 60 dbus-run-session -- sh -c "
      "'printf test | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1; "
      "exec \"$0\" --gtest_filter=NetworkKeyring.Inner' '" +
      std::string(self) + "' > '" + home.path() + "/out.txt' 2>&1";
  const int status = std::system(command.c_str());
  std::string output;
  {
    FILE* f = std::fopen((home.path() + "/out.txt").c_str(), "r");
    if (f) {
      char buffer[4096];
      size_t got;
      while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0) output.append(buffer, got);
      std::fclose(f);
    }
  }
  EXPECT_EQ(status, 0) << output;
  // Exit code 0 is not enough, because a skipped test also ends with 0; the output must report one
  // test passed and none skipped.
  EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
  EXPECT_EQ(output.find("SKIPPED"), std::string::npos) << output;
}

}  // namespace
}  // namespace kestrix

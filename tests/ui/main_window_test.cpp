// The main window: title, lines, guards, commands, and the program itself.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <chrono>
#include <climits>
#include <filesystem>

#include "commands/track_download_commands.h"
#include "core/menu_commands.h"
#include "core/messages.h"
#include "core/program_state.h"
#include "core/settings.h"
#include "support/ui_fakes.h"
#include "ui/edit_text.h"
#include "ui/list_view.h"
#include "ui/main_window.h"
#include "ui_test_env.h"

#include <QTableView>

namespace kestrix {
namespace {

using uitest::MainWindowScope;

class MainWindowTest : public ::testing::Test {
 protected:
  // gtest builds a new fixture for each test, so each one gets its own scope. Settings such as
  // PortName and GpsDriverBusy are globals, however, and tests that must not leave them changed
  // put them back themselves.
  MainWindowScope scope;
};

TEST_F(MainWindowTest, TheTitleFollowsPortAndCompetitionMode) {
  struct Case {
    int32_t mode;
    int32_t special;
    const char* title;
  };
  // The second row shows that CompetitionSpecial alone changes nothing: it only picks the shorter
  // wording once CompetitionMode is on.
  const Case cases[] = {{0, 0, "Kestrix 5.35, /dev/ttyUSB1"},
                        {0, 1, "Kestrix 5.35, /dev/ttyUSB1"},
                        {1, 0, "Kestrix 5.35, /dev/ttyUSB1, Competition mode"},
                        {1, 1, "Kestrix 5.35, /dev/ttyUSB1, Comp. mode"}};
  PortName = "/dev/ttyUSB1";
  for (const Case& c : cases) {
    CompetitionMode = c.mode;
    CompetitionSpecial = c.special;
    update_window_title(scope.window());
    EXPECT_EQ(scope.window()->windowTitle().toStdString(), c.title);
  }
  // Ctrl+Alt+C turns ", Competition mode" into ", Comp. mode".
  CompetitionMode = 1;
  CompetitionSpecial = 0;
  main_window_proc_command(scope.window(), 40130);
  EXPECT_EQ(scope.window()->windowTitle().toStdString(), "Kestrix 5.35, /dev/ttyUSB1, Comp. mode");
  // The port name alone is 200 characters, so the title has to be cut, and 99 characters is the
  // most it may hold.
  PortName = std::string(200, 'p');
  EXPECT_EQ(window_title_text().size(), 99u);
}

TEST_F(MainWindowTest, LinesFromAWorkerReachTheWindowWithoutBlocking) {
  std::thread worker([] {
    ui_notify(ProductLineNotice{"Flymaster GpsSD"});
    ui_notify(StatusLineNotice{"Track position 12"});
  });
  worker.join();  // the notices are queued: the worker is never held
  // join() does not run the event loop, so the queued notices are not delivered yet and the window
  // still shows its first text.
  EXPECT_EQ(scope.window()->status_line->text(), "Status");
  // The status notice was sent second. Once it is visible the product line must have arrived too,
  // which is why the next check needs no waiting of its own.
  ASSERT_TRUE(uitest::pump_until(
      [&] { return scope.window()->status_line->text() == "Track position 12"; }));
  EXPECT_EQ(scope.window()->product_line->text(), "Flymaster GpsSD");
}

TEST_F(MainWindowTest, ABoxFromAWorkerIsAnsweredOnTheGuiThread) {
  std::thread::id asked_on;
  dialog_handler_install<MessageBoxRequest>([&](const MessageBoxRequest&) {
    asked_on = std::this_thread::get_id();
    return MSG_YES;
  });
  std::atomic<int> answer{-1};
  std::thread worker([&] { answer = msg_yes_no(nullptr, "Replace ?", "Question"); });
  // The worker is held inside msg_yes_no until this thread handles the request, so events must be
  // pumped before join(). Joining first would leave both threads waiting for each other.
  ASSERT_TRUE(uitest::pump_until([&] { return answer.load() != -1; }));
  worker.join();
  EXPECT_EQ(answer.load(), MSG_YES);
  EXPECT_EQ(asked_on, std::this_thread::get_id());
  // The handler refers to the local asked_on, so it is removed before that variable goes out of
  // scope.
  dialog_handler_install<MessageBoxRequest>(nullptr);
}

TEST_F(MainWindowTest, RequireViewModeGuardsBusyFirstThenTheView) {
  struct Case {
    bool busy;
    ViewMode view;
    int result;
    const char* text;
  };
  // The last row breaks both rules and still expects the busy text, which fixes the order of the
  // two guards.
  const Case cases[] = {{false, VIEW_TRACK_LOG, 0, nullptr},
                        {false, VIEW_WAYPOINTS, -1, "Incorrect view mode"},
                        {true, VIEW_TRACK_LOG, -1, "Busy GPS driver"},
                        {true, VIEW_WAYPOINTS, -1, "Busy GPS driver"}};
  for (const Case& c : cases) {
    // A new recorder for each case, so that the counts below start from zero.
    testing::RecordingMessageBoxes boxes;
    GpsDriverBusy = c.busy;
    CurrentViewMode = c.view;
    EXPECT_EQ(require_view_mode(scope.window(), "Get flight statistics", VIEW_TRACK_LOG), c.result);
    if (c.text) {
      ASSERT_EQ(boxes.count(), 1u);
      EXPECT_EQ(boxes.last().text, c.text);
      EXPECT_EQ(boxes.last().caption, "Get flight statistics");
    } else {
      EXPECT_EQ(boxes.count(), 0u);
    }
  }
  // The flag is global and would make later tests find a busy driver.
  GpsDriverBusy = false;
}

TEST_F(MainWindowTest, ListSizeResizesOnlyWhenItChanges) {
  testing::RecordingMessageBoxes boxes;
  cmd_set_list_size(scope.window(), 0);
  EXPECT_EQ(MainWindowHeight, 200);
  int height = scope.window()->height();
  // Asking for the size already set must leave the window height alone.
  cmd_set_list_size(scope.window(), 0);
  EXPECT_EQ(scope.window()->height(), height);
  cmd_set_list_size(scope.window(), 1);
  EXPECT_EQ(MainWindowHeight, 310);
  EXPECT_GT(scope.window()->height(), height);
  cmd_set_list_size(scope.window(), 2);
  int large = MainWindowHeight;
  EXPECT_GT(large, 0);
  height = scope.window()->height();
  cmd_set_list_size(scope.window(), 2);
  EXPECT_EQ(MainWindowHeight, large);
  EXPECT_EQ(scope.window()->height(), height);
  // Goes back to the middle size, 310, so that the refused change to size 0 would show up as 200.
  cmd_set_list_size(scope.window(), 1);
  GpsDriverBusy = true;
  cmd_set_list_size(scope.window(), 0);
  GpsDriverBusy = false;
  EXPECT_EQ(MainWindowHeight, 310);
  // The refusal is also reported, in a box that carries the command's own caption.
  EXPECT_EQ(boxes.last().caption, "Set list size");
}

// The window keeps the size the list-size commands set (the controls stay
// put, so a larger window would only show empty space), the list always fits
// inside it, and the small size shrinks the window with the list.
TEST_F(MainWindowTest, TheWindowKeepsTheSizeTheListSizeCommandsSet) {
  KestrixMainWindow* window = scope.window();
  window->show();
  int previous = 0;
  // Runs from the largest size to the smallest, so each height must be below the one before. The
  // first pass has nothing to compare with, which previous == 0 marks.
  for (int size : {2, 1, 0}) {
    SCOPED_TRACE(size);
    cmd_set_list_size(window, size);
    uitest::pump_for(20);
    const QSize set = window->size();
    if (previous > 0) {
      EXPECT_LT(set.height(), previous);
    }
    previous = set.height();
    const QRect list = window->list->geometry();
    EXPECT_LE(list.bottom(), window->centralWidget()->height());
    // Plays a user who drags the window larger. After the events have run, the size must be back
    // at the one the command set.
    window->resize(set.width() + 200, set.height() + 300);
    uitest::pump_for(20);
    EXPECT_EQ(window->size(), set);
  }
}

TEST_F(MainWindowTest, TheCustomisableButtonDialogChecksItsInput) {
  testing::RecordingMessageBoxes boxes;
  // The name is valid here, so the refusal comes from the index -1 alone.
  EXPECT_EQ(gps_button_accept(nullptr, -1, "Name"), -1);
  EXPECT_EQ(boxes.last().text, "Dialog box error");
  EXPECT_EQ(gps_button_accept(nullptr, 3, ""), -1);
  EXPECT_EQ(boxes.last().text, "Missing name");
  EXPECT_EQ(boxes.last().caption, "Set button name");
  // Index 16 stands for command 40126. The name of 30 characters is accepted but cut to 23 instead
  // of being refused.
  EXPECT_EQ(gps_button_accept(nullptr, 16, std::string(30, 'x')), 0);
  EXPECT_EQ(GpsButtonType, 40126u);
  EXPECT_EQ(GpsButtonName, std::string(23, 'x'));
}

TEST_F(MainWindowTest, TheButtonTakesTheSavedTypeFromTheNextStartOn) {
  GpsButtonType = 40126;
  GpsButtonName = "Mine";
  // Closing has to come before gps_button_from_registry(), which reads the saved settings and not
  // the two globals set above.
  scope.window()->close();  // the exit saves the settings
  GpsButton button = gps_button_from_registry();
  EXPECT_EQ(button.command_id, 40126);
  EXPECT_EQ(button.caption, "Mine");
}

TEST_F(MainWindowTest, TheButtonNeverTakesACommandThatIsNoInstrument) {
  GpsButtonType = MENU_EXIT;
  GpsButtonName = "Mine";
  scope.window()->close();  // the exit saves the settings
  GpsButton button = gps_button_from_registry();
  // MENU_EXIT was saved, but a saved command that is no instrument falls back to the Garmin one,
  // so the button can never close the program.
  EXPECT_EQ(button.command_id, MENU_READ_GARMIN);
}

TEST_F(MainWindowTest, TheVarioFilterDialogAcceptsOnlyNumbers) {
  testing::RecordingMessageBoxes boxes;
  VarioFilter = 7;
  EXPECT_EQ(vario_filter_accept(nullptr, "abc"), -1);
  EXPECT_EQ(boxes.last().text, "Bad input");
  EXPECT_EQ(boxes.last().caption, "Set vario filter");
  // Refused input leaves the old value of 7 in place.
  EXPECT_EQ(VarioFilter, 7u);
  EXPECT_EQ(vario_filter_accept(nullptr, "12"), 0);
  EXPECT_EQ(VarioFilter, 12u);
  // An empty field is not bad input: it counts as 0.
  EXPECT_EQ(vario_filter_accept(nullptr, ""), 0);
  EXPECT_EQ(VarioFilter, 0u);
}

TEST_F(MainWindowTest, FilterTogglesFlipTheirSettingAndCheckMark) {
  struct Case {
    int id;
    uint32_t* setting;
  };
  const Case cases[] = {{40192, &DownloadFilter},
                        {40088, &LogFilter},
                        {40191, &TimestampFilter},
                        {40224, &UseFaiMaxDistanceRules}};
  for (const Case& c : cases) {
    // Taken before the command runs. Whatever non-zero value a setting starts with, the toggle
    // must bring it to 0, and 0 must become exactly 1.
    uint32_t before = *c.setting;
    main_window_proc_command(scope.window(), c.id);
    EXPECT_EQ(*c.setting, before ? 0u : 1u) << c.id;
    EXPECT_EQ(scope.window()->actions.at(c.id)->isChecked(), *c.setting != 0) << c.id;
  }
}

TEST_F(MainWindowTest, EditTextCollapsesBlanksAndCuts) {
  QLineEdit edit;
  std::string text;
  edit.setText("  two   words ");
  // Blanks at both ends go and the three in the middle become one: "two" + blank + "words" is 9
  // characters.
  EXPECT_EQ(edit_get_text(&edit, text, 80), 9);
  EXPECT_EQ(text, "two words");
  edit.setText("abcdef");
  // The limit counts a place for the terminator, so 4 leaves room for 3 characters.
  EXPECT_EQ(edit_get_text(&edit, text, 4), 3);
  EXPECT_EQ(text, "abc");
  edit.clear();
  EXPECT_EQ(edit_get_text(&edit, text, 80), 0);
  std::u16string wide;
  edit.setText("a  b");
  // The wide variant does not collapse blanks: "a  b" keeps both and gives 4.
  EXPECT_EQ(edit_get_text_wide(&edit, wide, 80), 4);
}

// The program itself, as a caller starts it.
std::string program_path() {
  // Finds the program from the place of the running test: a test at /b/tests/t gives /b/kestrix.
  // readlink adds no terminator, so the string is built from the returned length. On failure the
  // path is empty, and the tests that look for the file skip themselves.
  char self[PATH_MAX] = {};
  ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  if (length <= 0) return {};
  return (std::filesystem::path(std::string(self, length)).parent_path().parent_path() / "kestrix")
      .string();
}

// Starts the program as a child and polls it every 10 ms until it ends or the time is up. Real
// exit codes lie between 0 and 255, so the negative results cannot be mistaken for one: -1000
// means it ran out of time, -2000 that it did not exit normally.
int run_program(const std::vector<std::string>& arguments, int timeout_ms) {
  std::string path = program_path();
  pid_t child = fork();
  if (child == 0) {
    std::vector<char*> argv;
    // argv only borrows the characters of path and arguments, which both live until execv replaces
    // the process.
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const std::string& argument : arguments)
      argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    execv(path.c_str(), argv.data());
    // Reached only if execv fails. _exit skips the exit handlers and buffers copied from the test
    // process, and 127 differs from the 1 the tests expect.
    _exit(127);
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  int status = 0;
  while (waitpid(child, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(child, SIGKILL);
      // The killed child still has to be collected, or it would remain as a zombie.
      waitpid(child, &status, 0);
      return -1000;  // still running: it opened a window or waited for someone
    }
    usleep(10000);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -2000;
}

TEST(Program, ABadCommandLineEndsWithTheParserCodeAndNoWindow) {
  if (!std::filesystem::exists(program_path())) GTEST_SKIP() << "program not built";
  testing::ScopedSettingsFolder settings;
  struct Case {
    std::vector<std::string> arguments;
  };
  // An unknown key, a known key with an unknown value, and a key without its value.
  const Case cases[] = {
      {{"/WIN=0", "/NOSUCHKEY=1"}}, {{"/WIN=0", "/GPS=NOSUCHTYPE"}}, {{"/WIN=0", "/IGC_LOG"}}};
  for (const Case& c : cases) {
    EXPECT_EQ(run_program(c.arguments, 8000), 1) << c.arguments.back();
  }
}

// An unattended download whose port is no serial line ends the run with a
// failure at once; it never waits for a person.
TEST(Program, ADownloadFromSomethingThatIsNoPortFailsTheRun) {
  if (!std::filesystem::exists(program_path())) GTEST_SKIP() << "program not built";
  testing::ScopedSettingsFolder settings;
  testing::ScopedTempFolder folder;
  // /dev/null can be opened like a port but is no terminal, so the failure has to come from
  // treating it as a serial line. A wait for a person would show up as -1000.
  EXPECT_EQ(run_program({"/WIN=0", "/GPS=GARMIN", "/COM=/dev/null",
                         "/IGC_LOG=" + folder.path() + "/", "/EXIT"},
                        8000),
            1);
}

}  // namespace
}  // namespace kestrix

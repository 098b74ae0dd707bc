#include "core/messages.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <thread>

#include "core/program_state.h"
#include "core/ui_bridge.h"
#include "support/ui_fakes.h"

namespace kestrix {
namespace {

using testing::RecordingMessageBoxes;
using testing::TestGuiThread;

using BoxFunction = int (*)(WindowHandle, const char*, const char*);

struct BoxCase {
  const char* label;
  BoxFunction show;
  MessageBoxKind kind;
  bool reporting;
  int close_answer;
};
void PrintTo(const BoxCase& c, std::ostream* os) {
  *os << c.label;
}

const BoxCase kBoxes[] = {
    {"error", msg_error, MSG_KIND_ERROR, true, MSG_CLOSED},
    {"info", msg_info, MSG_KIND_INFO, true, MSG_CLOSED},
    {"warning", msg_warning, MSG_KIND_WARNING, true, MSG_CLOSED},
    {"ok_cancel", msg_ok_cancel, MSG_KIND_OK_CANCEL, false, MSG_CANCEL},
    {"yes_no", msg_yes_no, MSG_KIND_YES_NO, false, MSG_NO},
    {"yes_no_cancel", msg_yes_no_cancel, MSG_KIND_YES_NO_CANCEL, false, MSG_CANCEL},
};

class MessageBoxTest : public ::testing::TestWithParam<BoxCase> {
 protected:
  void SetUp() override { program_state_reset(); }
  void TearDown() override { program_state_reset(); }
};

TEST_P(MessageBoxTest, ShowsItsKindCaptionAndText) {
  const BoxCase& c = GetParam();
  RecordingMessageBoxes boxes;
  c.show(nullptr, "The text", "The caption");
  ASSERT_EQ(boxes.count(), 1u);
  EXPECT_EQ(boxes.last().kind, c.kind);
  EXPECT_EQ(boxes.last().caption, "The caption");
  EXPECT_EQ(boxes.last().text, "The text");
}

TEST_P(MessageBoxTest, ClosingGivesTheCloseAnswer) {
  const BoxCase& c = GetParam();
  RecordingMessageBoxes boxes;  // no scripted answer: the box is closed
  EXPECT_EQ(c.show(nullptr, "t", "c"), c.close_answer);
  // An answer the box has no button for counts as closing it.
  boxes.answer_next(42);
  EXPECT_EQ(c.show(nullptr, "t", "c"), c.close_answer);
}

TEST_P(MessageBoxTest, WithoutAnyUserInterfaceTheSafeAnswerComesBack) {
  const BoxCase& c = GetParam();
  EXPECT_EQ(c.show(nullptr, "t", "c"), c.close_answer);
}

TEST_P(MessageBoxTest, AHiddenCommandLineAsksNobody) {
  const BoxCase& c = GetParam();
  RecordingMessageBoxes boxes;
  boxes.answer_next(c.reporting ? MSG_OK : (c.kind == MSG_KIND_OK_CANCEL ? MSG_OK : MSG_YES));
  CommandLine = std::make_unique<CommandLineSession>();
  CommandLine->show_mode = 0;
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(c.show(nullptr, "two\nlines", "c"), c.close_answer);
  // The caller's log still learns why, in one line.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "c: two lines\n");
  EXPECT_EQ(boxes.count(), 0u);
}

// Without a display nobody sees the window, whatever WIN asked for.
TEST_P(MessageBoxTest, NobodyPresentCountsAsAHiddenCommandLine) {
  const BoxCase& c = GetParam();
  RecordingMessageBoxes boxes;
  boxes.answer_next(c.reporting ? MSG_OK : (c.kind == MSG_KIND_OK_CANCEL ? MSG_OK : MSG_YES));
  CommandLine = std::make_unique<CommandLineSession>();
  CommandLine->show_mode = 1;
  ui_set_nobody_present(true);
  EXPECT_TRUE(command_line_hidden());
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(c.show(nullptr, "t", "c"), c.close_answer);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "c: t\n");
  ui_set_nobody_present(false);
  EXPECT_FALSE(command_line_hidden());
  EXPECT_EQ(boxes.count(), 0u);
}

TEST_P(MessageBoxTest, AShownCommandLineStillShowsTheBox) {
  const BoxCase& c = GetParam();
  RecordingMessageBoxes boxes;
  CommandLine = std::make_unique<CommandLineSession>();
  CommandLine->show_mode = 6;  // minimised
  c.show(nullptr, "t", "c");
  EXPECT_EQ(boxes.count(), 1u);
}

TEST_P(MessageBoxTest, AMissingTextShowsAnEmptyText) {
  const BoxCase& c = GetParam();
  RecordingMessageBoxes boxes;
  c.show(nullptr, nullptr, "Caption");
  EXPECT_EQ(boxes.last().text, "");
}

INSTANTIATE_TEST_SUITE_P(Boxes, MessageBoxTest, ::testing::ValuesIn(kBoxes),
                         [](const auto& info) { return std::string(info.param.label); });

struct AnswerCase {
  BoxFunction show;
  int pressed;
  int result;
};

TEST(MessageBoxAnswers, ButtonsGiveTheirResults) {
  const AnswerCase cases[] = {
      {msg_error, MSG_OK, MSG_OK},
      {msg_info, MSG_OK, MSG_OK},
      {msg_warning, MSG_OK, MSG_OK},
      {msg_ok_cancel, MSG_OK, MSG_OK},
      {msg_ok_cancel, MSG_CANCEL, MSG_CANCEL},
      {msg_yes_no, MSG_YES, MSG_YES},
      {msg_yes_no, MSG_NO, MSG_NO},
      {msg_yes_no_cancel, MSG_YES, MSG_YES},
      {msg_yes_no_cancel, MSG_NO, MSG_NO},
      {msg_yes_no_cancel, MSG_CANCEL, MSG_CANCEL},
      {msg_yes_no, MSG_CANCEL, MSG_NO},
      {msg_ok_cancel, MSG_YES, MSG_CANCEL},
  };
  RecordingMessageBoxes boxes;
  for (const AnswerCase& c : cases) {
    boxes.answer_next(c.pressed);
    EXPECT_EQ(c.show(nullptr, "t", "c"), c.result) << "pressed " << c.pressed;
  }
}

TEST(MessageBoxText, LongTextsAreCutTo99Characters) {
  RecordingMessageBoxes boxes;
  std::string text(150, 'x');
  std::string caption(120, 'c');
  msg_error(nullptr, text.c_str(), caption.c_str());
  EXPECT_EQ(boxes.last().text, std::string(99, 'x'));
  EXPECT_EQ(boxes.last().caption, std::string(99, 'c'));
}

TEST(MessageBoxText, CutsFallOnCharacterBoundaries) {
  struct Case {
    std::string text;
    std::string expected;
  } cases[] = {
      {std::string(98, 'a') + "ééé", std::string(98, 'a') + "é"},
      {std::string(150, 'a'), std::string(99, 'a')},
      {"short", "short"},
      {"", ""},
      // Characters, not bytes: 150 two-byte letters keep 99 letters.
      {[] {
         std::string s;
         for (int i = 0; i < 150; ++i) s += "ü";
         return s;
       }(),
       [] {
         std::string s;
         for (int i = 0; i < 99; ++i) s += "ü";
         return s;
       }()},
      {std::string(98, 'a') + "€x", std::string(98, 'a') + "€"},
      {std::string(98, 'a') + "😀x", std::string(98, 'a') + "😀"},
      // A sequence cut off by the end of the text stays as it is.
      {"ab\xe2\x82", "ab\xe2\x82"},
  };
  for (const Case& c : cases) EXPECT_EQ(message_box_cut_text(c.text), c.expected) << c.text;
}

TEST(MessageBoxSystemError, ShowsTheSystemText) {
  RecordingMessageBoxes boxes;
  msg_system_error(nullptr, "Error opening file", ENOENT);
  EXPECT_EQ(boxes.last().kind, MSG_KIND_ERROR);
  EXPECT_EQ(boxes.last().caption, "Error opening file");
  EXPECT_EQ(boxes.last().text, "No such file or directory");
  msg_system_error(nullptr, "Error opening file", 99999);
  EXPECT_EQ(boxes.last().text, "");
}

TEST(MessageBoxThreads, ABoxRaisedOnAWorkerIsAnsweredOnTheGuiThread) {
  TestGuiThread gui;
  std::thread::id answered_on;
  ScopedDialogHandler<MessageBoxRequest> handler([&](const MessageBoxRequest& request) {
    answered_on = std::this_thread::get_id();
    return request.kind == MSG_KIND_YES_NO ? MSG_YES : MSG_OK;
  });
  int result = 0;
  std::thread worker([&] { result = msg_yes_no(nullptr, "Erase the memory?", "Erase"); });
  worker.join();
  EXPECT_EQ(result, MSG_YES);
  EXPECT_EQ(answered_on, gui.id());
}

TEST(MessageBoxThreads, BoxesFromSeveralThreadsKeepTheirOwnTexts) {
  TestGuiThread gui;
  RecordingMessageBoxes boxes;
  std::vector<std::thread> workers;
  for (int i = 0; i < 8; ++i)
    workers.emplace_back([i] {
      std::string text = "text " + std::to_string(i);
      std::string caption = "caption " + std::to_string(i);
      msg_info(nullptr, text.c_str(), caption.c_str());
    });
  for (std::thread& t : workers) t.join();
  ASSERT_EQ(boxes.count(), 8u);
  for (const MessageBoxRequest& box : boxes.shown())
    EXPECT_EQ(box.text.substr(5), box.caption.substr(8));
}

TEST(MessageBoxThreads, WhileExitingAQuestionAnswersAtOnce) {
  RecordingMessageBoxes boxes;
  ui_set_exiting(true);
  EXPECT_EQ(msg_yes_no_cancel(nullptr, "Save?", "Exit"), MSG_CANCEL);
  ui_set_exiting(false);
  EXPECT_EQ(boxes.count(), 0u);
}

// The position rule, with a 200-pixel-wide dialog on a 1920 x 1080 screen
// and a 20-pixel caption.
struct PositionCase {
  int posx, posy;
  std::optional<DialogPosition> expected;
};

TEST(DialogPosition, FollowsTheCommandLineWithinTheScreen) {
  const PositionCase cases[] = {
      {0, 300, std::nullopt},  // POSX=0: where the system places it
      {300, 0, std::nullopt},  // POSY=0 likewise
      {0, 0, std::nullopt},
      {100, 200, DialogPosition{100, 200}},
      {-194, 200, DialogPosition{-193, 200}},  // POSX + w = 6: moved right to 7 - w
      {-193, 200, DialogPosition{-193, 200}},  // POSX + w = 7: as given
      {-5000, 200, DialogPosition{-193, 200}},
      {1915, 200, DialogPosition{1915, 200}},  // exactly screen width - 5
      {1916, 200, DialogPosition{1915, 200}},  // beyond it
      {100, -16, DialogPosition{100, -15}},    // POSY + caption = 4
      {100, -15, DialogPosition{100, -15}},    // POSY + caption = 5: as given
      {100, 1073, DialogPosition{100, 1073}},  // exactly screen height - 7
      {100, 5000, DialogPosition{100, 1073}},
      {2147483647, -2147483647, DialogPosition{1915, -15}},
  };
  CommandLineSession session;
  for (const PositionCase& c : cases) {
    session.window_x = c.posx;
    session.window_y = c.posy;
    EXPECT_EQ(dialog_move_to_cmdline_position(&session, 200, 1920, 1080, 20), c.expected)
        << c.posx << "," << c.posy;
  }
  EXPECT_EQ(dialog_move_to_cmdline_position(nullptr, 200, 1920, 1080, 20), std::nullopt)
      << "no command line";
}

}  // namespace
}  // namespace kestrix

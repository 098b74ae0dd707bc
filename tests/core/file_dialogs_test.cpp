#include "core/file_dialogs.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "core/program_state.h"
#include "support/settings_env.h"
#include "support/ui_fakes.h"

namespace kestrix {
namespace {

using testing::read_whole_file;
using testing::RecordingMessageBoxes;
using testing::ScopedTempFolder;
using testing::ScriptedFileDialogs;
using testing::write_whole_file;

size_t entries_in(const std::string& folder) {
  size_t n = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(folder)) ++n;
  return n;
}

// Makes writes beyond `bytes` fail (for root as well) for the life of the scope.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &old_limit_);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGXFSZ, &ignore, &old_action_);
    struct rlimit limit = old_limit_;
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_limit_);
    ::sigaction(SIGXFSZ, &old_action_, nullptr);
  }

 private:
  struct rlimit old_limit_;
  struct sigaction old_action_ {};
};

class OutputFileTest : public ::testing::Test {
 protected:
  void SetUp() override { program_state_reset(); }
  void TearDown() override { program_state_reset(); }
  ScopedTempFolder folder_;
  RecordingMessageBoxes boxes_;
};

TEST_F(OutputFileTest, ANewFileIsCreatedWithoutAQuestion) {
  std::string path = folder_.file("new.igc");
  OutputFile file;
  ASSERT_EQ(create_output_file(nullptr, path, file), 0);
  EXPECT_TRUE(file.write("AXXX\r\n"));
  EXPECT_TRUE(file.commit());
  EXPECT_EQ(read_whole_file(path), "AXXX\r\n");
  EXPECT_EQ(boxes_.count(), 0u);
  EXPECT_EQ(entries_in(folder_.path()), 1u) << "no temporary file left";
}

TEST_F(OutputFileTest, ExistingFileAndCancelLeavesItUntouched) {
  std::string path = folder_.file("old.igc");
  write_whole_file(path, "old text");
  OutputFile file;
  boxes_.answer_next(MSG_CANCEL);
  EXPECT_EQ(create_output_file(nullptr, path, file), -1);
  ASSERT_EQ(boxes_.count(), 1u);
  EXPECT_EQ(boxes_.last().kind, MSG_KIND_OK_CANCEL);
  EXPECT_EQ(boxes_.last().text, "File already exists, overwrite ?");
  EXPECT_EQ(boxes_.last().caption, "File creation");
  EXPECT_FALSE(file.is_open());
  EXPECT_EQ(read_whole_file(path), "old text");
  EXPECT_EQ(entries_in(folder_.path()), 1u);
}

TEST_F(OutputFileTest, ExistingFileAndOkReplacesIt) {
  std::string path = folder_.file("old.igc");
  write_whole_file(path, "old text that is longer than the new one");
  ::chmod(path.c_str(), 0640);
  OutputFile file;
  boxes_.answer_next(MSG_OK);
  ASSERT_EQ(create_output_file(nullptr, path, file), 0);
  // The old file is there until the new one is complete.
  EXPECT_EQ(read_whole_file(path), "old text that is longer than the new one");
  ASSERT_TRUE(file.write("new"));
  ASSERT_TRUE(file.commit());
  EXPECT_EQ(read_whole_file(path), "new");
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u) << "the replaced file keeps its permissions";
  EXPECT_EQ(entries_in(folder_.path()), 1u);
}

TEST_F(OutputFileTest, AFailingWriteKeepsTheOldFile) {
  std::string path = folder_.file("old.igc");
  write_whole_file(path, "old text");
  OutputFile file;
  boxes_.answer_next(MSG_OK);
  ASSERT_EQ(create_output_file(nullptr, path, file), 0);
  bool written;
  {
    FileSizeLimit limit(1000);
    written = file.write(std::string(5000, 'B'));
  }
  EXPECT_FALSE(written);
  EXPECT_FALSE(file.write("more")) << "a failed file stays failed";
  EXPECT_FALSE(file.commit());
  EXPECT_EQ(read_whole_file(path), "old text");
  EXPECT_EQ(entries_in(folder_.path()), 1u) << "the temporary file is removed";
}

TEST_F(OutputFileTest, ANewFileThatIsNotCompletedDoesNotAppear) {
  std::string path = folder_.file("new.kml");
  {
    OutputFile file;
    ASSERT_EQ(create_output_file(nullptr, path, file), 0);
    file.write("<kml>");
  }  // never committed
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ(entries_in(folder_.path()), 0u);
}

// A write that is killed before its commit leaves nothing under the target's
// name, so a later run finds the name free (the next flight number is not
// skipped).
TEST_F(OutputFileTest, AKilledWriteLeavesNoFileUnderTheTargetName) {
  const std::string path = folder_.file("2026-12-19-xks-000-01.igc");
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    OutputFile file;
    if (file.begin(path, false)) {
      file.write("AXKS000\r\n");
      ::kill(::getpid(), SIGKILL);
    }
    ::_exit(3);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the writer did not reach its write";
  EXPECT_FALSE(std::filesystem::exists(path));
  for (const auto& entry : std::filesystem::directory_iterator(folder_.path())) {
    EXPECT_NE(entry.path().filename().string().front(), '2') << entry.path();
  }

  OutputFile file;
  ASSERT_TRUE(file.begin(path, false));
  EXPECT_FALSE(std::filesystem::exists(path)) << "the name appears only when complete";
  ASSERT_TRUE(file.write("B"));
  ASSERT_TRUE(file.commit());
  EXPECT_EQ(read_whole_file(path), "B");
}

// The name is checked again when the file is placed: one that appeared while
// writing is not replaced.
TEST_F(OutputFileTest, ANewFileNeverReplacesOneThatAppearedMeanwhile) {
  const std::string path = folder_.file("flight.igc");
  OutputFile file;
  ASSERT_TRUE(file.begin(path, false));
  ASSERT_TRUE(file.write("ours"));
  write_whole_file(path, "theirs");
  EXPECT_FALSE(file.commit());
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(read_whole_file(path), "theirs");
  EXPECT_EQ(entries_in(folder_.path()), 1u) << "the temporary file is removed";

  OutputFile second;
  EXPECT_FALSE(second.begin(path, false));
  EXPECT_EQ(errno, EEXIST);
}

TEST_F(OutputFileTest, AHiddenCommandLineNeverReplacesWithoutOverwrite) {
  std::string path = folder_.file("old.igc");
  write_whole_file(path, "old text");
  CommandLine = std::make_unique<CommandLineSession>();
  CommandLine->show_mode = 0;
  OutputFile file;
  EXPECT_EQ(create_output_file(nullptr, path, file), -1);
  EXPECT_EQ(boxes_.count(), 0u);
  EXPECT_EQ(read_whole_file(path), "old text");

  CommandLine->overwrite = 1;
  ASSERT_EQ(create_output_file(nullptr, path, file), 0);
  EXPECT_TRUE(file.write("new") && file.commit());
  EXPECT_EQ(read_whole_file(path), "new");
  EXPECT_EQ(boxes_.count(), 0u);
}

TEST_F(OutputFileTest, OtherFailuresAreReported) {
  struct Case {
    std::string path;
    const char* system_text;
  } cases[] = {
      {folder_.file("missing-folder/file.igc"), "No such file or directory"},
      {folder_.path(), "Is a directory"},
  };
  for (const Case& c : cases) {
    OutputFile file;
    EXPECT_EQ(create_output_file(nullptr, c.path, file), -1) << c.path;
    EXPECT_EQ(boxes_.last().caption, "Error opening file");
    EXPECT_EQ(boxes_.last().text, c.system_text);
  }
}

TEST_F(OutputFileTest, WriteFileReplacingKeepsTheOldFileOnFailure) {
  std::string path = folder_.file("logbook.txt");
  ASSERT_EQ(write_file_replacing(path, "first\n"), 0);
  EXPECT_EQ(read_whole_file(path), "first\n");
  ASSERT_EQ(write_file_replacing(path, "first\nsecond\n"), 0);
  EXPECT_EQ(read_whole_file(path), "first\nsecond\n");
  {
    FileSizeLimit limit(100);
    EXPECT_EQ(write_file_replacing(path, std::string(1000, 'x')), -1);
  }
  EXPECT_EQ(read_whole_file(path), "first\nsecond\n");
  EXPECT_EQ(entries_in(folder_.path()), 1u);
  ASSERT_EQ(write_file_replacing(folder_.file("secret"), "s", 0600, true), 0);
  struct stat st;
  ASSERT_EQ(::stat(folder_.file("secret").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(OutputFileTest, ReplacingThroughALinkWritesTheFileItPointsTo) {
  std::string real = folder_.file("real.txt");
  std::string link = folder_.file("link.txt");
  write_whole_file(real, "old");
  std::filesystem::create_symlink(real, link);
  ASSERT_EQ(write_file_replacing(link, "new"), 0);
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(read_whole_file(real), "new");
}

struct SplitCase {
  const char* path;
  const char* folder;
  const char* name;
};

TEST(SplitPath, SplitsAtTheLastSlash) {
  const SplitCase cases[] = {
      {"/home/pilot/track.igc", "/home/pilot", "track.igc"},
      {"track.igc", "", "track.igc"},
      {"/track.igc", "", "track.igc"},
      {"folder/", "folder", ""},
      {"", "", ""},
      {"a\\b.igc", "", "a\\b.igc"},  // a backslash is part of a Linux name
      {"/a/b/c/d", "/a/b/c", "d"},
  };
  for (const SplitCase& c : cases) {
    std::string folder = "x", name = "x";
    split_path(&folder, &name, c.path);
    EXPECT_EQ(folder, c.folder) << c.path;
    EXPECT_EQ(name, c.name) << c.path;
    std::string only_name;
    split_path(nullptr, &only_name, c.path);
    EXPECT_EQ(only_name, c.name);
    std::string only_folder;
    split_path(&only_folder, nullptr, c.path);
    EXPECT_EQ(only_folder, c.folder);
  }
}

TEST(FileDialogFilters, TypeAndAllFiles) {
  FileDialogRequest request;
  request.type_description = "IGC files";
  request.extension = ".igc";
  EXPECT_EQ(
      file_dialog_filters(request),
      (std::vector<FileDialogFilter>{{"IGC files (*.igc)", "*.igc *.IGC"}, {"All Files", "*"}}));
  request.type_description = "Log files";
  request.extension = ".LOG";
  EXPECT_EQ(file_dialog_filters(request)[0],
            (FileDialogFilter{"Log files (*.LOG)", "*.log *.LOG"}));
  request.extension = ".123";
  EXPECT_EQ(file_dialog_filters(request)[0].patterns, "*.123");
}

class FileDialogTest : public OutputFileTest {
 protected:
  ScriptedFileDialogs dialogs_;
};

struct ExtensionCase {
  std::string typed;
  int filter_index;
  std::string expected;  // empty: "Too long file name"
};

TEST_F(FileDialogTest, TheExtensionRule) {
  const std::string dir = "/home/pilot/";
  std::string accented;  // 200 characters, 400 bytes
  for (int i = 0; i < 200; ++i) accented += "é";
  const ExtensionCase cases[] = {
      {dir + "flight", 1, dir + "flight.igc"},
      {dir + "flight.IGC", 1, dir + "flight.IGC"},
      {dir + "flight.txt", 1, dir + "flight.txt"},
      {dir + "flight", 2, dir + "flight"},  // "All Files": as typed
      {dir + "my.folder/flight", 1, dir + "my.folder/flight.igc"},
      {dir + std::string(256, 'n'), 1, dir + std::string(256, 'n') + ".igc"},
      {dir + std::string(257, 'n'), 1, ""},
      {dir + std::string(257, 'n'), 2, dir + std::string(257, 'n')},
      // Characters, not bytes: 200 two-byte letters are a short name.
      {dir + accented, 1, dir + accented + ".igc"},
  };
  for (const ExtensionCase& c : cases) {
    size_t boxes_before = boxes_.count();
    std::string path;
    int result = file_dialog_apply_extension(
        nullptr, FileDialogAnswer{FILE_DIALOG_CHOSEN, c.typed, c.filter_index}, ".igc", path);
    const std::string& expected = c.expected;
    if (expected.empty()) {
      EXPECT_EQ(result, -1) << c.typed.size();
      ASSERT_EQ(boxes_.count(), boxes_before + 1);
      EXPECT_EQ(boxes_.last().text, "Too long file name");
      EXPECT_EQ(boxes_.last().caption, "Error opening file");
    } else {
      EXPECT_EQ(result, 0);
      EXPECT_EQ(path, expected);
      EXPECT_EQ(boxes_.count(), boxes_before);
    }
  }
}

TEST_F(FileDialogTest, OpenGivesTheFileAndRemembersTheFolder) {
  std::string path_in = folder_.file("track.igc");
  write_whole_file(path_in, "B1234");
  dialogs_.choose(folder_.file("track"));
  std::string path, folder = "/start/here";
  InputFile file;
  ASSERT_EQ(open_file_dialog(nullptr, "Open log", "IGC files", ".igc", path, folder, &file), 0);
  EXPECT_EQ(path, path_in);
  EXPECT_EQ(folder, folder_.path());
  std::string text;
  ASSERT_TRUE(file.read_all(text));
  EXPECT_EQ(text, "B1234");
  ASSERT_EQ(dialogs_.shown().size(), 1u);
  const FileDialogRequest asked = dialogs_.shown()[0];
  EXPECT_EQ(asked.mode, FILE_DIALOG_OPEN);
  EXPECT_EQ(asked.title, "Open log");
  EXPECT_EQ(asked.type_description, "IGC files");
  EXPECT_EQ(asked.extension, ".igc");
  EXPECT_EQ(asked.folder, "/start/here");
}

TEST_F(FileDialogTest, OpenFailures) {
  std::string path, folder = folder_.path();
  dialogs_.cancel();
  EXPECT_EQ(open_file_dialog(nullptr, "t", "d", ".igc", path, folder, nullptr), -1);
  EXPECT_EQ(boxes_.count(), 0u) << "cancel shows nothing";
  EXPECT_EQ(folder, folder_.path());

  dialogs_.fail();
  EXPECT_EQ(open_file_dialog(nullptr, "t", "d", ".igc", path, folder, nullptr), -1);
  EXPECT_EQ(boxes_.last().text, "GetOpenFileNameW() failed");
  EXPECT_EQ(boxes_.last().caption, "Unexpected error");

  dialogs_.choose(folder_.file("absent.igc"));
  EXPECT_EQ(open_file_dialog(nullptr, "t", "d", ".igc", path, folder, nullptr), -1);
  EXPECT_EQ(boxes_.last().caption, "Error opening file");
  EXPECT_EQ(boxes_.last().text, "No such file or directory");
}

TEST_F(FileDialogTest, SaveCreatesThroughCreateOutputFile) {
  std::string target = folder_.file("out.gpx");
  write_whole_file(target, "old");
  std::string path, folder;
  OutputFile file;

  dialogs_.choose(folder_.file("out"));
  boxes_.answer_next(MSG_CANCEL);
  EXPECT_EQ(save_file_dialog(nullptr, "Save", "GPX files", ".gpx", path, folder, &file), -1);
  EXPECT_EQ(boxes_.last().text, "File already exists, overwrite ?");
  EXPECT_EQ(read_whole_file(target), "old");

  dialogs_.choose(folder_.file("out"));
  boxes_.answer_next(MSG_OK);
  ASSERT_EQ(save_file_dialog(nullptr, "Save", "GPX files", ".gpx", path, folder, &file), 0);
  EXPECT_EQ(path, target);
  EXPECT_EQ(folder, folder_.path());
  ASSERT_TRUE(file.write("<gpx/>") && file.commit());
  EXPECT_EQ(read_whole_file(target), "<gpx/>");

  dialogs_.fail();
  EXPECT_EQ(save_file_dialog(nullptr, "Save", "GPX files", ".gpx", path, folder, &file), -1);
  EXPECT_EQ(boxes_.last().text, "GetSaveFileNameW() failed");
}

TEST_F(FileDialogTest, AHiddenCommandLineShowsNoDialog) {
  CommandLine = std::make_unique<CommandLineSession>();
  CommandLine->show_mode = 0;
  dialogs_.choose(folder_.file("x.igc"));
  std::string path, folder;
  EXPECT_EQ(save_file_dialog(nullptr, "Save", "IGC files", ".igc", path, folder, nullptr), -1);
  EXPECT_TRUE(dialogs_.shown().empty());
  EXPECT_FALSE(std::filesystem::exists(folder_.file("x.igc")));
}

TEST_F(FileDialogTest, ADialogAskedByAWorkerRunsOnTheGuiThread) {
  testing::TestGuiThread gui;
  std::thread::id asked_on;
  ScopedDialogHandler<FileDialogRequest> handler([&](const FileDialogRequest&) {
    asked_on = std::this_thread::get_id();
    return FileDialogAnswer{FILE_DIALOG_CHOSEN, folder_.file("w.log"), 1};
  });
  int result = -1;
  std::string path, folder;
  std::thread worker([&] {
    OutputFile file;
    result = save_file_dialog(nullptr, "Save", "Log files", ".log", path, folder, &file);
    if (result == 0) file.commit();
  });
  worker.join();
  EXPECT_EQ(result, 0);
  EXPECT_EQ(asked_on, gui.id());
  EXPECT_TRUE(std::filesystem::exists(folder_.file("w.log")));
}

}  // namespace
}  // namespace kestrix

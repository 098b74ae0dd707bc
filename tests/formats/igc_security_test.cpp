#include "formats/igc_security.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "commands/igc_verify_commands.h"
#include "core/file_dialogs.h"
#include "core/messages.h"
#include "core/program_state.h"
#include "core/settings.h"
#include "core/ui_bridge.h"
#include "formats/igc_writer.h"
#include "support/temp_folder.h"

namespace kestrix {
namespace {

IgcSecurityKey other_key() {
  IgcSecurityKey key;
  key.mixing_byte = 0x11;
  for (int k = 0; k < 64; ++k) key.bit_table[k] = static_cast<uint8_t>((7 * k + 1) % 64);
  return key;
}

// A signed text as the program writes it, with ENL and a task, under `key`.
std::string signed_text(const IgcSecurityKey& key) {
  program_state_reset();
  CurrentTask = std::make_unique<TaskDeclaration>();
  CurrentTask->task_number = 1;
  CurrentTask->text = "Out and return";
  for (int i = 0; i < 5; ++i) {
    Waypoint w;
    w.position = GeoSemi{600000000 + i * 1000000, -1000000 * i};
    w.name = "TP" + std::to_string(i);
    CurrentTask->points.push_back(w);
  }
  std::vector<TrackPoint> points;
  for (int i = 0; i < 4; ++i) {
    TrackPoint p;
    p.time.seconds = 736000000 + 5 * i;
    p.position = GeoSemi{620000000 + 3000 * i, -1232417 + 1000 * i};
    p.altitude_gnss = 5580 + 10 * i;
    p.altitude_pressure = 587 + i;
    p.depth = 1.5f * i;
    points.push_back(p);
  }
  // The key in force comes from a settings file of our own.
  const testing::ScopedTempFolder temp;
  const std::filesystem::path folder = temp.dir();
  {
    std::ofstream out(folder / "settings.ini", std::ios::binary);
    out << kIgcSecurityMixSetting << "=" << int{key.mixing_byte} << "\n"
        << kIgcSecurityBitTableSetting << "=";
    static constexpr char kHex[] = "0123456789abcdef";
    for (uint8_t b : key.bit_table) out << kHex[b >> 4] << kHex[b & 15];
    out << "\n";
  }
  const char* old_folder = std::getenv("KESTRIX_CONFIG_DIR");
  const std::string previous = old_folder ? old_folder : "";
  setenv("KESTRIX_CONFIG_DIR", folder.c_str(), 1);
  SystemTime downloaded;
  downloaded.year = 2023;
  downloaded.month = 5;
  downloaded.day = 8;
  std::string text;
  int g = 0;
  igc_write_buffer(points, SIGNATURE_FROM_INSTRUMENT,
                   {.pilot = "Ann",
                    .competition_id = "7",
                    .glider_type = "Glider",
                    .glider_id = "D-1234",
                    .competition_class = "Open",
                    .site = "Hill",
                    .a_record_text = "Unit 5",
                    .download_time = downloaded,
                    .enl = true,
                    .task = true},
                   text, g);
  if (old_folder != nullptr) {
    setenv("KESTRIX_CONFIG_DIR", previous.c_str(), 1);
  } else {
    unsetenv("KESTRIX_CONFIG_DIR");
  }
  program_state_reset();
  return text;
}

// Changes one byte of the first line that starts with `prefix`, `offset` bytes in.
std::string change_byte(std::string text, std::string_view prefix, size_t offset) {
  size_t at = 0;
  if (text.compare(0, prefix.size(), prefix) != 0) {
    at = text.find("\n" + std::string(prefix));
    EXPECT_NE(at, std::string::npos) << prefix;
    ++at;
  }
  char& c = text[at + offset];
  c = c == '1' ? '2' : '1';
  return text;
}

std::string insert_before(std::string text, std::string_view prefix, std::string_view line) {
  const size_t at = text.find("\n" + std::string(prefix));
  EXPECT_NE(at, std::string::npos) << prefix;
  text.insert(at + 1, line);
  return text;
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  size_t at = 0;
  while ((at = text.find(from, at)) != std::string::npos) {
    text.replace(at, from.size(), to);
    at += to.size();
  }
  return text;
}

std::string without_g(const std::string& text) {
  return text.substr(0, text.rfind('G'));
}

TEST(IgcVerify, MutationsOfASignedFile) {
  const IgcSecurityKey key = igc_builtin_security_key();
  const std::string good = signed_text(key);
  ASSERT_EQ(igc_verify_text(good, key), IgcVerifyResult::kPassed);
  const std::string g_line = good.substr(good.rfind('G'));
  ASSERT_EQ(g_line.size(), 19u);

  struct Case {
    const char* name;
    std::function<std::string(const std::string&)> mutate;
    IgcVerifyResult expected;
  };
  using R = IgcVerifyResult;
  const std::vector<Case> cases = {
      {"unchanged", [](const std::string& t) { return t; }, R::kPassed},
      {"A line", [](const std::string& t) { return change_byte(t, "AXKS", 5); }, R::kFailed},
      {"A line text", [](const std::string& t) { return change_byte(t, "AXKS", 9); }, R::kFailed},
      {"HFDTE line", [](const std::string& t) { return change_byte(t, "HFDTE", 12); }, R::kFailed},
      {"HFPLT line", [](const std::string& t) { return change_byte(t, "HFPLT", 12); }, R::kFailed},
      {"HFGID line", [](const std::string& t) { return change_byte(t, "HFGID", 17); }, R::kFailed},
      {"I line", [](const std::string& t) { return change_byte(t, "I01", 3); }, R::kFailed},
      {"C declaration", [](const std::string& t) { return change_byte(t, "C", 20); }, R::kFailed},
      {"C point", [](const std::string& t) { return change_byte(t, "C50", 5); }, R::kFailed},
      {"B time", [](const std::string& t) { return change_byte(t, "B", 6); }, R::kFailed},
      {"B ENL column", [](const std::string& t) { return change_byte(t, "B", 37); }, R::kFailed},
      {"LX line", [](const std::string& t) { return change_byte(t, "LXKS D", 18); }, R::kFailed},
      {"line end of a B line",
       [](const std::string& t) {
         std::string s = t;
         s.erase(s.find("\r\nB") + 2 + 38, 1);
         return s;
       },
       R::kFailed},
      {"HF line removed",
       [](const std::string& t) {
         std::string s = t;
         const size_t at = s.find("HFSIT");
         s.erase(at, s.find('\n', at) + 1 - at);
         return s;
       },
       R::kFailed},
      {"B line removed",
       [](const std::string& t) {
         std::string s = t;
         const size_t at = s.find("\nB") + 1;
         s.erase(at, s.find('\n', at) + 1 - at);
         return s;
       },
       R::kFailed},
      {"HP line added", [](const std::string& t) { return insert_before(t, "G", "HPXYZ: 1\r\n"); },
       R::kPassed},
      {"HO line after A",
       [](const std::string& t) { return insert_before(t, "HFDTE", "HOSITE: x\r\n"); }, R::kPassed},
      {"LPLT line added",
       [](const std::string& t) { return insert_before(t, "G", "LPLT comment\r\n"); }, R::kPassed},
      {"LPLT line with LF and blank lines",
       [](const std::string& t) { return insert_before(t, "B", "LPLT comment\n\r\n\n"); },
       R::kPassed},
      {"HP line before the A line",
       [](const std::string& t) { return "HPGTYGLIDERTYPE: x\r\n" + t; }, R::kPassed},
      {"E record added",
       [](const std::string& t) { return insert_before(t, "G", "E110135PEV\r\n"); }, R::kFailed},
      {"F record added", [](const std::string& t) { return insert_before(t, "B", "F110135\r\n"); },
       R::kFailed},
      {"K record added", [](const std::string& t) { return insert_before(t, "G", "K110135\r\n"); },
       R::kFailed},
      {"blank line added", [](const std::string& t) { return insert_before(t, "G", "\r\n"); },
       R::kFailed},
      {"lower-case line added",
       [](const std::string& t) { return insert_before(t, "G", "b1101\r\n"); }, R::kFailed},
      {"B line added",
       [](const std::string& t) {
         return insert_before(t, "LXKS", "B1101355206343N00006198WA0058700558000\r\n");
       },
       R::kFailed},
      {"CRLF to LF", [](const std::string& t) { return replace_all(t, "\r\n", "\n"); }, R::kFailed},
      {"line after G", [](const std::string& t) { return t + "LPLT late\r\n"; }, R::kFailed},
      {"second G", [g_line](const std::string& t) { return t + g_line; }, R::kFailed},
      {"blank lines after G", [](const std::string& t) { return t + "\r\n\n\r\n"; }, R::kPassed},
      {"G without line end", [](const std::string& t) { return t.substr(0, t.size() - 2); },
       R::kPassed},
      {"G of 15 digits", [](const std::string& t) { return t.substr(0, t.size() - 3) + "\r\n"; },
       R::kFailed},
      {"G with a 17th digit",
       [](const std::string& t) { return t.substr(0, t.size() - 2) + "0\r\n"; }, R::kFailed},
      {"G digit changed",
       [](const std::string& t) {
         std::string s = t;
         char& c = s[s.rfind('G') + 16];
         c = c == '0' ? '1' : '0';
         return s;
       },
       R::kFailed},
      {"G in lower case",
       [](const std::string& t) {
         std::string s = t;
         for (size_t i = s.rfind('G') + 1; i < s.size(); ++i)
           s[i] = static_cast<char>(tolower(s[i]));
         return s;
       },
       R::kFailed},
      {"NUL after G", [](const std::string& t) { return t + std::string(1, '\0'); }, R::kFailed},
      {"no G", [](const std::string& t) { return without_g(t); }, R::kNoRecord},
      {"empty", [](const std::string&) { return std::string(); }, R::kNoRecord},
      {"cut inside the last L line",
       [](const std::string& t) {
         const std::string s = without_g(t);
         return s.substr(0, s.size() - 5);
       },
       R::kFailed},
      {"HP line without line end at the end",
       [](const std::string& t) { return without_g(t) + "HPXYZ"; }, R::kFailed},
      {"H alone at the end", [](const std::string& t) { return without_g(t) + "H"; }, R::kFailed},
      {"G alone", [](const std::string&) { return std::string("G"); }, R::kFailed},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(igc_verify_text(c.mutate(good), key), c.expected) << c.name;
  }
  EXPECT_EQ(igc_verify_text(good, other_key()), IgcVerifyResult::kFailed);
}

TEST(IgcVerify, EachKeyVerifiesOnlyItsOwnFiles) {
  const std::string a = signed_text(igc_builtin_security_key());
  const std::string b = signed_text(other_key());
  EXPECT_NE(a, b);
  EXPECT_EQ(without_g(a), without_g(b));
  EXPECT_EQ(igc_verify_text(a, igc_builtin_security_key()), IgcVerifyResult::kPassed);
  EXPECT_EQ(igc_verify_text(b, other_key()), IgcVerifyResult::kPassed);
  EXPECT_EQ(igc_verify_text(b, igc_builtin_security_key()), IgcVerifyResult::kFailed);
}

TEST(IgcVerify, ResultTexts) {
  EXPECT_STREQ(igc_verify_result_text(IgcVerifyResult::kPassed), "Security check PASSED");
  EXPECT_STREQ(igc_verify_result_text(IgcVerifyResult::kNoRecord), "No security record");
  EXPECT_STREQ(igc_verify_result_text(IgcVerifyResult::kFailed), "Security check FAILED");
}

struct Box {
  MessageBoxKind kind;
  std::string caption;
  std::string text;
};

class IgcVerifyCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    program_state_reset();
    setenv("KESTRIX_CONFIG_DIR", folder_.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("KESTRIX_CONFIG_DIR");
    program_state_reset();
    settings_reset_to_defaults();
  }
  std::string file(const std::string& name, const std::string& contents) {
    const std::string path = (folder_ / name).string();
    std::ofstream(path, std::ios::binary) << contents;
    return path;
  }

  std::vector<Box> boxes;
  ScopedDialogHandler<MessageBoxRequest> box_handler{[this](const MessageBoxRequest& r) {
    boxes.push_back(Box{r.kind, r.caption, r.text});
    return MSG_OK;
  }};
  testing::ScopedTempFolder temp_;
  std::filesystem::path folder_ = temp_.dir();
};

TEST_F(IgcVerifyCommand, ShowsEachResult) {
  const std::string good = signed_text(igc_builtin_security_key());
  struct Case {
    std::string contents;
    MessageBoxKind kind;
    const char* caption;
    const char* text;
  };
  const std::vector<Case> cases = {
      {good, MSG_KIND_INFO, "Security check", "Security check PASSED"},
      {without_g(good), MSG_KIND_INFO, "Security check", "No security record"},
      {replace_all(good, "\r\n", "\n"), MSG_KIND_ERROR, "Security check", "Security check FAILED"},
      {"", MSG_KIND_ERROR, "Reading track log file", "File is empty"},
  };
  for (const Case& c : cases) {
    boxes.clear();
    const std::string path = file("flight.igc", c.contents);
    std::string asked_folder;
    ScopedDialogHandler<FileDialogRequest> dialog([&](const FileDialogRequest& r) {
      EXPECT_EQ(r.mode, FILE_DIALOG_OPEN);
      EXPECT_EQ(r.title, "Read track log");
      EXPECT_EQ(r.type_description, "IGC track log files");
      EXPECT_EQ(r.extension, ".igc");
      asked_folder = r.folder;
      return FileDialogAnswer{FILE_DIALOG_CHOSEN, path, 1};
    });
    IgcDir = "/nowhere/igc";
    cmd_igc_verify(nullptr);
    EXPECT_EQ(asked_folder, "/nowhere/igc");
    ASSERT_EQ(boxes.size(), 1u) << c.text;
    EXPECT_EQ(boxes[0].kind, c.kind) << c.text;
    EXPECT_EQ(boxes[0].caption, c.caption);
    EXPECT_EQ(boxes[0].text, c.text);
  }
}

TEST_F(IgcVerifyCommand, CancelledDialogShowsNothing) {
  ScopedDialogHandler<FileDialogRequest> dialog(
      [](const FileDialogRequest&) { return FileDialogAnswer{}; });
  cmd_igc_verify(nullptr);
  EXPECT_TRUE(boxes.empty());
}

}  // namespace
}  // namespace kestrix

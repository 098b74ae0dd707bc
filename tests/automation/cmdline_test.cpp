#include "automation/cmdline.h"
#include "support/notify_receiver.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "core/messages.h"
#include "core/program_state.h"
#include "core/ui_bridge.h"

namespace kestrix {
namespace {

namespace fs = std::filesystem;

struct Box {
  std::string caption;
  std::string text;
  WindowHandle owner = nullptr;
};

// Every box the parse raises, with program state and hooks put back for
// each test.
class CommandLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    program_state_reset();
    SendLogInterval = 0;
    cmdline_hooks() = CommandLineHooks{};
  }
  void TearDown() override {
    cmdline_free();
    cmdline_hooks() = CommandLineHooks{};
    program_state_reset();
    SendLogInterval = 0;
  }

  std::vector<Box> boxes;
  ScopedDialogHandler<MessageBoxRequest> recorder{[this](const MessageBoxRequest& request) {
    boxes.push_back({request.caption, request.text, request.owner});
    return MSG_OK;
  }};
};

std::array<int32_t, kCommandLineTrackSlots> slots(std::vector<int32_t> numbers) {
  std::array<int32_t, kCommandLineTrackSlots> result;
  result.fill(-1);
  for (size_t i = 0; i < numbers.size(); ++i) result[i] = numbers[i];
  return result;
}

// 2024-03-01 12:00:00 UTC: Unix 1709294400 less the Unix shift of the time base.
constexpr uint32_t k20240301Noon = 1709294400u - 631065600u;

struct AcceptedCase {
  const char* name;
  std::string text;
  std::function<void(const CommandLineSession&)> check;
};

TEST_F(CommandLineTest, AcceptedTextsFillTheRecord) {
  const std::vector<AcceptedCase> cases = {
      {"keys and the GPS value in any case, the file keeps its case",
       "/gps=garmin /kml_log=C:\\t.kml",
       [](const CommandLineSession& r) {
         EXPECT_EQ(r.gps_type, CMD_GPS_GARMIN);
         EXPECT_EQ(r.action, CMD_ACTION_KML_LOG);
         EXPECT_EQ(r.file_name, "C:\\t.kml");
       }},
      {"defaults", "/EXIT",
       [](const CommandLineSession& r) {
         EXPECT_EQ(r.action, CMD_ACTION_NONE);
         EXPECT_EQ(r.show_mode, 5);
         EXPECT_EQ(r.comp_id, -1);
         EXPECT_EQ(r.civl_id, -1);
         EXPECT_EQ(r.track_list, slots({}));
         EXPECT_EQ(r.exit_when_done, 1);
         EXPECT_TRUE(r.port_name.empty());
       }},
      {"a quoted folder with a blank and a final separator",
       "/IGC_LOG=\"/srv/My Logs/\" /GPS=FLYMASTER",
       [](const CommandLineSession& r) {
         EXPECT_EQ(r.action, CMD_ACTION_IGC_LOG);
         EXPECT_EQ(r.file_name, "/srv/My Logs/");
         EXPECT_EQ(r.gps_type, CMD_GPS_FLYMASTER);
       }},
      {"a slash right after the closing quote starts the next item", "/PILOT=\"Jo Smith\"/EXIT",
       [](const CommandLineSession& r) {
         EXPECT_EQ(r.pilot_name, "Jo Smith");
         EXPECT_EQ(r.exit_when_done, 1);
       }},
      {"a quote that is not the first value character is ordinary", "/PILOT=Jo\"e",
       [](const CommandLineSession& r) { EXPECT_EQ(r.pilot_name, "Jo\"e"); }},
      {"a plain file name, blanks need no quotes", "C:\\My Tracks\\a.igc",
       [](const CommandLineSession& r) {
         EXPECT_EQ(r.action, CMD_ACTION_LOGFILE);
         EXPECT_EQ(r.file_name, "C:\\My Tracks\\a.igc");
         EXPECT_EQ(r.gps_type, CMD_GPS_GARMIN);
       }},
      {"a quoted file name, what follows the quote is ignored",
       "\"C:\\My Tracks\\a.igc\" /EXIT garbage",
       [](const CommandLineSession& r) {
         EXPECT_EQ(r.action, CMD_ACTION_LOGFILE);
         EXPECT_EQ(r.file_name, "C:\\My Tracks\\a.igc");
         EXPECT_EQ(r.exit_when_done, 0);
       }},
      {"a quoted text that starts with a slash holds items", "\"/EXIT /OVERWRITE\" /NOSPLIT",
       [](const CommandLineSession& r) {
         EXPECT_EQ(r.exit_when_done, 1);
         EXPECT_EQ(r.overwrite, 1);
         EXPECT_EQ(r.no_split, 0);
       }},
      {"COM number from 10 on", "/COM=12",
       [](const CommandLineSession& r) { EXPECT_EQ(r.port_name, "COM12"); }},
      {"COM with leading zeros", "/COM=007",
       [](const CommandLineSession& r) { EXPECT_EQ(r.port_name, "COM7"); }},
      {"COM as a device path", "/COM=/dev/ttyUSB0",
       [](const CommandLineSession& r) { EXPECT_EQ(r.port_name, "/dev/ttyUSB0"); }},
      {"TIMEOUT above the limit", "/TIMEOUT=100000",
       [](const CommandLineSession& r) { EXPECT_EQ(r.open_timeout_s, 86400); }},
      {"TIMEOUT below 0", "/TIMEOUT=-5",
       [](const CommandLineSession& r) { EXPECT_EQ(r.open_timeout_s, 0); }},
      {"TIMEOUT in range", "/TIMEOUT=45",
       [](const CommandLineSession& r) { EXPECT_EQ(r.open_timeout_s, 45); }},
      {"FILTER on 30 February", "/FILTER=20240230120000",
       [](const CommandLineSession& r) { EXPECT_EQ(r.filter_start, k20240301Noon); }},
      {"FILTER and FILTEREND in order", "/FILTER=20240301115959 /FILTEREND=20240301120000",
       [](const CommandLineSession& r) {
         EXPECT_EQ(r.filter_start, k20240301Noon - 1);
         EXPECT_EQ(r.filter_stop, k20240301Noon);
       }},
      {"FILTER of the time base's first second stores nothing",
       "/FILTER=19891231000000 /FILTEREND=20240301120000",
       [](const CommandLineSession& r) {
         EXPECT_EQ(r.filter_start, 0u);
         EXPECT_EQ(r.filter_stop, k20240301Noon);
       }},
      {"TRACK with an empty element", "/TRACK=3,5,,7",
       [](const CommandLineSession& r) {
         EXPECT_EQ(r.track_list, slots({3, 5, 0, 7}));
       }},
      {"TRACK quoted with blanks", "/TRACK=\" 3, 5 ,7 \"",
       [](const CommandLineSession& r) {
         EXPECT_EQ(r.track_list, slots({3, 5, 7}));
       }},
      {"TRACK reads 20 numbers and not what follows",
       "/TRACK=1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21;x",
       [](const CommandLineSession& r) {
         EXPECT_EQ(r.track_list,
                   slots({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20}));
       }},
      {"a later TRACK replaces the earlier list", "/TRACK=1,2,3 /TRACK=9",
       [](const CommandLineSession& r) { EXPECT_EQ(r.track_list, slots({9})); }},
      {"WIN 0", "/WIN=0", [](const CommandLineSession& r) { EXPECT_EQ(r.show_mode, 0); }},
      {"WIN 1", "/WIN=1", [](const CommandLineSession& r) { EXPECT_EQ(r.show_mode, 6); }},
      {"WIN 2", "/WIN=2", [](const CommandLineSession& r) { EXPECT_EQ(r.show_mode, 5); }},
      {"an ignored value beyond the limit does not spoil the next item",
       "/EXIT=" + std::string(300, 'x') + " /PILOT=Jo",
       [](const CommandLineSession& r) {
         EXPECT_EQ(r.exit_when_done, 1);
         EXPECT_EQ(r.pilot_name, "Jo");
       }},
      {"a value given to a key that takes none is ignored", "/EXIT=no /OVERWRITE=0 /USB=1",
       [](const CommandLineSession& r) {
         EXPECT_EQ(r.exit_when_done, 1);
         EXPECT_EQ(r.overwrite, 1);
         EXPECT_EQ(r.use_usb, 1);
       }},
      {"an empty PILOT or ID changes nothing", "/PILOT=Jo /ID=G1 /PILOT= /ID=",
       [](const CommandLineSession& r) {
         EXPECT_EQ(r.pilot_name, "Jo");
         EXPECT_EQ(r.id_text, "G1");
       }},
      {"PILOT of 80 two-byte characters",
       "/PILOT=" +
           [] {
             std::string name;
             for (int i = 0; i < 80; ++i) name += "\xC3\xA9";
             return name;
           }(),
       [](const CommandLineSession& r) { EXPECT_EQ(r.pilot_name.size(), 160u); }},
      {"the largest SESSION", "/SESSION=4294967295",
       [](const CommandLineSession& r) {
         EXPECT_EQ(r.session, 4294967295u);
         EXPECT_EQ(r.session_given, 1);
       }},
      {"SESSION 0 is given", "/SESSION=0",
       [](const CommandLineSession& r) {
         EXPECT_EQ(r.session, 0u);
         EXPECT_EQ(r.session_given, 1);
       }},
      {"positions and pilot numbers", "/POSX=-20 /POSY=30 /COMPID=123 /CIVLID=0045",
       [](const CommandLineSession& r) {
         EXPECT_EQ(r.window_x, -20);
         EXPECT_EQ(r.window_y, 30);
         EXPECT_EQ(r.comp_id, 123);
         EXPECT_EQ(r.civl_id, 45);
       }},
      {"the last action keyword decides", "/KML_LOG=a.kml /IGC_LOG=/srv/logs/",
       [](const CommandLineSession& r) {
         EXPECT_EQ(r.action, CMD_ACTION_IGC_LOG);
         EXPECT_EQ(r.file_name, "/srv/logs/");
       }},
      {"RD_LOG is the OziExplorer download", "/RD_LOG=a.plt",
       [](const CommandLineSession& r) { EXPECT_EQ(r.action, CMD_ACTION_OZI_LOG); }},
      {"WPTDEST leaves the action alone", "/RD_WPT=a.wpt /WPTDEST=b.cup",
       [](const CommandLineSession& r) {
         EXPECT_EQ(r.action, CMD_ACTION_RD_WPT);
         EXPECT_EQ(r.file_name, "a.wpt");
         EXPECT_EQ(r.dest_file_name, "b.cup");
       }},
      {"USERNAME", "/GPS=FLYMASTEROLD /USERNAME=Jo /PILOT=Ann",
       [](const CommandLineSession& r) {
         EXPECT_EQ(r.action, CMD_ACTION_USERNAME);
         EXPECT_EQ(r.pilot_name, "Ann");
       }},
      {"COMP_LOG in any case", "/COMP_LOG=kml /COMP_DIR=/srv/comp /COMP_SPECIAL",
       [](const CommandLineSession& r) {
         EXPECT_EQ(r.action, CMD_ACTION_COMP_LOG);
         EXPECT_EQ(r.comp_log_kml, 1);
         EXPECT_EQ(r.comp_dir, "/srv/comp");
         EXPECT_EQ(r.comp_special, 1);
       }},
      {"flags", "/NOSPLIT /NOCHECK /PWROFF /NOLOOPOPT /USB",
       [](const CommandLineSession& r) {
         EXPECT_EQ(r.no_split, 1);
         EXPECT_EQ(r.no_check, 1);
         EXPECT_EQ(r.power_off, 1);
         EXPECT_EQ(r.no_loop_opt, 1);
         EXPECT_EQ(r.use_usb, 1);
       }},
      {"USB with GARMIN", "/USB /KML_LOG=a.kml",
       [](const CommandLineSession& r) { EXPECT_EQ(r.use_usb, 1); }},
      {"FLIGHTLIST into a file", "/GPS=SYRIDE /FLIGHTLIST /NOTIFY=/tmp/flights.txt",
       [](const CommandLineSession& r) {
         EXPECT_EQ(r.action, CMD_ACTION_FLIGHTLIST);
         EXPECT_EQ(r.notify_file, "/tmp/flights.txt");
         EXPECT_FALSE(r.notify_window);
       }},
      {"a file name of 259 characters", "/KML_LOG=" + std::string(259, 'a'),
       [](const CommandLineSession& r) { EXPECT_EQ(r.file_name.size(), 259u); }},
  };
  for (const AcceptedCase& c : cases) {
    SCOPED_TRACE(c.name);
    boxes.clear();
    ASSERT_EQ(cmdline_parse(c.text), 0) << (boxes.empty() ? "" : boxes[0].text);
    ASSERT_NE(CommandLine, nullptr);
    EXPECT_TRUE(boxes.empty());
    c.check(*CommandLine);
    cmdline_free();
  }
}

TEST_F(CommandLineTest, BlankKeyIsUnrecognized) {
  // "/ " completes an item with an empty key, which no option has.
  EXPECT_EQ(cmdline_parse("/ /EXIT"), -1);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "Unrecognized command");
}

struct ErrorCase {
  std::string text;
  const char* message;  // nullptr: no box (hidden window)
};

TEST_F(CommandLineTest, ErrorsShowOneBoxAndEndWithExitCodeOne) {
  const std::string long_name(260, 'a');
  const std::vector<ErrorCase> cases = {
      {"/KML_LOG", "Missing log file name"},
      {"/KML_LOG= /EXIT", "Missing log file name"},
      {"/OZI_LOG=", "Missing log file name"},
      {"/MPS_LOG=", "Missing log file name"},
      {"/IGC_LOG=", "Missing log file directory name"},
      {"/RD_WPT=", "Missing wpt file name"},
      {"/RD_GEO_WPT=", "Missing wpt file name"},
      {"/WR_WPT=", "Missing wpt file name"},
      {"/WR_WPT2=", "Missing wpt file name"},
      {"/WR_CTR=", "Missing CTR file name"},
      {"/CHKKML=", "Missing file name"},
      {"/IGC2KML=", "Missing IGC/KML file name"},
      {"/DAT2KML=", "Missing DAT/KML file name"},
      {"/KML2IGC=", "Missing KML/IGC file name"},
      {"/LOGFILE=", "Missing track log file name"},
      {"/WPTSRC=", "Missing wpt. source file name"},
      {"/WPTDEST=", "Missing wpt. destination file name"},
      {"/COMP_DIR=", "Missing competition directory name"},
      {"/COMP_FS=", "Missing flight score file name"},
      {"/NOTIFY=", "Missing window class name"},
      {"/USERNAME=", "Missing username"},
      {"/SESSION=", "Missing session number"},
      {"/SESSION=12a", "Bad session number"},
      {"/SESSION=+1", "Bad session number"},
      {"/SESSION=4294967296", "Bad session number"},
      {"/EXIT x", "Error at position 7"},
      {"/EXIT /WIN=2\"", "Bad window size"},
      {"/PILOT=\"Jo\"x", "Error at position 12"},
      {"/TRACK=3, 5", "Error at position 11"},
      {"\"/EXIT", "Bad double apostrophe (\") balance"},
      // An open quote would swallow every later item, EXIT among them.
      {"/PILOT=\"Jo /IGC_LOG=/srv/ /EXIT", "Bad double apostrophe (\") balance"},
      {"\"C:\\My Tracks\\a.igc", "Bad double apostrophe (\") balance"},
      {"/COM=0", "Bad COM port"},
      {"/COM=", "Bad COM port"},
      {"/COM=3a", "Bad COM port"},
      {"/COM=-3", "Bad COM port"},
      {"/COM=2147483648", "Bad COM port"},
      {"/COM=/dev/" + std::string(80, 'x'), "Too long COM value"},
      {"/GPS=garmn", "Bad GPS type"},
      {"/GPS=", "Bad GPS type"},
      {"/WIN=3", "Bad window size"},
      {"/WIN=00", "Bad window size"},
      {"/WIN=", "Bad window size"},
      {"/COMP_LOG=kmz", "Bad competition fle type"},
      {"/COMPID=-3", "Bad COMPID value"},
      {"/COMPID=2147483648", "Bad COMPID value"},
      {"/CIVLID=x", "Bad CIVLID value"},
      {"/FILTER=2023021012000", "Bad track log start filter time"},
      {"/FILTER=202302101200000", "Bad track log start filter time"},
      {"/FILTER=20231301120000", "Bad track log start filter time"},
      {"/FILTER=20230132120000", "Bad track log start filter time"},
      {"/FILTER=20230100120000", "Bad track log start filter time"},
      {"/FILTER=20230110240000", "Bad track log start filter time"},
      {"/FILTER=20230110236000", "Bad track log start filter time"},
      {"/FILTER=20230110235960", "Bad track log start filter time"},
      {"/FILTER=19891230235959", "Bad track log start filter time"},
      {"/FILTER=21000101000000", "Bad track log start filter time"},
      {"/FILTEREND=2023021012000x", "Bad track log stop filter time"},
      {"/FILTEREND=20240301120000 /FILTER=20240301120000", "Comp. stop time before start time"},
      {"/FILTEREND=20240301120000 /FILTER=20240301120001", "Comp. stop time before start time"},
      {"/FILTER=20240301120000 /FILTEREND=20240301120000", "Comp. start time after end time"},
      {"/FILTER=20240301120000 /FILTEREND=20240301115959", "Comp. start time after end time"},
      {"/TRACK=", "Missing TRACK list"},
      {"/TRACK=1;2", "Bad TRACK value"},
      {"/TRACK=-1", "Bad TRACK value"},
      {"/TRACK=\"1 2\"", "Bad TRACK value"},
      {"/TRACK=2147483648", "Bad TRACK value"},
      {"/SENDLOG=-1", "Bad SENDLOG value"},
      {"/SENDLOG=x", "Bad SENDLOG value"},
      {"/POSX=abc", "Bad POSX value"},
      {"/POSY=abc", "Bad POSY value"},
      {"/TIMEOUT=x", "Bad TIMEOUT value"},
      {"/TIMEOUT=99999999999", "Bad TIMEOUT value"},
      {"/FOO", "Unrecognized command"},
      {"/FOO /WIN=0", "Unrecognized command"},
      {"/EXIT x /WIN=0", "Error at position 7"},
      {"/OVERWRITEOVERWRITE", "Unrecognized command"},
      {"/KML_LOG=" + long_name, "Too long file name"},
      {"/KML_LOG=\"" + long_name + "bbbb\"", "Too long file name"},
      {"/WPTDEST=" + long_name, "Too long file name"},
      {"/NOTIFY=/" + std::string(259, 'a'), "Too long file name"},
      {"/PILOT=" + std::string(81, 'p'), "Too long PILOT value"},
      {"/USERNAME=" + std::string(81, 'p'), "Too long USERNAME value"},
      {"/ID=" + std::string(21, 'i'), "Too long ID value"},
      {"/TIMEOUT=\"" + std::string(300, ' ') + "5\"", "Too long TIMEOUT value"},
      {"/GPS=TOPNAV /IGC_LOG=/srv/", "Unsupported GPS for IGC track log download"},
      {"/GPS=GRAVITER /RD_WPT=a.wpt", "Unsupported GPS for waypoint download"},
      {"/GPS=MLRC /KML_LOG=a.kml", "Unsupported GPS for track log download"},
      {"/GPS=MLRC /COMP_LOG=IGC", "Unsupported GPS for track log download"},
      {"/GPS=GARMIN /FLIGHTLIST /NOTIFY=/tmp/f", "Unsupported GPS for flightlist download"},
      {"/GPS=DSX /WR_WPT2=a.wpt", "Unsupported GPS for waypoint upload"},
      {"/GPS=MLR /WR_CTR=a.txt", "Unsupported GPS for CTR upload"},
      {"/GPS=IQCOMPEO /USERNAME=Jo", "Unsupported GPS for username upload"},
      {"/USB /GPS=MLR /KML_LOG=a.kml", "USB is not supported"},
      {"/USB /GPS=IQCOMPEO /WR_CTR=a.txt", "USB is not supported"},
      {"/GPS=SYRIDE /FLIGHTLIST", "Missing notify window for flightlist download"},
      {"/GPS=SYRIDE /FLIGHTLIST /NOTIFY=nobody-listens",
       "Missing notify window for flightlist download"},
      {"/WPTSRC=a.wpt", "Missing file name(s) for waypoint file conversion"},
      // The hidden window read first keeps every later error silent.
      {"/WIN=0 /FOO", nullptr},
      {"/WIN=0 x", nullptr},
      {"/WIN=0 /COM=0", nullptr},
      {"/WIN=0 /GPS=TOPNAV /IGC_LOG=/srv/", nullptr},
      {"/WIN=1 /FOO", "Unrecognized command"},
  };
  cmdline_hooks().find_notify_window = [](const std::string&) { return false; };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 60));
    boxes.clear();
    ExitCode = 0;
    EXPECT_EQ(cmdline_parse(c.text), -1);
    EXPECT_EQ(CommandLine, nullptr);
    EXPECT_EQ(ExitCode.load(), 1);
    if (c.message) {
      ASSERT_EQ(boxes.size(), 1u);
      EXPECT_EQ(boxes[0].text, c.message);
      EXPECT_EQ(boxes[0].caption, "Parsing command line");
      EXPECT_EQ(boxes[0].owner, nullptr);
    } else {
      EXPECT_TRUE(boxes.empty());
    }
  }
}

TEST_F(CommandLineTest, EmptyTextIsInteractive) {
  EXPECT_EQ(cmdline_parse(""), 0);
  EXPECT_EQ(cmdline_parse(static_cast<const char*>(nullptr)), 0);
  EXPECT_EQ(CommandLine, nullptr);
  // The text ends at its first NUL.
  EXPECT_EQ(cmdline_parse(std::string_view("\0/FOO", 5)), 0);
  EXPECT_EQ(CommandLine, nullptr);
  EXPECT_TRUE(boxes.empty());
}

TEST_F(CommandLineTest, TokenizerReportsItemsAndTheOffendingCharacter) {
  CommandLineSession r;
  std::vector<int> results;
  for (char c : std::string("/com=5 ")) results.push_back(cmdline_tokenize_char(r, c));
  EXPECT_EQ(results, (std::vector<int>{0, 0, 0, 0, 0, 0, 1}));
  EXPECT_EQ(r.key, "COM");
  EXPECT_EQ(r.value, "5");
  for (char c : std::string("/usb")) EXPECT_EQ(cmdline_tokenize_char(r, c), 0);
  EXPECT_EQ(cmdline_tokenize_char(r, '\0'), 1);
  EXPECT_EQ(r.key, "USB");
  EXPECT_EQ(r.value, "");
  EXPECT_EQ(cmdline_tokenize_char(r, 'x'), -1);

  // Keys keep 16 characters; values are marked once they pass 260.
  CommandLineSession s;
  for (char c : "/ABCDEFGHIJKLMNOPQRS=" + std::string(261, 'v')) cmdline_tokenize_char(s, c);
  EXPECT_EQ(s.key, "ABCDEFGHIJKLMNOP");
  EXPECT_EQ(s.value.size(), 260u);
  EXPECT_EQ(s.value_too_long, 1);
}

TEST_F(CommandLineTest, ValueLimitCountsCharactersNotBytes) {
  std::string name = "/KML_LOG=/";
  for (int i = 0; i < 258; ++i) name += "\xC3\xA9";  // 259 characters, 517 bytes
  ASSERT_EQ(cmdline_parse(name), 0);
  EXPECT_EQ(CommandLine->file_name.size(), 517u);
  cmdline_free();

  // A character beyond U+FFFF takes two UTF-16 units of the file name.
  std::string wide = "/KML_LOG=" + std::string(258, 'a') + "\xF0\x9F\x98\x80";
  EXPECT_EQ(cmdline_parse(wide), -1);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "Too long file name");
}

TEST_F(CommandLineTest, SendLogGoesToTheProgramWideInterval) {
  ASSERT_EQ(cmdline_parse("/SENDLOG=10"), 0);
  EXPECT_EQ(SendLogInterval, 10u);
}

TEST_F(CommandLineTest, NotifyTakesAClassOrAPath) {
  std::vector<std::string> asked;
  cmdline_hooks().find_notify_window = [&](const std::string& name) {
    asked.push_back(name);
    return name == "scorer";
  };
  ASSERT_EQ(cmdline_parse("/NOTIFY=/tmp/list.txt /NOTIFY=scorer /GPS=IQBASIC /FLIGHTLIST"), 0);
  EXPECT_EQ(asked, std::vector<std::string>{"scorer"});
  EXPECT_EQ(CommandLine->notify_class, "scorer");
  EXPECT_TRUE(CommandLine->notify_file.empty());
  EXPECT_TRUE(CommandLine->notify_window);
  cmdline_free();

  ASSERT_EQ(cmdline_parse("/NOTIFY=scorer /NOTIFY=/tmp/list.txt"), 0);
  EXPECT_EQ(CommandLine->notify_file, "/tmp/list.txt");
  EXPECT_FALSE(CommandLine->notify_window);
}

TEST_F(CommandLineTest, NotifyFindsOnlyASocketOfThisUserInTheFolder) {
  test::ScopedNotifyFolder folder;
  test::NotifyReceiver receiver("scorer");
  std::ofstream(folder.runtime_dir() + "/kestrix-notify/plainfile") << "x";
  std::ofstream(folder.runtime_dir() + "/outside") << "x";
  const struct {
    const char* name;
    bool found;
  } cases[] = {
      {"scorer", true},      {"nobody", false}, {"plainfile", false},
      {"../outside", false}, {"..", false},     {"a/../scorer", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(cmdline_parse(std::string("/NOTIFY=") + c.name), 0);
    EXPECT_EQ(CommandLine->notify_window, c.found);
    cmdline_free();
  }
  EXPECT_EQ(cmdline_notify_socket_path("scorer"), folder.runtime_dir() + "/kestrix-notify/scorer");
  EXPECT_FALSE(cmdline_notify_socket_path(std::string(120, 'n')));
}

struct CellCase {
  CommandLineGpsType type;
  CommandLineColumn column;
  bool usb;
  std::optional<CommandLineInstrument> instrument;
  const char* refusal;
};

TEST(CommandLineInstruments, CellsAndRefusals) {
  const std::vector<CellCase> cases = {
      {CMD_GPS_GARMIN, CMD_COLUMN_IGC_LOG, false, CommandLineInstrument{PROTOCOL_GARMIN_SERIAL, 0},
       ""},
      {CMD_GPS_GARMIN, CMD_COLUMN_WR_CTR, true, CommandLineInstrument{PROTOCOL_GARMIN_USB, 0}, ""},
      {CMD_GPS_GARMIN, CMD_COLUMN_RD_WPT, true, CommandLineInstrument{PROTOCOL_GARMIN_USB, 0}, ""},
      {CMD_GPS_LOGIT, CMD_COLUMN_TRACK_LOG, false, CommandLineInstrument{PROTOCOL_LOGIT, 57600},
       ""},
      {CMD_GPS_XCT_MXP, CMD_COLUMN_IGC_LOG, false,
       CommandLineInstrument{PROTOCOL_XC_TRAINER_MXP, 57600}, ""},
      {CMD_GPS_FLYMASTER, CMD_COLUMN_IGC_LOG, false, CommandLineInstrument{PROTOCOL_FLYMASTER, 1},
       ""},
      {CMD_GPS_FLYMASTER, CMD_COLUMN_FLIGHTLIST, false,
       CommandLineInstrument{PROTOCOL_FLYMASTER, 0}, ""},
      {CMD_GPS_FLYMASTEROLD, CMD_COLUMN_IGC_LOG, false,
       CommandLineInstrument{PROTOCOL_FLYMASTER, 0}, ""},
      {CMD_GPS_FLYMASTER, CMD_COLUMN_USERNAME, true, CommandLineInstrument{PROTOCOL_FLYMASTER, 0},
       ""},
      {CMD_GPS_MLRC, CMD_COLUMN_RD_WPT, false, CommandLineInstrument{PROTOCOL_MLR_FAST, 0}, ""},
      {CMD_GPS_LEONARDO, CMD_COLUMN_WR_WPT, false, CommandLineInstrument{PROTOCOL_DIGIFLY, 2}, ""},
      {CMD_GPS_DIGIFLYAIR, CMD_COLUMN_TRACK_LOG, false, CommandLineInstrument{PROTOCOL_DIGIFLY, 1},
       ""},
      {CMD_GPS_DIGIFLYAIR, CMD_COLUMN_RD_WPT, false, CommandLineInstrument{PROTOCOL_DIGIFLY, 3},
       ""},
      {CMD_GPS_LEONARDO, CMD_COLUMN_FLIGHTLIST, false, CommandLineInstrument{PROTOCOL_DIGIFLY, 0},
       ""},
      {CMD_GPS_ASCENT, CMD_COLUMN_IGC_LOG, false, CommandLineInstrument{PROTOCOL_ASCENT, 0}, ""},
      {CMD_GPS_ASCENT, CMD_COLUMN_FLIGHTLIST, false, CommandLineInstrument{PROTOCOL_ASCENT, 0}, ""},
      {CMD_GPS_IQCOMPEO, CMD_COLUMN_WR_CTR, false, CommandLineInstrument{PROTOCOL_BRAUNIGER, 0},
       ""},
      {CMD_GPS_SYRIDE, CMD_COLUMN_FLIGHTLIST, true, CommandLineInstrument{PROTOCOL_SYRIDE, 0}, ""},
      {CMD_GPS_MAGELLAN, CMD_COLUMN_IGC_LOG, false, CommandLineInstrument{PROTOCOL_MAGELLAN, 0},
       ""},
      {CMD_GPS_MAGELLAN, CMD_COLUMN_RD_WPT, false, CommandLineInstrument{PROTOCOL_MAGELLAN, 0}, ""},
      {CMD_GPS_MAGELLAN, CMD_COLUMN_WR_WPT, false, CommandLineInstrument{PROTOCOL_MAGELLAN, 0}, ""},
      {CMD_GPS_GRAVITER, CMD_COLUMN_TRACK_LOG, false, CommandLineInstrument{PROTOCOL_GRAVITER, 0},
       ""},
      {CMD_GPS_GRAVITER, CMD_COLUMN_IGC_LOG, false, std::nullopt,
       "Unsupported GPS for IGC track log download"},
      {CMD_GPS_MTK, CMD_COLUMN_IGC_LOG, false, CommandLineInstrument{PROTOCOL_MTK, 0}, ""},
      {CMD_GPS_IQBASIC, CMD_COLUMN_IGC_LOG, false, CommandLineInstrument{PROTOCOL_IQ_BASIC, 0}, ""},
      {CMD_GPS_IQBASIC, CMD_COLUMN_FLIGHTLIST, false, CommandLineInstrument{PROTOCOL_IQ_BASIC, 0},
       ""},
      {CMD_GPS_IQBASIC, CMD_COLUMN_WR_WPT, false, CommandLineInstrument{PROTOCOL_IQ_BASIC, 0}, ""},
      {CMD_GPS_DSX, CMD_COLUMN_TRACK_LOG, false, CommandLineInstrument{PROTOCOL_DSX, 0}, ""},
      {CMD_GPS_DSX, CMD_COLUMN_FLIGHTLIST, false, std::nullopt,
       "Unsupported GPS for flightlist download"},
      {CMD_GPS_DSX, CMD_COLUMN_RD_WPT, false, std::nullopt,
       "Unsupported GPS for waypoint download"},
      {CMD_GPS_TOPNAV, CMD_COLUMN_IGC_LOG, false, std::nullopt,
       "Unsupported GPS for IGC track log download"},
      {CMD_GPS_TOPNAV, CMD_COLUMN_TRACK_LOG, false,
       CommandLineInstrument{PROTOCOL_TOP_NAVIGATOR, 0}, ""},
      {CMD_GPS_TOPNAV, CMD_COLUMN_WR_WPT, false, CommandLineInstrument{PROTOCOL_TOP_NAVIGATOR, 0},
       ""},
      {CMD_GPS_XCTRAINER, CMD_COLUMN_IGC_LOG, false, CommandLineInstrument{PROTOCOL_XC_TRAINER, 0},
       ""},
      {CMD_GPS_XCTRAINER, CMD_COLUMN_WR_WPT, false, CommandLineInstrument{PROTOCOL_XC_TRAINER, 0},
       ""},
      {CMD_GPS_MLRC, CMD_COLUMN_TRACK_LOG, false, std::nullopt,
       "Unsupported GPS for track log download"},
      {CMD_GPS_MAGELLAN, CMD_COLUMN_FLIGHTLIST, false, std::nullopt,
       "Unsupported GPS for flightlist download"},
      {CMD_GPS_ASCENT, CMD_COLUMN_RD_WPT, false, std::nullopt,
       "Unsupported GPS for waypoint download"},
      {CMD_GPS_MTK, CMD_COLUMN_WR_WPT, false, std::nullopt, "Unsupported GPS for waypoint upload"},
      {CMD_GPS_SYRIDE, CMD_COLUMN_WR_CTR, false, std::nullopt, "Unsupported GPS for CTR upload"},
      {CMD_GPS_GARMIN, CMD_COLUMN_USERNAME, false, std::nullopt,
       "Unsupported GPS for username upload"},
      {CMD_GPS_FLYMASTER, CMD_COLUMN_IGC_LOG, true, std::nullopt, "USB is not supported"},
      {CMD_GPS_TOPNAV, CMD_COLUMN_IGC_LOG, true, std::nullopt, "USB is not supported"},
      {CMD_GPS_GARMIN, CMD_COLUMN_FLIGHTLIST, true, std::nullopt,
       "Unsupported GPS for flightlist download"},
  };
  for (const CellCase& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "type " << c.type << " column " << c.column << " usb " << c.usb);
    std::string refusal;
    EXPECT_EQ(cmdline_instrument_for(c.type, c.column, c.usb, &refusal), c.instrument);
    EXPECT_EQ(refusal, c.refusal);
  }
}

TEST(CommandLineInstruments, EveryTypeHasATrackLogOrWaypointCell) {
  // No row of the table is empty: each type does something.
  for (int type = CMD_GPS_GARMIN; type <= CMD_GPS_FLYMASTEROLD; ++type) {
    bool any = false;
    for (int column = 0; column < kCommandLineColumnCount; ++column) {
      any |= cmdline_instrument_for(static_cast<CommandLineGpsType>(type),
                                    static_cast<CommandLineColumn>(column), false)
                 .has_value();
    }
    EXPECT_TRUE(any) << type;
  }
}

TEST(CommandLineInstruments, ActionsWithoutInstrument) {
  for (CommandLineAction action :
       {CMD_ACTION_NONE, CMD_ACTION_LOGFILE, CMD_ACTION_CHKKML, CMD_ACTION_IGC2KML,
        CMD_ACTION_DAT2KML, CMD_ACTION_KML2IGC, CMD_ACTION_WPTSRC}) {
    EXPECT_FALSE(cmdline_action_column(action)) << action;
  }
  EXPECT_EQ(cmdline_action_column(CMD_ACTION_RD_GEO_WPT), CMD_COLUMN_RD_WPT);
  EXPECT_EQ(cmdline_action_column(CMD_ACTION_WR_WPT2), CMD_COLUMN_WR_WPT);
  EXPECT_EQ(cmdline_action_column(CMD_ACTION_COMP_LOG), CMD_COLUMN_TRACK_LOG);
}

TEST_F(CommandLineTest, ConversionsRunInsideTheParseAndEndTheProgram) {
  struct Seen {
    std::string action;
    std::string file;
    std::string dest;
  };
  std::vector<Seen> seen;
  int result = 0;
  auto hook = [&](const char* name) {
    return [&seen, &result, name](CommandLineSession& r) {
      seen.push_back({name, r.file_name, r.dest_file_name});
      return result;
    };
  };
  cmdline_hooks().run_igc2kml = hook("igc2kml");
  cmdline_hooks().run_dat2kml = hook("dat2kml");
  cmdline_hooks().run_wptsrc = hook("wptsrc");
  cmdline_hooks().run_kml2igc = [&](CommandLineSession& r) {
    seen.push_back({"kml2igc", r.file_name, ""});
    return -7;
  };

  EXPECT_EQ(cmdline_parse("/IGC2KML=/srv/flight"), -1);
  EXPECT_EQ(cmdline_parse("/DAT2KML=/srv/flight /GPS=MLRC"), -1);
  EXPECT_EQ(cmdline_parse("/WPTDEST=/srv/b.cup /WPTSRC=/srv/a.wpt"), -1);
  EXPECT_EQ(ExitCode.load(), 0);
  EXPECT_EQ(cmdline_parse("/KML2IGC=/srv/t.kml"), -1);
  EXPECT_EQ(ExitCode.load(), -7);
  EXPECT_EQ(CommandLine, nullptr);
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0].action, "igc2kml");
  EXPECT_EQ(seen[0].file, "/srv/flight");
  EXPECT_EQ(seen[1].action, "dat2kml");
  EXPECT_EQ(seen[2].action, "wptsrc");
  EXPECT_EQ(seen[2].file, "/srv/a.wpt");
  EXPECT_EQ(seen[2].dest, "/srv/b.cup");
  EXPECT_EQ(seen[3].action, "kml2igc");

  // A conversion that could not be carried out, or one this version does
  // not have, fails the run: never exit code 0 for nothing written.
  result = -1;
  for (const char* text :
       {"/IGC2KML=/srv/flight", "/DAT2KML=/srv/flight", "/WPTDEST=/srv/b.cup /WPTSRC=/srv/a.wpt"}) {
    ExitCode = 0;
    EXPECT_EQ(cmdline_parse(text), -1) << text;
    EXPECT_EQ(ExitCode.load(), 1) << text;
  }
  cmdline_hooks() = {};
  for (const char* text :
       {"/IGC2KML=/srv/flight", "/KML2IGC=/srv/t.kml", "/WPTDEST=/srv/b.cup /WPTSRC=/srv/a.wpt"}) {
    ExitCode = 0;
    EXPECT_EQ(cmdline_parse(text), -1) << text;
    EXPECT_EQ(ExitCode.load(), 1) << text;
  }
  EXPECT_TRUE(boxes.empty());
}

TEST_F(CommandLineTest, PilotListSwitchesCompetitionModeOnForCompLog) {
  std::vector<std::string> read;
  size_t pilots = 0;
  cmdline_hooks().read_pilot_list = [&](const std::string& path) {
    read.push_back(path);
    pilots = 12;
    return 0;
  };
  cmdline_hooks().pilot_count = [&] { return pilots; };

  ASSERT_EQ(cmdline_parse("/COMP_FS=\"/srv/comp/pilots list.fsdb\" /COMP_LOG=IGC /COMP_SPECIAL"),
            0);
  EXPECT_EQ(read, std::vector<std::string>{"/srv/comp/pilots list.fsdb"});
  EXPECT_EQ(CompetitionMode, 1);
  EXPECT_EQ(CompetitionSpecial, 1);
  cmdline_free();

  CompetitionMode = 0;
  ASSERT_EQ(cmdline_parse("/COMP_FS=/srv/p.csv /COMP_LOG=KML"), 0);
  EXPECT_EQ(CompetitionMode, 1);
  EXPECT_EQ(CompetitionSpecial, 0);
  cmdline_free();

  // Another action leaves competition mode alone.
  CompetitionMode = 0;
  ASSERT_EQ(cmdline_parse("/COMP_FS=/srv/p.csv /KML_LOG=a.kml"), 0);
  EXPECT_EQ(CompetitionMode, 0);
  cmdline_free();

  // Without a pilot list COMP_LOG runs outside competition mode.
  pilots = 0;
  cmdline_hooks().read_pilot_list = nullptr;
  ASSERT_EQ(cmdline_parse("/COMP_LOG=KML"), 0);
  EXPECT_EQ(CompetitionMode, 0);
}

TEST_F(CommandLineTest, FailedPilotListEndsTheParseWithTheReadersMessage) {
  cmdline_hooks().read_pilot_list = [](const std::string&) {
    msg_error(nullptr, "No pilots found", "Reading pilot list");
    return -1;
  };
  EXPECT_EQ(cmdline_parse("/COMP_FS=/srv/p.xml /COMP_LOG=IGC"), -1);
  EXPECT_EQ(CommandLine, nullptr);
  EXPECT_EQ(ExitCode, 1);  // the run cannot be carried out
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "No pilots found");
}

// ---- The program's arguments ----

TEST(CommandLineArguments, RebuildTheText) {
  const struct {
    std::vector<std::string> arguments;
    std::string text;
  } cases[] = {
      {{}, ""},
      {{"/GPS=FLYMASTER", "/COM=1", "/IGC_LOG=/srv/My Logs/", "/EXIT"},
       "/GPS=FLYMASTER /COM=1 /IGC_LOG=\"/srv/My Logs/\" /EXIT"},
      {{"/PILOT=\"Jo Smith\""}, "/PILOT=\"Jo Smith\""},
      {{"/PILOT=Jo", "/WIN=0"}, "/PILOT=Jo /WIN=0"},
      {{"/KML_LOG=a b=c.kml"}, "/KML_LOG=\"a b=c.kml\""},
      {{"/PILOT=Jo \"Ace\" Smith"}, "/PILOT=\"Jo \"\"Ace\"\" Smith\""},
      {{"/usb"}, "/usb"},
      {{"", "/EXIT", ""}, "/EXIT"},
      {{"/GPS=GARMIN", "foo"}, "/GPS=GARMIN foo"},
      {{"My Tracks/a.igc"}, "My Tracks/a.igc"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cmdline_text_from_arguments(c.arguments), c.text);
  }
}

class CommandLineArgumentsParse : public CommandLineTest {
 protected:
  int parse(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "kestrix");
    std::vector<const char*> argv;
    for (const std::string& a : arguments) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    return cmdline_parse_arguments(static_cast<int>(arguments.size()), argv.data());
  }
};

TEST_F(CommandLineArgumentsParse, FolderWithABlank) {
  ASSERT_EQ(parse({"/GPS=FLYMASTER", "/IGC_LOG=/srv/My Logs/", "/WIN=0", "/EXIT"}), 0);
  EXPECT_EQ(CommandLine->action, CMD_ACTION_IGC_LOG);
  EXPECT_EQ(CommandLine->file_name, "/srv/My Logs/");
  EXPECT_EQ(CommandLine->show_mode, 0);
  EXPECT_EQ(CommandLine->exit_when_done, 1);
}

TEST_F(CommandLineArgumentsParse, QuotedValue) {
  ASSERT_EQ(parse({"/TRACK=\"1, 2\"", "/PILOT=\"Jo Smith\""}), 0);
  EXPECT_EQ(CommandLine->track_list, slots({1, 2}));
  EXPECT_EQ(CommandLine->pilot_name, "Jo Smith");
  cmdline_free();
}

// A value with both a blank and a quote: as one argument, or written with
// the quote doubled inside the quoted value.
TEST_F(CommandLineArgumentsParse, AValueWithABlankAndAQuote) {
  ASSERT_EQ(parse({"/PILOT=Jo \"Ace\" Smith", "/EXIT"}), 0);
  EXPECT_EQ(CommandLine->pilot_name, "Jo \"Ace\" Smith");
  EXPECT_EQ(CommandLine->exit_when_done, 1);
  cmdline_free();
  ASSERT_EQ(cmdline_parse("/PILOT=\"Jo \"\"Ace\"\"\"/EXIT"), 0);
  EXPECT_EQ(CommandLine->pilot_name, "Jo \"Ace\"");
  EXPECT_EQ(CommandLine->exit_when_done, 1);
}

TEST_F(CommandLineArgumentsParse, AbsoluteFilePathOpensTheTrack) {
  const kestrix::testing::ScopedTempFolder temp;
  const std::string path = temp.file("kx cmdline");
  std::ofstream(path) << "";
  ASSERT_TRUE(fs::exists(path));
  EXPECT_EQ(parse({path}), 0);
  ASSERT_NE(CommandLine, nullptr);
  EXPECT_EQ(CommandLine->action, CMD_ACTION_LOGFILE);
  EXPECT_EQ(CommandLine->file_name, path);
  cmdline_free();

  // The same path no longer names a file: it is read as an item.
  fs::remove(path);
  EXPECT_EQ(parse({path}), -1);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "Unrecognized command");
}

TEST_F(CommandLineArgumentsParse, RelativeFilePathOpensTheTrack) {
  const std::string name = "kx relative " + std::to_string(getpid()) + ".igc";
  std::ofstream(name) << "AXXX\r\n";
  EXPECT_EQ(parse({name}), 0);
  ASSERT_NE(CommandLine, nullptr);
  EXPECT_EQ(CommandLine->action, CMD_ACTION_LOGFILE);
  EXPECT_EQ(CommandLine->file_name, name);
  fs::remove(name);
  cmdline_free();

  // A relative name opens as a file name even when it does not exist (the
  // opening reports the fault), and split arguments are joined again.
  EXPECT_EQ(parse({"My", "Tracks/a.igc"}), 0);
  EXPECT_EQ(CommandLine->file_name, "My Tracks/a.igc");
}

TEST_F(CommandLineArgumentsParse, FolderIsNotAFileName) {
  EXPECT_EQ(parse({"/tmp"}), -1);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "Unrecognized command");
}

TEST_F(CommandLineArgumentsParse, NoArgumentsIsInteractive) {
  EXPECT_EQ(parse({}), 0);
  EXPECT_EQ(CommandLine, nullptr);
}

}  // namespace
}  // namespace kestrix

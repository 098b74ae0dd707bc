#include "core/settings.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <set>
#include <sstream>

#include "commands/settings_commands.h"
#include "core/menu_commands.h"
#include "core/program_state.h"
#include "platform/serial_ports.h"
#include "support/settings_env.h"
#include "support/ui_fakes.h"

namespace kestrix {
namespace {

using testing::RecordingMessageBoxes;
using testing::ScopedSettingsFolder;

// name -> value of each line of a settings file, and the names in file order.
struct ParsedFile {
  std::map<std::string, std::string> values;
  std::vector<std::string> order;
};

ParsedFile parse(const std::string& text) {
  ParsedFile parsed;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    parsed.order.push_back(line.substr(0, eq));
    parsed.values[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return parsed;
}

const RegistrySetting& row_named(const std::string& name) {
  for (const RegistrySetting& row : SettingsTable)
    if (name == row.name) return row;
  ADD_FAILURE() << "no row " << name;
  return SettingsTable[0];
}

class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    documents_ = folder_.root() + "/Documents";
    std::filesystem::create_directories(documents_);
    ::setenv("XDG_DOCUMENTS_DIR", documents_.c_str(), 1);
    settings_reset_to_defaults();
  }
  void TearDown() override { ::unsetenv("XDG_DOCUMENTS_DIR"); }

  // Loads, changes nothing and saves: a complete file of the defaults.
  void write_default_file() {
    settings_load();
    settings_save();
    ASSERT_TRUE(std::filesystem::exists(folder_.settings_file()));
    settings_reset_to_defaults();
  }

  // The default file with one line's value replaced (or the line removed
  // when value is nullopt).
  std::string default_file_with(const std::string& name, std::optional<std::string> value) {
    std::istringstream in(folder_.read_settings_file());
    std::string out, line;
    while (std::getline(in, line)) {
      if (line.compare(0, name.size() + 1, name + "=") == 0) {
        if (value) out += name + "=" + *value + "\n";
        continue;
      }
      out += line + "\n";
    }
    return out;
  }

  ScopedSettingsFolder folder_;
  std::string documents_;
};

TEST(SettingsTableTest, RowsAreCompleteAndDistinct) {
  ASSERT_EQ(std::size(SettingsTable), 92u);
  std::set<std::string> names;
  std::set<void*> variables;
  for (const RegistrySetting& row : SettingsTable) {
    EXPECT_TRUE(names.insert(row.name).second) << row.name;
    EXPECT_TRUE(variables.insert(row.variable).second) << row.name;
    if (row.type == REG_DWORD) {
      EXPECT_EQ(row.size, 4u) << row.name;
    }
  }
  EXPECT_STREQ(SettingsTable[0].name, "PilotListName");
  EXPECT_STREQ(SettingsTable[10].name, "PortName");
  EXPECT_STREQ(SettingsTable[70].name, "SkybookPassword");
  EXPECT_STREQ(SettingsTable[91].name, "GpsButtonName");
  EXPECT_EQ(SettingsTable[19].default_number, 555674400u);
  EXPECT_EQ(SettingsTable[90].default_number, 40029u);
  EXPECT_EQ(SettingsTable[91].size, 25u);
  EXPECT_EQ(SettingsTable[70].type, REG_BINARY);
  EXPECT_EQ(SettingsTable[70].size, 40u);
  EXPECT_FALSE(SettingsTable[70].stored_in_file);
}

TEST_F(SettingsTest, LiveVariablesStartWithTheirDefaults) {
  EXPECT_EQ(IgcPilotName, "None");
  EXPECT_EQ(GpsButtonName, "Garmin (RS232)");
  EXPECT_EQ(Baudrate, "9600");
  EXPECT_EQ(TrackGapTime, 1200u);
  EXPECT_EQ(CompTimeStart, 555674400u);
  EXPECT_EQ(SkybookPassword, std::vector<uint8_t>(40, 0));
  EXPECT_FALSE(FtpAddress.empty());
  // Folder defaults are the user's Documents folder.
  EXPECT_EQ(TrackLogDir, documents_);
  EXPECT_EQ(FtpLocalFolder, documents_);
  EXPECT_EQ(PilotListName, documents_);
  std::vector<std::string> ports = serial_port_list();
  EXPECT_EQ(PortName, ports.empty() ? std::string("COM1") : ports.front());
}

TEST_F(SettingsTest, FirstRunWritesEveryStoredValueAtExitInTableOrder) {
  settings_load();
  EXPECT_EQ(SettingsKeyCreated, 1);
  EXPECT_FALSE(std::filesystem::exists(folder_.settings_file())) << "nothing written at load";
  settings_save();
  ParsedFile file = parse(folder_.read_settings_file());
  std::vector<std::string> expected_order;
  for (const RegistrySetting& row : SettingsTable)
    if (row.stored_in_file) expected_order.push_back(row.name);
  EXPECT_EQ(expected_order.size(), 91u);
  EXPECT_EQ(file.order, expected_order);
  EXPECT_EQ(file.values["IgcPilotName"], "None");
  EXPECT_EQ(file.values["CompTimeStart"], "555674400");
  EXPECT_EQ(file.values["TrackLogDir"], documents_);
  EXPECT_EQ(file.values.count("SkybookPassword"), 0u);
  struct stat st;
  ASSERT_EQ(::stat(folder_.settings_file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_TRUE(SettingsKey.empty());
}

TEST_F(SettingsTest, FirstRunTakesTheMachineDefaults) {
  folder_.write_machine_defaults(
      "IgcPilotName=Jane Doe\n"
      "TrackGapTime=600\n"
      "this line cannot be read\n"
      "LogExportExt=77\n"  // out of range: the built-in default
      "CtrDir=/srv/airspace\n");
  settings_load();
  EXPECT_EQ(SettingsKeyCreated, 1);
  EXPECT_EQ(IgcPilotName, "Jane Doe");
  EXPECT_EQ(TrackGapTime, 600u);
  EXPECT_EQ(LogExportExt, 1u);
  EXPECT_EQ(CtrDir, "/srv/airspace");
  EXPECT_EQ(IgcSite, "None");
  settings_save();
  ParsedFile file = parse(folder_.read_settings_file());
  EXPECT_EQ(file.values["IgcPilotName"], "Jane Doe");
  EXPECT_EQ(file.order.size(), 91u);
}

TEST_F(SettingsTest, ValuesOfEveryKindSurviveARoundTrip) {
  settings_load();
  IgcPilotName = "Zoë \\ \"Ø\"";
  OlcRegion = "line one\nline two\r";
  TrackLogDir = "/home/pilot/Flüge 2024/März";
  PortName = "/dev/ttyUSB3";
  TrackGapTime = 0;
  CompTimeStop = 4294967295u;
  LogExportExt = 5;
  settings_save();

  settings_reset_to_defaults();
  settings_load();
  EXPECT_EQ(SettingsKeyCreated, 0);
  EXPECT_EQ(IgcPilotName, "Zoë \\ \"Ø\"");
  EXPECT_EQ(OlcRegion, "line one\nline two\r");
  EXPECT_EQ(TrackLogDir, "/home/pilot/Flüge 2024/März");
  EXPECT_EQ(PortName, "/dev/ttyUSB3");
  EXPECT_EQ(TrackGapTime, 0u);
  EXPECT_EQ(CompTimeStop, 4294967295u);
  EXPECT_EQ(LogExportExt, 5u);
  // Escaped texts stay one line each.
  ParsedFile file = parse(folder_.read_settings_file());
  EXPECT_EQ(file.values["OlcRegion"], "line one\\nline two\\r");
  EXPECT_EQ(file.order.size(), 91u);
}

TEST_F(SettingsTest, ALongFolderIsKept) {
  std::string deep = "/home/pilot";
  while (deep.size() < 600) deep += "/Ordner mit Umlauten äöü";
  settings_load();
  IgcDir = deep;
  settings_save();
  settings_reset_to_defaults();
  settings_load();
  EXPECT_EQ(IgcDir, deep);
}

TEST_F(SettingsTest, ChangingOneValueWritesOnlyThatValue) {
  write_default_file();
  settings_load();
  // Another copy of the program changes a value meanwhile; writing only what
  // changed here must not undo it.
  folder_.write_settings_file(default_file_with("CsvSpeed", "1"));
  PortName = "/dev/ttyACM0";
  settings_save_and_close(SettingsTable, kSettingsCount);
  ParsedFile file = parse(folder_.read_settings_file());
  EXPECT_EQ(file.values["PortName"], "/dev/ttyACM0");
  EXPECT_EQ(file.values["CsvSpeed"], "1");
}

TEST_F(SettingsTest, WriteChangedCountsTheValuesItWrites) {
  write_default_file();
  settings_load();
  EXPECT_EQ(settings_write_changed(SettingsTable, kSettingsCount), 0);
  PortName = "/dev/ttyACM0";
  EXPECT_EQ(settings_write_changed(SettingsTable, kSettingsCount), 1);
  EXPECT_EQ(settings_write_changed(SettingsTable, kSettingsCount), 0) << "now saved";
  IgcAddEnl = 1;
  OlcCallSign = "D-1234";
  EXPECT_EQ(settings_write_changed(SettingsTable, kSettingsCount), 2);
}

TEST_F(SettingsTest, NothingChangedWritesNothing) {
  write_default_file();
  settings_load();
  std::filesystem::remove(folder_.settings_file());
  settings_save();
  EXPECT_FALSE(std::filesystem::exists(folder_.settings_file()));
}

TEST_F(SettingsTest, ACommandLineWritesNothing) {
  write_default_file();
  std::string before = default_file_with("TrackGapTime", std::nullopt);  // a value is missing
  folder_.write_settings_file(before);
  CommandLine = std::make_unique<CommandLineSession>();
  settings_load();
  EXPECT_EQ(TrackGapTime, 1200u);
  PortName = "/dev/ttyUSB7";
  IgcPilotName = "Changed";
  settings_save();
  EXPECT_EQ(folder_.read_settings_file(), before);
  CommandLine.reset();
}

TEST_F(SettingsTest, ACommandLineWritesNothingOnTheFirstRunEither) {
  CommandLine = std::make_unique<CommandLineSession>();
  settings_load();
  settings_save();
  EXPECT_FALSE(std::filesystem::exists(folder_.config_dir()));
  CommandLine.reset();
}

TEST_F(SettingsTest, AMissingValueIsWrittenBackWithItsDefaultAtLoad) {
  write_default_file();
  folder_.write_settings_file(default_file_with("IgcSite", std::nullopt));
  settings_load();
  EXPECT_EQ(IgcSite, "None");
  ParsedFile file = parse(folder_.read_settings_file());
  EXPECT_EQ(file.values["IgcSite"], "None");
  EXPECT_EQ(file.order.size(), 91u);
}

// A damaged value keeps its default, is written back with it at load, and
// every other value still loads.
struct BadValueCase {
  const char* name;
  const char* value;
};
void PrintTo(const BadValueCase& c, std::ostream* os) {
  *os << c.name << "=" << c.value;
}

template <class Case>
std::string case_name(const ::testing::TestParamInfo<Case>& info) {
  return std::to_string(info.index) + "_" + info.param.name;
}

class SettingsBadValueTest : public SettingsTest,
                             public ::testing::WithParamInterface<BadValueCase> {};

TEST_P(SettingsBadValueTest, KeepsTheDefaultAndTheRestLoads) {
  const BadValueCase& c = GetParam();
  write_default_file();
  std::string text = default_file_with("TrackGapTime", "777");
  text = text.substr(0, text.find(std::string(c.name) + "=")) + c.name + "=" + c.value + "\n" +
         text.substr(text.find('\n', text.find(std::string(c.name) + "=")) + 1);
  text += "garbage without equals\n=no name\n";
  folder_.write_settings_file(text);

  const RegistrySetting& row = row_named(c.name);
  settings_load();
  EXPECT_EQ(TrackGapTime, 777u) << "the rest loads";
  if (row.type == REG_DWORD) {
    EXPECT_EQ(*static_cast<uint32_t*>(row.variable), row.default_number);
    EXPECT_EQ(parse(folder_.read_settings_file()).values[c.name],
              std::to_string(row.default_number));
  } else {
    EXPECT_EQ(*static_cast<std::string*>(row.variable), setting_default_text(row));
    EXPECT_EQ(parse(folder_.read_settings_file()).values[c.name],
              settings_escape_text(setting_default_text(row)));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Values, SettingsBadValueTest,
    ::testing::Values(BadValueCase{"CsvSpeed", "yes"}, BadValueCase{"CsvSpeed", "-1"},
                      BadValueCase{"CsvSpeed", "4294967296"}, BadValueCase{"CsvSpeed", "12x"},
                      BadValueCase{"CsvSpeed", ""}, BadValueCase{"CsvSpeed", " 1"},
                      BadValueCase{"CsvSpeed", "+1"}, BadValueCase{"LogExportExt", "0"},
                      BadValueCase{"LogExportExt", "6"}, BadValueCase{"LogImportExt", "10"},
                      BadValueCase{"WptExportExt", "10"}, BadValueCase{"WptImportExt", "7"},
                      BadValueCase{"FtpLocalFileExt", "0"}, BadValueCase{"SkybookClass", "9"},
                      BadValueCase{"SkybookCountry", "244"},
                      // 80 bytes do not fit a row of 80 (79 and the end).
                      BadValueCase{"IgcPilotName",
                                   "12345678901234567890123456789012345678901234567890"
                                   "123456789012345678901234567890"},
                      BadValueCase{"GpsButtonName", "a name that is far too long"},
                      BadValueCase{"IgcSite", "bad escape \\q"},
                      BadValueCase{"IgcSite", "ends in a backslash \\"},
                      BadValueCase{"IgcSite", "not UTF-8 \xff\xfe"},
                      BadValueCase{"IgcSite", "overlong \xc0\xaf"}),
    case_name<BadValueCase>);

struct GoodValueCase {
  const char* name;
  const char* value;
  uint32_t number;
};
void PrintTo(const GoodValueCase& c, std::ostream* os) {
  *os << c.name << "=" << c.value;
}

class SettingsRangeTest : public SettingsTest,
                          public ::testing::WithParamInterface<GoodValueCase> {};

TEST_P(SettingsRangeTest, ValuesAtTheEndsOfTheirRangeLoad) {
  const GoodValueCase& c = GetParam();
  write_default_file();
  folder_.write_settings_file(default_file_with(c.name, c.value));
  settings_load();
  EXPECT_EQ(*static_cast<uint32_t*>(row_named(c.name).variable), c.number);
}

INSTANTIATE_TEST_SUITE_P(Values, SettingsRangeTest,
                         ::testing::Values(GoodValueCase{"LogExportExt", "5", 5},
                                           GoodValueCase{"LogImportExt", "9", 9},
                                           GoodValueCase{"WptExportExt", "9", 9},
                                           GoodValueCase{"WptImportExt", "6", 6},
                                           GoodValueCase{"FtpLocalFileExt", "1", 1},
                                           GoodValueCase{"SkybookClass", "8", 8},
                                           GoodValueCase{"SkybookCountry", "243", 243},
                                           GoodValueCase{"CsvSpeed", "4294967295", 4294967295u},
                                           GoodValueCase{"TrackGapTime", "0007", 7}),
                         case_name<GoodValueCase>);

TEST_F(SettingsTest, ThePasswordNeverReachesTheFile) {
  settings_load();
  SkybookPassword.assign(40, 0);
  SkybookPassword[0] = 's';
  SkybookPassword[1] = '3';
  settings_save();
  std::string text = folder_.read_settings_file();
  EXPECT_EQ(text.find("SkybookPassword"), std::string::npos);
  EXPECT_EQ(text.find("7333"), std::string::npos);
}

TEST_F(SettingsTest, APasswordFoundInTheFileIsIgnoredAndRemoved) {
  write_default_file();
  folder_.write_settings_file(folder_.read_settings_file() +
                              "SkybookPassword=" + std::string(80, 'a') + "\n");
  settings_load();
  EXPECT_EQ(SkybookPassword, std::vector<uint8_t>(40, 0));
  EXPECT_EQ(folder_.read_settings_file().find("SkybookPassword"), std::string::npos);
}

TEST_F(SettingsTest, AnExistingFileBecomesPrivateWhenRewritten) {
  write_default_file();
  ::chmod(folder_.settings_file().c_str(), 0644);
  settings_load();
  IgcClass = "Sport";
  settings_save();
  struct stat st;
  ASSERT_EQ(::stat(folder_.settings_file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(SettingsTest, AReadOnlyFolderKeepsTheOldFile) {
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
  write_default_file();
  std::string before = folder_.read_settings_file();
  settings_load();
  IgcClass = "Sport";
  ::chmod(folder_.config_dir().c_str(), 0500);
  EXPECT_EQ(settings_write_changed(SettingsTable, kSettingsCount), -1);
  ::chmod(folder_.config_dir().c_str(), 0700);
  EXPECT_EQ(folder_.read_settings_file(), before);
}

TEST_F(SettingsTest, AFailedWriteKeepsTheOldFile) {
  // A file-size limit makes the write fail part way, for root as well.
  write_default_file();
  std::string before = folder_.read_settings_file();
  settings_load();
  IgcClass = "Sport";
  struct rlimit old_limit;
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  struct sigaction ignore {
  }, old_action{};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGXFSZ, &ignore, &old_action);
  struct rlimit small = old_limit;
  small.rlim_cur = 100;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  int result = settings_write_changed(SettingsTable, kSettingsCount);
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  ::sigaction(SIGXFSZ, &old_action, nullptr);
  EXPECT_EQ(result, -1);
  EXPECT_EQ(folder_.read_settings_file(), before);
  // No temporary file is left behind.
  size_t entries = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(folder_.config_dir()))
    ++entries;
  EXPECT_EQ(entries, 1u);
}

TEST_F(SettingsTest, AnUnusableFolderIsReportedOnceAndNothingIsWritten) {
  std::string blocker = folder_.root() + "/not-a-folder";
  testing::write_whole_file(blocker, "x");
  ::setenv("KESTRIX_CONFIG_DIR", (blocker + "/kestrix").c_str(), 1);
  RecordingMessageBoxes boxes;
  IgcPilotName = "before load";
  cmd_settings_load(nullptr);
  ASSERT_EQ(boxes.count(), 1u);
  EXPECT_EQ(boxes.last().kind, MSG_KIND_ERROR);
  EXPECT_EQ(boxes.last().caption, "Registry access error");
  EXPECT_EQ(boxes.last().text, "Not a directory");
  EXPECT_TRUE(SettingsKey.empty());
  EXPECT_EQ(IgcPilotName, "None") << "the built-in defaults are used";
  IgcPilotName = "changed";
  settings_save();
  EXPECT_EQ(testing::read_whole_file(blocker), "x");
  EXPECT_EQ(boxes.count(), 1u);
  ::setenv("KESTRIX_CONFIG_DIR", folder_.config_dir().c_str(), 1);
}

// The customisable button's type is a command id: only an instrument row's
// is taken, so no other command (Exit, a number as read) runs from it.
TEST_F(SettingsTest, TheButtonTypeMustNameAnInstrumentRow) {
  write_default_file();
  for (const auto& [stored, loaded] :
       std::vector<std::pair<const char*, uint32_t>>{{"40019", MENU_READ_GARMIN},  // Exit
                                                     {"12345", MENU_READ_GARMIN},
                                                     {"4294967295", MENU_READ_GARMIN},
                                                     {"40126", 40126}}) {
    folder_.write_settings_file(default_file_with("GpsButtonType", stored));
    RecordingMessageBoxes boxes;
    cmd_settings_load(nullptr);
    EXPECT_EQ(GpsButtonType, loaded) << stored;
    EXPECT_EQ(boxes.count(), 0u);
  }
}

TEST_F(SettingsTest, NamedValuesOutsideTheTable) {
  EXPECT_EQ(settings_text("SomeKey", "built-in"), "built-in") << "no file yet";
  write_default_file();
  folder_.write_settings_file(folder_.read_settings_file() +
                              "SomeKey=from\\nfile\n"
                              "SomeNumber=42\n"
                              "BadNumber=4x\n"
                              "SomeBytes=0aFF10\n"
                              "BadBytes=0a1\n"
                              "BadText=\\z\n");
  EXPECT_EQ(settings_text("SomeKey", "built-in"), "from\nfile");
  EXPECT_EQ(settings_text("BadText", "built-in"), "built-in");
  EXPECT_EQ(settings_text("Missing", "built-in"), "built-in");
  EXPECT_EQ(settings_dword("SomeNumber", 7), 42u);
  EXPECT_EQ(settings_dword("BadNumber", 7), 7u);
  EXPECT_EQ(settings_bytes("SomeBytes", {1}), (std::vector<uint8_t>{0x0a, 0xff, 0x10}));
  EXPECT_EQ(settings_bytes("BadBytes", {1}), std::vector<uint8_t>{1});
  // They survive the program's own writes.
  settings_load();
  IgcClass = "Sport";
  settings_save();
  EXPECT_EQ(settings_text("SomeKey", "built-in"), "from\nfile");
  EXPECT_EQ(settings_dword("SomeNumber", 7), 42u);
}

struct EscapeCase {
  const char* text;
  const char* stored;
};
void PrintTo(const EscapeCase& c, std::ostream* os) {
  *os << c.stored;
}

class SettingsEscapeTest : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(SettingsEscapeTest, EscapesAndBack) {
  const EscapeCase& c = GetParam();
  EXPECT_EQ(settings_escape_text(c.text), c.stored);
  EXPECT_EQ(settings_unescape_text(c.stored), std::optional<std::string>(c.text));
}

INSTANTIATE_TEST_SUITE_P(Texts, SettingsEscapeTest,
                         ::testing::Values(EscapeCase{"", ""}, EscapeCase{"plain", "plain"},
                                           EscapeCase{"a\\b", "a\\\\b"},
                                           EscapeCase{"a\nb\r", "a\\nb\\r"},
                                           EscapeCase{"\\n", "\\\\n"}, EscapeCase{"x=y", "x=y"}));

}  // namespace
}  // namespace kestrix

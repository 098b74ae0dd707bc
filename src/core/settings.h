// The program's settings: 92 named values, each with a live variable that the
// program reads and changes while it runs, loaded once at start-up from the
// user's settings file and written back at exit (only what changed, and never
// when a command line runs).
//
// The file is $KESTRIX_CONFIG_DIR/settings.ini, else
// $XDG_CONFIG_HOME/kestrix/settings.ini (default ~/.config/kestrix/). One
// Name=value line per value in table order: numbers in decimal, texts as UTF-8
// with '\\', '\n' and '\r' escaped, binary values in hex. It is replaced
// atomically and kept private to the user (mode 0600). On the first run the
// values come from the machine's defaults file /etc/xdg/kestrix/settings.ini
// when there is one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrix {

// The three kinds of stored value.
enum RegistryType : uint32_t {
  REG_SZ = 1,      // text (UTF-8), live variable std::string
  REG_BINARY = 3,  // bytes, live variable std::vector<uint8_t>
  REG_DWORD = 4,   // 32-bit number, live variable uint32_t
};

// Where a row's built-in default comes from.
enum SettingDefaultKind : uint32_t {
  SETTING_DEFAULT_LITERAL = 0,     // the row's own default
  SETTING_DEFAULT_DOCUMENTS = 1,   // the user's Documents folder
  SETTING_DEFAULT_FIRST_PORT = 2,  // the first port of the system's serial port list
};

// One row of SettingsTable.
struct RegistrySetting {
  const char* name;
  RegistryType type;
  // The size in bytes of the value: the largest text that fits is size - 1
  // bytes, a binary value has exactly size bytes, a number 4.
  uint32_t size;
  void* variable;  // uint32_t*, std::string* or std::vector<uint8_t>* by type
  // Built-in default: text for REG_SZ, number for REG_DWORD; a REG_BINARY
  // default is size zero bytes.
  const char* default_text;
  uint32_t default_number;
  SettingDefaultKind default_kind;
  // Values that index a table: a stored number outside [min_value,
  // max_value] takes the default at load.
  uint32_t min_value;
  uint32_t max_value;
  // False for a secret that never goes into the settings file.
  bool stored_in_file;
  // The saved copy: the default until a value was read, then the value as read.
  uint32_t saved_number = 0;
  std::string saved_text = {};
  std::vector<uint8_t> saved_bytes = {};
};

inline constexpr size_t kSettingsCount = 92;
extern RegistrySetting SettingsTable[kSettingsCount];

// The live variables, in table order.
extern std::string PilotListName;
extern std::string PilotListDir;
extern std::string GoogleDir;
extern std::string CompDir;
extern std::string OziDir;
extern std::string TrackLogDir;
extern std::string WaypointDir;
extern std::string CtrDir;
extern std::string TraceDir;
extern std::string Baudrate;
extern std::string PortName;
extern uint32_t Port;
extern uint32_t AutoSetPort;
extern uint32_t UseFaiMaxDistanceRules;
extern uint32_t LogFilter;
extern uint32_t LogExportExt;
extern uint32_t LogImportExt;
extern uint32_t WptExportExt;
extern uint32_t WptImportExt;
extern uint32_t CompTimeStart;
extern uint32_t CompTimeStop;
extern uint32_t CompWptNNN;
extern uint32_t CompMode;
extern uint32_t CompSpecial;
extern uint32_t TrackGapTime;
extern uint32_t AddIgcToCompOut;
extern uint32_t AddKmlToCompOut;
extern uint32_t LoopFlightGap;
extern uint32_t VarioFilter;
extern uint32_t TimestampFilter;
extern uint32_t DownloadFilter;
extern uint32_t FlymasterPwrOff;
extern uint32_t UtcOffsetForTN;
extern std::string IgcDir;
extern std::string IgcPilotName;
extern std::string IgcFlightNo;
extern std::string IgcContestId;
extern std::string IgcGliderType;
extern std::string IgcGliderId;
extern std::string IgcSite;
extern std::string IgcClass;
extern uint32_t IgcSaveMask;
extern uint32_t IgcAddEnl;
extern std::string OlcDir;
extern std::string OlcFirstName;
extern std::string OlcLastName;
extern std::string OlcBirthDate;
extern std::string OlcGliderClass;
extern std::string OlcGliderType;
extern std::string OlcCallSign;
extern std::string OlcStartPlace;
extern std::string OlcRegion;
extern uint32_t OlcLongFileName;
extern uint32_t DsxDataMode;
extern uint32_t CsvAbsTime;
extern uint32_t CsvRelTime;
extern uint32_t CsvRelDist;
extern uint32_t CsvAccDist;
extern uint32_t CsvBearing;
extern uint32_t Csv400deg;
extern uint32_t CsvSpeed;
extern uint32_t CsvVario;
extern uint32_t CtrSegError;
extern std::string FtpAddress;
extern std::string FtpUserId;
extern std::string FtpRemoteName;
extern std::string FtpLocalFolder;
extern uint32_t FtpLocalFileExt;
extern uint32_t FtpPassiveMode;
extern std::string SkybookUserId;
extern std::vector<uint8_t> SkybookPassword;  // never stored in the settings file
extern std::string SkybookModel;
extern uint32_t SkybookClass;
extern uint32_t SkybookTandem;
extern uint32_t SkybookCompSelect;
extern uint32_t SkybookCountry;
extern uint32_t TrimTrackStartInterval;
extern uint32_t TrimTrackStartDistance;
extern uint32_t TrimTrackTakeoffSpeed;
extern uint32_t TrimTrackTakeoffInterval;
extern uint32_t TrimTrackTakeoffAdjust;
extern uint32_t TrimTrackSphereRadius;
extern uint32_t TrimTrackSphereAdjust;
extern uint32_t TrimTrackSylinderRadius;
extern uint32_t TrimTrackSylinderTop;
extern uint32_t TrimTrackSylinderBottom;
extern uint32_t TrimTrackSylinderAdjust;
extern uint32_t TrimTrackLandingSpeed;
extern uint32_t TrimTrackLandingInterval;
extern uint32_t TrimTrackLandingAdjust;
extern uint32_t GpsButtonType;
extern std::string GpsButtonName;

// The open settings file (its path; empty when none is open) and whether it
// did not exist before this run.
extern std::string SettingsKey;
extern int32_t SettingsKeyCreated;

// The values of one settings file as read: name -> raw (still escaped) text,
// and the order in which the names appeared.
struct SettingsFileValues {
  std::vector<std::pair<std::string, std::string>> lines;
  const std::string* find(std::string_view name) const;
};

// Reads the lines of a settings file's text: "Name=value" lines; blank lines,
// lines starting with '#' or ';' and lines without a name are skipped.
void settings_parse_text(std::string_view text, SettingsFileValues& values);

// The settings file of this user and the machine's defaults file.
std::string settings_file_path();
std::string settings_defaults_file_path();
// Tests point the machine's defaults file elsewhere (empty: the built-in path).
void settings_set_defaults_file_path(const std::string& path);

// Loads all 92 rows (called once at start-up, by cmd_settings_load). 0, or
// the system error number when the settings file exists but cannot be read
// (the built-in defaults are then in use and nothing will be written).
int settings_load();
// Writes back what changed (called once at exit; does nothing with a command line).
void settings_save();

// The steps of loading and saving. Return 0 / -1 (failures are also reported
// as the functions say); settings_write_changed returns the number of values
// it wrote, or -1 when the file could not be replaced.
// settings_open_and_load: -1 with the system error number in *error when the
// file exists but cannot be read.
int settings_open_and_load(const std::string& key_name, RegistrySetting* table, size_t count,
                           int* error = nullptr);
void settings_read_from_key(const SettingsFileValues& key, RegistrySetting* table, size_t count);
int settings_read_or_write_defaults(RegistrySetting* table, size_t count);
int settings_save_and_close(RegistrySetting* table, size_t count);
int settings_write_changed(RegistrySetting* table, size_t count);

// Puts every live variable to its built-in default and every saved copy to the
// default, closes the file (tests, and a failed open).
void settings_reset_to_defaults();

// The built-in default of a row as text (REG_SZ), resolving the Documents
// folder and the first serial port.
std::string setting_default_text(const RegistrySetting& row);

// Named values outside the table, read from the user's settings file at each
// call, with a built-in default: keys and tunables that must stay
// configurable without being part of the table. They are never written back
// by this program and never logged. A missing or unreadable value gives the
// default.
std::string settings_text(std::string_view name, std::string_view default_value);
uint32_t settings_dword(std::string_view name, uint32_t default_value);
std::vector<uint8_t> settings_bytes(std::string_view name,
                                    const std::vector<uint8_t>& default_value);

// The file's text forms (escaping of texts, hex of bytes).
std::string settings_escape_text(std::string_view text);
std::optional<std::string> settings_unescape_text(std::string_view raw);

}  // namespace kestrix

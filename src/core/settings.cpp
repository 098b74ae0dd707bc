#include "core/settings.h"

#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "core/encoding.h"
#include "core/file_dialogs.h"
#include "core/line_reader.h"
#include "core/menu_commands.h"
#include "core/messages.h"
#include "core/program_state.h"
#include "core/text_parse.h"
#include "platform/serial_ports.h"
#include "platform/user_folders.h"

namespace kestrix {

namespace {

// Folders and device paths are Linux paths here, up to PATH_MAX bytes of
// UTF-8; a chosen folder must not silently fall back to its default because
// it is longer than 268 bytes.
constexpr uint32_t kFolderSize = 4096;

RegistrySetting text_row(const char* name, uint32_t size, std::string* variable,
                         const char* default_text,
                         SettingDefaultKind kind = SETTING_DEFAULT_LITERAL) {
  return RegistrySetting{.name = name,
                         .type = REG_SZ,
                         .size = size,
                         .variable = variable,
                         .default_text = default_text,
                         .default_number = 0,
                         .default_kind = kind,
                         .min_value = 0,
                         .max_value = UINT32_MAX,
                         .stored_in_file = true};
}

RegistrySetting number_row(const char* name, uint32_t* variable, uint32_t default_number,
                           uint32_t min_value = 0, uint32_t max_value = UINT32_MAX) {
  return RegistrySetting{.name = name,
                         .type = REG_DWORD,
                         .size = 4,
                         .variable = variable,
                         .default_text = "",
                         .default_number = default_number,
                         .default_kind = SETTING_DEFAULT_LITERAL,
                         .min_value = min_value,
                         .max_value = max_value,
                         .stored_in_file = true};
}

// A secret: kept in memory, never in the settings file (the web-service
// password lives in the desktop keyring or is asked each time).
RegistrySetting secret_bytes_row(const char* name, uint32_t size, std::vector<uint8_t>* variable) {
  return RegistrySetting{.name = name,
                         .type = REG_BINARY,
                         .size = size,
                         .variable = variable,
                         .default_text = "",
                         .default_number = 0,
                         .default_kind = SETTING_DEFAULT_LITERAL,
                         .min_value = 0,
                         .max_value = UINT32_MAX,
                         .stored_in_file = false};
}

}  // namespace

std::string PilotListName;
std::string PilotListDir;
std::string GoogleDir;
std::string CompDir;
std::string OziDir;
std::string TrackLogDir;
std::string WaypointDir;
std::string CtrDir;
std::string TraceDir;
std::string Baudrate = "9600";
std::string PortName;
uint32_t Port = 1;
uint32_t AutoSetPort = 0;
uint32_t UseFaiMaxDistanceRules = 1;
uint32_t LogFilter = 1;
uint32_t LogExportExt = 1;
uint32_t LogImportExt = 1;
uint32_t WptExportExt = 1;
uint32_t WptImportExt = 1;
uint32_t CompTimeStart = 555674400;
uint32_t CompTimeStop = 0;
uint32_t CompWptNNN = 0;
uint32_t CompMode = 0;
uint32_t CompSpecial = 0;
uint32_t TrackGapTime = 1200;
uint32_t AddIgcToCompOut = 0;
uint32_t AddKmlToCompOut = 0;
uint32_t LoopFlightGap = 800;
uint32_t VarioFilter = 0;
uint32_t TimestampFilter = 0;
uint32_t DownloadFilter = 0;
uint32_t FlymasterPwrOff = 0;
uint32_t UtcOffsetForTN = 0;
std::string IgcDir;
std::string IgcPilotName = "None";
std::string IgcFlightNo = "1";
std::string IgcContestId = "1";
std::string IgcGliderType = "None";
std::string IgcGliderId = "None";
std::string IgcSite = "None";
std::string IgcClass = "None";
uint32_t IgcSaveMask = 5;
uint32_t IgcAddEnl = 0;
std::string OlcDir;
std::string OlcFirstName = "";
std::string OlcLastName = "";
std::string OlcBirthDate = "";
std::string OlcGliderClass = "";
std::string OlcGliderType = "";
std::string OlcCallSign = "";
std::string OlcStartPlace = "";
std::string OlcRegion = "";
uint32_t OlcLongFileName = 0;
uint32_t DsxDataMode = 0;
uint32_t CsvAbsTime = 0;
uint32_t CsvRelTime = 0;
uint32_t CsvRelDist = 0;
uint32_t CsvAccDist = 0;
uint32_t CsvBearing = 0;
uint32_t Csv400deg = 0;
uint32_t CsvSpeed = 0;
uint32_t CsvVario = 0;
uint32_t CtrSegError = 10;
std::string FtpAddress = "ftp.example.com";
std::string FtpUserId = "User ID";
std::string FtpRemoteName = "";
std::string FtpLocalFolder;
uint32_t FtpLocalFileExt = 1;
uint32_t FtpPassiveMode = 0;
std::string SkybookUserId = "";
std::vector<uint8_t> SkybookPassword(40, 0);
std::string SkybookModel = "";
uint32_t SkybookClass = 0;
uint32_t SkybookTandem = 0;
uint32_t SkybookCompSelect = 0;
uint32_t SkybookCountry = 0;
uint32_t TrimTrackStartInterval = 10;
uint32_t TrimTrackStartDistance = 1000;
uint32_t TrimTrackTakeoffSpeed = 6;
uint32_t TrimTrackTakeoffInterval = 10;
uint32_t TrimTrackTakeoffAdjust = 10;
uint32_t TrimTrackSphereRadius = 300;
uint32_t TrimTrackSphereAdjust = 60;
uint32_t TrimTrackSylinderRadius = 300;
uint32_t TrimTrackSylinderTop = 100;
uint32_t TrimTrackSylinderBottom = 100;
uint32_t TrimTrackSylinderAdjust = 30;
uint32_t TrimTrackLandingSpeed = 4;
uint32_t TrimTrackLandingInterval = 10;
uint32_t TrimTrackLandingAdjust = 10;
uint32_t GpsButtonType = MENU_READ_GARMIN;
std::string GpsButtonName = "Garmin (RS232)";

std::string SettingsKey;
int32_t SettingsKeyCreated = 0;

RegistrySetting SettingsTable[kSettingsCount] = {
    text_row("PilotListName", kFolderSize, &PilotListName, "", SETTING_DEFAULT_DOCUMENTS),
    text_row("PilotListDir", kFolderSize, &PilotListDir, "", SETTING_DEFAULT_DOCUMENTS),
    text_row("GoogleDir", kFolderSize, &GoogleDir, "", SETTING_DEFAULT_DOCUMENTS),
    text_row("CompDir", kFolderSize, &CompDir, "", SETTING_DEFAULT_DOCUMENTS),
    text_row("OziDir", kFolderSize, &OziDir, "", SETTING_DEFAULT_DOCUMENTS),
    text_row("TrackLogDir", kFolderSize, &TrackLogDir, "", SETTING_DEFAULT_DOCUMENTS),
    text_row("WaypointDir", kFolderSize, &WaypointDir, "", SETTING_DEFAULT_DOCUMENTS),
    text_row("CtrDir", kFolderSize, &CtrDir, "", SETTING_DEFAULT_DOCUMENTS),
    text_row("TraceDir", kFolderSize, &TraceDir, "", SETTING_DEFAULT_DOCUMENTS),
    text_row("Baudrate", 11, &Baudrate, "9600"),
    text_row("PortName", kFolderSize, &PortName, "COM1", SETTING_DEFAULT_FIRST_PORT),
    number_row("Port", &Port, 1),
    number_row("AutoSetPort", &AutoSetPort, 0),
    number_row("UseFaiMaxDistanceRules", &UseFaiMaxDistanceRules, 1),
    number_row("LogFilter", &LogFilter, 1),
    number_row("LogExportExt", &LogExportExt, 1, 1, 5),
    number_row("LogImportExt", &LogImportExt, 1, 1, 9),
    number_row("WptExportExt", &WptExportExt, 1, 1, 9),
    number_row("WptImportExt", &WptImportExt, 1, 1, 6),
    number_row("CompTimeStart", &CompTimeStart, 555674400),
    number_row("CompTimeStop", &CompTimeStop, 0),
    number_row("CompWptNNN", &CompWptNNN, 0),
    number_row("CompMode", &CompMode, 0),
    number_row("CompSpecial", &CompSpecial, 0),
    number_row("TrackGapTime", &TrackGapTime, 1200),
    number_row("AddIgcToCompOut", &AddIgcToCompOut, 0),
    number_row("AddKmlToCompOut", &AddKmlToCompOut, 0),
    number_row("LoopFlightGap", &LoopFlightGap, 800),
    number_row("VarioFilter", &VarioFilter, 0),
    number_row("TimestampFilter", &TimestampFilter, 0),
    number_row("DownloadFilter", &DownloadFilter, 0),
    number_row("FlymasterPwrOff", &FlymasterPwrOff, 0),
    number_row("UtcOffsetForTN", &UtcOffsetForTN, 0),
    text_row("IgcDir", kFolderSize, &IgcDir, "", SETTING_DEFAULT_DOCUMENTS),
    text_row("IgcPilotName", 80, &IgcPilotName, "None"),
    text_row("IgcFlightNo", 80, &IgcFlightNo, "1"),
    text_row("IgcContestId", 80, &IgcContestId, "1"),
    text_row("IgcGliderType", 80, &IgcGliderType, "None"),
    text_row("IgcGliderId", 80, &IgcGliderId, "None"),
    text_row("IgcSite", 80, &IgcSite, "None"),
    text_row("IgcClass", 80, &IgcClass, "None"),
    number_row("IgcSaveMask", &IgcSaveMask, 5),
    number_row("IgcAddEnl", &IgcAddEnl, 0),
    text_row("OlcDir", kFolderSize, &OlcDir, "", SETTING_DEFAULT_DOCUMENTS),
    text_row("OlcFirstName", 80, &OlcFirstName, ""),
    text_row("OlcLastName", 80, &OlcLastName, ""),
    text_row("OlcBirthDate", 80, &OlcBirthDate, ""),
    text_row("OlcGliderClass", 80, &OlcGliderClass, ""),
    text_row("OlcGliderType", 80, &OlcGliderType, ""),
    text_row("OlcCallSign", 80, &OlcCallSign, ""),
    text_row("OlcStartPlace", 80, &OlcStartPlace, ""),
    text_row("OlcRegion", 80, &OlcRegion, ""),
    number_row("OlcLongFileName", &OlcLongFileName, 0),
    number_row("DsxDataMode", &DsxDataMode, 0),
    number_row("CsvAbsTime", &CsvAbsTime, 0),
    number_row("CsvRelTime", &CsvRelTime, 0),
    number_row("CsvRelDist", &CsvRelDist, 0),
    number_row("CsvAccDist", &CsvAccDist, 0),
    number_row("CsvBearing", &CsvBearing, 0),
    number_row("Csv400deg", &Csv400deg, 0),
    number_row("CsvSpeed", &CsvSpeed, 0),
    number_row("CsvVario", &CsvVario, 0),
    number_row("CtrSegError", &CtrSegError, 10),
    text_row("FtpAddress", 260, &FtpAddress, "ftp.example.com"),
    text_row("FtpUserId", 260, &FtpUserId, "User ID"),
    text_row("FtpRemoteName", 260, &FtpRemoteName, ""),
    text_row("FtpLocalFolder", kFolderSize, &FtpLocalFolder, "", SETTING_DEFAULT_DOCUMENTS),
    number_row("FtpLocalFileExt", &FtpLocalFileExt, 1, 1, 9),
    number_row("FtpPassiveMode", &FtpPassiveMode, 0),
    text_row("SkybookUserId", 40, &SkybookUserId, ""),
    secret_bytes_row("SkybookPassword", 40, &SkybookPassword),
    text_row("SkybookModel", 40, &SkybookModel, ""),
    number_row("SkybookClass", &SkybookClass, 0, 0, 8),
    number_row("SkybookTandem", &SkybookTandem, 0),
    number_row("SkybookCompSelect", &SkybookCompSelect, 0),
    number_row("SkybookCountry", &SkybookCountry, 0, 0, 243),
    number_row("TrimTrackStartInterval", &TrimTrackStartInterval, 10),
    number_row("TrimTrackStartDistance", &TrimTrackStartDistance, 1000),
    number_row("TrimTrackTakeoffSpeed", &TrimTrackTakeoffSpeed, 6),
    number_row("TrimTrackTakeoffInterval", &TrimTrackTakeoffInterval, 10),
    number_row("TrimTrackTakeoffAdjust", &TrimTrackTakeoffAdjust, 10),
    number_row("TrimTrackSphereRadius", &TrimTrackSphereRadius, 300),
    number_row("TrimTrackSphereAdjust", &TrimTrackSphereAdjust, 60),
    number_row("TrimTrackSylinderRadius", &TrimTrackSylinderRadius, 300),
    number_row("TrimTrackSylinderTop", &TrimTrackSylinderTop, 100),
    number_row("TrimTrackSylinderBottom", &TrimTrackSylinderBottom, 100),
    number_row("TrimTrackSylinderAdjust", &TrimTrackSylinderAdjust, 30),
    number_row("TrimTrackLandingSpeed", &TrimTrackLandingSpeed, 4),
    number_row("TrimTrackLandingInterval", &TrimTrackLandingInterval, 10),
    number_row("TrimTrackLandingAdjust", &TrimTrackLandingAdjust, 10),
    number_row("GpsButtonType", &GpsButtonType, MENU_READ_GARMIN),
    text_row("GpsButtonName", 25, &GpsButtonName, "Garmin (RS232)"),
};

namespace {

std::mutex defaults_path_mutex;
std::string defaults_path_override;

// The values of the open settings file as read at load.
SettingsFileValues open_values;

constexpr char kHexDigits[] = "0123456789abcdef";

std::string& text_of(const RegistrySetting& row) {
  return *static_cast<std::string*>(row.variable);
}
uint32_t& number_of(const RegistrySetting& row) {
  return *static_cast<uint32_t*>(row.variable);
}
std::vector<uint8_t>& bytes_of(const RegistrySetting& row) {
  return *static_cast<std::vector<uint8_t>*>(row.variable);
}

// Well-formed UTF-8 without a NUL.
bool valid_utf8(std::string_view text) {
  return text.find('\0') == std::string_view::npos && utf8_is_valid(text);
}

std::optional<uint32_t> parse_dword(std::string_view raw) {
  if (raw.empty() || raw.size() > 10) return std::nullopt;
  uint64_t value = 0;
  auto [end, ec] = std::from_chars(raw.data(), raw.data() + raw.size(), value);
  if (ec != std::errc() || end != raw.data() + raw.size() || value > UINT32_MAX)
    return std::nullopt;
  return static_cast<uint32_t>(value);
}

std::optional<std::vector<uint8_t>> parse_hex(std::string_view raw) {
  if (raw.size() % 2 != 0) return std::nullopt;
  std::vector<uint8_t> bytes(raw.size() / 2);
  for (size_t i = 0; i < bytes.size(); ++i) {
    int high = hex_digit_value(raw[2 * i]);
    int low = hex_digit_value(raw[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes[i] = static_cast<uint8_t>(high << 4 | low);
  }
  return bytes;
}

std::string format_hex(const std::vector<uint8_t>& bytes) {
  std::string text;
  text.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    text += kHexDigits[b >> 4];
    text += kHexDigits[b & 0x0F];
  }
  return text;
}

// Reads a settings file. 0 with values filled; -1 with errno set (ENOENT
// when there is no file).
int read_settings_file(const std::string& path, SettingsFileValues& values) {
  values.lines.clear();
  InputFile file;
  std::string text;
  if (!file.open(path) || !file.read_all(text)) return -1;
  settings_parse_text(text, values);
  return 0;
}

// The stored text of a row's live variable.
std::string encode_value(const RegistrySetting& row) {
  switch (row.type) {
    case REG_SZ:
      return settings_escape_text(text_of(row));
    case REG_DWORD:
      return std::to_string(number_of(row));
    case REG_BINARY:
      return format_hex(bytes_of(row));
  }
  return {};
}

// Puts a stored text into the row's live variable and saved copy; false
// when it is of the wrong type or size (nothing changed then).
bool decode_into(RegistrySetting& row, const std::string& raw) {
  switch (row.type) {
    case REG_SZ: {
      std::optional<std::string> text = settings_unescape_text(raw);
      if (!text || text->size() + 1 > row.size || !valid_utf8(*text)) return false;
      text_of(row) = *text;
      row.saved_text = *text;
      return true;
    }
    case REG_DWORD: {
      std::optional<uint32_t> number = parse_dword(raw);
      if (!number || *number < row.min_value || *number > row.max_value) return false;
      number_of(row) = *number;
      row.saved_number = *number;
      return true;
    }
    case REG_BINARY: {
      std::optional<std::vector<uint8_t>> bytes = parse_hex(raw);
      if (!bytes || bytes->size() != row.size) return false;
      bytes_of(row) = *bytes;
      row.saved_bytes = *bytes;
      return true;
    }
  }
  return false;
}

void set_default(RegistrySetting& row) {
  switch (row.type) {
    case REG_SZ:
      text_of(row) = setting_default_text(row);
      row.saved_text = text_of(row);
      break;
    case REG_DWORD:
      number_of(row) = row.default_number;
      row.saved_number = row.default_number;
      break;
    case REG_BINARY:
      bytes_of(row).assign(row.size, 0);
      row.saved_bytes = bytes_of(row);
      break;
  }
}

bool differs_from_saved(const RegistrySetting& row) {
  switch (row.type) {
    case REG_SZ:
      return text_of(row) != row.saved_text;
    case REG_DWORD:
      return number_of(row) != row.saved_number;
    case REG_BINARY:
      return bytes_of(row) != row.saved_bytes;
  }
  return false;
}

void update_saved(RegistrySetting& row) {
  switch (row.type) {
    case REG_SZ:
      row.saved_text = text_of(row);
      break;
    case REG_DWORD:
      row.saved_number = number_of(row);
      break;
    case REG_BINARY:
      row.saved_bytes = bytes_of(row);
      break;
  }
}

bool is_row_name(const RegistrySetting* table, size_t count, std::string_view name) {
  for (size_t i = 0; i < count; ++i)
    if (name == table[i].name) return true;
  return false;
}

bool is_secret_name(const RegistrySetting* table, size_t count, std::string_view name) {
  for (size_t i = 0; i < count; ++i)
    if (!table[i].stored_in_file && name == table[i].name) return true;
  // The web-service password is never kept in the file, whatever table is in use.
  return name == "SkybookPassword";
}

// Writes the settings file at SettingsKey: each row in table order, its new
// text when it is in `replace`, else the line the file holds now; then the
// named values outside the table as they are. Secrets are dropped.
int rewrite_file(const RegistrySetting* table, size_t count,
                 const std::vector<std::pair<size_t, std::string>>& replace) {
  SettingsFileValues current;
  if (read_settings_file(SettingsKey, current) != 0 && errno != ENOENT) return -1;
  std::string text;
  for (size_t i = 0; i < count; ++i) {
    const RegistrySetting& row = table[i];
    if (!row.stored_in_file) continue;
    const std::string* value = nullptr;
    for (const auto& [index, new_text] : replace)
      if (index == i) value = &new_text;
    if (!value) value = current.find(row.name);
    if (!value) continue;
    text += row.name;
    text += '=';
    text += *value;
    text += '\n';
  }
  for (const auto& [name, value] : current.lines) {
    if (is_row_name(table, count, name) || is_secret_name(table, count, name)) continue;
    text += name;
    text += '=';
    text += value;
    text += '\n';
  }
  std::error_code ec;
  std::filesystem::path folder = std::filesystem::path(SettingsKey).parent_path();
  if (!folder.empty() && !std::filesystem::exists(folder, ec)) {
    std::filesystem::create_directories(folder, ec);
    if (ec) return -1;
    ::chmod(folder.c_str(), 0700);
  }
  return write_file_replacing(SettingsKey, text, 0600, true);
}

bool file_holds_secret(const SettingsFileValues& values, const RegistrySetting* table,
                       size_t count) {
  for (const auto& line : values.lines)
    if (is_secret_name(table, count, line.first)) return true;
  return false;
}

std::string config_folder() {
  const char* dir = std::getenv("KESTRIX_CONFIG_DIR");
  if (dir && *dir) return dir;
  return user_config_folder() + "/kestrix";
}

// The value of a named setting in the user's file, if present.
std::optional<std::string> raw_named_value(std::string_view name) {
  SettingsFileValues values;
  if (read_settings_file(settings_file_path(), values) != 0) return std::nullopt;
  const std::string* raw = values.find(name);
  if (!raw) return std::nullopt;
  return *raw;
}

}  // namespace

void settings_parse_text(std::string_view text, SettingsFileValues& values) {
  values.lines.clear();
  LineReader reader(text);
  std::string_view line;
  while (reader.next(line)) {
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    size_t equals = line.find('=');
    if (equals == std::string_view::npos || equals == 0) continue;  // cannot be read: skipped
    values.lines.emplace_back(std::string(line.substr(0, equals)),
                              std::string(line.substr(equals + 1)));
  }
}

const std::string* SettingsFileValues::find(std::string_view name) const {
  for (const auto& line : lines)
    if (line.first == name) return &line.second;
  return nullptr;
}

std::string settings_file_path() {
  return config_folder() + "/settings.ini";
}

std::string settings_defaults_file_path() {
  std::lock_guard<std::mutex> lock(defaults_path_mutex);
  if (!defaults_path_override.empty()) return defaults_path_override;
  return "/etc/xdg/kestrix/settings.ini";
}

void settings_set_defaults_file_path(const std::string& path) {
  std::lock_guard<std::mutex> lock(defaults_path_mutex);
  defaults_path_override = path;
}

std::string settings_escape_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::optional<std::string> settings_unescape_text(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  for (size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if (c != '\\') {
      out += c;
      continue;
    }
    if (++i == raw.size()) return std::nullopt;
    switch (raw[i]) {
      case '\\':
        out += '\\';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      default:
        return std::nullopt;
    }
  }
  return out;
}

std::string setting_default_text(const RegistrySetting& row) {
  switch (row.default_kind) {
    case SETTING_DEFAULT_DOCUMENTS:
      return user_documents_folder();
    case SETTING_DEFAULT_FIRST_PORT: {
      std::vector<std::string> ports = serial_port_list();
      // With no port on the system "COM1" stays: it names the first port of
      // the list whenever one appears.
      return ports.empty() ? std::string(row.default_text) : ports.front();
    }
    case SETTING_DEFAULT_LITERAL:
      break;
  }
  return row.default_text;
}

void settings_reset_to_defaults() {
  for (RegistrySetting& row : SettingsTable) set_default(row);
  SettingsKey.clear();
  SettingsKeyCreated = 0;
  open_values.lines.clear();
}

void settings_read_from_key(const SettingsFileValues& key, RegistrySetting* table, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    RegistrySetting& row = table[i];
    const std::string* raw = row.stored_in_file ? key.find(row.name) : nullptr;
    if (!raw || !decode_into(row, *raw)) set_default(row);
  }
}

int settings_read_or_write_defaults(RegistrySetting* table, size_t count) {
  std::vector<std::pair<size_t, std::string>> defaults_written;
  for (size_t i = 0; i < count; ++i) {
    RegistrySetting& row = table[i];
    if (!row.stored_in_file) {
      set_default(row);
      continue;
    }
    const std::string* raw = open_values.find(row.name);
    if (raw && decode_into(row, *raw)) continue;
    set_default(row);
    defaults_written.emplace_back(i, encode_value(row));
  }
  // A missing or unreadable value is stored with its default at once, and a
  // secret found in the file is taken out of it; a command line changes nothing.
  bool purge = file_holds_secret(open_values, table, count);
  if (CommandLine || SettingsKey.empty() || (defaults_written.empty() && !purge)) return 0;
  return rewrite_file(table, count, defaults_written) == 0 ? 0 : -1;
}

int settings_open_and_load(const std::string& key_name, RegistrySetting* table, size_t count,
                           int* error_out) {
  SettingsKey.clear();
  SettingsKeyCreated = 0;
  open_values.lines.clear();
  for (size_t i = 0; i < count; ++i) set_default(table[i]);

  std::string path = settings_file_path();
  int error = 0;
  if (key_name.empty() || key_name.size() > 80) {
    error = EINVAL;
  } else if (read_settings_file(path, open_values) != 0) {
    error = errno;
    if (error == ENOENT) {
      // The folder must be usable for the write at exit.
      std::error_code ec;
      std::filesystem::path folder = std::filesystem::path(path).parent_path();
      std::filesystem::file_status status = std::filesystem::status(folder, ec);
      if (std::filesystem::exists(status) && !std::filesystem::is_directory(status)) {
        error = ENOTDIR;
      } else if (!std::filesystem::exists(status)) {
        // A missing folder is made at the first write, unless a part of its
        // path is not a folder.
        for (std::filesystem::path p = folder.parent_path(); !p.empty() && p != p.parent_path();
             p = p.parent_path()) {
          std::filesystem::file_status s = std::filesystem::status(p, ec);
          if (std::filesystem::exists(s)) {
            if (!std::filesystem::is_directory(s)) error = ENOTDIR;
            break;
          }
        }
      }
    }
  }
  if (error != 0 && error != ENOENT) {
    if (error_out) *error_out = error;
    open_values.lines.clear();
    return -1;
  }
  SettingsKey = path;
  if (error == ENOENT) {
    SettingsKeyCreated = 1;
    SettingsFileValues machine_defaults;
    if (read_settings_file(settings_defaults_file_path(), machine_defaults) == 0)
      settings_read_from_key(machine_defaults, table, count);
    return 0;
  }
  return settings_read_or_write_defaults(table, count);
}

int settings_write_changed(RegistrySetting* table, size_t count) {
  if (CommandLine || SettingsKey.empty()) return 0;
  std::vector<std::pair<size_t, std::string>> changed;
  for (size_t i = 0; i < count; ++i) {
    RegistrySetting& row = table[i];
    if (!row.stored_in_file) continue;
    if (SettingsKeyCreated || differs_from_saved(row)) changed.emplace_back(i, encode_value(row));
  }
  SettingsFileValues current;
  bool purge =
      read_settings_file(SettingsKey, current) == 0 && file_holds_secret(current, table, count);
  if (changed.empty() && !purge) return 0;
  if (rewrite_file(table, count, changed) != 0) return -1;  // not reported
  for (const auto& item : changed) update_saved(table[item.first]);
  SettingsKeyCreated = 0;
  return static_cast<int>(changed.size());
}

int settings_save_and_close(RegistrySetting* table, size_t count) {
  if (SettingsKey.empty()) return 0;
  int written = settings_write_changed(table, count);
  SettingsKey.clear();
  open_values.lines.clear();
  return written;
}

int settings_load() {
  int error = 0;
  if (settings_open_and_load("Kestrix", SettingsTable, kSettingsCount, &error) != 0) return error;
  return 0;
}

void settings_save() {
  if (CommandLine) return;
  settings_save_and_close(SettingsTable, kSettingsCount);
}

std::string settings_text(std::string_view name, std::string_view default_value) {
  std::optional<std::string> raw = raw_named_value(name);
  if (raw) {
    std::optional<std::string> text = settings_unescape_text(*raw);
    if (text && valid_utf8(*text)) return *text;
  }
  return std::string(default_value);
}

uint32_t settings_dword(std::string_view name, uint32_t default_value) {
  std::optional<std::string> raw = raw_named_value(name);
  if (raw) {
    std::optional<uint32_t> number = parse_dword(*raw);
    if (number) return *number;
  }
  return default_value;
}

std::vector<uint8_t> settings_bytes(std::string_view name,
                                    const std::vector<uint8_t>& default_value) {
  std::optional<std::string> raw = raw_named_value(name);
  if (raw && !raw->empty()) {
    std::optional<std::vector<uint8_t>> bytes = parse_hex(*raw);
    if (bytes) return *bytes;
  }
  return default_value;
}

namespace {
// The folder and port defaults depend on the user and the machine; the
// variables start with them so that code which runs before the settings are
// loaded (and tests) sees the built-in defaults.
struct InitialDefaults {
  InitialDefaults() {
    for (RegistrySetting& row : SettingsTable) set_default(row);
  }
} initial_defaults;
}  // namespace

}  // namespace kestrix

// The IGC functions that reach files, settings and the program's state: the
// "Open log" and command-line readers and the security key from the settings.
#include <cerrno>
#include <new>

#include "core/encoding.h"
#include "core/file_dialogs.h"
#include "core/messages.h"
#include "core/program_state.h"
#include "core/settings.h"
#include "formats/igc_reader.h"
#include "formats/igc_security.h"

namespace kestrix {

IgcSecurityKey igc_security_key() {
  const IgcSecurityKey& builtin = igc_builtin_security_key();
  IgcSecurityKey key = builtin;
  const uint32_t mix = settings_dword(kIgcSecurityMixSetting, builtin.mixing_byte);
  if (mix <= 0xFF) key.mixing_byte = static_cast<uint8_t>(mix);
  const std::vector<uint8_t> fallback(builtin.bit_table.begin(), builtin.bit_table.end());
  const std::vector<uint8_t> table = settings_bytes(kIgcSecurityBitTableSetting, fallback);
  if (table.size() == key.bit_table.size()) {
    IgcSecurityKey candidate = key;
    std::copy(table.begin(), table.end(), candidate.bit_table.begin());
    if (igc_security_key_valid(candidate)) key = candidate;
  }
  return key;
}

void igc_keep_instrument_text(std::string_view text, const TrackRead& read) {
  std::string().swap(InstrumentIgcText);
  try {
    InstrumentIgcText.assign(text);
  } catch (const std::bad_alloc&) {
    std::string().swap(InstrumentIgcText);
  }
  InstrumentIgcFirstTime = read.records.empty() ? 0 : read.records.front().time.seconds;
  InstrumentIgcSerial = read.recorder_serial;
  InstrumentIgcMaker = read.recorder_maker;
}

int igc_read_track(WindowHandle owner, const char* text, size_t length, TrackLog& points,
                   int32_t& signature_state, int32_t& times_utc) {
  const std::string_view bytes(text, length);
  TrackRead read = igc_parse_track(bytes);
  if (!read.failed()) igc_keep_instrument_text(bytes, read);
  return track_read_show(owner, kIgcReadCaption, std::move(read), points, signature_state,
                         times_utc);
}

std::optional<TrackLog> igc_read_file(WindowHandle owner, int& count) {
  count = 0;
  const std::string base = CommandLine ? CommandLine->file_name : std::string();
  if (file_name_too_long(base)) {
    msg_error(owner, "File name too long", kIgcReadCaption);
    return std::nullopt;
  }
  std::string text;
  if (!read_whole_file(owner, base + ".igc",
                       {.size = "Error opening IGC Log File",
                        .read = "IGC track log file read error",
                        .empty_caption = kIgcReadCaption,
                        .memory = "Memory allocation error"},
                       text)) {
    return std::nullopt;
  }
  TrackRead read = igc_parse_track(text);
  if (read.failed()) {
    msg_error(owner, read.error, kIgcReadCaption);
    return std::nullopt;
  }
  count = static_cast<int>(read.records.size());
  return std::move(read.records);
}

}  // namespace kestrix

// The pure pieces of the LogIt / Tracklogger loggers: their command
// sentences (the MLR command language), the "TRACKLOGGER" point count reply
// and the product texts. The identification reply and the packets are the
// MLR parsers with the LogIt rules (drivers/mlr/mlr_protocol.h).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace kestrix {

inline constexpr std::string_view kLogitErase = "$PMLR,99,00,02B5\r\n";
inline constexpr std::string_view kLogitAskPointCount = "$PMLR,58,00,02B0\r\n";
// The 4800-baud sentence is sent as the logger knows it: its check field
// reads 0388 (its sum would be 0399).
inline constexpr std::string_view kLogitSendAt4800 = "$PMLR,24,02,0110,0388\r\n";

// The transfer rate of a variant: 115200, 57600, 38400, 19200, else 4800.
uint32_t logit_transfer_rate(int32_t variant);
// The sentence that starts the transfer at that rate.
std::string logit_baud_sentence(int32_t variant);
// "$PMLR,59,<point>,<sum>\r\n": resume from that point.
std::string logit_resume_sentence(int64_t point);
// The name write: "$PMLR,IDGPS,01,<name>,       *00\r\n"; the name keeps at
// most 9 printable ASCII characters other than ',', '*' and '$'.
std::string logit_name_sentence(std::string_view name);

// "$PMLR,NUMTRACKPOINTS,<digits>*hh\r?", byte by byte: 1 more, 0 complete
// (count() holds the number), or an error (-2 CR or LF in the number, -3 a
// non-digit, -4 too large, -5 CR or LF in the checksum, -6 a non-hex digit,
// -7 no CR, -8 the checksum differs).
class LogitPointCountParser {
 public:
  int byte(uint8_t value);
  void restart();
  int64_t count() const { return count_; }

 private:
  int state_ = 0;
  size_t matched_ = 0;
  int64_t number_ = 0;
  int64_t count_ = 0;
  uint8_t sum_ = 0;
  uint8_t received_ = 0;
};

// What the identification fields say, with blanks collapsed.
struct LogitIdentity {
  std::array<std::string, 4> fields;  // model, user name, serial number, software
  std::string product_text;           // "<model> <software, 4 characters> (<user>)"
  std::string product_line;           // "<model>: <serial>"
  bool tracklogger = false;           // the model that counts and resumes
};
LogitIdentity logit_identity(const std::array<std::string, 5>& fields);

inline constexpr int kLogitResumeLimit = 20;

}  // namespace kestrix

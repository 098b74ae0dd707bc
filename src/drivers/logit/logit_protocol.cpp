/*
 * Builds the sentences a LogIt logger is sent, decodes its point count reply byte by byte and
 * turns the identification fields into display texts. The sentence builders and logit_identity
 * keep no state. The point count parser carries its progress from byte to byte and restarts itself
 * after a complete reply or an error, so the next reply can be fed straight in.
 */
#include "drivers/logit/logit_protocol.h"

#include "core/encoding.h"
#include "core/text_parse.h"
#include "drivers/mlr/mlr_protocol.h"

namespace kestrix {

uint32_t logit_transfer_rate(int32_t variant) {
  switch (variant) {
    case 115200:
    case 57600:
    case 38400:
    case 19200:
      return static_cast<uint32_t>(variant);
    default:
      return 4800;
  }
}

std::string logit_baud_sentence(int32_t variant) {
  switch (logit_transfer_rate(variant)) {
    case 115200:
      return mlr_command("$PMLR,24,02,0103,");
    case 57600:
      return mlr_command("$PMLR,24,02,0102,");
    case 38400:
      return mlr_command("$PMLR,24,02,0101,");
    case 19200:
      return mlr_command("$PMLR,24,02,0100,");
    default:
      // Bypasses mlr_command, which would work out the sum and so replace the fixed check field.
      return std::string(kLogitSendAt4800);
  }
}

std::string logit_resume_sentence(int64_t point) {
  return mlr_command("$PMLR,59," + std::to_string(point) + ",");
}

std::string logit_name_sentence(std::string_view name) {
  std::string clean;
  for (const char c : name) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u >= 0x7F || c == ',' || c == '*' || c == '$') continue;
    // The length test comes after the filter, so dropped characters use up none of the nine
    // places: "AB,CDEFGHIJ" gives "ABCDEFGHI".
    if (clean.size() < 9) clean.push_back(c);
  }
  return "$PMLR,IDGPS,01," + clean + ",       *00\r\n";
}

namespace {
constexpr std::string_view kCountPrefix = "$PMLR,NUMTRACKPOINTS,";
}  // namespace

void LogitPointCountParser::restart() {
  state_ = 0;
  matched_ = 0;
  number_ = 0;
  sum_ = 0;
  received_ = 0;
}

int LogitPointCountParser::byte(uint8_t value) {
  const char c = static_cast<char>(value);
  auto fail = [this](int code) {
    restart();
    return code;
  };
  switch (state_) {
    case 0:
      if (c == kCountPrefix[matched_]) {
        if (matched_ > 0) sum_ ^= value;
        if (++matched_ == kCountPrefix.size()) state_ = 1;
        return 1;
      }
      // The prefix holds '$' only at its start, so after a mismatch the current byte can at best
      // be the first character of a new match.
      restart();
      if (c == '$') matched_ = 1;
      return 1;
    case 1:
      if (c == '*') {
        state_ = 2;
        return 1;
      }
      if (c == '\r' || c == '\n') return fail(-2);
      if (!ascii_is_digit(c)) return fail(-3);
      // Keeps the result within 32 bits: from 214748362 a further 9 gives 2147483629, still below
      // 2147483647.
      if (number_ > 214748362) return fail(-4);
      sum_ ^= value;
      number_ = number_ * 10 + (c - '0');
      return 1;
    case 2:
    case 3: {
      if (c == '\r' || c == '\n') return fail(-5);
      const int digit = hex_digit_value(c);
      if (digit < 0) return fail(-6);
      received_ = static_cast<uint8_t>((received_ << 4) | digit);
      ++state_;
      return 1;
    }
    case 4:
      if (c != '\r') return fail(-7);
      state_ = 5;
      return 1;
    // Whatever byte follows the CR brings the verdict. The results are copied out first because
    // restart() clears them; count_ changes only when the sums agree.
    default: {
      const bool matches = received_ == sum_;
      const int64_t number = number_;
      restart();
      if (!matches) return -8;
      count_ = number;
      return 0;
    }
  }
}

LogitIdentity logit_identity(const std::array<std::string, 5>& fields) {
  LogitIdentity out;
  for (size_t i = 0; i < 4; ++i) {
    out.fields[i] = fields[i];
    collapse_blanks(out.fields[i]);
  }
  const std::string& model = out.fields[0];
  out.product_text = model + " " + std::string(utf8_prefix_characters(out.fields[3], 4)) + " (" +
                     out.fields[1] + ")";
  out.product_line = model + ": " + out.fields[2];
  out.tracklogger = model == "TRACKLOGGER";
  return out;
}

}  // namespace kestrix

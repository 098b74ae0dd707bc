// The pure pieces of the MLR family protocol (MLR receivers, Digifly, CPilot
// and CoMo instruments): the "$PMLR" command sentences with their 16-bit
// sum, the IDGPS identification reply, the model and version rules, the
// binary 0x8B packets with their track and waypoint records, and the
// "$GPWPL" waypoint sentences both ways. The LogIt / Tracklogger loggers use
// the same command sentences.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/records.h"

namespace kestrix {

// ---- Command sentences -------------------------------------------------------------

inline constexpr std::string_view kMlrIdentify = "$PMLR,26,01,01,0339\r\n";
inline constexpr std::string_view kMlrStop = "$PMLR,06,00,02A9\r\n";
inline constexpr std::string_view kMlrSendTrack = "$PMLR,24,02,0101,0399\r\n";
inline constexpr std::string_view kMlrSendWaypoints = "$PMLR,24,02,0301,039B\r\n";

// The last field of a command: the 16-bit sum of every character from '$'
// up to the comma before it, as four upper-case hexadecimal digits.
std::string mlr_command_sum(std::string_view text);
// A command sentence with its sum and CR LF: "$PMLR,24,02,0101," -> "...,0399\r\n".
std::string mlr_command(std::string_view text_through_last_comma);

// ---- Identification ----------------------------------------------------------------

inline constexpr size_t kMlrFieldLength = 40;

// What an identification reply holds and how its parser counts its errors.
struct IdgpsRules {
  int field_count = 5;
  std::array<size_t, 5> field_limits = {kMlrFieldLength, kMlrFieldLength, kMlrFieldLength,
                                        kMlrFieldLength, kMlrFieldLength};
  // MLR: a CR or LF in field k is -(2k - 1), longer fields are cut, the
  // checksum errors are -11 .. -14. LogIt: a CR or LF in field k is -2k, a
  // field too long -(2k + 1), the checksum errors -10 .. -13, and a reply
  // whose software field reads "1.02" passes without its checksum.
  bool logit = false;
};
inline constexpr IdgpsRules kMlrIdgpsRules{};
inline constexpr IdgpsRules kLogitIdgpsRules{4, {20, 20, 20, 40, 0}, true};

// The IDGPS reply "$PMLR,IDGPS,01,f1,f2,f3,f4[,f5]*hh\r?", byte by byte.
class MlrIdgpsParser {
 public:
  explicit MlrIdgpsParser(const IdgpsRules& rules = kMlrIdgpsRules) : rules_(rules) {}
  // 1 more wanted, 0 the reply is complete, negative an error (see
  // IdgpsRules). After an error or a complete reply the parser starts again
  // with the next byte.
  int byte(uint8_t value);
  void restart();
  // The fields as received (Latin-1 decoded, control characters blanked).
  std::array<std::string, 5> fields() const;

 private:
  IdgpsRules rules_;
  int state_ = 0;  // 0 prefix, 1 fields, 2 first check digit, 3 second, 4 CR, 5 last byte
  size_t matched_ = 0;
  int field_ = 0;
  bool leading_ = true;
  std::array<std::string, 5> raw_;
  uint8_t sum_ = 0;
  uint8_t received_ = 0;
};

struct MlrVersion {
  int major = 0;
  int minor = 0;
};
// "2.7" -> 2.7, "2.70" and "2.7b" -> 2.70; digits beyond the type's range saturate.
MlrVersion mlr_parse_version(std::string_view text);

// What the identification says of the instrument.
struct MlrIdentity {
  std::string model;         // "Digifly", "CPilot", "CoMo", "MLR"
  std::string product_text;  // "MLR <field 5> SW2.07"
  std::string product_line;  // "MLR: <field 3>"
  std::string identity;      // field 1
  MlrVersion version;
  bool sp24_correction = false;       // every downloaded time 14 s earlier
  bool competition_waypoints = true;  // field 1 begins neither "DGIFLY" nor "COMO"
};
MlrIdentity mlr_identity(const std::array<std::string, 5>& fields);

// ---- Binary packets ----------------------------------------------------------------

enum MlrPacketKind {
  MLR_PACKET_START = 1,
  MLR_PACKET_DATA = 2,
  MLR_PACKET_END = 3,
  MLR_PACKET_RESUME = 4,
};

inline constexpr size_t kMlrTrackRecordSize = 18;
inline constexpr size_t kMlrWaypointRecordSize = 22;

// The packets of a transfer and how their parser answers what does not fit.
struct PacketRules {
  uint8_t type = 'T';
  uint8_t version = 0x01;
  int max_count = 27;
  size_t record_size = kMlrTrackRecordSize;
  bool resume_packets = false;  // 'R' + "ESTART"
  // A header byte that does not fit: 0 looks for 0x8B again from that byte;
  // otherwise these errors (type, version, kind, the letters of the start,
  // end and resume words).
  int type_error = 0, version_error = 0, kind_error = 0;
  int start_word_error = 0, end_word_error = 0, resume_word_error = 0;
  int count_error = -1, sum_error = -2, cr_error = -3, lf_error = -4;
};
inline constexpr PacketRules kMlrTrackPackets{};
inline constexpr PacketRules kMlrWaypointPackets{'W', 0x02, 23, kMlrWaypointRecordSize};
inline constexpr PacketRules kLogitTrackPackets{
    'T', 0x01, 16, kMlrTrackRecordSize, true, -2, -3, -4, -5, -6, -7, -8, -9, -10, -10};

struct MlrPacket {
  MlrPacketKind kind = MLR_PACKET_DATA;
  uint8_t sequence = 0;
  int count = 0;
  std::vector<uint8_t> records;  // count records
};

// The instrument's packets, byte by byte: 0 more wanted, a packet kind when
// one is complete (packet() holds it), or a format error (PacketRules).
class MlrPacketParser {
 public:
  explicit MlrPacketParser(const PacketRules& rules) : rules_(rules) {}
  explicit MlrPacketParser(bool waypoints)
      : rules_(waypoints ? kMlrWaypointPackets : kMlrTrackPackets) {}
  int byte(uint8_t value);
  const MlrPacket& packet() const { return packet_; }
  void restart();

 private:
  // A header byte that does not fit: 0 (looking for 0x8B again) or the error.
  int mismatch(uint8_t value, int error);
  void restart_with(uint8_t value);
  PacketRules rules_;
  int state_ = 0;
  size_t word_at_ = 0;
  std::string_view word_;
  int word_error_ = 0;
  size_t needed_ = 0;
  uint16_t sum_ = 0;
  uint16_t received_ = 0;
  MlrPacket packet_;
};

// A track record: 0 with the point; -5 a time outside the time base, -6 a
// position beyond the globe. `record_number` is the record's own count.
int mlr_decode_track_record(std::span<const uint8_t> record, bool sp24_correction,
                            uint16_t& record_number, TrackPoint& point, bool& segment_start);
// A waypoint record: 0 with the waypoint (ID trimmed and in the program's ID
// characters); 1 a record without an ID (skipped); -6 a position beyond the globe.
int mlr_decode_waypoint_record(std::span<const uint8_t> record, uint32_t now, Waypoint& out);

// ---- "$GPWPL" sentences --------------------------------------------------------------

// The instrument's sentences, byte by byte: 1 more wanted, 0 a sentence is
// complete (its position and name field are held), or a format error (see
// the .cpp). After an error or a sentence the parser starts again.
class MlrGpwplParser {
 public:
  int byte(uint8_t value);
  void restart();
  const GeoSemi& position() const { return position_; }
  const std::string& name_field() const { return name_; }

 private:
  int number_byte(char c, int limit, int overflow_error, int int_error, int fraction_error,
                  bool latitude);
  int take_position();
  int state_ = 0;
  size_t matched_ = 0;
  double integer_ = 0;
  double fraction_ = 0;
  double scale_ = 1;
  double latitude_ = 0;
  double longitude_ = 0;
  GeoSemi position_;
  std::string name_;
  uint8_t sum_ = 0;
  int received_ = 0;
};

// The ID and name of a "$GPWPL" name field: 0, -5 a character that cannot
// be in an ID (the end of the field included), -6 no ID.
int mlr_split_name_field(std::string_view field, std::string& id, std::string& name);

// The upload sentence of a waypoint (ID and name lose the sentence's
// framing characters and what is not ASCII).
std::string mlr_gpwpl_sentence(const Waypoint& waypoint);

}  // namespace kestrix

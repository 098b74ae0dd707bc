// Brauniger/Flytec instrument bytes through every sentence decoder: the
// product and flight-list lines, a flight's IGC text, the waypoint stream,
// the airspace sentences and the upload acknowledgement.
#include <cstdint>
#include <string>

#include "drivers/brauniger/brauniger_ctr.h"
#include "drivers/brauniger/brauniger_protocol.h"

namespace {

void check_waypoint(const kestrix::BraunigerWaypointParser& parser) {
  kestrix::Waypoint w;
  if (!kestrix::brauniger_waypoint_from_parser(parser, 0, w)) return;
  if (w.id.empty() || w.id.size() > 6 || w.name.size() > 160) __builtin_trap();
  for (char c : w.id) {
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-')) __builtin_trap();
  }
  // What was read goes back out as one framed sentence.
  std::string sent = kestrix::brauniger_waypoint_upload_sentence(w);
  if (sent.find('\r') != sent.size() - 2 || sent.find('$', 1) != std::string::npos) {
    __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kestrix::BraunigerLineAssembler lines(80);
  kestrix::BraunigerIgcReceiver receiver;
  bool receiving = true;
  kestrix::BraunigerWaypointParser waypoints;
  kestrix::BraunigerSentenceParser sentences;
  kestrix::BraunigerCtrDownload airspaces;
  bool ctr_open = true;
  kestrix::BraunigerAckParser ack;
  for (size_t i = 0; i < size; ++i) {
    const uint8_t byte = data[i];
    if (lines.feed(byte)) {
      if (lines.line().size() > 80) __builtin_trap();
      kestrix::BraunigerProduct product;
      if (kestrix::brauniger_decode_product(lines.line(), product) == 1) {
        if (product.pilot_name.empty()) __builtin_trap();
        kestrix::brauniger_flight_list_available(product);
        kestrix::brauniger_identity(product);
      }
      kestrix::BraunigerFlightListEntry entry;
      std::string error;
      kestrix::brauniger_decode_flight_list_line(lines.line(), entry, error);
    }
    if (receiving && receiver.feed(byte) < 0) receiving = false;
    int w = kestrix::brauniger_waypoint_byte(waypoints, byte);
    if (w == 0) check_waypoint(waypoints);
    if (w < 0) waypoints = {};
    int s = kestrix::brauniger_sentence_byte(sentences, byte);
    if (s == 0 && ctr_open) {
      if (sentences.sentence.size() > kestrix::kBraunigerCtrSentenceLimit) __builtin_trap();
      int r = kestrix::brauniger_parse_ctr_sentence(airspaces, sentences.sentence);
      if (r < -41 || r > 1) __builtin_trap();
      if (r <= 0) ctr_open = false;
    }
    kestrix::brauniger_ctr_ack_byte(ack, byte);
  }
  for (const kestrix::TrackPoint& p : receiver.points) {
    if (p.position.latitude > 1073741824 || p.position.latitude < -1073741824) __builtin_trap();
  }
  // Every airspace read goes back out as lines the parser accepts again.
  for (const kestrix::AirspaceRecord& a : airspaces.airspaces) {
    const int lines_count = kestrix::brauniger_ctr_line_count(a);
    std::string name = kestrix::brauniger_format_ctr_name(lines_count, 0, a);
    if (name.size() > 80) __builtin_trap();
    for (const kestrix::AirspaceElement& e : a.elements) {
      if (kestrix::brauniger_format_ctr_point(lines_count, 2, e.latitude, e.longitude, 'P').size() >
          80) {
        __builtin_trap();
      }
    }
  }
  return 0;
}

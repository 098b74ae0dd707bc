#include "formats/pilot_list.h"

#include <vector>

#include "core/encoding.h"
#include "core/line_reader.h"
#include "core/text_parse.h"
#include "core/xml.h"
#include "formats/xml_events.h"

namespace kestrix {
namespace {

constexpr const char* kNoPilots = "No pilots found";

std::string numbered(const char* templ, size_t number) {
  return format_percent_template(templ, static_cast<long long>(number));
}

// A name from a file as the list keeps it: UTF-8 (Windows-1252 when it is
// not), at most 79 characters.
std::string list_name(std::string_view text) {
  const std::string utf8 = file_text_to_utf8(text);
  return std::string(utf8_prefix_characters(utf8, kPilotNameChars));
}

PilotListRead finished(PilotArray pilots) {
  if (pilots.empty()) return PilotListRead::fail(kNoPilots);
  return PilotListRead::of(std::move(pilots));
}

// ---- CSV ----

// The fields of one line, at most 7; text behind a seventh comma is dropped.
std::vector<std::string> csv_fields(std::string_view line) {
  std::vector<std::string> fields;
  size_t i = 0;
  while (fields.size() < 7) {
    std::string field;
    while (i < line.size() && line[i] == ' ') ++i;
    if (i < line.size() && line[i] == '"') {
      // A quoted field: "" is a quote; a comma inside belongs to the text.
      for (++i; i < line.size(); ++i) {
        if (line[i] == '"') {
          if (i + 1 < line.size() && line[i + 1] == '"') {
            field.push_back('"');
            ++i;
          } else {
            ++i;
            break;
          }
        } else {
          field.push_back(line[i]);
        }
      }
    }
    while (i < line.size() && line[i] != ',') field.push_back(line[i++]);
    collapse_blanks(field);
    fields.push_back(std::move(field));
    if (i >= line.size()) break;
    ++i;  // the comma
  }
  return fields;
}

bool equals_name_ignoring_case(std::string_view text) {
  if (text.size() != 4) return false;
  const char* name = "name";
  for (size_t i = 0; i < 4; ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != name[i]) return false;
  }
  return true;
}

// CompId and CivlId: empty is -1, a negative number too.
bool csv_number(const std::vector<std::string>& fields, size_t index, int32_t& out) {
  out = -1;
  if (index >= fields.size() || fields[index].empty()) return true;
  int32_t value = 0;
  if (parse_signed_int(fields[index], value) != 0) return false;
  out = value < 0 ? -1 : value;
  return true;
}

// ---- XML ----

// An attribute text with its whitespace collapsed; empty when blank.
std::string collapsed_attributes(const char* attributes) {
  std::string text = attributes ? attributes : "";
  xml_collapse_whitespace(text);
  return text;
}

// The attribute's value with the XML entities decoded; false when missing.
bool attribute_text(std::string_view attributes, std::string_view name, size_t capacity,
                    std::string& out) {
  std::string raw;
  if (xml_attr_string(attributes, name, raw, capacity) != 0) return false;
  out = xml_unescape_text(raw);
  return true;
}

// A number attribute: -1 when missing; false when malformed or negative.
bool attribute_number(std::string_view attributes, std::string_view name, int32_t& out) {
  int32_t value = 0;
  const int r = xml_attr_int(attributes, name, value);
  if (r == -1) {
    out = -1;
    return true;
  }
  if (r != 0 || value < 0) return false;
  out = value;
  return true;
}

bool attribute_present(std::string_view attributes, std::string_view name) {
  std::string raw;
  return xml_attr_string(attributes, name, raw, 2) == 0;
}

}  // namespace

PilotListRead pilot_list_parse_csv(std::string_view text) {
  PilotArray pilots;
  LineReader lines(text, CrRule::kStripTrailing);
  std::string_view whole;
  while (lines.next(whole)) {
    // A CR alone ends a line too.
    size_t start = 0;
    while (start <= whole.size()) {
      size_t end = whole.find('\r', start);
      if (end == std::string_view::npos) end = whole.size();
      const std::string_view line = whole.substr(start, end - start);
      start = end + 1;
      if (line.empty()) continue;
      const std::vector<std::string> fields = csv_fields(line);
      if (fields.empty() || fields[0].empty()) continue;
      if (pilots.empty() && equals_name_ignoring_case(fields[0])) continue;
      Pilot pilot;
      pilot.name = list_name(fields[0]);
      if (!csv_number(fields, 1, pilot.comp_id)) {
        return PilotListRead::fail("Bad CompId number", lines.line_number());
      }
      if (!csv_number(fields, 2, pilot.civl_id)) {
        return PilotListRead::fail("Bad CivlId number", lines.line_number());
      }
      for (size_t d = 0; d < kPilotDeviceSlots; ++d) {
        if (3 + d < fields.size()) {
          pilot.devices[d] = std::string(utf8_truncate(fields[3 + d], kPilotDeviceChars));
        }
      }
      pilots.push_back(std::move(pilot));
    }
  }
  return finished(std::move(pilots));
}

PilotListRead pilot_list_parse_fsdb(char* text) {
  enum State { kStart, kInFs, kInTasks, kInParticipants, kInParticipant, kInCivlPilot, kDone };
  State state = kStart;
  PilotArray pilots;
  std::string participant;  // its attribute text
  std::string civl_pilot;   // the nested FsCivlPilot's attribute text
  std::string error;
  XmlElementWalk walk(text);
  const int walked = xml_walk_events(walk, error, [&](const XmlEvent& e) -> int {
    const bool open = e.kind == XmlEvent::kOpen;
    switch (state) {
      case kStart:
        if (open && e.name == "Fs") state = kInFs;
        break;
      case kInFs:
        if (open && e.name == "FsTasks") {
          state = kInTasks;
        } else if (open && e.name == "FsParticipants") {
          state = kInParticipants;
        } else if (!open && e.name == "Fs") {
          state = kDone;
        }
        break;
      case kInTasks:
        if (!open && e.name == "FsTasks") state = kInFs;
        break;
      case kInParticipants:
        if (open && e.name == "FsParticipant") {
          participant = e.attributes ? e.attributes : "";
          civl_pilot.clear();
          state = kInParticipant;
        } else if (!open && e.name == "FsParticipants") {
          state = kDone;
        }
        break;
      case kInParticipant:
        if (open && e.name == "FsCivlPilot") {
          civl_pilot = e.attributes ? e.attributes : "";
          state = kInCivlPilot;
        } else if (!open && e.name == "FsParticipant") {
          const size_t number = pilots.size() + 1;
          const std::string attributes = collapsed_attributes(participant.c_str());
          if (attributes.empty()) {
            error = numbered("Missing data for pilot % in list", number);
            return -1;
          }
          Pilot pilot;
          std::string name;
          if (!attribute_text(attributes, "name", 80, name) || name.empty()) {
            error = numbered("Missing name for pilot % in list", number);
            return -1;
          }
          pilot.name = list_name(name);
          if (!attribute_number(attributes, "id", pilot.comp_id)) {
            error = numbered("Bad/missing comp. ID for pilot % in list", number);
            return -1;
          }
          bool civl_ok = true;
          if (attribute_present(attributes, "CIVLID")) {
            // Present but empty is an error too.
            civl_ok = attribute_number(attributes, "CIVLID", pilot.civl_id) && pilot.civl_id >= 0;
          } else {
            const std::string nested = collapsed_attributes(civl_pilot.c_str());
            if (!nested.empty()) civl_ok = attribute_number(nested, "id", pilot.civl_id);
          }
          if (!civl_ok) {
            error = numbered("Bad CIVL ID for pilot % in list", number);
            return -1;
          }
          pilots.push_back(std::move(pilot));
          state = kInParticipants;
        }
        break;
      case kInCivlPilot:
        if (!open && e.name == "FsCivlPilot") state = kInParticipant;
        break;
      case kDone:
        break;
    }
    return 0;
  });
  if (walked != 0) return PilotListRead::fail(error);
  return finished(std::move(pilots));
}

PilotListRead pilot_list_parse_race(char* text) {
  int state = 0;  // 0 before the table, 1 in it, 2 in a row, 10 after a row without attributes
  PilotArray pilots;
  std::string row;
  std::string error;
  XmlElementWalk walk(text);
  walk.open_outer("RACE");
  const int walked = xml_walk_events(walk, error, [&](const XmlEvent& e) -> int {
    if (e.name != "tblPilot") return 0;
    const bool has_attributes = e.attributes != nullptr && e.attributes[0] != '\0';
    if (e.kind == XmlEvent::kOpen) {
      if (state == 0 && !has_attributes) {
        state = 1;
      } else if (state == 1) {
        row = has_attributes ? e.attributes : "";
        state = has_attributes ? 2 : 10;
      }
      return 0;
    }
    if (state != 2) return 0;
    state = 1;
    const size_t number = pilots.size() + 1;
    const std::string attributes = collapsed_attributes(row.c_str());
    if (attributes.empty()) {
      error = numbered("Missing data for pilot % in list", number);
      return -1;
    }
    std::string first, last;
    attribute_text(attributes, "pilFirstName", 99, first);
    if (first.size() > 80) {
      error = numbered("Name too long for pilot % in list", number);
      return -1;
    }
    attribute_text(attributes, "pilLastName", 99, last);
    std::string name = first;
    if (!name.empty()) name.push_back(' ');
    name += std::string(utf8_truncate(last, 98 - name.size()));
    if (first.empty() && last.empty()) {
      error = numbered("Missing name for pilot % in list", number);
      return -1;
    }
    Pilot pilot;
    pilot.name = list_name(name);
    if (!attribute_number(attributes, "pilNumber", pilot.comp_id)) {
      error = numbered("Bad/missing pilot ID for pilot % in list", number);
      return -1;
    }
    if (!attribute_number(attributes, "pilIDGlobal", pilot.civl_id)) {
      error = numbered("Bad/missing CIVL ID for pilot % in list", number);
      return -1;
    }
    pilots.push_back(std::move(pilot));
    return 0;
  });
  if (walked != 0) return PilotListRead::fail(error);
  return finished(std::move(pilots));
}

PilotListRead pilot_list_parse(std::string_view bytes, const char** caption) {
  if (caption) *caption = kDecodingPilotListCaption;
  std::string text(bytes.substr(0, bytes.find('\0')));
  char* cursor = text.data();
  char* tag = nullptr;
  char* attributes = nullptr;
  char* before = nullptr;
  const int r = xml_next_tag(cursor, tag, &attributes, &before);
  if (r < 0) return pilot_list_parse_csv(bytes);
  auto file_fail = [&](const char* message) {
    if (caption) *caption = kReadPilotListCaption;
    return PilotListRead::fail(message);
  };
  std::string_view name(tag);
  // "<?xml?>" without attributes keeps its closing '?' in the name.
  if (name.size() > 1 && name.front() == '?' && name.back() == '?') name.remove_suffix(1);
  if (name == "RACE") {
    if (!xml_text_before_is_bom(before))
      return file_fail("Unknown BOM before opening tag '<RACE>'");
    return pilot_list_parse_race(cursor);
  }
  if (name == "?xml") {
    if (!xml_text_before_is_bom(before))
      return file_fail("Unknown BOM before opening tag '<?xml>'");
    return pilot_list_parse_fsdb(cursor);
  }
  return file_fail("Missing opening tag '<?xml>'");
}

namespace {

std::string csv_field(std::string_view text) {
  std::string clean;
  for (char c : text) clean.push_back(static_cast<unsigned char>(c) < 0x20 ? ' ' : c);
  if (clean.find_first_of(",\"") == std::string::npos) return clean;
  std::string quoted = "\"";
  for (char c : clean) {
    if (c == '"') quoted.push_back('"');
    quoted.push_back(c);
  }
  quoted.push_back('"');
  return quoted;
}

}  // namespace

std::string pilot_list_csv_text(const PilotArray& pilots) {
  std::string text = "Name,CompId,CivlId";
  for (int d = 1; d <= 4; ++d) text += ",Device" + std::to_string(d);
  text += "\r\n";
  for (const Pilot& pilot : pilots) {
    text += csv_field(pilot.name);
    for (int32_t id : {pilot.comp_id, pilot.civl_id}) {
      text += ",";
      if (id >= 0) text += std::to_string(id);
    }
    for (const std::string& device : pilot.devices) text += "," + csv_field(device);
    text += "\r\n";
  }
  return text;
}

}  // namespace kestrix

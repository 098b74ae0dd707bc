// The small in-place tag scanner every XML reader walks its text with (KML,
// GPX, pilot lists), the attribute readers, and the element walk with the
// structure rules and messages those readers share. Not a general parser: no
// entities, no DTD.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/timebase.h"

namespace kestrix {

// Reads the next tag from `cursor` in a NUL-terminated text, writing NULs
// into it. Returns 0 (a tag), 1 (an empty-element tag), -1 (end of the text)
// or -2 (a tag, comment or CDATA section without its end). `tag` gets the tag
// text behind the '<' (for -2 the tag start); `attributes` (may be null) the
// text behind the name, "" when there is none; `text_before` (may be null) the
// text between the previous tag and this one without leading whitespace, or
// null when there is none.
int xml_next_tag(char*& cursor, char*& tag, char** attributes, char** text_before);

// The attribute readers find `name` followed directly by '=' and a quote in a
// blank-separated attribute text (exact case).
// Copies the value, at most capacity - 1 bytes (cut on a character boundary).
// 0 / -1 (missing, or the text ends before the closing quote).
int xml_attr_string(std::string_view attributes, std::string_view name, std::string& out,
                    size_t capacity);
// 0, -1 (missing or empty), -2 (malformed or beyond the 32-bit range).
int xml_attr_int(std::string_view attributes, std::string_view name, int32_t& out);
// 0, -1 (missing or empty), -2 (malformed).
int xml_attr_double(std::string_view attributes, std::string_view name, double& out);

// A text as XML character data or an attribute value: & < > " ' as
// entities, control characters (which XML 1.0 does not allow) but tab as blanks.
std::string xml_escape_text(std::string_view text);
// The reverse of those five entities, for the texts the readers take.
std::string xml_unescape_text(std::string_view text);

// Every run of tabs, LF, CR and blanks becomes one blank; leading and trailing
// ones are removed. Returns the new length (0 for null).
size_t xml_collapse_whitespace(char* text);
size_t xml_collapse_whitespace(std::string& text);

// "2007-08-10T10:00:00Z" and its variants (decimals, no zone = local,
// "+hh[:]mm[[:]ss]" offsets) as a TimeStamp; zone_flag is 1 when a zone was
// given, 0 for local time. nullopt for any other text, for a field of more
// than 9 digits and for a date outside 1989-12-31..2099-12-31.
std::optional<TimeStamp> parse_iso8601_time(std::string_view text, int& zone_flag);

// ---- The element walk shared by the XML readers ----

inline constexpr int kXmlMaxOpenElements = 19;

// True when `text_before` the first tag is none or exactly the UTF-8
// byte-order mark EF BB BF.
bool xml_text_before_is_bom(const char* text_before);
// A tag name as the messages show it: longer than 20 characters cut to 20
// followed by "...".
std::string xml_message_name(std::string_view name);

struct XmlEvent {
  enum Kind { kOpen, kClose, kEnd } kind = kEnd;
  std::string_view name;       // the element name
  char* attributes = nullptr;  // kOpen: the attribute text ("" when none)
  const char* text = nullptr;  // kClose: the text before the closing tag, or null
  bool empty_element = false;  // kOpen of an empty-element tag (no kClose follows)
  int depth = 0;               // open elements after the event
};

// Walks the elements of a NUL-terminated text in place: at most 19 open
// elements, exact-case names, comments and other '!' tags ignored. The first
// tag is the caller's (see xml_next_tag): construct the walk at the cursor
// behind it.
class XmlElementWalk {
 public:
  explicit XmlElementWalk(char* cursor) : cursor_(cursor) {}
  // 0 with an event (kEnd at a well-formed end), or -1 with `error` holding
  // the message: "Nesting limit exceeded at tag <name>", "Data found before
  // tag <name>", "Terminating tag <name> encountered at root level", "Tag
  // <open> is terminated by <closing>", "Nesting level not zero at
  // end-of-file", "Data found after last tag", "End-of-file encountered within
  // a tag".
  int next(XmlEvent& event, std::string& error);
  int depth() const { return depth_; }
  // Starts the walk inside an element whose opening tag the caller read.
  void open_outer(std::string_view name) {
    if (depth_ < kXmlMaxOpenElements) stack_[depth_++] = name;
  }
  // The name of the open element at `level` (0 = outermost).
  std::string_view open_name(int level) const { return stack_[level]; }
  char* cursor() const { return cursor_; }

 private:
  char* cursor_;
  int depth_ = 0;
  std::string_view stack_[kXmlMaxOpenElements];
};

}  // namespace kestrix

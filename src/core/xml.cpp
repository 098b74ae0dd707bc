#include "core/xml.h"

#include <charconv>
#include <cstring>

#include "core/encoding.h"
#include "core/text_parse.h"

namespace kestrix {
namespace {

bool is_xml_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Finds the value of `name` in an attribute text. On success `value` starts
// behind the opening quote and `quote` is that quote; the closing quote is
// not looked for. Attributes are separated by whitespace; a value in quotes
// is skipped as a whole, so a blank or a "name=" inside one is never taken
// for an attribute of its own.
bool find_attribute(std::string_view attributes, std::string_view name, size_t& value,
                    char& quote) {
  const size_t nul = attributes.find('\0');
  if (nul != std::string_view::npos) attributes = attributes.substr(0, nul);
  size_t p = 0;
  const size_t n = attributes.size();
  while (p < n) {
    while (p < n && is_xml_space(attributes[p])) ++p;
    if (p >= n) break;
    const size_t start = p;
    while (p < n && attributes[p] != '=' && !is_xml_space(attributes[p])) ++p;
    const std::string_view this_name = attributes.substr(start, p - start);
    if (p + 1 < n && attributes[p] == '=' &&
        (attributes[p + 1] == '"' || attributes[p + 1] == '\'')) {
      const char q = attributes[p + 1];
      if (this_name == name) {
        value = p + 2;
        quote = q;
        return true;
      }
      const size_t close = attributes.find(q, p + 2);
      if (close == std::string_view::npos) return false;
      p = close + 1;
    } else {
      while (p < n && !is_xml_space(attributes[p])) ++p;
    }
  }
  return false;
}

// The attribute text without what follows a NUL.
std::string_view cut_at_nul(std::string_view s) {
  const size_t nul = s.find('\0');
  return nul == std::string_view::npos ? s : s.substr(0, nul);
}

}  // namespace

int xml_next_tag(char*& cursor, char*& tag, char** attributes, char** text_before) {
  char* p = cursor;
  char* text = nullptr;
  while (is_xml_space(*p)) ++p;
  if (*p != '\0' && *p != '<') text = p;
  for (;;) {
    char* open = std::strchr(p, '<');
    if (open == nullptr) {
      cursor = p + std::strlen(p);
      if (text_before) *text_before = text;
      if (attributes) *attributes = nullptr;
      tag = nullptr;
      return -1;
    }
    *open = '\0';
    char* t = open + 1;
    if (std::strncmp(t, "![CDATA[", 8) == 0) {
      char* content = t + 8;
      char* end = std::strstr(content, "]]>");
      if (end == nullptr) {
        // An unterminated section ends the text like an unterminated tag.
        tag = t;
        cursor = content + std::strlen(content);
        if (attributes) *attributes = nullptr;
        if (text_before) *text_before = text;
        return -2;
      }
      *end = '\0';
      text = content;
      p = end + 3;
      continue;
    }
    if (std::strncmp(t, "!--", 3) == 0) {
      char* end = std::strstr(t + 3, "-->");
      if (end == nullptr) {
        tag = t;
        cursor = t + std::strlen(t);
        if (attributes) *attributes = nullptr;
        if (text_before) *text_before = text;
        return -2;
      }
      end[2] = '\0';
      tag = t;
      cursor = end + 3;
      if (attributes) *attributes = end + 2;
      if (text_before) *text_before = text;
      return 0;
    }
    char* close = std::strchr(t, '>');
    if (close == nullptr) {
      tag = t;
      cursor = t + std::strlen(t);
      if (attributes) *attributes = nullptr;
      if (text_before) *text_before = text;
      return -2;
    }
    *close = '\0';
    int result = 0;
    if (close > t && close[-1] == '/') {
      close[-1] = '\0';
      result = 1;
    }
    char* attr = close;  // "" when the tag has no attributes
    for (char* q = t; *q != '\0'; ++q) {
      if (is_xml_space(*q)) {
        *q = '\0';
        attr = q + 1;
        break;
      }
    }
    tag = t;
    cursor = close + 1;
    if (attributes) *attributes = attr;
    if (text_before) *text_before = text;
    return result;
  }
}

int xml_attr_string(std::string_view attributes, std::string_view name, std::string& out,
                    size_t capacity) {
  attributes = cut_at_nul(attributes);
  size_t value;
  char quote;
  if (!find_attribute(attributes, name, value, quote)) return -1;
  const size_t close = attributes.find(quote, value);
  if (close == std::string_view::npos) return -1;
  const std::string_view text = attributes.substr(value, close - value);
  out = std::string(capacity == 0 ? std::string_view() : utf8_truncate(text, capacity - 1));
  return 0;
}

int xml_attr_int(std::string_view attributes, std::string_view name, int32_t& out) {
  attributes = cut_at_nul(attributes);
  size_t p;
  char quote;
  if (!find_attribute(attributes, name, p, quote)) return -1;
  const size_t n = attributes.size();
  if (p < n && attributes[p] == quote) return -1;
  bool negative = false;
  if (p < n && (attributes[p] == '-' || attributes[p] == '+')) {
    negative = attributes[p] == '-';
    ++p;
  }
  int32_t value = 0;
  size_t digits = 0;
  while (p < n && ascii_is_digit(attributes[p])) {
    // The last value that may take another digit is 214748363.
    if (value >= 214748364) return -2;
    value = value * 10 + (attributes[p] - '0');
    ++digits;
    ++p;
  }
  if (digits == 0 || p >= n || attributes[p] != quote) return -2;
  out = negative ? -value : value;
  return 0;
}

int xml_attr_double(std::string_view attributes, std::string_view name, double& out) {
  attributes = cut_at_nul(attributes);
  size_t p;
  char quote;
  if (!find_attribute(attributes, name, p, quote)) return -1;
  const size_t n = attributes.size();
  if (p < n && attributes[p] == quote) return -1;
  std::string number;
  if (p < n && (attributes[p] == '-' || attributes[p] == '+')) {
    if (attributes[p] == '-') number.push_back('-');
    ++p;
  }
  size_t digits = 0;
  while (p < n && ascii_is_digit(attributes[p])) {
    number.push_back(attributes[p++]);
    ++digits;
  }
  if (digits == 0) return -2;
  if (p < n && (attributes[p] == '.' || attributes[p] == ',')) {
    number.push_back('.');
    ++p;
    while (p < n && ascii_is_digit(attributes[p])) number.push_back(attributes[p++]);
  }
  if (p >= n || attributes[p] != quote) return -2;
  double v = 0;
  const auto [ptr, ec] = std::from_chars(number.data(), number.data() + number.size(), v);
  if (ec != std::errc() || ptr != number.data() + number.size()) return -2;
  out = v;
  return 0;
}

size_t xml_collapse_whitespace(char* text) {
  return collapse_runs(text, &is_xml_space);
}

size_t xml_collapse_whitespace(std::string& text) {
  text.push_back('\0');
  const size_t n = xml_collapse_whitespace(text.data());
  text.resize(n);
  return n;
}

std::optional<TimeStamp> parse_iso8601_time(std::string_view text, int& zone_flag) {
  text = cut_at_nul(text);
  size_t p = 0;
  const size_t n = text.size();
  // A field of one or more digits; more than nine cannot be a date field.
  auto field = [&](int64_t& value) {
    value = 0;
    size_t count = 0;
    while (p < n && ascii_is_digit(text[p])) {
      if (++count > 9) return false;
      value = value * 10 + (text[p++] - '0');
    }
    return count > 0;
  };
  auto accept = [&](char c) {
    if (p < n && text[p] == c) {
      ++p;
      return true;
    }
    return false;
  };
  auto two_digits = [&](int64_t& value) {
    if (p + 2 > n || !ascii_is_digit(text[p]) || !ascii_is_digit(text[p + 1])) return false;
    value = (text[p] - '0') * 10 + (text[p + 1] - '0');
    p += 2;
    return true;
  };
  int64_t year, month, day, hour, minute, second;
  if (!field(year) || !accept('-') || !field(month) || !accept('-') || !field(day) ||
      !accept('T') || !field(hour) || !accept(':') || !field(minute) || !accept(':') ||
      !field(second)) {
    return std::nullopt;
  }
  // The date must exist (no 31 February) and a minute has 60 seconds. A
  // receiver without a fix writes 1970 or 1980 dates: outside the time base.
  // (Each field has at most nine digits, so it fits an int.)
  if (!calendar_date_valid(static_cast<int>(year), static_cast<int>(month),
                           static_cast<int>(day)) ||
      hour > 23 || minute > 59 || second > 59) {
    return std::nullopt;
  }
  int64_t rounding = 0;
  if (accept('.')) {
    if (p >= n || !ascii_is_digit(text[p])) return std::nullopt;
    rounding = text[p] >= '5' ? 1 : 0;
    while (p < n && ascii_is_digit(text[p])) ++p;
  }
  int64_t offset = 0;
  int flag = 0;
  if (p == n) {
    flag = 0;
  } else if (accept('Z')) {
    if (p != n) return std::nullopt;
    flag = 1;
  } else if (text[p] == '+' || text[p] == '-') {
    const int64_t sign = text[p++] == '+' ? 1 : -1;
    int64_t h = 0, m = 0, s = 0;
    if (!two_digits(h)) return std::nullopt;
    if (p < n) {
      accept(':');
      if (!two_digits(m)) return std::nullopt;
      if (p < n) {
        accept(':');
        if (!two_digits(s)) return std::nullopt;
      }
    }
    if (p != n) return std::nullopt;
    offset = sign * (h * 3600 + m * 60 + s);
    flag = 1;
  } else {
    return std::nullopt;
  }
  const int64_t seconds = calendar_to_seconds(static_cast<int>(year), static_cast<int>(month),
                                              static_cast<int>(day), static_cast<int>(hour),
                                              static_cast<int>(minute), static_cast<int>(second)) +
                          rounding - offset;
  if (seconds < 0 || seconds > kTimeStampLastSecond) return std::nullopt;
  zone_flag = flag;
  TimeStamp t;
  t.seconds = static_cast<uint32_t>(seconds);
  return t;
}

bool xml_text_before_is_bom(const char* text_before) {
  return text_before == nullptr || text_before[0] == '\0' ||
         std::strcmp(text_before, "\xEF\xBB\xBF") == 0;
}

std::string xml_message_name(std::string_view name) {
  if (name.size() <= 20) return std::string(name);
  return std::string(utf8_truncate(name, 20)) + "...";
}

int XmlElementWalk::next(XmlEvent& event, std::string& error) {
  for (;;) {
    char* tag = nullptr;
    char* attributes = nullptr;
    char* text = nullptr;
    const int r = xml_next_tag(cursor_, tag, &attributes, &text);
    if (r == -2) {
      error = "End-of-file encountered within a tag";
      return -1;
    }
    if (r == -1) {
      if (depth_ > 0) {
        error = "Nesting level not zero at end-of-file";
        return -1;
      }
      if (text != nullptr && text[0] != '\0') {
        error = "Data found after last tag";
        return -1;
      }
      event = XmlEvent{};
      event.kind = XmlEvent::kEnd;
      return 0;
    }
    if (tag[0] == '!') continue;  // comments and declarations
    if (tag[0] == '/') {
      const std::string_view name(tag + 1);
      if (depth_ == 0) {
        error = "Terminating tag <" + xml_message_name(name) + "> encountered at root level";
        return -1;
      }
      if (stack_[depth_ - 1] != name) {
        error = "Tag <" + xml_message_name(stack_[depth_ - 1]) + "> is terminated by <" +
                xml_message_name(name) + ">";
        return -1;
      }
      --depth_;
      event = XmlEvent{};
      event.kind = XmlEvent::kClose;
      event.name = name;
      event.text = text;
      event.depth = depth_;
      return 0;
    }
    const std::string_view name(tag);
    if (text != nullptr && text[0] != '\0') {
      error = "Data found before tag <" + xml_message_name(name) + ">";
      return -1;
    }
    if (depth_ == kXmlMaxOpenElements) {
      error = "Nesting limit exceeded at tag <" + xml_message_name(name) + ">";
      return -1;
    }
    event = XmlEvent{};
    event.kind = XmlEvent::kOpen;
    event.name = name;
    event.attributes = attributes;
    event.empty_element = r == 1;
    if (r == 0) stack_[depth_++] = name;
    event.depth = depth_;
    return 0;
  }
}

std::string xml_escape_text(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        // XML 1.0 has no control characters but tab, CR and LF.
        out.push_back(static_cast<unsigned char>(c) < 0x20 && c != '\t' ? ' ' : c);
    }
  }
  return out;
}

}  // namespace kestrix

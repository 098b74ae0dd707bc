#include "commands/olc_commands.h"

#include <cerrno>
#include <cstdlib>
#include <new>

#include "commands/track_file_commands.h"
#include "core/encoding.h"
#include "core/file_dialogs.h"
#include "core/geodesy.h"
#include "core/number_format.h"
#include "core/program_state.h"
#include "core/program_version.h"
#include "core/settings.h"
#include "core/text_parse.h"
#include "core/timebase.h"
#include "core/ui_bridge.h"
#include "formats/igc_reader.h"
#include "formats/igc_writer.h"

namespace kestrix {

const std::array<OlcRegionRow, 38> kOlcRegions = {{
    {"", "   Unknown"},
    {"AF", "AF Africa"},
    {"AR", "AR Argentina"},
    {"AT", "AT Austria / Osterreich"},
    {"AU", "AU Australia"},
    {"BE", "BE Belgium"},
    {"BG", "BG Bulgaria"},
    {"BR", "BR Brazil"},
    {"CA", "CA Canada"},
    {"CH", "CH Switzerland / Schweiz"},
    {"CZ", "CZ Czech Republic"},
    {"DE", "DE Germany / Deutchland"},
    {"DK", "DK Denmark / Danmark"},
    {"ES", "ES Spain / Espana"},
    {"FI", "FI Finland / Suomi"},
    {"FR", "FR France"},
    {"GR", "GR Greece / Ellas or Ellada"},
    {"HR", "HR Croatia / Hrvatska"},
    {"HU", "HU Hungary / Magyarorszag"},
    {"IS", "IS Iceland / Island"},
    {"IT", "IT Italy / Italia"},
    {"JP", "JP Japan"},
    {"KR", "KR Korea"},
    {"LT", "LT Lithuania / Lietuvos Respublik"},
    {"LU", "LU Luxembourg"},
    {"MK", "MK Macedonia / Makedonija"},
    {"MX", "MX Mexico"},
    {"NL", "NL Netherlands / Nederland"},
    {"NO", "NO Norway / Norge"},
    {"PL", "PL Poland / Polska"},
    {"PT", "PT Portugal"},
    {"RU", "RU Russian Federation / Russia"},
    {"SE", "SE Sweden / Sverige"},
    {"SI", "SI Slovenia / Slovenija"},
    {"TR", "TR Turkey / Turkiye"},
    {"UK", "UK United Kingdom"},
    {"US", "US USA"},
    {"ZA", "ZA South Africa / RSA"},
}};

std::shared_ptr<OlcWork> CurrentOlcWork;

namespace {

constexpr const char* kSaveCaption = "Save OLC data";

bool copied_unencoded(unsigned char c) {
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  switch (c) {
    case '!':
    case '$':
    case '&':
    case '(':
    case ')':
    case '*':
    case '+':
    case ',':
    case '-':
    case '.':
    case '_':
      return true;
    default:
      return false;
  }
}

// The claim's form values are single-byte text.
std::string form_value(std::string_view utf8) {
  return url_percent_encode(utf8_to_latin1(utf8));
}

char base36_digit(int value) {
  return static_cast<char>(value < 10 ? '0' + value : 'A' + (value - 10));
}

std::string time_of_day(uint32_t seconds) {
  return format_text("%02d:%02d:%02d", static_cast<int>(seconds / 3600),
                     static_cast<int>(seconds / 60 % 60), static_cast<int>(seconds % 60));
}

std::string claim_point(int k, const TrackPoint& point) {
  GeoPairI32 v;
  semicircles_to_arcmin_thousandths(point.position, v);
  const int64_t lat = std::llabs(int64_t{v.latitude});
  const int64_t lon = std::llabs(int64_t{v.longitude});
  return format_text(
      "&w%dbh=%c&w%dbg=%d&w%dbm=%02d&w%dbmd=%03d&w%dlh=%c&w%dlg=%d&w%dlm=%02d&w%dlmd=%03d", k,
      v.latitude < 0 ? 'S' : 'N', k, static_cast<int>(lat / 60000), k,
      static_cast<int>(lat / 1000 % 60), k, static_cast<int>(lat % 1000), k,
      v.longitude < 0 ? 'W' : 'E', k, static_cast<int>(lon / 60000), k,
      static_cast<int>(lon / 1000 % 60), k, static_cast<int>(lon % 1000));
}

bool form_error(WindowHandle owner, const char* text) {
  msg_error(owner, text, kOlcFormCaption);
  return false;
}

// Writes the claim; the IGC text follows when given. 0 / -1 (reported).
int write_claim(WindowHandle owner, const std::string& path, std::string_view claim,
                const std::string* igc, const char* written_text) {
  OutputFile file;
  if (create_output_file(owner, path, file) != 0) return -1;
  bool ok = file.write(claim);
  if (igc != nullptr) ok = ok && file.write("&IGCigcIGC=") && file.write(*igc);
  if (!ok || !file.commit()) {
    const int error = errno;
    file.abandon();
    msg_system_error(owner, "File write error", error);
    return -1;
  }
  msg_info(owner, written_text, kSaveCaption);
  return 0;
}

}  // namespace

std::string url_percent_encode(std::string_view text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (copied_unencoded(c)) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

OlcForm olc_form_from_settings() {
  OlcForm form;
  form.first_name = OlcFirstName;
  form.last_name = OlcLastName;
  form.birth_date = OlcBirthDate;
  form.glider_type = OlcGliderType;
  form.call_sign = OlcCallSign;
  form.start_place = OlcStartPlace;
  form.flight_number = "1";
  form.long_file_name = OlcLongFileName == 1;
  form.add_enl = IgcAddEnl == 1;
  form.class_index = 0;
  for (size_t i = 0; i < kOlcGliderClasses.size(); ++i) {
    if (OlcGliderClass == kOlcGliderClasses[i].text) form.class_index = static_cast<int>(i);
  }
  form.region_index = 0;
  for (size_t i = 0; i < kOlcRegions.size(); ++i) {
    if (OlcRegion == kOlcRegions[i].code) form.region_index = static_cast<int>(i);
  }
  return form;
}

int olc_check_form(WindowHandle owner, const OlcForm& form, OlcCheckedForm& checked) {
  auto cut = [](const std::string& text, size_t characters) {
    return std::string(utf8_prefix_characters(text, characters));
  };
  OlcForm f = form;
  f.first_name = cut(f.first_name, kOlcFormFieldMaxChars);
  f.last_name = cut(f.last_name, kOlcFormFieldMaxChars);
  f.birth_date = cut(f.birth_date, kOlcFormFieldMaxChars);
  f.glider_type = cut(f.glider_type, kOlcFormFieldMaxChars);
  f.call_sign = cut(f.call_sign, kOlcFormFieldMaxChars);
  f.start_place = cut(f.start_place, kOlcFormFieldMaxChars);
  f.flight_number = cut(f.flight_number, kOlcFlightNumberMaxChars);
  bool ok = true;
  int year = 0, month = 0, day = 0;
  int32_t number = 0;
  if (f.first_name.empty()) {
    ok = form_error(owner, "Missing first name");
  } else if (f.last_name.empty()) {
    ok = form_error(owner, "Missing last name");
  } else if (f.birth_date.empty()) {
    ok = form_error(owner, "Missing birth date");
  } else if (parse_date_dmy_dots(f.birth_date, year, month, day) != 0) {
    ok = form_error(owner, "Bad birth date format");
  } else if (f.class_index < 0 || f.class_index >= static_cast<int>(kOlcGliderClasses.size())) {
    ok = form_error(owner, "Combo box read error");
  } else if (f.glider_type.empty()) {
    ok = form_error(owner, "Missing glider type");
  } else if (f.start_place.empty()) {
    ok = form_error(owner, "Missing start place");
  } else if (f.region_index < 0 || f.region_index >= static_cast<int>(kOlcRegions.size())) {
    ok = form_error(owner, "Combo box read error");
  } else if (f.flight_number.empty()) {
    ok = form_error(owner, "Missing flight number");
  } else if (parse_signed_int(f.flight_number, number) != 0) {
    ok = form_error(owner, "Bad flight number input");
  } else if (number < 1 || number > 35) {
    ok = form_error(owner, "Flight number out of range");
  }
  if (!ok) return -1;
  f.birth_date = format_text("%02d.%02d.%02d", day, month, year % 100);
  checked.form = f;
  checked.flight_number = number;
  return 0;
}

std::string olc_igc_file_name(const OlcWork& work, bool long_name, int flight_number) {
  SystemTime t;
  if (!work.points.empty()) timestamp_to_systemtime(work.points.front().time, t);
  // The A record's texts come from outside: they may only name a file here.
  const std::string maker = file_name_component(work.igc_buffer_mode ? work.igc_maker : "XKS");
  const std::string serial = file_name_component(work.igc_buffer_mode ? work.igc_serial : "000");
  if (long_name) {
    return format_text("%d-%02d-%02d-%s-%s-%02d", t.year, t.month, t.day, maker.c_str(),
                       serial.c_str(), flight_number);
  }
  return format_text("%d%c%cX%s%c", t.year % 10, base36_digit(t.month), base36_digit(t.day),
                     serial.c_str(), base36_digit(flight_number));
}

std::string olc_claim_text(const OlcWork& work, const OlcCheckedForm& checked) {
  const OlcForm& f = checked.form;
  const OlcRegionRow& region = kOlcRegions[static_cast<size_t>(f.region_index)];
  const TrackPoint& start = work.points[static_cast<size_t>(work.claim_points[0])];
  const TrackPoint& finish = work.points[static_cast<size_t>(work.claim_points[4])];
  const uint32_t start_of_day = start.time.seconds % 86400;
  uint32_t finish_of_day = finish.time.seconds % 86400;
  // A flight over midnight UTC counts its finish on from the start's day.
  if (start_of_day >= finish_of_day) finish_of_day += 86400;

  std::string text = "OLCvnolc=" + form_value(f.first_name);
  text += "&na=" + form_value(f.last_name);
  text += "&geb=" + form_value(f.birth_date);
  text += "&gty=" + form_value(f.glider_type);
  text += "&sta=" + form_value(f.start_place);
  if (region.code[0] != '\0') text += "&region=" + url_percent_encode(region.code);
  text += "&gid=" + form_value(f.call_sign);
  text += format_text("&klasse=%d", kOlcGliderClasses[static_cast<size_t>(f.class_index)].id);
  text += "&igcfn=" + url_percent_encode(work.igc_file_name);
  text += "&flugzeug=1";
  text += format_text("&ft=%d", static_cast<int>(start.time.seconds / 86400 + 142078));
  text += "&s0=" + url_percent_encode(time_of_day(start_of_day));
  for (int k = 0; k < 5; ++k) {
    text += claim_point(k, work.points[static_cast<size_t>(work.claim_points[k])]);
  }
  text += "&s4=" + url_percent_encode(time_of_day(finish_of_day));
  text += format_text("&software=Kestrix%d%02d", static_cast<int>(ProgramVersion / 100),
                      static_cast<int>(ProgramVersion % 100));
  return text;
}

int olc_save_claim_file(WindowHandle owner, OlcWork& work, const OlcForm& form, bool with_igc) {
  if (work.halt_requested.load() != 0 || work.result_ready.load() != 1) return -1;
  OlcCheckedForm checked;
  if (olc_check_form(owner, form, checked) != 0) return -1;
  const OlcForm& f = checked.form;
  work.form = f;
  work.igc_file_name = olc_igc_file_name(work, f.long_file_name, checked.flight_number);

  OlcFirstName = f.first_name;
  OlcLastName = f.last_name;
  OlcBirthDate = f.birth_date;
  OlcGliderType = f.glider_type;
  OlcCallSign = f.call_sign;
  OlcStartPlace = f.start_place;
  OlcRegion = kOlcRegions[static_cast<size_t>(f.region_index)].code;
  OlcGliderClass = kOlcGliderClasses[static_cast<size_t>(f.class_index)].text;
  IgcAddEnl = f.add_enl ? 1 : 0;
  OlcLongFileName = f.long_file_name ? 1 : 0;

  work.claim_text = olc_claim_text(work, checked);

  std::string path;
  if (file_dialog_choose(owner, FILE_DIALOG_SAVE, "Save OLC file", "OLC files", ".olc", path,
                         OlcFolder, work.igc_file_name) != 0) {
    return -1;
  }

  if (!with_igc) return write_claim(owner, path, work.claim_text, nullptr, "File written");
  if (work.igc_buffer_mode) {
    return write_claim(owner, path, work.claim_text, &work.igc_text, "File written");
  }
  const std::string_view class_text = kOlcGliderClasses[static_cast<size_t>(f.class_index)].text;
  IgcHeader header;
  header.pilot = f.last_name;
  header.glider_type = f.glider_type;
  header.glider_id = f.call_sign;
  header.competition_class = class_text;
  header.site = f.start_place;
  header.a_record_text = work.identity;
  header.serial = "000";
  timestamp_to_systemtime(TimeStamp{work.download_time}, header.download_time);
  header.g_allowed = true;
  header.enl = f.add_enl;
  header.task = true;
  std::string igc;
  int g_written = 0;
  if (igc_write_buffer(work.points, work.signature_state, header, igc, g_written) <= 0) {
    msg_error(owner, "Memory allocation error", kOlcFormCaption);
    return -1;
  }
  return write_claim(owner, path, work.claim_text, &igc,
                     g_written ? "File written" : "File written. NO security record");
}

int olc_statistics_start(WindowHandle owner, OlcWork& work, bool igc_buffer) {
  work.igc_buffer_mode = igc_buffer;
  work.points.clear();
  if (igc_buffer) {
    work.igc_text = InstrumentIgcText;
    TrackLog points;
    std::string error;
    if (igc_read_buffer(work.igc_text.data(), work.igc_text.size(), points, work.igc_serial,
                        work.igc_maker, error) <= 0) {
      msg_error(owner, error, kOlcInitCaption);
      return -1;
    }
    work.points = std::move(points);
  } else {
    TrackLog points;
    if (collect_selected_or_say(owner, kOlcInitCaption, points) <= 0) return -1;
    work.points = std::move(points);
    work.identity = InstrumentIdentity;
    work.signature_state = TrackSignatureState;
    work.download_time = TrackDownloadTime;
  }
  if (work.points.size() < static_cast<size_t>(kOlcMinPoints)) {
    msg_error(owner, "Number of positions must be 5 or more", kOlcInitCaption);
    return -1;
  }
  olc_reduce_and_project(work);
  if (olc_alloc_tables(work) != 0) {
    msg_error(owner, "Could not allocate memory for distance table",
              "Initialize OLC statistics dialog box");
    return -1;
  }
  if (olc_start_worker(work) != 0) {
    work.tables = OptimiserWork{};
    msg_error(owner, "Could not create optimisation thread", kOlcInitCaption);
    return -1;
  }
  return 0;
}

int cmd_olc_statistics(WindowHandle owner, int igc_buffer) {
  if (require_view_mode(owner, kOlcStatisticsCaption, VIEW_TRACK_LOG) != 0) return -1;
  if (igc_buffer != 0 && InstrumentIgcText.empty()) {
    msg_error(owner, "No raw IGC buffer stored", kOlcStatisticsCaption);
    return -1;
  }
  if (igc_buffer == 0 && CurrentTrack.empty()) return -1;
  if (command_line_hidden()) return -1;
  OlcStatisticsDialog dialog;
  dialog.owner = owner;
  dialog.igc_buffer = igc_buffer != 0;
  try {
    dialog.work = std::make_shared<OlcWork>();
  } catch (const std::bad_alloc&) {
    msg_error(owner, "Failed to allocate memory for function data", kOlcInitCaption);
    return -1;
  }
  CurrentOlcWork = dialog.work;
  const int answer = ui_ask(dialog);
  // The dialog has set the halt; the worker never waits for the dialog, so
  // it ends without help.
  olc_stop_worker(*dialog.work);
  CurrentOlcWork.reset();
  return answer;
}

}  // namespace kestrix

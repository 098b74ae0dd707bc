// The pilot lists of competition mode: a CSV file of the program's own, the
// competition database (.fsdb, XML) and the RACE XML export. The readers are
// pure: text in, the pilots or the failure's text out.
//
// CSV:   Name,CompId,CivlId,Device1,Device2,Device3,Device4
//        "Smith, John",12,34567,Flymaster: 1234,,,
// FS:    <?xml ...?><Fs><FsParticipants><FsParticipant id="12" name="..."
//        CIVLID="34567"><FsCivlPilot id="34567"/></FsParticipant>...
// RACE:  <RACE><tblPilot><tblPilot pilFirstName=".." pilLastName=".."
//        pilNumber="12" pilIDGlobal="34567"/>...</tblPilot></RACE>
#pragma once

#include <string>
#include <string_view>

#include "core/competition_state.h"
#include "formats/format_read.h"

namespace kestrix {

using PilotListRead = FileRead<PilotArray>;

// The captions of the two kinds of failure.
inline constexpr const char* kReadPilotListCaption = "Read pilot list file";
inline constexpr const char* kDecodingPilotListCaption = "Decoding pilot list file";

// Lines end at CR, LF or the end; at most 7 fields a line; a field may be
// quoted ("a ""b"", c"). A failure's line is in error_line.
PilotListRead pilot_list_parse_csv(std::string_view text);
// The NUL-terminated text behind the XML declaration (changed in place).
PilotListRead pilot_list_parse_fsdb(char* text);
// The NUL-terminated text behind the opening RACE tag (changed in place).
PilotListRead pilot_list_parse_race(char* text);

// A whole file, its format told from its content: no tag at all is CSV, a
// first tag "RACE" the RACE export, "?xml" the competition database.
// `caption` receives the caption of a failure's box.
PilotListRead pilot_list_parse(std::string_view bytes, const char** caption = nullptr);

// The list as the CSV file the program writes (and reads back): a header,
// one line per pilot, "\r\n" line ends; a text holding a comma or a quote
// is quoted, control characters become blanks.
std::string pilot_list_csv_text(const PilotArray& pilots);

}  // namespace kestrix

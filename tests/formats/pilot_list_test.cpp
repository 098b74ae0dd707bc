// The pilot-list readers and the CSV writer: one small file per format with
// names holding commas, quotes and non-ASCII letters, the edge cases of each
// reader, the tag errors, and the CSV round trip.
#include "formats/pilot_list.h"

#include <gtest/gtest.h>

#include "support/files.h"

namespace kestrix {
namespace {

std::string data_file(const std::string& name) {
  return testing::read_whole_file(std::string(KESTRIX_TEST_DATA_DIR) + "/formats/pilots/" + name);
}

struct Expected {
  std::string name;
  int32_t comp_id;
  int32_t civl_id;
};

void expect_pilots(const PilotListRead& read, const std::vector<Expected>& expected) {
  ASSERT_FALSE(read.failed()) << read.error;
  ASSERT_EQ(read.records.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(read.records[i].name, expected[i].name);
    EXPECT_EQ(read.records[i].comp_id, expected[i].comp_id);
    EXPECT_EQ(read.records[i].civl_id, expected[i].civl_id);
  }
}

TEST(PilotListFiles, EachFormatIsToldByItsContentAndRead) {
  const char* caption = nullptr;
  const PilotListRead csv = pilot_list_parse(data_file("pilots.csv"), &caption);
  expect_pilots(csv, {{"Smith, John", 12, 34567},
                      {"Anna \"Ace\" M\xc3\xbcller", 7, -1},
                      {"Jos\xc3\xa9 P\xc3\xa9rez", -1, 42}});
  EXPECT_EQ(csv.records[0].devices[0], "Flymaster: 1,2");

  expect_pilots(pilot_list_parse(data_file("pilots.fsdb"), &caption),
                {{"Smith, John", 12, 34567},
                 {"Anna \"Ace\" M\xc3\xbcller & Co", 7, 8910},
                 {"Jos\xc3\xa9 P\xc3\xa9rez", -1, 42}});

  expect_pilots(pilot_list_parse(data_file("pilots.race.xml"), &caption),
                {{"John Smith, Jr", 12, 34567},
                 {"Anna \"Ace\" M\xc3\xbcller", 7, -1},
                 {"P\xc3\xa9rez", -1, 42}});
}

TEST(PilotListFiles, TheCsvWriterReadsBackWhatItWrote) {
  PilotArray pilots = pilot_list_parse(data_file("pilots.fsdb")).records;
  ASSERT_EQ(pilots.size(), 3u);
  pilots[0].devices = {"Flymaster: 1,2", "\"odd\" device", "", ""};
  pilots[2].name = "Line\r\nbreak";
  const std::string text = pilot_list_csv_text(pilots);
  EXPECT_TRUE(text.starts_with("Name,CompId,CivlId,Device1,Device2,Device3,Device4\r\n")) << text;
  EXPECT_NE(text.find("\"Smith, John\",12,34567,\"Flymaster: 1,2\",\"\"\"odd\"\" device\",,\r\n"),
            std::string::npos)
      << text;
  const PilotListRead back = pilot_list_parse_csv(text);
  ASSERT_FALSE(back.failed()) << back.error;
  pilots[2].name = "Line break";  // control characters are written as blanks
  EXPECT_EQ(back.records, pilots);
}

TEST(PilotListCsv, EdgeCases) {
  // The header is skipped in any case only before the first pilot.
  auto read = pilot_list_parse_csv("name,CompId\n\nAl,,42\nName,1,2\nBo,-5,3,a,b,c,d,e,f\n");
  ASSERT_FALSE(read.failed()) << read.error;
  ASSERT_EQ(read.records.size(), 3u);
  EXPECT_EQ(read.records[1].name, "Name");
  EXPECT_EQ(read.records[0].comp_id, -1);
  EXPECT_EQ(read.records[0].civl_id, 42);
  EXPECT_EQ(read.records[2].comp_id, -1);
  EXPECT_EQ(read.records[2].devices[3], "d");  // fields behind the seventh are dropped

  // Lines ended by CR alone; blanks collapsed; a last line without its end.
  read = pilot_list_parse_csv("  Ann   Lee , 3 ,4\rBob,5,6");
  ASSERT_FALSE(read.failed()) << read.error;
  ASSERT_EQ(read.records.size(), 2u);
  EXPECT_EQ(read.records[0].name, "Ann Lee");
  EXPECT_EQ(read.records[1].civl_id, 6);

  // Windows-1252 names become UTF-8; names are cut at 79 characters.
  read = pilot_list_parse_csv("M\xfcller,1,2\n" + std::string(100, 'x') + ",1,2\n");
  ASSERT_EQ(read.records.size(), 2u);
  EXPECT_EQ(read.records[0].name, "M\xc3\xbcller");
  EXPECT_EQ(read.records[1].name, std::string(79, 'x'));
}

TEST(PilotListCsv, AMalformedNumberNamesItsLine) {
  struct Case {
    const char* text;
    const char* error;
    int line;
  } cases[] = {
      {"Name,CompId,CivlId\r\nAl,1,2\r\n\r\nBo,x,3\r\n", "Bad CompId number", 4},
      {"Al,1,2\nBo,3,9999999999\n", "Bad CivlId number", 2},
      {"\"Smith, John\",12,34a\n", "Bad CivlId number", 1},
      {"", "No pilots found", 0},
      {"Name,CompId\n,1,2\n", "No pilots found", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const PilotListRead read = pilot_list_parse_csv(c.text);
    EXPECT_EQ(read.error, c.error);
    EXPECT_EQ(read.error_line, c.line);
    EXPECT_TRUE(read.records.empty());
  }
}

PilotListRead fsdb(const std::string& body) {
  std::string text = "<?xml version=\"1.0\"?>" + body;
  return pilot_list_parse(text);
}

TEST(PilotListFsdb, ParticipantFaults) {
  struct Case {
    const char* body;
    const char* error;
  } cases[] = {
      {"<Fs><FsParticipants><FsParticipant id=\"1\" name=\"A\" CIVLID=\"\"/></FsParticipants></Fs>",
       "Bad CIVL ID for pilot 1 in list"},
      {"<Fs><FsParticipants><FsParticipant id=\"1\" name=\"A\"/><FsParticipant id=\"2\"/>"
       "</FsParticipants></Fs>",
       "Missing name for pilot 2 in list"},
      {"<Fs><FsParticipants><FsParticipant id=\"-3\" name=\"A\"/></FsParticipants></Fs>",
       "Bad/missing comp. ID for pilot 1 in list"},
      {"<Fs><FsParticipants><FsParticipant   /></FsParticipants></Fs>",
       "Missing data for pilot 1 in list"},
      {"<Fs><FsParticipants><FsParticipant name=\"A\"><FsCivlPilot id=\"x\"/></FsParticipant>"
       "</FsParticipants></Fs>",
       "Bad CIVL ID for pilot 1 in list"},
      {"<Fs><FsTasks><FsParticipants><FsParticipant name=\"A\"/></FsParticipants></FsTasks></Fs>",
       "No pilots found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(fsdb(c.body).error, c.error);
  }
  // Without CIVLID the nested CIVL pilot's id is taken.
  const PilotListRead read = fsdb(
      "<Fs><FsParticipants><FsParticipant name=\"A\"><FsCivlPilot id=\"12\"/></FsParticipant>"
      "</FsParticipants></Fs>");
  ASSERT_EQ(read.records.size(), 1u);
  EXPECT_EQ(read.records[0].civl_id, 12);
  EXPECT_EQ(read.records[0].comp_id, -1);
}

std::string nested_tags(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += "<a>";
  return text;
}

TEST(PilotListXml, FileAndTagErrors) {
  struct Case {
    std::string text;
    const char* error;
    const char* caption;
  } cases[] = {
      {"x<?xml?><Fs/>", "Unknown BOM before opening tag '<?xml>'", kReadPilotListCaption},
      {"x<RACE></RACE>", "Unknown BOM before opening tag '<RACE>'", kReadPilotListCaption},
      {"<Fs></Fs>", "Missing opening tag '<?xml>'", kReadPilotListCaption},
      {"<?xml?><Fs>text<a/></Fs>", "Data found before tag <a>", kDecodingPilotListCaption},
      {"<?xml?></Fs>", "Terminating tag <Fs> encountered at root level", kDecodingPilotListCaption},
      {"<?xml?><Fs></FsParticipantsAndMoreThanTwenty>",
       "Tag <Fs> is terminated by <FsParticipantsAndMor...>", kDecodingPilotListCaption},
      {"<?xml?><Fs><a", "End-of-file encountered within a tag", kDecodingPilotListCaption},
      {"<?xml?><Fs>", "Nesting level not zero at end-of-file", kDecodingPilotListCaption},
      {"<?xml?><Fs></Fs>tail", "Data found after last tag", kDecodingPilotListCaption},
      {"<?xml?>" + nested_tags(20), "Nesting limit exceeded at tag <a>", kDecodingPilotListCaption},
      {"\xef\xbb\xbf<RACE><tblPilot pilFirstName=\"A\"/></RACE>", "No pilots found",
       kDecodingPilotListCaption},
      {"<RACE><tblPilot></RACE>", "Tag <tblPilot> is terminated by <RACE>",
       kDecodingPilotListCaption},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const char* caption = nullptr;
    const PilotListRead read = pilot_list_parse(c.text, &caption);
    EXPECT_EQ(read.error, c.error);
    EXPECT_STREQ(caption, c.caption);
  }
}

TEST(PilotListRace, RowFaults) {
  auto race = [](const std::string& rows) {
    return pilot_list_parse("<RACE><tblPilot>" + rows + "</tblPilot></RACE>");
  };
  struct Case {
    std::string rows;
    const char* error;
  } cases[] = {
      {"<tblPilot pilFirstName=\"" + std::string(81, 'a') + "\"/>",
       "Name too long for pilot 1 in list"},
      {"<tblPilot pilNumber=\"1\"/>", "Missing name for pilot 1 in list"},
      {"<tblPilot pilLastName=\"A\"/><tblPilot pilLastName=\"B\" pilNumber=\"x\"/>",
       "Bad/missing pilot ID for pilot 2 in list"},
      {"<tblPilot pilLastName=\"A\" pilIDGlobal=\"-1\"/>",
       "Bad/missing CIVL ID for pilot 1 in list"},
      {"<tblPilot   ></tblPilot>", "Missing data for pilot 1 in list"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rows);
    EXPECT_EQ(race(c.rows).error, c.error);
  }
  // A row without attributes ends the table: later rows are not read.
  const PilotListRead read =
      race("<tblPilot pilLastName=\"A\"/><tblPilot></tblPilot><tblPilot pilLastName=\"B\"/>");
  ASSERT_FALSE(read.failed()) << read.error;
  ASSERT_EQ(read.records.size(), 1u);
  EXPECT_EQ(read.records[0].name, "A");
}

TEST(PilotBinding, AnInstrumentTakesOneSlotOnce) {
  PilotArray pilots(2);
  pilots[0].name = "A";
  pilots[1].name = "B";
  pilot_bind_device(pilots, "B", "eTrex: 1");
  pilot_bind_device(pilots, "B", "eTrex: 1");
  pilot_bind_device(pilots, "B", "Flymaster: 2");
  EXPECT_EQ(pilots[1].devices, (std::array<std::string, 4>{"eTrex: 1", "Flymaster: 2", "", ""}));
  pilot_bind_device(pilots, "B", "c");
  pilot_bind_device(pilots, "B", "d");
  pilot_bind_device(pilots, "B", "e");  // four others: unchanged
  EXPECT_EQ(pilots[1].devices[3], "d");
  EXPECT_TRUE(pilots[0].devices[0].empty());
  pilot_bind_device(pilots, "nobody", "x");
}

}  // namespace
}  // namespace kestrix

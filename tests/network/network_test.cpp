// The network transfers against real servers on 127.0.0.1: the web service
// and the validation service (HTTPS with a test certificate authority), and
// an FTP server; plus the pure parsers of the replies and addresses.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "commands/network_commands.h"
#include "core/debug_buffer.h"
#include "core/program_state.h"
#include "core/settings.h"
#include "network/ftp_upload.h"
#include "network/local_server.h"
#include "network/online_validation.h"
#include "network/web_upload.h"
#include "support/settings_env.h"
#include "support/temp_folder.h"
#include "support/ui_fakes.h"

namespace kestrix {
namespace {

using testing::LocalServer;
using testing::read_lines;

// ---- Parsers -------------------------------------------------------------------------

constexpr const char* kPrefix = "https://host.test/fl.html?";

TEST(WebUploadRedirect, ReadsTheServiceValuesAndRefusesWhatIsMalformed) {
  struct Case {
    const char* address;
    int result;
    int32_t l, a, user_id, trip_id, enter_comps;
  };
  const Case cases[] = {
      {"https://host.test/fl.html?l=2&a=28&user_id=77", 0, 2, 28, 77, -1, -1},
      {"https://host.test/fl.html?l=2&user_id=7&a=30&trip_id=9&enter_comps=1&x=y", 0, 2, 30, 7, 9,
       1},
      {"https://host.test/fl.html?l=2&a=28&user_id=77&", -1},  // trailing '&'
      {"https://host.test/fl.html?l=2&a=&user_id=77", -1},     // empty value
      {"https://host.test/fl.html?l=2&=5", -1},                // empty key
      {"https://host.test/fl.html?l=2&a", -1},                 // no '='
      {"https://host.test/fl.html?l=2&a=2x8", -1},             // not digits
      {"https://host.test/fl.html?l=2&a=-3", -1},
      {"https://host.test/fl.html?l=2&a=99999999999", -1},     // beyond 32 bits
      {"https://other.test/fl.html?l=2&a=28&user_id=77", -1},  // another host
      {"https://host.test.evil/fl.html?l=2&a=28", -1},
      {"http://host.test/fl.html?l=2&a=28&user_id=77", -1},  // not HTTPS
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    WebUploadRedirect r;
    EXPECT_EQ(web_upload_parse_redirect(c.address, kPrefix, r), c.result);
    if (c.result != 0) continue;
    EXPECT_EQ(r.l, c.l);
    EXPECT_EQ(r.a, c.a);
    EXPECT_EQ(r.user_id, c.user_id);
    EXPECT_EQ(r.trip_id, c.trip_id);
    EXPECT_EQ(r.enter_comps, c.enter_comps);
  }
}

TEST(WebUploadCompForm, FindsTwoCheckBoxesAndTheSubmitInput) {
  WebUploadCompForm form;
  ASSERT_EQ(web_upload_parse_comp_form("<form method='post' action='x'>"
                                       "<p>Pick</p><input type='checkbox' name='a' value='One'>"
                                       "<input type='checkbox' name='b' value='Two &amp; more'>"
                                       "<input type='checkbox' name='c' value='Three'>"
                                       "<input type='submit' name='go' value='Enter'></form>",
                                       form),
            0);
  ASSERT_EQ(form.boxes.size(), 2u);
  EXPECT_EQ(form.boxes[0].name, "a");
  EXPECT_EQ(form.boxes[1].value, "Two &amp; more");
  EXPECT_EQ(form.submit_name, "go");
  EXPECT_EQ(form.submit_value, "Enter");
  // Names and values are form-encoded: nothing from the page adds a field.
  form.boxes[1].value = "A&b=c d";
  EXPECT_EQ(web_upload_comp_body(form), "a=One&b=A%26b%3Dc+d&go=Enter");
  form.boxes[0].ticked = false;
  EXPECT_EQ(web_upload_comp_body(form), "b=A%26b%3Dc+d&go=Enter");
}

TEST(WebUploadCompForm, RefusesPagesWithoutTheForm) {
  const char* pages[] = {
      "",
      "<html><form method='post' action='x'><input type='checkbox' name='a' value='1'></form>",
      "<form method='get' action='x'><input type='checkbox' name='a' value='1'></form>",
      "<form method='post' action='x'><input type='checkbox' name='a' value='1'/></form>",
      "<form method='post' action='x'><input type='checkbox' name='a'></form>",
      "<form method='post' action='x'><input type='checkbox' name='a' value='1></form>",
      "<form method='post' action='x'><input type='submit' name='go' value='Go'></form>",
      "<form method='post' action='x'><input type='checkbox' name='a' value='1'>",
      "<form method='post' action='x'><input type='checkbox' name='a' value='1'",
  };
  for (const char* page : pages) {
    SCOPED_TRACE(page);
    WebUploadCompForm form;
    EXPECT_EQ(web_upload_parse_comp_form(page, form), -1);
  }
}

TEST(WebUploadTables, ClassesAndCountriesInTheCombosOrder) {
  ASSERT_EQ(web_upload_classes().size(), 9u);
  EXPECT_EQ(web_upload_classes().front().number, 1u);
  EXPECT_EQ(web_upload_classes().back().number, 0u);
  const auto countries = web_upload_countries();
  ASSERT_EQ(countries.size(), 241u);
  EXPECT_STREQ(countries[0].name, "");
  EXPECT_STREQ(countries[50].name, "Congo, The Democratic Republic Of The");
  EXPECT_EQ(countries[50].number, 237u);
  EXPECT_STREQ(countries.back().name, "Zimbabwe");
}

TEST(WebUploadDialog, OpeningAndSendFollowTheSettings) {
  testing::ScopedSettingsFolder settings;
  testing::RecordingMessageBoxes boxes;
  SkybookClass = 0;  // "Test", the last entry
  SkybookCountry = 237;
  SkybookCompSelect = 2;
  WebUploadFields fields = web_upload_dialog_open();
  EXPECT_EQ(fields.class_index, 8);
  EXPECT_EQ(fields.country_index, 50);
  EXPECT_EQ(fields.comps_index, 2);
  EXPECT_TRUE(fields.password.empty());  // no keyring: asked each time
  EXPECT_TRUE(fields.save);

  WebUploadRequest request;
  fields.user_id = "pilot";
  EXPECT_EQ(web_upload_dialog_send(nullptr, fields, request), -1);
  EXPECT_EQ(boxes.last().text, "Missing password");
  fields.password = "  two  blanks ";
  EXPECT_EQ(web_upload_dialog_send(nullptr, fields, request), -1);
  EXPECT_EQ(boxes.last().text, "Missing model");
  fields.model = "Glider \xc3\xaf";
  fields.class_index = 1;
  EXPECT_EQ(web_upload_dialog_send(nullptr, fields, request), 0);
  EXPECT_EQ(request.password, "  two  blanks ");  // verbatim
  EXPECT_EQ(request.class_number, 2u);
  EXPECT_EQ(SkybookModel, "Glider \xc3\xaf");
  EXPECT_EQ(SkybookClass, 2u);
  settings_save();
  EXPECT_EQ(settings.read_settings_file().find("two  blanks"), std::string::npos);
}

TEST(OnlineValidationReply, VerdictsOfTheServicesReplies) {
  struct Case {
    const char* reply;
    int passed;
    const char* message;
  };
  const Case cases[] = {
      {R"({"result":"PASSED","status":"IGC_PASSED","msg":"fine"})", 1, "Response is IGC_PASSED"},
      {R"( { "n": -1.5e3, "result" : "PASSED" , "status":"IGC_PASSED"} )", 1,
       "Response is IGC_PASSED"},
      {R"({"x":[1,{"y":null}],"result":"PASSED","status":"IGC_PASSED"})", 1,
       "Response is IGC_PASSED"},
      {R"({"result":"PASSED","status":"IGC_FAILED","msg":"x"})", 0,
       "Result is PASSED, but status is IGC_FAILED"},
      {R"({"result":"FAILED","status":"IGC_FAILED"})", 0, "Result is FAILED, status is IGC_FAILED"},
      {R"({"msg":"nothing"})", 0, "Result is , status is "},
      {R"([{"result":"PASSED","status":"IGC_PASSED"}])", 0,
       "Response does not conform to the JSON format"},
      {R"({"result":1})", 0, "Response does not conform to the JSON format"},
      {R"({"result":"PASSED" "status":"IGC_PASSED"})", 0,
       "Response does not conform to the JSON format"},
      {R"({"result":"PASSED","status":"IGC_PASSED")", 0,
       "Response does not conform to the JSON format"},
      {"", 0, "Response does not conform to the JSON format"},
      {"{}", 0, "Response does not conform to the JSON format"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    std::string message;
    EXPECT_EQ(online_validation_check_reply(c.reply, message), c.passed);
    EXPECT_EQ(message, c.message);
  }
}

TEST(OnlineValidationReply, LongWordsOfTheServiceAreCut) {
  std::string message;
  const std::string reply = R"({"result":")" + std::string(5000, 'R') + R"(","status":"S"})";
  EXPECT_EQ(online_validation_check_reply(reply, message), 0);
  EXPECT_LE(message.size(), kOnlineValidationMessageChars);
}

TEST(OnlineValidationFileName, WhatAnsiCannotHoldBecomesAQuestionMark) {
  EXPECT_EQ(online_validation_file_name("fl\xc3\xbcg \xe2\x82\xac.igc"), "fl\xfcg ?.igc");
  EXPECT_EQ(online_validation_file_name("a\"b\r\n.igc"), "a?b??.igc");
}

TEST(FtpServerAddress, SchemesAreDroppedAndPortsKept) {
  struct Case {
    const char* field;
    int result;
    const char* host;
  };
  const Case cases[] = {
      {"ftp.example.org", 1, "ftp.example.org"},
      {"http://ftp.example.org", 1, "ftp.example.org"},
      {"ftp://127.0.0.1:2121/", 1, "127.0.0.1:2121"},
      {"  host   name \r\nsecond line", 1, "host name"},
      {"   ", 0, ""},
      {"", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    testing::ScopedSettingsFolder settings;
    std::string host;
    EXPECT_EQ(ftp_split_server_address(c.field, host), c.result);
    if (c.result == 1) {
      EXPECT_EQ(host, c.host);
      EXPECT_EQ(FtpAddress, c.host);
    }
  }
}

TEST(FtpErrorText, TheFailedStepAndTheServersReply) {
  EXPECT_EQ(wininet_error_text(CURLE_LOGIN_DENIED, "530 Authentication failed."),
            "InternetConnect(): LOGIN_FAILURE 530 Authentication failed.");
  EXPECT_EQ(wininet_error_text(CURLE_COULDNT_CONNECT, ""), "InternetConnect(): CANNOT_CONNECT");
  EXPECT_EQ(wininet_error_text(CURLE_COULDNT_RESOLVE_HOST, ""),
            "InternetConnect(): NAME_NOT_RESOLVED");
  EXPECT_EQ(wininet_error_text(CURLE_UPLOAD_FAILED, "553 No."),
            "FtpPutFile(): EXTENDED_ERROR 553 No.");
  EXPECT_EQ(wininet_error_text(CURLE_OUT_OF_MEMORY, ""), "FtpPutFile(): Unknown error code");
}

// ---- Against the servers -------------------------------------------------------------

class ServiceTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(testing::make_test_certificates(folder_.path())); }
  // Starts the HTTPS server with a scenario and points the settings at it.
  void start(const std::string& scenario, const std::string& trusted = "ca.pem", int timeout = 20) {
    server_ = std::make_unique<LocalServer>(
        "web_service.py",
        std::vector<std::string>{folder_.file("server.pem"), folder_.file("server.key"),
                                 folder_.file("port"), log_file(), scenario},
        folder_.file("port"));
    ASSERT_GT(server_->port(), 0);
    const std::string address = "https://127.0.0.1:" + std::to_string(server_->port());
    settings_.write_settings_file(
        "SkybookAddress=" + address + "\nOnlineValidationAddress=" + address +
        "\nNetworkCaFile=" + folder_.file(trusted) + "\nNetworkTimeout=" + std::to_string(timeout) +
        "\nNetworkConnectTimeout=5\n");
  }
  std::string log_file() const { return folder_.file("requests.log"); }
  std::vector<std::string> requests() const { return read_lines(log_file()); }

  testing::ScopedTempFolder folder_;
  testing::ScopedSettingsFolder settings_;
  testing::RecordingMessageBoxes boxes_;
  std::unique_ptr<LocalServer> server_;
};

class WebUploadTest : public ServiceTest {
 protected:
  int upload(uint32_t comps = WEB_UPLOAD_COMPS_ALL) {
    WebUploadRequest request;
    request.user_id = "pilot 1";
    request.password = "a b&c+d";
    request.model =
        "Gl\xc3\xaf"
        "der";
    request.start = "Hill";
    request.class_number = 2;
    request.country_number = 81;
    request.tandem = true;
    request.comps_choice = comps;
    ScopedDialogHandler<WebUploadDialog> dialog(
        [request](const WebUploadDialog&) { return std::optional<WebUploadRequest>(request); });
    ScopedDialogHandler<WebUploadCompsDialog> comps_dialog([this](const WebUploadCompsDialog& r) {
      comp_values_ = r.values;
      return comps_answer_;
    });
    ScopedNoticeHandler<WebUploadStatusNotice> status(
        [this](const WebUploadStatusNotice& n) { statuses_.push_back(n.text); });
    return web_upload_track(nullptr, "<Document>trip</Document>", 1234567);
  }
  std::vector<std::string> comp_values_;
  std::optional<std::array<bool, 2>> comps_answer_;
  std::vector<std::string> statuses_;
};

bool in_order(const std::string& text, const std::vector<std::string>& parts) {
  size_t at = 0;
  for (const std::string& part : parts) {
    at = text.find(part, at);
    if (at == std::string::npos) return false;
  }
  return true;
}

TEST_F(WebUploadTest, TheWholeSessionWithTheCompetitionEntry) {
  start("ok");
  EXPECT_EQ(upload(), 0);
  ASSERT_EQ(boxes_.last().text, "Upload complete");
  const auto log = requests();
  ASSERT_EQ(log.size(), 6u);
  // The login: user ID and password escaped, no body, no 100-continue.
  EXPECT_NE(log[0].find("\"path\": \"/fl.html?l=2&a=37&form=login&url=&login_name=pilot%201"
                        "&pw=a%20b%26c%2Bd&login=Login&lng=en\""),
            std::string::npos)
      << log[0];
  EXPECT_NE(log[0].find("\"method\": \"POST\""), std::string::npos);
  EXPECT_NE(log[0].find("\"content-length\": \"0\""), std::string::npos);
  EXPECT_NE(log[0].find("\"user-agent\": \"Kestrix 5.35 (Linux)\""), std::string::npos);
  for (const std::string& line : log) EXPECT_EQ(line.find("\"expect\""), std::string::npos);
  // The cookie comes back on every later request.
  for (size_t i = 1; i < log.size(); ++i)
    EXPECT_NE(log[i].find("\"cookie\": \"sid=k3s7\""), std::string::npos) << log[i];
  // The upload's fields in their order, the trip as a KML file.
  EXPECT_NE(log[2].find("\"path\": \"/fl.html?l=2&user_id=77&a=30&no_start=y\""),
            std::string::npos);
  EXPECT_TRUE(in_order(
      log[2],
      {"\"name\": \"form\"", "\"value\": \"trip_form\"", "\"name\": \"country_id\"",
       "\"value\": \"81\"", "\"name\": \"start\"", "\"name\": \"class_id\"", "\"value\": \"2\"",
       "\"name\": \"brandmodel\"", "\"name\": \"multiplace\"", "\"value\": \"y\"",
       "\"name\": \"cnt\"", "\"name\": \"tracklog\"", "\"filename\": \"1234567.kml\"",
       "\"type\": \"application/vnd.google-earth.kml+xml\"",
       "\"value\": \"<Document>trip</Document>\""}))
      << log[2];
  // The model goes out in UTF-8.
  EXPECT_NE(log[2].find("\"value\": \"Gl\\u00c3\\u00afder\""), std::string::npos) << log[2];
  // The competition page's first two boxes, encoded so nothing adds a field.
  EXPECT_NE(log[4].find("\"path\": \"/fl.html?l=2&user_id=77&a=30&no_start=y&trip_id=555"
                        "&enter_comps=1\""),
            std::string::npos);
  EXPECT_NE(log[4].find("\"body\": \"comp+1=Open+%26amp%3B+Fun&comp2=League%3DA%26B&enter="
                        "Enter+comps\""),
            std::string::npos)
      << log[4];
  EXPECT_NE(log[5].find("\"path\": \"/fl.html?l=2&a=38\""), std::string::npos);
  EXPECT_EQ(statuses_.back(), "Upload complete");
  // Nothing the program keeps holds the password.
  settings_save();
  EXPECT_EQ(settings_.read_settings_file().find("a b&c+d"), std::string::npos);
}

TEST_F(WebUploadTest, SelectedCompetitionsAndCancel) {
  start("ok");
  comps_answer_ = std::array<bool, 2>{false, true};
  EXPECT_EQ(upload(WEB_UPLOAD_COMPS_SELECT), 0);
  EXPECT_EQ(comp_values_, (std::vector<std::string>{"Open &amp; Fun", "League=A&B"}));
  auto log = requests();
  ASSERT_EQ(log.size(), 6u);
  EXPECT_NE(log[4].find("\"body\": \"comp2=League%3DA%26B&enter=Enter+comps\""), std::string::npos)
      << log[4];

  std::filesystem::remove(log_file());
  comps_answer_.reset();  // Cancel skips the entry
  EXPECT_EQ(upload(WEB_UPLOAD_COMPS_SELECT), 0);
  EXPECT_EQ(boxes_.last().text, "Upload complete\nNo competitions entered");
  log = requests();
  ASSERT_EQ(log.size(), 5u);
  EXPECT_NE(log[4].find("a=38"), std::string::npos);
}

TEST_F(WebUploadTest, ScenariosEndWithTheirBox) {
  struct Case {
    const char* scenario;
    uint32_t comps;
    int result;
    const char* text;
    size_t requests;  // logout included where it belongs
  };
  const Case cases[] = {
      {"a29", 0, -1, "Bad login redirection info value(s)", 1},
      {"trailing_amp", 0, -1, "Bad login redirection info format", 1},
      {"other_host", 0, -1, "Bad login redirection info format", 1},
      {"no_redirect", 0, -1, "No login redirection, login not registered", 1},
      {"no_logout_link", 0, -1, "Could not verify login page", 2},
      {"a31", 0, 0, "Got trip ID, track saved.", 4},
      {"no_comps", 0, 0, "Upload complete\nNo competitions to enter", 4},
      {"upload_no_redirect", 0, 0,
       "Track data sent, but Skybook response indicates something is  missing", 4},
      {"ok", WEB_UPLOAD_COMPS_NONE, 0, "Upload complete\nNo competitions selected", 4},
      {"empty_element_boxes", 0, 0, "Competition parse error\nTrack log likely saved", 5},
      {"not_a_form", 0, 0, "Competition parse error\nTrack log likely saved", 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scenario);
    std::filesystem::remove(log_file());
    std::filesystem::remove(folder_.file("port"));
    start(c.scenario);
    EXPECT_EQ(upload(c.comps), c.result);
    EXPECT_EQ(boxes_.last().text, c.text);
    EXPECT_EQ(boxes_.last().caption, kWebUploadCaption);
    const auto log = requests();
    EXPECT_EQ(log.size(), c.requests);
    if (c.result == 0) {
      EXPECT_NE(log.back().find("a=38"), std::string::npos);
    }
  }
}

TEST_F(WebUploadTest, TheStatisticsDialogSendsItsTripDocument) {
  start("a31");
  std::vector<TrackPoint> points(12);
  for (size_t i = 0; i < points.size(); ++i) {
    points[i].time.seconds = 1000000000 + static_cast<uint32_t>(i);
    points[i].position.latitude = 555000000 + static_cast<int32_t>(i) * 1000;
  }
  FlightAnalysis analysis;
  analysis.points = points.data();
  analysis.point_count = static_cast<int32_t>(points.size());
  analysis.first_time = points.front().time.seconds;
  analysis.last_time = points.back().time.seconds;
  EXPECT_EQ(flight_statistics_upload(nullptr, analysis, "nice"), -1);
  EXPECT_EQ(boxes_.last().text, "Statistics not yet finished");
  EXPECT_EQ(boxes_.last().caption, "Upload track to Skybook");
  EXPECT_TRUE(requests().empty());

  analysis.optimised = 1;
  WebUploadRequest request;
  request.user_id = "u";
  request.password = "p";
  request.model = "m";
  ScopedDialogHandler<WebUploadDialog> dialog(
      [request](const WebUploadDialog&) { return std::optional<WebUploadRequest>(request); });
  EXPECT_EQ(flight_statistics_upload(nullptr, analysis, "nice"), 0);
  EXPECT_EQ(boxes_.last().text, "Got trip ID, track saved.");
  const auto log = requests();
  ASSERT_EQ(log.size(), 4u);
  EXPECT_TRUE(in_order(log[2], {"\"filename\": \"1000000000.kml\"",
                                "\"value\": \"<?xml version=\\\"1.0\\\" encoding=\\\"UTF-8\\\"?>"
                                "\\r\\n<Document>\\r\\n<open>1</open>\\r\\n  <Folder>",
                                "nice", "</Document>\\r\\n\""}))
      << log[2];
}

TEST_F(WebUploadTest, ASilentServerAndAnEndlessPageEndTheSession) {
  start("slow_login", "ca.pem", 2);
  EXPECT_EQ(upload(), -1);
  EXPECT_EQ(boxes_.last().text, "libcurl error:\r\nTimeout was reached");
  std::filesystem::remove(log_file());
  std::filesystem::remove(folder_.file("port"));
  start("huge_page");
  EXPECT_EQ(upload(), -1);
  EXPECT_EQ(boxes_.last().text.rfind("libcurl error:\r\n", 0), 0u);
  EXPECT_EQ(requests().size(), 2u);  // no upload after it
}

TEST_F(WebUploadTest, APeerOutsideTheTrustedAuthorityIsRefused) {
  start("ok", "other-ca.pem");
  EXPECT_EQ(upload(), -1);
  EXPECT_EQ(boxes_.last().text.rfind("libcurl error:\r\n", 0), 0u) << boxes_.last().text;
  EXPECT_TRUE(requests().empty());
}

class ValidationTest : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    program_state_reset();
    igc_ = folder_.file("flight.igc");
    std::filesystem::copy_file(std::string(KESTRIX_FIXTURES_DIR) + "/igc/example.igc", igc_);
    previous_ = TrackLog(3);
    CurrentTrack = previous_;
    TrackSaved = 1;
  }
  int validate(const std::string& path) {
    testing::ScriptedFileDialogs dialogs;
    dialogs.choose(path);
    TrackSaved = 1;
    return cmd_igc_validate_online(nullptr);
  }
  std::string igc_;
  TrackLog previous_;
};

TEST_F(ValidationTest, VerdictsBecomeTheTracksState) {
  struct Case {
    const char* scenario;
    int32_t state;
    const char* text;
  };
  const Case cases[] = {
      {"passed", SIGNATURE_VALIDATED_ONLINE, "Response is IGC_PASSED"},
      {"extra_number", SIGNATURE_VALIDATED_ONLINE, "Response is IGC_PASSED"},
      {"failed", SIGNATURE_NONE, "Result is PASSED, but status is IGC_FAILED"},
      {"array", SIGNATURE_NONE, "Response does not conform to the JSON format"},
      {"invalid", SIGNATURE_NONE, "Response does not conform to the JSON format"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scenario);
    std::filesystem::remove(log_file());
    std::filesystem::remove(folder_.file("port"));
    start(c.scenario);
    CurrentTrack = previous_;
    TrackSignatureState = SIGNATURE_NONE;
    EXPECT_EQ(validate(igc_), 0);
    EXPECT_EQ(TrackSignatureState, c.state);
    EXPECT_EQ(boxes_.last().text, c.text);
    EXPECT_EQ(boxes_.last().kind, c.state ? MSG_KIND_INFO : MSG_KIND_ERROR);
    EXPECT_GT(CurrentTrack.size(), previous_.size());
    EXPECT_EQ(TrackHasPressureAltitude, 1);
    const auto log = requests();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find("\"path\": \"/api/vali/json\""), std::string::npos);
    EXPECT_TRUE(in_order(log[0], {"\"name\": \"igcfile\"", "\"filename\": \"flight.igc\"",
                                  "\"type\": \"application/octet-stream\"", "\"name\": \"out\"",
                                  "\"value\": \"vali\"", "\"name\": \"ref\"", "\"value\": \"1\""}))
        << log[0];
    EXPECT_NE(log[0].find("\"referer\": \"Kestrix 5.35 (Linux)\""), std::string::npos);
    EXPECT_EQ(log[0].find("\"expect\""), std::string::npos);
  }
}

TEST_F(ValidationTest, FailuresLeaveTheTrackAsItWas) {
  struct Case {
    const char* scenario;
    const char* trusted;
    bool empty_file;
    const char* text_start;
  };
  const Case cases[] = {
      {"huge", "ca.pem", false, "Error response from curl:\r\n"},
      {"slow", "ca.pem", false, "Error response from curl:\r\nTimeout"},
      {"passed", "other-ca.pem", false, "Error response from curl:\r\n"},
      {"passed", "ca.pem", true, "File is empty"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scenario);
    std::filesystem::remove(log_file());
    std::filesystem::remove(folder_.file("port"));
    start(c.scenario, c.trusted, 2);
    const std::string path = c.empty_file ? folder_.file("empty.igc") : igc_;
    if (c.empty_file) std::ofstream(path).close();
    CurrentTrack = previous_;
    TrackSignatureState = SIGNATURE_NONE;
    EXPECT_EQ(validate(path), -1);
    EXPECT_EQ(boxes_.last().text.rfind(c.text_start, 0), 0u) << boxes_.last().text;
    EXPECT_EQ(CurrentTrack.size(), previous_.size());
    EXPECT_EQ(TrackSignatureState, SIGNATURE_NONE);
    if (c.empty_file) {
      EXPECT_TRUE(requests().empty());
    }
  }
}

TEST_F(ValidationTest, ABusyDriverKeepsItsTrace) {
  debug_buffer_clear();
  debug_buffer_append("traffic", 7);
  GpsDriverBusy = true;
  EXPECT_EQ(cmd_igc_validate_online(nullptr), -1);
  GpsDriverBusy = false;
  EXPECT_EQ(boxes_.last().text, "Busy GPS driver");
  EXPECT_EQ(debug_buffer_length(), 7u);
  debug_buffer_clear();
}

// ---- FTP -----------------------------------------------------------------------------

class FtpTest : public ::testing::Test {
 protected:
  void start(bool tls) {
    ASSERT_TRUE(testing::make_test_certificates(folder_.path()));
    std::filesystem::create_directory(root());
    std::vector<std::string> args = {root(), folder_.file("port"), "pilot", "s3cret pass"};
    if (tls) {
      args.push_back(folder_.file("server.pem"));
      args.push_back(folder_.file("server.key"));
    }
    server_ = std::make_unique<LocalServer>("ftp_server.py", args, folder_.file("port"));
    ASSERT_GT(server_->port(), 0);
    settings_.write_settings_file("NetworkCaFile=" + folder_.file("ca.pem") +
                                  "\nNetworkTimeout=20\nNetworkConnectTimeout=5\n");
    local_ = folder_.file("track.igc");
    std::ofstream(local_, std::ios::binary) << std::string("AXXX\r\nB\0\xff\r\n", 11);
  }
  std::string root() const { return folder_.file("root"); }
  FtpSendFields fields(const std::string& remote) const {
    FtpSendFields f;
    f.server_address = "ftp://127.0.0.1:" + std::to_string(server_->port());
    f.remote_name = remote;
    f.user_id = "pilot";
    f.password = "s3cret pass";
    f.passive = true;
    f.local_path = local_;
    return f;
  }
  static std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  testing::ScopedTempFolder folder_;
  testing::ScopedSettingsFolder settings_;
  testing::RecordingMessageBoxes boxes_;
  std::unique_ptr<LocalServer> server_;
  std::string local_;
};

TEST_F(FtpTest, PassiveAndActiveUploadsArriveByteEqual) {
  start(false);
  for (bool passive : {true, false}) {
    SCOPED_TRACE(passive);
    FtpSendFields f = fields(passive ? "with blank #1.igc" : "active.igc");
    f.passive = passive;
    EXPECT_EQ(ftp_send_file(nullptr, f), 0) << boxes_.last().text;
    EXPECT_EQ(boxes_.last().text, "File sent");
    EXPECT_EQ(read(root() + "/" + f.remote_name), read(local_));
    EXPECT_EQ(FtpPassiveMode, passive ? 1u : 0u);
  }
  EXPECT_EQ(FtpAddress, "127.0.0.1:" + std::to_string(server_->port()));
  EXPECT_EQ(FtpUserId, "pilot");
}

TEST_F(FtpTest, TlsWhenTheServerOffersIt) {
  start(true);
  EXPECT_EQ(ftp_send_file(nullptr, fields("secure.igc")), 0) << boxes_.last().text;
  EXPECT_EQ(read(root() + "/secure.igc"), read(local_));
  // Whatever the server makes of an active data channel, a file that did
  // not arrive whole is never told as sent.
  FtpSendFields active = fields("active.igc");
  active.passive = false;
  if (ftp_send_file(nullptr, active) == 0) {
    EXPECT_EQ(read(root() + "/active.igc"), read(local_));
  } else {
    EXPECT_NE(boxes_.last().text, "File sent");
  }
}

TEST_F(FtpTest, AServerOutsideTheTrustedAuthorityIsRefused) {
  start(true);
  settings_.write_settings_file("NetworkCaFile=" + folder_.file("other-ca.pem") + "\n");
  EXPECT_EQ(ftp_send_file(nullptr, fields("x.igc")), -1);
  EXPECT_EQ(boxes_.last().text, "InternetConnect(): INVALID_CA");
  EXPECT_FALSE(std::filesystem::exists(root() + "/x.igc"));
}

TEST_F(FtpTest, FailuresNameTheStepAndNeverThePassword) {
  start(false);
  FtpSendFields wrong = fields("x.igc");
  wrong.password = "wrong";
  EXPECT_EQ(ftp_send_file(nullptr, wrong), -1);
  EXPECT_EQ(boxes_.last().text.rfind("InternetConnect(): LOGIN_FAILURE 530", 0), 0u)
      << boxes_.last().text;
  EXPECT_EQ(boxes_.last().text.find("wrong"), std::string::npos);

  FtpSendFields closed = fields("x.igc");
  closed.server_address = "127.0.0.1:1";
  EXPECT_EQ(ftp_send_file(nullptr, closed), -1);
  EXPECT_EQ(boxes_.last().text, "InternetConnect(): CANNOT_CONNECT");

  FtpSendFields none = fields("x.igc");
  none.server_address = "  ";
  EXPECT_EQ(ftp_send_file(nullptr, none), -1);
  EXPECT_EQ(boxes_.last().text, "Missing server name");

  FtpSendFields no_local = fields("x.igc");
  no_local.local_path.clear();
  EXPECT_FALSE(ftp_send_dialog_send(nullptr, no_local));
  EXPECT_EQ(boxes_.last().text, "Missing local file name");

  FtpSendFields injected = fields("x.igc");
  injected.server_address = "127.0.0.1:1/evil@other";
  EXPECT_EQ(ftp_send_file(nullptr, injected), -1);
  EXPECT_EQ(boxes_.last().text, "InternetConnect(): INVALID_URL");
  EXPECT_FALSE(std::filesystem::exists(root() + "/x.igc"));
}

}  // namespace
}  // namespace kestrix

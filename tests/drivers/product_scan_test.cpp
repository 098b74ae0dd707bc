// The product data scan: its reply decoders, and the whole scan on its own
// worker over the real serial code against instruments on a pseudo-terminal.
#include "drivers/product_scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "core/debug_buffer.h"
#include "core/program_state.h"
#include "core/settings.h"
#include "drivers/flymaster/flymaster_protocol.h"
#include "sim/pty_instrument.h"
#include "support/ui_recorder.h"

namespace kestrix {
namespace {

using sim::Bytes;
using sim::bytes_of;
using sim::PtyInstrument;

// "$" + body + "*hh\r\n".
std::string sentence(const std::string& body) {
  char tail[8];
  std::snprintf(tail, sizeof tail, "*%02X\r\n", flymaster_checksum(body));
  return "$" + body + tail;
}

const std::string kNewRequest = "$PFMSNP,\n";
const std::string kOldRequest = "$PBRSNP,*21\r\n";
const std::string kBraunigerRequest = "\x11$PBRSNP,*21\r\n";

TEST(ProductScanProbes, WriteTheirExactBytesWithTheirLine) {
  EXPECT_EQ(product_scan_probe_info(ProductScanProbe::kFlymaster).request, kNewRequest);
  EXPECT_EQ(product_scan_probe_info(ProductScanProbe::kFlymasterOld).request, kOldRequest);
  EXPECT_EQ(product_scan_probe_info(ProductScanProbe::kBrauniger).request, kBraunigerRequest);
  // "*21" is the checksum of "PBRSNP,".
  EXPECT_EQ(flymaster_checksum("PBRSNP,"), 0x21);
  EXPECT_FALSE(product_scan_probe_info(ProductScanProbe::kFlymaster).xon_xoff);
  EXPECT_FALSE(product_scan_probe_info(ProductScanProbe::kFlymasterOld).xon_xoff);
  EXPECT_TRUE(product_scan_probe_info(ProductScanProbe::kBrauniger).xon_xoff);
}

TEST(ProductScanSplit, ChecksumAndFields) {
  struct Case {
    std::string text;
    int count;
    std::vector<std::string> fields;
  };
  const Case cases[] = {
      {sentence("PBRSNP,COMPEO,,123,1.2"), 5, {"$PBRSNP", "COMPEO", "", "123", "1.2"}},
      {"$PBRSNP,COMPEO,,123,1.2*2a\r\n", -1, {}},  // wrong checksum
      {"$PBRSNP,COMPEO*4", -1, {}},                // one digit only
      {"$PBRSNP,COMPEO*G1\r\n", -1, {}},           // not hexadecimal
      {"$A,B,C\r\n", 3, {"$A", "B", "C\r\n"}},     // no '*': not checked
      {"x,1,2,3,4,5,6,7,8,9,10,11", 10, {"x", "1", "2", "3", "4", "5", "6", "7", "8", "9"}},
      {"", 1, {""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string text = c.text;
    std::vector<std::string_view> fields;
    int count = product_scan_nmea_split(text, fields, kProductScanFieldCapacity);
    EXPECT_EQ(count, c.count);
    if (count < 0) continue;
    EXPECT_EQ(std::vector<std::string>(fields.begin(), fields.end()), c.fields);
  }
  // Lower-case digits are as good.
  std::string lower = "$PBRSNP,*21";
  std::vector<std::string_view> fields;
  EXPECT_EQ(product_scan_nmea_split(lower, fields, 10), 2);
}

TEST(ProductScanDecode, ModelsSoftwareAndLines) {
  struct Case {
    ProductScanProbe probe;
    std::string reply;
    bool accepted;
    std::string product;
    std::string status;
  };
  const std::string xon(1, '\x11'), xoff(1, '\x13');
  const Case cases[] = {
      {ProductScanProbe::kFlymaster, sentence("PFMSNP,GpsSD,0,12345,1.03o"), true,
       "Flymaster, GpsSD, SNR 12345, SW 1.03o", ""},
      // Exactly the oldest software of the current protocol is refused.
      {ProductScanProbe::kFlymaster, sentence("PFMSNP,GpsSD,0,12345,1.03n"), false, "", ""},
      {ProductScanProbe::kFlymaster, sentence("PFMSNP,LiveSD,0,777,2.01,x,y"), true,
       "Flymaster, LiveSD, SNR 777, SW 2.01", "P = x"},
      {ProductScanProbe::kFlymaster, sentence("PFMSNP,gpssd,0,1,2.01"), false, "", ""},
      {ProductScanProbe::kFlymaster, sentence("PFMSNP,GpsSD,0,1"), false, "", ""},  // 4 fields
      {ProductScanProbe::kFlymaster, sentence("PBRSNP,GpsSD,0,1,2.01"), false, "", ""},
      {ProductScanProbe::kFlymasterOld, sentence("PBRSNP,B1NAV,0,4321,1.00"), true,
       "Flymaster, B1NAV, SNR 4321, SW 1.00", ""},
      {ProductScanProbe::kFlymasterOld, sentence("PBRSNP,COMPEO,0,4321,1.00"), false, "", ""},
      {ProductScanProbe::kBrauniger,
       xoff + "$PBRSNP,COMP" + xon + "EO+,0,98765," + xoff + "3.14,pilot" + xon + "*" +
           [] {
             char hex[3];
             std::snprintf(hex, sizeof hex, "%02X",
                           flymaster_checksum("PBRSNP,COMPEO+,0,98765,3.14,pilot"));
             return std::string(hex);
           }() +
           "\r\n",
       true, "COMPEO+, SNR 98765, SW 3.14", "P = pilot"},
      {ProductScanProbe::kBrauniger, sentence("PBRSNP,6030,0,1,1.0"), true, "6030, SNR 1, SW 1.0",
       ""},
      {ProductScanProbe::kBrauniger, sentence("PBRSNP,6040,0,1,1.0"), false, "", ""},
      // The other probes keep the flow-control bytes: they break the model name.
      {ProductScanProbe::kFlymasterOld, sentence("PBRSNP,B1" + xon + "NAV,0,1,1"), false, "", ""},
      // A device field longer than any fixed field is kept whole.
      {ProductScanProbe::kBrauniger, sentence("PBRSNP,GALILEO,0," + std::string(150, '9') + ",1"),
       true, "GALILEO, SNR " + std::string(150, '9') + ", SW 1", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    ProductScanAnswer answer = product_scan_decode(c.probe, c.reply);
    EXPECT_EQ(answer.accepted, c.accepted);
    EXPECT_EQ(answer.product, c.product);
    EXPECT_EQ(answer.status, c.status);
  }
}

// ---- The scan on a pseudo-terminal --------------------------------------------------

class ProductScanJob : public ::testing::Test {
 protected:
  void SetUp() override {
    program_state_reset();
    debug_buffer_clear();
    PortName = instrument.port_path();
  }
  void TearDown() override {
    EXPECT_TRUE(gps_job_wait_idle(10000));
    program_state_reset();
  }
  // Runs the scan to its end; the lines it showed.
  void scan() {
    ASSERT_EQ(product_scan_start(nullptr), 0);
    EXPECT_TRUE(GpsDriverBusy);
    ASSERT_TRUE(gps_job_wait_idle(10000));
    EXPECT_FALSE(GpsDriverBusy);
  }
  PtyInstrument instrument;
  test::UiRecorder ui;
};

TEST_F(ProductScanJob, CurrentFlymasterAnswersTheFirstProbe) {
  instrument.add_rule({bytes_of(kNewRequest), bytes_of(sentence("PFMSNP,NavSD,0,4711,2.02,q"))});
  debug_buffer_append("before", 6);
  scan();
  EXPECT_EQ(ui.product_lines(), (std::vector<std::string>{"Checking for Flymaster (new)",
                                                          "Flymaster, NavSD, SNR 4711, SW 2.02"}));
  EXPECT_EQ(ui.status_lines(), (std::vector<std::string>{"", "Requesting product info", "P = q"}));
  EXPECT_EQ(instrument.received(), bytes_of(kNewRequest));
  EXPECT_EQ(instrument.line_settings().baud_rate, 57600u);
  // The request is added to what the debug buffer held.
  EXPECT_EQ(debug_buffer_contents(), "before" + kNewRequest);
}

TEST_F(ProductScanJob, OldFlymasterAnswersTheSecondProbe) {
  instrument.add_rule({bytes_of(kOldRequest), bytes_of(sentence("PBRSNP,B1NAV,0,99,1.1"))});
  // A current Flymaster with the oldest software does not count as one.
  instrument.add_rule({bytes_of(kNewRequest), bytes_of(sentence("PFMSNP,Gps,0,1,1.03n"))});
  scan();
  EXPECT_EQ(ui.product_lines().back(), "Flymaster, B1NAV, SNR 99, SW 1.1");
  EXPECT_TRUE(ui.has_status("Bad/missing response"));
  EXPECT_EQ(instrument.received(), bytes_of(kNewRequest + kOldRequest));
}

TEST_F(ProductScanJob, BraunigerWithXonXoffInterleaved) {
  std::string body = "PBRSNP,COMPETINO+,0,31337,1.24";
  char hex[3];
  std::snprintf(hex, sizeof hex, "%02X", flymaster_checksum(body));
  // The instrument pauses our output and resumes it in the middle of its reply.
  instrument.set_handler([&](PtyInstrument& self, Bytes& input) {
    std::string in(input.begin(), input.end());
    if (in.find("\x11$PBRSNP,*21\r\n") == std::string::npos) {
      if (in.find(kOldRequest) != std::string::npos || in.find(kNewRequest) != std::string::npos)
        input.clear();
      return;
    }
    input.clear();
    self.send(
        "\x13$PBRSNP,COMPE\x11TINO+,0,\x13\x11"
        "31337,1.24*" +
        std::string(hex) + "\r\n");
  });
  scan();
  EXPECT_EQ(ui.product_lines().back(), "COMPETINO+, SNR 31337, SW 1.24");
  EXPECT_EQ(instrument.received(), bytes_of(kNewRequest + kOldRequest + kBraunigerRequest));
  EXPECT_TRUE(instrument.line_settings().ixon);
}

TEST_F(ProductScanJob, BadChecksumIsABadResponse) {
  sim::Rule rule{bytes_of(kNewRequest), bytes_of(sentence("PFMSNP,Vario,0,5,3.00"))};
  rule.misbehaviour = sim::Misbehaviour::kBadChecksum;
  rule.corrupt_index = 18;  // "3.00" becomes "2.00": still new enough
  instrument.add_rule(rule);
  scan();
  std::vector<std::string> status = ui.status_lines();
  ASSERT_GE(status.size(), 3u);
  EXPECT_EQ(status[2], "Bad/missing response");
  EXPECT_EQ(status.back(), "No GPS detected");
}

TEST_F(ProductScanJob, SilentPortIsNoGps) {
  auto start = std::chrono::steady_clock::now();
  scan();
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(
      ui.status_lines(),
      (std::vector<std::string>{"", "Requesting product info", "Missing response", "",
                                "Requesting product info", "Missing response", "",
                                "Requesting product info", "Missing response", "No GPS detected"}));
  EXPECT_EQ(ui.product_lines(), (std::vector<std::string>{"Checking for Flymaster (new)",
                                                          "Checking for Flymaster (old)",
                                                          "Checking for Brauniger/Flytec"}));
  EXPECT_EQ(instrument.received(), bytes_of(kNewRequest + kOldRequest + kBraunigerRequest));
  // Each probe listens for its whole window: the scan cannot end early.
  EXPECT_GE(took, std::chrono::milliseconds(3 * 1100));
  EXPECT_TRUE(ui.boxes().empty());
}

TEST_F(ProductScanJob, MissingPortIsAnOpenErrorOnEachProbe) {
  PortName = "/nonexistent/ttyUSB9";
  scan();
  std::vector<std::string> status = ui.status_lines();
  EXPECT_EQ(std::count(status.begin(), status.end(), "COM port open error"), 3);
  EXPECT_EQ(status.back(), "No GPS detected");
}

TEST_F(ProductScanJob, BusyDriverOrAPublishedJobRefuseTheScan) {
  GpsDriverBusy = true;
  EXPECT_EQ(product_scan_start(nullptr), -1);
  ASSERT_EQ(ui.boxes().size(), 1u);
  EXPECT_EQ(ui.boxes()[0].text, "Busy GPS driver");
  EXPECT_EQ(ui.boxes()[0].caption, "Product data scan");
  GpsDriverBusy = false;

  GpsJob other;
  ASSERT_TRUE(gps_job_publish_external(&other));
  EXPECT_EQ(product_scan_start(nullptr), -1);
  gps_job_unpublish_external(&other);
  ASSERT_EQ(ui.boxes().size(), 2u);
  EXPECT_EQ(ui.boxes()[1].text, "Port/USB is being used");
  EXPECT_EQ(ui.boxes()[1].caption, "GPS access");
  EXPECT_FALSE(GpsDriverBusy);
  EXPECT_TRUE(instrument.received().empty());
}

}  // namespace
}  // namespace kestrix

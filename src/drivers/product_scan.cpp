#include "drivers/product_scan.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <new>
#include <system_error>
#include <thread>

#include "core/messages.h"
#include "core/program_state.h"
#include "core/settings.h"
#include "core/text_parse.h"
#include "device/serial_port.h"
#include "drivers/brauniger/brauniger_protocol.h"
#include "drivers/flymaster/flymaster_protocol.h"
#include "platform/serial_line.h"

namespace kestrix {
namespace {

constexpr std::array<std::string_view, 8> kFlymasterModels = {"Live",  "Nav",    "Gps",    "Vario",
                                                              "GpsSD", "GpsSD+", "LiveSD", "NavSD"};
constexpr std::array<std::string_view, 9> kBraunigerModels = {
    "5020", "5030", "6020", "6030", "COMPEO+", "COMPEO", "COMPETINO+", "COMPETINO", "GALILEO"};
// The first software of the current Flymaster protocol comes after this one.
constexpr std::string_view kFlymasterOldestSoftware = "1.03n";

template <size_t N>
bool one_of(const std::array<std::string_view, N>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

int run_probe(GpsJob& job, ProductScanProbe probe) {
  const ProductScanProbeInfo& info = product_scan_probe_info(probe);
  gps_job_show_product(job, info.probing_text);
  gps_job_show_status(job, "");
  if (product_scan_port_open(job, kProductScanBaudRate, info.xon_xoff) != 0) {
    gps_job_pause(job, 1000);
    return -1;
  }
  gps_job_pause(job, 100);
  gps_job_show_status(job, "Requesting product info");
  if (product_scan_port_write(job, info.request) != 0) {
    gps_job_pause(job, 1000);
    return -1;
  }
  std::string reply;
  if (product_scan_port_read(job, reply, kProductScanReplyCapacity, kProductScanReplyWindowMs) <
      0) {
    gps_job_pause(job, 500);
    return -1;
  }
  ProductScanAnswer answer = product_scan_decode(probe, reply);
  if (answer.accepted) {
    gps_job_show_product(job, answer.product);
    gps_job_show_status(job, answer.status);
    return 0;
  }
  gps_job_show_status(job, "Bad/missing response");
  gps_job_pause(job, 500);
  return -1;
}

}  // namespace

const ProductScanProbeInfo& product_scan_probe_info(ProductScanProbe probe) {
  static const ProductScanProbeInfo kFlymaster{"Checking for Flymaster (new)", false,
                                               std::string(kFlymasterIdentityRequest)};
  static const ProductScanProbeInfo kFlymasterOld{"Checking for Flymaster (old)", false,
                                                  std::string(kFlymasterOldIdentityRequest)};
  static const ProductScanProbeInfo kBrauniger{"Checking for Brauniger/Flytec", true,
                                               std::string(kBraunigerProductRequest)};
  switch (probe) {
    case ProductScanProbe::kFlymaster:
      return kFlymaster;
    case ProductScanProbe::kFlymasterOld:
      return kFlymasterOld;
    case ProductScanProbe::kBrauniger:
      break;
  }
  return kBrauniger;
}

int product_scan_nmea_split(std::string& text, std::vector<std::string_view>& fields,
                            int capacity) {
  fields.clear();
  if (capacity <= 0) return -1;
  size_t star = text.find('*', 1);
  if (star != std::string::npos) {
    if (star + 2 >= text.size()) return -1;
    int high = hex_digit_value(text[star + 1]);
    int low = hex_digit_value(text[star + 2]);
    if (high < 0 || low < 0) return -1;
    if (flymaster_checksum(std::string_view(text).substr(1, star - 1)) != high * 16 + low)
      return -1;
    text.resize(star);
  }
  std::string_view rest(text);
  while (true) {
    size_t comma = rest.find(',');
    if (static_cast<int>(fields.size()) < capacity) fields.push_back(rest.substr(0, comma));
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return static_cast<int>(fields.size());
}

std::string product_scan_strip_flow_control(std::string_view reply) {
  std::string text;
  text.reserve(reply.size());
  for (char c : reply) {
    auto byte = static_cast<uint8_t>(c);
    if (byte != kBraunigerXon && byte != kBraunigerXoff) text.push_back(c);
  }
  return text;
}

ProductScanAnswer product_scan_decode(ProductScanProbe probe, std::string_view reply) {
  ProductScanAnswer answer;
  // The reply is a text: a NUL ends it.
  reply = reply.substr(0, reply.find('\0'));
  std::string text = probe == ProductScanProbe::kBrauniger ? product_scan_strip_flow_control(reply)
                                                           : std::string(reply);
  std::vector<std::string_view> fields;
  int count = product_scan_nmea_split(text, fields, kProductScanFieldCapacity);
  if (count <= 4) return answer;
  switch (probe) {
    case ProductScanProbe::kFlymaster:
      // Byte-wise text order, as the instrument numbers its software.
      answer.accepted = fields[0] == "$PFMSNP" && one_of(kFlymasterModels, fields[1]) &&
                        fields[4] > kFlymasterOldestSoftware;
      break;
    case ProductScanProbe::kFlymasterOld:
      answer.accepted = fields[0] == "$PBRSNP" && fields[1] == "B1NAV";
      break;
    case ProductScanProbe::kBrauniger:
      answer.accepted = fields[0] == "$PBRSNP" && one_of(kBraunigerModels, fields[1]);
      break;
  }
  if (!answer.accepted) return answer;
  std::string identity =
      std::string(fields[1]) + ", SNR " + std::string(fields[3]) + ", SW " + std::string(fields[4]);
  answer.product = probe == ProductScanProbe::kBrauniger ? identity : "Flymaster, " + identity;
  if (count >= 6) answer.status = "P = " + std::string(fields[5]);
  return answer;
}

int product_scan_port_open(GpsJob& job, uint32_t baud_rate, bool xon_xoff) {
  int error = 0;
  std::unique_ptr<SerialLine> line = SerialLine::open(job.port_name, &error);
  if (line && line->configure(baud_rate, xon_xoff) == 0 && line->purge() == 0) {
    job.port = std::move(line);
    return 0;
  }
  product_scan_port_close(job);
  gps_job_show_status(job, "COM port open error");
  return -1;
}

int product_scan_port_write(GpsJob& job, std::string_view text) {
  if (port_write_text(job, text) == 0) return 0;
  product_scan_port_close(job);
  gps_job_show_status(job, "COM port write error");
  return -1;
}

int product_scan_port_read(GpsJob& job, std::string& buffer, size_t capacity, int milliseconds) {
  buffer.clear();
  auto start = std::chrono::steady_clock::now();
  std::array<uint8_t, kProductScanReplyCapacity> chunk{};
  while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(milliseconds)) {
    int count = port_read(job, chunk.data(), chunk.size());
    if (count < 0) {
      product_scan_port_close(job);
      gps_job_show_status(job, "COM port read error");
      return -1;
    }
    size_t keep = std::min(static_cast<size_t>(count), capacity - buffer.size());
    buffer.append(reinterpret_cast<const char*>(chunk.data()), keep);
  }
  product_scan_port_close(job);
  if (buffer.empty()) {
    gps_job_show_status(job, "Missing response");
    return -1;
  }
  return static_cast<int>(buffer.size());
}

void product_scan_port_close(GpsJob& job) {
  job.port.reset();
}

int product_scan_probe_flymaster(GpsJob& job) {
  return run_probe(job, ProductScanProbe::kFlymaster);
}
int product_scan_probe_flymaster_old(GpsJob& job) {
  return run_probe(job, ProductScanProbe::kFlymasterOld);
}
int product_scan_probe_brauniger(GpsJob& job) {
  return run_probe(job, ProductScanProbe::kBrauniger);
}

void product_scan_thread(GpsJob& job) {
  // The scan does not look at an abort request: it ends by itself within
  // about 3.3 seconds.
  if (product_scan_probe_flymaster(job) != 0 && product_scan_probe_flymaster_old(job) != 0 &&
      product_scan_probe_brauniger(job) != 0)
    gps_job_show_status(job, "No GPS detected");
  gps_job_release(job, true);
}

int product_scan_start(void* owner_window) {
  if (GpsDriverBusy) {
    msg_error(owner_window, "Busy GPS driver", "Product data scan");
    return -1;
  }
  GpsJob* job = new (std::nothrow) GpsJob;
  if (job == nullptr) {
    msg_system_error(owner_window, "Access data block memory allocation", ENOMEM);
    return -1;
  }
  job->owner_window = owner_window;
  job->port_name = serial_port_path_from_name(PortName);
  // The debug buffer is kept: the scan adds its requests to what is there.
  if (!gps_job_publish_external(job)) {
    delete job;
    msg_error(owner_window, "Port/USB is being used", kGpsAccessCaption);
    return -1;
  }
  GpsDriverBusy = true;
  try {
    std::thread(product_scan_thread, std::ref(*job)).detach();
  } catch (const std::system_error&) {
    gps_job_unpublish_external(job);
    gps_driver_busy_clear_for(job->serial);
    delete job;
    msg_error(owner_window, "Could not create GPS access thread", "API32 call");
    return -1;
  }
  return 0;
}

}  // namespace kestrix

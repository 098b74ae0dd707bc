// The product data scan: which instrument is on the configured port? It asks
// in turn as a current Flymaster, as an older Flymaster and as a
// Brauniger/Flytec instrument, and shows the first answer that names a known
// model on the Product and Status lines. Nothing is stored.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "device/job_runner.h"

namespace kestrix {

inline constexpr uint32_t kProductScanBaudRate = 57600;
inline constexpr size_t kProductScanReplyCapacity = 200;
inline constexpr int kProductScanReplyWindowMs = 500;
inline constexpr int kProductScanFieldCapacity = 10;

enum class ProductScanProbe { kFlymaster, kFlymasterOld, kBrauniger };

// What a probe shows while it asks, how it sets the line and what it writes.
struct ProductScanProbeInfo {
  const char* probing_text;  // the Product line while probing
  bool xon_xoff;
  std::string request;  // the exact bytes written
};
const ProductScanProbeInfo& product_scan_probe_info(ProductScanProbe probe);

// Checks and splits a reply in place. From the second character on the
// bytes are XORed; at the first '*' two hexadecimal digits (either case)
// must follow and equal the XOR, and the text is cut there; a reply without
// '*' is not checked. Every ',' then ends a field; `fields` get the first
// `capacity` of them. Returns their number, or -1.
int product_scan_nmea_split(std::string& text, std::vector<std::string_view>& fields, int capacity);

// The reply without the flow-control bytes XON and XOFF.
std::string product_scan_strip_flow_control(std::string_view reply);

// The verdict on a probe's reply: on acceptance the Product and Status lines.
struct ProductScanAnswer {
  bool accepted = false;
  std::string product;
  std::string status;
};
ProductScanAnswer product_scan_decode(ProductScanProbe probe, std::string_view reply);

// Menu 40211 "&Product data scan" (Ctrl+P): starts the scan on its own
// worker. 0 when it runs; -1 after a box ("Busy GPS driver" while a job
// runs, "Port/USB is being used" while one is published).
int product_scan_start(void* owner_window);

// The worker and its steps (on the scan's own job).
void product_scan_thread(GpsJob& job);
int product_scan_probe_flymaster(GpsJob& job);
int product_scan_probe_flymaster_old(GpsJob& job);
int product_scan_probe_brauniger(GpsJob& job);
int product_scan_port_open(GpsJob& job, uint32_t baud_rate, bool xon_xoff);
int product_scan_port_write(GpsJob& job, std::string_view text);
// Reads for `milliseconds`, keeping at most `capacity` bytes; closes the
// port in every case. The count received, or -1 ("COM port read error",
// "Missing response").
int product_scan_port_read(GpsJob& job, std::string& buffer, size_t capacity, int milliseconds);
void product_scan_port_close(GpsJob& job);

}  // namespace kestrix

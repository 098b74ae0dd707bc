// The product scan's reply decoders: the split with its checksum, and each
// probe's verdict on whatever an instrument (or line noise) sends.
#include <cstdint>
#include <string>
#include <vector>

#include "drivers/product_scan.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string reply(reinterpret_cast<const char*>(data), size);
  std::string text = reply;
  std::vector<std::string_view> fields;
  const int n = kestrix::product_scan_nmea_split(text, fields, kestrix::kProductScanFieldCapacity);
  if (n > kestrix::kProductScanFieldCapacity || (n >= 0 && static_cast<size_t>(n) != fields.size()))
    __builtin_trap();
  for (auto probe :
       {kestrix::ProductScanProbe::kFlymaster, kestrix::ProductScanProbe::kFlymasterOld,
        kestrix::ProductScanProbe::kBrauniger}) {
    kestrix::ProductScanAnswer answer = kestrix::product_scan_decode(probe, reply);
    if (answer.accepted == answer.product.empty()) __builtin_trap();
  }
  return 0;
}

// The Graviter read-out: the fuzzer's bytes as the memory from address 1697
// on, framed with 'y', '*', their XOR and CR LF so that the block chain and
// the records are reached, and once more as a raw read-out; the product
// reply parser on the same bytes.
#include <cstdint>
#include <vector>

#include "drivers/graviter/graviter_protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 140000) return 0;
  std::vector<uint8_t> readout{'y'};
  uint8_t sum = 0;
  for (size_t i = 0; i < size; ++i) {
    readout.push_back(data[i]);
    sum ^= data[i];
  }
  readout.insert(readout.end(), {'*', sum, '\r', '\n'});
  int dialogs = 0;
  kestrix::GraviterDecodeHooks hooks;
  hooks.no_positions = [&dialogs](const kestrix::GraviterBlockStart&) {
    ++dialogs;
    return false;
  };
  kestrix::TrackLog points;
  const int r = kestrix::graviter_decode_readout(readout, points, hooks);
  if (r > 0 || (r < -37 && r != kestrix::kGraviterAllocationFailed)) __builtin_trap();
  points.clear();
  kestrix::graviter_decode_readout(std::span(data, size), points);
  kestrix::GraviterProductParser parser;
  for (size_t i = 0; i < size; ++i) {
    if (kestrix::graviter_product_line_byte(parser, data[i]) == 0) {
      for (const auto& field : parser.fields) {
        if (field.size() > kestrix::kGraviterFieldLength) __builtin_trap();
      }
      parser = {};
    }
  }
  return 0;
}

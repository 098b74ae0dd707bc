// MTK logger input: the fuzzer's bytes as a log memory (repeated to whole
// 64 KB sectors) through the decoder, and as an answer sentence through the
// split and every request's match.
#include <cstdint>
#include <string>
#include <vector>

#include "drivers/mtk/mtk_protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 2 * 65536) return 0;
  std::vector<uint8_t> log((size + 65535) / 65536 * 65536, 0xFF);
  std::copy(data, data + size, log.begin());
  kestrix::TrackLog points;
  std::string error;
  if (kestrix::mtk_parse_log(log, points, error) == 0 && points.empty()) __builtin_trap();
  if (kestrix::mtk_parse_log(log, points, error) != 0 && error.empty()) __builtin_trap();
  const std::string text(reinterpret_cast<const char*>(data), std::min<size_t>(size, 3000));
  kestrix::MtkSentence sentence;
  if (kestrix::mtk_split_sentence(text, sentence)) {
    if (sentence.fields.size() > 21) __builtin_trap();
    for (int request = 1; request <= 7; ++request) {
      kestrix::MtkAnswer answer;
      if (kestrix::mtk_match_answer(request, sentence, 0, 256, answer) &&
          answer.chunk_length > kestrix::kMtkChunkSize)
        __builtin_trap();
    }
  }
  return 0;
}

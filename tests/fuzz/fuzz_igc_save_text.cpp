// What the IGC save commands read from an instrument's own IGC text: the
// pilot and glider fields of dialog 173 and the place of the pilot lines.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "commands/igc_save_commands.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view raw(reinterpret_cast<const char*>(data), size);
  const kestrix::IgcInstrumentHeader header = kestrix::igc_instrument_header(raw);
  const std::string out = kestrix::igc_insert_pilot_lines(raw, header.texts);
  // Nothing of the text is lost: the five lines are added, and a line end
  // before them when the text ends without one.
  const kestrix::IgcPilotTexts& t = header.texts;
  const size_t lines = 66 + t.pilot.size() + t.glider_type.size() + t.glider_id.size() +
                       t.site.size() + t.competition_class.size();
  if (out.size() != raw.size() + lines && out.size() != raw.size() + lines + 2) std::abort();
  return 0;
}

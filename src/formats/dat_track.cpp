#include "formats/dat_track.h"

#include <cerrno>
#include <string>
#include <vector>

#include "core/file_dialogs.h"
#include "core/program_state.h"
#include "core/text_parse.h"

namespace kestrix {
namespace {

uint32_t word_at(std::string_view bytes, size_t index) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data()) + 4 * index;
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

}  // namespace

uint32_t dat_validation_step(uint32_t remainder, uint32_t word) {
  uint64_t r = remainder;
  for (int bit = 31; bit >= 0; --bit) {
    r = (2 * r + ((word >> bit) & 1u)) % kDatValidationModulus;
  }
  return static_cast<uint32_t>(r);
}

TrackRead dat_parse_track(std::string_view bytes) {
  if (bytes.size() < 16) {
    return TrackRead::fail("File header too small");
  }
  if (bytes.size() % 4 != 0) {
    return TrackRead::fail("File size not a multiple of 4");
  }
  const uint64_t words = bytes.size() / 4;
  const uint32_t count = word_at(bytes, 2);
  if (count == 0) {
    return TrackRead::fail("Zero track positions");
  }
  const auto header = reinterpret_cast<const unsigned char*>(bytes.data());
  // The UTM zone (byte 14) and band (byte 15) share that word: a zone outside
  // 1..60 or a letter that is no band would place every point off the map.
  if ((header[12] & 0x80) == 0 || header[14] < 1 || header[14] > 60 ||
      !utm_band_letter_valid(static_cast<char>(header[15]))) {
    return TrackRead::fail("Bad DWORD number 4");
  }
  const uint64_t per_point = header[4] == 0 ? 3 : 4;
  // In 64 bits: a count from the file cannot wrap the expected size.
  const uint64_t plain = 4 + uint64_t{count} * per_point + 1;
  if (words != plain && words != plain + 1) {
    return TrackRead::fail("File size not consistent with track positions");
  }
  uint32_t sum = 0;
  for (uint64_t i = 0; i < plain; ++i) sum += word_at(bytes, i);
  if (sum != 0) {
    return TrackRead::fail("Checksum verification failed");
  }
  if (words == plain + 1) {
    uint32_t remainder = 0;
    for (uint64_t i = 0; i < plain; ++i)
      remainder = dat_validation_step(remainder, word_at(bytes, i));
    if (static_cast<uint32_t>(word_at(bytes, plain) + remainder + 1) != 0) {
      return TrackRead::fail("Data validation failed");
    }
  }
  TrackLog track(count);
  UtmCoord utm;
  utm.zone = header[14];
  utm.band = static_cast<char>(header[15]);
  for (uint32_t i = 0; i < count; ++i) {
    const uint64_t base = 4 + uint64_t{i} * per_point;
    TrackPoint& p = track[i];
    p.time.seconds = word_at(bytes, base);
    utm.easting = word_at(bytes, base + 1);
    utm.northing = word_at(bytes, base + 2);
    GeoRad position;
    geo_utm_inverse(utm, position);
    radians_to_semicircles(position, p.position);
    if (per_point == 4) {
      // The low 24 bits as a signed number; the top byte is not ours.
      const uint32_t raw = word_at(bytes, base + 3) & 0xFFFFFFu;
      p.altitude_gnss = static_cast<int32_t>(raw << 8) >> 8;
    }
  }
  return track_read_of(std::move(track));
}

int dat_read_track(WindowHandle owner, std::string_view bytes, TrackLog& points,
                   int32_t& signature_state, int32_t& times_utc) {
  return track_read_show(owner, kDatReadCaption, dat_parse_track(bytes), points, signature_state,
                         times_utc);
}

int dat_read_file(WindowHandle owner, TrackLog& points, int32_t& times_utc) {
  constexpr const char* kFileCaption = "Reading .dat log file";
  if (!CommandLine) return 0;
  const std::string& name = CommandLine->file_name;
  if (file_name_too_long(name)) {
    msg_error(owner, "File name too long", kFileCaption);
    return 0;
  }
  std::string bytes;
  if (!read_whole_file(owner, name + ".dat",
                       {.read = ".dat track log file read error", .empty_caption = kFileCaption},
                       bytes)) {
    return 0;
  }
  int32_t signature = 0;
  const int count = dat_read_track(owner, bytes, points, signature, times_utc);
  if (count > 0) times_utc = 0;
  return count;
}

}  // namespace kestrix

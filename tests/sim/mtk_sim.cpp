/*
 * Turns fixes and settings into a byte image, then serves such an image as checksummed text
 * sentences. The builder appends at one write position: sector() has to come first, because it
 * alone makes room, and the current format and Holux state decide how later fixes are laid out. In
 * the simulator, the terminal's thread passes bytes through on_input() to on_line(), which picks
 * the reply. Tests change the script and read results from their own thread meanwhile, so mutex_
 * guards the state both sides use.
 */
#include "sim/mtk_sim.h"

#include <bit>
#include <cstdio>
#include <cstring>

namespace kestrix::sim {
namespace {

void put_u16(Bytes& b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
void put_u32(Bytes& b, uint32_t v) {
  put_u16(b, v & 0xFFFF);
  put_u16(b, v >> 16);
}

}  // namespace

// The write position is rounded up to a multiple of 65536: 0 stays 0, 700 becomes 65536. The new
// sector is filled with 0xFF, which is what remains wherever no record is written.
void MtkLogBuilder::sector(uint32_t format, uint16_t count) {
  const size_t start = (end_ + 65535) / 65536 * 65536;
  memory_.resize(start + 65536, 0xFF);
  Bytes header;
  put_u16(header, count);
  put_u32(header, format);
  put_u16(header, 1);  // mode
  put_u32(header, 5);  // period
  put_u32(header, 0);  // distance
  put_u32(header, 0);  // speed
  std::memcpy(memory_.data() + start, header.data(), header.size());
  // The fields above take 20 bytes; these marks finish a 512-byte header, and the first record
  // follows directly after it.
  memory_[start + 506] = '*';
  for (size_t i = 508; i < 512; ++i) memory_[start + i] = 0xBB;
  end_ = start + 512;
  format_ = format;
}

// Copies without growing memory_, so the bytes must fit in what is left of the current sector.
void MtkLogBuilder::raw(const Bytes& bytes) {
  std::memcpy(memory_.data() + end_, bytes.data(), bytes.size());
  end_ += bytes.size();
}

// With format 0x1F a plain record has 4+2+8+8+4 = 26 field bytes, then '*' and the sum, 28 in all.
// A Holux record has 4+2+4+4+3 = 17 and the sum, 18 in all.
void MtkLogBuilder::fix(const MtkFix& f) {
  Bytes fields;
  if (format_ & 1u) put_u32(fields, f.utc);
  if (format_ & 2u) put_u16(fields, f.no_fix ? 1 : 2);
  for (int bit = 2; bit <= 3; ++bit) {
    if ((format_ >> bit & 1u) == 0) continue;
    const double v = bit == 2 ? f.latitude : f.longitude;
    if (holux_) {
      put_u32(fields, std::bit_cast<uint32_t>(static_cast<float>(v)));
    } else {
      const uint64_t raw = std::bit_cast<uint64_t>(v);
      put_u32(fields, static_cast<uint32_t>(raw));
      put_u32(fields, static_cast<uint32_t>(raw >> 32));
    }
  }
  if (format_ & 16u) {
    const uint32_t raw = std::bit_cast<uint32_t>(f.height);
    if (holux_) {
      // The lowest byte of the float is left out: 1.0 is 0x3F800000 and is stored as 00 80 3F.
      fields.push_back(static_cast<uint8_t>(raw >> 8));
      fields.push_back(static_cast<uint8_t>(raw >> 16));
      fields.push_back(static_cast<uint8_t>(raw >> 24));
    } else {
      put_u32(fields, raw);
    }
  }
  uint8_t sum = 0;
  // The sum covers the fields alone, so it is taken before '*' is appended.
  for (uint8_t b : fields) sum ^= b;
  if (!holux_) fields.push_back('*');
  fields.push_back(sum);
  raw(fields);
}

void MtkLogBuilder::setting(uint8_t type, uint32_t value) {
  Bytes b(7, 0xAA);
  b.push_back(type);
  put_u32(b, value);
  for (int i = 0; i < 4; ++i) b.push_back(0xBB);
  raw(b);
  // Type 2 switches the layout of the fixes that follow, without a new sector.
  if (type == 2) format_ = value;
}

void MtkLogBuilder::holux_mark(bool blanks) {
  raw(bytes_of(blanks ? "HOLUXGR241LOGGER    " : "HOLUXGR241LOGGER"));
  // Stays set for the builder's life, later sectors included.
  holux_ = true;
}

// The sum is the XOR of the characters between '$' and '*': the body "A" gives "$A*41" and the
// line end.
std::string MtkSim::sentence(const std::string& body) {
  uint8_t sum = 0;
  for (char c : body) sum ^= static_cast<uint8_t>(c);
  char tail[8];
  std::snprintf(tail, sizeof tail, "*%02X\r\n", sum);
  return "$" + body + tail;
}

MtkSim::MtkSim(MtkSimScript script) : script_(std::move(script)) {
  logging_ = (script_.logging_status & 2u) != 0;
  // Installed after the logging state is set, because the terminal's thread already runs and may
  // call it at once.
  pty_.set_handler([this](PtyInstrument&, Bytes& input) { on_input(input); });
}

// Recorded lines, request counts, the erase flag and the fault carry over to the new script.
void MtkSim::set_script(MtkSimScript script) {
  std::lock_guard<std::mutex> lock(mutex_);
  script_ = std::move(script);
  logging_ = (script_.logging_status & 2u) != 0;
}

// The index counts chunks of 256 bytes, so index 3 strikes the request for address 0x300.
void MtkSim::set_fault(MtkSimFault fault, int index) {
  std::lock_guard<std::mutex> lock(mutex_);
  fault_ = fault;
  fault_index_ = index;
}

std::vector<std::string> MtkSim::lines() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lines_;
}

int MtkSim::chunk_requests(uint32_t address) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = chunk_requests_.find(address);
  return it == chunk_requests_.end() ? 0 : it->second;
}

bool MtkSim::erased() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return erased_;
}

bool MtkSim::logging() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return logging_;
}

// A line may arrive over several calls. Its unfinished part is kept in line_, which only the
// terminal's thread touches, so all the input can be consumed here.
void MtkSim::on_input(Bytes& input) {
  for (uint8_t byte : input) {
    if (byte == '\n') {
      std::string line = line_;
      line_.clear();
      if (!line.empty() && line.back() == '\r') line.pop_back();
      on_line(line);
    } else {
      line_.push_back(static_cast<char>(byte));
    }
  }
  input.clear();
}

// Reads script_, so the caller must hold mutex_. Data stops at the used size; a request starting
// there gets the header with no data.
std::string MtkSim::chunk_answer(uint32_t address, uint32_t length) const {
  char head[40];
  std::snprintf(head, sizeof head, "PMTK182,8,%08X,", address);
  std::string body = head;
  const uint32_t end = std::min(address + length, script_.used);
  for (uint32_t a = address; a < end; ++a) {
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02X", a < script_.memory.size() ? script_.memory[a] : 0xFF);
    body += hex;
  }
  return sentence(body);
}

void MtkSim::on_line(const std::string& line) {
  std::string reply;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back(line);
    // Keeps what stands between '$' and '*'; the sum behind it is dropped.
    const std::string body = line.substr(1, line.find('*') - 1);
    if (body == "PMTK605") {
      if (fault_ != MtkSimFault::kSilenceProduct)
        reply = sentence("PMTK705,AXN_0.3-B_1.3_C01,0001,GSD-1,1.0");
    } else if (body == "PMTK182,2,7") {
      reply = sentence("PMTK182,3,7," + std::to_string(script_.logging_status));
    } else if (body == "PMTK182,5") {
      logging_ = false;
      reply = sentence("PMTK001,182,5,3");
    } else if (body == "PMTK182,4") {
      logging_ = true;
      reply = sentence("PMTK001,182,4,3");
    } else if (body == "PMTK182,2,8") {
      char hex[16];
      std::snprintf(hex, sizeof hex, "%08X", script_.used);
      reply = sentence(std::string("PMTK182,3,8,") + hex);
    } else if (body == "PMTK182,6,1") {
      if (fault_ != MtkSimFault::kSilenceErase) {
        erased_ = true;
        reply = sentence("PMTK001,182,6,3");
      }
    } else if (body.rfind("PMTK182,7,", 0) == 0) {
      // The prefix has 10 characters, the address 8 and the comma 1, so the length starts at 19.
      const uint32_t address = static_cast<uint32_t>(std::stoul(body.substr(10, 8), nullptr, 16));
      const uint32_t length = static_cast<uint32_t>(std::stoul(body.substr(19, 8), nullptr, 16));
      // The count before this request: 0 marks the first one, which the one-time faults look for.
      const int seen = chunk_requests_[address]++;
      const bool here = address == static_cast<uint32_t>(fault_index_) * 256;
      std::string answer = chunk_answer(address, length);
      const std::string ack = sentence("PMTK001,182,7,3");
      switch (fault_) {
        case MtkSimFault::kDropChunk:
          if (here && seen == 0) answer.clear();
          break;
        case MtkSimFault::kSilenceChunk:
          if (here) answer.clear();
          break;
        case MtkSimFault::kCorruptChunk:
          // The last three characters are the final sum digit, CR and LF; flipping the digit's low
          // bit turns '4' into '5'.
          if (here && seen == 0) answer[answer.size() - 3] ^= 1;
          break;
        case MtkSimFault::kTruncateChunk:
          if (here && seen == 0) {
            const std::string head = answer.substr(1, 19);
            std::string data = answer.substr(20, answer.find('*') - 20);
            // The division keeps whole bytes: 512 digits become 256, and 6 become 2. sentence()
            // computes a fitting sum, so only the length shows the loss.
            answer = sentence(head + data.substr(0, data.size() / 2 / 2 * 2));
          }
          break;
        case MtkSimFault::kDuplicateChunk:
          // A late answer to the chunk before, then this one twice.
          if (address >= 256) answer = chunk_answer(address - 256, length) + answer;
          answer += chunk_answer(address, length);
          break;
        default:
          break;
      }
      // The acknowledgement follows the data; a chunk held back loses both.
      if (!answer.empty()) reply = answer + ack;
    }
  }
  // Sent after the lock is released, so the accessors need not wait while a full terminal delays
  // the write.
  if (!reply.empty()) pty_.send(reply);
}

}  // namespace kestrix::sim

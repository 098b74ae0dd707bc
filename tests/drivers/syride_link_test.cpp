#include "drivers/syride/syride_link.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "sim/syride_sim.h"

namespace kestrix {
namespace {

using Bytes = std::vector<uint8_t>;
using sim::SyrideSim;
using sim::SyrideSimFault;

constexpr SyrideTiming kFast{200, 3, 20, 1000};

struct Linked {
  explicit Linked(SyrideModel model) : sim(model) { device = sim.open("sim:syride"); }
  SyrideLink link() { return SyrideLink(*device, sim.model, abort, {}, kFast); }
  SyrideSim sim;
  std::unique_ptr<HidDevice> device;
  std::atomic<bool> abort{false};
};

Bytes pattern(size_t size, uint8_t seed) {
  Bytes b(size);
  for (size_t i = 0; i < size; ++i) b[i] = static_cast<uint8_t>(seed + i * 7 + i / 251);
  return b;
}

TEST(SyrideLink, CommandsAndMemoryReadsInPiecesOf61) {
  Linked t(SYRIDE_SYS_NAV_V3);
  t.sim.version_major = 3;
  t.sim.version_minor = 16;
  SyrideLink link = t.link();
  Bytes version(8);
  ASSERT_EQ(link.request(SYRIDE_CMD_SOFTWARE_VERSION, version), 0);
  EXPECT_EQ(version, (Bytes{3, 0, 0, 0, 16, 0, 0, 0}));

  const Bytes data = pattern(200, 3);
  t.sim.write_memory(0x110C800, data);
  Bytes out(200);
  ASSERT_EQ(link.read_memory(0x110C800, out), 0);
  EXPECT_EQ(out, data);
  // 61 + 61 + 61 + 17, each once.
  EXPECT_EQ(t.sim.requests_of(SYRIDE_CMD_MEMORY_READ), 4);
  EXPECT_EQ(t.sim.requests().back()[6], 17);
}

TEST(SyrideLink, EvolutionPiecesStayInTheirSectorAndAreAskedTwice) {
  Linked t(SYRIDE_SYS_EVOLUTION);
  const uint64_t address = syride_evolution_flight_address(3) + 500;
  const Bytes data = pattern(100, 9);
  t.sim.write_memory(address, data);
  SyrideLink link = t.link();
  Bytes out(100);
  ASSERT_EQ(link.read_memory(address, out), 0);
  EXPECT_EQ(out, data);
  const auto requests = t.sim.requests();
  // 12 bytes to the sector's end, then 61 and 27: each request twice.
  ASSERT_EQ(requests.size(), 6u);
  const auto& first = requests[0];
  EXPECT_EQ(first[6], 12);
  EXPECT_EQ(first[8] | (first[9] << 8), 500);
  EXPECT_EQ(requests[1], first);
  const auto& second = requests[2];
  EXPECT_EQ(second[6], 61);
  EXPECT_EQ(second[8] | (second[9] << 8), 0);
}

TEST(SyrideLink, NavBlockChains) {
  Linked t(SYRIDE_SYS_NAV);
  const Bytes flight = pattern(70000, 1);  // more than one block holds
  t.sim.place_nav_flight(flight, {7, 2});
  SyrideLink link = t.link();
  Bytes out(flight.size());
  ASSERT_EQ(link.nav_read_flight(out, 7), static_cast<int64_t>(flight.size()));
  EXPECT_EQ(out, flight);

  // The chain of two blocks ends before the bytes the list promised.
  Bytes longer(2 * 65512 + 100);
  EXPECT_EQ(link.nav_read_flight(longer, 7), 2 * 65512);

  // Once no bytes are left the rest of the chain is still walked, and a
  // chain that comes back to a block is broken.
  const uint8_t back_to_7 = 7;
  t.sim.write_memory(2ull * 65536 + 3, std::span<const uint8_t>(&back_to_7, 1));
  Bytes small(10);
  EXPECT_EQ(link.nav_read_flight(small, 7), SYRIDE_LINK_CHAIN_BROKEN);
}

TEST(SyrideLink, EveryFaultThatLastsEndsTheReadAndOneThatPassesIsRetried) {
  for (SyrideSimFault fault :
       {SyrideSimFault::kSilence, SyrideSimFault::kShortReport, SyrideSimFault::kBadChecksum,
        SyrideSimFault::kWrongAnswer, SyrideSimFault::kReadError}) {
    const std::string name = sim::syride_sim_fault_name(fault);
    Linked t(SYRIDE_SYS_NAV_V3);
    const Bytes data = pattern(150, 5);
    t.sim.write_memory(0x7400 * 512, data);
    SyrideLink link = t.link();
    Bytes out(150, 0);
    // The second piece fails for good: nothing of a bad reply is copied.
    t.sim.set_fault(fault, 1);
    EXPECT_EQ(link.read_memory(0x7400 * 512, out), SYRIDE_LINK_FAILED) << name;
    EXPECT_EQ(t.sim.exchanges(), 1 + (fault == SyrideSimFault::kReadError ? 3 : kFast.attempts))
        << name;

    Linked again(SYRIDE_SYS_NAV_V3);
    again.sim.write_memory(0x7400 * 512, data);
    again.sim.set_fault(fault, 1, 1);
    SyrideLink retried = again.link();
    out.assign(150, 0);
    EXPECT_EQ(retried.read_memory(0x7400 * 512, out), 0) << name;
    EXPECT_EQ(out, data) << name;
  }
}

TEST(SyrideLink, AnAbortEndsTheWaitOfASilentInstrument) {
  Linked t(SYRIDE_SYS_NAV);
  t.sim.set_fault(SyrideSimFault::kSilence, 0);
  t.abort = true;
  SyrideLink link = t.link();
  Bytes out(8);
  EXPECT_EQ(link.request(SYRIDE_CMD_SOFTWARE_VERSION, out), SYRIDE_LINK_ABORTED);
  EXPECT_EQ(t.sim.exchanges(), 1);
}

TEST(SyrideLink, SectorAndPageWrites) {
  Linked t(SYRIDE_SYS_NAV_V3);
  SyrideLink link = t.link();
  const Bytes sector = pattern(512, 11);
  ASSERT_EQ(link.write_sector(0x7401, sector), 0);
  EXPECT_EQ(t.sim.read_memory(0x7401ull * 512, 512), sector);
  // Eight pieces of 58 bytes and one of 48, then the commit.
  EXPECT_EQ(t.sim.requests_of(SYRIDE_CMD_LOAD_WRITE_BUFFER), 9);
  EXPECT_EQ(t.sim.requests()[8][4], 48);
  EXPECT_EQ(t.sim.requests().back()[1], SYRIDE_CMD_COMMIT_WRITE_BUFFER);

  Linked nav(SYRIDE_SYS_NAV);
  SyrideLink nav_link = nav.link();
  const Bytes page = pattern(256, 4);
  ASSERT_EQ(nav_link.erase_block(0x1A000), 0);
  ASSERT_EQ(nav_link.write_page(0x1A100, page), 0);
  EXPECT_EQ(nav.sim.read_memory(0x1A100, 256), page);
  // Four pieces of 59 bytes and one of 20.
  EXPECT_EQ(nav.sim.requests_of(SYRIDE_CMD_LOAD_WRITE_BUFFER), 5);
  EXPECT_EQ(nav.sim.requests()[5][3], 20);

  // A write command whose reply never comes fails.
  nav.sim.set_fault(SyrideSimFault::kSilence, nav.sim.exchanges());
  EXPECT_EQ(nav_link.erase_block(0x1B000), SYRIDE_LINK_FAILED);
}

}  // namespace
}  // namespace kestrix

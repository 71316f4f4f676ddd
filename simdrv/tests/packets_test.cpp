// The driver's packet engine: NDIS counters, the fast-send buffer and START,
// the loops that bring frames back, the fast-receive counters and copies, the
// faults; and GET_FAST_RECV_PKT through the real device I/O layer, which
// writes the frames into the caller's buffers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "linkprobe/access/driver_protocol.h"
#include "platform/testing/sim_harness.h"
#include "simdrv/tests/client.h"
#include "simdrv/transport/device.h"
#include "simdrv/transport/oid_dispatch.h"
#include "simdrv/transport/util.h"

namespace simdrv {
namespace {

// Tests the packet engine in two ways. Most tests build a Device in this process with
// MakePacketDevice and send it OID requests through Set and Query, which both go through Request
// into Device::Process. Burst is the common traffic step: it queues frames and starts them, and
// the test then reads the counters back with Counter64 and Count32. Those counters live in the
// device and add up over several bursts, so the expected numbers depend on the order of calls. The
// last test opens a handle to a simulated adapter instead, because it checks memory that belongs
// to the caller.
class PacketTempDir {
 public:
  PacketTempDir() {
    // mkdtemp writes the chosen name over the X's, so the template has to be a writable array and
    // not a string literal.
    char tmpl[] = "/tmp/qm-simdrv-pkt-XXXXXX";
    path_ = mkdtemp(tmpl);
  }
  ~PacketTempDir() {
    // With an error_code, remove_all reports a failed removal here instead of throwing out of the
    // destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The keys are passed on in the given order, and a key may occur twice: the "plug_removed" case
// below relies on the later "cable" value winning.
std::unique_ptr<Device> MakePacketDevice(Bus bus, std::vector<std::pair<std::string, std::string>> keys = {}) {
  // Created on the first call and removed at program exit; the devices made here share this one
  // folder.
  static PacketTempDir dir;
  AdapterSpec spec;
  spec.bus = bus;
  for (auto& [k, v] : keys) spec.modelKeys.push_back({k, v, 1});
  std::string error;
  auto d = Device::Create(spec, dir.path(), &error);
  EXPECT_TRUE(d) << error;
  return d;
}

struct Answer {
  std::uint32_t status;
  std::vector<std::uint8_t> payload;
};

// Builds the request as one buffer: the OID in the first four bytes, zeros up to kOidHeaderSize,
// then the payload. Process answers in that same buffer, so the returned payload is what the
// driver left after the header, or the caller's own bytes where it wrote nothing.
Answer Request(Device& d, std::uint32_t code, std::uint32_t oid, std::vector<std::uint8_t> payload) {
  std::vector<std::uint8_t> buffer(qmdrv::kOidHeaderSize + payload.size(), 0);
  PutU32(buffer.data(), oid);
  std::copy(payload.begin(), payload.end(), buffer.begin() + qmdrv::kOidHeaderSize);
  std::uint32_t status = d.Process(code, buffer);
  return {status, std::vector<std::uint8_t>(buffer.begin() + qmdrv::kOidHeaderSize, buffer.end())};
}
Answer Set(Device& d, std::uint32_t oid, std::vector<std::uint8_t> payload) {
  return Request(d, qmdrv::kIoctlSetOid, oid, std::move(payload));
}
Answer Query(Device& d, std::uint32_t oid, std::vector<std::uint8_t> payload) {
  return Request(d, qmdrv::kIoctlQueryOid, oid, std::move(payload));
}
std::vector<std::uint8_t> One() { return {1, 0, 0, 0}; }

std::uint64_t Counter64(Device& d, std::uint32_t oid) {
  // The 0xEE filling makes bytes the driver fails to write show up as a wrong count; zeros could
  // pass for a correct small one.
  Answer a = Query(d, oid, std::vector<std::uint8_t>(8, 0xEE));
  EXPECT_EQ(a.status, 0u);
  std::uint64_t v = 0;
  // The counter is little-endian, so the loop starts at the top byte: 02 00 00 00 01 00 00 00
  // gives 0x100000002.
  for (int i = 7; i >= 0; --i) v = v << 8 | a.payload[static_cast<std::size_t>(i)];
  return v;
}
std::uint32_t Count32(Device& d, std::uint32_t oid) {
  Answer a = Query(d, oid, {0, 0, 0, 0});
  EXPECT_EQ(a.status, 0u);
  return GetU32(a.payload.data());
}

// Byte i holds seed + i, modulo 256, except for the first six bytes and bytes 12 and 13. Frames
// with different seeds can thus be told apart: with seed 3, byte 6 is 9. The length must be at
// least 14, since byte 13 is written unconditionally.
std::vector<std::uint8_t> Frame(std::size_t length, std::uint8_t seed) {
  std::vector<std::uint8_t> f(length);
  for (std::size_t i = 0; i < length; ++i) f[i] = static_cast<std::uint8_t>(seed + i);
  // Broadcast: the receive filter passes it whatever the adapter's address.
  std::fill(f.begin(), f.begin() + 6, 0xFF);
  f[12] = 0x88;
  f[13] = 0x8E;
  return f;
}

// Queues `frames` frames of `length` bytes and starts them; the receive
// count is cleared first, as the traffic test does.
void Burst(Device& d, int frames, std::size_t length = 100) {
  // Without this clear, frames left from an earlier burst would be sent again. A failing ASSERT in
  // this helper only leaves the helper; the calling test goes on.
  ASSERT_EQ(Set(d, qmdrv::kOidClrFastSendBuf, One()).status, 0u);
  for (int i = 0; i < frames; ++i)
    ASSERT_EQ(Set(d, qmdrv::kOidAddFastSendPkt, Frame(length, static_cast<std::uint8_t>(i))).status, 0u);
  // Only the fast-receive count restarts here. The NDIS counters keep running, so tests with
  // several bursts expect sums from them.
  ASSERT_EQ(Set(d, qmdrv::kOidClrFastRcvCnt, One()).status, 0u);
  ASSERT_EQ(Set(d, qmdrv::kOidStartFastSend, std::vector<std::uint8_t>(132, 0)).status, 0u);
}

TEST(PacketEngine, ClosedMacLoopCountsBothWaysWithoutDiagnosticMode) {
  for (Bus bus : {Bus::kUsb, Bus::kPcie}) {
    SCOPED_TRACE(bus == Bus::kUsb ? "usb" : "pcie");
    auto d = MakePacketDevice(bus);
    ASSERT_EQ(Query(*d, qmdrv::kOidLoopbackTestStart, {0, 0, 0, 0}).status, 0u);
    EXPECT_EQ(d->Get("loop", "").value(), "1");
    Burst(*d, 7, 100);
    EXPECT_EQ(Counter64(*d, qmdrv::kOidGenXmitOk), 7u);
    EXPECT_EQ(Counter64(*d, qmdrv::kOidGenRcvOk), 7u);
    // Seven frames of 100 bytes each.
    EXPECT_EQ(Counter64(*d, qmdrv::kOidGenDirectedBytesXmit), 700u);
    EXPECT_EQ(Counter64(*d, qmdrv::kOidGenDirectedBytesRcv), 700u);
    EXPECT_EQ(Count32(*d, qmdrv::kOidGetFastRcvCnt), 7u);
    EXPECT_EQ(Count32(*d, qmdrv::kOidGetFastRcvErrCnt), 0u);
    // The buffer keeps its frames: a second START sends them again.
    ASSERT_EQ(Set(*d, qmdrv::kOidStartFastSend, std::vector<std::uint8_t>(132, 0)).status, 0u);
    EXPECT_EQ(Counter64(*d, qmdrv::kOidGenXmitOk), 14u);
    EXPECT_EQ(Count32(*d, qmdrv::kOidGetFastRcvCnt), 14u);
    // Loopback off: frames leave and nothing comes back.
    ASSERT_EQ(Query(*d, qmdrv::kOidLoopbackTestEnd, {0, 0, 0, 0}).status, 0u);
    Burst(*d, 3);
    // 14 from the two earlier starts plus the 3 sent now. The receive counter stays at 14, while
    // the fast count reads 0 because Burst cleared it.
    EXPECT_EQ(Counter64(*d, qmdrv::kOidGenXmitOk), 17u);
    EXPECT_EQ(Counter64(*d, qmdrv::kOidGenRcvOk), 14u);
    EXPECT_EQ(Count32(*d, qmdrv::kOidGetFastRcvCnt), 0u);
    EXPECT_EQ(d->Get("diag", "").value(), "0");
  }
}

TEST(PacketEngine, EveryWayOfClosingTheLoop) {
  struct Case {
    const char* name;
    Bus bus;
    std::vector<std::pair<std::string, std::string>> keys;
    bool closed;
  };
  // The two fiber cases differ only in bit 17 of the register value, so that bit alone decides
  // between them. A plug closes the loop only while the link is up.
  const Case cases[] = {
      {"nothing", Bus::kPcie, {}, false},
      {"plug", Bus::kUsb, {{"cable", "loopback"}}, true},
      {"plug_link_down", Bus::kUsb, {{"cable", "loopback"}, {"link", "down"}}, false},
      {"plug_removed", Bus::kUsb, {{"cable", "loopback"}, {"cable", "good"}}, false},
      {"pcs_gphy_page", Bus::kPcie, {{"phy.2624.16", "0x4140"}}, true},
      {"pcs_classic", Bus::kPcie, {{"phy.0.0", "0x4140"}}, true},
      {"pcs_ocp", Bus::kPcie, {{"ocp.A400", "0x4140"}}, true},
      {"fiber", Bus::kPcie, {{"mac.40", "0x50020000"}}, true},
      {"fiber_bit_clear", Bus::kPcie, {{"mac.40", "0x50000000"}}, false},
      {"mac_loopback_key", Bus::kUsb, {{"mac_loopback", "1"}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto d = MakePacketDevice(c.bus, c.keys);
    // The predicate and the traffic must agree: transmits count 4 in either case, receives only
    // when the loop is closed.
    EXPECT_EQ(LoopClosed(*d), c.closed);
    Burst(*d, 4);
    EXPECT_EQ(Counter64(*d, qmdrv::kOidGenXmitOk), 4u);
    EXPECT_EQ(Counter64(*d, qmdrv::kOidGenRcvOk), c.closed ? 4u : 0u);
  }
}

TEST(PacketEngine, FaultsShowInTheCountersTheTestJudges) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> keys;
    std::uint64_t tok, rok, fastCount, fastErrors, crc;
  };
  // Each row sends ten frames. Dropping every 4th loses two, leaving 8; corrupting every 3rd
  // spoils three, which still count as received; a CRC error on every 5th takes two out of both
  // receive counts and into the CRC counter. extra_rok raises the NDIS receive counter alone, to
  // 12 against a fast count of 10.
  const Case cases[] = {
      {"clean", {}, 10, 10, 10, 0, 0},
      {"drop_every_4", {{"rx_drop_every", "4"}}, 10, 8, 8, 0, 0},
      {"corrupt_every_3", {{"rx_corrupt_every", "3"}}, 10, 10, 10, 3, 0},
      {"crc_every_5", {{"rx_crc_every", "5"}}, 10, 8, 8, 0, 2},
      {"tx_stall", {{"tx_stall", "1"}}, 0, 0, 0, 0, 0},
      {"extra_rok", {{"extra_rok", "2"}}, 10, 12, 10, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto keys = c.keys;
    // The loop must be closed, or no frame would come back for the receive faults to act on.
    keys.push_back({"mac_loopback", "1"});
    auto d = MakePacketDevice(Bus::kPcie, keys);
    Burst(*d, 10);
    EXPECT_EQ(Counter64(*d, qmdrv::kOidGenXmitOk), c.tok);
    EXPECT_EQ(Counter64(*d, qmdrv::kOidGenRcvOk), c.rok);
    EXPECT_EQ(Count32(*d, qmdrv::kOidGetFastRcvCnt), c.fastCount);
    EXPECT_EQ(Count32(*d, qmdrv::kOidGetFastRcvErrCnt), c.fastErrors);
    EXPECT_EQ(Counter64(*d, qmdrv::kOidGenRcvCrcError), c.crc);
  }
}

TEST(PacketEngine, LateTransmitShowsAtTheNthXmitOkQuery) {
  auto d = MakePacketDevice(Bus::kPcie, {{"mac_loopback", "1"}, {"tx_late", "3"}});
  Burst(*d, 5);
  // Each transmit-ok query counts towards the three, so one more such query here would shift the
  // results below.
  EXPECT_EQ(Counter64(*d, qmdrv::kOidGenXmitOk), 0u);
  EXPECT_EQ(Counter64(*d, qmdrv::kOidGenXmitOk), 0u);
  // The frames have not come back yet either, and this query does not count towards the three.
  EXPECT_EQ(Count32(*d, qmdrv::kOidGetFastRcvCnt), 0u);
  EXPECT_EQ(Counter64(*d, qmdrv::kOidGenXmitOk), 5u);
  EXPECT_EQ(Count32(*d, qmdrv::kOidGetFastRcvCnt), 5u);
}

TEST(PacketEngine, PresetCountersAndShortAnswers) {
  auto d = MakePacketDevice(Bus::kUsb, {{"rcv_error", "0x100000002"}, {"xmit_underrun", "9"}});
  EXPECT_EQ(Counter64(*d, qmdrv::kOidGenRcvError), 0x100000002u);
  EXPECT_EQ(Counter64(*d, qmdrv::kOid8023XmitUnderrun), 9u);
  // A 4-byte buffer gets the low half, as NDIS answers it.
  EXPECT_EQ(Count32(*d, qmdrv::kOidGenRcvError), 2u);
  // The value was set in hexadecimal and reads back in decimal: 2^32 + 2.
  EXPECT_EQ(d->Get("rcv_error", "").value(), "4294967298");
  std::string error;
  EXPECT_FALSE(d->ApplyKey("rx_drop_every", "x", &error));
  EXPECT_FALSE(d->ApplyKey("txrx_enable", "maybe", &error));
}

TEST(PacketEngine, FastSendBufferRefusesBeyondCapacityAndBadFrames) {
  auto d = MakePacketDevice(Bus::kPcie, {{"fast_send_capacity", "3"}});
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Set(*d, qmdrv::kOidAddFastSendPkt, Frame(60, 0)).status, 0u);
  EXPECT_EQ(Set(*d, qmdrv::kOidAddFastSendPkt, Frame(60, 0)).status, kErrorInsufficientBuffer);
  // The refused fourth frame leaves the three queued ones in place.
  EXPECT_EQ(d->Get("fast_send_queued", "").value(), "3");
  EXPECT_EQ(Set(*d, qmdrv::kOidClrFastSendBuf, One()).status, 0u);
  EXPECT_EQ(Set(*d, qmdrv::kOidAddFastSendPkt, Frame(60, 0)).status, 0u);
  // Only one of three places is taken at this point, so these two refusals come from the length,
  // not from a full buffer.
  EXPECT_EQ(Set(*d, qmdrv::kOidAddFastSendPkt, std::vector<std::uint8_t>(13, 0)).status, kErrorInvalidParameter);
  EXPECT_EQ(Set(*d, qmdrv::kOidAddFastSendPkt, std::vector<std::uint8_t>(2001, 0)).status, kErrorInvalidParameter);
  // START is a set request of exactly 132 bytes; a query is not START.
  EXPECT_EQ(Set(*d, qmdrv::kOidStartFastSend, std::vector<std::uint8_t>(128, 0)).status, kErrorInvalidParameter);
  EXPECT_EQ(Query(*d, qmdrv::kOidStartFastSend, std::vector<std::uint8_t>(132, 0)).status, kErrorNotSupported);
}

TEST(PacketEngine, RxCopiesKeptWhileOnAndEmptiedByTheCountClear) {
  auto d = MakePacketDevice(Bus::kUsb, {{"mac_loopback", "1"}});
  Burst(*d, 2);
  // Copying is off unless asked for, even though the frames did come back.
  EXPECT_TRUE(d->chip.packets.copies().empty());
  ASSERT_EQ(Set(*d, qmdrv::kOidRxCopy, One()).status, 0u);
  Burst(*d, 12);
  ASSERT_EQ(d->chip.packets.copies().size(), qmdrv::kRecvPktSlots);
  // Twelve frames were sent, more than are kept. Index 3 still holds the frame with seed 3, so the
  // copies are in send order and later frames do not push out the early ones.
  EXPECT_EQ(d->chip.packets.copies()[3], Frame(100, 3));
  ASSERT_EQ(Set(*d, qmdrv::kOidClrFastRcvCnt, One()).status, 0u);
  EXPECT_TRUE(d->chip.packets.copies().empty());
  // The clear empties the copies but leaves copying switched on.
  EXPECT_EQ(d->Get("rx_copy", "").value(), "1");
}

TEST(PacketEngine, UsbTransmitReceiveEnableBits) {
  auto d = MakePacketDevice(Bus::kUsb);
  std::uint32_t v = 0;
  ASSERT_TRUE(d->chip.pla.Read(0xE812, 2, &v));
  EXPECT_EQ(v, 0x0C00u);
  // The write of zero is accepted, yet the enable bits still read as set. Byte 0xE813 is the upper
  // half of the 16-bit value at 0xE812, hence 0x0C.
  ASSERT_TRUE(d->chip.pla.Write(0xE812, 2, 0x0000));
  ASSERT_TRUE(d->chip.pla.Read(0xE813, 1, &v));
  EXPECT_EQ(v, 0x0Cu);
  // No write comes between the two reads, so programming mode alone makes the bits read as zero.
  d->driver.pgMode = true;
  ASSERT_TRUE(d->chip.pla.Read(0xE812, 2, &v));
  EXPECT_EQ(v, 0u);
  auto stuck = MakePacketDevice(Bus::kUsb, {{"txrx_enable", "stuck"}});
  ASSERT_TRUE(stuck->chip.pla.Write(0xE812, 2, 0x0C00));
  ASSERT_TRUE(stuck->chip.pla.Read(0xE812, 2, &v));
  EXPECT_EQ(v, 0u);
}

// ---- through the device I/O layer ----

TEST(PacketFetch, FramesLandInTheCallersBuffersAndNowhereElse) {
  plat::testing::SimHarness sim;
  ASSERT_TRUE(sim.StartWithBench("[adapter]\nbus = usb\nmac_loopback = 1\nrx_copy = 1\njumbo = 1\n")) << sim.Error();
  auto names = sim.DeviceNames();
  ASSERT_EQ(names.size(), 1u);
  HANDLE h = simtest::Open(names[0]);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  auto set = [&](std::uint32_t oid, std::vector<std::uint8_t> p) { return simtest::Set(h, oid, p).ok; };
  // The same order as in Burst, which needs a Device and cannot work on a handle.
  ASSERT_TRUE(set(qmdrv::kOidClrFastSendBuf, One()));
  // Different lengths show that each copy ends with its own frame: 2000 fills a buffer exactly,
  // 1514 leaves part of it untouched.
  const std::size_t lengths[] = {60, 2000, 1514};
  for (std::size_t i = 0; i < 3; ++i) ASSERT_TRUE(set(qmdrv::kOidAddFastSendPkt, Frame(lengths[i], static_cast<std::uint8_t>(i))));
  ASSERT_TRUE(set(qmdrv::kOidClrFastRcvCnt, One()));
  ASSERT_TRUE(set(qmdrv::kOidStartFastSend, std::vector<std::uint8_t>(132, 0)));

  // Three buffers of 2,000 bytes with guard bytes after each; slot 0 is null.
  constexpr std::size_t kStride = 2000 + 16;
  std::vector<std::uint8_t> memory(3 * kStride, 0xA5);
  std::vector<std::uint8_t> payload(200, 0);
  const std::size_t slots[] = {1, 2};
  for (std::size_t s : slots) {
    std::uint64_t address = reinterpret_cast<std::uintptr_t>(memory.data() + s * kStride);
    // Slot s takes the eight payload bytes from 8 * s, lowest address byte first: slot 1 is bytes
    // 8 to 15. Slots not filled in stay zero, which means null.
    for (int b = 0; b < 8; ++b) payload[8 * s + static_cast<std::size_t>(b)] = static_cast<std::uint8_t>(address >> (8 * b));
  }
  simtest::Reply r = simtest::Query(h, qmdrv::kOidGetFastRecvPkt, payload);
  ASSERT_TRUE(r.ok) << r.error;
  // The payload comes back as sent.
  EXPECT_TRUE(std::equal(payload.begin(), payload.end(), r.buffer.begin() + qmdrv::kOidHeaderSize));
  EXPECT_EQ(r.buffer.size(), qmdrv::kOidHeaderSize + payload.size());
  // Slot 0 was null: its frame went nowhere.
  for (std::size_t i = 0; i < kStride; ++i) ASSERT_EQ(memory[i], 0xA5) << i;
  // Slot 1 gets the second frame: a null slot uses up its frame, and the later ones do not move
  // up.
  const auto f1 = Frame(2000, 1);
  EXPECT_TRUE(std::equal(f1.begin(), f1.end(), memory.begin() + kStride));
  for (std::size_t i = kStride + 2000; i < 2 * kStride; ++i) ASSERT_EQ(memory[i], 0xA5) << i;
  const auto f2 = Frame(1514, 2);
  EXPECT_TRUE(std::equal(f2.begin(), f2.end(), memory.begin() + 2 * kStride));
  // Covers the unused end of the third buffer as well as its guard bytes, from offset 5546 to
  // 6047.
  for (std::size_t i = 2 * kStride + 1514; i < 3 * kStride; ++i) ASSERT_EQ(memory[i], 0xA5) << i;
  plat::CloseHandle(h);
}

}  // namespace
}  // namespace simdrv

/*
 * Models how frames leave the simulated adapter, come back and are counted. Frames queued by the
 * add-frame request leave in Transmit when a START runs, at once or on a later XMIT_OK query, and
 * with a closed loop they pass through Receive and Arrive back into the counters and copies. The
 * host's UDP datagrams take a second path, TakeDatagrams to SendDatagram, which shares Arrive but
 * puts its results in a queue searched by port. Both paths judge frames by the receive side stored
 * in the engine, so SetReceiveSide has to run before frames can arrive. The handlers at the end
 * translate driver requests into engine calls, and the key functions do the same for the bench.
 */
#include "simdrv/network/packets.h"

#include <algorithm>

#include "linkprobe/access/driver_protocol.h"
#include "platform/crypto/udp_frame.h"
#include "simdrv/network/broadcast.h"
#include "simdrv/network/firmware_bridge.h"
#include "simdrv/transport/device.h"
#include "simdrv/transport/oid_dispatch.h"
#include "simdrv/transport/util.h"

namespace simdrv {

// The array is sized by kCounters, so a Counter without a row would leave a zeroed entry whose
// null key ApplyKey and Get then compare with a string. Values are stored by enum value, not by
// position in this table.
const CounterInfo kCounterTable[kCounters] = {
    {Counter::kXmitOk, qmdrv::kOidGenXmitOk, "xmit_ok"},
    {Counter::kRcvOk, qmdrv::kOidGenRcvOk, "rcv_ok"},
    {Counter::kXmitError, qmdrv::kOidGenXmitError, "xmit_error"},
    {Counter::kRcvError, qmdrv::kOidGenRcvError, "rcv_error"},
    {Counter::kRcvNoBuffer, qmdrv::kOidGenRcvNoBuffer, "rcv_no_buffer"},
    {Counter::kBytesXmit, qmdrv::kOidGenDirectedBytesXmit, "directed_bytes_xmit"},
    {Counter::kBytesRcv, qmdrv::kOidGenDirectedBytesRcv, "directed_bytes_rcv"},
    {Counter::kBroadcastRcv, qmdrv::kOidGenBroadcastFramesRcv, "broadcast_frames_rcv"},
    {Counter::kRcvCrcError, qmdrv::kOidGenRcvCrcError, "rcv_crc_error"},
    {Counter::kRcvDiscards, qmdrv::kOidGenRcvDiscards, "rcv_discards"},
    {Counter::kOneCollision, qmdrv::kOid8023XmitOneCollision, "xmit_one_collision"},
    {Counter::kMoreCollisions, qmdrv::kOid8023XmitMoreCollisions, "xmit_more_collisions"},
    {Counter::kMaxCollisions, qmdrv::kOid8023XmitMaxCollisions, "xmit_max_collisions"},
    {Counter::kUnderrun, qmdrv::kOid8023XmitUnderrun, "xmit_underrun"},
};

namespace {

// The enable word at 0xE812 is the upper half of this dword, so the hook is attached here and
// changes the upper bytes.
constexpr std::uint32_t kTxRxEnableDword = 0xE810;
constexpr std::uint16_t kTxRxEnableBits = 0x0C00;  // in the word at 0xE812
constexpr std::uint32_t kPcieVersionReg = 0x40;
constexpr std::uint32_t kFiberLoopBit = 1u << 17;
constexpr std::uint16_t kPcsLoopBit = 0x4000;
constexpr std::uint16_t kGphyControl = 0xA400;
constexpr std::uint16_t kGphyControlPage = 0x0A40;

// Reads big-endian, as network headers are. There is no bounds check: the caller must have tested
// the frame's size, and `bytes` may be at most 4.
std::uint32_t GetBe(const std::vector<std::uint8_t>& f, std::size_t at, int bytes) {
  std::uint32_t v = 0;
  for (int i = 0; i < bytes; ++i) v = v << 8 | f[at + static_cast<std::size_t>(i)];
  return v;
}

// The UDP datagram of an IPv4 frame as the host's stack reads it, or nullopt
// for any other frame.
std::optional<Datagram> DatagramOfFrame(const std::vector<std::uint8_t>& f) {
  constexpr std::size_t kIp = 14, kUdp = 34, kPayload = 42;
  // 42 bytes are the Ethernet (14), IPv4 (20) and UDP (8) headers; the size test comes first
  // because the other tests index into the frame. 0x45 accepts only an IPv4 header without
  // options, which is what keeps the UDP header at offset 34.
  if (f.size() < kPayload || GetBe(f, 12, 2) != 0x0800 || f[kIp] != 0x45 || f[kIp + 9] != 17) return std::nullopt;
  const std::uint32_t udpLength = GetBe(f, kUdp + 4, 2);
  // The UDP length includes its own 8-byte header. Cutting the payload by it, not by the frame
  // size, removes padding: 4 bytes of data give length 12, so the payload ends at byte 46 even in
  // a frame padded to 60.
  if (udpLength < 8 || kUdp + udpLength > f.size()) return std::nullopt;
  Datagram d;
  d.source = GetBe(f, kIp + 12, 4);
  d.destination = GetBe(f, kIp + 16, 4);
  d.sourcePort = static_cast<std::uint16_t>(GetBe(f, kUdp, 2));
  d.destinationPort = static_cast<std::uint16_t>(GetBe(f, kUdp + 2, 2));
  d.payload.assign(f.begin() + kPayload, f.begin() + static_cast<std::ptrdiff_t>(kUdp + udpLength));
  return d;
}

}  // namespace

// Returns null for an OID that is not a counter.
const CounterInfo* FindCounterByOid(std::uint32_t oid) {
  for (const CounterInfo& c : kCounterTable)
    if (c.oid == oid) return &c;
  return nullptr;
}

// With `every` = 3 the frames 3, 6 and 9 are hit. Zero switches the fault off and stops its
// counting too. `seen` is not reset when the setting changes, so after 4 counted frames a new
// value of 5 hits the very next one.
bool PacketEngine::Hit(std::uint32_t every, std::uint64_t& seen) {
  if (every == 0) return false;
  return ++seen % every == 0;
}

// The limit is tested only here: lowering the capacity below the number of queued frames keeps
// them and refuses new ones.
bool PacketEngine::AddFrame(std::span<const std::uint8_t> frame) {
  if (sendBuffer_.size() >= capacity_) return false;
  sendBuffer_.emplace_back(frame.begin(), frame.end());
  return true;
}

// The copies go together with the count, so there are never more copies than counted frames. The
// NDIS counters and the fault positions run on.
void PacketEngine::ClearReceiveCount() {
  rcvCount_ = 0;
  rcvErrors_ = 0;
  copies_.clear();
}

// A stall is tested before lateness, so a stalled START neither sends nor becomes pending. A
// second START during a pending one restarts the wait, and the two end in a single transmission.
void PacketEngine::Start(bool loopClosed) {
  if (txStall_) return;
  if (txLate_) {
    latePending_ = true;
    lateLeft_ = txLate_;
    return;
  }
  Transmit(loopClosed);
}

// With `tx_late` = 3 the count goes 3, 2, 1 and the third query transmits. Testing latePending_
// first keeps the unsigned count from being decremented past zero. What goes out is the buffer as
// it is now, so clearing it after the START leaves nothing to send.
void PacketEngine::OnXmitOkQuery(bool loopClosed) {
  if (!latePending_ || --lateLeft_ > 0) return;
  latePending_ = false;
  Transmit(loopClosed);
}

void PacketEngine::Transmit(bool loopClosed) {
  for (const auto& frame : sendBuffer_) {
    ++counters_[static_cast<std::size_t>(Counter::kXmitOk)];
    counters_[static_cast<std::size_t>(Counter::kBytesXmit)] += frame.size();
    if (loopClosed) Receive(frame);
  }
  // Added once per transmission, not per frame, and even with an empty buffer or an open loop. It
  // leaves the fast-receive count alone.
  counters_[static_cast<std::size_t>(Counter::kRcvOk)] += extraRok_;
}

// The order of the checks decides what each fault counts, since a frame lost in one step is not
// seen by the next. With drop and CRC both at 2, frames 2 and 4 are dropped, the CRC fault sees
// frames 1 and 3 and hits frame 3, and of the four only frame 1 arrives.
std::optional<std::vector<std::uint8_t>> PacketEngine::Arrive(std::span<const std::uint8_t> sent, bool* damaged) {
  *damaged = false;
  std::vector<std::uint8_t> frame = OnTheWire(sent);
  if (Giant(rx_, frame.size())) {
    ++counters_[static_cast<std::size_t>(Counter::kRcvError)];
    return std::nullopt;
  }
  if (!Admitted(rx_, frame)) return std::nullopt;
  if (Hit(dropEvery_, dropSeen_)) return std::nullopt;
  if (Hit(crcEvery_, crcSeen_)) {
    ++counters_[static_cast<std::size_t>(Counter::kRcvCrcError)];
    return std::nullopt;
  }
  if (Hit(corruptEvery_, corruptSeen_) && !sent.empty()) {
    // The flipped byte is the last one sent, not the last one in the frame: a flip in the padding
    // would escape the comparison in Receive, which covers only the sent length.
    frame[sent.size() - 1] ^= 0xFF;
    *damaged = true;
  }
  return frame;
}

void PacketEngine::Receive(const std::vector<std::uint8_t>& sent) {
  bool damaged = false;
  std::optional<std::vector<std::uint8_t>> frame = Arrive(sent, &damaged);
  if (!frame) return;
  ++counters_[static_cast<std::size_t>(Counter::kRcvOk)];
  // This is the length after padding, so a 14-byte frame adds 14 to the bytes sent but 60 to the
  // bytes received.
  counters_[static_cast<std::size_t>(Counter::kBytesRcv)] += frame->size();
  ++rcvCount_;
  // This has to come before the copy below, which moves the frame's bytes away.
  if (!std::equal(sent.begin(), sent.end(), frame->begin())) ++rcvErrors_;
  if (rxCopy_ && copies_.size() < qmdrv::kRecvPktSlots) copies_.push_back(std::move(*frame));
}

// Unlike Transmit and Receive, this leaves both directed byte counters alone.
void PacketEngine::SendDatagram(std::span<const std::uint8_t> frame, bool loopClosed) {
  ++counters_[static_cast<std::size_t>(Counter::kXmitOk)];
  if (!loopClosed) return;
  bool damaged = false;
  std::optional<std::vector<std::uint8_t>> back = Arrive(frame, &damaged);
  if (!back) return;
  ++counters_[static_cast<std::size_t>(Counter::kRcvOk)];
  // Reads the first 6 bytes unchecked, so the frame must hold at least a destination address.
  if (std::all_of(back->begin(), back->begin() + 6, [](std::uint8_t b) { return b == 0xFF; }))
    ++counters_[static_cast<std::size_t>(Counter::kBroadcastRcv)];
  std::optional<Datagram> d = DatagramOfFrame(*back);
  if (!d) return;
  if (returned_.size() == kMaxReturned) returned_.pop_front();
  returned_.push_back(std::move(*d));
}

std::optional<Datagram> PacketEngine::TakeReturned(std::uint16_t port) {
  for (auto it = returned_.begin(); it != returned_.end(); ++it) {
    if (it->destinationPort != port) continue;
    // Moved out before the erase, which invalidates the iterator. Datagrams for other ports keep
    // their order.
    Datagram d = std::move(*it);
    returned_.erase(it);
    return d;
  }
  return std::nullopt;
}

// The frame did not come from the send buffer, so there is nothing to compare it with and the
// error count stays. The drop, CRC and corrupt faults do not apply and do not count it.
void PacketEngine::Deliver(std::vector<std::uint8_t> frame) {
  frame = OnTheWire(frame);
  if (Giant(rx_, frame.size())) {
    ++counters_[static_cast<std::size_t>(Counter::kRcvError)];
    return;
  }
  if (!Admitted(rx_, frame)) return;
  ++counters_[static_cast<std::size_t>(Counter::kRcvOk)];
  counters_[static_cast<std::size_t>(Counter::kBytesRcv)] += frame.size();
  ++rcvCount_;
  if (rxCopy_ && copies_.size() < qmdrv::kRecvPktSlots) copies_.push_back(std::move(frame));
}

// Three results: nullopt for a key not known here, false with `error` filled for a bad value, true
// when stored. A bad value leaves the old setting in place.
std::optional<bool> PacketEngine::ApplyKey(const std::string& key, const std::string& value, std::string* error) {
  for (const CounterInfo& c : kCounterTable) {
    if (key != c.key) continue;
    auto v = ParseNumber(value);
    if (!v) {
      *error = key + ": bad number '" + value + "'";
      return false;
    }
    set_counter(c.counter, *v);
    return true;
  }
  // Each maximum must fit in 32 bits, because the parsed value is narrowed to the field's type.
  struct U32Key {
    const char* name;
    std::uint32_t PacketEngine::*field;
    std::uint32_t max;
  };
  static const U32Key kKeys[] = {
      {"fast_send_capacity", &PacketEngine::capacity_, 1'000'000},
      {"rx_drop_every", &PacketEngine::dropEvery_, 0xFFFFFFFFu},
      {"rx_corrupt_every", &PacketEngine::corruptEvery_, 0xFFFFFFFFu},
      {"rx_crc_every", &PacketEngine::crcEvery_, 0xFFFFFFFFu},
      {"tx_late", &PacketEngine::txLate_, 1'000'000},
      {"extra_rok", &PacketEngine::extraRok_, 1'000'000},
  };
  for (const U32Key& k : kKeys) {
    if (key != k.name) continue;
    auto v = ParseNumber(value, k.max);
    if (!v) {
      *error = key + ": bad number '" + value + "'";
      return false;
    }
    this->*(k.field) = static_cast<std::uint32_t>(*v);
    return true;
  }
  // The value is lowercased before the comparison, so both words must be lowercase here. A change
  // of `jumbo` reaches the receive rules only with the next SetReceiveSide.
  struct FlagKey {
    const char* name;
    bool PacketEngine::*field;
    const char* on;
    const char* off;
  };
  static const FlagKey kFlags[] = {
      {"tx_stall", &PacketEngine::txStall_, "1", "0"},
      {"txrx_enable", &PacketEngine::txrxStuck_, "stuck", "ok"},
      {"mac_loopback", &PacketEngine::macLoopback_, "1", "0"},
      {"rx_copy", &PacketEngine::rxCopy_, "1", "0"},
      {"jumbo", &PacketEngine::jumbo_, "1", "0"},
  };
  for (const FlagKey& f : kFlags) {
    if (key != f.name) continue;
    std::string v = Lower(value);
    if (v != f.on && v != f.off) {
      *error = key + ": expected " + f.on + " or " + f.off;
      return false;
    }
    this->*(f.field) = v == f.on;
    return true;
  }
  return std::nullopt;
}

// Not a mirror of ApplyKey: the fast-receive counts and the queue length can be read but not set,
// while the drop, corrupt, CRC, stall, late and extra settings give nullopt.
std::optional<std::string> PacketEngine::Get(const std::string& key) const {
  for (const CounterInfo& c : kCounterTable)
    if (key == c.key) return std::to_string(counter(c.counter));
  if (key == "fast_rcv_count") return std::to_string(rcvCount_);
  if (key == "fast_rcv_errors") return std::to_string(rcvErrors_);
  if (key == "fast_send_queued") return std::to_string(sendBuffer_.size());
  if (key == "fast_send_capacity") return std::to_string(capacity_);
  if (key == "mac_loopback") return std::to_string(macLoopback_);
  if (key == "rx_copy") return std::to_string(rxCopy_);
  if (key == "jumbo") return std::to_string(jumbo_);
  if (key == "txrx_enable") return std::string(txrxStuck_ ? "stuck" : "ok");
  return std::nullopt;
}

// The MAC and fiber loopbacks close the loop even with the link down; the PCS bit and the plug
// need the link up. Asking link.up() is not a status poll, so this test does not bring a dropped
// link nearer to its return.
bool LoopClosed(const Device& d) {
  const ChipModel& c = d.chip;
  if (c.packets.mac_loopback()) return true;
  const bool pcs = (c.phy.Get(0, 0) & kPcsLoopBit) || (c.phy.Get(kGphyControlPage, 16) & kPcsLoopBit) ||
                   (c.gphyOcp.Peek(kGphyControl) & kPcsLoopBit);
  if (pcs && c.link.up()) return true;
  if (!d.usb() && (c.mac.Peek(kPcieVersionReg, 4) & kFiberLoopBit)) return true;
  return c.packets.plug() && c.link.up();
}

namespace {

// The Ethernet destination of a datagram to `ip`: the broadcast address for
// the limited broadcast, the IPv4 multicast MAC for a group, and for any
// other address the MAC of the host that has it, which is never an adapter of
// the bench: kPeerMac, the one place this model makes one up.
constexpr std::array<std::uint8_t, 6> kPeerMac = {0x02, 0x51, 0x4D, 0xFE, 0x00, 0x01};
std::array<std::uint8_t, 6> DestinationMac(std::uint32_t ip) {
  if (ip == 0xFFFFFFFFu) return {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  if ((ip >> 28) == 0xE)
    return {0x01, 0x00, 0x5E, static_cast<std::uint8_t>((ip >> 16) & 0x7F), static_cast<std::uint8_t>(ip >> 8),
            static_cast<std::uint8_t>(ip)};
  return kPeerMac;
}

}  // namespace

void TakeDatagrams(Device& d) {
  PacketEngine& e = d.chip.packets;
  if (!e.ipv4()) return;
  std::vector<Datagram> sent = BroadcastObserver::Instance().TakeFrom(*e.ipv4());
  if (sent.empty()) return;
  // Must come before the loop, since Arrive filters by these values. The loop state is likewise
  // taken once for the whole batch.
  e.SetReceiveSide(d.chip.macAddress, d.driver.packetFilter);
  const bool loopClosed = LoopClosed(d);
  for (const Datagram& g : sent) {
    qm_crypto::UdpFrameFields f;
    f.destinationMac = DestinationMac(g.destination);
    f.sourceMac = d.chip.macAddress;
    f.sourceIp = g.source;
    f.destinationIp = g.destination;
    f.sourcePort = g.sourcePort;
    f.destinationPort = g.destinationPort;
    e.SendDatagram(qm_crypto::BuildUdpFrame(f, g.payload), loopClosed);
  }
}

void AttachPacketHooks(Device& d) {
  if (!d.usb()) {
    // The chip's version bits of MAC 0x40 are read-only; bit 17 (fiber
    // loopback) is the driver's to set. MAC 0x44 stays writable.
    d.chip.mac.SetReadOnlyBits(kPcieVersionReg, ~kFiberLoopBit);
    return;
  }
  // The driver takes the interface down for the programming mode.
  d.chip.pla.AttachHook(kTxRxEnableDword, nullptr, [&d](std::uint8_t* dword) {
    // Worked out from the current state at each call, so a value written earlier to these bits
    // does not matter. The hook holds a reference to the device, which must outlive it.
    const bool up = !d.driver.pgMode && !d.chip.packets.txrx_stuck();
    // Only the two enable bits: the reset bit beside them is the device
    // control's (simdrv/registers/devctl.h).
    const std::uint8_t bits = static_cast<std::uint8_t>(kTxRxEnableBits >> 8);
    // Byte 3 of the little-endian dword is the high byte of the word at 0xE812, where 0x0C00
    // becomes 0x0C. A byte of 0x10 turns into 0x1C while the interface is up, and its other bits
    // survive.
    dword[3] = static_cast<std::uint8_t>((dword[3] & ~bits) | (up ? bits : 0));
  });
}

std::optional<bool> ApplyPacketKey(Device& d, const std::string& key, const std::string& value, std::string* error) {
  if (key == "cable") {
    // A loopback plug: every pair good, and the frames come back.
    const bool plug = Lower(value) == "loopback";
    // The engine needs the plug to close the loop and the link needs it to negotiate with itself,
    // so both are told. Any other cable value removes the plug here and still returns nullopt,
    // which leaves the key itself to another handler.
    d.chip.packets.set_plug(plug);
    d.chip.link.SetPlug(plug);
    if (!plug) return std::nullopt;
    return ApplyCableKey(d, key, "good", error);
  }
  if (key == "ipv4") {
    if (Lower(value) == "none") {
      if (d.chip.packets.ipv4()) BroadcastObserver::Instance().Unwatch(*d.chip.packets.ipv4());
      d.chip.packets.set_ipv4(std::nullopt);
      return true;
    }
    std::uint32_t a = 0;
    if (!ParseIpv4(value, &a)) {
      *error = "ipv4: expected A.B.C.D or none";
      return false;
    }
    // Opened before anything changes, so a failure keeps the old address and its watch. The old
    // address is unwatched before the new one is watched, so setting the same address again leaves
    // it watched.
    if (!BroadcastObserver::Instance().Open(error)) return false;
    if (d.chip.packets.ipv4()) BroadcastObserver::Instance().Unwatch(*d.chip.packets.ipv4());
    BroadcastObserver::Instance().Watch(a);
    d.chip.packets.set_ipv4(a);
    return true;
  }
  return d.chip.packets.ApplyKey(key, value, error);
}

std::optional<std::string> GetPacketKey(const Device& d, const std::string& key) {
  // `loop` is computed on request and has no counterpart in ApplyPacketKey.
  if (key == "loop") return std::to_string(LoopClosed(d));
  if (key == "ipv4") return d.chip.packets.ipv4() ? Ipv4Text(*d.chip.packets.ipv4()) : std::string("none");
  return d.chip.packets.Get(key);
}

// ---- OID handlers ----

std::uint32_t PacketCounterOid(Device& d, Counter c, std::span<std::uint8_t> p) {
  PacketEngine& e = d.chip.packets;
  // Only an XMIT_OK query can complete a late START. It does so before the counter is read, so the
  // completing query already reports the new frames, and the receive side is refreshed first
  // because they may come back at once.
  if (c == Counter::kXmitOk) {
    e.SetReceiveSide(d.chip.macAddress, d.driver.packetFilter);
    e.OnXmitOkQuery(LoopClosed(d));
  }
  const std::uint64_t v = e.counter(c);
  // NDIS answers a 4-byte buffer with the low half.
  if (p.size() >= 8) PutU64(p.data(), v);
  else PutU32(p.data(), static_cast<std::uint32_t>(v));
  return 0;
}

std::uint32_t PacketRxCopy(Device& d, std::span<std::uint8_t> p) {
  // Switching copies off stops new ones but keeps those already held until the receive count is
  // cleared.
  d.chip.packets.SetRxCopy(GetU32(p.data()) != 0);
  return 0;
}

std::uint32_t PacketClearSend(Device& d, std::span<std::uint8_t>) {
  d.chip.packets.ClearSendBuffer();
  return 0;
}

std::uint32_t PacketAddFrame(Device& d, std::span<std::uint8_t> p) {
  // A frame is at least its Ethernet header and fits the driver's buffer.
  if (p.size() < 14 || p.size() > qmdrv::kRecvPktBufferSize) return kErrorInvalidParameter;
  return d.chip.packets.AddFrame(p) ? 0 : kErrorInsufficientBuffer;
}

std::uint32_t PacketClearReceive(Device& d, std::span<std::uint8_t>) {
  d.chip.packets.ClearReceiveCount();
  return 0;
}

std::uint32_t PacketReceiveErrors(Device& d, std::span<std::uint8_t> p) {
  PutU32(p.data(), d.chip.packets.receive_errors());
  return 0;
}

std::uint32_t PacketReceiveCount(Device& d, std::span<std::uint8_t> p) {
  PutU32(p.data(), d.chip.packets.receive_count());
  return 0;
}

std::uint32_t PacketStart(Device& d, std::span<std::uint8_t> p) {
  if (p.size() != qmdrv::kStartFastSendPayload) return kErrorInvalidParameter;
  d.chip.packets.SetReceiveSide(d.chip.macAddress, d.driver.packetFilter);
  d.chip.packets.Start(LoopClosed(d));
  // A stalled transmitter sends nothing, so there is nothing to bridge. A late START is not held
  // back here: the bridge runs now although the counters move later.
  if (!d.chip.packets.tx_stalled()) BridgeFirmwareFrames(d);
  return 0;
}

// The payload goes back as sent; the frames travel in the reply's scatter
// list, frame i to the buffer address at payload offset 8 * i.
std::uint32_t PacketFetch(Device& d, std::span<std::uint8_t> p) {
  const auto& copies = d.chip.packets.copies();
  const std::size_t n = std::min<std::size_t>({copies.size(), qmdrv::kRecvPktSlots, d.chip.packets.receive_count()});
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t slot = 8 * i;
    // A zero address skips this slot without shifting the others: with slot 1 empty, frame 1 is
    // left out and frame 2 still goes to slot 2.
    if (GetU32(&p[slot]) == 0 && GetU32(&p[slot + 4]) == 0) continue;
    const auto& frame = copies[i];
    const std::size_t length = std::min(frame.size(), qmdrv::kRecvPktBufferSize);
    std::uint8_t head[8];
    // An entry is an offset, a length and then the frame's bytes. The offset counts from the start
    // of the request, header included, so frame 2 has kOidHeaderSize + 16.
    PutU32(head, static_cast<std::uint32_t>(qmdrv::kOidHeaderSize + slot));
    PutU32(head + 4, static_cast<std::uint32_t>(length));
    d.scatter.insert(d.scatter.end(), head, head + 8);
    d.scatter.insert(d.scatter.end(), frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(length));
  }
  return 0;
}

std::uint32_t PacketMacLoopbackOn(Device& d, std::span<std::uint8_t>) {
  // Takes effect when LoopClosed is next asked, so it also applies to a late START that is still
  // pending.
  d.chip.packets.set_mac_loopback(true);
  return 0;
}

std::uint32_t PacketMacLoopbackOff(Device& d, std::span<std::uint8_t>) {
  d.chip.packets.set_mac_loopback(false);
  return 0;
}

}  // namespace simdrv

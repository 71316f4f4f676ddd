// The driver's packet engine: the NDIS frame counters, the fast-send buffer
// that the traffic test fills and starts, the fast-receive counters and the
// copies of received frames, and the loop that brings sent frames back.
//
// The model's reading of the driver:
// - START transmits the whole fast-send buffer; each frame counts XMIT_OK + 1
//   and DIRECTED_BYTES_XMIT + its length. The buffer keeps its frames until
//   it is cleared, so a second START sends them again.
// - A frame comes back only while the loop is closed: the driver's MAC
//   loopback (LOOPBACK_TEST_START until _END), the PCS loopback (bit 14 of
//   the PHY control word), the fiber loopback (bit 17 of PCIe MAC 0x40), or a
//   loopback plug (`cable = loopback`) with the link up. A frame that returns
//   counts RCV_OK + 1, DIRECTED_BYTES_RCV + its length and the fast-receive
//   count + 1; when its bytes differ from the frame sent the fast-receive
//   error count grows too. While the RX copy switch is on the first
//   kRecvPktSlots returned frames since the last count clear are kept.
// - On its way back a frame meets the wire's and the receiver's rules
//   (simdrv/network/frame_rules.h): padding to 60 bytes, the largest frame,
//   the address and packet filter. The data check compares the bytes sent
//   with the start of the frame that came back.
// - Faults, each counted over the frames that come back: `rx_drop_every = N`
//   loses every N-th frame (no counter moves), `rx_corrupt_every = N` flips a
//   byte of every N-th frame, `rx_crc_every = N` turns every N-th frame into
//   a CRC error (RCV_CRC_ERROR + 1, the frame is discarded). `tx_stall = 1`:
//   START is accepted and nothing goes out. `tx_late = N`: a START's frames
//   show in the counters only at the N-th XMIT_OK query after it.
//   `extra_rok = N`: every START also counts N frames from elsewhere in
//   RCV_OK (a talkative partner).
// - The host's UDP datagrams from the adapter's address (`ipv4`,
//   simdrv/network/broadcast.h) are frames the adapter sends: XMIT_OK + 1
//   each. Through a closed loop they come back by the same rules and faults
//   as the traffic test's frames (the wire's size rules, the address and
//   packet filter, drop, CRC), count RCV_OK + 1, and BROADCAST_FRAMES_RCV + 1
//   when their destination is ff:ff:ff:ff:ff:ff, that is when the datagram
//   went to 255.255.255.255. They never reach the fast-receive count or
//   copies. What comes back is indicated to the host: the datagram, read
//   from the frame as it arrived, waits for the host's socket on its
//   destination port (TakeReturned; at most kMaxReturned, older ones go
//   first). A dropped datagram or a CRC error never gets there. The model's
//   reading of the corrupt fault on them: the byte flips after the chip's
//   receive checksum check, so the driver indicates the damaged datagram as
//   good (RCV_OK + 1, no RCV_ERROR) and the host's socket gets it damaged.
// - USB: PLA 0xE812 bits 0x0C00 (the driver's transmit and receive enables)
//   read set while the interface is up (always, except in the programming
//   mode); they are not writable.
//   `txrx_enable = stuck` keeps them clear whatever is written.
// - PCIe: MAC 0x40 holds the chip's version bits, which the driver cannot
//   write; only bit 17 (the fiber loopback) of it is writable.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "simdrv/network/broadcast.h"
#include "simdrv/network/frame_rules.h"

namespace simdrv {

struct Device;

// The counters the driver answers, in the order of kCounterTable.
enum class Counter : std::uint8_t {
  kXmitOk,
  kRcvOk,
  kXmitError,
  kRcvError,
  kRcvNoBuffer,
  kBytesXmit,
  kBytesRcv,
  kBroadcastRcv,
  kRcvCrcError,
  kRcvDiscards,
  kOneCollision,
  kMoreCollisions,
  kMaxCollisions,
  kUnderrun,
  kCount
};
inline constexpr std::size_t kCounters = static_cast<std::size_t>(Counter::kCount);

struct CounterInfo {
  Counter counter;
  std::uint32_t oid;
  const char* key;  // bench / `set` / `get` key
};
extern const CounterInfo kCounterTable[kCounters];
const CounterInfo* FindCounterByOid(std::uint32_t oid);

class PacketEngine {
 public:
  static constexpr std::uint32_t kDefaultCapacity = 4096;

  std::uint64_t counter(Counter c) const { return counters_[static_cast<std::size_t>(c)]; }
  void set_counter(Counter c, std::uint64_t v) { counters_[static_cast<std::size_t>(c)] = v; }

  // ---- the driver's requests ----
  void SetRxCopy(bool on) { rxCopy_ = on; }
  void ClearSendBuffer() { sendBuffer_.clear(); }
  bool AddFrame(std::span<const std::uint8_t> frame);  // false when the buffer is full
  void ClearReceiveCount();
  // Transmits the buffer; `loopClosed` says whether frames come back.
  void Start(bool loopClosed);
  // One XMIT_OK query (a late START completes on it).
  void OnXmitOkQuery(bool loopClosed);
  std::uint32_t receive_count() const { return rcvCount_; }
  std::uint32_t receive_errors() const { return rcvErrors_; }
  const std::vector<std::vector<std::uint8_t>>& copies() const { return copies_; }

  bool mac_loopback() const { return macLoopback_; }
  void set_mac_loopback(bool on) { macLoopback_ = on; }
  bool rx_copy() const { return rxCopy_; }
  bool plug() const { return plug_; }
  void set_plug(bool on) { plug_ = on; }
  bool txrx_stuck() const { return txrxStuck_; }
  // The adapter's IPv4 address (host order), when it has one
  // (simdrv/network/broadcast.h).
  std::optional<std::uint32_t> ipv4() const { return ipv4_; }
  void set_ipv4(std::optional<std::uint32_t> a) { ipv4_ = a; }
  std::size_t queued() const { return sendBuffer_.size(); }
  const std::vector<std::vector<std::uint8_t>>& send_buffer() const { return sendBuffer_; }
  bool tx_stalled() const { return txStall_; }
  // A frame of the host's own traffic (a UDP datagram the adapter sends,
  // TakeDatagrams) goes out and, through a closed loop, comes back.
  void SendDatagram(std::span<const std::uint8_t> frame, bool loopClosed);
  // The oldest datagram that came back for the host's socket on `port`.
  std::optional<Datagram> TakeReturned(std::uint16_t port);
  static constexpr std::size_t kMaxReturned = 256;
  // A frame from elsewhere (the management firmware's answer) arrives.
  void Deliver(std::vector<std::uint8_t> frame);
  // The receiver's address and the driver's packet filter, as they are when
  // frames arrive.
  void SetReceiveSide(const std::array<std::uint8_t, 6>& address, std::uint32_t packetFilter) {
    rx_.address = address;
    rx_.packetFilter = packetFilter;
    rx_.jumbo = jumbo_;
  }

  // Model keys (bench and `set`); nullopt when the key is not one of them.
  std::optional<bool> ApplyKey(const std::string& key, const std::string& value, std::string* error);
  std::optional<std::string> Get(const std::string& key) const;

 private:
  void Transmit(bool loopClosed);
  void Receive(const std::vector<std::uint8_t>& frame);
  // The wire's and the receiver's rules and the receive faults for a frame
  // coming back; nullopt when nothing reaches the driver. `damaged`: the
  // corrupt fault flipped a byte.
  std::optional<std::vector<std::uint8_t>> Arrive(std::span<const std::uint8_t> sent, bool* damaged);
  static bool Hit(std::uint32_t every, std::uint64_t& seen);

  std::array<std::uint64_t, kCounters> counters_{};
  std::vector<std::vector<std::uint8_t>> sendBuffer_;
  std::vector<std::vector<std::uint8_t>> copies_;
  std::uint32_t capacity_ = kDefaultCapacity;
  std::uint32_t rcvCount_ = 0;
  std::uint32_t rcvErrors_ = 0;
  bool rxCopy_ = false;
  bool macLoopback_ = false;
  bool plug_ = false;
  bool txrxStuck_ = false;
  bool jumbo_ = false;  // the chip's jumbo setting: frames up to 9,014 bytes
  // Faults.
  std::uint32_t dropEvery_ = 0, corruptEvery_ = 0, crcEvery_ = 0;
  std::uint64_t dropSeen_ = 0, corruptSeen_ = 0, crcSeen_ = 0;
  bool txStall_ = false;
  std::uint32_t txLate_ = 0;
  std::uint32_t lateLeft_ = 0;
  bool latePending_ = false;
  std::uint32_t extraRok_ = 0;
  std::optional<std::uint32_t> ipv4_;
  std::deque<Datagram> returned_;
  ReceiveSide rx_;
};

// The datagrams the host sent through the adapter since its last request
// (simdrv/network/broadcast.h), each judged by the loop as it is now, which is
// as it was when the datagram went out. Every request and control command of
// the adapter runs it first.
void TakeDatagrams(Device& device);
// Whether frames sent now come back (see the header comment).
bool LoopClosed(const Device& device);
// The driver's OIDs of the engine, the enable bits and the `cable = loopback`
// plug.
void AttachPacketHooks(Device& device);
std::optional<bool> ApplyPacketKey(Device& device, const std::string& key, const std::string& value,
                                   std::string* error);
std::optional<std::string> GetPacketKey(const Device& device, const std::string& key);

// OID handlers (oid_dispatch.cpp lists them).
std::uint32_t PacketCounterOid(Device& d, Counter c, std::span<std::uint8_t> p);
std::uint32_t PacketRxCopy(Device& d, std::span<std::uint8_t> p);
std::uint32_t PacketClearSend(Device& d, std::span<std::uint8_t> p);
std::uint32_t PacketAddFrame(Device& d, std::span<std::uint8_t> p);
std::uint32_t PacketClearReceive(Device& d, std::span<std::uint8_t> p);
std::uint32_t PacketReceiveErrors(Device& d, std::span<std::uint8_t> p);
std::uint32_t PacketReceiveCount(Device& d, std::span<std::uint8_t> p);
std::uint32_t PacketStart(Device& d, std::span<std::uint8_t> p);
std::uint32_t PacketFetch(Device& d, std::span<std::uint8_t> p);
std::uint32_t PacketMacLoopbackOn(Device& d, std::span<std::uint8_t> p);
std::uint32_t PacketMacLoopbackOff(Device& d, std::span<std::uint8_t> p);

}  // namespace simdrv

/*
 * Carries the frames that a START addresses to the management firmware over a UDP socket and
 * brings the answers back as received frames. BridgeFirmwareFrames picks the frames out of the
 * send buffer, Exchange checks one, sends its payload and waits for answers, and the caller
 * delivers these to the adapter or counts the fault. Both fw_mac and fw_ip have to be set before
 * Exchange runs, because it dereferences these optionals without testing them again. The socket is
 * opened for the first frame that passes the checks and kept for later ones. Separately, a
 * register hook answers index writes with the firmware's addresses.
 */
#include "simdrv/network/firmware_bridge.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include "platform/crypto/inet_checksum.h"
#include "platform/crypto/udp_frame.h"
#include "simdrv/network/broadcast.h"
#include "simdrv/transport/device.h"
#include "simdrv/transport/util.h"

namespace simdrv {
namespace {

constexpr std::uint32_t kIndexReg = 0xB4;
constexpr std::uint32_t kDataReg = 0xB0;
// 14 bytes of Ethernet, 20 of IPv4 without options and 8 of UDP; the payload starts here.
constexpr std::size_t kHeaders = 42;
constexpr std::uint16_t kHostPort = 65535;

using qm_crypto::GetBe16;
using qm_crypto::GetBe32;

// How many answers ASF 2.0 gives a message: by RMCP class and ASF type.
std::size_t AnswersFor(std::span<const std::uint8_t> message) {
  // The type is read at offset 16, so a shorter message has none and Exchange waits for nothing.
  if (message.size() < 17) return 0;
  if (message[11] == 0x86) return 0;  // an acknowledgement
  switch (message[16]) {
    case 0x80: case 0x81: case 0x82: case 0x83: case 0x84: case 0xC0:
      return 2;  // acknowledgement and reply
    default:
      return 1;  // acknowledgement only (RAKP 3, power-down, ...)
  }
}

}  // namespace

FirmwareBridge::~FirmwareBridge() {
  if (fd_ >= 0) ::close(fd_);
}

// configured() comes first because mac_ is dereferenced after it, and the size test keeps memcmp
// inside a short frame.
bool FirmwareBridge::ForFirmware(std::span<const std::uint8_t> frame) const {
  return configured() && frame.size() >= 6 && std::memcmp(frame.data(), mac_->data(), 6) == 0;
}

std::optional<std::uint32_t> FirmwareBridge::IndexValue(std::uint32_t index) const {
  if (!configured()) return std::nullopt;
  const auto& m = *mac_;
  switch (index) {
    // The first byte is the lowest: 02:11:22:33:44:55 reads 0x33221102 here and 0x5544 at 0xF004.
    // m[3] is cast before its shift, since a byte of 0x80 or more would otherwise reach the sign
    // bit of an int.
    case 0xF000: return static_cast<std::uint32_t>(m[0] | m[1] << 8 | m[2] << 16) | static_cast<std::uint32_t>(m[3]) << 24;
    case 0xF004: return static_cast<std::uint32_t>(m[4] | m[5] << 8);
    case 0xF0D0: return *ip_;
    default: return std::nullopt;
  }
}

bool FirmwareBridge::OpenSocket(std::string* fault) {
  const std::uint32_t host = *ip_ + 1;
  if (fd_ >= 0 && boundIp_ == host) return true;
  if (fd_ >= 0) ::close(fd_);
  // Non-blocking, because Exchange empties the queue with recv until it fails; a blocking socket
  // would hang there.
  fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd_ < 0) {
    *fault = "firmware bridge: no socket";
    return false;
  }
  sockaddr_in self{};
  self.sin_family = AF_INET;
  self.sin_port = htons(kHostPort);
  self.sin_addr.s_addr = htonl(host);
  if (::bind(fd_, reinterpret_cast<const sockaddr*>(&self), sizeof self) != 0) {
    *fault = "firmware bridge: cannot bind " + Ipv4Text(host) + ":65535: " + std::strerror(errno);
    ::close(fd_);
    // Marks the socket as gone, so that the next frame tries again and the destructor does not
    // close the descriptor twice.
    fd_ = -1;
    return false;
  }
  boundIp_ = host;
  return true;
}

// Builds the way back: the addresses of the request swapped, with the port the answer really came
// from as its source.
std::vector<std::uint8_t> FirmwareBridge::AnswerFrame(std::span<const std::uint8_t> payload, std::uint16_t fromPort,
                                                      const std::array<std::uint8_t, 6>& adapterMac) const {
  qm_crypto::UdpFrameFields f;
  f.destinationMac = adapterMac;
  f.sourceMac = *mac_;
  f.sourceIp = *ip_;
  f.destinationIp = *ip_ + 1;
  f.sourcePort = fromPort;
  f.destinationPort = kHostPort;
  if (badLength_) f.statedLength = 0xFFFF;
  return qm_crypto::BuildUdpFrame(f, payload);
}

std::vector<std::vector<std::uint8_t>> FirmwareBridge::Exchange(std::span<const std::uint8_t> f,
                                                                const std::array<std::uint8_t, 6>& adapterMac,
                                                                std::string* fault) {
  // The frame as the firmware's network interface would take it.
  if (f.size() < kHeaders || f[12] != 0x08 || f[13] != 0x00 || f[14] != 0x45 || f[23] != 17) {
    *fault = "firmware frame: not IPv4/UDP";
    return {};
  }
  // Both lengths must match the frame exactly, so padding is a fault too. A payload of 60 bytes
  // makes a frame of 102, an IPv4 total of 88 and a UDP length of 68.
  const std::size_t total = GetBe16(&f[16]);
  if (total != f.size() - 14 || GetBe16(&f[38]) != total - 20) {
    *fault = "firmware frame: lengths do not match the frame";
    return {};
  }
  // Summed with its stored checksum included, an intact header gives 0.
  if (qm_crypto::InternetChecksum(f.subspan(14, 20)) != 0) {
    *fault = "firmware frame: IPv4 header checksum";
    return {};
  }
  const std::array<std::uint8_t, 4> src = {f[26], f[27], f[28], f[29]};
  const std::array<std::uint8_t, 4> dst = {f[30], f[31], f[32], f[33]};
  std::vector<std::uint8_t> datagram(f.begin() + 34, f.end());
  // The UDP checksum is computed with its own field as zero, so the sent value is saved before the
  // copy is cleared.
  const std::uint16_t sent = GetBe16(&datagram[6]);
  datagram[6] = datagram[7] = 0;
  if (qm_crypto::UdpChecksum(src, dst, datagram) != sent) {
    *fault = "firmware frame: UDP checksum";
    return {};
  }
  if (GetBe32(dst.data()) != *ip_ || GetBe32(src.data()) != *ip_ + 1 || GetBe16(&f[34]) != kHostPort) {
    *fault = "firmware frame: addresses or source port";
    return {};
  }
  // Opened after the checks, so a bad frame reports its own fault and not one of the socket.
  if (!OpenSocket(fault)) return {};

  // Late answers of an earlier message are gone by now.
  std::uint8_t buffer[2048];
  // An empty datagram returns 0 and must not end the loop; the error of an empty queue does.
  while (::recv(fd_, buffer, sizeof buffer, 0) >= 0) {
  }
  const std::span<const std::uint8_t> message = f.subspan(kHeaders);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(GetBe16(&f[36]));
  to.sin_addr.s_addr = htonl(*ip_);
  if (::sendto(fd_, message.data(), message.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) < 0)
    return {};
  ++forwarded_;

  std::vector<std::vector<std::uint8_t>> answers;
  const std::size_t wanted = AnswersFor(message);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs_);
  // Ends with the wanted number of answers or at the deadline, whichever is first. With fw_wait_ms
  // = 0 the message still goes out, but no answer is collected.
  while (answers.size() < wanted) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd_, POLLIN, 0};
    // A timeout or an interrupted poll goes back to the deadline test, which decides whether to
    // wait on.
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    sockaddr_in from{};
    socklen_t length = sizeof from;
    // Datagrams from other addresses are skipped without counting as answers. The longest payload
    // accepted is 1,958 bytes; one cut off at the 2,048 bytes of the buffer exceeds that and is
    // dropped as well.
    const ssize_t n = ::recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length);
    if (n < 0 || ntohl(from.sin_addr.s_addr) != *ip_) continue;
    // An answer must fit a frame of the receive buffers.
    if (static_cast<std::size_t>(n) + kHeaders > 2000) continue;
    answers.push_back(AnswerFrame(std::span<const std::uint8_t>(buffer, static_cast<std::size_t>(n)),
                                  ntohs(from.sin_port), adapterMac));
    ++answers_;
  }
  return answers;
}

// Returns nullopt for a key of another module, false with `error` set for a bad value, and true
// once the value is stored. A rejected value leaves the old setting in place.
std::optional<bool> FirmwareBridge::ApplyKey(const std::string& key, const std::string& value, std::string* error) {
  if (key == "fw_mac") {
    std::array<std::uint8_t, 6> m{};
    if (!ParseMac(value, &m)) {
      *error = "fw_mac: expected six hex bytes";
      return false;
    }
    mac_ = m;
    return true;
  }
  if (key == "fw_ip") {
    std::uint32_t a = 0;
    if (!ParseIpv4(value, &a) || a == 0xFFFFFFFFu) {
      *error = "fw_ip: expected A.B.C.D";
      return false;
    }
    ip_ = a;
    return true;
  }
  if (key == "fw_wait_ms") {
    auto v = ParseNumber(value, 60'000);
    if (!v) {
      *error = "fw_wait_ms: bad number '" + value + "'";
      return false;
    }
    waitMs_ = static_cast<std::uint32_t>(*v);
    return true;
  }
  if (key == "fw_bad_length") {
    if (value != "0" && value != "1") {
      *error = "fw_bad_length: expected 0 or 1";
      return false;
    }
    badLength_ = value == "1";
    return true;
  }
  return std::nullopt;
}

std::optional<std::string> FirmwareBridge::Get(const std::string& key) const {
  if (key == "fw_mac") return mac_ ? MacText(*mac_) : std::string("none");
  if (key == "fw_ip") return ip_ ? Ipv4Text(*ip_) : std::string("none");
  if (key == "fw_forwarded") return std::to_string(forwarded_);
  if (key == "fw_answers") return std::to_string(answers_);
  return std::nullopt;
}

void AttachFirmwareHooks(Device& d) {
  if (d.usb()) return;
  // The value is worked out when the index is written, so a later change of fw_mac or fw_ip shows
  // after the next index write. An index that is not the firmware's leaves the data register
  // alone.
  d.chip.mac.AttachHook(kIndexReg, [&d](std::uint32_t value, std::uint8_t*) {
    if (auto v = d.chip.fwBridge.IndexValue(value)) d.chip.mac.Poke(kDataReg, 4, *v);
  }, nullptr);
}

void BridgeFirmwareFrames(Device& d) {
  FirmwareBridge& bridge = d.chip.fwBridge;
  if (!bridge.configured()) return;
  for (const auto& frame : d.chip.packets.send_buffer()) {
    if (!bridge.ForFirmware(frame)) continue;
    // Fresh for each frame, so that the fault of one is not counted again for the next.
    std::string fault;
    for (auto& answer : bridge.Exchange(frame, d.chip.macAddress, &fault)) d.chip.packets.Deliver(std::move(answer));
    if (!fault.empty()) d.chip.violations.Count(ViolationKind::kBlock, fault);
  }
}

std::optional<bool> ApplyFirmwareKey(Device& d, const std::string& key, const std::string& value,
                                     std::string* error) {
  return d.chip.fwBridge.ApplyKey(key, value, error);
}

std::optional<std::string> GetFirmwareKey(const Device& d, const std::string& key) {
  return d.chip.fwBridge.Get(key);
}

}  // namespace simdrv

/*
 * Fills a zeroed buffer with the Ethernet, IPv4 and UDP headers and the payload. Order matters:
 * each checksum is computed while its own field is still zero and after the bytes it covers are
 * written.
 */
#include "platform/crypto/udp_frame.h"

#include <cstring>

#include "platform/crypto/inet_checksum.h"

namespace qm_crypto {

std::vector<std::uint8_t> BuildUdpFrame(const UdpFrameFields& f, std::span<const std::uint8_t> payload) {
  const std::size_t n = payload.size();
  std::vector<std::uint8_t> frame(kUdpFrameHeaders + n, 0);
  std::memcpy(&frame[0], f.destinationMac.data(), 6);
  std::memcpy(&frame[6], f.sourceMac.data(), 6);
  frame[12] = 0x08;  // IPv4
  frame[14] = 0x45;
  // 28 is the IPv4 header (20) plus the UDP header (8). A stated length changes only this field,
  // not the UDP length or the frame size.
  PutBe16(&frame[16], f.statedLength.value_or(static_cast<std::uint16_t>(n + 28)));
  PutBe16(&frame[18], f.identification);
  PutBe16(&frame[20], 0x4000);
  frame[22] = 64;
  frame[23] = 17;
  PutBe32(&frame[26], f.sourceIp);
  PutBe32(&frame[30], f.destinationIp);
  PutBe16(&frame[24], InternetChecksum(std::span<const std::uint8_t>(&frame[14], 20)));
  PutBe16(&frame[34], f.sourcePort);
  PutBe16(&frame[36], f.destinationPort);
  PutBe16(&frame[38], static_cast<std::uint16_t>(n + 8));
  // Without a payload, index 42 would lie past the end of the frame.
  if (n) std::memcpy(&frame[kUdpFrameHeaders], payload.data(), n);
  const std::array<std::uint8_t, 4> src = {frame[26], frame[27], frame[28], frame[29]};
  const std::array<std::uint8_t, 4> dst = {frame[30], frame[31], frame[32], frame[33]};
  PutBe16(&frame[40], UdpChecksum(src, dst, std::span<const std::uint8_t>(&frame[34], n + 8)));
  return frame;
}

}  // namespace qm_crypto

#include "platform/crypto/inet_checksum.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// The worked example of the Internet checksum's own description.
TEST(InternetChecksum, WorkedExampleOddLengthAndSelfCheck) {
  const std::vector<std::uint8_t> example = {0x00, 0x01, 0xF2, 0x03, 0xF4, 0xF5, 0xF6, 0xF7};
  EXPECT_EQ(qm_crypto::InternetChecksum(example), 0x220D);
  // An odd last byte counts as the high byte of a word padded with zero.
  const std::vector<std::uint8_t> odd = {0x12, 0x34, 0x56};
  EXPECT_EQ(qm_crypto::InternetChecksum(odd), static_cast<std::uint16_t>(~(0x1234 + 0x5600)));
  // Carries fold back into the low bits.
  const std::vector<std::uint8_t> carry = {0xFF, 0xFF, 0x00, 0x02};
  EXPECT_EQ(qm_crypto::InternetChecksum(carry), static_cast<std::uint16_t>(~0x0002));
  std::vector<std::uint8_t> with_sum = example;
  with_sum.push_back(0x22);
  with_sum.push_back(0x0D);
  EXPECT_EQ(qm_crypto::InternetChecksum(with_sum), 0);
  EXPECT_EQ(qm_crypto::InternetChecksum({}), 0xFFFF);
}

// A whole frame (an ASF Presence Ping from 127.0.0.101 to 127.0.0.100): the
// IPv4 header and UDP checksums it carries are the ones computed.
TEST(InternetChecksum, Ipv4HeaderAndUdpOfAFrame) {
  std::vector<std::uint8_t> frame = {
      0x02, 0x51, 0x4D, 0x46, 0x57, 0x00, 0x02, 0x51, 0x4D, 0x00, 0x00, 0x01, 0x08, 0x00,
      0x45, 0x00, 0x00, 0x30, 0xFF, 0x07, 0x40, 0x00, 0x40, 0x11, 0x3C, 0xEC, 0x7F, 0x00,
      0x00, 0x65, 0x7F, 0x00, 0x00, 0x64, 0xFF, 0xFF, 0x02, 0x98, 0x00, 0x1C, 0x65, 0x8E,
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x06, 0x00, 0x01, 0x06, 0x00, 0x00,
      0x11, 0xBE, 0x80, 0x01, 0x00, 0x00};
  ASSERT_EQ(frame.size(), 62u);
  const std::span<const std::uint8_t> bytes(frame);
  EXPECT_EQ(qm_crypto::InternetChecksum(bytes.subspan(14, 20)), 0);  // carries its sum
  frame[24] = frame[25] = 0;
  EXPECT_EQ(qm_crypto::InternetChecksum(bytes.subspan(14, 20)), 0x3CEC);

  const std::array<std::uint8_t, 4> src = {127, 0, 0, 101};
  const std::array<std::uint8_t, 4> dst = {127, 0, 0, 100};
  frame[40] = frame[41] = 0;
  EXPECT_EQ(qm_crypto::UdpChecksum(src, dst, bytes.subspan(34)), 0x658E);
  // Any flipped byte of the datagram or pseudo-header changes it.
  frame[50] ^= 0x01;
  EXPECT_NE(qm_crypto::UdpChecksum(src, dst, bytes.subspan(34)), 0x658E);
  frame[50] ^= 0x01;
  const std::array<std::uint8_t, 4> other = {127, 0, 0, 102};
  EXPECT_NE(qm_crypto::UdpChecksum(src, other, bytes.subspan(34)), 0x658E);
}

// A sum that comes out 0 goes on the wire as all ones.
TEST(InternetChecksum, UdpZeroIsSentAsAllOnes) {
  // Pseudo-header 0.0.0.0 -> 0.0.0.0, protocol 17, length 8; the header's
  // length word 8 and a data word chosen so the total is 0xFFFF.
  const std::array<std::uint8_t, 4> zero = {0, 0, 0, 0};
  const std::uint16_t rest = static_cast<std::uint16_t>(0xFFFF - 17 - 8 - 8);
  const std::vector<std::uint8_t> udp = {static_cast<std::uint8_t>(rest >> 8),
                                         static_cast<std::uint8_t>(rest), 0, 0, 0, 8, 0, 0};
  EXPECT_EQ(qm_crypto::UdpChecksum(zero, zero, udp), 0xFFFF);
}

}  // namespace

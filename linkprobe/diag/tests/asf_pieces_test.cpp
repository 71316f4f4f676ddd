// The pieces of the ASF session test in process: sequence numbers, the frame
// around a message, secure wrapping and the checks of received lengths and
// integrity data.
#include <gtest/gtest.h>

#include <cstring>

#include "linkprobe/diag/asf_internal.h"
#include "platform/crypto/asf_keys.h"
#include "platform/crypto/inet_checksum.h"
#include "platform/testing/hex_text.h"

namespace linkprobe::asf {
namespace {

using plat::testing::HexText;

// The state before the first request: every counter at 1, the address held as a number with its
// first octet on top. The integrity key stays unset, so tests of secure messages fill it in
// themselves.
Session FirstPingSession() {
  Session s;
  s.dstMac = {0x02, 0x51, 0x4D, 0x46, 0x57, 0x00};
  s.srcMac = {0x02, 0x51, 0x4D, 0x00, 0x00, 0x01};
  s.dstIp = 0x7F000064;  // 127.0.0.100
  s.consoleSid = s.rspSeq = 1;
  s.rmcpSeq = s.tag = 1;
  return s;
}

TEST(AsfPieces, RmcpSequenceSkips255) {
  // Both 254 and 255 lead to 0, because RMCP reserves 255 for messages that want no
  // acknowledgement.
  const std::pair<std::uint8_t, std::uint8_t> cases[] = {{0, 1}, {1, 2}, {253, 254}, {254, 0}, {255, 0}};
  for (auto [from, to] : cases) EXPECT_EQ(NextRmcp(from), to) << int(from);
}

// Checks the 42 header bytes (Ethernet 14, IPv4 20, UDP 8) around the 20-byte Ping: the IPv4
// length is 0x30 = 20 + 8 + 20, the UDP length 0x1C = 8 + 20.
TEST(AsfPieces, FirstPresencePingFrame) {
  const Session s = FirstPingSession();
  const std::vector<std::uint8_t> ping = Request(0, s, kPresencePing, {});
  const std::vector<std::uint8_t> frame = AsfFrame(s, ping);
  EXPECT_EQ(HexText(frame),
            "02514D465700" "02514D000001" "0800" "4500" "0030" "FF07" "4000" "4011" "3CEC" "7F000065" "7F000064"
            "FFFF" "0298" "001C" "658E" "00000000" "00000001" "06000106" "000011BE" "80010000");
  // The port selector: 623 instead of 664, and the checksum follows.
  const std::vector<std::uint8_t> plain = AsfFrame(s, ping, true);
  // Offset 36 is the UDP destination port: 14 + 20, then 2 for the source port.
  EXPECT_EQ(HexText(std::span(plain).subspan(36, 2)), "026F");
  const std::array<std::uint8_t, 4> src = {127, 0, 0, 101}, dst = {127, 0, 0, 100};
  std::vector<std::uint8_t> datagram(plain.begin() + 34, plain.end());
  const std::uint16_t sent = static_cast<std::uint16_t>(datagram[6] << 8 | datagram[7]);
  // The sum is defined over a header whose checksum field is zero, so the sent value is saved
  // first and then cleared.
  datagram[6] = datagram[7] = 0;
  EXPECT_EQ(qm_crypto::UdpChecksum(src, dst, datagram), sent);
  // A message longer than 982 bytes makes no frame.
  EXPECT_EQ(AsfFrame(s, std::vector<std::uint8_t>(982, 0)).size(), 982u + 42);
  EXPECT_TRUE(AsfFrame(s, std::vector<std::uint8_t>(983, 0)).empty());
}

// The padding brings part, pad and the two trailer bytes to a multiple of four: 23 + 3 + 2 = 28,
// while 14 + 0 + 2 = 16 needs none.
TEST(AsfPieces, SecureWrapPadsToFourAndSignsWithTheSessionKey) {
  Session s = FirstPingSession();
  s.consoleSid = 0x01020304;
  s.rspSeq = 7;
  s.sik = qm_crypto::BuildAsfKeys().generation;
  struct Case {
    std::size_t part;  // RMCP header and ASF part
    std::size_t pad;
  };
  // The secure Ping (12), the power-down (23), an acknowledgement (4), and the rest of the residues.
  for (const Case& c : {Case{12, 2}, Case{23, 3}, Case{4, 2}, Case{13, 1}, Case{14, 0}}) {
    SCOPED_TRACE(c.part);
    std::vector<std::uint8_t> part(c.part);
    // Non-zero filler keeps the part distinct from the zero padding behind it.
    for (std::size_t i = 0; i < part.size(); ++i) part[i] = static_cast<std::uint8_t>(0xA0 + i);
    const std::vector<std::uint8_t> m = AsfSecureWrap(s, part);
    // Stops here on a wrong size, as the checks below index by these offsets and could run past
    // the end.
    ASSERT_EQ(m.size(), 8 + c.part + c.pad + 2 + 12);
    EXPECT_EQ(HexText(std::span(m).first(8)), "0102030400000007");
    EXPECT_EQ(std::vector<std::uint8_t>(m.begin() + 8, m.begin() + 8 + static_cast<long>(c.part)), part);
    for (std::size_t i = 0; i < c.pad; ++i) EXPECT_EQ(m[8 + c.part + i], 0);
    EXPECT_EQ(m[8 + c.part + c.pad], 3);  // the pad-length byte reads 3 whatever the pad
    EXPECT_EQ(m[8 + c.part + c.pad + 1], 6);
    // The MAC covers everything before it, session ID and sequence included, and only 12 of its 20
    // bytes are sent.
    const qm_crypto::Sha1Digest mac =
        qm_crypto::HmacSha1Of(s.sik, std::span(m).first(m.size() - 12));
    EXPECT_EQ(std::memcmp(mac.data(), m.data() + m.size() - 12, 12), 0);
    EXPECT_TRUE(AsfCheckIntegrity(s.sik, m, m.size()));
  }
}

TEST(AsfPieces, IntegrityCheckRefusesWhatDoesNotHold) {
  Session s = FirstPingSession();
  s.consoleSid = 9;
  s.sik = qm_crypto::BuildAsfKeys().role;
  const std::vector<std::uint8_t> good = AsfSecureWrap(s, std::vector<std::uint8_t>{6, 0, 1, 0x86});
  ASSERT_TRUE(AsfCheckIntegrity(s.sik, good, good.size()));
  // One flipped bit in any byte after the session ID, be it sequence, part, trailer or MAC, must
  // be enough to refuse the message.
  for (std::size_t i = 4; i < good.size(); ++i) {
    std::vector<std::uint8_t> bad = good;
    bad[i] ^= 0x01;
    EXPECT_FALSE(AsfCheckIntegrity(s.sik, bad, bad.size())) << "byte " << i;
  }
  std::vector<std::uint8_t> noSession = good;
  // Session ID 0 stands for a message outside any session.
  noSession[0] = noSession[1] = noSession[2] = noSession[3] = 0;
  EXPECT_FALSE(AsfCheckIntegrity(s.sik, noSession, noSession.size()));
  // Lengths below 13 or beyond the bytes held are refused before any hash.
  EXPECT_FALSE(AsfCheckIntegrity(s.sik, good, 12));
  // The length argument is what the message claims: 29 here against the 28 bytes held (8 + 4 + 2 +
  // 2 + 12).
  EXPECT_FALSE(AsfCheckIntegrity(s.sik, good, good.size() + 1));
  Session other = s;
  // Signed under one key and checked under the other, which relies on the two differing, as the
  // last test confirms.
  other.sik = qm_crypto::BuildAsfKeys().generation;
  EXPECT_FALSE(AsfCheckIntegrity(other.sik, good, good.size()));
}

TEST(AsfPieces, ReceivedLengthsStayInsideTheFrameBuffer) {
  std::vector<std::uint8_t> frame(kFrameBuffer, 0);
  struct Case {
    std::uint16_t ipLength;
    std::optional<std::size_t> message;
  };
  // The message is the IPv4 length less 28 header bytes, so 28 gives an empty message but 27 gives
  // none at all. The upper limit is 1986, or 2000 bytes with the Ethernet header.
  const Case cases[] = {{0, std::nullopt},    {27, std::nullopt},  {28, 0},
                        {56, 28},             {1986, 1958},        {1987, std::nullopt},
                        {0xFFFF, std::nullopt}};
  for (const Case& c : cases) {
    // Bytes 16 and 17 are the IPv4 total length, high byte first, 2 bytes into the header that
    // follows Ethernet's 14.
    frame[16] = static_cast<std::uint8_t>(c.ipLength >> 8);
    frame[17] = static_cast<std::uint8_t>(c.ipLength);
    EXPECT_EQ(MessageLength(frame.data()), c.message) << c.ipLength;
  }
  // A secure acknowledgement claiming 0xFFFF bytes is no acknowledgement.
  frame[16] = frame[17] = 0xFF;
  // The message starts at 42: a non-zero session ID, then version 6 at its byte 8 and the class at
  // byte 11 make it look like a secure acknowledgement.
  frame[42] = 1;
  frame[50] = 6;
  frame[53] = kClassAck;
  EXPECT_FALSE(IsSecureAck(qm_crypto::BuildAsfKeys().generation, frame.data()));
}

// Separate builds must agree, since a test may sign with one and check with another.
TEST(AsfPieces, KeysAreTwentyBytesOfTheirOwnAndStable) {
  const qm_crypto::AsfKeys a = qm_crypto::BuildAsfKeys(), b = qm_crypto::BuildAsfKeys();
  EXPECT_EQ(a.role, b.role);
  EXPECT_EQ(a.generation, b.generation);
  EXPECT_NE(a.role, a.generation);
}

}  // namespace
}  // namespace linkprobe::asf

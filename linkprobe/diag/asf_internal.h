// The pieces of the ASF session test: session state, frames, secure wrapping
// and the checks of the replies. Internal; the unit tests reach them here.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "linkprobe/diag/asf_test.h"
#include "platform/crypto/sha1.h"

namespace linkprobe::asf {

inline constexpr std::size_t kFrameHeader = 42;  // Ethernet, IPv4, UDP
inline constexpr std::size_t kMaxMessage = 982;
inline constexpr std::size_t kFrameBuffer = 2000;
inline constexpr std::size_t kIntegrityBytes = 12;
inline constexpr std::uint16_t kSecurePort = 664;
inline constexpr std::uint16_t kPlainPort = 623;
inline constexpr std::uint8_t kRole = 1;

// ASF message types.
inline constexpr std::uint8_t kPresencePing = 0x80;
inline constexpr std::uint8_t kCapabilitiesRequest = 0x81;
inline constexpr std::uint8_t kSystemStateRequest = 0x82;
inline constexpr std::uint8_t kOpenSessionRequest = 0x83;
inline constexpr std::uint8_t kCloseSessionRequest = 0x84;
inline constexpr std::uint8_t kPresencePong = 0x40;
inline constexpr std::uint8_t kSystemStateResponse = 0x42;
inline constexpr std::uint8_t kOpenSessionResponse = 0x43;
inline constexpr std::uint8_t kCloseSessionResponse = 0x44;
inline constexpr std::uint8_t kRakp1 = 0xC0;
inline constexpr std::uint8_t kRakp2 = 0xC1;
inline constexpr std::uint8_t kRakp3 = 0xC2;
inline constexpr std::uint8_t kPowerDown = 0x12;
inline constexpr std::uint8_t kClassAsf = 0x06;
inline constexpr std::uint8_t kClassAck = 0x86;

struct Session {
  std::uint8_t tag = 0;
  std::uint8_t rmcpSeq = 0;
  std::uint32_t rspSeq = 0;
  std::uint32_t consoleSid = 0;
  std::uint32_t clientSid = 0;
  std::array<std::uint8_t, 16> rm{}, rc{}, guid{};
  qm_crypto::Sha1Digest sik{};
  std::array<std::uint8_t, 6> dstMac{}, srcMac{};
  std::uint32_t dstIp = 0;  // the firmware's; the source is dstIp + 1
};

// 0 .. 254, never 255.
std::uint8_t NextRmcp(std::uint8_t seq);
// The RSP header, RMCP header (class 6) and ASF header of a request with its data.
std::vector<std::uint8_t> Request(std::uint32_t rspSid, const Session& s, std::uint8_t type,
                                  std::span<const std::uint8_t> data);
// The frame around a message (at most kMaxMessage bytes); to UDP port 623
// when `plainPort` is set, else 664.
std::vector<std::uint8_t> AsfFrame(const Session& s, std::span<const std::uint8_t> message, bool plainPort = false);
// RSP header (console session, current RSP sequence), `part` (RMCP header
// and ASF part), pad, pad length 3, next header 6, HMAC-SHA1-96 with SIK.
std::vector<std::uint8_t> AsfSecureWrap(const Session& s, std::span<const std::uint8_t> part);
// A secure message from its RSP header on, `m` bytes long.
bool AsfCheckIntegrity(const qm_crypto::Sha1Digest& sik, std::span<const std::uint8_t> message, std::size_t m);

// Reply checks on received frames (each kFrameBuffer bytes).
bool IsAck(const std::uint8_t* frame);
bool IsPong(const std::uint8_t* frame, std::uint8_t tag);
bool IsSecureAck(const qm_crypto::Sha1Digest& sik, const std::uint8_t* frame);
// The message length the frame's IPv4 total length gives, when it fits the buffer.
std::optional<std::size_t> MessageLength(const std::uint8_t* frame);

// The version of the last valid secure Pong of this process.
AsfFwVersion LastFirmwareVersion();

}  // namespace linkprobe::asf

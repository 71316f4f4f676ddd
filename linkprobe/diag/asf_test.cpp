// The ASF 2.0 RMCP session test: raw Ethernet/IPv4/UDP frames to the
// management firmware through the driver's test frames, its answers from the
// driver's receive copies.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iterator>

#include "linkprobe/diag/asf_internal.h"
#include "linkprobe/diag/diag_internal.h"
#include "platform/crypto/asf_keys.h"
#include "platform/crypto/udp_frame.h"
#include "platform/system.h"

namespace linkprobe::asf {
namespace {

// Kept as bytes in wire order, so it can be copied into a header and compared with memcmp without
// any byte swapping.
constexpr std::uint8_t kIana[4] = {0x00, 0x00, 0x11, 0xBE};
// Index and data form a pair: an address written to the index register selects what the data
// register then reads.
constexpr std::uint16_t kFwIndexReg = 0xB4;
constexpr std::uint16_t kFwDataReg = 0xB0;
constexpr std::uint32_t kFwMacLow = 0xF000;
constexpr std::uint32_t kFwMacHigh = 0xF004;
constexpr std::uint32_t kFwIpv4 = 0xF0D0;
constexpr int kAttempts = 5;
// Keeps each 32-bit word of the console's random number below 100,000,000.
constexpr std::uint32_t kDrawModulus = 100'000'000u;
constexpr std::size_t kReceiveBuffer = 20000;
// Ten slots of kFrameBuffer bytes hold the received frames; the address table for them takes the
// first 80 bytes of the receive buffer.
constexpr std::size_t kSlots = 10;

// Outlives a single run. It stays all zero until a secure Pong has been accepted, and a later run
// that gets none leaves the earlier value in place.
AsfFwVersion g_lastVersion{};

using qm_crypto::GetBe16;
using qm_crypto::GetBe32;
using qm_crypto::PutBe32;

void AppendBe32(std::vector<std::uint8_t>& v, std::uint32_t x) {
  std::uint8_t b[4];
  PutBe32(b, x);
  v.insert(v.end(), b, b + 4);
}

// The RMCP header and the ASF part of a request.
std::vector<std::uint8_t> RmcpPart(const Session& s, std::uint8_t type, std::span<const std::uint8_t> data) {
  // Twelve bytes. In a frame they start at offset 50, after the 42 header bytes and the 8-byte RSP
  // header, which puts the class at 53, the IANA number at 54, type at 58, tag at 59, data length
  // at 61 and data at 62. The reply checks rely on these offsets. The length is a single byte, so
  // data must stay within 255 bytes.
  const std::uint8_t header[] = {6,    0,     s.rmcpSeq, kClassAsf, kIana[0], kIana[1], kIana[2], kIana[3],
                                 type, s.tag, 0,         static_cast<std::uint8_t>(data.size())};
  // Sized once and filled: growing a vector made from the header's list makes
  // GCC 12 at -O3 see a copy past the list (a false -Warray-bounds).
  std::vector<std::uint8_t> v(sizeof header + data.size());
  std::copy(std::begin(header), std::end(header), v.begin());
  std::copy(data.begin(), data.end(), v.begin() + sizeof header);
  return v;
}

// The first 12 bytes of HMAC-SHA1 over the pieces.
std::array<std::uint8_t, kIntegrityBytes> Hmac96(std::span<const std::uint8_t> key,
                                                 std::initializer_list<std::span<const std::uint8_t>> pieces) {
  // The pieces are hashed back to back with no separators, so their order and exact sizes are part
  // of the result and must match what the firmware hashes.
  qm_crypto::HmacSha1 h(key);
  for (auto piece : pieces) h.Update(piece);
  const qm_crypto::Sha1Digest d = h.Final();
  std::array<std::uint8_t, kIntegrityBytes> out;
  std::memcpy(out.data(), d.data(), out.size());
  return out;
}

// 54 is 42 header bytes, 8 of RSP header and 4 of RMCP header.
bool HasIana(const std::uint8_t* frame) { return std::memcmp(frame + 54, kIana, 4) == 0; }

}  // namespace

// 254 is followed by 0. RMCP reserves 255 for messages that want no acknowledgement, and every
// exchange here waits for one.
std::uint8_t NextRmcp(std::uint8_t seq) { return seq >= 254 ? 0 : static_cast<std::uint8_t>(seq + 1); }

// The callers here pass 0 as the RSP session, since these messages come before the session key
// exists; secured ones go through AsfSecureWrap. A ping without data is 8 + 12 = 20 bytes long.
std::vector<std::uint8_t> Request(std::uint32_t rspSid, const Session& s, std::uint8_t type,
                                  std::span<const std::uint8_t> data) {
  std::vector<std::uint8_t> v;
  AppendBe32(v, rspSid);
  AppendBe32(v, s.rspSeq);
  const std::vector<std::uint8_t> part = RmcpPart(s, type, data);
  v.insert(v.end(), part.begin(), part.end());
  return v;
}

std::vector<std::uint8_t> AsfFrame(const Session& s, std::span<const std::uint8_t> message, bool plainPort) {
  // The empty result is the error signal; Send turns it into a failed send.
  if (message.size() > kMaxMessage) return {};
  qm_crypto::UdpFrameFields f;
  f.destinationMac = s.dstMac;
  f.sourceMac = s.srcMac;
  f.sourceIp = s.dstIp + 1;
  f.destinationIp = s.dstIp;
  f.identification = 0xFF07;
  f.sourcePort = 0xFFFF;
  f.destinationPort = plainPort ? kPlainPort : kSecurePort;
  return qm_crypto::BuildUdpFrame(f, message);
}

std::vector<std::uint8_t> AsfSecureWrap(const Session& s, std::span<const std::uint8_t> part) {
  std::vector<std::uint8_t> v;
  AppendBe32(v, s.consoleSid);
  AppendBe32(v, s.rspSeq);
  v.insert(v.end(), part.begin(), part.end());
  // Makes part, pad and the two trailer bytes a multiple of four together. A 12-byte part gives (4
  // - 14 % 4) % 4 = 2 pad bytes; the 23-byte power-down part gives 3.
  const std::size_t pad = (4 - (part.size() + 2) % 4) % 4;
  v.insert(v.end(), pad, 0);
  v.push_back(3);  // the pad-length byte reads 3 whatever the pad
  v.push_back(6);  // next header
  // Computed once the trailer is in place, because the code covers everything from the RSP header
  // to the next-header byte.
  const auto mac = Hmac96(s.sik, {v});
  v.insert(v.end(), mac.begin(), mac.end());
  return v;
}

bool AsfCheckIntegrity(const qm_crypto::Sha1Digest& sik, std::span<const std::uint8_t> message, std::size_t m) {
  // At least 13 bytes, so the subtraction below cannot wrap and the four session id bytes exist,
  // and no more than the span holds.
  if (m < kIntegrityBytes + 1 || m > message.size()) return false;
  // Session id 0 marks an unsecured message, as Request builds them, and such a message cannot
  // count as a secure reply.
  if (GetBe32(message.data()) == 0) return false;
  const auto mac = Hmac96(sik, {message.first(m - kIntegrityBytes)});
  return std::memcmp(mac.data(), message.data() + m - kIntegrityBytes, kIntegrityBytes) == 0;
}

std::optional<std::size_t> MessageLength(const std::uint8_t* frame) {
  // The IPv4 total length lies 2 bytes into the IP header, after 14 bytes of Ethernet.
  const std::size_t total = GetBe16(frame + 16);
  // A length from the wire: it must leave room for the headers and stay
  // inside the frame buffer.
  if (total < 28) return std::nullopt;
  // Takes off 20 bytes of IPv4 and 8 of UDP header. A total of 64 gives a 36-byte message; the
  // largest that still fits the frame buffer is 2000 - 42 = 1958.
  const std::size_t m = total - 28;
  if (kFrameHeader + m > kFrameBuffer) return std::nullopt;
  return m;
}

bool IsAck(const std::uint8_t* frame) { return frame[50] == 6 && frame[51] == 0 && frame[53] == kClassAck; }

// The tag ties the Pong to the ping just sent. It must carry 16 data bytes, and offset 70 is the
// ninth of them, whose low half must be 1.
bool IsPong(const std::uint8_t* frame, std::uint8_t tag) {
  return HasIana(frame) && frame[58] == kPresencePong && frame[59] == tag && frame[61] == 16 &&
         (frame[70] & 0x0F) == 1;
}

// The length is bounded before the span is made from it, and the integrity code must match before
// the acknowledgement fields count.
bool IsSecureAck(const qm_crypto::Sha1Digest& sik, const std::uint8_t* frame) {
  const std::optional<std::size_t> m = MessageLength(frame);
  if (!m) return false;
  return AsfCheckIntegrity(sik, std::span<const std::uint8_t>(frame + kFrameHeader, *m), *m) && IsAck(frame);
}

AsfFwVersion LastFirmwareVersion() { return g_lastVersion; }

namespace {

// One session with the management firmware, from discovery to close. Run drives the steps in
// order, and they share s_, which collects ids, sequence numbers and random values, and frames_,
// which holds only the latest replies. Setup messages travel through Exchange or their own retry
// loops; once the session key is in s_.sik, SecureSeries and PowerDown send wrapped messages
// through SecureAttempt.
class AsfRun {
 public:
  AsfRun(Direct_ADAPTER_INFO* adapter, bool checkVersion, const AsfFwVersion* expected, bool powerOff,
         bool verbose)
      : a_(adapter), checkVersion_(checkVersion), expected_(expected), powerOff_(powerOff), verbose_(verbose) {}

  TestResult Run();

 private:
  // SecureSeries pauses before the next attempt only after kNoValidReply; a failed send is retried
  // without the pause.
  enum class Attempt { kSendFailed, kNoValidReply, kDone };

  void Verbose(const char* text) {
    if (verbose_) std::fputs(text, stdout);
  }
  // Gives a new request its own sequence numbers and tag. It must run before the message is built,
  // because replies are matched against s_.tag. Resends of a built message skip it and go out byte
  // for byte the same.
  void Advance() {
    ++s_.rspSeq;
    s_.rmcpSeq = NextRmcp(s_.rmcpSeq);
    ++s_.tag;
  }
  void ReadAddresses();
  bool Send(std::span<const std::uint8_t> message);
  std::uint32_t Receive(std::uint32_t expected);
  // Points into the shared slots, so the contents last only until the next Receive clears them.
  const std::uint8_t* Frame(std::size_t i) const { return frames_.data() + i * kFrameBuffer; }
  void Acknowledge(const std::vector<std::uint8_t>& request);
  bool Discovery();
  bool OpenSession();
  // Sends `request` up to five times, each send followed by a receive of
  // `frames` frames that `valid` accepts. A failed send or the cancel flag
  // ends the exchange at once; five unanswered sends print `noResponse`.
  bool Exchange(const std::vector<std::uint8_t>& request, std::uint32_t frames, const std::function<bool()>& valid,
                const char* noResponse);
  bool Rakp1();
  bool Rakp3();
  bool Rakp2Valid(const std::uint8_t* frame) const;
  Attempt SecureAttempt(const std::vector<std::uint8_t>& message, std::uint8_t type);
  bool SecureReply(const std::uint8_t* frame, std::uint8_t type);
  bool SecureSeries(std::uint8_t type, bool printNoResponse);
  bool PowerDown();

  Direct_ADAPTER_INFO* a_;
  bool checkVersion_;
  // Owned by the caller and may be null; a requested version check then ends in a mismatch.
  const AsfFwVersion* expected_;
  bool powerOff_, verbose_;
  Session s_;
  // The role key authenticates RAKP2 and RAKP3; the generation key is used only to derive the
  // session key.
  qm_crypto::AsfKeys keys_ = qm_crypto::BuildAsfKeys();
  std::vector<std::uint8_t> receive_ = std::vector<std::uint8_t>(kReceiveBuffer, 0);
  // Must not be resized during a receive, since the driver is handed raw addresses into it.
  std::vector<std::uint8_t> frames_ = std::vector<std::uint8_t>(kSlots * kFrameBuffer, 0);
  // Set only when a secure Pong is accepted, so it may be read only after the ping series
  // succeeded.
  std::optional<AsfFwVersion> version_;
};

void AsfRun::ReadAddresses() {
  auto read = [this](std::uint32_t index, std::uint8_t value[4]) {
    std::uint8_t in[4];
    PutU32(in, index);
    Direct_WriteMacReg(a_, kFwIndexReg, 4, in);  // prints "Write Mac Reg Failed" in red itself
    Direct_GetMacReg(a_, kFwDataReg, 4, value);
  };
  std::uint8_t v[4] = {};
  read(kFwMacLow, v);
  std::memcpy(s_.dstMac.data(), v, 4);
  // Cleared before each read so that bytes of the previous register cannot carry over into the
  // next value.
  std::memset(v, 0, sizeof v);
  read(kFwMacHigh, v);
  // The first four address bytes came from the low register; only the first two bytes of the high
  // one belong to the MAC address.
  s_.dstMac[4] = v[0];
  s_.dstMac[5] = v[1];
  std::memset(v, 0, sizeof v);
  read(kFwIpv4, v);
  s_.dstIp = GetU32(v);
  Direct_API_GetSrcMac(a_, s_.srcMac.data());
}

// Sends one copy to the secure port, for setup messages as well, since plainPort keeps its
// default.
bool AsfRun::Send(std::span<const std::uint8_t> message) {
  const std::vector<std::uint8_t> frame = AsfFrame(s_, message);
  if (frame.empty()) return false;
  return Direct_API_SendPkt(a_, frame.data(), static_cast<std::int32_t>(frame.size()), 1) == kTestPass;
}

std::uint32_t AsfRun::Receive(std::uint32_t expected) {
  // Wiping the slots keeps a reply from an earlier exchange from being taken for a new one.
  std::fill(frames_.begin(), frames_.end(), 0);
  std::fill(receive_.begin(), receive_.end(), 0);
  for (std::size_t i = 0; i < kSlots; ++i) {
    // Each table entry is a 64-bit slot address stored as low word, then high word. Slot 3 has its
    // entry at bytes 24 to 31 and its frame at offset 6000.
    const std::uint64_t address = reinterpret_cast<std::uintptr_t>(frames_.data() + i * kFrameBuffer);
    PutU32(&receive_[8 * i], static_cast<std::uint32_t>(address));
    PutU32(&receive_[8 * i + 4], static_cast<std::uint32_t>(address >> 32));
  }
  return Direct_API_RecvPkt(a_, receive_.data(), static_cast<std::int32_t>(kReceiveBuffer), expected);
}

// The request's first 12 bytes with the acknowledgement class.
void AsfRun::Acknowledge(const std::vector<std::uint8_t>& request) {
  // Eight bytes of RSP header and four of RMCP header, the last of which is the class. The request
  // must be at least that long; those from Request have 20 bytes or more.
  std::vector<std::uint8_t> ack(request.begin(), request.begin() + 12);
  ack[11] = kClassAck;
  Send(ack);
}

bool AsfRun::Discovery() {
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    // Each attempt uses a fresh console session id. The one in use when discovery succeeds is sent
    // in OpenSession and hashed into the RAKP codes, so it must not change afterwards.
    ++s_.consoleSid;
    Advance();
    const std::vector<std::uint8_t> ping = Request(0, s_, kPresencePing, {});
    if (!Send(ping)) continue;
    // The count is tested first, then frame 0 as the acknowledgement and frame 1 as the Pong.
    if (Receive(2) < 2 || !IsAck(Frame(0)) || !IsPong(Frame(1), s_.tag)) continue;
    s_.rmcpSeq = NextRmcp(s_.rmcpSeq);
    Acknowledge(ping);
    Verbose("ASF 2.0 Discovery Pass\n");
    return true;
  }
  Verbose("ASF 2.0 Discovery Failed\n");
  return false;
}

bool AsfRun::OpenSession() {
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    Advance();
    std::vector<std::uint8_t> data;
    AppendBe32(data, s_.consoleSid);
    const std::uint8_t payloads[] = {0x01, 0, 0x00, 0x08, 0x01, 0, 0, 0,   // authentication: RAKP-HMAC-SHA1
                                     0x02, 0, 0x00, 0x08, 0x01, 0, 0, 0,   // integrity: HMAC-SHA1-96
                                     0x00, 0, 0x00, 0x04};                 // end
    data.insert(data.end(), std::begin(payloads), std::end(payloads));
    const std::vector<std::uint8_t> request = Request(0, s_, kOpenSessionRequest, data);
    if (!Send(request)) continue;
    const std::uint8_t* reply = Frame(1);
    // Frame 1 must report status 0 and echo the console session id, which ties the answer to this
    // run.
    if (Receive(2) < 2 || !IsAck(Frame(0)) || GetBe16(reply + 16) < 37 || reply[62] != 0 ||
        reply[58] != kOpenSessionResponse || GetBe32(reply + 66) != s_.consoleSid) {
      std::fputs("ASF Open Session No Response\n", stdout);
      continue;
    }
    // The firmware's own session id, which RAKP1 and RAKP3 send back and RAKP2's code covers.
    s_.clientSid = GetBe32(reply + 70);
    s_.rmcpSeq = NextRmcp(s_.rmcpSeq);
    Acknowledge(request);
    Verbose("ASF 2.0 Open Session Pass\n");
    return true;
  }
  Verbose("ASF 2.0 Open Session Failed\n");
  return false;
}

bool AsfRun::Rakp2Valid(const std::uint8_t* f) const {
  if (GetBe16(f + 16) < 37 || f[62] != 0 || f[58] != kRakp2 || GetBe32(f + 66) != s_.consoleSid) return false;
  std::uint8_t ids[8];
  PutBe32(ids, s_.consoleSid);
  PutBe32(ids + 4, s_.clientSid);
  const std::uint8_t roleAndName[2] = {kRole, 0};
  // Covers both session ids, our random number, then the firmware's random number at 70 and its
  // GUID at 86, 16 bytes each, so the received code starts at 102. Both values are taken from the
  // frame, as Rakp1 stores them only after this check passes.
  const auto mac = Hmac96(keys_.role, {ids, s_.rm, std::span<const std::uint8_t>(f + 70, 16),
                                       std::span<const std::uint8_t>(f + 86, 16), roleAndName});
  return std::memcmp(mac.data(), f + 102, kIntegrityBytes) == 0;
}

bool AsfRun::Exchange(const std::vector<std::uint8_t>& request, std::uint32_t frames,
                      const std::function<bool()>& valid, const char* noResponse) {
  for (int send = 0; send < kAttempts; ++send) {
    if (diag::Cancelled() || !Send(request)) return false;
    // The frame count comes first so that valid never looks at slots that were not filled.
    if (Receive(frames) >= frames && valid()) return true;
  }
  std::fputs(noResponse, stdout);
  return false;
}

bool AsfRun::Rakp1() {
  // Up to five exchanges of five sends each. A new exchange draws a new random number, so a late
  // answer to an older one no longer matches the code that Rakp2Valid computes.
  for (int exchange = 0; exchange < kAttempts; ++exchange) {
    if (diag::Cancelled()) break;
    Advance();
    for (std::size_t word = 0; word < 4; ++word)
      PutU32(&s_.rm[4 * word], diag::DrawBelowRejection() % kDrawModulus);
    std::vector<std::uint8_t> data;
    AppendBe32(data, s_.clientSid);
    data.insert(data.end(), s_.rm.begin(), s_.rm.end());
    data.push_back(kRole);
    // Fills the data up to 4 + 16 + 1 + 19 = 40 bytes.
    data.insert(data.end(), 2 + 1 + 16, 0);  // reserved, user name length 0, user name
    const std::vector<std::uint8_t> request = Request(0, s_, kRakp1, data);
    if (!Exchange(request, 2, [this] { return IsAck(Frame(0)) && Rakp2Valid(Frame(1)); },
                  "ASF Open RAKP1 No Response\n"))
      continue;
    // Saved now because the next Receive wipes the frame. RAKP3 and the session key need the
    // random number.
    std::memcpy(s_.rc.data(), Frame(1) + 70, 16);
    std::memcpy(s_.guid.data(), Frame(1) + 86, 16);
    s_.rmcpSeq = NextRmcp(s_.rmcpSeq);
    plat::Sleep(5);
    Acknowledge(request);
    Verbose("ASF 2.0 Transfer RAKP1 Pass\n");
    return true;
  }
  Verbose("ASF 2.0 Transfer RAKP1 Failed\n");
  return false;
}

bool AsfRun::Rakp3() {
  for (int exchange = 0; exchange < kAttempts; ++exchange) {
    if (diag::Cancelled()) break;
    Advance();
    std::vector<std::uint8_t> data = {0, 0, 0, 0};  // status, reserved
    AppendBe32(data, s_.clientSid);
    std::uint8_t console[4];
    PutBe32(console, s_.consoleSid);
    const std::uint8_t roleAndName[2] = {kRole, 0};
    // Proves to the firmware that we hold the role key, by covering the random number it chose in
    // RAKP2 together with our session id and role.
    const auto mac = Hmac96(keys_.role, {s_.rc, console, roleAndName});
    data.insert(data.end(), mac.begin(), mac.end());
    const std::vector<std::uint8_t> request = Request(0, s_, kRakp3, data);
    // Only an acknowledgement comes back here, so one frame is expected and none is sent in
    // return.
    if (!Exchange(request, 1, [this] { return IsAck(Frame(0)); }, "ASF Open RAKP3 No Response\n")) continue;
    s_.rmcpSeq = NextRmcp(s_.rmcpSeq);
    Verbose("ASF 2.0 Transfer RAKP3 Pass\n");
    return true;
  }
  Verbose("ASF 2.0 Transfer RAKP3 Failed\n");
  return false;
}

// Frame 1 of a two-frame reply, its integrity already checked.
bool AsfRun::SecureReply(const std::uint8_t* f, std::uint8_t type) {
  switch (type) {
    case kPresencePing:
      if (!IsPong(f, s_.tag)) return false;
      // The first version byte holds two numbers: 0x25 gives major 2 and minor 5. The third number
      // and the four build bytes follow it.
      version_ = AsfFwVersion{static_cast<std::uint8_t>(f[72] >> 4), static_cast<std::uint8_t>(f[72] & 0x0F), f[73],
                              {f[74], f[75], f[76], f[77]}};
      g_lastVersion = *version_;
      return true;
    case kCloseSessionRequest:
      return HasIana(f) && f[58] == kCloseSessionResponse && f[59] == s_.tag && f[61] == 1;
    case kSystemStateRequest: {
      bool ok = true;
      // Reports each wrong field instead of stopping at the first, so one failed reply can print
      // several lines.
      auto field = [&ok](bool good, const char* text) {
        if (!good) {
          std::fputs(text, stdout);
          ok = false;
        }
      };
      field(HasIana(f), "error IANA number\n");
      field(f[58] == kSystemStateResponse, "error message type\n");
      field(f[59] == s_.tag, "error message tag\n");
      field(f[61] == 4, "error data length\n");
      // Bit 0 of the second data byte is read; either value passes.
      return ok;
    }
    default:  // capabilities: not checked beyond the integrity
      return false;
  }
}

AsfRun::Attempt AsfRun::SecureAttempt(const std::vector<std::uint8_t>& message, std::uint8_t type) {
  if (!Send(message)) return Attempt::kSendFailed;
  // These four types are answered by an acknowledgement and then a response. Power-down gets the
  // acknowledgement alone and is done once that verifies.
  const bool twoFrames = type == kPresencePing || type == kCapabilitiesRequest || type == kSystemStateRequest ||
                         type == kCloseSessionRequest;
  const std::uint32_t expected = twoFrames ? 2 : 1;
  if (Receive(expected) < expected || !IsSecureAck(s_.sik, Frame(0))) return Attempt::kNoValidReply;
  if (!twoFrames) return Attempt::kDone;
  const std::uint8_t* reply = Frame(1);
  // The length comes from the frame itself, so it is bounded before the integrity code is computed
  // over it.
  const std::optional<std::size_t> m = MessageLength(reply);
  if (!m || !AsfCheckIntegrity(s_.sik, std::span<const std::uint8_t>(reply + kFrameHeader, *m), *m))
    return Attempt::kNoValidReply;
  if (!SecureReply(reply, type)) return Attempt::kNoValidReply;
  // The acknowledgement is a message of its own and takes the next RSP sequence number, which
  // AsfSecureWrap reads from s_.
  ++s_.rspSeq;
  s_.rmcpSeq = NextRmcp(s_.rmcpSeq);
  // Reuses the reply's RMCP header, so its sequence number at offset 52 goes back to the firmware
  // with the class changed to acknowledgement.
  std::uint8_t header[4] = {reply[50], reply[51], reply[52], kClassAck};
  Send(AsfSecureWrap(s_, header));
  return Attempt::kDone;
}

// Up to five messages, each sent up to five times. Within a series the same bytes are resent; a
// new series takes new sequence numbers and a new tag. The cancel flag ends it as a failure,
// without a message.
bool AsfRun::SecureSeries(std::uint8_t type, bool printNoResponse) {
  for (int series = 0; series < kAttempts; ++series) {
    if (diag::Cancelled()) return false;
    Advance();
    const std::vector<std::uint8_t> message = AsfSecureWrap(s_, RmcpPart(s_, type, {}));
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
      if (diag::Cancelled()) return false;
      const Attempt a = SecureAttempt(message, type);
      if (a == Attempt::kDone) return true;
      if (a == Attempt::kNoValidReply) plat::Sleep(100);
    }
    if (printNoResponse) std::fputs("ASF 2.0 RMCP Command No Response\n", stdout);
  }
  return false;
}

bool AsfRun::PowerDown() {
  Advance();
  const std::uint8_t data[] = {kIana[0], kIana[1], kIana[2], kIana[3], 0x44, 0x50, 0x56, 0x45, 0x4D, 0x50, 0x00};
  // Eleven data bytes make a 23-byte part and, with RSP header, pad, trailer and integrity code, a
  // 48-byte message. It is built once, so all five attempts carry the same sequence numbers.
  const std::vector<std::uint8_t> message = AsfSecureWrap(s_, RmcpPart(s_, kPowerDown, data));
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    if (diag::Cancelled()) break;
    if (SecureAttempt(message, kPowerDown) == Attempt::kDone) return true;
  }
  std::fputs("ASF 2.0 RMCP Remote Operation No Response\n", stdout);
  Verbose("ASF 2.0 REMOTE_CTRL_POWEROFF Failed\n");
  return false;
}

TestResult AsfRun::Run() {
  ReadAddresses();
  // Turns on the receive copies that Receive depends on. From here on, each return path must
  // switch them off again.
  if (Direct_API_SetMPCpRxPkt(&a_->DeviceHandle, 1) != kTestPass) return kTestSetFailed;
  TestResult result = kTestPass;
  // The chain stops at the first failed step, as each one needs what the step before it left in
  // s_.
  if (!Discovery()) result = kAsfDiscoveryFailed;
  else if (!OpenSession()) result = kAsfOpenSessionFailed;
  else if (!Rakp1()) result = kAsfRakp1Failed;
  else if (!Rakp3()) result = kAsfRakp3Failed;
  if (result != kTestPass) {
    Direct_API_SetMPCpRxPkt(&a_->DeviceHandle, 0);
    return result;
  }

  const std::uint8_t roleAndName[2] = {kRole, 0};
  // Keyed with the generation key over both random numbers and the role, in this order. It has to
  // be stored before the first secure message, since wrapping and checking both use it.
  qm_crypto::HmacSha1 sik(keys_.generation);
  sik.Update(s_.rm);
  sik.Update(s_.rc);
  sik.Update(roleAndName);
  s_.sik = sik.Final();

  if (!SecureSeries(kPresencePing, true)) {
    result = kAsfNoSecureAnswer;
  } else {
    if (checkVersion_) {
      // Holds a value here, because the ping series succeeds only through a Pong that set it.
      const AsfFwVersion& v = *version_;
      const std::uint32_t build = GetU32(v.build);
      std::printf("Dash Firmware Version: %d.%d.%d.%d\n", v.major, v.minor, v.third, static_cast<int>(build));
      if (!expected_ || std::memcmp(expected_, &v, sizeof v) != 0) result = kAsfVersionMismatch;
    }
    // A version mismatch leaves the machine powered on.
    if (result == kTestPass && powerOff_) {
      PowerDown();
      result = kAsfPoweredOff;
    }
  }
  // Tried even when the secure ping failed. A failed close replaces whatever result was reached
  // before it, a version mismatch included.
  if (SecureSeries(kCloseSessionRequest, false)) {
    Verbose("ASF 2.0 Close Session Pass\n");
  } else {
    Verbose("ASF 2.0 Close Session Failed\n");
    result = kAsfNoSecureAnswer;
  }
  Direct_API_SetMPCpRxPkt(&a_->DeviceHandle, 0);
  return result;
}

}  // namespace
}  // namespace linkprobe::asf

extern "C" TestResult Direct_API_AsfRmcpTest(Direct_ADAPTER_INFO* adapter, std::int32_t checkVersion,
                                             const AsfFwVersion* expected, std::int32_t powerOff,
                                             std::int32_t verbose) {
  // Checked before the run is built, since Run reads the adapter's handle without testing the
  // pointer.
  if (!adapter) return kTestNoAdapter;
  linkprobe::asf::AsfRun run(adapter, checkVersion != 0, expected, powerOff != 0, verbose >= 1);
  return run.Run();
}

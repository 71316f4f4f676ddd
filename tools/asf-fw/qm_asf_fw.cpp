// qm-asf-fw --ip A [--version M.m.t.B] [--fault F]... [--log FILE]
//
// The adapter's management firmware for the ASF 2.0 session test: listens on
// A:664 (UDP) and answers as ASF 2.0 with its security extensions does:
// Presence Ping (acknowledgement, then Pong with supported entities 1 and the
// version in bytes 10-15 of its data), Open Session (acknowledgement,
// response), RAKP 1 (acknowledgement, RAKP 2), RAKP 3 (checked, then
// acknowledged), and in the session, every message checked for its integrity
// data under the session integrity key: secure acknowledgements, the secure
// Pong, the Close Session Response, and the Unconditional Power-down
// (acknowledged and recorded).
//
// It checks what it receives as the console's peer must, and records every
// breach as a protocol fault ("fault: <why>" in the log), answering nothing:
// - every message: RMCP version 6 and reserved byte 0; class 6 for requests
//   and 0x86 for acknowledgements, nothing else;
// - requests: IANA 4542 and a data length inside the message; Open Session
//   with exactly its three payloads (RAKP-HMAC-SHA1, HMAC-SHA1-96, end);
//   RAKP 1 with role 1, no user name and zero fill; RAKP 3 with status 0 and
//   the right key-exchange code;
// - a plain acknowledgement is its 12 bytes and echoes the RSP and RMCP
//   sequence numbers of the reply it acknowledges, which must be waiting;
// - in the session: the console's session ID, the integrity data under the
//   session integrity key, RSP sequence numbers strictly above the last one
//   accepted (the replay window), the pad and next-header bytes; a secure
//   acknowledgement is the 4-byte RMCP header and echoes the RMCP sequence
//   number of the secure reply waiting for it; nothing is accepted before
//   RAKP 3 opened the session or after the Close Session Response was
//   acknowledged.
// The model's reading of retransmissions: a message identical to the last one
// accepted is the console resending after a lost or refused answer; the
// answers it got are sent again, unchanged, and no fault is counted.
//
// This is a second, independent reading of the protocol: it shares the keys
// with Linkprobe (platform/crypto/asf_keys.h) and nothing of its message code,
// so that the session test is checked against another implementation.
//
// Faults (--fault, repeatable): silent (no answer at all), no-ack (RAKP 3 is
// never acknowledged), reply-first (replies go before their
// acknowledgements), tag (the secure Pong carries another tag), console-SID
// (the Open Session Response names another console session), nibble-2 (the
// Pong's supported entities read 2), integrity-byte (one byte of the integrity
// data of every secure answer is wrong; integrity-byte:power-down and
// integrity-byte:close only in the answers to that message), RAKP2-HMAC (RAKP 2's key-exchange
// code is wrong), version (the secure Pong reports another version than
// --version).
//
// --log FILE: one line per event ("power-down", "session closed", ...).
// The version's build number B goes out least significant byte first.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "platform/crypto/asf_keys.h"
#include "platform/random.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint16_t kPort = 664;
constexpr std::uint8_t kIana[4] = {0x00, 0x00, 0x11, 0xBE};
const std::set<std::string> kFaults = {"silent",         "no-ack",     "reply-first", "tag",
                                       "console-SID",    "nibble-2",   "integrity-byte",
                                       "integrity-byte:power-down", "integrity-byte:close",
                                       "RAKP2-HMAC",     "version"};

std::uint32_t Be32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
         static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}
void AddBe32(Bytes& b, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) b.push_back(static_cast<std::uint8_t>(v >> shift));
}
// Grown, then filled: an insert into a vector made from a short list makes
// GCC 12 at -O3 see a copy past the list (a false -Warray-bounds).
void Add(Bytes& b, const std::uint8_t* p, std::size_t n) {
  const std::size_t at = b.size();
  b.resize(at + n);
  if (n) std::memcpy(b.data() + at, p, n);
}

qm_crypto::Sha1Digest Hmac(const qm_crypto::Sha1Digest& key, const Bytes& data) {
  return qm_crypto::HmacSha1Of(key, data);
}

struct Options {
  std::string ip;
  std::array<std::uint8_t, 6> version = {0x12, 3, 0x57, 0x11, 0, 0};  // 1.2.3.4439 (major<<4|minor, third, build)
  std::set<std::string> faults;
  std::string log;
};

class Firmware {
 public:
  explicit Firmware(Options o) : o_(std::move(o)), keys_(qm_crypto::BuildAsfKeys()) {}
  // The answers to one message, in the order they go out.
  std::vector<Bytes> Answer(const Bytes& m);

 private:
  bool Has(const char* fault) const { return o_.faults.count(fault) != 0; }
  void Record(const char* event) {
    std::printf("qm-asf-fw: %s\n", event);
    std::fflush(stdout);
    if (o_.log.empty()) return;
    if (std::FILE* f = std::fopen(o_.log.c_str(), "a")) {
      std::fprintf(f, "%s\n", event);
      std::fclose(f);
    }
  }
  // Acknowledgement and reply in the order the faults ask for.
  std::vector<Bytes> Pair(Bytes ack, Bytes reply) const {
    if (Has("reply-first")) return {reply, ack};
    return {ack, reply};
  }
  static Bytes PlainAck(const Bytes& m) {
    Bytes ack(m.begin(), m.begin() + 12);
    ack[11] = 0x86;
    return ack;
  }
  // RSP header (session 0), RMCP header, ASF header and data.
  static Bytes Plain(const Bytes& request, std::uint8_t type, const Bytes& data) {
    Bytes b(request.begin(), request.begin() + 12);
    b[11] = 0x06;
    Add(b, kIana, 4);
    b.push_back(type);
    b.push_back(request[17]);
    b.push_back(0);
    b.push_back(static_cast<std::uint8_t>(data.size()));
    Add(b, data.data(), data.size());
    return b;
  }
  Bytes Secure(const Bytes& rmcpAndAsf, const char* scopedFault = nullptr);
  bool Intact(const Bytes& m) const;
  std::vector<Bytes> Handle(const Bytes& m);
  std::vector<Bytes> Plainly(const Bytes& m);
  std::vector<Bytes> InSession(const Bytes& m);
  // A protocol fault of the console: recorded, nothing answered.
  std::vector<Bytes> Fault(const std::string& why) {
    Record(("fault: " + why).c_str());
    faulted_ = true;
    return {};
  }
  // The reply that waits for the console's acknowledgement: its RSP and RMCP
  // sequence numbers (plain) or its RMCP sequence number (secure).
  void AwaitAck(const Bytes& reply, bool secure) {
    pendingAck_ = true;
    pendingSecure_ = secure;
    pendingRsp_ = Be32(reply.data() + 4);
    pendingRmcp_ = reply[10];
  }

  Options o_;
  qm_crypto::AsfKeys keys_;
  std::uint32_t consoleSid_ = 0, clientSid_ = 0x51A0'0000, rspSeq_ = 0;
  std::array<std::uint8_t, 16> rm_{}, rc_{};
  std::array<std::uint8_t, 16> guid_ = {0x51, 0x4D, 0x46, 0x57, 0x2D, 0x41, 0x53, 0x46,
                                        0x2D, 0x47, 0x55, 0x49, 0x44, 0x2D, 0x30, 0x31};
  bool open_ = false;
  bool closing_ = false;  // the Close Session Response waits for its acknowledgement
  std::uint32_t lastSeq_ = 0;  // the last RSP sequence number accepted in the session
  bool pendingAck_ = false, pendingSecure_ = false;
  std::uint32_t pendingRsp_ = 0;
  std::uint8_t pendingRmcp_ = 0;
  Bytes lastIn_;
  std::vector<Bytes> lastOut_;
  bool faulted_ = false;
  qm_crypto::Sha1Digest sik_{};
};

Bytes Firmware::Secure(const Bytes& part, const char* scopedFault) {
  Bytes b;
  AddBe32(b, clientSid_);
  AddBe32(b, ++rspSeq_);
  Add(b, part.data(), part.size());
  std::size_t pad = 0;
  while ((part.size() + pad + 2) % 4 != 0) ++pad;
  b.insert(b.end(), pad, 0);
  b.push_back(3);
  b.push_back(6);
  const qm_crypto::Sha1Digest mac = Hmac(sik_, b);
  Add(b, mac.data(), 12);
  if (Has("integrity-byte") || (scopedFault && Has(scopedFault))) b[b.size() - 5] ^= 0x01;
  return b;
}

bool Firmware::Intact(const Bytes& m) const {
  if (m.size() < 8 + 4 + 2 + 12) return false;
  const Bytes covered(m.begin(), m.end() - 12);
  const qm_crypto::Sha1Digest mac = Hmac(sik_, covered);
  return std::memcmp(mac.data(), m.data() + m.size() - 12, 12) == 0;
}

std::vector<Bytes> Firmware::InSession(const Bytes& m) {
  if (!open_) return Fault("secure message outside a session");
  if (Be32(m.data()) != consoleSid_) return Fault("secure message of another session");
  if (!Intact(m)) return Fault("integrity data");
  const std::uint32_t seq = Be32(m.data() + 4);
  if (seq <= lastSeq_) return Fault("RSP sequence number not above the last");
  // RSP header, the secured part, pad, pad length, next header, integrity data.
  if (m[m.size() - 13] != 6) return Fault("next header");
  if ((m.size() - 8 - 12) % 4 != 0) return Fault("pad");
  lastSeq_ = seq;
  const std::uint8_t rmcpClass = m[11];
  const Bytes rmcpAck = {m[8], m[9], m[10], 0x86};
  if (rmcpClass == 0x86) {
    // The 4-byte RMCP header, 2 pad bytes, pad length and next header.
    if (m.size() != 8 + 4 + 2 + 2 + 12) return Fault("secure acknowledgement length");
    if (!pendingAck_ || !pendingSecure_) return Fault("secure acknowledgement without a reply");
    if (m[10] != pendingRmcp_) return Fault("secure acknowledgement of another RMCP sequence number");
    pendingAck_ = false;
    if (closing_) {
      open_ = closing_ = false;
      Record("session closed");
    }
    return {};
  }
  if (rmcpClass != 0x06) return Fault("RMCP class");
  if (m.size() < 8 + 12 + 2 + 12 || std::memcmp(&m[12], kIana, 4) != 0) return Fault("secure request header");
  if (8u + 12 + m[19] + 2 + 12 > m.size()) return Fault("secure request data length");
  const std::uint8_t type = m[16];
  const std::uint8_t tag = m[17];
  auto reply = [&](std::uint8_t replyType, std::uint8_t replyTag, const Bytes& data) {
    Bytes part = {m[8], m[9], m[10], 0x06};
    Add(part, kIana, 4);
    part.push_back(replyType);
    part.push_back(replyTag);
    part.push_back(0);
    part.push_back(static_cast<std::uint8_t>(data.size()));
    Add(part, data.data(), data.size());
    return part;
  };
  switch (type) {
    case 0x80: {  // secure Presence Ping: the Pong carries the version
      if (m[19] != 0) return Fault("secure Presence Ping data length");
      Bytes data;
      Add(data, kIana, 4);
      data.insert(data.end(), 4, 0);
      data.push_back(0x01);
      data.push_back(0x80);
      std::array<std::uint8_t, 6> v = o_.version;
      if (Has("version")) v[2] = static_cast<std::uint8_t>(v[2] + 1);
      Add(data, v.data(), v.size());
      Bytes ack = Secure(rmcpAck);
      Bytes pong = Secure(reply(0x40, Has("tag") ? static_cast<std::uint8_t>(tag + 1) : tag, data));
      AwaitAck(m, true);
      return Pair(ack, pong);
    }
    case 0x84: {
      if (m[19] != 0) return Fault("Close Session data length");
      Bytes ack = Secure(rmcpAck, "integrity-byte:close");
      Bytes response = Secure(reply(0x44, tag, {0x00}), "integrity-byte:close");
      closing_ = true;
      AwaitAck(m, true);
      return Pair(ack, response);
    }
    case 0x12: {
      static const std::uint8_t kPowerDown[] = {0x00, 0x00, 0x11, 0xBE, 0x44, 0x50, 0x56, 0x45, 0x4D, 0x50, 0x00};
      if (m[19] != sizeof kPowerDown || std::memcmp(&m[20], kPowerDown, sizeof kPowerDown) != 0)
        return Fault("Unconditional Power-down data");
      Record("power-down");
      return {Secure(rmcpAck, "integrity-byte:power-down")};
    }
    default:
      return {Secure(rmcpAck)};
  }
}

std::vector<Bytes> Firmware::Answer(const Bytes& m) {
  if (Has("silent")) return {};
  // The console resending what it sent last gets the same answers again.
  if (!lastIn_.empty() && m == lastIn_) return lastOut_;
  faulted_ = false;
  std::vector<Bytes> out = Handle(m);
  // A refused message is no retransmission of anything: sent again, it is
  // refused again.
  if (faulted_) return out;
  lastIn_ = m;
  lastOut_ = out;
  return out;
}

std::vector<Bytes> Firmware::Handle(const Bytes& m) {
  if (m.size() < 12) return Fault("message shorter than its headers");
  if (m[8] != 6 || m[9] != 0) return Fault("RMCP version");
  if (Be32(m.data()) != 0) return InSession(m);
  return Plainly(m);
}

std::vector<Bytes> Firmware::Plainly(const Bytes& m) {
  if (m[11] == 0x86) {  // the console's acknowledgement of a reply of ours
    if (m.size() != 12) return Fault("acknowledgement length");
    if (!pendingAck_ || pendingSecure_) return Fault("acknowledgement without a reply");
    if (Be32(m.data() + 4) != pendingRsp_ || m[10] != pendingRmcp_)
      return Fault("acknowledgement of other sequence numbers");
    pendingAck_ = false;
    return {};
  }
  if (m[11] != 0x06) return Fault("RMCP class");
  if (m.size() < 20 || m.size() != 20u + m[19]) return Fault("data length");
  if (std::memcmp(&m[12], kIana, 4) != 0) return Fault("IANA number");
  const std::uint8_t* data = &m[20];
  switch (m[16]) {
    case 0x80: {  // Presence Ping
      Bytes d;
      Add(d, kIana, 4);
      d.insert(d.end(), 4, 0);
      d.push_back(Has("nibble-2") ? 0x02 : 0x01);  // supported entities: ASF 1.0
      d.push_back(0x80);                            // RMCP security extensions supported
      Add(d, o_.version.data(), o_.version.size());
      if (m[19] != 0) return Fault("Presence Ping data length");
      AwaitAck(m, false);
      return Pair(PlainAck(m), Plain(m, 0x40, d));
    }
    case 0x83: {  // Open Session
      static const std::uint8_t kPayloads[] = {0x01, 0, 0, 8, 0x01, 0, 0, 0, 0x02, 0, 0, 8,
                                                0x01, 0, 0, 0, 0x00, 0, 0, 4};
      if (m[19] != 24 || std::memcmp(data + 4, kPayloads, sizeof kPayloads) != 0)
        return Fault("Open Session payloads");
      consoleSid_ = Be32(data);
      ++clientSid_;
      open_ = closing_ = false;
      Bytes d = {0, 0, 0, 0};
      AddBe32(d, Has("console-SID") ? consoleSid_ + 1 : consoleSid_);
      AddBe32(d, clientSid_);
      const std::uint8_t payloads[] = {0x01, 0, 0, 8, 0x01, 0, 0, 0, 0x02, 0, 0, 8, 0x01, 0, 0, 0};
      Add(d, payloads, sizeof payloads);
      AwaitAck(m, false);
      return Pair(PlainAck(m), Plain(m, 0x43, d));
    }
    case 0xC0: {  // RAKP 1
      static const std::uint8_t kZeros[16] = {};
      if (m[19] != 40) return Fault("RAKP 1 data length");
      if (Be32(data) != clientSid_) return Fault("RAKP 1 of another client session");
      if (data[20] != 1 || data[21] != 0 || data[22] != 0 || data[23] != 0 || std::memcmp(data + 24, kZeros, 16) != 0)
        return Fault("RAKP 1 role or user name");
      std::memcpy(rm_.data(), data + 4, 16);
      for (std::size_t i = 0; i < 16; i += 4) {
        const std::uint32_t r = plat::CryptoRandom32();
        std::memcpy(&rc_[i], &r, 4);
      }
      Bytes d = {0, 0, 0, 0};
      AddBe32(d, consoleSid_);
      Add(d, rc_.data(), 16);
      Add(d, guid_.data(), 16);
      Bytes covered;
      AddBe32(covered, consoleSid_);
      AddBe32(covered, clientSid_);
      Add(covered, rm_.data(), 16);
      Add(covered, rc_.data(), 16);
      Add(covered, guid_.data(), 16);
      covered.push_back(data[20]);  // role
      covered.push_back(data[23]);  // user name length
      qm_crypto::Sha1Digest code = Hmac(keys_.role, covered);
      if (Has("RAKP2-HMAC")) code[3] ^= 0x20;
      Add(d, code.data(), code.size());
      AwaitAck(m, false);
      return Pair(PlainAck(m), Plain(m, 0xC1, d));
    }
    case 0xC2: {  // RAKP 3: checked, then acknowledged; the session is open
      if (m[19] != 20 || data[0] != 0 || data[1] != 0 || data[2] != 0 || data[3] != 0)
        return Fault("RAKP 3 status or fill");
      if (Be32(data + 4) != clientSid_) return Fault("RAKP 3 of another client session");
      if (Has("no-ack")) return {};
      Bytes covered(rc_.begin(), rc_.end());
      AddBe32(covered, consoleSid_);
      covered.push_back(1);
      covered.push_back(0);
      const qm_crypto::Sha1Digest code = Hmac(keys_.role, covered);
      if (std::memcmp(code.data(), data + 8, 12) != 0) return Fault("RAKP 3 key-exchange code");
      Bytes keyed(rm_.begin(), rm_.end());
      Add(keyed, rc_.data(), 16);
      keyed.push_back(1);
      keyed.push_back(0);
      sik_ = Hmac(keys_.generation, keyed);
      open_ = true;
      closing_ = false;
      rspSeq_ = 0;
      lastSeq_ = 0;
      pendingAck_ = false;
      Record("session open");
      return {PlainAck(m)};
    }
    default:
      return {PlainAck(m)};
  }
}

bool ParseVersion(const char* text, std::array<std::uint8_t, 6>* out) {
  unsigned major = 0, minor = 0, third = 0;
  unsigned long build = 0;
  char tail = 0;
  if (std::sscanf(text, "%u.%u.%u.%lu%c", &major, &minor, &third, &build, &tail) != 4) return false;
  if (major > 15 || minor > 15 || third > 255 || build > 0xFFFFFFFFul) return false;
  *out = {static_cast<std::uint8_t>(major << 4 | minor), static_cast<std::uint8_t>(third),
          static_cast<std::uint8_t>(build), static_cast<std::uint8_t>(build >> 8),
          static_cast<std::uint8_t>(build >> 16), static_cast<std::uint8_t>(build >> 24)};
  return true;
}

int Usage() {
  std::fprintf(stderr, "usage: qm-asf-fw --ip A.B.C.D [--version M.m.t.B] [--fault F]... [--log FILE]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc) return Usage();
    const char* value = argv[++i];
    if (arg == "--ip") {
      o.ip = value;
    } else if (arg == "--version") {
      if (!ParseVersion(value, &o.version)) return Usage();
    } else if (arg == "--fault") {
      if (!kFaults.count(value)) {
        std::fprintf(stderr, "qm-asf-fw: unknown fault %s\n", value);
        return 2;
      }
      o.faults.insert(value);
    } else if (arg == "--log") {
      o.log = value;
    } else {
      return Usage();
    }
  }
  in_addr address{};
  if (o.ip.empty() || ::inet_pton(AF_INET, o.ip.c_str(), &address) != 1) return Usage();
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in self{};
  self.sin_family = AF_INET;
  self.sin_port = htons(kPort);
  self.sin_addr = address;
  if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&self), sizeof self) != 0) {
    std::fprintf(stderr, "qm-asf-fw: cannot listen on %s:664: %s\n", o.ip.c_str(), std::strerror(errno));
    return 1;
  }
  std::printf("qm-asf-fw: listening on %s:664\n", o.ip.c_str());
  std::fflush(stdout);
  Firmware firmware(o);
  std::uint8_t buffer[2048];
  for (;;) {
    sockaddr_in from{};
    socklen_t length = sizeof from;
    const ssize_t n = ::recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length);
    if (n < 0) {
      if (errno == EINTR) continue;
      return 1;
    }
    for (const Bytes& answer : firmware.Answer(Bytes(buffer, buffer + n)))
      ::sendto(fd, answer.data(), answer.size(), 0, reinterpret_cast<const sockaddr*>(&from), length);
  }
}

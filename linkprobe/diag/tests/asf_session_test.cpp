// The ASF 2.0 session test against the management firmware (qm-asf-fw)
// through the simulated driver's firmware bridge, in the tests' private
// network: the frames on the wire, a whole session, and each failure the
// firmware can be made to show.
#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "linkprobe/diag/asf_test.h"
#include "linkprobe/diag/tests/diag_e2e_util.h"
#include "linkprobe/diag/tests/net_env.h"
#include "platform/crypto/asf_keys.h"

namespace diagtest {
namespace {

constexpr char kBench[] =
    "[adapter]\nbus = pcie\nchip = pcie-500\nfw_mac = 02:51:4D:46:57:00\nfw_ip = 127.0.0.100\nfw_wait_ms = 50\n";
constexpr AsfFwVersion kVersion{1, 2, 3, {0x57, 0x11, 0, 0}};  // 1.2.3.4439, the responder's default

// The management firmware as a child process until the object goes.
class Responder {
 public:
  bool Start(const std::vector<std::string>& extra, const std::string& log) {
    int out[2];
    if (::pipe(out) != 0) return false;
    std::vector<std::string> args = {QM_ASF_FW_PATH, "--ip", "127.0.0.100", "--log", log};
    args.insert(args.end(), extra.begin(), extra.end());
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      ::close(out[0]);
      std::vector<char*> argv;
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(out[1]);
    out_ = out[0];
    // Ready when it says it listens (at most 10 s of real time).
    std::string seen;
    pollfd p{out_, POLLIN, 0};
    while (seen.find("listening") == std::string::npos && ::poll(&p, 1, 10000) > 0) {
      char buffer[256];
      const ssize_t n = ::read(out_, buffer, sizeof buffer);
      if (n <= 0) break;
      seen.append(buffer, static_cast<std::size_t>(n));
    }
    return seen.find("listening") != std::string::npos;
  }
  ~Responder() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) ::close(out_);
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
};

std::size_t CountOf(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class AsfSession : public DiagTest {
 protected:
  void SetUp() override {
    QM_REQUIRE_PRIVATE_NETWORK();
    DiagTest::SetUp();
  }
  void TearDown() override {
    if (!nettest::g_unavailable.empty()) return;
    ExpectNoFirmwareFaults();
    responder_.reset();
    DiagTest::TearDown();
  }
  // The firmware counts each message that breaks its protocol as a fault.
  void ExpectNoFirmwareFaults() {
    if (!responder_) return;
    const std::string log = FirmwareLog();
    EXPECT_EQ(log.find("fault:"), std::string::npos) << "protocol faults counted by the firmware:\n" << log;
  }
  void Start(const std::vector<std::string>& faults, bool trace = false) {
    ASSERT_NO_FATAL_FAILURE(StartText(kBench, 1, trace));
    std::vector<std::string> args;
    for (const std::string& f : faults) {
      args.push_back("--fault");
      args.push_back(f);
    }
    responder_ = std::make_unique<Responder>();
    ASSERT_TRUE(responder_->Start(args, cwd_ + "/fw.log"));
  }
  void StopAll() {
    ExpectNoFirmwareFaults();
    responder_.reset();
    StopSim();
    std::remove((cwd_ + "/fw.log").c_str());
  }
  std::string FirmwareLog() { return FileBytes("fw.log"); }
  // The log once the firmware has handled everything sent to it so far: the
  // console's last message (the acknowledgement that closes a session) gets
  // no answer, so the log may not show it yet when the call returns. The
  // firmware takes its datagrams in order: a Presence Ping sent now, its
  // acknowledgement and its Pong back, and every earlier message is logged.
  // The Pong is acknowledged as a console does, so no reply is left waiting.
  std::string SettledFirmwareLog() {
    const std::uint8_t ping[] = {0, 0, 0, 0, 0, 0, 0, 0x77, 0x06, 0x00, 0x01, 0x06, 0x00, 0x00, 0x11, 0xBE,
                                 0x80, 0x01, 0x00, 0x00};
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    EXPECT_GE(fd, 0);
    if (fd < 0) return FirmwareLog();
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(664);
    to.sin_addr.s_addr = htonl(0x7F000064);
    EXPECT_EQ(::sendto(fd, ping, sizeof ping, 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
              static_cast<ssize_t>(sizeof ping));
    for (int answer = 0; answer < 2; ++answer) {
      pollfd p{fd, POLLIN, 0};
      const bool answered = ::poll(&p, 1, 10000) == 1;  // real time only when the firmware hangs
      EXPECT_TRUE(answered) << "the firmware left answer " << answer << " of its Presence Ping out";
      if (!answered) break;
      std::uint8_t bytes[64];
      const ssize_t n = ::recv(fd, bytes, sizeof bytes, 0);
      if (answer == 1 && n >= 12) {  // the Pong: its first 12 bytes, class 0x86
        bytes[11] = 0x86;
        EXPECT_EQ(::sendto(fd, bytes, 12, 0, reinterpret_cast<sockaddr*>(&to), sizeof to), 12);
      }
    }
    ::close(fd);
    return FirmwareLog();
  }

  std::unique_ptr<Responder> responder_;
};

TEST_F(AsfSession, FirstPingOnTheWireAndAWholeSession) {
  ASSERT_NO_FATAL_FAILURE(Start({}, true));
  SkipTrace();
  Output out;
  EXPECT_EQ(Direct_API_AsfRmcpTest(First(), 1, &kVersion, 0, 1), kTestPass);
  const std::string text = out.Text();
  EXPECT_EQ(text,
            "ASF 2.0 Discovery Pass\nASF 2.0 Open Session Pass\nASF 2.0 Transfer RAKP1 Pass\n"
            "ASF 2.0 Transfer RAKP3 Pass\nDash Firmware Version: 1.2.3.4439\nASF 2.0 Close Session Pass\n");
  EXPECT_EQ(Get("rx_copy"), "0");
  EXPECT_EQ(SettledFirmwareLog(), "session open\nsession closed\n");

  std::vector<std::string> frames;
  for (const TraceLine& t : Trace())
    if (t.oid() == qmdrv::kOidAddFastSendPkt) frames.push_back(t.request.substr(16));
  ASSERT_GE(frames.size(), 9u);
  // Firmware 02:51:4D:46:57:00 at 127.0.0.100, the adapter 02:51:4D:00:00:01
  // at 127.0.0.101; console session 1, sequence numbers and tag 1.
  EXPECT_EQ(frames[0],
            "02514D465700" "02514D000001" "0800" "4500" "0030" "FF07" "4000" "4011" "3CEC" "7F000065" "7F000064"
            "FFFF" "0298" "001C" "658E"
            "00000000" "00000001" "06000106" "000011BE" "80010000");
  // The Discovery's acknowledgement: the Ping's first 12 bytes, class 0x86.
  EXPECT_EQ(frames[1].substr(84), "00000000" "00000001" "06000186");
  // Open Session: RSP sequence and tag 2, RMCP sequence 3 (it also moved on
  // after the Pong was acknowledged), console session 1, the three payloads.
  EXPECT_EQ(frames[2].substr(84),
            "00000000" "00000002" "06000306" "000011BE" "83020018"
            "00000001" "0100000801000000" "0200000801000000" "00000004");
}

TEST_F(AsfSession, FailuresOfTheFirmware) {
  struct Case {
    std::vector<std::string> faults;
    int checkVersion, powerOff;
    TestResult result;
    std::string line;  // printed (verbose)
    std::size_t times;
    bool poweredDown;  // the firmware recorded the power-down
  };
  const Case cases[] = {
      // A version mismatch skips the power-down.
      {{"version"}, 1, 1, kAsfVersionMismatch, "Dash Firmware Version: 1.2.3.4440\n", 1, false},
      {{}, 0, 1, kAsfPoweredOff, "ASF 2.0 Close Session Pass\n", 1, true},
      {{"nibble-2"}, 1, 0, kAsfDiscoveryFailed, "ASF 2.0 Discovery Failed\n", 1, false},
      {{"silent"}, 1, 0, kAsfDiscoveryFailed, "ASF 2.0 Discovery Failed\n", 1, false},
      {{"reply-first"}, 1, 0, kAsfDiscoveryFailed, "ASF 2.0 Discovery Failed\n", 1, false},
      {{"console-SID"}, 1, 0, kAsfOpenSessionFailed, "ASF Open Session No Response\n", 5, false},
      {{"RAKP2-HMAC"}, 1, 0, kAsfRakp1Failed, "ASF Open RAKP1 No Response\n", 5, false},
      {{"no-ack"}, 1, 0, kAsfRakp3Failed, "ASF Open RAKP3 No Response\n", 5, false},
      {{"tag"}, 1, 1, kAsfNoSecureAnswer, "ASF 2.0 RMCP Command No Response\n", 5, false},
      // No secure answer passes its check: the Ping is unanswered, the power-down skipped.
      {{"integrity-byte"}, 0, 1, kAsfNoSecureAnswer, "ASF 2.0 RMCP Command No Response\n", 5, false},
      // The power-down ran (20), then the close fails: its 18 replaces.
      {{"integrity-byte:close"}, 0, 1, kAsfNoSecureAnswer, "ASF 2.0 Close Session Failed\n", 1, true},
      // A power-down never acknowledged still gives 20.
      {{"integrity-byte:power-down"}, 0, 1, kAsfPoweredOff, "ASF 2.0 RMCP Remote Operation No Response\n", 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.faults.empty() ? "power-down" : c.faults[0]);
    ASSERT_NO_FATAL_FAILURE(Start(c.faults));
    Output out;
    EXPECT_EQ(Direct_API_AsfRmcpTest(First(), c.checkVersion, &kVersion, c.powerOff, 1), c.result);
    const std::string text = out.Text();
    EXPECT_EQ(CountOf(text, c.line), c.times) << text;
    EXPECT_EQ(Get("rx_copy"), "0");
    EXPECT_EQ(FirmwareLog().find("power-down") != std::string::npos, c.poweredDown);
    StopAll();
  }
}

// The ASF datagrams on the private network's loopback device, both ways,
// seen by a packet socket: the bridge's messages to port 664 and the
// firmware's answers from it.
class AsfWire {
 public:
  struct Message {
    bool fromConsole;
    std::vector<std::uint8_t> bytes;  // the UDP payload
  };
  AsfWire() {
    fd_ = ::socket(AF_PACKET, SOCK_DGRAM | SOCK_NONBLOCK, htons(0x0800));
    if (fd_ < 0) return;
    sockaddr_ll at{};
    at.sll_family = AF_PACKET;
    at.sll_protocol = htons(0x0800);
    at.sll_ifindex = static_cast<int>(::if_nametoindex("lo"));
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~AsfWire() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool open() const { return fd_ >= 0; }
  std::vector<Message> Take() {
    std::vector<Message> out;
    std::uint8_t packet[2048];
    for (;;) {
      sockaddr_ll from{};
      socklen_t length = sizeof from;
      const ssize_t n = ::recvfrom(fd_, packet, sizeof packet, 0, reinterpret_cast<sockaddr*>(&from), &length);
      if (n < 0) return out;
      // Each datagram passes lo twice: keep the copy that arrives.
      if (from.sll_pkttype == PACKET_OUTGOING || n < 28 || packet[9] != 17) continue;
      const std::size_t ihl = (packet[0] & 0x0F) * 4u;
      if (static_cast<std::size_t>(n) < ihl + 8) continue;
      const std::uint16_t src = static_cast<std::uint16_t>(packet[ihl] << 8 | packet[ihl + 1]);
      const std::uint16_t dst = static_cast<std::uint16_t>(packet[ihl + 2] << 8 | packet[ihl + 3]);
      if (src != 664 && dst != 664) continue;
      out.push_back({dst == 664, std::vector<std::uint8_t>(packet + ihl + 8, packet + n)});
    }
  }

 private:
  int fd_ = -1;
};

std::uint32_t WireBe32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) << 24 | static_cast<std::uint32_t>(b[at + 1]) << 16 |
         static_cast<std::uint32_t>(b[at + 2]) << 8 | b[at + 3];
}

TEST_F(AsfSession, EveryMessageOfASessionOnTheWire) {
  ASSERT_NO_FATAL_FAILURE(Start({}));
  AsfWire wire;
  ASSERT_TRUE(wire.open()) << "no packet socket in the private network";
  Output out;
  ASSERT_EQ(Direct_API_AsfRmcpTest(First(), 1, &kVersion, 1, 1), kAsfPoweredOff) << out.Text();
  const std::vector<AsfWire::Message> seen = wire.Take();

  // Session IDs: 0 before the session, the console's (1) in its secure
  // messages, the firmware's client session in the firmware's.
  enum Sid : std::uint8_t { kNone, kConsole, kClient };
  struct Row {
    bool fromConsole;
    Sid sid;
    std::uint32_t rsp;
    std::uint8_t rmcp, rmcpClass;
    std::size_t length;  // the whole message
    std::uint8_t type, tag;  // requests and replies only
  };
  constexpr std::uint8_t kAck = 0x86, kAsf = 0x06;
  const Row rows[] = {
      {true, kNone, 1, 1, kAsf, 20, 0x80, 1},       // Presence Ping
      {false, kNone, 1, 1, kAck, 12, 0, 0},
      {false, kNone, 1, 1, kAsf, 36, 0x40, 1},      // Presence Pong
      {true, kNone, 1, 1, kAck, 12, 0, 0},
      {true, kNone, 2, 3, kAsf, 44, 0x83, 2},       // Open Session
      {false, kNone, 2, 3, kAck, 12, 0, 0},
      {false, kNone, 2, 3, kAsf, 48, 0x43, 2},
      {true, kNone, 2, 3, kAck, 12, 0, 0},
      {true, kNone, 3, 5, kAsf, 60, 0xC0, 3},       // RAKP 1
      {false, kNone, 3, 5, kAck, 12, 0, 0},
      {false, kNone, 3, 5, kAsf, 80, 0xC1, 3},
      {true, kNone, 3, 5, kAck, 12, 0, 0},
      {true, kNone, 4, 7, kAsf, 40, 0xC2, 4},       // RAKP 3
      {false, kNone, 4, 7, kAck, 12, 0, 0},
      {true, kConsole, 5, 9, kAsf, 36, 0x80, 5},    // secure Presence Ping
      {false, kClient, 1, 9, kAck, 28, 0, 0},
      {false, kClient, 2, 9, kAsf, 52, 0x40, 5},
      {true, kConsole, 6, 9, kAck, 28, 0, 0},
      {true, kConsole, 7, 11, kAsf, 48, 0x12, 6},   // Unconditional Power-down
      {false, kClient, 3, 11, kAck, 28, 0, 0},
      {true, kConsole, 8, 12, kAsf, 36, 0x84, 7},   // Close Session
      {false, kClient, 4, 12, kAck, 28, 0, 0},
      {false, kClient, 5, 12, kAsf, 36, 0x44, 7},
      {true, kConsole, 9, 12, kAck, 28, 0, 0},
  };
  ASSERT_EQ(seen.size(), std::size(rows));

  // The session integrity key from Rm (RAKP 1) and Rc (RAKP 2) as they went
  // over the wire, with the firmware's keys.
  const qm_crypto::AsfKeys keys = qm_crypto::BuildAsfKeys();
  std::vector<std::uint8_t> keyed(seen[8].bytes.begin() + 24, seen[8].bytes.begin() + 40);
  keyed.insert(keyed.end(), seen[10].bytes.begin() + 28, seen[10].bytes.begin() + 44);
  keyed.push_back(1);
  keyed.push_back(0);
  const qm_crypto::Sha1Digest sik = qm_crypto::HmacSha1Of(keys.generation, keyed);
  const std::uint32_t clientSid = WireBe32(seen[6].bytes, 28);

  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const Row& r = rows[i];
    const std::vector<std::uint8_t>& m = seen[i].bytes;
    SCOPED_TRACE("message " + std::to_string(i));
    EXPECT_EQ(seen[i].fromConsole, r.fromConsole);
    ASSERT_EQ(m.size(), r.length);
    EXPECT_EQ(WireBe32(m, 0), r.sid == kNone ? 0u : r.sid == kConsole ? 1u : clientSid);
    EXPECT_EQ(WireBe32(m, 4), r.rsp);
    EXPECT_EQ(m[8], 6);
    EXPECT_EQ(m[9], 0);
    EXPECT_EQ(m[10], r.rmcp);
    EXPECT_EQ(m[11], r.rmcpClass);
    if (r.rmcpClass == kAsf) {
      EXPECT_EQ(WireBe32(m, 12), 4542u);
      EXPECT_EQ(m[16], r.type);
      EXPECT_EQ(m[17], r.tag);
    }
    if (r.sid == kNone) continue;
    // Secure: pad to four, pad length 3, next header 6, HMAC-SHA1-96 under SIK.
    EXPECT_EQ(m[m.size() - 14], 3);
    EXPECT_EQ(m[m.size() - 13], 6);
    const qm_crypto::Sha1Digest mac =
        qm_crypto::HmacSha1Of(sik, std::vector<std::uint8_t>(m.begin(), m.end() - 12));
    EXPECT_TRUE(std::equal(mac.begin(), mac.begin() + 12, m.end() - 12));
  }
}

TEST_F(AsfSession, TheFirmwareRefusesWhatItsPeerMustNotSend) {
  ASSERT_NO_FATAL_FAILURE(Start({}));
  AsfWire wire;
  ASSERT_TRUE(wire.open());
  Output out;
  ASSERT_EQ(Direct_API_AsfRmcpTest(First(), 0, nullptr, 0, 0), kTestPass);
  const std::vector<AsfWire::Message> session = wire.Take();
  ASSERT_GE(session.size(), 5u);
  ASSERT_EQ(SettledFirmwareLog(), "session open\nsession closed\n");
  auto consoleMessage = [&](std::uint8_t rmcpClass, std::uint8_t type, bool secure) {
    for (const AsfWire::Message& m : session)
      if (m.fromConsole && m.bytes[11] == rmcpClass && (rmcpClass == 0x86 || m.bytes[16] == type) &&
          (WireBe32(m.bytes, 0) != 0) == secure)
        return m.bytes;
    return std::vector<std::uint8_t>{};
  };
  const std::vector<std::uint8_t> ping = consoleMessage(0x06, 0x80, false);
  const std::vector<std::uint8_t> open = consoleMessage(0x06, 0x83, false);
  const std::vector<std::uint8_t> securePing = consoleMessage(0x06, 0x80, true);
  const std::vector<std::uint8_t> plainAck = consoleMessage(0x86, 0, false);
  ASSERT_FALSE(ping.empty() || open.empty() || securePing.empty() || plainAck.empty());

  struct Case {
    const char* name;
    std::vector<std::uint8_t> message;
    const char* fault;
    int sends = 1;  // in a row
  };
  auto with = [](std::vector<std::uint8_t> m, std::size_t at, std::uint8_t value) {
    m[at] = value;
    return m;
  };
  const Case cases[] = {
      {"acknowledgement of no reply", plainAck, "fault: acknowledgement without a reply\n"},
      {"secure Ping after the close", securePing, "fault: secure message outside a session\n"},
      {"request of class 7", with(ping, 11, 0x07), "fault: RMCP class\n"},
      {"RMCP version 5", with(ping, 8, 5), "fault: RMCP version\n"},
      {"Open Session without its integrity payload", with(open, 32, 0x00), "fault: Open Session payloads\n"},
      {"a short message", std::vector<std::uint8_t>(ping.begin(), ping.begin() + 11),
       "fault: message shorter than its headers\n"},
      // Sent twice in a row, a refused message is refused twice.
      {"Open Session without its integrity payload, twice", with(open, 32, 0x00), "fault: Open Session payloads\n",
       2},
  };
  // After each message a Presence Ping of its own sequence number: the
  // firmware answers in order, so its acknowledgement coming first shows that
  // the message before got no answer, and that its fault is in the log.
  const std::vector<std::uint8_t> probe = with(ping, 7, 0x77);
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(664);
  to.sin_addr.s_addr = htonl(0x7F000064);
  auto send = [&](const std::vector<std::uint8_t>& m) {
    return ::sendto(fd, m.data(), m.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) ==
           static_cast<ssize_t>(m.size());
  };
  std::string expected = "session open\nsession closed\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (int i = 0; i < c.sends; ++i) {
      ASSERT_TRUE(send(c.message));
      expected += c.fault;
    }
    ASSERT_TRUE(send(probe));
    std::vector<std::uint8_t> first(64);
    pollfd p{fd, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 10000), 1);  // real time only when the firmware hangs
    first.resize(static_cast<std::size_t>(std::max<ssize_t>(0, ::recv(fd, first.data(), first.size(), 0))));
    EXPECT_EQ(first, with(std::vector<std::uint8_t>(probe.begin(), probe.begin() + 12), 11, 0x86));
    ASSERT_EQ(::poll(&p, 1, 10000), 1);
    ::recv(fd, first.data(), first.size(), 0);  // the probe's Pong
    EXPECT_EQ(FirmwareLog(), expected);
  }
  ::close(fd);
  // The faults were provoked here; the fixture's check is for the sessions.
  std::remove((cwd_ + "/fw.log").c_str());
}

// Sets the cancel flag at the 5 ms pause after RAKP 2.
void CancelAtRakp2Pause(std::uint32_t ms) {
  if (ms == 5) g_QmlLqaExit = true;
}

TEST_F(AsfSession, QuietRunsAndTheCancelFlag) {
  ASSERT_NO_FATAL_FAILURE(Start({}));
  {
    // verbose 0 prints no Pass line; checkVersion 0 no version.
    Output out;
    EXPECT_EQ(Direct_API_AsfRmcpTest(First(), 0, nullptr, 0, 0), kTestPass);
    EXPECT_EQ(out.Text(), "");
  }
  {
    // RAKP 3, stopped before its first attempt, fails with its own code.
    plat::SetSleepHook(&CancelAtRakp2Pause);
    Output out;
    EXPECT_EQ(Direct_API_AsfRmcpTest(First(), 0, nullptr, 1, 1), kAsfRakp3Failed);
    EXPECT_EQ(out.Text(), "ASF 2.0 Discovery Pass\nASF 2.0 Open Session Pass\nASF 2.0 Transfer RAKP1 Pass\n"
                          "ASF 2.0 Transfer RAKP3 Failed\n");
    EXPECT_EQ(Get("rx_copy"), "0");
    plat::SetSleepHook(nullptr);
    g_QmlLqaExit = false;
  }
}

TEST_F(AsfSession, BogusLengthsFromTheWireFailTheCheck) {
  ASSERT_NO_FATAL_FAILURE(Start({}));
  Set("fw_bad_length 1");
  Output out;
  // The answers' IPv4 length says 0xFFFF: no secure answer passes, nothing is read beyond a frame.
  EXPECT_EQ(Direct_API_AsfRmcpTest(First(), 1, &kVersion, 0, 1), kAsfNoSecureAnswer);
  EXPECT_EQ(Get("rx_copy"), "0");
}

TEST_F(AsfSession, RxCopyThatCannotBeSwitchedOnGives11) {
  ASSERT_NO_FATAL_FAILURE(Start({}));
  ASSERT_EQ(Control("fail 0 1 31 " + std::to_string(qmdrv::kOidRxCopy)), "ok");
  Output out;
  EXPECT_EQ(Direct_API_AsfRmcpTest(First(), 1, &kVersion, 0, 1), kTestSetFailed);
  const std::string text = out.Text();
  EXPECT_NE(text.find("Set OID Failed: OID_USERDEF_QLM_HWTEST_SET_LINEQA_RX_COPY\n"), std::string::npos);
  EXPECT_EQ(text.find("Discovery"), std::string::npos);
}

}  // namespace
}  // namespace diagtest

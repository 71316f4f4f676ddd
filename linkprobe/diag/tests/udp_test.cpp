// The UDP broadcast loopback test in the tests' private network: datagrams
// from 127.0.0.5 (the address "LINEQA.CFG" gives) broadcast over the loopback
// device, counted by the simulated driver while the adapter's loop is closed,
// and watched here by a third socket on the same port.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

#include "linkprobe/diag/host_queries.h"
#include "linkprobe/diag/tests/diag_e2e_util.h"
#include "linkprobe/diag/tests/net_env.h"
#include "linkprobe/diag/udp_test.h"
#include "platform/system.h"
#include "platform/winsock.h"

namespace diagtest {
namespace {

constexpr char kPlug65[] = "[adapter]\nbus = pcie\nchip = pcie-500\ncable = loopback\nipv4 = 127.0.0.5\n"
                           "conn_name = Ethernet 2\n";
constexpr char kFailLog[] = "counter_Mac02514D000001_loop3_speed1000.log";
constexpr char kPassLog[] = "counter_MAC02514D000001.log";

// A socket beside the test's own receiving socket: it sees every datagram.
class Watcher {
 public:
  Watcher() {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    const int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_port = htons(kUdpServerPort);
    bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&any), sizeof any) == 0;
  }
  ~Watcher() { ::close(fd_); }
  bool bound() const { return bound_; }
  std::vector<std::vector<std::uint8_t>> Take() {
    std::vector<std::vector<std::uint8_t>> out;
    std::uint8_t buffer[2048];
    for (;;) {
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n < 0) return out;
      out.emplace_back(buffer, buffer + n);
    }
  }

 private:
  int fd_ = -1;
  bool bound_ = false;
};

std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

std::uint64_t SequenceOf(const std::vector<std::uint8_t>& d) {
  std::uint64_t v = 0;
  for (int i = 0; i < 8 && i < static_cast<int>(d.size()); ++i) v = v << 8 | d[static_cast<std::size_t>(i)];
  return v;
}

// Sets the cancel flag at the n-th random draw.
struct CancelAtDraw {
  static inline std::uint64_t at = 0, taken = 0;
  static bool Hook(std::uint32_t* value) {
    if (++taken == at) g_QmlLqaExit = true;
    *value = static_cast<std::uint32_t>(taken * 2654435761u % 4000000000u);
    return true;
  }
};

// At the n-th random draw, runs one control command on the driver.
struct ControlAtDraw {
  static inline std::uint64_t at = 0, taken = 0;
  static inline plat::testing::SimHarness* sim = nullptr;
  static inline std::string command;
  static bool Hook(std::uint32_t* value) {
    if (++taken == at && sim) sim->Control(command);
    *value = static_cast<std::uint32_t>(taken * 2654435761u % 4000000000u);
    return true;
  }
};

class UdpBroadcast : public DiagTest {
 protected:
  void SetUp() override {
    QM_REQUIRE_PRIVATE_NETWORK();
    DiagTest::SetUp();
    ::unsetenv("QM_SOCKET_FAIL");
    plat::ws::testing::ResetSocketFaults();
  }
  void TearDown() override {
    ::unsetenv("QM_SOCKET_FAIL");
    if (nettest::g_unavailable.empty()) DiagTest::TearDown();
  }
  void Start(const std::string& bench, bool trace = false) {
    ASSERT_NO_FATAL_FAILURE(StartText(bench, 1, trace));
  }
  TestResult Run(std::uint32_t count, std::uint32_t len, int logOn = 1, const char* ip = "127.0.0.5",
                 int skipLink = 1) {
    return Direct_MP_MDILoopbackTest(First(), 1000, count, len, 3, logOn, 0, skipLink, ip);
  }
  std::uint64_t Broadcasts() { return std::stoull(Get("broadcast_frames_rcv")); }
};

TEST_F(UdpBroadcast, SetUpTestAndUndoPassWithTheAddressOfTheSettingsFile) {
  // The adapter gets its address from netsh, as on a line host.
  ASSERT_NO_FATAL_FAILURE(Start("[adapter]\nbus = pcie\nchip = pcie-500\ncable = loopback\nconn_name = Ethernet 2\n"));
  ASSERT_EQ(Get("ipv4"), "none");
  {
    std::ofstream cfg(cwd_ + "/LINEQA.CFG");
    cfg << "ipaddr=127.0.0.5\n";
  }
  char address[kIpAddrFromFileSize] = {};
  ASSERT_EQ(get_Adapter_Address(First(), address), 0);
  ASSERT_STREQ(address, "127.0.0.5");
  ASSERT_EQ(Get("ipv4"), "127.0.0.5");
  Watcher watch;
  ASSERT_TRUE(watch.bound());

  Output out;
  Direct_MDILoopbackTestStart_V2(First(), 0, 65, 0);
  const std::uint64_t before = g_PktTotalNum;
  EXPECT_EQ(Direct_MP_MDILoopbackTest(First(), 1000, 45, 0, 3, 1, 0, 0, address), kTestPass);
  const std::string diagAfter = Get("diag");
  Direct_MDILoopbackTestFinish_V2(First(), 0, 65, 0);
  const std::string text = out.Text();

  EXPECT_EQ(g_PktTotalNum, before + 45);
  EXPECT_EQ(Broadcasts(), 45u);
  const auto seen = watch.Take();
  ASSERT_EQ(seen.size(), 45u);
  for (std::size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(SequenceOf(seen[i]), before + 1 + i);
    EXPECT_GE(seen[i].size(), 18u);  // drawn frames of 60 .. 1,513 bytes
    EXPECT_LE(seen[i].size(), 1471u);
  }
  EXPECT_NE(text.find("Total packets : 45\n"), std::string::npos) << text;
  EXPECT_NE(text.find("(TX/ RX/ ERR) = (45/ 45/ 0)\r"), std::string::npos);
  EXPECT_EQ(text.find("is error"), std::string::npos);
  EXPECT_EQ(Logs(), (std::vector<std::string>{"LINEQA.CFG", kPassLog}));
  const std::string log = FileBytes(kPassLog);
  EXPECT_EQ(log.rfind("MAC: 02514D000001  IoBase: 0x", 0), 0u) << log;
  EXPECT_NE(log.find("RxBroadcaseValue: 0\r\nTX Error Before Test: 0\r\nRX Error Before Test: 0\r\n"
                     "RX-CRC Error Before Test: 0\r\n"),
            std::string::npos) << log;
  EXPECT_NE(log.find("RxBroadcaseValue: 45\r\nTX Error After Test: 0\r\nRX Error After Test: 0\r\n"
                     "RX-CRC Error  After Test: 0\r\n\r\n"),
            std::string::npos) << log;
  // The console-only progress stays out of the log.
  EXPECT_EQ(log.find("(TX/ RX/ ERR)"), std::string::npos);
  EXPECT_EQ(diagAfter, "0");
  // Windows' statistics of the adapter show the same broadcast count.
  EXPECT_EQ(Direct_GetRxBrdPckNum(First()), 45u);
  // Deleting the default address leaves this one; DHCP takes it away.
  EXPECT_EQ(del_Adapter_Address(First()), 0);
  EXPECT_EQ(Get("ipv4"), "127.0.0.5");
  EXPECT_EQ(del_Adapter_Address_v2(First()), 0);
  EXPECT_EQ(Get("ipv4"), "none");
}

TEST_F(UdpBroadcast, LengthsAndNumbering) {
  ASSERT_NO_FATAL_FAILURE(Start(kPlug65));
  Watcher watch;
  ASSERT_TRUE(watch.bound());
  Output out;
  struct Case {
    std::uint32_t frame;
    std::size_t payload;
  };
  // 554 - 42 = 512 is a multiple of 512: one byte more. 1,066 the same.
  for (const Case& c : {Case{554, 513}, Case{100, 58}, Case{1066, 1025}, Case{50, 8}, Case{1514, 1472}}) {
    SCOPED_TRACE(c.frame);
    EXPECT_EQ(Run(2, c.frame, 0), kTestPass);
    for (const auto& d : watch.Take()) EXPECT_EQ(d.size(), c.payload);
  }

  // Two runs of five go on numbering; the last 32 numbers are kept by slot.
  const std::uint64_t base = g_PktTotalNum;
  EXPECT_EQ(Run(5, 0, 0), kTestPass);
  EXPECT_EQ(Run(5, 0, 0), kTestPass);
  const auto seen = watch.Take();
  ASSERT_EQ(seen.size(), 10u);
  for (std::size_t i = 0; i < 10; ++i) {
    const std::uint64_t n = base + 1 + i;
    EXPECT_EQ(SequenceOf(seen[i]), n);
    EXPECT_EQ(g_PktSqu[(n - 1) % kPktSquSize], n);
  }
  // The sixth datagram starts with its number, most significant byte first.
  const std::uint64_t sixth = base + 6;
  for (int i = 0; i < 8; ++i) EXPECT_EQ(seen[5][static_cast<std::size_t>(i)], static_cast<std::uint8_t>(sixth >> (56 - 8 * i)));
  if (base == 0) {
    EXPECT_EQ(g_PktSqu[5], 6u);
    EXPECT_EQ(std::vector<std::uint8_t>(seen[5].begin(), seen[5].begin() + 8),
              (std::vector<std::uint8_t>{0, 0, 0, 0, 0, 0, 0, 6}));
  }
}

TEST_F(UdpBroadcast, BroadcastCounterPolledAfterEveryBurstOfTheChipType) {
  struct Case {
    const char* name;
    std::string adapter;
    std::size_t burstPolls;  // for 20 datagrams
  };
  const Case cases[] = {
      {"type 80: every second", "bus = usb\nchip = usb-20-4c10\n", 10},
      {"type 90: every tenth", "bus = usb\nchip = usb-30-7030\n", 2},
      {"type 65: every twentieth", "bus = pcie\nchip = pcie-500\n", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(Start("[adapter]\n" + c.adapter + "cable = loopback\nipv4 = 127.0.0.5\n", true));
    SkipTrace();
    Output out;
    EXPECT_EQ(Run(20, 0, 0), kTestPass);
    std::size_t queries = 0;
    for (const TraceLine& t : Trace())
      if (t.oid() == qmdrv::kOidGenBroadcastFramesRcv) ++queries;
    // The base value, the burst polls, and the final wait's one poll.
    EXPECT_EQ(queries, 1 + c.burstPolls + 1);
    StopSim();
  }
}

// Datagrams come back intact, the broadcast counter does not follow them
// (every query of it fails from the first datagram on): 38 at the first burst.
TEST_F(UdpBroadcast, CounterThatDoesNotFollowEndsWith38AfterTheCounterDump) {
  ASSERT_NO_FATAL_FAILURE(Start(kPlug65));
  ControlAtDraw::taken = 0;
  ControlAtDraw::at = 1;
  ControlAtDraw::sim = &sim_;
  ControlAtDraw::command = "fail 0 always 31 " + std::to_string(qmdrv::kOidGenBroadcastFramesRcv);
  plat::SetRandomHook(&ControlAtDraw::Hook);
  Output out;
  EXPECT_EQ(Run(30, 0), 38);
  plat::SetRandomHook(nullptr);
  ControlAtDraw::sim = nullptr;
  const std::string text = out.Text();
  static const char* const kDumpLines[] = {
      "SOFT DEBUG---TX Error After Test: 0\n",
      "SOFT DEBUG---RX Error After Test: 0\n",
      "SOFT DEBUG---RX-CRC Error  After Test: 0\n",
      "SOFT DEBUG---OID_GEN_RCV_NO_BUFFER Error  After Test: 0\n",
      "SOFT DEBUG---OID_802_3_XMIT_ONE_COLLISION Error  After Test: 0\n",
      "SOFT DEBUG---OID_802_3_XMIT_MORE_COLLISIONS Error  After Test: 0\n",
      "SOFT DEBUG---OID_802_3_XMIT_MAX_COLLISIONS Error  After Test: 0\n",
      "SOFT DEBUG---OID_802_3_XMIT_UNDERRUN Error  After Test: 0\n",
      "SOFT DEBUG---OID_GEN_RCV_DISCARDS Error  After Test: 0\n",
  };
  std::string dump;
  for (const char* line : kDumpLines) dump += line;
  EXPECT_NE(text.find(dump), std::string::npos) << text;
  // The run stopped at the first burst.
  EXPECT_NE(text.find("(TX/ RX/ ERR) = (20/ 20/ 0)\r"), std::string::npos);
  EXPECT_EQ(text.find("(TX/ RX/ ERR) = (21/"), std::string::npos);
  EXPECT_EQ(Logs(), (std::vector<std::string>{kFailLog}));
  EXPECT_NE(FileBytes(kFailLog).find("SOFT DEBUG---RX Error After Test: 0\r\n"), std::string::npos);
  ASSERT_EQ(Control("clear 0"), "ok");
  EXPECT_EQ(Broadcasts(), 20u);
}

// Nothing comes back through an open port: every datagram is lost, and the
// missing broadcasts decide.
TEST_F(UdpBroadcast, OpenLoopLosesEveryDatagram) {
  ASSERT_NO_FATAL_FAILURE(Start("[adapter]\nbus = pcie\nchip = pcie-500\nipv4 = 127.0.0.5\n"));
  Output out;
  const std::uint64_t virtualStart = plat::GetTickCount64();
  EXPECT_EQ(Run(3, 0), 37);
  EXPECT_GE(plat::GetTickCount64() - virtualStart, 30'000u);
  const std::string text = out.Text();
  EXPECT_EQ(Broadcasts(), 0u);
  EXPECT_EQ(Count(text, "Server socket recvfrom() failed, error = 10060\n"), 3u) << text;
  EXPECT_NE(text.find("(TX/ RX/ ERR) = (3/ 0/ 3)\r"), std::string::npos) << text;
  EXPECT_NE(text.find("receive 0 packages, package number is INCORRECT\n"), std::string::npos) << text;
  EXPECT_EQ(Logs(), (std::vector<std::string>{kFailLog}));
  EXPECT_EQ(Get("violations"), "0");
}

TEST_F(UdpBroadcast, OneSendtoFailureEndsWith36AndLeavesTheDiagnosticModeOn) {
  ASSERT_NO_FATAL_FAILURE(Start(kPlug65));
  Watcher watch;
  ::setenv("QM_SOCKET_FAIL", "sendto=40", 1);
  ASSERT_EQ(Direct_API_DisableQLMDiag(First()), 1);
  ASSERT_EQ(Get("diag"), "0");
  Output out;
  EXPECT_EQ(Run(100, 0), 36);
  const std::string text = out.Text();
  EXPECT_NE(text.find("Client socket sendto() failed, error = 10051\n"), std::string::npos) << text;
  EXPECT_NE(text.find("(TX/ RX/ ERR) = (99/ 99/ 0)\r\nsendto Failed, please check adapter status\n"),
            std::string::npos);
  EXPECT_EQ(watch.Take().size(), 99u);
  EXPECT_EQ(Get("diag"), "1");
  EXPECT_EQ(Logs(), (std::vector<std::string>{kFailLog}));

  // The third failure ends the sending.
  StopSim();
  ASSERT_NO_FATAL_FAILURE(Start(kPlug65));
  ::setenv("QM_SOCKET_FAIL", "sendto=2,sendto=4,sendto=5", 1);
  plat::ws::testing::ResetSocketFaults();
  EXPECT_EQ(Run(10, 0, 0), 36);
  EXPECT_EQ(watch.Take().size(), 2u);
}

TEST_F(UdpBroadcast, LostAndDamagedDatagramsAreReported) {
  ASSERT_NO_FATAL_FAILURE(Start(kPlug65));
  struct Case {
    const char* fault;
    TestResult result;
    const char* line;
    const char* progress;
  };
  const Case cases[] = {
      {"timeout=1", kTestRxMismatch, "Server socket recvfrom() failed, error = 10060\npacket <2> is lost/ timeout\n",
       "(TX/ RX/ ERR) = (5/ 4/ 1)\r"},
      {"flip=3", kTestDataError, "packet <4> is error\n", "(TX/ RX/ ERR) = (5/ 4/ 1)\r"},
      // Both in one run: the damaged datagram decides.
      {"timeout=2,flip=4", kTestDataError, "packet <3> is lost/ timeout\n", "(TX/ RX/ ERR) = (5/ 3/ 2)\r"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    ::setenv("QM_SOCKET_FAIL", c.fault, 1);
    plat::ws::testing::ResetSocketFaults();
    Output out;
    // The driver counted every datagram, yet the loop lost data: a failure.
    EXPECT_EQ(Run(5, 0), c.result);
    const std::string text = out.Text();
    EXPECT_NE(text.find(c.line), std::string::npos) << text;
    EXPECT_NE(text.find(c.progress), std::string::npos) << text;
    EXPECT_EQ(Logs(), (std::vector<std::string>{kFailLog}));
    std::remove(kFailLog);
  }
  EXPECT_EQ(Get("violations"), "0");
}

// A datagram from the adapter's address, sent from here.
void SendFromAdapter(const char* to, int count) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  ::inet_pton(AF_INET, "127.0.0.5", &from.sin_addr);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from), 0);
  sockaddr_in dest{};
  dest.sin_family = AF_INET;
  dest.sin_port = htons(kUdpServerPort);
  ::inet_pton(AF_INET, to, &dest.sin_addr);
  const std::uint8_t payload[64] = {1, 2, 3};
  for (int i = 0; i < count; ++i)
    ASSERT_EQ(::sendto(fd, payload, sizeof payload, 0, reinterpret_cast<sockaddr*>(&dest), sizeof dest),
              static_cast<ssize_t>(sizeof payload));
  ::close(fd);
}

TEST_F(UdpBroadcast, BroadcastsCountByDestinationAndByTheLoopWhenSent) {
  ASSERT_NO_FATAL_FAILURE(Start(kPlug65));
  // Datagrams to one host are no broadcasts, whoever sends them.
  ASSERT_NO_FATAL_FAILURE(SendFromAdapter("127.0.0.9", 3));
  EXPECT_EQ(Broadcasts(), 0u);
  ASSERT_NO_FATAL_FAILURE(SendFromAdapter("255.255.255.255", 2));
  EXPECT_EQ(Broadcasts(), 2u);
  // Sent through the closed loop, counted although the plug is out now...
  ASSERT_NO_FATAL_FAILURE(SendFromAdapter("255.255.255.255", 2));
  ASSERT_EQ(Control("set 0 cable good"), "ok");
  EXPECT_EQ(Broadcasts(), 4u);
  // ...and sent into an open port, not counted once the plug is back.
  ASSERT_NO_FATAL_FAILURE(SendFromAdapter("255.255.255.255", 3));
  ASSERT_EQ(Control("set 0 cable loopback"), "ok");
  EXPECT_EQ(Broadcasts(), 4u);
  EXPECT_EQ(Get("violations"), "0");
}

// The datagrams come back through the adapter's loop to the test's own
// socket and meet the driver's faults on the way: a dropped datagram or a CRC
// error is lost there after its 10 s time-out, a damaged one arrives damaged.
// The time-outs pass on the platform clock, not the host's.
TEST_F(UdpBroadcast, DriverFaultsOnTheDatagrams) {
  struct Case {
    const char* fault;
    TestResult result;
    std::vector<std::string> lines;
    std::size_t lost, damaged;
  };
  const Case cases[] = {
      // The missing broadcasts decide before the lost datagrams.
      {"rx_drop_every = 2\n", 37,
       {"Server socket recvfrom() failed, error = 10060\npacket <3> is lost/ timeout\n",
        "packet <5> is lost/ timeout\n", "receive 3 packages, package number is INCORRECT\n"},
       2, 0},
      {"rx_crc_every = 2\n", kTestCrcErrors,
       {"packet <3> is lost/ timeout\n", "packet <5> is lost/ timeout\n", "RX-CRC Error  After Test: 2\n"}, 2, 0},
      // Counted as received, so only the data tells: 15.
      {"rx_corrupt_every = 2\n", kTestDataError,
       {"packet <3> is error\n", "packet <5> is error\n", "RX Error After Test: 0\n", "RxBroadcaseValue: 5\n"},
       0, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    ASSERT_NO_FATAL_FAILURE(Start(std::string(kPlug65) + c.fault));
    Output out;
    const std::uint64_t virtualStart = plat::GetTickCount64();
    const std::int64_t realStart = plat::MonotonicNanoseconds();
    EXPECT_EQ(Run(5, 0), c.result);
    const std::uint64_t waited = plat::GetTickCount64() - virtualStart;
    const std::int64_t real = plat::MonotonicNanoseconds() - realStart;
    const std::string text = out.Text();
    for (const std::string& line : c.lines) EXPECT_NE(text.find(line), std::string::npos) << line << text;
    EXPECT_EQ(Count(text, "is lost/ timeout\n"), c.lost) << text;
    EXPECT_EQ(Count(text, "is error\n"), c.damaged) << text;
    EXPECT_NE(text.find("(TX/ RX/ ERR) = (5/ 3/ 2)\r"), std::string::npos) << text;
    // Each lost datagram waited out its 10 s on the platform clock; none in real time.
    EXPECT_GE(waited, c.lost * 10'000u);
    EXPECT_LT(waited, c.lost * 10'000u + 5'000u);
    EXPECT_LT(real, 5'000'000'000);
    EXPECT_EQ(Logs(), (std::vector<std::string>{kFailLog}));
    EXPECT_EQ(Get("violations"), "0");
    std::remove(kFailLog);
    StopSim();
  }
}

TEST_F(UdpBroadcast, CancelAndEmptyRuns) {
  ASSERT_NO_FATAL_FAILURE(Start(kPlug65));
  {
    // Cancelled at the third datagram's draws: the final wait makes no poll.
    CancelAtDraw::taken = 0;
    CancelAtDraw::at = 100;
    plat::SetRandomHook(&CancelAtDraw::Hook);
    Output out;
    EXPECT_EQ(Run(40, 100), kTestQueryFailed);
    EXPECT_NE(out.Text().find("Get OID Failed: OID_GEN_BROADCAST_FRAMES_RCV\n"), std::string::npos);
    g_QmlLqaExit = false;
  }
  // No datagram: the first poll ends the wait, the counters decide.
  Output out;
  EXPECT_EQ(Run(0, 0), kTestPass);
  EXPECT_NE(out.Text().find("Total packets : 0\n"), std::string::npos);
}

TEST_F(UdpBroadcast, CountersThatMoveDuringTheTest) {
  // The error counters are judged by their growth during the test.
  constexpr char kPreset[] = "xmit_error = 3\nrcv_error = 4\nrcv_crc_error = 5\n";
  struct Case {
    const char* preset;   // counters before the test
    const char* command;  // run during the datagrams
    TestResult result;
    const char* line;
  };
  const Case cases[] = {
      {"", "set 0 xmit_error 2", kTestTxErrors, "TX ERROR is INCORRECT\n"},
      {"", "set 0 rcv_error 1", kTestRxErrors, "RX ERROR is INCORRECT\n"},
      {"", "set 0 rcv_crc_error 7", kTestCrcErrors, "RX-CRC ERROR is INCORRECT\n"},
      // Errors from before the test do not fail it...
      {kPreset, "", kTestPass, "RX-CRC Error  After Test: 5\n"},
      // ...but a counter that moves from its non-zero base does.
      {kPreset, "set 0 rcv_error 6", kTestRxErrors, "RX ERROR is INCORRECT\n"},
      {kPreset, "set 0 rcv_crc_error 2", kTestCrcErrors, "RX-CRC ERROR is INCORRECT\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.preset) + c.command);
    ASSERT_NO_FATAL_FAILURE(Start(std::string(kPlug65) + c.preset));
    ControlAtDraw::taken = 0;
    ControlAtDraw::at = 30;
    ControlAtDraw::sim = *c.command ? &sim_ : nullptr;
    ControlAtDraw::command = c.command;
    plat::SetRandomHook(&ControlAtDraw::Hook);
    Output out;
    EXPECT_EQ(Run(5, 100), c.result);
    EXPECT_NE(out.Text().find(c.line), std::string::npos) << out.Text();
    EXPECT_EQ(Get("violations"), "0");
    ControlAtDraw::sim = nullptr;
    StopSim();
  }
  // Fewer datagrams than a burst and an open loop: the final wait runs out,
  // then the counter's growth falls short.
  ASSERT_NO_FATAL_FAILURE(Start("[adapter]\nbus = pcie\nchip = pcie-500\nipv4 = 127.0.0.5\n"));
  Output out;
  EXPECT_EQ(Run(5, 0), 37);
  const std::string text = out.Text();
  EXPECT_EQ(Count(text, "RxBroadcaseValue: 0\n"), 1u + 50u);
  EXPECT_NE(text.find("receive 0 packages, package number is INCORRECT\n"), std::string::npos) << text;
}

TEST_F(UdpBroadcast, SetUpFailuresEndWith39) {
  ASSERT_NO_FATAL_FAILURE(Start(kPlug65, true));
  // An address the host does not have: sixteen binds, two seconds apart.
  CountPauses();
  {
    Output out;
    EXPECT_EQ(Run(5, 0, 1, "192.168.0.66"), kTestArgumentRefused);
    const std::string text = out.Text();
    EXPECT_NE(text.find("Bind socket client failed, error = 10049\n"), std::string::npos) << text;
    std::size_t sleeps = 0;
    for (std::size_t at = text.find("Sleep 2s\n"); at != std::string::npos; at = text.find("Sleep 2s\n", at + 1))
      ++sleeps;
    EXPECT_EQ(sleeps, 16u);
    EXPECT_EQ(linke2e::Pauses::total, 16);
    // A failed run: its log goes under the failed-run name.
    EXPECT_EQ(Logs(), (std::vector<std::string>{kFailLog}));
    EXPECT_NE(FileBytes(kFailLog).find("Bind socket client failed, error = 10049\r\n"), std::string::npos);
    std::remove(kFailLog);
  }
  {
    Output out;
    EXPECT_EQ(Run(5, 0, 1, "not-an-address"), kTestArgumentRefused);
    EXPECT_NE(out.Text().find("getaddrinfo() failed with error code 11001\n"), std::string::npos);
    EXPECT_EQ(Logs(), (std::vector<std::string>{kFailLog}));
    std::remove(kFailLog);
  }
  // Lengths the buffers cannot hold are refused before any request.
  SkipTrace();
  for (std::uint32_t len : {49u, 1515u, 2000u}) EXPECT_EQ(Run(5, len), kTestArgumentRefused) << len;
  EXPECT_EQ(Direct_MP_MDILoopbackTest(First(), 1000, 5, 0, 3, 1, 0, 1, nullptr), kTestArgumentRefused);
  EXPECT_TRUE(Trace().empty());
  // A wrong link speed restarts the negotiation: 13. Without the loopback
  // set-up the plug links at 100.
  Output out;
  EXPECT_EQ(Direct_MP_MDILoopbackTest(First(), 1000, 5, 0, 3, 1, 0, 0, "127.0.0.5"), kTestWrongSpeed);
  EXPECT_NE(out.Text().find("Wrong link speed : 100\n"), std::string::npos);
}

TEST_F(UdpBroadcast, PciStepFailureEndsWith39UnderTheFailedRunName) {
  // ChipType 12 (pcie-248) saves the PCI dword at 0x80; a failed read stops the run.
  ASSERT_NO_FATAL_FAILURE(Start("[adapter]\nbus = pcie\nchip = pcie-248\ncable = loopback\nipv4 = 127.0.0.5\n"));
  ASSERT_EQ(Control("fail 0 1 31 0xFF748001"), "ok");
  Output out;
  EXPECT_EQ(Run(5, 0), kTestArgumentRefused);
  EXPECT_EQ(Logs(), (std::vector<std::string>{kFailLog}));
  EXPECT_EQ(Get("violations"), "0");
}

}  // namespace
}  // namespace diagtest

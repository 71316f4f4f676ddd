// The ASF 2.0 session test against the management firmware (qm-asf-fw)
// through the simulated driver's firmware bridge, in the tests' private
// network: the frames on the wire, a whole session, and each failure the
// firmware can be made to show.
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "linkprobe/diag/asf_test.h"
#include "linkprobe/diag/tests/diag_e2e_util.h"
#include "linkprobe/diag/tests/net_env.h"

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
  EXPECT_EQ(FirmwareLog(), "session open\nsession closed\n");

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

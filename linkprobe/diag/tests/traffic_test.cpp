// The traffic test, test frames through the driver and the MAC loopback
// switch against the simulated driver's packet engine: the requests as the
// trace shows them, the frame lengths, the result codes of every fault, the
// counter logs, and the injected transport failures.
#include <algorithm>
#include <cstring>

#include "linkprobe/diag/tests/diag_e2e_util.h"
#include "platform/device_io.h"

namespace diagtest {
namespace {

constexpr char kMacDigits[] = "02514D000001";  // the first adapter of a bench
constexpr char kPassLog[] = "counter_MAC02514D000001.log";
constexpr char kFailLog[] = "counter_Mac02514D000001_loop3_speed1000.log";

std::string Bench(const std::string& body) { return "[adapter]\n" + body; }

// ChipType 65 on PCIe (a ROK-may-exceed type), 4 (not), and a USB adapter.
const char kPcie65[] = "bus = pcie\nchip = pcie-500\n";
const char kPcie4[] = "bus = pcie\nchip = pcie-100\n";
const char kUsb89[] = "bus = usb\nchip = usb-30-7020\n";

std::vector<TraceLine> Only(const std::vector<TraceLine>& lines, std::uint32_t oid) {
  std::vector<TraceLine> out;
  for (const TraceLine& t : lines)
    if (t.oid() == oid) out.push_back(t);
  return out;
}

class Traffic : public DiagTest {
 protected:
  TestResult Run(std::uint32_t total, std::uint32_t len, std::uint32_t perBurst, int logOn = 1, int chipType = 0,
                 std::uint32_t speed = 1000, int skipLink = 1) {
    return Direct_API_MDILoopbackTest_V2(First(), chipType, speed, total, len, perBurst, logOn, 3, skipLink);
  }
};

// A failing check that prints the captured text reads it a second time.
TEST(DiagOutputCapture, TextReadTwiceGivesTheSameText) {
  Output out;
  std::printf("Wrong link speed : 100\n");
  EXPECT_EQ(out.Text(), "Wrong link speed : 100\n");
  EXPECT_EQ(out.Text(), "Wrong link speed : 100\n");
}

TEST_F(Traffic, StartFramesAndPollsAsTheTraceShowsThem) {
  ASSERT_NO_FATAL_FAILURE(StartText(Bench(std::string(kPcie65) + "mac_loopback = 1\nrx_copy = 1\n"), 1, true));
  SkipTrace();
  Output out;
  EXPECT_EQ(Run(3, 100, 3, 0), kTestPass);
  std::vector<TraceLine> t = Trace();
  auto starts = Only(t, qmdrv::kOidStartFastSend);
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0].code, qmdrv::kIoctlSetOid);
  EXPECT_EQ(starts[0].request, "07" "5074FF" "00000000" + std::string(264, '0'));
  auto frames = Only(t, qmdrv::kOidAddFastSendPkt);
  ASSERT_EQ(frames.size(), 3u);
  for (const TraceLine& f : frames) {
    const std::string frame = f.request.substr(16);
    EXPECT_EQ(frame.size(), 200u);
    EXPECT_EQ(frame.substr(0, 24), std::string(kMacDigits) + kMacDigits);
    EXPECT_EQ(frame.substr(24, 4), "888E");
  }

  // RecvPkt: the 12-byte count poll carries the count of the poll before.
  SkipTrace();
  std::vector<std::uint8_t> buffer(200, 0);
  EXPECT_EQ(Direct_API_RecvPkt(First(), buffer.data(), 200, 5), 3u);
  t = Trace();
  auto polls = Only(t, qmdrv::kOidGetFastRcvCnt);
  ASSERT_EQ(polls.size(), 10u);
  EXPECT_EQ(polls[0].request, "065074FF0000000000000000");
  EXPECT_EQ(polls[1].request, "065074FF0000000003000000");
}

TEST_F(Traffic, FramesCarryZerosWhenTheAddressQueryFails) {
  ASSERT_NO_FATAL_FAILURE(StartText(Bench(std::string(kPcie65) + "mac_loopback = 1\n"), 1, true));
  ASSERT_EQ(Control("fail 0 1 31 0x01010102"), "ok");
  SkipTrace();
  Output out;
  // The frame to 00:00:00:00:00:00 goes out, and the adapter's address
  // filter keeps it from coming back in.
  EXPECT_EQ(Run(1, 60, 1, 0), kTestRxMismatch);
  auto frames = Only(Trace(), qmdrv::kOidAddFastSendPkt);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].request.substr(16, 28), std::string(24, '0') + "888E");
  EXPECT_EQ(Get("xmit_ok"), "1");
  EXPECT_EQ(Get("rcv_ok"), "0");
}

TEST_F(Traffic, TheWireAndTheReceiverKeepTheirLimits) {
  struct Case {
    const char* name;
    const char* bench;            // beyond the adapter and its loop
    std::uint32_t packetFilter;   // set before the test
    std::uint32_t len;
    TestResult result;
    const char* rcvOk;
    const char* bytesRcv;
  };
  const Case cases[] = {
      // A frame of 14 bytes goes out padded to 60, and comes back so.
      {"padded", "", 0x0B, 14, kTestPass, "2", "120"},
      {"largest", "", 0x0B, 1514, kTestPass, "2", "3028"},
      // Beyond 1,514 bytes only with the chip's jumbo setting.
      {"giant", "", 0x0B, 1515, kTestRxErrors, "0", "0"},
      {"giant_2000", "", 0x0B, 2000, kTestRxErrors, "0", "0"},
      {"jumbo_2000", "jumbo = 1\n", 0x0B, 2000, kTestPass, "2", "4000"},
      // Packet filter 0 lets nothing in; promiscuous alone lets everything.
      {"filter_0", "", 0, 60, kTestRxMismatch, "0", "0"},
      {"broadcast_only", "", 0x08, 60, kTestRxMismatch, "0", "0"},
      {"promiscuous", "", 0x20, 60, kTestPass, "2", "120"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(StartText(Bench(std::string(kPcie65) + "mac_loopback = 1\n" + c.bench), 1));
    ASSERT_EQ(Direct_API_SetPktFilterType(First(), c.packetFilter), 1);
    Output out;
    EXPECT_EQ(Run(2, c.len, 2, 0), c.result);
    EXPECT_EQ(Get("xmit_ok"), "2");
    EXPECT_EQ(Get("rcv_ok"), c.rcvOk);
    EXPECT_EQ(Get("directed_bytes_rcv"), c.bytesRcv);
    StopSim();
  }
}

TEST_F(Traffic, FrameLengths) {
  struct Case {
    const char* name;
    std::uint32_t total, len, perBurst;
    int chipType;
    std::vector<std::uint32_t> draws;  // the first draws
    std::vector<std::size_t> lengths;  // frame lengths in order
  };
  std::vector<std::size_t> c43(25, 123);
  for (std::size_t i : {0, 1, 2, 3, 24}) c43[i] = 122;
  const Case cases[] = {
      {"fixed_512", 2, 512, 2, 0, {}, {513, 513}},
      {"fixed_1024", 1, 1024, 1, 0, {}, {1025}},
      // 4,200,000,000 is rejected; 452 gives 512, which becomes 513.
      {"drawn_rejection", 1, 0, 1, 0, {4200000000u, 452}, {513}},
      {"drawn_plain", 1, 0, 1, 0, {4199999999u}, {60 + (4199999999u % 100000000u) % 1454}},
      {"chiptype43_fixed_123", 25, 123, 10, 43, {}, c43},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(StartText(Bench(std::string(kPcie65) + "mac_loopback = 1\n"), 1, true));
    SkipTrace();
    Draws::queue.assign(c.draws.begin(), c.draws.end());
    Draws::taken = 0;
    Output out;
    const TestResult result = Run(c.total, c.len, c.perBurst, 0, c.chipType);
    out.Text();
    EXPECT_EQ(result, kTestPass);
    auto frames = Only(Trace(), qmdrv::kOidAddFastSendPkt);
    ASSERT_EQ(frames.size(), c.lengths.size());
    std::uint64_t payloadDraws = 0;
    for (std::size_t i = 0; i < frames.size(); ++i) {
      EXPECT_EQ(frames[i].request.size() / 2 - 8, c.lengths[i]) << "frame " << i;
      payloadDraws += c.lengths[i] - 14;
    }
    // One draw per payload byte and one per length, even when it is fixed.
    const std::uint64_t rejected = c.draws.size() > 1 ? c.draws.size() - 1 : 0;
    EXPECT_EQ(Draws::taken, payloadDraws + frames.size() + rejected);
    StopSim();
  }
}

TEST_F(Traffic, PassLeavesTheLogUnderItsFirstName) {
  ASSERT_NO_FATAL_FAILURE(StartText(Bench(std::string(kPcie65) + "mac_loopback = 1\nio_base = 0xD000\n"), 1));
  Output out;
  EXPECT_EQ(Run(2000, 0, 1000), kTestPass);
  const std::string text = out.Text();
  EXPECT_NE(text.find("Delta TOK is correct\n"), std::string::npos);
  EXPECT_NE(text.find("Data integrity: Passed\n"), std::string::npos);
  // Log-only lines stay off the console.
  EXPECT_EQ(text.find("MAC: "), std::string::npos);
  EXPECT_EQ(text.find("same as Delta TOK"), std::string::npos);
  ASSERT_EQ(Logs(), std::vector<std::string>{kPassLog});
  const std::string log = FileBytes(kPassLog);
  const std::string pnp = "PCI\\VEN_3F1D&DEV_7368&SUBSYS_73683F1D&REV_15\\4&51000000&0&00E0";
  EXPECT_EQ(log.rfind("MAC: 02514D000001  IoBase: 0xD000\r\nPnP ID: " + pnp + "\r\n\r\nBase TOK: 0\r\n", 0), 0u)
      << log.substr(0, 200);
  EXPECT_NE(log.find("Delta ROK is correct\r\nDelta ROK is same as Delta TOK\r\nData integrity: Passed\r\n\r\n"),
            std::string::npos);
  EXPECT_EQ(Get("violations"), "0");
  // Progress lines (ending in CR) reach only the console.
  EXPECT_NE(text.find("SentPkt = 1000,  RcvPkt = 1000,  buffer_len = "), std::string::npos);
  EXPECT_EQ(log.find("SentPkt"), std::string::npos);
}

TEST_F(Traffic, EveryFaultGivesItsCodeAndMovesTheLog) {
  struct Case {
    const char* name;
    const char* bench;
    TestResult result;
    const char* line;  // a line the log must hold
  };
  const Case cases[] = {
      {"no_loop", kPcie65, kTestRxMismatch, "Delta RX Error! SentPktNum = 100, RcvPktCnt = 0\r\n"},
      {"tx_stall", "bus = pcie\nchip = pcie-500\nmac_loopback = 1\ntx_stall = 1\n", kTestTxMismatch,
       "Delta TX Error! DeltaTok = 0\r\n"},
      {"rx_drop", "bus = pcie\nchip = pcie-100\nmac_loopback = 1\nrx_drop_every = 7\n", kTestRxMismatch,
       "Delta ROK is INCORRECT\r\nDelta ROK is different from Delta TOK\r\n"},
      {"rx_corrupt", "bus = pcie\nchip = pcie-500\nmac_loopback = 1\nrx_corrupt_every = 10\n", kTestDataError,
       "Data integrity: Failed , error count : 20\r\n"},
      {"rx_crc", "bus = pcie\nchip = pcie-500\nmac_loopback = 1\nrx_crc_every = 50\n", kTestCrcErrors,
       // The first burst never completes: its two CRC errors end the bursts.
       "Curr RX-CRC Error: 2\r\nRX-CRC ERROR is INCORRECT\r\n"},
      {"preset_rx_error", "bus = pcie\nchip = pcie-500\nmac_loopback = 1\nrcv_error = 1\n", kTestRxErrors,
       "RX ERROR is INCORRECT\r\n"},
      {"preset_tx_and_no_buffer", "bus = pcie\nchip = pcie-500\nmac_loopback = 1\nrcv_no_buffer = 2\nxmit_error = 1\n",
       kTestTxErrors, "RX NO BUFFER is INCORRECT\r\n"},
      {"stuck_enable", "bus = usb\nchip = usb-30-7020\nmac_loopback = 1\ntxrx_enable = stuck\n", kTestNoAdapter,
       "Driver TxRx Enable Failed\r\n"},
      {"rok_exceeds_on_4", "bus = pcie\nchip = pcie-100\nmac_loopback = 1\nextra_rok = 1\n", kTestRxMismatch,
       "Delta ROK is INCORRECT\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(StartText(Bench(c.bench), 1));
    CountPauses();
    Output out;
    EXPECT_EQ(Run(200, 0, 100), c.result);
    out.Text();
    ASSERT_EQ(Logs(), std::vector<std::string>{kFailLog});
    EXPECT_NE(FileBytes(kFailLog).find(c.line), std::string::npos) << FileBytes(kFailLog);
    if (c.result == kTestNoAdapter) {
      EXPECT_EQ(linke2e::Pauses::total, 1000);
    }
    std::filesystem::remove(cwd_ + "/" + kFailLog);
    StopSim();
  }
}

TEST_F(Traffic, RokAboveTokPassesOnTheTypesThatMayExceed) {
  ASSERT_NO_FATAL_FAILURE(StartText(Bench(std::string(kPcie65) + "mac_loopback = 1\nextra_rok = 3\n"), 1));
  Output out;
  EXPECT_EQ(Run(20, 64, 10, 0), kTestPass);
  EXPECT_EQ(Get("rcv_ok"), "26");
}

TEST_F(Traffic, AnOlderFailedLogIsNotReplaced) {
  ASSERT_NO_FATAL_FAILURE(StartText(Bench(kPcie65), 1));
  { std::ofstream(cwd_ + "/" + kFailLog) << "older"; }
  Output out;
  const TestResult result = Run(10, 60, 10);
  out.Text();
  EXPECT_EQ(result, kTestRxMismatch);
  EXPECT_EQ(FileBytes(kFailLog), "older");
  EXPECT_EQ(Logs(), (std::vector<std::string>{kPassLog, kFailLog}));
}

TEST_F(Traffic, EdgesWithoutFramesAndRefusedArguments) {
  ASSERT_NO_FATAL_FAILURE(StartText(Bench(std::string(kPcie65) + "mac_loopback = 1\n"), 1, true));
  SkipTrace();
  {
    Output out;
    EXPECT_EQ(Run(0, 0, 0, 1), kTestPass);
    const std::string text = out.Text();
    EXPECT_NE(text.find("Delta TOK: 0\nDelta TOK is correct\n"), std::string::npos);
    EXPECT_TRUE(Only(Trace(), qmdrv::kOidStartFastSend).empty());
  }
  // Never-ending or overflowing arguments: refused before any request.
  for (auto [len, perBurst] : {std::pair{0u, 0u}, {13u, 10u}, {2001u, 10u}}) {
    EXPECT_EQ(Run(10, len, perBurst), kTestArgumentRefused);
    EXPECT_TRUE(Trace().empty());
  }
  Direct_ADAPTER_INFO none{};
  none.DeviceHandle = INVALID_HANDLE_VALUE;
  EXPECT_EQ(Direct_API_MDILoopbackTest(&none, 1000, 10, 60, 10, 1, 0, 1), kTestNoAdapter);
  EXPECT_TRUE(Trace().empty());
  EXPECT_EQ(Logs().size(), 1u);  // the pass of the first run
}

TEST_F(Traffic, LinkCheckSpeedsAndChipType19) {
  ASSERT_NO_FATAL_FAILURE(StartText(Bench(std::string(kPcie65) + "mac_loopback = 1\nlink_speed = 100\n"), 1));
  const std::string restarts = Get("nway_restarts");
  {
    Output out;
    EXPECT_EQ(Run(10, 60, 10, 1, 0, 1000, 0), kTestWrongSpeed);
    EXPECT_NE(out.Text().find("Wrong link speed : 100\n"), std::string::npos);
  }
  EXPECT_EQ(std::stoi(Get("nway_restarts")), std::stoi(restarts) + 1);
  EXPECT_TRUE(Logs().empty());
  Set("link up");
  Set("link_speed 100");
  Output out;
  EXPECT_EQ(Run(10, 60, 10, 0, 19, 1000, 0), kTestPass);
}

// Each chip group through a plain loopback plug: the link comes up at 100,
// so a test at 1000 without the loopback set-up ends with 13; after the
// group's set-up (a forced speed, or the PHY's plug bit) the same test
// passes at 1000.
TEST_F(Traffic, PlainPlugLinksAt100UntilTheSetUpOnEveryGroup) {
  struct Case {
    const char* adapter;
    std::uint16_t forced;
    std::int32_t chipType;
  };
  const Case cases[] = {{kPcie4, 1, 4}, {kPcie65, 0, 65}, {kUsb89, 1, 89}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.adapter);
    ASSERT_NO_FATAL_FAILURE(StartText(Bench(std::string(c.adapter) + "cable = loopback\n"), 1));
    EXPECT_EQ(Get("link_speed"), "100");
    {
      Output out;
      EXPECT_EQ(Run(100, 0, 100, 1, c.chipType, 1000, 0), kTestWrongSpeed);
      EXPECT_NE(out.Text().find("Wrong link speed : 100\n"), std::string::npos) << out.Text();
    }
    std::string text;
    TestResult result = kTestPass;
    {
      Output out;
      Direct_MDILoopbackTestStart_V2(First(), c.forced, c.chipType, 0);
      result = Run(100, 0, 100, 1, c.chipType, 1000, 0);
      text = out.Text();
    }
    EXPECT_EQ(result, kTestPass) << text;
    EXPECT_EQ(Get("link_speed"), "1000");
    {
      Output out;
      Direct_MDILoopbackTestFinish_V2(First(), c.forced, c.chipType, 0);
    }
    // The undo takes the plug bit away again.
    EXPECT_EQ(Get("plug_mode"), "0");
    EXPECT_EQ(Get("violations"), "0");
    StopSim();
  }
}

TEST_F(Traffic, PciDwordClearedAndRestoredOnlyAfterARead) {
  // ChipType 12 (pcie-248) keeps and restores the dword at 0x80.
  ASSERT_NO_FATAL_FAILURE(
      StartText(Bench("bus = pcie\nchip = pcie-248\nmac_loopback = 1\npci.80 = 0x12345677\n"), 1, true));
  SkipTrace();
  Output out;
  EXPECT_EQ(Run(10, 60, 10, 0), kTestPass);
  auto writes = Only(Trace(), qmdrv::kOidWritePciCfg);
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[0].request.substr(16), "8000040074563412");
  EXPECT_EQ(writes[1].request.substr(16), "8000040077563412");
  EXPECT_EQ(Get("pci.80"), "0x12345677");
  // A failed read: no write and no "restore" of zeros.
  ASSERT_EQ(Control("fail 0 1 31 0xFF748001"), "ok");
  EXPECT_EQ(Run(10, 60, 10, 0, 12), kTestPass);
  EXPECT_TRUE(Only(Trace(), qmdrv::kOidWritePciCfg).empty());
  EXPECT_EQ(Get("pci.80"), "0x12345677");
}

// ---- injected transport faults ----

struct Inject {
  static inline plat::testing::SimHarness* sim = nullptr;
  static inline std::string command;
  static inline bool cancel = false;
  static inline int fired = 0;
  // At the pause of 50 ms after a burst of 1,000 frames.
  static void Hook(std::uint32_t ms) {
    if (ms != 50 || fired++ > 0) return;
    if (!command.empty()) sim->Control(command);
    if (cancel) g_QmlLqaExit = true;
  }
  static void Arm(plat::testing::SimHarness* s, const std::string& c, bool cancelToo = false) {
    sim = s;
    command = c;
    cancel = cancelToo;
    fired = 0;
    plat::SetSleepHook(&Hook);
  }
};

TEST_F(Traffic, XmitOkFailuresToleratedFiveTimesInARow) {
  struct Case {
    int failures;
    TestResult result;
  };
  for (const Case c : {Case{5, kTestPass}, Case{6, kTestQueryFailed}}) {
    SCOPED_TRACE(c.failures);
    ASSERT_NO_FATAL_FAILURE(StartText(Bench(std::string(kPcie65) + "mac_loopback = 1\n"), 1));
    Inject::Arm(&sim_, "fail 0 " + std::to_string(c.failures) + " 31 0x00020101");
    Output out;
    EXPECT_EQ(Run(1000, 60, 1000), c.result);
    const std::string text = out.Text();
    EXPECT_EQ(text.find("Query OID_GEN_XMIT_OK failed\n") != std::string::npos, c.result == kTestQueryFailed);
    StopSim();
  }
}

TEST_F(Traffic, StartPendingWithAFailingWaitIsCancelled) {
  ASSERT_NO_FATAL_FAILURE(StartText(Bench(std::string(kPcie65) + "mac_loopback = 1\n"), 1));
  std::vector<std::uint8_t> frame(60, 0);
  ASSERT_EQ(Control("pending 0 1 995 0xFF745007"), "ok");
  // Three set requests (clear count, clear buffer, add), then START.
  Output out;
  EXPECT_EQ(Direct_API_SendPkt(First(), frame.data(), 60, 1), kTestSetFailed);
  EXPECT_EQ(out.Text(), "");  // no message for START
  EXPECT_EQ(Get("pending_left"), "0");
  // The connection stays in step: the next request is answered normally.
  EXPECT_EQ(Direct_API_SendPkt(First(), frame.data(), 60, 0), kTestPass);
}

TEST_F(Traffic, RemovalMidBurstEndsWithoutHanging) {
  ASSERT_NO_FATAL_FAILURE(StartText(Bench(std::string(kPcie65) + "mac_loopback = 1\n"), 1));
  Inject::Arm(&sim_, "remove-after 0 3");
  Output out;
  const TestResult r = Run(3000, 60, 1000);
  EXPECT_TRUE(r == kTestQueryFailed || r == kTestSetFailed) << int(r);
  EXPECT_EQ(Logs(), std::vector<std::string>{kFailLog});
}

TEST_F(Traffic, CancelBetweenBurstsChecksTheFramesQueued) {
  ASSERT_NO_FATAL_FAILURE(StartText(Bench(std::string(kPcie65) + "mac_loopback = 1\n"), 1));
  Inject::Arm(&sim_, "", true);
  Output out;
  EXPECT_EQ(Run(5000, 60, 1000), kTestPass);
  EXPECT_EQ(Get("xmit_ok"), "1000");
  EXPECT_NE(out.Text().find("Delta TOK: 1000\nDelta TOK is correct\n"), std::string::npos);
}

// ---- frames of the client's own ----

TEST_F(Traffic, SendAndReceiveFramesOfTheClient) {
  ASSERT_NO_FATAL_FAILURE(StartText(Bench(std::string(kUsb89) + "mac_loopback = 1\n"), 1, true));
  HANDLE handle = First()->DeviceHandle;
  EXPECT_EQ(Direct_API_SetMPCpRxPkt(&handle, 1), kTestPass);
  EXPECT_EQ(Get("rx_copy"), "1");
  std::vector<std::uint8_t> frame(300);
  for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<std::uint8_t>(i * 7);
  // To the adapter's own address, or its address filter drops it.
  std::copy(First()->MacAddress, First()->MacAddress + 6, frame.begin());
  EXPECT_EQ(Direct_API_SendPkt(First(), frame.data(), 300, 1), kTestPass);
  EXPECT_EQ(Direct_API_SendPkt(First(), frame.data(), 300, 0), kTestPass);

  // Two buffers; the frames land from their Ethernet header on.
  std::vector<std::uint8_t> first(2000, 0), second(2000, 0);
  std::vector<std::uint8_t> request(128, 0);
  const std::uint64_t a0 = reinterpret_cast<std::uintptr_t>(first.data());
  const std::uint64_t a1 = reinterpret_cast<std::uintptr_t>(second.data());
  std::memcpy(request.data(), &a0, 8);
  std::memcpy(request.data() + 8, &a1, 8);
  CountPauses();
  EXPECT_EQ(Direct_API_RecvPkt(First(), request.data(), 128, 25), 2u);
  EXPECT_EQ(linke2e::Pauses::total, 9);  // ten polls for at most ten frames
  EXPECT_TRUE(std::equal(frame.begin(), frame.end(), first.begin()));
  EXPECT_TRUE(std::equal(frame.begin(), frame.end(), second.begin()));
  EXPECT_EQ(first[300], 0);

  // expected 0 stops after the first poll.
  SkipTrace();
  EXPECT_EQ(Direct_API_RecvPkt(First(), request.data(), 128, 0), 2u);
  EXPECT_EQ(Only(Trace(), qmdrv::kOidGetFastRcvCnt).size(), 1u);

  // Refused before any request.
  EXPECT_EQ(Direct_API_SendPkt(First(), nullptr, 60, 0), kTestNoAdapter);
  EXPECT_EQ(Direct_API_SendPkt(First(), frame.data(), 0, 0), kTestNoAdapter);
  EXPECT_EQ(Direct_API_SendPkt(First(), frame.data(), 2001, 0), kTestNoAdapter);
  EXPECT_EQ(Direct_API_RecvPkt(First(), request.data(), 0, 1), 0u);
  EXPECT_EQ(Direct_API_RecvPkt(First(), request.data(), -5, 1), 0u);
  EXPECT_EQ(Direct_API_RecvPkt(First(), nullptr, 128, 1), 0u);
  {
    // A buffer beyond one driver answer: refused with a line and a last error.
    std::vector<std::uint8_t> big(40001, 0);
    std::memcpy(big.data(), &a0, 8);
    plat::SetLastError(0);
    Output out;
    EXPECT_EQ(Direct_API_RecvPkt(First(), big.data(), 40001, 2), 0u);
    EXPECT_EQ(out.Text(), "RecvPkt buffer too large: 40001\n");
    EXPECT_EQ(plat::GetLastError(), kRecvPktRefusedError);
  }
  EXPECT_TRUE(Trace().empty());

  // A failing RX copy switch.
  ASSERT_EQ(Control("fail 0 1 31 0xFF745000"), "ok");
  Output out;
  EXPECT_EQ(Direct_API_SetMPCpRxPkt(&handle, 0), kTestSetFailed);
  EXPECT_NE(out.Text().find("Set OID Failed: OID_USERDEF_QLM_HWTEST_SET_LINEQA_RX_COPY\n"), std::string::npos);
}

TEST_F(Traffic, MacLoopbackSwitch) {
  ASSERT_NO_FATAL_FAILURE(StartText(Bench(kUsb89), 1));
  CountPauses();
  {
    Output out;
    EXPECT_EQ(Direct_API_MacLbkCfg(First(), 1), 1);
    EXPECT_EQ(out.Text(), "OID_USERDEF_QLM_LOOPBACK_TEST_START Successed\n");
  }
  EXPECT_EQ(Get("mac_loopback"), "1");
  EXPECT_EQ(Get("loop"), "1");
  {
    Output out;
    EXPECT_EQ(Direct_API_MacLbkCfg(First(), 0), 1);
    EXPECT_EQ(out.Text(), "OID_USERDEF_QLM_LOOPBACK_TEST_END Successed\n");
  }
  EXPECT_EQ(Get("mac_loopback"), "0");
  EXPECT_EQ(Get("nway_restarts"), "1");
  EXPECT_EQ(Get("diag"), "0");

  // The start request failing six times: the link decides.
  const std::string unsuccessful = "0x1F: Driver retrun STATUS_UNSUCCESSFUL\n";
  std::string six;
  for (int i = 0; i < 6; ++i) six += unsuccessful;
  ASSERT_EQ(Control("fail 0 always 31 0xFF748004"), "ok");
  Set("link up");
  CountPauses();
  {
    Output out;
    EXPECT_EQ(Direct_API_MacLbkCfg(First(), 1), 1);
    EXPECT_EQ(out.Text(), six + "OID_USERDEF_QLM_LOOPBACK_TEST_START Failed: 31\n");
  }
  EXPECT_EQ(linke2e::Pauses::total, 7);  // six failed attempts, then the pause before the link
  // Link down: six polls, 1.5 s apart on USB.
  Set("link_up_after never");
  Set("link restart");
  CountPauses();
  {
    Output out;
    EXPECT_EQ(Direct_API_MacLbkCfg(First(), 1), 0);
    EXPECT_NE(out.Text().find("Direct_API_IsLink failed! Direct_API_MacLbkCfg Failed\n"), std::string::npos);
  }
  ASSERT_EQ(Control("fail 0 always 31 0xFF748005"), "ok");
  Output out;
  EXPECT_EQ(Direct_API_MacLbkCfg(First(), 0), 0);
  EXPECT_EQ(out.Text(), six + "OID_USERDEF_QLM_LOOPBACK_TEST_END Failed: 31\n");
}

}  // namespace
}  // namespace diagtest

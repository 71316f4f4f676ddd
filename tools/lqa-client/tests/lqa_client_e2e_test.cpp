// The production-line client against the diagnostics bench: set-up, traffic
// test and undo per ChipType group, the failures a line meets, the counter
// logs they leave, and the client's own command line.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/devprops.h"
#include "platform/registry.h"
#include "platform/testing/sim_harness.h"
#include "tools/lqa-client/tests/run_command.h"

namespace {

namespace fs = std::filesystem;

using ClientRun = lqatest::CommandRun;

// Gives each test a simulator of its own and a working directory of its own. The client leaves its
// counter logs in the current directory, so whatever appears in cwd_ comes from the client.
class LqaClient : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal assertion in SetUp keeps the test body from running without a simulator.
    ASSERT_TRUE(sim_.StartWithBenchFile(std::string(QM_BENCHES_DIR) + "/diag.bench")) << sim_.Error();
    cwd_ = sim_.Root() + "/cwd";
    fs::create_directories(cwd_);
  }

  // The shell splits `args` into words. Standard error is merged into the output, so usage
  // messages and results can be searched in one string.
  ClientRun Client(const std::string& args) {
    return lqatest::RunShell("cd '" + cwd_ + "' && '" + LQA_CLIENT_PATH + "' " + args + " 2>&1");
  }
  std::vector<std::string> Logs() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(cwd_)) names.push_back(e.path().filename().string());
    // Directory order is unspecified, so the names are sorted to give a stable list.
    std::sort(names.begin(), names.end());
    return names;
  }
  // Binary mode keeps the \r\n line ends that the log checks look for. A file that cannot be
  // opened gives an empty string, which makes those searches fail.
  std::string Bytes(const std::string& name) const {
    std::ifstream in(cwd_ + "/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  plat::testing::SimHarness sim_;
  std::string cwd_;
};

// In the order of the arguments: chip type 0, speed 1000, 5000 packets in all, length 0, 1000 per
// burst, log on, loop index 3, and the link check not skipped.
const char kTest1000[] = "Direct_API_MDILoopbackTest_V2 0 1000 5000 0 1000 1 3 0";

TEST_F(LqaClient, LoopbacksPassOnEveryGroup) {
  struct Case {
    const char* name;
    std::string args;
    const char* mac;  // the adapter's twelve digits
  };
  const std::string t = kTest1000;
  const Case cases[] = {
      {"gigabit_4", "0 Direct_MDILoopbackTestStart_V2 1 4 0 -- " + t + " -- Direct_MDILoopbackTestFinish_V2 1 0 0",
       "02514D000001"},
      {"fiber_51", "1 Direct_MDILoopbackTestStart_V3Fiber 1 1 51 0 -- " + t +
                       " -- Direct_MDILoopbackTestFinish_V3Fiber 1 1 0", "02514D000002"},
      {"gigabit_65", "2 Direct_MDILoopbackTestStart_V2 0 65 0 -- " + t + " -- Direct_MDILoopbackTestFinish_V2 0 65 0",
       "02514D000003"},
      {"pcs_100_forced_65_no_plug",
       "5 Direct_PCSLoopbackTestStart 100 1 65 -- Direct_API_MDILoopbackTest_V2 0 100 5000 0 1000 1 3 0 -- "
       "Direct_PCSLoopbackTestEnd 1 65", "02514D000006"},
      {"5g_77", "3 Direct_MDILBK5GTestStart 1 77 0 -- Direct_CheckLinkSpeed_V3 5000 0 -- "
                "Direct_API_MDILoopbackTest_V2 0 5000 5000 0 1000 1 3 1 -- Direct_MDILBK5GTestFinish 1 77",
       "02514D000004"},
      // LowGear runs the 100 link at 500.
      {"lowgear_73", "4 Direct_MDILBKLowGearTestStart -- Direct_CheckLinkSpeed_V3 500 0 -- "
                     "Direct_API_MDILoopbackTest_V2 0 500 5000 0 1000 1 3 1 -- Direct_MDILBKLowGearTestFinish",
       "02514D000005"},
      {"mac_loopback_88", "9 Direct_API_MacLbkCfg 1 -- " + t + " -- Direct_API_MacLbkCfg 0", "02514D00000A"},
  };
  // The cases share one simulator without a restart. Each uses a different adapter, so neither
  // settings nor log names of one case can collide with another's.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClientRun r = Client(c.args);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    // The newline belongs to the pattern: it pins the whole value and not just its first digit.
    EXPECT_NE(r.output.find("Direct_API_MDILoopbackTest_V2 = 0\n"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("Data integrity: Passed\n"), std::string::npos);
    // Only this case is checked for the speed that Direct_CheckLinkSpeed_V3 prints, since its 100
    // link is expected to report 500.
    if (std::string(c.name) == "lowgear_73") {
      EXPECT_NE(r.output.find("current speed 500\n"), std::string::npos);
    }
    // A passed run is logged under "counter_MAC" and the address. The failure test expects
    // "counter_Mac" instead, so the letter case tells the two apart.
    const std::string log = "counter_MAC" + std::string(c.mac) + ".log";
    EXPECT_TRUE(fs::exists(cwd_ + "/" + log)) << log;
    // 5000 is the packet total asked for in every case. The log has \r\n line ends, while the
    // client's printed lines end in \n alone.
    EXPECT_NE(Bytes(log).find("Delta TOK: 5000\r\nDelta TOK is correct\r\n"), std::string::npos);
  }
  // The chip saw no protocol fault on any adapter.
  for (int adapter = 0; adapter < 10; ++adapter) {
    EXPECT_EQ(sim_.Control("get " + std::to_string(adapter) + " violations"), "ok 0");
  }
}

// The USB set-ups reach the PHY's advertisement and forced speed through the
// chip's window PLA 0xB000-0xBFFF to the GPHY OCP page of the base in 0xE86C.
TEST_F(LqaClient, UsbLoopbacksThroughThePhyWindow) {
#if !__has_include("simdrv/registers/phy_window.h")
  // The choice is made when the test is compiled. The skip returns from the test at once, so the
  // cases below are built but not run in such a tree.
  GTEST_SKIP() << "the simulated USB chip has no window to the PHY in this tree";
#endif
  struct Case {
    const char* name;
    std::string args;
  };
  const Case cases[] = {
      {"gigabit_89", "6 Direct_MDILoopbackTestStart_V2 1 89 0 -- " + std::string(kTest1000) +
                         " -- Direct_MDILoopbackTestFinish_V2 1 89 0"},
      {"gigabit_93", "7 Direct_MDILoopbackTestStart_V2 1 93 0 -- " + std::string(kTest1000) +
                         " -- Direct_MDILoopbackTestFinish_V2 1 93 0"},
      {"2p5g_90", "8 Direct_MDILBK2p5GigaTestStart 1 90 0 -- Direct_API_MDILoopbackTest_V2 0 2500 5000 0 1000 1 3 0 "
                  "-- Direct_MDILBK2p5GigaTestFinish 1 90 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClientRun r = Client(c.args);
    EXPECT_EQ(r.exitCode, 0);
    // The output is cut to its first 3000 characters to keep a failure message readable.
    EXPECT_NE(r.output.find("Direct_API_MDILoopbackTest_V2 = 0\n"), std::string::npos)
        << r.output.substr(0, 3000);
    EXPECT_NE(r.output.find("Data integrity: Passed\n"), std::string::npos);
  }
  for (int adapter : {6, 7, 8}) EXPECT_EQ(sim_.Control("get " + std::to_string(adapter) + " violations"), "ok 0");
}

// Each case provokes one failure and checks three traces of it: the returned code, the line
// printed and the counter log. A code of 13 is the exception, as the test then stops before a log
// exists.
TEST_F(LqaClient, FailuresOfTheLineAndTheirLogs) {
  struct Case {
    const char* name;
    const char* control;  // a fault set before the run, or ""
    const char* args;
    const char* result;
    const char* line;
  };
  const Case cases[] = {
      {"no_plug", "", "5 Direct_API_MDILoopbackTest_V2 0 1000 5000 0 1000 1 3 0", "= 16", "Delta RX Error!"},
      // A plain plug without the loopback set-up links at 100 only.
      {"no_setup", "", "0 Direct_API_MDILoopbackTest_V2 0 1000 5000 0 1000 1 3 0", "= 13", "Wrong link speed : 100"},
      {"tx_stall", "set 0 tx_stall 1", "0 Direct_MDILoopbackTestStart_V2 1 4 0 -- Direct_API_MDILoopbackTest_V2 0 1000 5000 0 1000 1 3 0", "= 17",
       "Delta TX Error! DeltaTok = 0"},
      {"rx_drop", "set 0 rx_drop_every 100", "0 Direct_MDILoopbackTestStart_V2 1 4 0 -- Direct_API_MDILoopbackTest_V2 0 1000 5000 0 1000 1 3 0", "= 16",
       "Delta ROK is INCORRECT"},
      {"rx_corrupt", "set 0 rx_corrupt_every 250", "0 Direct_MDILoopbackTestStart_V2 1 4 0 -- Direct_API_MDILoopbackTest_V2 0 1000 5000 0 1000 1 3 0", "= 15",
       "Data integrity: Failed , error count : 20"},
      {"rx_crc", "set 0 rx_crc_every 500", "0 Direct_MDILoopbackTestStart_V2 1 4 0 -- Direct_API_MDILoopbackTest_V2 0 1000 5000 0 1000 1 3 0", "= 31",
       "RX-CRC ERROR is INCORRECT"},
      {"rx_error_preset", "set 0 rcv_error 3", "0 Direct_MDILoopbackTestStart_V2 1 4 0 -- Direct_API_MDILoopbackTest_V2 0 1000 5000 0 1000 1 3 0", "= 30",
       "Curr RX Error: 3"},
      {"advertised_100", "", "2 Direct_API_SetLinkSpeed 100 0 -- Direct_API_MDILoopbackTest_V2 0 1000 5000 0 1000 1 3 0",
       "= 13", "Wrong link speed : 100"},
      // The link wait of the test reports no speed for a LowGear link (500):
      // without the skip the check fails even though the link is up at 500.
      {"lowgear_link_checked", "",
       "4 Direct_MDILBKLowGearTestStart -- Direct_API_MDILoopbackTest_V2 0 500 5000 0 1000 1 3 0", "= 13",
       "Wrong link speed : 0"},
      {"stuck_enable", "set 6 txrx_enable stuck", "6 Direct_API_MDILoopbackTest_V2 0 1000 5000 0 1000 1 3 1", "= 2",
       "Driver TxRx Enable Failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Several cases use adapter 0 with different faults, so the simulator is restarted to keep one
    // case's fault or link settings out of the next.
    ASSERT_TRUE(sim_.Restart()) << sim_.Error();
    // The directory outlives the restart. Old logs have to go, or the count of exactly one below
    // would include those of earlier cases.
    for (const auto& e : fs::directory_iterator(cwd_)) fs::remove(e.path());
    if (*c.control) {
      ASSERT_EQ(sim_.Control(c.control), "ok");
    }
    ClientRun r = Client(c.args);
    // The exit code is 0 even though the test fails, because the client only reports there that
    // its calls were made.
    EXPECT_EQ(r.exitCode, 0);
    // The trailing newline keeps "= 1" from matching "= 16".
    EXPECT_NE(r.output.find(std::string("Direct_API_MDILoopbackTest_V2 ") + c.result + "\n"), std::string::npos)
        << r.output.substr(r.output.size() > 2000 ? r.output.size() - 2000 : 0);
    EXPECT_NE(r.output.find(c.line), std::string::npos);
    const std::vector<std::string> logs = Logs();
    // One side is made a std::string so that the texts are compared; two plain char pointers would
    // only be compared by address.
    if (c.result == std::string("= 13")) {
      EXPECT_TRUE(logs.empty());  // the link check comes before the log
      continue;
    }
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0].rfind("counter_Mac", 0), 0u) << logs[0];
    // The name carries the loop index and the requested speed, 3 and 1000 in every case that gets
    // this far.
    EXPECT_NE(logs[0].find("_loop3_speed1000.log"), std::string::npos) << logs[0];
    const std::string log = Bytes(logs[0]);
    EXPECT_EQ(log.rfind("MAC: ", 0), 0u);
    EXPECT_NE(log.find("  IoBase: 0x"), std::string::npos);
    EXPECT_NE(log.find("\r\nPnP ID: "), std::string::npos);
    // For code 2 the message is expected only in the printed output, so the log is checked for its
    // header alone.
    if (c.result != std::string("= 2")) {
      EXPECT_NE(log.find(c.line), std::string::npos);
    }
  }
}

// Code 2 cases are refused while parsing, before any device is looked up. Adapter 12 passes the 0
// to 15 range check but is missing from the bench of ten, which gives code 1. The last case also
// fixes the order of output: the library's own message appears between the results of the two
// calls.
TEST_F(LqaClient, CommandLine) {
  struct Case {
    const char* args;
    int exitCode;
    const char* text;
  };
  const Case cases[] = {
      {"", 2, "no adapter number"},
      {"0", 2, "no export to call"},
      {"0 Direct_Nothing 1", 2, "unknown export Direct_Nothing"},
      {"0 Direct_API_MacLbkCfg", 2, "Direct_API_MacLbkCfg takes 1 arguments"},
      {"0 Direct_API_MacLbkCfg x", 2, "not a number: x"},
      {"--cancel-after", 2, "--cancel-after needs"},
      {"12 Direct_GetChipType", 1, "adapter 12 not found (10 present)"},
      {"0 Direct_GetChipType -- Direct_API_SetLinkSpeed_V2 2500 0 4", 0,
       "Direct_GetChipType = 4\nSet Error Speed\nDirect_API_SetLinkSpeed_V2 = 0\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    ClientRun r = Client(c.args);
    EXPECT_EQ(r.exitCode, c.exitCode);
    EXPECT_NE(r.output.find(c.text), std::string::npos) << r.output;
  }
}

// With a delay of 0 the flag goes up around the start of a 100000-packet test. The run must still
// return 0 and find the sent count correct, which means the comparison uses what was queued and
// not the total asked for.
TEST_F(LqaClient, CancelStopsTheBurstsAndChecksWhatWasQueued) {
  ClientRun r = Client("--cancel-after 0 0 Direct_API_MDILoopbackTest_V2 0 1000 100000 60 1000 1 3 1");
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_NE(r.output.find("Direct_API_MDILoopbackTest_V2 = 0\n"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("Delta TOK is correct\n"), std::string::npos);
  // The absence of the full total shows that the bursts really were cut short; without this check
  // a run that ignored the flag would pass.
  EXPECT_EQ(r.output.find("Delta TOK: 100000\n"), std::string::npos);
}

}  // namespace

namespace {

// A power keyword of adapter 0 as the registry store holds it.
std::string Keyword0(const char16_t* name) {
  for (const plat::NetClassDevice& d : plat::GetPresentNetClassDevices()) {
    // Adapter 0 is recognised by the driver key that contains "\0000"; devices without a driver
    // key are passed over.
    if (!d.driverKey || d.driverKey->find(u"\\0000") == std::u16string::npos) continue;
    plat::HKEY key = nullptr;
    if (plat::OpenDeviceDriverKey(d, &key)) return "no key";
    std::uint8_t b[16] = {};
    std::uint32_t size = sizeof b, type = 0;
    const long rc = plat::RegQueryValueExW(key, name, &type, b, &size);
    plat::RegCloseKey(key);
    // Only the first byte is returned. For text in UTF-16 with the low byte first, "1" is stored
    // as 31 00, so this gives "1"; a longer value would be reduced to its first character.
    return rc ? "absent" : std::string(1, static_cast<char>(b[0]));
  }
  return "no device";
}

// The records of the registry options live through one run: the restore puts
// back what the power-off found; the hardware option goes on and off.
TEST_F(LqaClient, RegistryOptionsKeepTheirStateWithinARun) {
  // The two keywords start with different values, so a restore that wrote one fixed value to both
  // would be noticed.
  ASSERT_EQ(sim_.Control("set 0 kw.eee 1"), "ok");
  ASSERT_EQ(sim_.Control("set 0 kw.lowgear 0"), "ok");
  ClientRun r = Client("0 Direct_API_PowerFuncOffLineqaOn -- Direct_API_RestorePowerFuncLineqaOff");
  ASSERT_EQ(r.exitCode, 0) << r.output;
  // The whole output is compared, so an extra message from the library would fail the test as
  // well.
  EXPECT_EQ(r.output, "Direct_API_PowerFuncOffLineqaOn = 1\nDirect_API_RestorePowerFuncLineqaOff = 1\n");
  EXPECT_EQ(Keyword0(u"EEE"), "1");
  EXPECT_EQ(Keyword0(u"LowGear"), "0");
  // A second run without the restore shows that the power-off really changes the keyword; the
  // checks above would also pass if neither call did anything.
  r = Client("0 Direct_API_PowerFuncOffLineqaOn");
  EXPECT_EQ(Keyword0(u"EEE"), "0");

  // The steps are independent, and a failing one does not stop the rest: Direct_API_DisSS returns
  // 0 here and get_sock_port still runs.
  r = Client("0 Direct_API_SetHWOption 1 -- Direct_API_SetHWMode 0 -- Direct_API_DisSS 1 qmpcie -- get_sock_port");
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(r.output,
            "Direct_API_SetHWOption = 1\nDirect_API_SetHWMode = 1\nRegOpenKeyEx failed!\nDirect_API_DisSS = 0\n"
            "get_sock_port = 4294967295\n");
  // One argument is given where the arity is 2, so the command line is refused before any call is
  // made.
  EXPECT_EQ(Client("0 Direct_API_DisSS 1").exitCode, 2);  // the service name is missing
}

}  // namespace

// The tool as a process: laid out as on a production line (the tool in a
// subfolder, the UI configuration file one folder above), started from another
// folder, its log compared byte for byte.
#include <gtest/gtest.h>

#include "otpwriter/core/tests/spawn_tool.h"
#include "otpwriter/core/tests/test_util.h"
#include "platform/testing/sim_harness.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>


namespace {

namespace fs = std::filesystem;

using otptest::Crlf;

// Each test starts the real tool as a process in a temporary folder and checks its exit code, its
// log and at times its console output. The expected logs show the order of the tool's steps:
// argument parse, banner, UI configuration, AC power, adapter search, adapter selection. A test
// picks the step that ends the run by breaking just that one. Tests that need the search start a
// simulated driver first and end by asking it for protocol violations.
const std::string kStarLine(73, '*');

class ToolRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/qm_toolrun_XXXXXX";
    // mkdtemp replaces the X's in place, so the template has to be a writable array and root_ is
    // taken from it only afterwards.
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    fs::create_directories(root_ + "/x64");
    fs::create_directories(root_ + "/elsewhere");
    Install("Otpwriter64");
    WriteFile("QmOtptoolUI.cfg", "GUI_MODE=0\r\n");
  }
  void TearDown() override { fs::remove_all(root_); }

  // The copy's file name matters: the brand test installs the same binary under other names and
  // gets another banner and another configuration file.
  void Install(const std::string& name) {
    fs::copy_file(OTPWRITER_EXE, root_ + "/x64/" + name, fs::copy_options::overwrite_existing);
  }
  // Binary mode keeps the given bytes as they are, so a test decides itself whether a line ends in
  // CR LF or the file stops without a line end.
  void WriteFile(const std::string& name, const std::string& bytes) {
    std::ofstream(root_ + "/" + name, std::ios::binary) << bytes;
  }
  // A file that can't be opened reads as an empty string, so a missing log shows up as a failed
  // comparison and not as an error of its own.
  std::string ReadFile(const std::string& name) {
    std::ifstream in(root_ + "/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // Starts the tool with `arg0` as its first argument, from `cwd`, with
  // QM_AC_POWER set to `power`; returns the exit code.
  int Run(const std::string& exe, const std::string& arg0, const std::vector<std::string>& args,
          const std::string& power = "online", const std::string& cwd = "") {
    // The console output goes to the same file whatever the working folder is, so Stdout() also
    // works for runs started with another cwd.
    const otptest::ToolExit r = otptest::SpawnTool(exe, arg0, args, root_ + "/elsewhere/stdout.txt",
                                                   cwd.empty() ? root_ + "/elsewhere" : cwd, power);
    EXPECT_NE(r.code, -1) << "the tool did not exit";
    return r.code;
  }

  // The tool gets a bare name as its first argument and runs in "elsewhere", so neither of the two
  // tells it the folder where its log and configuration belong.
  int RunTool(const std::vector<std::string>& args, const std::string& power = "online") {
    return Run(root_ + "/x64/Otpwriter64", "Otpwriter64", args, power);
  }

  std::string Log() { return ReadFile("x64/otptool.log"); }
  std::string Stdout() { return ReadFile("elsewhere/stdout.txt"); }

  std::string root_;
};

// Logs are compared byte for byte, so a new version or date has to be changed here, in the console
// frame of the AC power test and in the banners spelled out in the brand test.
const std::string kToolBanner = "Quelmar, Otpwriter64, v2.0.22.2,09/27/2023\n\n";

// With power offline the run ends before it needs an adapter, so this test and others get a
// complete, fixed log without a simulated driver. Exit code 13 is the 0x0D of the result line.
TEST_F(ToolRunTest, AcPowerFailureEndsWithResult0D) {
  EXPECT_EQ(RunTool({"/log"}, "offline"), 13);
  EXPECT_EQ(Log(), Crlf(kToolBanner + "Please Plug-In AC Power Cord!!!\n" +
                        "Error (E_PG_CHECK_AC_POWER): Check AC power used\n" + "\n#00 Result = 0x0D\n" + kStarLine +
                        "\n\n"));
  // The log is written in the tool's folder, not where it was started.
  EXPECT_FALSE(fs::exists(root_ + "/elsewhere/otptool.log"));
  // Banner frame on the console only.
  std::string out = Stdout();
  // The console text is matched with plain line feeds, while the expected log goes through Crlf().
  EXPECT_NE(out.find("\n" + kStarLine + "\n*           EFUSE/EEPROM/FLASH Programming Utility for                  *\n"
                     "*     Quelmar USB FE/GbE/2.5GbE Family Ethernet Controller              *\n"
                     "*\tVersion : v2.0.22.2\t\t\t\t\t\t*\n"),
            std::string::npos);
}

TEST_F(ToolRunTest, BadAdapterNumberFailsTheParse) {
  // Whether or not the parse reached "/log", the log ends with the result line
  // that the front end reads.
  const std::string log = Crlf("Parse arguments Failed!\n" "Please refer to the help message!\n"
                               "Error (E_PG_FORMAT_MISMATCH): Efuse/EEPROM content format mismatch\n"
                               "\n#00 Result = 0x06\n" + kStarLine + "\n\n");
  // Here the parse stops at "x", before it gets to "/log"; in the next run "/log" comes first and
  // "/#" lacks its value. Both must give the same log, and since the second log isn't appended to
  // the first, each run starts a new one.
  EXPECT_EQ(RunTool({"/#", "x", "/log"}), 6);
  EXPECT_EQ(Log(), log);
  EXPECT_EQ(RunTool({"/log", "/#"}), 6);
  EXPECT_EQ(Log(), log);
  EXPECT_EQ(RunTool({"/#", "x"}), 6);
  EXPECT_EQ(Log(), Crlf("Parse arguments Failed!\n" "Please refer to the help message!\n"));
}

TEST_F(ToolRunTest, MissingUiConfigurationEndsWithEightAfterTheBanner) {
  fs::remove(root_ + "/QmOtptoolUI.cfg");
  EXPECT_EQ(RunTool({"/log"}), 8);
  EXPECT_EQ(Log(), Crlf(kToolBanner + "Can't open ..\\QmOtptoolUI.cfg !!\n" + "Parse UI configuration Failed!\n" +
                        "Error (E_PG_FILE_NOT_FOUND): File not found\n" + "\n#00 Result = 0x08\n" + kStarLine + "\n\n"));
  // Without "/log" no result line and no asterisks.
  EXPECT_EQ(RunTool({}), 8);
  EXPECT_EQ(Log(), Crlf(kToolBanner + "Can't open ..\\QmOtptoolUI.cfg !!\n" + "Parse UI configuration Failed!\n"));
}

// Power is offline, so the exit code tells whether the file was accepted: 13 means the run got as
// far as the power check, 14 that the configuration was refused before it. The first and last rows
// both set level 5, but the last has no line end and is refused.
TEST_F(ToolRunTest, GuiDebugLevelCases) {
  const std::string acTail = Crlf(kToolBanner + "Please Plug-In AC Power Cord!!!\n" +
                                  "Error (E_PG_CHECK_AC_POWER): Check AC power used\n" + "\n#00 Result = 0x0D\n" +
                                  kStarLine + "\n\n");
  const std::string badTail = Crlf(kToolBanner + "Please check ..\\QmOtptoolUI.cfg.\n" + "Parse UI configuration Failed!\n" +
                                   "Error (E_PG_CHECK_CFG_FILE): Check config file fail\n" + "\n#00 Result = 0x0E\n" +
                                   kStarLine + "\n\n");
  struct Case {
    std::string file;
    int code;
    // A reference to acTail or badTail, which are declared before the table and outlive the loop.
    const std::string& log;
  } cases[] = {
      {"GUI_MODE=0\r\nGUI_DBG_LEV=5\r\n", 13, acTail},
      {"GUI_MODE=0\r\nGUI_DBG_LEV=123\r\n", 13, acTail},
      {"GUI_MODE=0\r\nGUI_DBG_LEV=G\r\n", 14, badTail},
      {"GUI_MODE=0\r\nGUI_DBG_LEV=5", 14, badTail},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    WriteFile("QmOtptoolUI.cfg", c.file);
    EXPECT_EQ(RunTool({"/log"}, "offline"), c.code);
    EXPECT_EQ(Log(), c.log);
  }
}

TEST_F(ToolRunTest, TraceLevelShowsTheAdapterSearchOfARunWithoutAdapters) {
  // The driver serves only a PCIe adapter: the search finds no USB adapter.
  plat::testing::SimHarness sim;
  ASSERT_TRUE(sim.StartWithBench("[adapter]\nbus = pcie\n")) << sim.Error();
  WriteFile("QmOtptoolUI.cfg", "GUI_MODE=0\r\nGUI_DBG_LEV=08\r\n");
  EXPECT_EQ(RunTool({"/log"}), 18);
  std::string expected = kToolBanner + "Power Status: AC Power\n";
  // The search is logged as 20 attempts, numbered from 1, before it gives up.
  for (int i = 1; i <= 20; ++i) expected += "Get IODevice Object " + std::to_string(i) + " time(s)...\n";
  expected += "Error (E_PG_NIC_NOT_EXIST): NIC not exist\n";
  expected += "Get Adapter Info Failed!!!\n\n";
  // The same error line is expected twice, once before and once after "Get Adapter Info
  // Failed!!!".
  expected += "Error (E_PG_NIC_NOT_EXIST): NIC not exist\n";
  expected += "\n#00 Result = 0x12\n" + kStarLine + "\n\n";
  EXPECT_EQ(Log(), Crlf(expected));
  EXPECT_EQ(sim.Violations(), "") << "protocol faults counted by the driver";
}

// Two adapters found by the real search; their drivers' selective suspend
// needs no change, so the run reaches the adapter selection.
const char* const kTwoAdapters =
    "[adapter]\nbus = usb\nmodel = QML7320BvA\nservice = qmusb\n"
    "[adapter]\nbus = usb\nmodel = QML7320BvA\nservice = qmusb\n";

// Adapters are numbered from 0, so two adapters are #00 and #01 and index 3 is out of range. The
// result line still names #00, not the number asked for.
TEST_F(ToolRunTest, AdapterNumberBeyondTheAdaptersFoundEndsWithTwoForAdapterZero) {
  plat::testing::SimHarness sim;
  ASSERT_TRUE(sim.StartWithBench(kTwoAdapters)) << sim.Error();
  EXPECT_EQ(RunTool({"/#", "3", "/log"}), 2);
  const std::string log = Log();
  EXPECT_NE(log.find("\r\n#01 "), std::string::npos) << "both adapters listed: " << log;
  const std::string tail = Crlf("Invalid NIC index (3)!\n\n" "Error (E_PG_INPUT_ARGS_ERROR): Input arguments error\n"
                                "\n#00 Result = 0x02\n" + kStarLine + "\n\n");
  // Stops the test if the log is shorter than the tail; the unsigned subtraction below would wrap
  // around and substr would throw.
  ASSERT_GE(log.size(), tail.size()) << log;
  EXPECT_EQ(log.substr(log.size() - tail.size()), tail) << log;
  EXPECT_NE(Stdout().find("Type 'Otpwriter64 /?' for more information\n"), std::string::npos);
  EXPECT_EQ(sim.Violations(), "") << "protocol faults counted by the driver";
}

// A successful "/s" exits with 5 but leaves no "Result = " in the log, so a reader of the log
// can't expect that line after each run.
TEST_F(ToolRunTest, SearchThatFindsAdaptersAppendsOnlyTheAsteriskLine) {
  plat::testing::SimHarness sim;
  ASSERT_TRUE(sim.StartWithBench(kTwoAdapters)) << sim.Error();
  EXPECT_EQ(RunTool({"/s", "/log"}), 5);
  const std::string log = Log();
  EXPECT_NE(log.find("\r\n#01 "), std::string::npos) << "both adapters listed: " << log;
  EXPECT_EQ(log.find("Result = "), std::string::npos) << log;
  const std::string tail = Crlf("\n\n" + kStarLine + "\n\n");
  ASSERT_GE(log.size(), tail.size()) << log;
  EXPECT_EQ(log.substr(log.size() - tail.size()), tail) << log;
  EXPECT_EQ(sim.Violations(), "") << "protocol faults counted by the driver";
}

// In contrast to a search that finds adapters, a failed one does write a result line: 18 is 0x12.
TEST_F(ToolRunTest, SearchWithoutUsbAdaptersWritesTheResultLineOfAdapterZero) {
  plat::testing::SimHarness sim;
  ASSERT_TRUE(sim.StartWithBench("[adapter]\nbus = pcie\n")) << sim.Error();
  EXPECT_EQ(RunTool({"/s", "/log", "/nchkdss"}), 18);
  const std::string log = Log();
  const std::string tail = Crlf("Search NIC Adapter Failed!!!\n" "Error (E_PG_NIC_NOT_EXIST): NIC not exist\n"
                                "\n#00 Result = 0x12\n" + kStarLine + "\n\n");
  ASSERT_GE(log.size(), tail.size()) << log;
  EXPECT_EQ(log.substr(log.size() - tail.size()), tail) << log;
  EXPECT_EQ(sim.Violations(), "") << "protocol faults counted by the driver";
}

TEST_F(ToolRunTest, BrandFromTheNameAlsoThroughASlashPath) {
  fs::remove(root_ + "/QmOtptoolUI.cfg");
  WriteFile("CORVOOTPTOOLUI.CFG", "GUI_MODE=0\r\n");  // found whatever its case
  Install("CorvoOtpwriter64");
  // The first argument is relative to root_, and the banner must show only the part after the last
  // slash. Exit code 13 also proves that the upper-case configuration file was found, since a
  // missing one ends with 8.
  EXPECT_EQ(Run(root_ + "/x64/CorvoOtpwriter64", "./x64/CorvoOtpwriter64", {"/log"}, "offline", root_), 13);
  EXPECT_EQ(Log(), Crlf("Corvo, CorvoOtpwriter64, v2.0.22.2,09/27/2023\n\n" + std::string("Please Plug-In AC Power Cord!!!\n") +
                        "Error (E_PG_CHECK_AC_POWER): Check AC power used\n" + "\n#00 Result = 0x0D\n" + kStarLine +
                        "\n\n"));
  EXPECT_NE(Stdout().find("*     Tolvan 2.5 Gigabit Family Ethernet Controller                     *\n"),
            std::string::npos);

  // The ordinary brand reads its own file, which is missing here.
  Install("esOtpwriter64");
  // The other brand's configuration file is still in the folder, so exit code 8 shows that it
  // isn't used as a substitute.
  EXPECT_EQ(Run(root_ + "/x64/esOtpwriter64", root_ + "/x64/esOtpwriter64", {"/log"}, "offline"), 8);
  EXPECT_EQ(Log(), Crlf("Quelmar, esOtpwriter64, v2.0.22.2,09/27/2023\n\n" +
                        std::string("Can't open ..\\QmOtptoolUI.cfg !!\n") + "Parse UI configuration Failed!\n" +
                        "Error (E_PG_FILE_NOT_FOUND): File not found\n" + "\n#00 Result = 0x08\n" + kStarLine + "\n\n"));
}

TEST_F(ToolRunTest, HelpEndsWithFiveAndTheLogIsRecreated) {
  // The old log has an upper-case name, to check that the tool replaces it and doesn't leave two
  // logs that differ only in case.
  WriteFile("x64/OTPTOOL.LOG", "old run\r\n");
  EXPECT_EQ(RunTool({"/H", "/log"}), 5);
  std::string log = Log();
  EXPECT_EQ(log.compare(0, 4, "Quel"), 0) << log.substr(0, 40);
  EXPECT_EQ(log.find("old run"), std::string::npos);
  // Exactly one spelling may exist. Log() reads the lower-case name, so the banner check above
  // already needs that one to be there.
  EXPECT_TRUE(fs::exists(root_ + "/x64/OTPTOOL.LOG") != fs::exists(root_ + "/x64/otptool.log"));
  EXPECT_NE(log.find(Crlf("\n#00 Result = 0x05\n" + kStarLine + "\n\n")), std::string::npos);
  EXPECT_EQ(log.find("Press ENTER"), std::string::npos);
  EXPECT_NE(Stdout().find("Press ENTER to continue..."), std::string::npos);
}

// The log has the same two lines as a bad adapter number without "/log", so only the exit code, 4
// and not 6, tells the two failures apart.
TEST_F(ToolRunTest, UnknownArgumentEndsWithFour) {
  EXPECT_EQ(RunTool({"stray"}), 4);
  EXPECT_EQ(Log(), Crlf("Parse arguments Failed!\nPlease refer to the help message!\n"));
}

}  // namespace

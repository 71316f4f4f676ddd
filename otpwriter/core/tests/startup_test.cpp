// The entry point's flow in-process, over adapters that the test provides.
#include "otpwriter/core/startup.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

#include "otpwriter/core/args.h"
#include "otpwriter/core/tests/test_util.h"
#include "platform/host.h"
#include "platform/system.h"
#include "platform/utf16.h"

namespace {

namespace fs = std::filesystem;
using otp::QmIoRequest;

using otptest::Crlf;

// Closes the block at the end of a run's log; the search run prints it without any result line
// before it.
const std::string kStars(73, '*');

// ---- adapters of the test ------------------------------------------------------
struct Fake {
  // How many adapters FakeEnumerate hands out. It becomes NicCount, so it must not exceed the
  // slots of the request's Adapter array.
  std::uint32_t adapters = 0;
  // Given to every adapter alike. 0x0201 in its place turns the parallel flash run into a serial
  // one.
  std::uint32_t chipType = 0x3101;
  // When not 0, enumeration returns this at once and leaves the request without adapters.
  PG_Status enumerateResult = 0;
  // With 1 the run goes on; with 0 it restarts the adapters and ends with 28.
  std::uint32_t suspendResult = 1;
  PG_Status runResult = 0;
  // What the serial step stores per adapter, as opposed to runResult, which the step itself
  // returns. Keeping the two apart lets a test show that a failed slot does not change the exit
  // code.
  PG_Status slotResult = 0;
  std::vector<std::uint32_t> enumerateCalls;  // identify flags
  // Adapter numbers in call order, repeats included, because one run may close the same adapter
  // twice.
  std::vector<std::uint32_t> closed;
  std::vector<std::uint32_t> released;  // let go at exit
  std::vector<std::uint32_t> restarted;
  // The mask as it stood at the last enumeration, which shows that the debug level was already
  // merged in by then.
  std::uint32_t msgMaskSeen = 0;
  int serialRuns = 0;
  int parallelRuns = 0;
};
// Global because the steps are plain functions with no argument for test state. SetUp resets it; a
// test with a second run assigns a new Fake itself and must then set the adapter count again, as
// that falls back to 0.
Fake g_fake;

// Notes the call before it can fail, so a failed enumeration is counted as well.
PG_Status FakeEnumerate(QmIoRequest* io, std::uint32_t identify) {
  g_fake.enumerateCalls.push_back(identify);
  g_fake.msgMaskSeen = io->MsgMask;
  if (g_fake.enumerateResult) return g_fake.enumerateResult;
  io->NicCount = g_fake.adapters;
  for (std::uint32_t i = 0; i < g_fake.adapters; ++i) {
    io->Adapter[i].NicNumber = i;
    io->Adapter[i].USBNicChipType = g_fake.chipType;
    io->Adapter[i].HandleOpen = 1;
  }
  return 0;
}
// Does the same to the adapter as FakeRelease but keeps its own list, so that a test can tell
// adapters closed during the run from those let go at exit.
PG_Status FakeClose(QmIoRequest*, otp::PgAdapter* a) {
  g_fake.closed.push_back(a->NicNumber);
  a->DiagOn = a->HandleOpen = 0;
  return 0;
}
void FakeRelease(QmIoRequest*, otp::PgAdapter* a) {
  g_fake.released.push_back(a->NicNumber);
  a->DiagOn = a->HandleOpen = 0;
}
std::uint32_t FakeSuspend(QmIoRequest*) { return g_fake.suspendResult; }
// The mode check sits here so that it covers every restart in whichever test causes one.
PG_Status FakeReset(QmIoRequest*, otp::PgAdapter* a, std::uint32_t mode) {
  EXPECT_EQ(mode, 2u);
  g_fake.restarted.push_back(a->NicNumber);
  return 0;
}
// Always the same answer. The refusal of an old system is provoked through
// plat::testing::SetOsVersion instead.
std::uint32_t FakeOsCode(std::uint32_t* code) {
  *code = 7;
  return 1;
}
// Fills one name and returns 1 as the count, which the listing prints as "ServiceKeyCount = 01"
// and "- qmusbcx".
std::uint32_t FakeServiceNames(QmIoRequest*, char (*names)[64], std::uint32_t) {
  std::strcpy(names[0], "qmusbcx");
  return 1;
}
// 17 is a code that no test here expects, so it stands out if a run passes it on.
PG_Status FakeNotUsed(QmIoRequest*) { return 17; }
// Fills the slot of each adapter up to NicCount, even of those already closed. The log still shows
// a line only for the selected ones.
PG_Status FakeSerial(QmIoRequest* io) {
  ++g_fake.serialRuns;
  for (std::uint32_t i = 0; i < io->NicCount; ++i) io->ResultCode[i] = g_fake.slotResult;
  return g_fake.runResult;
}
// Leaves the result slots alone, so the tests of parallel runs look at the run counters and the
// mode line in the log.
PG_Status FakeParallel(QmIoRequest*) {
  ++g_fake.parallelRuns;
  return g_fake.runResult;
}

// Filled by position, so the order must follow the members of RunSteps. Several steps share a
// signature, such as FakeSerial and FakeParallel, and swapping them would still compile.
// RunOtherCommand is the tool's own function, which here works over the fakes.
const otp::RunSteps kFakeSteps = {FakeEnumerate, FakeClose,        FakeSuspend,  FakeSuspend,
                                  FakeReset,     FakeOsCode,       FakeServiceNames, FakeNotUsed,
                                  FakeNotUsed,   otp::RunOtherCommand, FakeSerial, FakeParallel,
                                  FakeRelease};

// Gives each test a folder of its own, with the program's folder x64 inside it, the configuration
// file one level above x64 and the log within it. The module name, the environment, the current
// folder and g_fake belong to the whole process, so two of these tests cannot run at the same time
// in one process.
class StartupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_fake = Fake{};
    char tmpl[] = "/tmp/qm_startup_XXXXXX";
    // mkdtemp writes the final name into its argument, which is why the template is a writable
    // array and not a literal.
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    fs::create_directories(root_ + "/x64");
    // No such file is created; only its folder has to exist, since the tool derives the places of
    // its log and configuration from this name.
    plat::testing::SetModuleFileName(root_ + "/x64/Otpwriter64");
    // A missing configuration file is an error of its own (code 8), so every test starts with one
    // that leaves GUI mode off.
    WriteUiConfig("GUI_MODE=0\r\n");
    ::setenv("QM_AC_POWER", "online", 1);
    ASSERT_TRUE(plat::GetCurrentDirectory(cwd_));
  }
  void TearDown() override {
    plat::testing::ClearModuleFileName();
    // Undoes what OldWindowsIsRefused sets, so that later tests see the normal version again.
    plat::testing::ClearOsVersion();
    ::unsetenv("QM_AC_POWER");
    // Must come before the removal: UiConfigurationTable leaves the process standing in x64,
    // inside the folder about to be deleted.
    plat::SetCurrentDirectory(cwd_);
    fs::remove_all(root_);
  }

  // Replaces the earlier content. Binary mode keeps the line ends exactly as given, and the
  // temporary stream is closed at the end of the statement, so the file is complete before a run
  // reads it.
  void WriteUiConfig(const std::string& bytes) { std::ofstream(root_ + "/QmOtptoolUI.cfg", std::ios::binary) << bytes; }

  // Runs the whole entry point in this process with the fake steps and returns its exit code. The
  // program name is put in front, so callers pass only the switches.
  int Run(const std::vector<std::u16string>& args) {
    std::vector<std::u16string> all{u"Otpwriter64"};
    all.insert(all.end(), args.begin(), args.end());
    // Points into the strings of `all`, so it is built only after the last insertion there.
    std::vector<char16_t*> argv;
    for (auto& a : all) argv.push_back(a.data());
    console_.Clear();
    int code = otp::OtpwriterMain(static_cast<int>(argv.size()), argv.data(), kFakeSteps);
    // Checked after every run, because the tool works from its own folder and has to come back on
    // each way out, failures included.
    std::string now;
    plat::GetCurrentDirectory(now);
    EXPECT_EQ(now, cwd_) << "the current folder is restored";
    return code;
  }

  // Returns the raw bytes, which is why expected texts go through Crlf. A log that does not exist
  // reads as an empty string.
  std::string Log() {
    std::ifstream in(root_ + "/x64/otptool.log", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  static bool EndsWith(const std::string& text, const std::string& tail) {
    // The size test has to come first: with a longer tail the unsigned subtraction would wrap
    // around.
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
  }

  std::string root_;
  std::string cwd_;
  otptest::CapturedConsole console_;
};

// Heads the log once the arguments have been accepted; a parse failure leaves it out.
const std::string kBanner = "Quelmar, Otpwriter64, v2.0.22.2,09/27/2023\n\n";

// Index 3 with two adapters is out of range. As no adapter is selected then, the result line is
// written for #00 and carries the exit code 2.
TEST_F(StartupTest, InvalidAdapterNumberEndsWithTwoForAdapterZero) {
  g_fake.adapters = 2;
  EXPECT_EQ(Run({u"/#", u"3", u"/log"}), 2);
  EXPECT_EQ(Log(), Crlf(kBanner + "Power Status: AC Power\n" + "Invalid NIC index (3)!\n\n" +
                        "Error (E_PG_INPUT_ARGS_ERROR): Input arguments error\n" + "\n#00 Result = 0x02\n" +
                        kStars + "\n\n"));
  EXPECT_NE(console_.Text().find("Type 'Otpwriter64 /?' for more information\n"), std::string::npos);
  EXPECT_EQ(g_fake.closed, (std::vector<std::uint32_t>{0, 1, 0, 1}));  // after suspend step and after the check
  EXPECT_EQ(g_fake.serialRuns, 0);
}

// "/r" and "/w" collide before "/log" is reached, yet the log gets its result line. The console
// shows the same messages without that line.
TEST_F(StartupTest, ParseFailureBeforeLogStillAppendsTheResultLine) {
  EXPECT_EQ(Run({u"/efuse", u"/r", u"/w", u"/log"}), 1);
  EXPECT_EQ(Log(), Crlf("Parse arguments Failed!\n" "Please refer to the help message!\n"
                        "Error (E_PG_ACTION_CONFLICT): Input arguments conflict\n" "\n#00 Result = 0x01\n" + kStars +
                        "\n\n"));
  EXPECT_EQ(console_.Text(), "Parse arguments Failed!\n" "Please refer to the help message!\n"
                             "Error (E_PG_ACTION_CONFLICT): Input arguments conflict\n");
  EXPECT_TRUE(g_fake.enumerateCalls.empty());
}

// Twelve adapters, because only from the eleventh on do hex and decimal numbering differ: index 10
// has to print as #0A.
TEST_F(StartupTest, AllAdaptersGetResultLinesNumberedInHex) {
  g_fake.adapters = 12;
  g_fake.slotResult = 0x45;
  EXPECT_EQ(Run({u"/all", u"/log", u"/nchkdss"}), 0);
  std::string tail;
  for (int i = 0; i < 12; ++i) {
    char line[32];
    // Each piece starts with its newline, so the joined lines need just one more after the last,
    // added below the loop.
    std::snprintf(line, sizeof line, "\n#%02X Result = 0x45", i);
    tail += line;
  }
  tail += "\n" + kStars + "\n\n";
  std::string log = Log();
  EXPECT_TRUE(EndsWith(log, Crlf(tail))) << log;
  EXPECT_NE(log.find(Crlf("#0A Result = 0x45\n#0B Result")), std::string::npos);
  EXPECT_EQ(g_fake.serialRuns, 1);
  EXPECT_EQ(g_fake.enumerateCalls, (std::vector<std::uint32_t>{1}));  // "/nchkdss": no suspend step
  EXPECT_NE(log.find(Crlf(" --- Serial ---\n")), std::string::npos);
}

// The exit code 0 says only that the run took place; whoever needs the outcome of an adapter has
// to read its line in the log.
TEST_F(StartupTest, FailedProgrammingRunStillEndsWithZeroAndSlotsCarryTheOutcome) {
  g_fake.adapters = 1;
  g_fake.slotResult = 0x44;
  EXPECT_EQ(Run({u"/log", u"/efuse"}), 0);
  EXPECT_TRUE(EndsWith(Log(), Crlf("\n#00 Result = 0x44\n" + kStars + "\n\n")));
}

// Code 5 marks a finished listing, not a failure. The two enumerations are the one of the
// selective suspend step with flag 0 and the one of the run with flag 1.
TEST_F(StartupTest, SearchListsAndAppendsNoResultLine) {
  g_fake.adapters = 2;
  EXPECT_EQ(Run({u"/s", u"/log"}), 5);
  EXPECT_EQ(Log(), Crlf(kBanner + "Power Status: AC Power\n" + "\n" + kStars + "\n\n"));
  EXPECT_EQ(g_fake.enumerateCalls, (std::vector<std::uint32_t>{0, 1}));
}

// A search that finds nothing is treated as an error, unlike one that lists: code 18 appears as
// 0x12 in a result line for adapter 0.
TEST_F(StartupTest, SearchWithoutAdaptersWritesTheLineOfAdapterZero) {
  g_fake.enumerateResult = 18;
  EXPECT_EQ(Run({u"/s", u"/log", u"/nchkdss"}), 18);
  EXPECT_EQ(Log(), Crlf(kBanner + "Power Status: AC Power\n" + "Search NIC Adapter Failed!!!\n" +
                        "Error (E_PG_NIC_NOT_EXIST): NIC not exist\n" + "\n#00 Result = 0x12\n" + kStars + "\n\n"));
}

// The changed setting ends the run before any programming, as the full log without a mode line
// shows. The user has to start the tool again; 28 is 0x1C in the result line.
TEST_F(StartupTest, ChangedSelectiveSuspendRestartsTheAdaptersAndEndsWith28) {
  g_fake.adapters = 2;
  g_fake.suspendResult = 0;
  EXPECT_EQ(Run({u"/log"}), 28);
  EXPECT_EQ(g_fake.restarted, (std::vector<std::uint32_t>{0, 1}));
  EXPECT_EQ(Log(), Crlf(kBanner + "Power Status: AC Power\n" + "Must disable NIC selective suspend feature !!!\n" +
                        "Disable selective suspend automatically ...\n" + "Please run Otptool again\n" +
                        "Error (E_PG_REGISTRY_ERROR): Registry setting error\n" + "\n#00 Result = 0x1C\n" + kStars +
                        "\n\n"));
}

TEST_F(StartupTest, GuiModeSkipsTheSelectiveSuspendStep) {
  WriteUiConfig("GUI_MODE=1\r\n");
  g_fake.adapters = 1;
  EXPECT_EQ(Run({}), 0);
  // A single enumeration with flag 1 although "/nchkdss" is not given: the one with flag 0 belongs
  // to the skipped step.
  EXPECT_EQ(g_fake.enumerateCalls, (std::vector<std::uint32_t>{1}));
}

TEST_F(StartupTest, DebugLevelsRaiseTheMessageMask) {
  WriteUiConfig("GUI_DBG_LEV=5\r\n");
  g_fake.adapters = 1;
  Run({});
  // The level is merged into the standard mask: 22 is 0x16, and with 5 it becomes 0x17.
  EXPECT_EQ(g_fake.msgMaskSeen, 22u | 5u);
  // "/dbgmsg" takes the place of the file's level.
  g_fake = Fake{};
  g_fake.adapters = 1;
  Run({u"/dbgmsg", u"80"});
  // "80" is read as hex, giving 0x96. Had the file's level 5 been merged too, the mask would be
  // 0x97.
  EXPECT_EQ(g_fake.msgMaskSeen, 22u | 0x80u);
}

TEST_F(StartupTest, AdapterSelectionClosesTheOthers) {
  g_fake.adapters = 3;
  EXPECT_EQ(Run({u"/#", u"1", u"/log", u"/nchkdss"}), 0);
  EXPECT_EQ(g_fake.closed, (std::vector<std::uint32_t>{0, 2}));
  // The run left its adapter open: the exit lets it go, and only it.
  EXPECT_EQ(g_fake.released, (std::vector<std::uint32_t>{1}));
  EXPECT_TRUE(EndsWith(Log(), Crlf("\n#01 Result = 0x00\n" + kStars + "\n\n")));

  g_fake = Fake{};
  g_fake.adapters = 3;
  // Without "/#" or "/all" the run takes adapter 0 and closes the others.
  EXPECT_EQ(Run({u"/log", u"/nchkdss"}), 0);
  EXPECT_EQ(g_fake.closed, (std::vector<std::uint32_t>{1, 2}));
  EXPECT_EQ(g_fake.released, (std::vector<std::uint32_t>{0}));
  EXPECT_TRUE(EndsWith(Log(), Crlf(" --- Serial ---\n\n#00 Result = 0x00\n" + kStars + "\n\n")));
}

TEST_F(StartupTest, ParallelFlashRunUnlessADashChipIsPresent) {
  g_fake.adapters = 2;
  EXPECT_EQ(Run({u"/flash", u"/wr", u"a.iso", u"/all", u"/nchkdss"}), 0);
  EXPECT_EQ(g_fake.parallelRuns, 1);
  EXPECT_NE(Log().find(Crlf(" --- Parallel ---\n")), std::string::npos);

  g_fake = Fake{};
  g_fake.adapters = 2;
  g_fake.chipType = 0x0201;
  // Same command as above; only the chip type differs, and it is enough to make the run serial.
  EXPECT_EQ(Run({u"/flash", u"/wr", u"a.iso", u"/all", u"/nchkdss"}), 0);
  EXPECT_EQ(g_fake.parallelRuns, 0);
  EXPECT_EQ(g_fake.serialRuns, 1);
}

// The EEPROM runs adapter after adapter; a flash action without "/flash" is
// refused before any adapter is reached.
TEST_F(StartupTest, EepromRunsSeriallyAndAFlashActionNeedsTheFlashTarget) {
  g_fake.adapters = 3;
  EXPECT_EQ(Run({u"/eeprom", u"/w", u"/all", u"/nchkdss"}), 0);
  EXPECT_EQ(g_fake.parallelRuns, 0);
  EXPECT_EQ(g_fake.serialRuns, 1);
  EXPECT_NE(Log().find(Crlf(" --- Serial ---\n")), std::string::npos);

  g_fake = Fake{};
  g_fake.adapters = 3;
  // Code 2 comes from the arguments alone, so the three adapters play no part.
  EXPECT_EQ(Run({u"/wr", u"a.iso", u"/all", u"/nchkdss"}), 2);
  EXPECT_EQ(g_fake.parallelRuns, 0);
  EXPECT_EQ(g_fake.serialRuns, 0);
  EXPECT_TRUE(g_fake.enumerateCalls.empty());  // no adapter was looked for
}

TEST_F(StartupTest, OldWindowsIsRefused) {
  plat::testing::SetOsVersion({5, 1});
  // Version 5.1 is turned away after the banner but before the power check, whose line is missing
  // from the expected log.
  EXPECT_EQ(Run({u"/log"}), 11);
  EXPECT_EQ(Log(), Crlf(kBanner + " Not Support This OS! \n" + "Error (E_PG_OS_NOT_SUPPORT): OS not support\n" +
                        "\n#00 Result = 0x0B\n" + kStars + "\n\n"));
  // Vista itself is enough.
  plat::testing::SetOsVersion({6, 0});
  g_fake.adapters = 1;
  EXPECT_EQ(Run({u"/log"}), 0);
  EXPECT_EQ(g_fake.serialRuns, 1);
}

TEST_F(StartupTest, ToolFolderDeeperThanTheWindowsPathLimit) {
  std::string deep = root_;
  // Ten folders of 31 characters with their slashes make 310, beyond the 260 of the Windows path
  // limit even before the root is added.
  for (int i = 0; i < 10; ++i) deep += "/" + std::string(30, static_cast<char>('a' + i));
  fs::create_directories(deep + "/x64");
  ASSERT_GT(deep.size(), 300u);
  std::ofstream(deep + "/QmOtptoolUI.cfg", std::ios::binary) << "GUI_MODE=0\r\n";
  plat::testing::SetModuleFileName(deep + "/x64/Otpwriter64");
  ::setenv("QM_AC_POWER", "offline", 1);
  // Missing AC power ends the run early with 13 (0x0D), when the configuration has been read and
  // the log opened, which is all that the long path has to prove.
  EXPECT_EQ(Run({u"/log"}), 13);
  // Log() looks below root_/x64, so the log of the deeper folder is read here directly.
  std::ifstream in(deep + "/x64/otptool.log", std::ios::binary);
  const std::string log(std::istreambuf_iterator<char>(in), {});
  EXPECT_EQ(log, Crlf(kBanner + "Please Plug-In AC Power Cord!!!\n" + "Error (E_PG_CHECK_AC_POWER): Check AC power used\n" +
                      "\n#00 Result = 0x0D\n" + kStars + "\n\n"));
}

TEST_F(StartupTest, UnknownPowerStatusGoesOn) {
  ::setenv("QM_AC_POWER", "unknown", 1);
  g_fake.adapters = 1;
  // Only a definite "offline" stops a run. The log file is written here even though "/log" is not
  // given.
  EXPECT_EQ(Run({}), 0);
  EXPECT_NE(Log().find(Crlf("Power Status: Unknown\n")), std::string::npos);
  EXPECT_EQ(g_fake.serialRuns, 1);
}

TEST_F(StartupTest, BypassedPowerCheck) {
  ::setenv("QM_AC_POWER", "offline", 1);
  g_fake.adapters = 1;
  EXPECT_EQ(Run({u"/nchkac"}), 0);
  EXPECT_NE(Log().find(Crlf("Bypass Check Power Status!!!\n")), std::string::npos);
}

TEST_F(StartupTest, ServiceKeyListingAndRestartCommands) {
  g_fake.adapters = 2;
  // Ends with 5 like the other commands that do no programming, and closes both adapters on the
  // way.
  EXPECT_EQ(Run({u"/drvsrvkey"}), 5);
  EXPECT_NE(Log().find(Crlf("## ServiceKeyCount = 01\n- qmusbcx\n")), std::string::npos);
  EXPECT_EQ(g_fake.closed, (std::vector<std::uint32_t>{0, 1}));

  g_fake = Fake{};
  g_fake.adapters = 2;
  EXPECT_EQ(Run({u"/rest", u"/all", u"/nchkdss"}), 5);
  EXPECT_EQ(g_fake.restarted, (std::vector<std::uint32_t>{0, 1}));
  EXPECT_NE(Log().find(Crlf("#0 Disable/Enable Nic\n#1 Disable/Enable Nic\n")), std::string::npos);

  g_fake = Fake{};
  g_fake.adapters = 2;
  // The index is checked before the restart, so a wrong one leaves every adapter untouched.
  EXPECT_EQ(Run({u"/rest", u"/#", u"5", u"/nchkdss"}), 2);
  EXPECT_TRUE(g_fake.restarted.empty());
}

TEST_F(StartupTest, MemoryDumpAtExitWithItsMaskBitAndAFailure) {
  ::setenv("QM_AC_POWER", "offline", 1);
  // "40" is hex for a bit that the standard mask 22 (0x16) does not hold; the power failure
  // provides the failing exit.
  EXPECT_EQ(Run({u"/dbgmsg", u"40"}), 13);
  std::string log = Log();
  EXPECT_NE(log.find(Crlf("PrintMemoryDump...\npQmIoRequest = 0x")), std::string::npos);
  EXPECT_EQ(Run({}), 13);
  // The second run fails in the same way but without the bit. The search can only come up empty
  // because a run starts its log afresh.
  EXPECT_EQ(Log().find("PrintMemoryDump"), std::string::npos);
}

TEST_F(StartupTest, HelpPagesOnTheConsoleButNotInTheLogNorInGuiMode) {
  // The help waits at each page when standard input is a terminal, which would hang the test.
  if (::isatty(0) == 1) GTEST_SKIP() << "the pages would wait for ENTER";
  EXPECT_EQ(Run({u"/h"}), 5);
  std::string console = console_.Text();
  std::string log = Log();
  auto count = [](const std::string& text, const std::string& what) {
    int n = 0;
    for (std::size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count(console, "\nPress ENTER to continue...\n"), 4);
  EXPECT_EQ(count(log, "Press ENTER"), 0);
  // Console and log get different texts: the console names "/idnt" in the usage lines but has no
  // section for it, while the log has the section and leaves the switch out of the usage.
  EXPECT_NE(console.find("  Otpwriter64 [/h][/?][/efuse | /eeprom | /flash][/s][/r][/w]\n"), std::string::npos);
  EXPECT_NE(console.find("             [/log][/rec][/idnt]\n"), std::string::npos);
  EXPECT_EQ(console.find("\t--- Identify NIC"), std::string::npos);
  EXPECT_NE(log.find(Crlf("             [/log][/rec]\n\nOption:\n")), std::string::npos);
  EXPECT_NE(log.find(Crlf("  /rec\n   --- Recovery content from error case\n\n  /idnt\n"
                          "\t--- Identify NIC, must select one NIC adapter\n\n  /cfgsnchg\n")),
            std::string::npos);
  EXPECT_NE(log.find(Crlf("   --- Search Quelmar NIC adapters\n")), std::string::npos);
  // Every documented switch has its head line, in order.
  const char* order[] = {"/?", "/h", "/efuse", "/eeprom", "/flash", "/s", "/w", "/r", "/#", "/nodeid", "/vidpid",
                         "/twsi", "/93c46", "/93c56", "/93c66", "/eepsize", "/cfgnchg", "/manchg", "/nicmac", "/v",
                         "/vMAC", "/d", "/b", "/cfgname", "/barmac", "/mapmac", "/fmac", "/cpcfg", "/efcpeep",
                         "/effreep", "/eepfref", "/lancfg", "/swrc", "/wr", "/wr /dashfw", "/verify",
                         "/verify /dashfw", "/dump", "/erase", "/info", "/rd", "/er", "/wrs", "/rdb", "/erb", "/wrb",
                         "/fhsize", "/nchkac", "/nchkct", "/nchkcs", "/bcddev", "/log", "/rec", "/cfgsnchg", "/wrsn",
                         "/mgmtmac", "/hardrst", "/hdrst"};
  // Starting at "Option:" keeps the switches named in the usage lines above from counting as head
  // lines.
  std::size_t pos = log.find("Option:");
  for (const char* name : order) {
    std::string head = std::string("\n  ") + name;
    std::size_t next = log.find(head, pos);
    ASSERT_NE(next, std::string::npos) << name;
    // Rules out a longer name with the same beginning, such as "/verify" where "/v" is due.
    char after = log[next + head.size()];
    EXPECT_TRUE(after == '\r' || after == ' ') << name;
    // The next search starts behind this hit, so a switch that stands too early in the text is not
    // found, and the order is checked along with the presence.
    pos = next + 1;
  }

  WriteUiConfig("GUI_MODE=1\r\n");
  EXPECT_EQ(Run({u"/h"}), 5);
  EXPECT_EQ(console_.Text().find("Press ENTER"), std::string::npos);
}

// ---- UI configuration file ---------------------------------------------------------

struct UiCase {
  std::string bytes;
  // 14 stands for a file with a bad line, 0 for an accepted one.
  PG_Status code;
  std::uint32_t guiMode;
  // Stays 0 for a level of "00", which counts as not given.
  std::uint32_t levelGiven;
  std::uint32_t level;
};

TEST_F(StartupTest, UiConfigurationTable) {
  // Some less obvious rules shown by the rows: keywords match in any case and by their beginning
  // (GUI_MODEX counts), only the value 1 turns GUI mode on, and a level is hex of at most two
  // digits, so "123" gives 0x12. What a good line has set stays when a later line fails.
  const UiCase cases[] = {
      {"GUI_MODE=1\r\n", 0, 1, 0, 0},
      {" GUI_MODE = 1\r\n", 0, 1, 0, 0},
      {"GUI_MODE=01\r\n", 0, 1, 0, 0},
      {"GUI_MODE=0\r\n", 0, 0, 0, 0},
      {"GUI_MODE=2\r\n", 0, 0, 0, 0},
      {"gui_mode=1\r\n", 0, 1, 0, 0},
      {"GUI_MODEX=1\r\n", 0, 1, 0, 0},
      {"GUI_MODE=1 ; set by the front end\r\n", 0, 1, 0, 0},
      {";GUI_MODE=1\r\n", 0, 0, 0, 0},
      {"     ;GUI_MODE=1\r\n", 0, 0, 0, 0},
      {"MODEL=QML7350B\r\nNIC_NUM=2\r\nGUI_MODE=1\r\n", 0, 1, 0, 0},
      {"AUTO_PG=1\r\n", 0, 0, 0, 0},
      {"GUI\r\n", 0, 0, 0, 0},
      {"GUI_DBG_LEV=5\r\n", 0, 0, 1, 5},
      {"GUI_DBG_LEV=123\r\n", 0, 0, 1, 0x12},
      {"GUI_DBG_LEV=a8\r\n", 0, 0, 1, 0xA8},
      {"GUI_DBG_LEV=00\r\n", 0, 0, 0, 0},
      {"GUI_DBG_LEV = 10\r\n", 0, 0, 1, 0x10},
      {"GUI_DBG_LEV=G\r\n", 14, 0, 0, 0},
      {"GUI_DBG_LEV=1G\r\n", 14, 0, 0, 0},
      {"GUI_MODE=1\r\nGUI_DBG_LEV=5", 14, 1, 0, 0},  // one digit on a last line without newline
      {"GUI_DBG_LEV=\r\n", 14, 0, 0, 0},
      {"GUI_MODE=\r\n", 0, 0, 0, 0},
      {"GUI_MODE=", 14, 0, 0, 0},
      {"GUI_MODE\r\n", 14, 0, 0, 0},
      {"", 0, 0, 0, 0},
  };
  // The file is opened as "..\QmOtptoolUI.cfg", relative to the current folder, so the test has to
  // stand in x64.
  ASSERT_TRUE(plat::SetCurrentDirectory(root_ + "/x64"));
  for (const UiCase& c : cases) {
    SCOPED_TRACE(c.bytes);
    WriteUiConfig(c.bytes);
    // Zeroed memory, so a 0 expected in the table also covers fields that the parser never
    // touched.
    auto* io = static_cast<QmIoRequest*>(std::calloc(1, sizeof(QmIoRequest)));
    io->MsgMask = 22;
    std::FILE* log = std::tmpfile();
    io->LogStream = log;
    // Has to precede the parse, because it sets the name of the configuration file to open.
    otp::SelectBrandByExeName(io, u"Otpwriter64");
    console_.Clear();
    EXPECT_EQ(otp::ParseUiConfiguration(io), c.code);
    EXPECT_EQ(io->GuiMode, c.guiMode);
    EXPECT_EQ(io->GuiDbgLevGiven, c.levelGiven);
    EXPECT_EQ(io->GuiDbgLev, c.level);
    EXPECT_STREQ(io->UiKeywordTable[0].Keyword, "GUI_MODE");
    EXPECT_EQ(io->UiKeywordTable[1].Length, 11u);
    // Only code 14 prints anything, and the same text has to reach both the console and the log.
    const std::string message = c.code == 14 ? "Please check ..\\QmOtptoolUI.cfg.\n" : "";
    EXPECT_EQ(console_.Text(), message);
    EXPECT_EQ(otptest::ReadAll(log), message);
    std::fclose(log);
    std::free(io);
  }
  // A missing file is told apart from an empty one: 8 with a message here, 0 and silence in the
  // table.
  fs::remove(root_ + "/QmOtptoolUI.cfg");
  auto* io = static_cast<QmIoRequest*>(std::calloc(1, sizeof(QmIoRequest)));
  io->MsgMask = 22;
  otp::SelectBrandByExeName(io, u"Otpwriter64");
  console_.Clear();
  EXPECT_EQ(otp::ParseUiConfiguration(io), 8u);
  EXPECT_EQ(console_.Text(), "Can't open ..\\QmOtptoolUI.cfg !!\n");
  std::free(io);
}

// ---- build and brand ----------------------------------------------------------------

struct BrandCase {
  std::u16string arg0;
  // What is left of arg0 after its last slash or backslash, with the extension kept.
  std::u16string exeName;
  // 0 when the name begins with "es" in any case, otherwise 1.
  std::uint32_t mpBuild;
  std::uint32_t oem;
};

TEST(SelectBrandByExeName, BuildAndBrandFromTheName) {
  // The rows show that the brand hangs on "rvo" as the third to fifth letters, in any case and
  // counted after a leading "es". So "xxrvoTool" matches, while "Corv" and "xxrv" are too short.
  const BrandCase cases[] = {
      {u"Otpwriter64.exe", u"Otpwriter64.exe", 1, 0},
      {u"C:\\tools\\x64\\esOtpwriter64.exe", u"esOtpwriter64.exe", 0, 0},
      {u"ES_Otpwriter", u"ES_Otpwriter", 0, 0},
      {u"./x64/Es.exe", u"Es.exe", 0, 0},
      {u"CorvoOtpwriter64", u"CorvoOtpwriter64", 1, 1},
      {u"corvo", u"corvo", 1, 1},
      {u"esCORVOtool", u"esCORVOtool", 0, 1},
      {u"xxrvoTool", u"xxrvoTool", 1, 1},
      {u"/opt/x64/ESCorvo", u"ESCorvo", 0, 1},
      {u"Corv", u"Corv", 1, 0},
      {u"xxrv", u"xxrv", 1, 0},
      {u"e", u"e", 1, 0},
      {u"", u"", 1, 0},
  };
  for (const BrandCase& c : cases) {
    SCOPED_TRACE(plat::Utf16ToUtf8(c.arg0));
    auto* io = static_cast<QmIoRequest*>(std::calloc(1, sizeof(QmIoRequest)));
    EXPECT_EQ(otp::SelectBrandByExeName(io, c.arg0.c_str()), 0u);
    EXPECT_EQ(std::u16string(io->ExeName), c.exeName);
    EXPECT_EQ(io->MpBuild, c.mpBuild);
    EXPECT_EQ(io->OemBrand, c.oem);
    EXPECT_EQ(std::u16string(io->BrandName), c.oem ? u"Corvo" : u"Quelmar");
    EXPECT_STREQ(io->UiCfgFileName, c.oem ? "..\\CorvoOtptoolUI.cfg" : "..\\QmOtptoolUI.cfg");
    EXPECT_EQ(std::u16string(io->BannerLine),
              c.oem ? u"     Tolvan 2.5 Gigabit Family Ethernet Controller                     "
                    : u"     Quelmar USB FE/GbE/2.5GbE Family Ethernet Controller              ");
    EXPECT_EQ(plat::U16Length(io->NoticeLine, 100), 71u);
    std::free(io);
  }
}

// The folders go before the cut: had the whole path been cut to 259 first, the 11 characters of
// "/very/deep/" would leave only 248 of the name.
TEST(SelectBrandByExeName, LongNamesAreCutAt259Characters) {
  std::u16string name = u"/very/deep/" + std::u16string(400, u'n');
  auto* io = static_cast<QmIoRequest*>(std::calloc(1, sizeof(QmIoRequest)));
  otp::SelectBrandByExeName(io, name.c_str());
  EXPECT_EQ(plat::U16Length(io->ExeName, otp::kMaxPath), 259u);
  EXPECT_EQ(io->ExeName[259], 0);
  std::free(io);
}

TEST(CheckNicIndex, BelowTheCountPassesOtherwiseTwo) {
  auto* io = static_cast<QmIoRequest*>(std::calloc(1, sizeof(QmIoRequest)));
  io->MsgMask = 22;
  otptest::CapturedConsole console;
  io->NicIndex = 1;
  EXPECT_EQ(otp::CheckNicIndex(io, 2), 0u);
  EXPECT_EQ(console.Text(), "");
  // Equal to the count is the first index out of range, as adapters are numbered from 0.
  io->NicIndex = 2;
  EXPECT_EQ(otp::CheckNicIndex(io, 2), 2u);
  EXPECT_EQ(console.Text(), "Invalid NIC index (2)!\n\n");
  // The largest unsigned value guards the comparison: taken as signed it would be -1 and pass as
  // below 16.
  io->NicIndex = 0xFFFFFFFFu;
  EXPECT_EQ(otp::CheckNicIndex(io, 16), 2u);
  std::free(io);
}

}  // namespace

// The tool as a process against faults of the simulated driver: refused and
// failed accesses, adapters whose identification fails, adapters that vanish
// mid-job, resets that fail; what the console, the log, the result lines, the
// exit code and the driver's state show afterwards.
#include <gtest/gtest.h>

#include <map>

#include "otpwriter/chip/tests/devctl_util.h"
#include "otpwriter/core/pg_status.h"
#include "otpwriter/core/tests/test_util.h"
#include "platform/testing/sweep_sample.h"
#include "platform/testing/table_share.h"

namespace otptest {
namespace {

class ToolFaultTest : public ToolProcessTest {
 protected:
  static std::string DemoBench() { return ReadText(std::string(QM_BENCH_DIR) + "/demo.bench"); }
};

// A register write that would run past 0xFFFF is refused without a request and
// reported like any failed access: its dump, its status line and its retry
// line, then 178.
TEST_F(ToolFaultTest, WriteRunningPastTheRegisterSpaceIsAFailedAccess) {
  ASSERT_NO_FATAL_FAILURE(StartLine(UsbBench("0x3101")));
  Mark();
  EXPECT_EQ(RunTool({"/wreg", "1", "FFFE", "4", "/#", "0"}), 178);
  const std::string want =
      "#0 DirectWrite Type = 1, Len = 4, address = FFFE, Value = \n FF FF FF FF--- Status = 0 ---\n"
      "#0 DirectWrite Rety 1 times!!! \n";
  EXPECT_NE(Stdout().find(want), std::string::npos) << Stdout();
  EXPECT_NE(ToolLog().find("address = FFFE, Value = \r\n FF FF FF FF--- Status = 0 ---\r\n"
                           "#0 DirectWrite Rety 1 times!!!\r\n"),
            std::string::npos)
      << ToolLog();
  for (const BlockRequest& b : Since()) EXPECT_FALSE(b.write && b.address >= 0xFFF0) << b.Shape();
}

// A reset command whose reset was never carried out ends with the failure, in
// its exit code and its result line, not with the 5 of a done command.
TEST_F(ToolFaultTest, FailedResetsAreFailures) {
  ASSERT_NO_FATAL_FAILURE(StartLine(UsbBench("0x3101")));
  ::setenv("QM_PROCESS_GRACE_MS", "1", 1);  // 120 devcon waits each
  struct Row {
    std::vector<std::string> args;
    const char* fault;  // control command before the run
    const char* undo;
    bool slotLine;  // the run selected an adapter range: its result line
  };
  const Row rows[] = {
      {{"/hardrst", "/#", "0", "/log"}, "fail 0 1 31 0xFF73501A", nullptr, true},
      {{"/extrst", "1", "/#", "0", "/log"}, "fail 0 1 31 0xFF73501A", nullptr, true},
      {{"/rest", "/#", "0", "/log"}, "set 0 restart_hang 1", "set 0 restart_hang 0", true},
      {{"/rest", "/#", "0", "/log", "/nchkdss"}, "set 0 restart_hang 1", "set 0 restart_hang 0", false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.args[0] + (r.args.size() > 4 ? " " + r.args[4] : ""));
    ASSERT_EQ(Ctl(r.fault), "ok");
    EXPECT_EQ(RunTool(r.args), 255) << Stdout();
    if (r.undo) {
      ASSERT_EQ(Ctl(r.undo), "ok");
    }
    const std::string log = ToolLog();
    EXPECT_NE(log.find("Windows PG Failed\r\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("#00 Result = 0xFF\r\n") != std::string::npos, r.slotLine) << log;
    EXPECT_EQ(Get("open"), "0");
  }
  ::unsetenv("QM_PROCESS_GRACE_MS");
  // Without a fault the same commands end with 5.
  EXPECT_EQ(RunTool({"/hardrst", "/#", "0"}), 5);
  EXPECT_EQ(RunTool({"/rest", "/#", "0"}), 5);
}


// An adapter whose identification fails keeps its number: a job that selects
// it ends with the identification's code in its own slot, a job that selects
// another adapter runs on that adapter, and no job ever reaches a board the
// operator did not select.
TEST_F(ToolFaultTest, AdapterWhoseIdentificationFailsKeepsItsNumber) {
  ASSERT_NO_FATAL_FAILURE(StartLine(DemoBench(), 3));
  struct Row {
    const char* fault;
    std::vector<std::string> args;
    int exit;
    const char* result;   // the result line of the run's adapter, null: none
    int programmed;       // bench adapter that entered programming mode, -1: none
  };
  const Row rows[] = {
      // The first diagnostic-mode request of adapter 0 fails.
      {"fail 0 1 31 0xFF735001", {"/#", "0", "/efuse", "/w", "/log"}, 0, "#00 Result = 0x18", -1},
      // The other adapters run their own job: no CFG file lies in the test's
      // folder, so their write ends with the open failure.
      {"fail 0 1 31 0xFF735001", {"/#", "1", "/efuse", "/w", "/log"}, 0, "#01 Result = 0x08", 1},
      {"fail 0 1 31 0xFF735001", {"/#", "2", "/efuse", "/w", "/log"}, 0, "#02 Result = 0x08", 2},
      // Every register read of adapter 0 fails during its identification.
      {"fail 0 always 31 0xFF735016", {"/#", "0", "/efuse", "/w", "/log"}, 0, nullptr, -1},
      {"fail 0 1 31 0xFF735001", {"/s", "/log"}, 5, nullptr, -1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.fault) + " " + r.args[0] + " " + r.args[1]);
    int enters[3];
    for (int i = 0; i < 3; ++i) enters[i] = std::stoi(Get("pg_enters", i));
    ASSERT_EQ(Ctl(r.fault), "ok");
    EXPECT_EQ(RunTool(r.args), r.exit) << Stdout();
    ASSERT_EQ(Ctl("clear 0"), "ok");
    const std::string out = Stdout();
    const std::string log = ToolLog();
    // Every adapter is listed in its place, the one not identified as one the
    // tool cannot work on.
    EXPECT_NE(out.find("#00 QuelMar USB GbE Family Controller (02:51:4D:10:00:01) - Not Support This Adapter!!!\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("#01 QuelMar USB GbE Family Controller #2 (02:51:4D:10:00:02) - QML7320E - "), std::string::npos);
    EXPECT_NE(out.find("#02 QuelMar USB GbE Family Controller #3 (02:51:4D:10:00:03) - QML7350B - "), std::string::npos);
    if (r.result) {
      EXPECT_NE(log.find(std::string(r.result) + "\r\n"), std::string::npos) << log;
    }
    if (r.args[1] == "0") {
      // Its own code, never a pass and never the next board's outcome.
      const std::size_t at = log.find("#00 Result = 0x");
      ASSERT_NE(at, std::string::npos) << log;
      const std::string code = log.substr(at + 15, 2);
      EXPECT_NE(code, "00");
      EXPECT_NE(code, "11");
      EXPECT_EQ(log.find("This is "), std::string::npos) << log;
    }
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(std::stoi(Get("pg_enters", i)) - enters[i], i == r.programmed ? 1 : 0) << "adapter " << i;
      EXPECT_EQ(Get("open", i), "0") << "adapter " << i;
      EXPECT_EQ(Get("diag", i), "0") << "adapter " << i;
    }
  }
}

// An "/all" run that stops at its first board: every later board keeps the
// stopping code (none reads as passed), is not entered, and gets a line that
// says it was not run and why.
TEST_F(ToolFaultTest, BoardsAfterAStoppedAllRunSayTheyWereNotRun) {
  ASSERT_NO_FATAL_FAILURE(StartLine(DemoBench(), 3));
  int enters[3];
  for (int i = 0; i < 3; ++i) enters[i] = std::stoi(Get("pg_enters", i));
  ASSERT_EQ(Ctl("fail 0 1 31 0xFF735001"), "ok");
  RunTool({"/all", "/efuse", "/r", "/log"});
  ASSERT_EQ(Ctl("clear 0"), "ok");
  const std::string out = Stdout();
  const std::string log = ToolLog();
  EXPECT_NE(log.find("#00 Result = 0x18\r\n"), std::string::npos) << log;
  EXPECT_EQ(out.find("#0 was not run"), std::string::npos) << out;
  for (int i = 1; i < 3; ++i) {
    SCOPED_TRACE(i);
    const std::string line = "#" + std::to_string(i) + " was not run: the run stopped at #0 (0x18) !!!";
    EXPECT_NE(out.find(line + "\n"), std::string::npos) << out;
    EXPECT_NE(log.find(line + "\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("#0" + std::to_string(i) + " Result = 0x18"), std::string::npos) << log;
    EXPECT_EQ(std::stoi(Get("pg_enters", i)), enters[i]);
  }
}

// An adapter whose information cannot be read while the adapters are
// searched ends the run with 0x14; the result line is that adapter's own
// slot, not the healthy board found before it.
TEST_F(ToolFaultTest, AdapterLostWhileSearchedNamesItsOwnSlot) {
  ASSERT_NO_FATAL_FAILURE(StartLine(DemoBench(), 3));
  for (const char* lost : {"1", "2"}) {
    SCOPED_TRACE(lost);
    ASSERT_EQ(Ctl(std::string("fail ") + lost + " 5 31"), "ok");
    RunTool({"/all", "/efuse", "/r", "/log"});
    ASSERT_EQ(Ctl(std::string("clear ") + lost), "ok");
    const std::string log = ToolLog();
    EXPECT_NE(log.find(std::string("#0") + lost + " Result = 0x14"), std::string::npos) << log;
    EXPECT_EQ(log.find("#00 Result = "), std::string::npos) << log;
  }
}

// Every adapter discovery opened is let go by the end of the process,
// diagnostic mode first: after the register commands, after a serial "/all"
// run that stopped before the later adapters, after a job that failed before
// programming mode. Under the sanitizer build a leaked adapter fails the exit
// code as well.
TEST_F(ToolFaultTest, NoAdapterIsLeftOpenOrInDiagnosticMode) {
  ASSERT_NO_FATAL_FAILURE(StartLine(DemoBench(), 3));
  struct Row {
    std::vector<std::string> args;
    int exit;
    const char* setting;  // control command before the run, or null
  };
  const Row rows[] = {
      {{"/rreg", "1", "E610", "4", "/#", "0"}, 5, nullptr},
      {{"/wreg", "1", "C0B8", "2", "1234", "/#", "1"}, 5, nullptr},
      {{"/rreg", "1", "E610", "4", "/all"}, 5, nullptr},
      {{"/all", "/efuse", "/w", "/log"}, 0, nullptr},  // the first job ends the run
      {{"/#", "2", "/efuse", "/r"}, 0, nullptr},
      // The driver report is unusable: the job ends before programming mode.
      {{"/#", "1", "/efuse", "/w", "/rtrnfail", "/log"}, 0, "set 1 report_version 0"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.args[0] + " " + r.args[r.args.size() - 1]);
    if (r.setting) {
      ASSERT_EQ(Ctl(r.setting), "ok");
    }
    EXPECT_EQ(RunTool(r.args), r.exit) << Stdout();
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(Get("diag", i), "0") << "adapter " << i;
      EXPECT_EQ(Get("open", i), "0") << "adapter " << i;
    }
  }
  EXPECT_EQ(Get("pla.C0B8", 1).substr(6), "3412");  // the write reached adapter 1
  EXPECT_NE(ToolLog().find("#01 Result = 0xBA"), std::string::npos) << ToolLog();
}

// The line the result printer gives a code ("" for codes without one).
std::string ResultLineOf(PG_Status code) {
  otptest::CapturedConsole quiet;
  std::FILE* f = std::tmpfile();
  ShowPgResult(code, f);
  std::string line = otptest::ReadAll(f);
  std::fclose(f);
  return line;
}

// The adapter vanishes at a request of a job, for requests spread over the
// whole job (every request with QM_FAULT_SWEEP_STRIDE=1, as scripts/fault-sweep
// runs it): the job never reads as passed, and the last error line of the log
// is the line of the code in the adapter's result line.
TEST_F(ToolFaultTest, AdapterLostAtAnyRequestGivesOneConsistentCode) {
  // Hundreds of runs: the driver's request counter, not its trace.
  ASSERT_NO_FATAL_FAILURE(StartLine(UsbBench("0x3101", "link = up\n"), 1, false));
  const std::vector<std::string> job = {"/#", "0", "/efuse", "/w", "/log"};
  const int before = std::stoi(Get("requests"));
  const int clean = RunTool(job);
  ASSERT_EQ(clean, 0) << Stdout();
  EXPECT_EQ(sim_.Violations(), "") << "the job without a fault keeps the chip's protocols";
  const std::string cleanLog = ToolLog();
  const std::size_t cleanAt = cleanLog.rfind("#00 Result = 0x");
  ASSERT_NE(cleanAt, std::string::npos) << cleanLog;
  const std::string cleanResult = cleanLog.substr(cleanAt, 17);
  const int requests = std::stoi(Get("requests")) - before;
  ASSERT_GT(requests, 20);
  std::map<std::string, int> outcomes;
  for (const std::size_t sample : plat::testing::SweepShard(plat::testing::SweepSample(
           0, static_cast<std::size_t>(requests - 1), plat::testing::SweepRuns(QM_REMOVAL_SWEEP_RUNS)))) {
    const int k = static_cast<int>(sample);
    SCOPED_TRACE("removed after request " + std::to_string(k));
    ASSERT_EQ(Ctl("remove-after 0 " + std::to_string(k)), "ok");
    const int exit = RunTool(job);
    // The adapter's restart at the end of the job brings a new device: a
    // removal counted past it never happens, and the job ends as without one.
    const bool removed = Ctl("plug 0") == "ok";
    EXPECT_GE(exit, 0) << "no crash";
    const std::string log = ToolLog();
    const std::size_t at = log.rfind("#00 Result = 0x");
    ASSERT_NE(at, std::string::npos) << log;
    const PG_Status code = static_cast<PG_Status>(std::stoul(log.substr(at + 15, 2), nullptr, 16));
    if (!removed) {
      EXPECT_EQ(log.substr(at, 17), cleanResult) << log;
      ASSERT_EQ(Ctl("clear 0"), "ok");
      continue;
    }
    EXPECT_NE(code, 0u) << log;
    const std::string line = ResultLineOf(code);
    const std::size_t lastError = log.rfind("Error (");
    if (!line.empty()) {
      ASSERT_NE(lastError, std::string::npos) << log;
      EXPECT_EQ(log.substr(lastError, line.size() - 1), line.substr(0, line.size() - 1)) << log;
    } else {
      // A code without a line: no other code's line may stand for it.
      EXPECT_EQ(lastError, std::string::npos) << log;
    }
    ++outcomes[log.substr(at, 17)];
  }
  for (const auto& [result, count] : outcomes) std::printf("[ sweep    ] %s  %d runs\n", result.c_str(), count);
  std::printf("[ sweep    ] without a fault: %s, %d requests\n", cleanResult.c_str(), requests);
}


// Every read and write of the PLA configuration switch (0xE81C, also the
// flash interface's) a clean job sends, failed in turn (a read with all its
// retries). A switch that does not open ends the job with a failure in its
// result line (only the dummy-bit check, a warning, goes on without the
// fuse, and a job for another medium without the flash), a switch that does not close leaves the job's result as it was, and
// no run sends the chip a command it refuses.
TEST_F(ToolFaultTest, FailedConfigurationSwitchNeverPassesAJob) {
  struct Row {
    const char* name;
    std::string bench;
    std::vector<std::string> args;
  };
  const Row rows[] = {
      {"efuse read", UsbBench("0x3101", "packaging = 3\nlink = up\n"), {"/#", "0", "/efuse", "/r", "/log"}},
      {"eeprom read", UsbBench("0x3001", "eeprom = 93c56\n"), {"/#", "0", "/eeprom", "/r", "/93C56", "/log"}},
  };
  auto resultOf = [this]() {
    const std::string log = ToolLog();
    const std::size_t at = log.rfind("#00 Result = 0x");
    return at == std::string::npos ? std::string("none") : log.substr(at, 17);
  };
  // The register-block requests among trace lines that the driver's
  // `fail-after` counts: all but those that read the chip version (0xE612).
  auto countedBlocks = [](const std::vector<std::string>& lines, std::size_t from) {
    std::vector<BlockRequest> out;
    for (const BlockRequest& b : BlockRequests(lines, from))
      if (!(b.space == 1 && b.address <= 0xE612 && b.address + b.length > 0xE612)) out.push_back(b);
    return out;
  };
  auto isSwitch = [](const BlockRequest& b) {
    // The switch reads its byte and writes it back with that byte's enable.
    return b.space == 1 && b.address == 0xE81C && (b.write ? b.mask == 0x01 || b.length == 1 : b.length == 1);
  };
  std::size_t rowIndex = 0;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ASSERT_NO_FATAL_FAILURE(StartLine(r.bench));
    // The first run after the start finds the adapter as the driver brings
    // it up; the second shows the requests every later run sends.
    ASSERT_EQ(RunTool(r.args), 0) << Stdout();
    Mark();
    ASSERT_EQ(RunTool(r.args), 0) << Stdout();
    const std::string clean = resultOf();
    ASSERT_EQ(clean, "#00 Result = 0x00") << ToolLog();
    ASSERT_EQ(sim_.Violations(), "");
    // The switch's requests by their index among the counted requests; a
    // read belongs to the write that follows it.
    struct Switch {
      std::size_t index;
      bool write;
      bool enable = false;
    };
    std::vector<Switch> switches;
    const std::vector<BlockRequest> blocks = countedBlocks(sim_.TraceLines(), mark_);
    for (std::size_t i = 0; i < blocks.size(); ++i) {
      if (!isSwitch(blocks[i])) continue;
      switches.push_back({i, blocks[i].write});
      if (!blocks[i].write) continue;
      ASSERT_FALSE(blocks[i].data.empty());
      const bool enable = (blocks[i].data[0] & 0xC0) == 0xC0;
      for (auto s = switches.rbegin(); s != switches.rend(); ++s) {
        if (s != switches.rbegin() && s->write) break;
        s->enable = enable;
      }
    }
    ASSERT_GE(switches.size(), 4u) << "the job opens and closes the access";
    int enables = 0;
    for (const Switch& sw : switches) {
      enables += sw.enable && sw.write;
      if (!plat::testing::TableShareKeeps(rowIndex++)) continue;
      SCOPED_TRACE(::testing::Message() << (sw.enable ? "enable " : "disable ") << (sw.write ? "write" : "read")
                                        << " at request " << sw.index);
      const int failures = sw.write ? 1 : otp::kReadAttempts;
      ASSERT_EQ(Ctl("fail-after 0 " + std::to_string(sw.index) + " " + std::to_string(failures) + " 31"), "ok");
      Mark();
      const std::string violations = sim_.Violations();
      const int exit = RunTool(r.args);
      const std::vector<BlockRequest> ran = countedBlocks(sim_.TraceLines(), mark_);
      ASSERT_LT(sw.index, ran.size());
      ASSERT_TRUE(isSwitch(ran[sw.index])) << "the fault met the switch: " << ran[sw.index].Shape();
      ASSERT_EQ(ran[sw.index].write, sw.write);
      ASSERT_FALSE(ran[sw.index].ok);
      EXPECT_GE(exit, 0) << "no crash";
      const std::string result = resultOf();
      if (!sw.enable) {
        EXPECT_EQ(result, clean) << Stdout();
      } else if (Stdout().find("Check Efuse dummy bit failed!!!") == std::string::npos &&
                 Stdout().find("#0 FlashConfigEnable fail!!!") == std::string::npos) {
        EXPECT_NE(result, clean) << Stdout();
      }
      EXPECT_EQ(sim_.Violations(), violations) << Stdout();
      ASSERT_EQ(Ctl("clear 0"), "ok");
    }
    EXPECT_GE(enables, 2);
    std::printf("[ switch   ] %s: %zu requests of the switch\n", r.name, switches.size());
    StopSim();
  }
}

}  // namespace
}  // namespace otptest

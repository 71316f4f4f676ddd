// The tool as a process against faults of the simulated driver: refused and
// failed accesses, adapters whose identification fails, adapters that vanish
// mid-job, resets that fail; what the console, the log, the result lines, the
// exit code and the driver's state show afterwards.
#include <gtest/gtest.h>

#include "otpwriter/chip/tests/devctl_util.h"

namespace otptest {
namespace {

class ToolFaultTest : public ToolProcessTest {};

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

}  // namespace
}  // namespace otptest

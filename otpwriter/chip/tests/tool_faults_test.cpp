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

}  // namespace
}  // namespace otptest

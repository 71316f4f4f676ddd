// The driver package of a line host as the simulated host installs it
// (qm-oeminf, which scripts/with-sim runs): it passes the driver-installation
// check for every kind of adapter, on every operating-system code.
#include <gtest/gtest.h>

#include <cstdlib>

#include "otpwriter/chip/host_checks.h"
#include "otpwriter/chip/tests/devctl_util.h"

namespace otptest {
namespace {

using namespace otp;

class LineHostTest : public DevCtlTest {};

TEST_F(LineHostTest, VendorPackagePassesTheInstallCheckForEveryAdapter) {
  // Adapter order matters: the rows below address these entries by index, and only the third has
  // its own vendor ID and the oemusb service.
  const std::string bench = UsbBench("0x3105", "service = qmusb\n") + UsbBench("0x2001") +
                            UsbBench("0x3102", "vendor_id = 0x17EF\nservice = oemusb\n");
  ASSERT_NO_FATAL_FAILURE(Start(bench, 3));
  ASSERT_NO_FATAL_FAILURE(FillAdapterInfo(3));
  const std::string benchFile = sim_.Root() + "/line.bench";
  // The temporary stream closes at the end of this statement, so the bench text is on disk before
  // the command below reads it.
  std::ofstream(benchFile) << bench;
  const std::string cmd = std::string(QM_OEMINF_EXE) + " " + sim_.WindowsDir() + "/INF " + benchFile;
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  struct Row {
    int adapter;
    std::uint32_t chip;
    bool oem;
  };
  // Three adapters times codes 4 to 8 make 15 checks, all against the one package installed above.
  for (const Row& r : {Row{0, 0x3105, false}, Row{1, 0x2001, false}, Row{2, 0x3102, true}}) {
    for (std::uint32_t os = 4; os <= 8; ++os) {
      SCOPED_TRACE(r.chip);
      SCOPED_TRACE(os);
      SetChip(r.chip, r.adapter);
      io_->Caps.HwSuppOemDriver = r.oem ? 1 : 0;
      io_->DriverVersion = 0xA0001;
      // Emptied on each pass, so the console searches below see only this combination's output.
      console_.Clear();
      // Starts at 0, so the 1 expected below must come from the call.
      int dateOk = 0;
      // Here 1 means passed, unlike the PG_Status steps, where 0 is success.
      EXPECT_EQ(CheckDriverInstall(io_.get(), A(r.adapter), &dateOk, os), 1);
      EXPECT_EQ(dateOk, 1);
      EXPECT_EQ(io_->SuppPGMode, 1u);
      EXPECT_EQ(Console().find("Inbox Driver"), std::string::npos) << Console();
      EXPECT_NE(Console().find(" Count = 0, CatalogFile = "), std::string::npos) << Console();
      // The catalog name is checked only for adapter 2 at codes 6 and 7.
      if (r.oem && os >= 6 && os <= 7) {
        EXPECT_NE(Console().find("CatalogFile = oemqm"), std::string::npos) << Console();
      }
    }
  }
}

}  // namespace
}  // namespace otptest

// The fixture of the scans with the real tool against the simulated driver
// (scan_test.cpp, and the figures of perf/ui_figures.cpp): the tool in the
// dialog's folder, the UI configuration as after start-up, the chip's CFG,
// and a driver each test starts on its bench.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "otptoolui/logic/platform_ports.h"
#include "otptoolui/tests/fixture.h"
#include "platform/process.h"
#include "platform/testing/sim_harness.h"

namespace otpui::testing {

// Adapter `i` of a bench of hubs with four ports each.
inline std::string UsbAdapter(int i,
                              const std::string& extra = "model = 0x0201\nchip_code = 0x3101\npackaging = 3\n") {
  return Format("[adapter]\nbus = usb\nmac = 02:51:4D:30:00:%02X\nhub = %d\nport = %d\n", i + 1, 1 + i / 4, 1 + i % 4) +
         extra + "\n";
}

class ScanFixture : public UiFixture {
 protected:
  void SetUp() override {
    UiFixture::SetUp();
    plat::testing::SetProcessWaitGrace(20000);
    std::filesystem::copy_file(QM_OTPWRITER, root_ + "/x64/Otpwriter64");
    // As after start-up: the tool runs in GUI mode and leaves the driver option alone.
    WriteFile("QmOtptoolUI.cfg", std::string(kDefaultUiCfg) + "GUI_MODE = 1\r\n");
    // The dialog is not initialised here: its medium is EEPROM-Auto.
    WriteFile("x64/EE7320BvA.CFG", FullCfg());
  }
  void TearDown() override {
    dialog_.reset();
    // The tool's searches keep the chip's protocols.
    EXPECT_EQ(sim_.Violations(), "") << "protocol faults counted by the driver";
    sim_.Stop();
    plat::testing::SetProcessWaitGrace(3000);
    UiFixture::TearDown();
  }
  // Starts the driver on `bench` (a file, or the bench's text) and makes the dialog.
  bool Start(const std::string& bench, bool file = false) {
    bool ok = file ? sim_.StartWithBenchFile(bench) : sim_.StartWithBench(bench);
    EXPECT_TRUE(ok) << sim_.Error();
    dialog_ = std::make_unique<Dialog>(ui, real_, host, root_);
    return ok;
  }

  plat::testing::SimHarness sim_;
  PlatformToolRunner real_;
};

}  // namespace otpui::testing

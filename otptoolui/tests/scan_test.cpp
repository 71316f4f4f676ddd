// Scans with the real tool against the simulated driver, and the driver
// option kept in the registry store. (A scan's time on the UI thread is a
// figure: perf/ui_figures.)
#include "otptoolui/logic/messages.h"
#include "otptoolui/logic/platform_ports.h"
#include "otptoolui/tests/scan_fixture.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/testing/sim_harness.h"
#include "platform/utf16.h"

namespace otpui::testing {
namespace {

class Scan : public ScanFixture {
 protected:
  std::uint32_t DrvOption(const std::string& service, bool parameters) {
    std::u16string path = u"SYSTEM\\CurrentControlSet\\Services\\" + plat::Utf8ToUtf16(service);
    if (parameters) path += u"\\Parameters";
    plat::HKEY key = nullptr;
    if (plat::RegOpenKeyExW(plat::HKEY_LOCAL_MACHINE, path.c_str(), &key) != 0) return 0xDEAD;
    std::uint32_t type = 0, value = 0, size = 4;
    long rc = plat::RegQueryValueExW(key, u"DrvOption", &type, reinterpret_cast<std::uint8_t*>(&value), &size);
    plat::RegCloseKey(key);
    return rc == 0 ? value : 0xDEAD;
  }
};

TEST_F(Scan, DemoBenchGivesItsThreeAdapters) {
  ASSERT_TRUE(Start(QM_BENCH_DIR "/demo.bench", true));
  const int before = dialog_->ToolStarts();
  dialog_->ScanAdapters();
  const auto& rows = dialog_->Adapters();
  ASSERT_EQ(dialog_->AdapterCount(), 3);
  EXPECT_EQ(rows[0].model, "QML7320BvA");
  EXPECT_EQ(rows[0].mac, "02:51:4D:10:00:01");
  EXPECT_EQ(rows[0].serial, "12 A6 F8");
  EXPECT_EQ(rows[0].packaging, 3);
  EXPECT_EQ(rows[1].model, "QML7320E");
  EXPECT_EQ(rows[2].model, "QML7350B");
  EXPECT_EQ(rows[2].serial, "N/A");
  EXPECT_TRUE(dialog_->MixedModels());
  EXPECT_EQ(dialog_->UsableCount(), 3);
  EXPECT_EQ(ui.ComboItem(IDC_DEVICE_SELECT, 1), "00 QML7320BvA (02:51:4D:10:00:01)");
  EXPECT_EQ(ui.ComboSelection(IDC_DEVICE_SELECT), 0);
  EXPECT_TRUE(ui.Enabled(IDC_PROGRAM));
  // The demo's service "qmusbcx" is never changed: no reset, two starts.
  EXPECT_EQ(dialog_->ToolStarts() - before, 2);
  EXPECT_EQ(DrvOption("qmusbcx", false), 1u);
}

TEST_F(Scan, SixteenAdaptersAndOneTheToolRefuses) {
  std::string bench;
  for (int i = 0; i < 15; ++i) bench += UsbAdapter(i);
  bench += UsbAdapter(15, "model = 0x0201\nchip_code = 0x3101\nnewer_rev = 1\n");
  ASSERT_TRUE(Start(bench));
  ui.ExpectBox(msg::kNotSupportCard);
  dialog_->ScanAdapters();
  ASSERT_EQ(dialog_->AdapterCount(), 16);
  EXPECT_EQ(dialog_->Adapters()[15].model, "NotSupportThisAdapter!!!");
  EXPECT_EQ(dialog_->Adapters()[12].mac, "02:51:4D:30:00:0D");
  EXPECT_EQ(ui.ComboCount(IDC_DEVICE_SELECT), 17);
  EXPECT_TRUE(dialog_->MixedModels());
}

TEST_F(Scan, TwelveAdaptersOnTheDialogList) {
  std::string bench;
  for (int i = 0; i < 12; ++i) bench += UsbAdapter(i);
  ASSERT_TRUE(Start(bench));
  dialog_->ScanAdapters();
  ASSERT_EQ(dialog_->AdapterCount(), 12);
  EXPECT_EQ(ui.ComboItem(IDC_DEVICE_SELECT, 11), "10 QML7320BvA (02:51:4D:30:00:0B)");
  EXPECT_FALSE(dialog_->MixedModels());
}

// The bench's adapters are given by their registers alone: their version
// value names chip 0x3004 and no option register picks a model other than
// its first, and no eFuse sits behind them (the write counter reads no run).
// Each is listed in its place, four hubs of four; the line's folder holds no
// CFG file of their model.
TEST_F(Scan, SixteenBenchAsShippedListsItsSixteenAdapters) {
  ASSERT_TRUE(Start(QM_BENCH_DIR "/sixteen.bench", true));
  ui.ExpectBox(msg::kCfgLoad);
  dialog_->ScanAdapters();
  ASSERT_EQ(dialog_->AdapterCount(), 16);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(dialog_->Adapters()[static_cast<std::size_t>(i)].model, "QML7320vC") << i;
  EXPECT_EQ(dialog_->Adapters()[5].mac, "02:51:4D:20:00:06");
  EXPECT_EQ(dialog_->UsableCount(), 16);
  ASSERT_EQ(ui.ComboCount(IDC_DEVICE_SELECT), 17);
  EXPECT_EQ(ui.ComboItem(IDC_DEVICE_SELECT, 16), "15 QML7320vC (02:51:4D:20:00:10)");
  EXPECT_FALSE(dialog_->MixedModels());
}

TEST_F(Scan, DriverOptionRaisedOnceAndRestoredAtExit) {
  std::string bench;
  for (int i = 0; i < 2; ++i)
    bench += UsbAdapter(i, "model = 0x0201\nchip_code = 0x3101\npackaging = 3\nservice = qmusb\ndrv_option = 2\n"
                           "param_drv_option = 4\n");
  ASSERT_TRUE(Start(bench));
  ASSERT_EQ(DrvOption("qmusb", false), 2u);
  int starts = dialog_->ToolStarts();
  dialog_->ScanAdapters();
  EXPECT_EQ(DrvOption("qmusb", false), 3u);
  EXPECT_EQ(DrvOption("qmusb", true), 5u);
  EXPECT_EQ(dialog_->ToolStarts() - starts, 3);  // service keys, reset, search
  ASSERT_EQ(dialog_->ServiceKeys().size(), 1u);
  EXPECT_EQ(dialog_->ServiceKeys()[0].saved[0], 2u);
  EXPECT_EQ(dialog_->ServiceKeys()[0].saved[1], 4u);

  starts = dialog_->ToolStarts();
  dialog_->ScanAdapters();
  EXPECT_EQ(dialog_->ToolStarts() - starts, 2);  // nothing raised: no reset
  EXPECT_EQ(dialog_->ServiceKeys()[0].saved[0], 2u);

  starts = dialog_->ToolStarts();
  dialog_->OnExit();
  EXPECT_EQ(DrvOption("qmusb", false), 2u);
  EXPECT_EQ(DrvOption("qmusb", true), 4u);
  EXPECT_EQ(dialog_->ToolStarts() - starts, 1);  // the reset
  EXPECT_TRUE(ui.Ended());
}

TEST_F(Scan, RegistryFailureResetsAndOldWindowsDoesNothing) {
  const std::string bench =
      UsbAdapter(0, "model = 0x0201\nchip_code = 0x3101\npackaging = 3\nservice = qmusb\ndrv_option = 3\n");
  ASSERT_TRUE(Start(bench));
  plat::testing::InjectRegistryFailure(plat::testing::RegOp::kQueryInfo, 5, 1);
  int starts = dialog_->ToolStarts();
  dialog_->ScanAdapters();
  plat::testing::ClearRegistryFailures();
  EXPECT_EQ(dialog_->ToolStarts() - starts, 3);  // the failed query resets the adapters

  // A failed write of a value to raise: the adapters are reset all the same.
  dialog_.reset();
  sim_.Control("set 0 drv_option 2");
  dialog_ = std::make_unique<Dialog>(ui, real_, host, root_);
  plat::testing::InjectRegistryFailure(plat::testing::RegOp::kSetValue, 5, 1);
  starts = dialog_->ToolStarts();
  dialog_->ScanAdapters();
  plat::testing::ClearRegistryFailures();
  EXPECT_EQ(dialog_->ToolStarts() - starts, 3);
  EXPECT_EQ(DrvOption("qmusb", false), 2u);

  // Missing values are never created.
  EXPECT_EQ(DrvOption("qmusb", true), 0xDEADu);

  ::setenv("QM_OS_VERSION", "6.1", 1);
  starts = dialog_->ToolStarts();
  dialog_->ScanAdapters();
  EXPECT_EQ(dialog_->ToolStarts() - starts, 1);  // the search only
  EXPECT_EQ(dialog_->RestoreDriverOption(), 1);
  ::unsetenv("QM_OS_VERSION");
}

}  // namespace
}  // namespace otpui::testing

// Programming mode, instruction SRAM, DASH firmware: golden request traces per
// chip group and the edge cases of the sequences, against the simulated driver.
#include <gtest/gtest.h>

#include "otpwriter/chip/dash_fw.h"
#include "otpwriter/chip/device_steps.h"
#include "otpwriter/chip/isram.h"
#include "otpwriter/chip/pg_mode.h"
#include "otpwriter/chip/tests/devctl_util.h"

namespace otptest {
namespace {

using namespace otp;

// The job steps of these tests: the device-control operations, and an adapter
// reset that only closes (the restart has its own tests).
PG_Status CloseOnly(QmIoRequest* io, PgAdapter* a, std::uint32_t) { return APIDisQlmDiagEndAPIClose(io, a); }
const JobSteps& Steps() {
  static const JobSteps s = [] {
    JobSteps j = DeviceJobSteps(DefaultJobSteps());
    j.ResetQlmAdapter = CloseOnly;
    return j;
  }();
  return s;
}

struct GroupCase {
  const char* name;
  const char* chip;
  std::uint32_t code;
  const char* extra;
};

class GoldenTest : public DevCtlTest, public ::testing::WithParamInterface<GroupCase> {};

// Entry and exit of programming mode for an eFuse write job, link up at entry.
TEST_P(GoldenTest, EnterAndLeaveProgrammingMode) {
  const GroupCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(Start(UsbBench(c.chip, c.extra)));
  SetChip(c.code);
  io_->JobOps = &Steps();
  io_->SuppPGMode = 1;
  io_->PgTarget = kTargetEfuse;
  io_->PgAction = 7;
  io_->SwAutoloadPending = 1;
  A()->BcdDevID = 0x3000;
  Mark();
  const std::uint64_t t0 = plat::testing::SleptMilliseconds();
  EXPECT_EQ(EnterPGMode(io_.get(), A()), 0u);
  const std::uint64_t entryMs = plat::testing::SleptMilliseconds() - t0;
  // The PHY is powered down: the link stays down.
  EXPECT_EQ(Get("link"), "down");
  std::vector<std::string> lines = Requests();
  lines.push_back("-- leave");
  Mark();
  EXPECT_EQ(LeavePGMode(io_.get(), A()), 0u);
  for (const std::string& l : Requests()) lines.push_back(l);
  ExpectGolden(std::string("pg_") + c.name, lines);
  EXPECT_EQ(Get("pg_enters"), "1");
  EXPECT_EQ(Get("pg_leaves"), "1");
  EXPECT_EQ(A()->HandleOpen, 0u);
  // Powered up again at exit: the link renegotiates.
  EXPECT_EQ(Get("link_drops"), "2");
  RecordProperty("entry_ms", static_cast<int>(entryMs));
}

INSTANTIATE_TEST_SUITE_P(
    Groups, GoldenTest,
    ::testing::Values(GroupCase{"fe_2001", "0x2001", 0x2001, ""}, GroupCase{"gbe_3001", "0x3001", 0x3001, ""},
                      GroupCase{"gbe_3003", "0x3003", 0x3003, ""}, GroupCase{"gbe_3005", "0x3005", 0x3005, ""},
                      GroupCase{"gbe_3101", "0x3101", 0x3101, ""}, GroupCase{"gbe_3104", "0x3104", 0x3104, ""},
                      GroupCase{"gbe_3105", "0x3105", 0x3105, ""}, GroupCase{"gbe_3201", "0x3201", 0x3201, ""},
                      GroupCase{"gbe_4001", "0x4001", 0x4001, ""}, GroupCase{"g25_4101", "0x4101", 0x4101, ""},
                      GroupCase{"dash_4003", "0x4003", 0x4003, "dash = 1\ndash_fw = 1\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- the link wait ---------------------------------------------------------------

TEST_F(DevCtlTest, LinkDownAtEntryCostsOneQueryAndNoSleep) {
  ASSERT_NO_FATAL_FAILURE(Start(UsbBench("0x3003", "link = down\n")));
  SetChip(0x3003);
  io_->CurChipFamily = kFamilyDash;  // only the link wait runs
  const std::uint64_t t0 = plat::testing::SleptMilliseconds();
  Mark();
  EnterPGMode(io_.get(), A());
  EXPECT_EQ(Requests(), std::vector<std::string>{"OID 00010114"});
  EXPECT_EQ(plat::testing::SleptMilliseconds() - t0, 0u);
}

TEST_F(DevCtlTest, LinkUpThroughoutCosts20QueriesTwoSecondsAndOneNote) {
  ASSERT_NO_FATAL_FAILURE(Start(UsbBench("0x3003", "link_up_after = never\n")));
  SetChip(0x3003);
  io_->CurChipFamily = kFamilyDash;
  const std::uint64_t t0 = plat::testing::SleptMilliseconds();
  Mark();
  EnterPGMode(io_.get(), A());
  EXPECT_EQ(Requests().size(), 20u);
  EXPECT_EQ(plat::testing::SleptMilliseconds() - t0, 2000u);
  const std::string text = Console();
  EXPECT_NE(text.find(" Unplug LAN cable is preferred\n"), std::string::npos);
  EXPECT_EQ(text.find(" Unplug LAN cable is preferred\n"), text.rfind(" Unplug LAN cable is preferred\n"));
}

// ---- chunked writes -------------------------------------------------------------

TEST_F(DevCtlTest, PatchImageChunksOf64EndWithA48ByteRemainder) {
  ASSERT_NO_FATAL_FAILURE(Start(UsbBench("0x3001")));
  SetChip(0x3001);
  io_->MaxRegSizeRW = 64;
  Mark();
  ASSERT_EQ(QM_PLA_ISRAM_SubmitPatchCode(io_.get(), A()), 0u);
  std::vector<std::string> shapes;
  for (const BlockRequest& r : Since()) shapes.push_back(r.Shape());
  EXPECT_EQ(shapes, (std::vector<std::string>{"W1:F800/64/FF", "W1:F840/64/FF", "W1:F880/64/FF", "W1:F8C0/64/FF",
                                              "W1:F900/64/FF", "W1:F940/48/FF"}));
  // What arrived is the image, byte for byte.
  const auto image = IsramImage(0x3001, false);
  ASSERT_EQ(image.size(), 368u);
  EXPECT_EQ(Get("pla.F940"), [&] {
    char b[16];
    std::snprintf(b, sizeof b, "0x%02X%02X%02X%02X", image[323], image[322], image[321], image[320]);
    return std::string(b);
  }());
}

TEST_F(DevCtlTest, ImageSizesAndOneWriteWithTheDefaultSize) {
  EXPECT_EQ(IsramImage(0x1001, false).size(), 360u);
  EXPECT_EQ(IsramImage(0x3003, false).size(), 368u);
  EXPECT_EQ(IsramImage(0x3004, false).size(), 364u);
  EXPECT_EQ(IsramImage(0x3003, true).size(), 138u);
  EXPECT_TRUE(IsramImage(0x3101, false).empty());
  ASSERT_NO_FATAL_FAILURE(Start(UsbBench("0x3004")));
  SetChip(0x3004);
  Mark();
  ASSERT_EQ(QM_PLA_ISRAM_SubmitPatchCode(io_.get(), A()), 0u);
  EXPECT_EQ(Shapes(Since()), std::vector<std::string>{"W1:F800/364/FF"});
}

TEST_F(DevCtlTest, ClearNicDMemChunks) {
  struct Case {
    const char* chip;
    std::uint32_t code;
    std::size_t chunks;
    std::string last;
  };
  for (const Case& c : {Case{"0x4001", 0x4001, 48, "W0:9BC0/64/FF"}, Case{"0x3101", 0x3101, 9, "W0:C6F8/4/01"}}) {
    ASSERT_NO_FATAL_FAILURE(Start(UsbBench(c.chip)));
    SetChip(c.code);
    io_->MaxRegSizeRW = 64;
    Mark();
    ASSERT_EQ(ClearNicDMem(io_.get(), A()), 0u);
    auto r = Since();
    ASSERT_EQ(r.size(), c.chunks) << c.chip;
    EXPECT_EQ(r.back().Shape(), c.last) << c.chip;
    for (std::size_t i = 0; i + 1 < r.size(); ++i) EXPECT_EQ(r[i].length, 64u);
    StopSim();
  }
}

TEST_F(DevCtlTest, UnlistedChipGetsNoControlWrites) {
  ASSERT_NO_FATAL_FAILURE(Start(UsbBench("0x3001")));
  SetChip(0x3001);
  io_->CurChipType = 0x2FFF;  // a code outside every list
  Mark();
  EXPECT_EQ(DisableTxRxFlow(io_.get(), A()), 0u);
  EXPECT_EQ(ClearNicDMem(io_.get(), A()), 0u);
  EXPECT_EQ(EnableMcuRegMask(io_.get(), A()), 0u);
  EXPECT_EQ(SWAutoload(io_.get(), A()), 0u);
  EXPECT_TRUE(Requests().empty());
  EXPECT_NE(Console().find("#0 Bypass SWAutoload\n"), std::string::npos);
}

// A poll read that fails ends the wait like a time-out: its note, then the
// sequence's failure line and 178. The clean run's requests give the index of
// the poll read that the removal of the device makes fail.
TEST_F(DevCtlTest, FailedPollReadPrintsItsNoteBeforeTheFlowFailure) {
  struct Case {
    const char* link;
    std::uint16_t polled;  // PLA register of the failing poll read
    int skipReads;         // reads of that register to let pass first
    const char* note;
  };
  const Case cases[] = {
      {"up", 0xE610, 0, "#0 Tx FiFo not empty.\n"},
      {"up", 0xE84C, 1, "#0 Rx FiFo not empty.\n"},
      {"down", 0xE810, 0, "#0 MAC rst fail.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    // Both transmit bits set: the Tx wait ends at its first poll.
    const std::string extra = std::string("link = ") + c.link + "\npla.E610 = 0x00000800\npla.E84C = 0x30000000\n";
    ASSERT_NO_FATAL_FAILURE(Start(UsbBench("0x3101", extra)));
    SetChip(0x3101);
    Mark();
    ASSERT_EQ(DisableTxRxFlow(io_.get(), A()), 0u);
    std::size_t index = 0;
    int seen = 0;
    const auto lines = sim_.TraceLines();
    for (std::size_t i = mark_; i < lines.size(); ++i) {
      auto b = BlockRequests({lines[i]});
      if (!b.empty() && !b[0].write && b[0].space == 1 && b[0].address == c.polled && seen++ == c.skipReads) {
        index = i - mark_;
        break;
      }
    }
    ASSERT_GT(index, 0u);
    ASSERT_EQ(Ctl("remove-after 0 " + std::to_string(index)), "ok");
    console_.Clear();
    EXPECT_EQ(DisableTxRxFlow(io_.get(), A()), PG_STATUS_REG_ACCESS);
    const std::string out = Console();
    const std::size_t note = out.find(c.note);
    const std::size_t failure = out.find("#0 Disable TxRx Flow fail!!!\n");
    ASSERT_NE(note, std::string::npos) << out;
    ASSERT_NE(failure, std::string::npos) << out;
    EXPECT_LT(note, failure);
    EXPECT_NE(Log().find("#0 Disable TxRx Flow Fail!!!\n"), std::string::npos);
    StopSim();
  }
}

// ---- instruction SRAM -----------------------------------------------------------

TEST_F(DevCtlTest, ChkfkicReadsBackEveryPatchWriteOf3003) {
  ASSERT_NO_FATAL_FAILURE(Start(UsbBench("0x3003")));
  SetChip(0x3003);
  io_->ChkfkicFlag = 1;
  io_->PgTarget = kTargetFlash;
  Mark();
  ASSERT_EQ(QM_ISRAM_SubmitPatchCode(io_.get(), A()), 0u);
  std::vector<std::string> after;
  bool started = false;
  for (const BlockRequest& r : Since()) {
    if (r.address == 0xF800 && r.write) started = true;
    if (started) after.push_back(r.Shape());
  }
  // USB image, PLA image, 10 USB breakpoint registers, PLA BP_BA, BP_0, BP_EN:
  // each written and read back.
  ASSERT_EQ(after.size(), 2u * (2 + 10 + 3));
  for (std::size_t i = 0; i < after.size(); i += 2) EXPECT_EQ(after[i][0], 'W') << after[i];
  for (std::size_t i = 1; i < after.size(); i += 2) EXPECT_EQ(after[i][0], 'R') << after[i];
  EXPECT_EQ(Get("usb.FC38"), "0x0000001F");
  EXPECT_EQ(Get("pla.FC38"), "0x00000001");
  EXPECT_EQ(io_->FakeChip, 0u);
}

TEST_F(DevCtlTest, FailedReadBackMarksAFakeChip) {
  ASSERT_NO_FATAL_FAILURE(Start(UsbBench("0x3003")));
  SetChip(0x3003);
  io_->ChkfkicFlag = 1;
  ASSERT_EQ(Ctl("fail 0 always 31 0xFF735016"), "ok");
  EXPECT_EQ(QM_USB_ISRAM_SubmitPatchCode(io_.get(), A()), 180u);
  ASSERT_EQ(Ctl("clear 0"), "ok");
  // Through the whole submit: the backup and clearing read nothing on 0x3003
  // except the MCU wait, which fails first with 255.
  ASSERT_EQ(Ctl("fail 0 always 31 0xFF735016"), "ok");
  EXPECT_EQ(QM_ISRAM_SubmitPatchCode(io_.get(), A()), 255u);
  EXPECT_EQ(io_->FakeChip, 0u);
}

TEST_F(DevCtlTest, NpacodeStillClearsTheBreakpointsButWritesNoImage) {
  ASSERT_NO_FATAL_FAILURE(Start(UsbBench("0x3003", "usb.FC28:2 = 0x1234\n")));
  SetChip(0x3003);
  io_->NpacodeFlag = 1;
  Mark();
  ASSERT_EQ(QM_ISRAM_SubmitPatchCode(io_.get(), A()), 0u);
  for (const BlockRequest& r : Since()) EXPECT_NE(r.address, 0xF800) << r.Shape();
  EXPECT_EQ(Get("usb.FC28"), "0x00000000");
  EXPECT_NE(Console().find("#0 Skip submit patch code...\n"), std::string::npos);
}

TEST_F(DevCtlTest, McuBusyAtBreakpointClearingGives255WithoutWriting) {
  ASSERT_NO_FATAL_FAILURE(Start(UsbBench("0x3002", "mcu_busy = never\npla.FC28:2 = 0x4321\n")));
  SetChip(0x3002);
  Mark();
  const std::uint64_t t0 = plat::testing::SleptMilliseconds();
  EXPECT_EQ(QM_ISRAM_DisableBP(io_.get(), A()), 255u);
  EXPECT_EQ(plat::testing::SleptMilliseconds() - t0, 200u);
  for (const BlockRequest& r : Since()) EXPECT_FALSE(r.write) << r.Shape();
  EXPECT_EQ(Get("pla.FC28"), "0x00004321");
}

TEST_F(DevCtlTest, ChipWithoutImageClearsBothPendingFlags) {
  ASSERT_NO_FATAL_FAILURE(Start(UsbBench("0x3101")));
  SetChip(0x3101);
  io_->ChkfkicFlag = 1;
  ASSERT_EQ(QM_ISRAM_SubmitPatchCode(io_.get(), A()), 0u);
  EXPECT_EQ(io_->PlaIsramPending, 0u);
  EXPECT_EQ(io_->UsbIsramPending, 0u);
}

// A fake chip: one instruction-SRAM or breakpoint byte reads back otherwise.
// With "/chkfkic" each kind of read-back finds it, with its own text, and the
// whole submit marks the chip fake.
TEST_F(DevCtlTest, FakeChipIsFoundByEachReadBack) {
  using Step = PG_Status (*)(QmIoRequest*, PgAdapter*);
  struct Case {
    const char* fake;
    std::uint16_t maxReg;
    Step step;
    const char* text;  // "" for a breakpoint read-back, which prints nothing
  } cases[] = {
      {"pla", 4096, QM_PLA_ISRAM_SubmitPatchCode, "Check Remainder PLA_ISRAM fail!!! offset = F800.\n"},
      {"pla:0x50", 64, QM_PLA_ISRAM_SubmitPatchCode, "Check PLA_ISRAM fail!!! offset = F840.\n"},
      {"pla:0x16F", 64, QM_PLA_ISRAM_SubmitPatchCode, "Check Remainder PLA_ISRAM fail!!! offset = F940.\n"},
      {"usb:0x7", 4096, QM_USB_ISRAM_SubmitPatchCode, "Check Remainder USB_ISRAM fail!!! offset = F800\n"},
      {"usb:0x41", 64, QM_USB_ISRAM_SubmitPatchCode, "Check USB_ISRAM fail!!! offset = F840.\n"},
      {"pla:0x429", 4096, QM_PLA_ISRAM_ConfigBP, ""},  // BP_0, high byte
      {"usb:0x426", 4096, QM_USB_ISRAM_ConfigBP, ""},  // BP_BA
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fake);
    ASSERT_NO_FATAL_FAILURE(Start(UsbBench("0x3003", std::string("isram_fake = ") + c.fake + "\n")));
    SetChip(0x3003);
    io_->ChkfkicFlag = 1;
    io_->MaxRegSizeRW = c.maxReg;
    console_.Clear();
    EXPECT_EQ(c.step(io_.get(), A()), 180u);
    EXPECT_EQ(Console(), c.text);
    // Without the read-back nothing is noticed.
    io_->ChkfkicFlag = 0;
    io_->PlaIsramPending = io_->UsbIsramPending = 1;
    EXPECT_EQ(c.step(io_.get(), A()), 0u);
    // The whole submit ends with 180 and marks the chip fake.
    io_->ChkfkicFlag = 1;
    io_->PlaIsramPending = io_->UsbIsramPending = 1;
    EXPECT_EQ(QM_ISRAM_SubmitPatchCode(io_.get(), A()), 180u);
    EXPECT_EQ(io_->FakeChip, 1u);
    StopSim();
  }
}

TEST_F(DevCtlTest, IncompleteBreakpointBackupIsNeverWrittenBack) {
  ASSERT_NO_FATAL_FAILURE(Start(UsbBench("0x3103", "pla.FC28:2 = 0x1111\nusb.FC28:2 = 0x2222\n")));
  SetChip(0x3103);
  // A complete backup goes back as it was read.
  ASSERT_EQ(QM_ISRAM_BackupBP(io_.get(), A()), 0u);
  ASSERT_EQ(QM_ISRAM_DisableBP(io_.get(), A()), 0u);
  EXPECT_EQ(Get("pla.FC28"), "0x00000000");
  ASSERT_EQ(QM_ISRAM_RestoreBP(io_.get(), A()), 0u);
  EXPECT_EQ(Get("pla.FC28"), "0x00001111");
  EXPECT_EQ(Get("usb.FC28"), "0x00002222");
  // A backup whose reads failed: the restore clears instead.
  ASSERT_EQ(Ctl("fail 0 5 31 0xFF735016"), "ok");
  EXPECT_EQ(QM_ISRAM_BackupBP(io_.get(), A()), 178u);
  EXPECT_EQ(A()->BreakpointBackup.Complete, 0);
  ASSERT_EQ(QM_ISRAM_RestoreBP(io_.get(), A()), 0u);
  EXPECT_EQ(Get("pla.FC28"), "0x00000000");
  EXPECT_EQ(Get("pla.FC24"), "0x80000000");  // BP_BA (0xFC26) of a cleared chip
  EXPECT_EQ(Get("usb.FC24"), "0xA0000000");
}

TEST_F(DevCtlTest, PatchCodeVersionClearedOnlyOnTheListedChips) {
  struct Case {
    const char* chip;
    std::uint32_t code;
    bool cleared;
  };
  for (const Case& c : {Case{"0x3104", 0x3104, true}, Case{"0x3005", 0x3005, true}, Case{"0x3105", 0x3105, false},
                        Case{"0x3001", 0x3001, false}}) {
    ASSERT_NO_FATAL_FAILURE(Start(UsbBench(c.chip, "usb.CFD4 = 0x55550000\n")));
    SetChip(c.code);
    ASSERT_EQ(QM_ISRAM_ClearPatchCodeVersion(io_.get(), A()), 0u);
    EXPECT_EQ(Get("usb.CFD4"), c.cleared ? "0x00000000" : "0x55550000") << c.chip;
    StopSim();
  }
}

TEST_F(DevCtlTest, FlashBorrowByGeneration) {
  for (std::uint8_t g : {0, 1, 2, 3}) {
    ASSERT_NO_FATAL_FAILURE(Start(UsbBench("0x3105", "pla.D390 = 0x77\n")));
    SetChip(0x3105);
    io_->Caps.HwSuppBsffVer = g;
    ASSERT_EQ(QM_ISRAM_PatchPGFlash(io_.get(), A()), 0u);
    EXPECT_EQ(Get("borrowed"), "1") << int(g);
    EXPECT_EQ(Get("pla.D390"), g <= 2 ? "0x00000000" : "0x00000077") << int(g);
    // 0xE84E bit 15 (bit 31 of the dword at 0xE84C) only for g <= 1.
    EXPECT_EQ((std::stoul(Get("pla.E84C"), nullptr, 16) >> 31) & 1u, g <= 1 ? 1u : 0u) << int(g);
    EXPECT_EQ(Console().find("fail"), std::string::npos) << Console();
    StopSim();
  }
}

// ---- autoload and resets ----------------------------------------------------------

TEST_F(DevCtlTest, AutoloadPutsTheIdentityBack) {
  ASSERT_NO_FATAL_FAILURE(Start(UsbBench("0x4101", "autoload_busy = 3\n")));
  SetChip(0x4101);
  ASSERT_NE(io_->RegMap.BcdDevice, 0);
  A()->BcdDevID = 0x3105;
  A()->UsbFeatureOptFlag = 0x5A;
  const std::uint64_t t0 = plat::testing::SleptMilliseconds();
  EXPECT_EQ(SWAutoload(io_.get(), A()), 0u);
  EXPECT_EQ(plat::testing::SleptMilliseconds() - t0, 400u);  // four reads 100 ms apart
  char key[16];
  std::snprintf(key, sizeof key, "usb.%04X", io_->RegMap.BcdDevice);
  EXPECT_EQ(Get(key, 0).substr(6), "3105");
  EXPECT_EQ(Get("usb.D334").substr(8), "5A");
  EXPECT_NE(Console().find("pAdapter->BcdDevID = 3105"), std::string::npos);
}

// The chip reloads its bcdDevice into the identity register with the autoload,
// so a chip whose descriptor equals what identification read gets no write.
TEST_F(DevCtlTest, AutoloadReloadsTheBcdDeviceAndNothingIsWrittenBack) {
  for (const char* chip : {"0x3101", "0x3201", "0x4001", "0x4101"}) {
    SCOPED_TRACE(chip);
    ASSERT_NO_FATAL_FAILURE(Start(UsbBench(chip)));
    SetChip(static_cast<std::uint32_t>(std::stoul(chip, nullptr, 16)));
    A()->BcdDevID = static_cast<std::uint16_t>(std::stoul(Get("bcd_device"), nullptr, 16));
    char key[16];
    std::snprintf(key, sizeof key, "usb.%04X", io_->RegMap.BcdDevice);
    // Something has changed the register since power-up; the autoload loads it again.
    ASSERT_EQ(Ctl("set 0 " + std::string(key) + ":2 0x1111"), "ok");
    Mark();
    EXPECT_EQ(SWAutoload(io_.get(), A()), 0u);
    for (const otptest::BlockRequest& r : Since())
      EXPECT_FALSE(r.write && r.address == (io_->RegMap.BcdDevice & ~3u)) << r.Shape();
    EXPECT_EQ(Console().find("BCDDEV"), std::string::npos) << Console();
    StopSim();
  }
}

TEST_F(DevCtlTest, AutoloadThatNeverEndsGives160) {
  ASSERT_NO_FATAL_FAILURE(Start(UsbBench("0x3201", "autoload_busy = never\n")));
  SetChip(0x3201);
  const std::uint64_t t0 = plat::testing::SleptMilliseconds();
  EXPECT_EQ(SWAutoload(io_.get(), A()), 160u);
  EXPECT_EQ(plat::testing::SleptMilliseconds() - t0, 5000u);
  EXPECT_NE(Console().find("#0 SWAutoload fail!!!\n"), std::string::npos);
}

TEST_F(DevCtlTest, FailedAutoloadOn3201StillSwitchesThePlaConfigurationOff) {
  struct Row {
    const char* fault;
    bool e822Written;  // the E822 write is sent (and fails)
  };
  const Row rows[] = {
      // Every write fails: the configuration switch does not open, so E822
      // is not written without the access.
      {"fail 0 always 31 0xFF735015", false},
      // Only the E822 write fails (requests: switch read and write, E820
      // read, E820 write): it fails after the configuration switch.
      {"fail-after 0 3 1 31", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.fault);
    ASSERT_NO_FATAL_FAILURE(Start(UsbBench("0x3201", "pla.E820 = 0x00020000\n")));
    SetChip(0x3201);
    ASSERT_EQ(Ctl(row.fault), "ok");
    Mark();
    EXPECT_EQ(SWAutoload(io_.get(), A()), 178u);
    auto r = Since();
    ASSERT_FALSE(r.empty());
    // The last requests touch 0xE81C again: the switch is put back.
    bool e822Seen = false, e822Written = false, switchAfter = false;
    int switchWrites = 0;  // the opening and the closing
    for (const BlockRequest& b : r) {
      if (b.address == 0xE820) e822Seen = true;
      if (b.address == 0xE820 && b.write) e822Written = true;
      if (e822Seen && b.address == 0xE81C) switchAfter = true;
      if (b.address == 0xE81C && b.write) ++switchWrites;
    }
    EXPECT_EQ(e822Written, row.e822Written);
    if (row.e822Written) {
      EXPECT_TRUE(switchAfter);
    }
    EXPECT_EQ(switchWrites, 2);
    StopSim();
  }
}

TEST_F(DevCtlTest, SoftwareResetMakesTheDeviceComeBackAsANewInstance) {
  ASSERT_NO_FATAL_FAILURE(Start(UsbBench("0x4001")));
  SetChip(0x4001);
  A()->DiagOn = 1;
  A()->HandleOpen = 1;
  EXPECT_EQ(SWReset(io_.get(), A()), 0u);
  EXPECT_EQ(Get("resets"), "1");
  EXPECT_EQ(Get("plugged"), "1");
  EXPECT_EQ(Get("diag"), "0");
  EXPECT_EQ(A()->HandleOpen, 0u);
  open_.clear();  // closed by the reset
}

TEST_F(DevCtlTest, BlinkAndDebugFlagHardResetAfterClose) {
  ASSERT_NO_FATAL_FAILURE(Start(UsbBench("0x3003", "pla.DD90 = 0x0C000000\n")));
  SetChip(0x3003);
  A()->DiagOn = 1;
  A()->HandleOpen = 1;
  EXPECT_EQ(UsbExtDbgFlag(io_.get(), A(), 4), 0u);
  open_.clear();
  EXPECT_EQ(Get("ext_dbg"), "4");
  EXPECT_EQ(Get("resets"), "1");
}

// ---- DASH firmware --------------------------------------------------------------

TEST_F(DevCtlTest, DashStopAndStartTraces) {
  ASSERT_NO_FATAL_FAILURE(Start(UsbBench("0x4003", "dash = 1\ndash_fw = 1\n")));
  SetChip(0x4003);
  io_->IsDash = 1;
  Mark();
  io_->bFWDashEnable = CheckDashFWState(io_.get(), A());
  ASSERT_EQ(io_->bFWDashEnable, 1u);
  ASSERT_EQ(ClearDashDrvReady(io_.get(), A()), 0u);
  ASSERT_EQ(DisableDash(io_.get(), A()), 0u);
  std::vector<std::string> lines = Requests();
  EXPECT_EQ(Get("dash_fw"), "0");
  EXPECT_EQ(Get("dash_cpu"), "held");
  EXPECT_EQ(io_->DashDrvReadyRestore, 1u);
  lines.push_back("-- start");
  Mark();
  ASSERT_EQ(CheckDashFWState(io_.get(), A()), 0u);
  ASSERT_EQ(EnableDash(io_.get(), A()), 0u);
  ASSERT_EQ(SetDashDrvReady(io_.get(), A()), 0u);
  for (const std::string& l : Requests()) lines.push_back(l);
  ExpectGolden("dash_stop_start", lines);
  EXPECT_EQ(Get("dash_fw"), "1");
  EXPECT_EQ(Get("dash_ready"), "1");
  EXPECT_EQ(Get("eri_access.active"), "0");
  EXPECT_EQ(Get("eri_access.starts"), Get("eri_access.ends"));
}

TEST_F(DevCtlTest, FirmwareThatNeverStopsCosts101PollsAndANote) {
  ASSERT_NO_FATAL_FAILURE(Start(UsbBench("0x4003", "dash = 1\ndash_fw = 1\ndash_polls = never\neri_busy = 0\n")));
  SetChip(0x4003);
  const std::uint64_t t0 = plat::testing::SleptMilliseconds();
  EXPECT_EQ(DisableDash(io_.get(), A()), 0u);
  EXPECT_EQ(plat::testing::SleptMilliseconds() - t0, 2u + 101u * 30u);
  EXPECT_NE(Console().find("#0 Dash disable not ready.\n"), std::string::npos);
  // The CPU runs (bits 0-1 of 0x108 read 0), so it is held in long reset.
  EXPECT_EQ(Get("dash_cpu"), "held");
  EXPECT_EQ(Get("eri_access.active"), "0");
}

TEST_F(DevCtlTest, DriverReadyIsNotSetWithoutTheRestoreFlag) {
  ASSERT_NO_FATAL_FAILURE(Start(UsbBench("0x4003", "dash = 1\ndash_fw = 1\n")));
  SetChip(0x4003);
  ASSERT_EQ(Ctl("set 0 dash_polls 0"), "ok");
  ASSERT_EQ(ClearDashDrvReady(io_.get(), A()), 0u);
  ASSERT_EQ(Get("dash_ready"), "0");
  io_->DashDrvReadyRestore = 0;
  const std::string cmds = Get("dash_cmds");
  ASSERT_EQ(SetDashDrvReady(io_.get(), A()), 0u);
  EXPECT_EQ(Get("dash_cmds"), cmds);
  EXPECT_EQ(Get("dash_ready"), "0");
}

TEST_F(DevCtlTest, FailedBracketStartStillAccessesAndSendsNoEnd) {
  ASSERT_NO_FATAL_FAILURE(Start(UsbBench("0x4003", "dash = 1\ndash_fw = 1\n")));
  SetChip(0x4003);
  ASSERT_EQ(Ctl("fail 0 always 31 0xFF735021"), "ok");
  Mark();
  EXPECT_EQ(CheckDashFWState(io_.get(), A()), 1u);
  EXPECT_EQ(Get("eri_access.ends"), "0");
  EXPECT_FALSE(Since().empty());
  EXPECT_NE(Console().find("#0 API_ERIAccessStart fail\n"), std::string::npos);
}

TEST_F(DevCtlTest, DashEnabledStateSurvivesAResetOfTheDevice) {
  ASSERT_NO_FATAL_FAILURE(Start(UsbBench("0x4003", "dash = 1\ndash_fw = 1\n")));
  SetChip(0x4003);
  A()->DiagOn = 1;
  A()->HandleOpen = 1;
  SWReset(io_.get(), A());
  open_.clear();
  EXPECT_EQ(Get("resets"), "1");
  EXPECT_EQ(Get("dash_fw"), "1");
}

}  // namespace
}  // namespace otptest

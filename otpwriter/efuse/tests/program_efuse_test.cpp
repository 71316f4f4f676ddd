// The eFuse dispatcher against the simulated fuse: what each action writes,
// verifies and counts, the refusals that write nothing, the tail of every run,
// and adapters that go away, answer short or never finish a fuse command.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "otpwriter/chip/pre_checks.h"
#include "otpwriter/core/cut_note.h"
#include "otpwriter/core/otp_record.h"
#include "otpwriter/core/patch_chains.h"
#include "otpwriter/eeprom/eeprom_access.h"
#include "otpwriter/eeprom/eeprom_fuse_records.h"
#include "otpwriter/efuse/fuse_dump.h"
#include "otpwriter/efuse/item_table.h"
#include "otpwriter/efuse/program_efuse.h"
#include "otpwriter/efuse/tests/media_test_util.h"
#include "otpwriter/core/tests/test_util.h"
#include "platform/station_ledger.h"
#include "platform/textfile.h"
#include "platform/testing/table_share.h"

namespace {

using namespace otp;
using namespace otptest;

class Dispatch : public MediaSim {
 protected:
  // The chip's adapter as the job leaves it before the medium step: the
  // checks have found the chain ends.
  void Job(std::uint32_t chip, const std::string& extra = "", std::uint32_t action = 6) {
    ASSERT_NO_FATAL_FAILURE(SetupChip(chip, extra));
    io_->PgAction = action;
    io_->ReadOnlyAction = action == 6 ? 1 : 0;
    ASSERT_EQ(CheckEepromExist(io_.get(), A()), 0u);
    console_.Clear();
    Mark();
  }
  std::uint32_t WriteCount() {
    const FuseStatusPositions at = GetFuseStatusPositions(io_->Fuse);
    return EfuseWriteCountOf(FuseAt(at.counterFirst), FuseAt(at.counterSecond));
  }
  // Positions of the version record 23 E8 18 16 02 05 04 in area 0.
  std::vector<std::uint32_t> VersionRecords() {
    std::vector<std::uint32_t> out;
    const Bytes area = Fuse(0, io_->Fuse.EfuseAutoloadEnd);
    const Bytes rec = {0x23, 0xE8, 0x18, 0x16, 0x02, 0x05, 0x04};
    for (std::size_t i = io_->Fuse.EfuseSkipByte; i + rec.size() <= area.size(); ++i)
      if (std::equal(rec.begin(), rec.end(), area.begin() + static_cast<std::ptrdiff_t>(i))) out.push_back(i);
    return out;
  }
  void EnterScratchFolder() {
    char tmpl[] = "/tmp/qm-efdisp-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    scratch_ = tmpl;
    ASSERT_NE(getcwd(cwd_, sizeof cwd_), nullptr);
    ASSERT_EQ(chdir(scratch_.c_str()), 0);
  }
  void TearDown() override {
    MediaSim::TearDown();
    if (!scratch_.empty()) {
      EXPECT_EQ(chdir(cwd_), 0);
      std::filesystem::remove_all(scratch_);
    }
  }
  std::string scratch_;
  char cwd_[4096] = {};
};

TEST_F(Dispatch, ChipWithoutOtpFormatSaysOnlyTheHead) {
  ASSERT_NO_FATAL_FAILURE(SetupChip(0x3101));
  SetFuseGeometryForChip(&io_->Fuse, kDashChip);
  Mark();
  EXPECT_EQ(ProgramEfuse(io_.get(), A()), E_PG_EFUSE_NOT_SUPPORT);
  EXPECT_EQ(Console(), "--- Program Efuse --- \n");
  EXPECT_EQ(Requests(), 0u);
}

TEST_F(Dispatch, OneByteAtTheChainEndIsVerifiedVersionedAndCounted) {
  const FuseGeometry g = GeometryOfChip(0x3003);
  ASSERT_NO_FATAL_FAILURE(Job(0x3003, Zeros(g.EfuseSkipByte, 0x30), 8));
  io_->CompareOffset = 0x30;
  io_->CompareValue = 0x5A;
  const std::uint32_t count = WriteCount();
  EXPECT_EQ(ProgramEfuse(io_.get(), A()), 0u) << Console();
  EXPECT_EQ(FuseAt(0x30), 0x5A);
  EXPECT_NE(Console().find("Write 0x5A to offset 0x30 Successfully.\n"), std::string::npos);
  EXPECT_NE(Console().find("PG EFuse is Successful!!!\n"), std::string::npos);
  EXPECT_EQ(VersionRecords().size(), 1u);
  EXPECT_EQ(WriteCount(), count + 1);
  EXPECT_EQ(io_->SwAutoloadPending, 1u);
  // The same offset again: nothing is written, no version record, no count.
  ASSERT_EQ(CheckEepromExist(io_.get(), A()), 0u);
  console_.Clear();
  EXPECT_EQ(ProgramEfuse(io_.get(), A()), E_PG_EFUSE_NOT_EMPTY);
  EXPECT_NE(Console().find("Write 0x5A to offset 0x30 Failed - Offset not empty!.\n"), std::string::npos);
  EXPECT_NE(Console().find("PG EFuse is Failed!!!\n"), std::string::npos);
  EXPECT_EQ(VersionRecords().size(), 1u);
  EXPECT_EQ(WriteCount(), count + 1);
}

TEST_F(Dispatch, RefusedCommandValuesWriteNothing) {
  struct Row {
    const char* name;
    std::uint32_t chip;
    std::uint32_t action;
    void (*set)(QmIoRequest*);
    const char* text;
  };
  const Row rows[] = {
      {"byte above 0xFF", 0x3003, 8, [](QmIoRequest* io) { io->CompareOffset = 0x40, io->CompareValue = 0x15A; },
       "Write Failed - Invalid value!\n"},
      {"offset in the hidden head", 0x3101, 8,
       [](QmIoRequest* io) {
         io->Fuse.EfuseSkipByte = io->Fuse.EfuseHideByte = 48;  // a mass-production 0x3101
         io->Fuse.EfuseLastEndByte = 48;
         io->CompareOffset = 4, io->CompareValue = 0x5A;
       },
       "Write Failed - Invalid Efuse offset!\n"},
      {"offset past area 0", 0x3003, 8,
       [](QmIoRequest* io) { io->CompareOffset = io->Fuse.EfuseAutoloadEnd, io->CompareValue = 0x5A; },
       "Write Failed - Invalid Efuse offset!\n"},
      {"dword-only fuse", 0x4001, 8, [](QmIoRequest* io) { io->CompareOffset = 0x40, io->CompareValue = 0x5A; },
       "This command is not supported for this Ethernet Controller.\n"},
      {"reserved PCR bits", 0x3101, 10,
       [](QmIoRequest* io) {
         io->UsbWriteAddress = 0xD81A, io->UsbWriteCount = 1, io->UsbWriteData[0] = 0x55;
         io->Adapter[0].PCRID = 0x0000;
       },
       "Can not modify reserved bit for USBMACOCP access - Offset 0xD81A\n"},
      {"reserved PCR bits, two bytes", 0x3101, 10,
       [](QmIoRequest* io) {
         io->UsbWriteAddress = 0xD81A, io->UsbWriteCount = 2, io->UsbWriteData[0] = 0x05, io->UsbWriteData[1] = 0x02;
         io->Adapter[0].PCRID = 0x0000;
       },
       "Can not modify reserved bit for USBMACOCP access - Offset 0xD81A\n"},
      {"UPHY 2.0 register above 0x1F", 0x3101, 12,
       [](QmIoRequest* io) { io->UphyWriteKind = 0, io->UphyWriteRegister = 0x25, io->UphyWriteValue = 0x11; },
       "Write Failed\n"},
      {"UPHY 3.0 on a FE chip", 0x2002, 12,
       [](QmIoRequest* io) { io->UphyWriteKind = 1, io->UphyWriteRegister = 0x07, io->UphyWriteValue = 0x11; },
       "Write Failed\n"},
      {"channel above 0x1F", 0x3101, 13, [](QmIoRequest* io) { io->SwDefChannel = 0x20; }, "Write Failed\n"},
      {"reserved GPHY register", 0x4103, 11,
       [](QmIoRequest* io) { io->GphyWriteRegister = 0xA5D4, io->GphyWriteValue = 0x1234; },
       "Can not modify reserved bit for GPHY OTP access - Offset 0xA5D4\n"},
      {"erase", 0x3101, 23, [](QmIoRequest*) {}, "Not-Supported Command in EFuse Mode.\n"},
      {"unknown action", 0x3101, 17, [](QmIoRequest*) {}, "Please Type \"/h\" for more information.\n"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ASSERT_NO_FATAL_FAILURE(Job(r.chip, "", r.action));
    r.set(io_.get());
    EXPECT_EQ(ProgramEfuse(io_.get(), A()), E_PG_INPUT_ARGS_ERROR) << Console();
    EXPECT_NE(Console().find(r.text), std::string::npos) << Console();
    EXPECT_EQ(ProgramCommands(), 0u);
    EXPECT_EQ(VersionRecords().size(), 0u);
    StopSim();
  }
}

TEST_F(Dispatch, OneRecordActionsAppendAndShowTheirValues) {
  struct Row {
    std::uint32_t action;
    void (*set)(QmIoRequest*);
    Bytes record;
    const char* lines;
  };
  const Row rows[] = {
      {9,
       [](QmIoRequest* io) {
         io->PlaWriteAddress = 0xDD90, io->PlaWriteCount = 2, io->PlaWriteData[0] = 0x0C, io->PlaWriteData[1] = 0xA9;
       },
       {0x21, 0xDD, 0x90, 0x0C, 0xA9}, "PLAMACOCP access - Offset 0xDD90 Value = \n0x0C 0xA9 \nWrite Successfully\n"},
      {10,
       [](QmIoRequest* io) { io->UsbWriteAddress = 0xD842, io->UsbWriteCount = 1, io->UsbWriteData[0] = 0x01; },
       {0x40, 0xD8, 0x42, 0x01}, "USBMACOCP access - Offset 0xD842 Value = \n0x01 \nWrite Successfully\n"},
      {11, [](QmIoRequest* io) { io->GphyWriteRegister = 0xA408, io->GphyWriteValue = 0x0DE1; },
       {0x80, 0xA4, 0x08, 0x0D, 0xE1}, "GPHY access - Offset 0xA408 Value = 0xE1 0x0D \nWrite Successfully\n"},
      {12, [](QmIoRequest* io) { io->UphyWriteKind = 1, io->UphyWriteRegister = 0x22, io->UphyWriteValue = 0x1234; },
       {0x60, 0x22, 0x12, 0x34}, "UPHY 3.0 access - Offset 0x22 Value = 0x34 0x12 \nWrite Successfully\n"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.action);
    ASSERT_NO_FATAL_FAILURE(Job(0x3101, "", r.action));
    r.set(io_.get());
    const std::uint16_t at = io_->Fuse.EfuseLastEndByte;
    EXPECT_EQ(ProgramEfuse(io_.get(), A()), 0u) << Console();
    EXPECT_EQ(Fuse(at, static_cast<std::uint32_t>(r.record.size())), r.record);
    EXPECT_NE(Console().find(r.lines), std::string::npos) << Console();
    EXPECT_EQ(VersionRecords().size(), 1u);
    // UPHY and GPHY records ask for no autoload.
    EXPECT_EQ(io_->SwAutoloadPending, r.action == 11 || r.action == 12 ? 0u : 1u);
    StopSim();
  }
}

TEST_F(Dispatch, ClearingByTypeNeitherVersionsNorCounts) {
  const FuseGeometry g = GeometryOfChip(0x3003);
  const Bytes usb = {0x40, 0xD8, 0x42, 0x01};
  ASSERT_NO_FATAL_FAILURE(Job(0x3003, Preset(g.EfuseSkipByte, usb + Bytes{0x20, 0xE8, 0x5B, 0x01}), 39));
  io_->ClrParaTypeMask = ClearParaMaskBit(kOtpUsbAccess);
  io_->ClrParaAllRegisters = 1;
  const std::uint32_t count = WriteCount();
  EXPECT_EQ(ProgramEfuse(io_.get(), A()), 0u) << Console();
  EXPECT_EQ(Fuse(g.EfuseSkipByte, 8), (Bytes{0, 0, 0, 0, 0x20, 0xE8, 0x5B, 0x01}));
  EXPECT_TRUE(VersionRecords().empty());
  EXPECT_EQ(WriteCount(), count);
  EXPECT_EQ(io_->SwAutoloadPending, 0u);
}

TEST_F(Dispatch, InformationRunShowsTheFuseAtTheEndWithoutPreparation) {
  ASSERT_NO_FATAL_FAILURE(Job(0x3101, "", 30));
  io_->IcinfoFlag = 1;
  io_->MsgMask |= kMsgTrace;
  EXPECT_EQ(ProgramEfuse(io_.get(), A()), 0u);
  const std::string text = Console();
  EXPECT_EQ(text.find("SetEFuseTableFromNic"), std::string::npos);
  const std::size_t start = text.find("Start Dump EFuse Content.\n");
  const std::size_t mcu = text.find("Dump MCU Info");
  ASSERT_NE(start, std::string::npos);
  ASSERT_NE(mcu, std::string::npos);
  EXPECT_LT(start, mcu);
  EXPECT_LT(mcu, text.find("EFuse Remain"));
}

TEST_F(Dispatch, ReadShowsTheFuseAndTheItems) {
  const FuseGeometry g = GeometryOfChip(0x3101);
  ASSERT_NO_FATAL_FAILURE(Job(0x3101, Preset(g.EfuseSkipByte, {0x40, 0xD8, 0x42, 0x01}), 6));
  EXPECT_EQ(ProgramEfuse(io_.get(), A()), 0u) << Console();
  EXPECT_NE(Console().find("Start to Dump and Parse EFuse Content\n"), std::string::npos);
  EXPECT_NE(Console().find("EFUSE_MDISWAP = 01\n"), std::string::npos);
  EXPECT_NE(Console().find("EFuse PG Version(CFG Version) = N/A\n"), std::string::npos);
  EXPECT_EQ(ProgramCommands(), 0u);
  EXPECT_EQ(io_->SwAutoloadPending, 0u);
}

TEST_F(Dispatch, NodeIdAndIdsOfTheFuse) {
  const FuseGeometry g = GeometryOfChip(0x3101);
  ASSERT_NO_FATAL_FAILURE(Job(0x3101, Preset(g.EfuseSkipByte, {0x25, 0xC0, 0x00, 0x00, 0xE0, 0x4C, 1, 2, 3}), 37));
  EXPECT_EQ(ProgramEfuse(io_.get(), A()), 0u) << Console();
  EXPECT_NE(Console().find("NODE ID: 00 E0 4C 01 02 03\nVID: 3F 1D\nPID: 73 20\n"), std::string::npos) << Console();
}

TEST_F(Dispatch, MapDumpLoadsIntoAFreshChipOfTheModel) {
  ASSERT_NO_FATAL_FAILURE(EnterScratchFolder());
  const FuseGeometry g = GeometryOfChip(0x3003);
  const Bytes chain = {0x40, 0xD8, 0x42, 0x01, 0x25, 0xC0, 0x00, 0x00, 0xE0, 0x4C, 1, 2, 3};
  ASSERT_NO_FATAL_FAILURE(Job(0x3003, Preset(g.EfuseSkipByte, chain), 14));
  EXPECT_EQ(ProgramEfuse(io_.get(), A()), 0u) << Console();
  const Bytes dumped = Fuse(0, g.EfuseAutoloadEnd);
  StopSim();
  ASSERT_NO_FATAL_FAILURE(Job(0x3003, "", 15));
  EXPECT_EQ(ProgramEfuse(io_.get(), A()), 0u) << Console();
  const Bytes loaded = Fuse(0, g.EfuseAutoloadEnd);
  // The same chain, and behind it only the version record of this run.
  EXPECT_TRUE(std::equal(chain.begin(), chain.end(), loaded.begin() + g.EfuseSkipByte));
  EXPECT_TRUE(std::equal(dumped.begin(), dumped.begin() + g.EfuseSkipByte + chain.size(), loaded.begin()));
}

TEST_F(Dispatch, ZeroConfigurationRegisterIsReported) {
  ASSERT_NO_FATAL_FAILURE(Job(0x3101, "", 6));
  ASSERT_EQ(Ctl("set 0 pla.E81C 0"), "ok");
  EXPECT_EQ(ProgramEfuse(io_.get(), A()), 0u);
  EXPECT_NE(Console().find("EF Register Test\n"), std::string::npos) << Console();
}

TEST_F(Dispatch, InvalidCommandPatchBlanksBytes30And31) {
  ASSERT_NO_FATAL_FAILURE(Job(0x1001, Preset(30, {0xFF, 0x00}), 38));
  ASSERT_EQ(io_->Caps.HwSuppInvalidCmdPatch, 1);
  EXPECT_EQ(ProgramEfuse(io_.get(), A()), 0u) << Console();
  EXPECT_EQ(Fuse(30, 2), (Bytes{0x00, 0x00}));
}

TEST_F(Dispatch, MacAddressRegistersFromTheFuse) {
  const FuseGeometry g = GeometryOfChip(0x3101);
  ASSERT_NO_FATAL_FAILURE(Job(0x3101, Preset(g.EfuseSkipByte, {0x25, 0xC0, 0x00, 0x00, 0xE0, 0x4C, 0x12, 0x34, 0x56}), 23));
  EXPECT_EQ(Update_MAC_NODEID_EFUSE(io_.get(), A()), 0u);
  EXPECT_EQ(Get("pla.D000"), "0x124CE000");
  EXPECT_EQ(Get("pla.C000"), "0x124CE000");
  EXPECT_EQ(Get("pla.D004").substr(6), "5634");
  // A fuse without a node ID leaves the registers.
  StopSim();
  ASSERT_NO_FATAL_FAILURE(Job(0x3101, "pla.D000 = 0x11223344\n", 23));
  EXPECT_EQ(Update_MAC_NODEID_EFUSE(io_.get(), A()), 0u);
  EXPECT_EQ(Get("pla.D000"), "0x11223344");
  EXPECT_EQ(Console().find("fail"), std::string::npos) << Console();
}

// ---- faults ------------------------------------------------------------------------

TEST_F(Dispatch, AdapterGoneAtAnyPointIsNeverASuccess) {
  for (std::uint32_t action : {6u, 9u}) {
    for (int k : {3, 12, 40, 120, 400, 1200}) {
      SCOPED_TRACE(action);
      SCOPED_TRACE(k);
      ASSERT_NO_FATAL_FAILURE(Job(0x3101, "", action));
      io_->PlaWriteAddress = 0xDD90;
      io_->PlaWriteCount = 2;
      ASSERT_EQ(Ctl("remove-after 0 " + std::to_string(k)), "ok");
      const PG_Status rc = ProgramEfuse(io_.get(), A());
      if (DriverRequests() < static_cast<std::size_t>(k)) {
        // The run ended before the adapter went: it may have succeeded.
        StopSim();
        continue;
      }
      EXPECT_NE(rc, 0u);
      EXPECT_EQ(Console().find("PG EFuse is Successful!!!"), std::string::npos) << Console();
      EXPECT_NE(Console().find("PG EFuse is Failed!!!"), std::string::npos);
      StopSim();
    }
  }
}

// The job's first step switches the configuration access on. When that
// read or write fails the fuse cannot be trusted to read as it is (a blank
// fuse shows for a written one): the job fails with the fuse read code, does
// not program and never reports the fuse it read.
TEST_F(Dispatch, FailedConfigurationSwitchFailsTheJob) {
  const FuseGeometry g = GeometryOfChip(0x3101);
  for (std::uint32_t action : {6u, 9u}) {
    // The index of the switch's write among the job's requests.
    ASSERT_NO_FATAL_FAILURE(Job(0x3101, Preset(g.EfuseSkipByte, {0x40, 0xD8, 0x42, 0x01}), action));
    ProgramEfuse(io_.get(), A());
    const std::vector<std::string> lines = sim_.TraceLines();
    std::size_t write = 0;
    for (std::size_t i = mark_; i < lines.size(); ++i, ++write) {
      const std::vector<BlockRequest> one = BlockRequests({lines[i]}, 0);
      if (!one.empty() && one[0].Shape().rfind("W1:E81C", 0) == 0) break;
    }
    ASSERT_LT(mark_ + write, lines.size());
    StopSim();
    for (const std::string& fault : {std::string("fail 0 5 31"), "fail-at 0 " + std::to_string(write) + " 31",
                                    "short-at 0 " + std::to_string(write) + " 2"}) {
      SCOPED_TRACE(::testing::Message() << action << " " << fault);
      ASSERT_NO_FATAL_FAILURE(Job(0x3101, Preset(g.EfuseSkipByte, {0x40, 0xD8, 0x42, 0x01}), action));
      ASSERT_EQ(Ctl(fault), "ok");
      EXPECT_EQ(ProgramEfuse(io_.get(), A()), E_PG_EFUSE_READ_FAIL) << Console();
      EXPECT_EQ(Console().find("PG EFuse is Successful!!!"), std::string::npos) << Console();
      EXPECT_NE(Console().find("PG EFuse is Failed!!!"), std::string::npos);
      EXPECT_EQ(ProgramCommands(), 0u);
      EXPECT_EQ(io_->HwLost, 0u);
      StopSim();
    }
  }
}

// A programming pulse that does not take in the record: the record is zeroed,
// written again behind it, the run succeeds and the status byte records the
// recovery.
TEST_F(Dispatch, FailedRecordIsRewrittenAndRecorded) {
  const FuseGeometry g = GeometryOfChip(0x3003);
  const std::uint32_t at = g.EfuseSkipByte;
  ASSERT_NO_FATAL_FAILURE(Job(0x3003, "", 9));
  io_->PlaWriteAddress = 0xDD90;
  io_->PlaWriteCount = 2;
  io_->PlaWriteData[0] = 0x0C;
  io_->PlaWriteData[1] = 0xA8;
  ASSERT_EQ(Ctl("set 0 fuse_dropped_programs 1"), "ok");
  EXPECT_EQ(ProgramEfuse(io_.get(), A()), 0u) << Console();
  const Bytes rec = {0x21, 0xDD, 0x90, 0x0C, 0xA8};
  EXPECT_EQ(Fuse(at, 5), Bytes(5, 0x00));
  EXPECT_EQ(Fuse(at + 5, 5), rec);
  EXPECT_EQ(VersionRecords().size(), 1u);
  const FuseStatusPositions pos = GetFuseStatusPositions(io_->Fuse);
  EXPECT_EQ(FuseAt(pos.statusByte), 0xFD);
  EXPECT_NE(Console().find("PG EFuse is Successful!!!"), std::string::npos);
}

TEST_F(Dispatch, FuseThatNeverFinishesEndsInAFailureCode) {
  ASSERT_NO_FATAL_FAILURE(StartChipUntraced(0x3101, ""));
  ASSERT_EQ(CheckEepromExist(io_.get(), A()), 0u);
  ASSERT_EQ(Ctl("set 0 fuse_busy never"), "ok");
  // The first command stays busy for good: the job ends failed and writes no
  // later command into it (the chip would refuse each).
  for (std::uint32_t action : {6u, 9u}) {
    SCOPED_TRACE(action);
    io_->PgAction = action;
    io_->PlaWriteAddress = 0xDD90;
    io_->PlaWriteCount = 2;
    console_.Clear();
    EXPECT_NE(ProgramEfuse(io_.get(), A()), 0u);
    EXPECT_NE(Console().find("PG EFuse is Failed!!!"), std::string::npos);
    EXPECT_EQ(Get("violations"), "0") << Get("violation_last");
  }
}

// ---- the write action from the CFG file -------------------------------------------

const char kWriteCfg[] =
    "; line configuration\nNODEID = 00 E0 4C 12 34 56\nLED_SEL_CFG = A9 0D\nPRODUCT = Ab\nVERSION_INFO = 1.029\n";

// What the patch step writes first on a fresh 0x3101, before the CFG items:
// USB 0xD827 = 00 and UPHY 3.0 register 0x07 = 0x1660.
const Bytes kPatch3101 = {0x40, 0xD8, 0x27, 0x00, 0x60, 0x07, 0x16, 0x60};

class WriteRun : public Dispatch {
 protected:
  void Start(std::uint32_t chip, const std::string& cfg, const std::string& extra = "") {
    ASSERT_NO_FATAL_FAILURE(EnterScratchFolder());
    ASSERT_NO_FATAL_FAILURE(Job(chip, extra, 7));
    cfg_ = cfg;
    if (!cfg.empty()) {
      ASSERT_TRUE(plat::WriteFileAtomically(io_->Files.CfgFile, cfg, true));
    }
    bak_ = std::string(io_->Files.CfgFile);
    bak_ = bak_.substr(0, bak_.rfind('.')) + ".bak";
    area_ = Fuse(0, io_->Fuse.EfuseAutoloadEnd);
    count_ = WriteCount();
  }
  std::string ReadFile(const std::string& name) {
    std::FILE* f = plat::OpenFile(name, "rb");
    if (!f) return "(none)";
    std::string text;
    char buf[512];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    std::fclose(f);
    return text;
  }
  // The fuse as the chip reads it: on a dual-block chip a byte is zero when
  // either block's copy is (a record is zeroed through its block-1 copy).
  Bytes Logical(std::uint32_t pos, std::uint32_t count) {
    Bytes out = Fuse(pos, count);
    if (io_->Fuse.EfuseDualBlock) {
      const Bytes copy = Fuse(pos + kDualBlockOffset, count);
      for (std::size_t i = 0; i < out.size(); ++i) out[i] &= copy[i];
    }
    return out;
  }
  // A run that must leave the fuse and the files as they were.
  void ExpectNothingChanged() {
    EXPECT_EQ(Fuse(0, io_->Fuse.EfuseAutoloadEnd), area_);
    EXPECT_EQ(ReadFile(io_->Files.CfgFile), cfg_.empty() ? "(none)" : Crlf(cfg_));
    EXPECT_EQ(ReadFile(bak_), "(none)");
    EXPECT_NE(Console().find("PG EFuse is Failed!!!\n"), std::string::npos);
  }
  std::string cfg_;
  std::string bak_;
  Bytes area_;
  std::uint32_t count_ = 0;
};

// A fuse program that never ends ("/w" from the CFG file, a board written
// once before): the write's wait runs out, and the controller is left alone
// for the rest of the job: no erase of the record, no retry, no read or
// program written into the running command. The job ends with the write's
// code and text, and the write count shows only as read (no count from a
// read the controller never answered).
TEST_F(WriteRun, ProgramThatNeverEndsLeavesTheControllerAlone) {
  for (std::uint32_t chip : {0x3101u, 0x4101u}) {
    SCOPED_TRACE(chip);
    // The first counter byte with one run cleared.
    char counter[32];
    std::snprintf(counter, sizeof counter, "fuse.%04X = 0xFE\n", GetFuseStatusPositions(GeometryOfChip(chip)).counterFirst);
    ASSERT_NO_FATAL_FAILURE(Start(chip, "NODEID = 00 E0 4C 12 34 56\nPRODUCT = Ab\nVERSION_INFO = 1.029\n",
                                  std::string(counter) + "fuse_busy.program = never\n"));
    ASSERT_EQ(WriteCount(), 1u);
    const std::size_t before = DriverRequests();
    EXPECT_EQ(ProgramEfuse(io_.get(), A()), E_PG_EFUSE_WRITE) << Console();
    const std::string text = Console();
    EXPECT_NE(text.find("EFuse write access flag not changed.\n"), std::string::npos) << text;
    EXPECT_NE(text.find(" write data error!!!\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("Do Efuse erase..."), std::string::npos) << text;
    EXPECT_EQ(text.find("Erase Efuse Failed"), std::string::npos) << text;
    EXPECT_NE(text.find("EFuse Write Count = 1\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("EFuse Write Count = 0"), std::string::npos) << text;
    EXPECT_NE(text.find("PG EFuse is Failed!!!\n"), std::string::npos) << text;
    EXPECT_EQ(Get("violations"), "0") << Get("violation_last");
    EXPECT_EQ(WriteCount(), 1u);
    EXPECT_GT(DriverRequests(), before);
    StopSim();
  }
}

// Area 0 of the chip from its chain start, derived
// by hand from the record layouts: the chip's patches, then PLA records
// 0x20 | (n - 1), register high, low, data; USB records 0x40 | (n - 1); slot
// order NODEID, LED_SEL_CFG, PRODUCT (compact descriptor FF len 03 text),
// VERSION_INFO.
TEST_F(WriteRun, ProgramsVerifiesCountsAndWritesBack) {
  ASSERT_NO_FATAL_FAILURE(Start(0x3101, kWriteCfg));
  EXPECT_EQ(ProgramEfuse(io_.get(), A()), 0u) << Console();
  const Bytes golden = kPatch3101 + Bytes{0x25, 0xC0, 0x00, 0x00, 0xE0, 0x4C, 0x12, 0x34, 0x56,  // NODEID
                                          0x21, 0xDD, 0x90, 0xA9, 0x0D,                          // LED_SEL_CFG
                                          0x44, 0xC4, 0x28, 0xFF, 0x06, 0x03, 0x41, 0x62,        // PRODUCT
                                          0x23, 0xE8, 0x18, 0x16, 0x02, 0x05, 0x04};             // VERSION_INFO
  const std::uint32_t at = io_->Fuse.EfuseSkipByte;
  EXPECT_EQ(Fuse(at, golden.size()), golden);
  EXPECT_EQ(FuseAt(at + golden.size()), 0xFF);
  EXPECT_EQ(VersionRecords().size(), 1u);
  EXPECT_EQ(WriteCount(), count_ + 1);
  EXPECT_EQ(ReadFile(bak_), Crlf(cfg_));
  std::string next = cfg_;
  next.replace(next.find("12 34 56"), 8, "12 34 57");
  EXPECT_EQ(ReadFile(io_->Files.CfgFile), Crlf(next));
  EXPECT_NE(Console().find("PG EFuse is Successful!!!\n"), std::string::npos);
  EXPECT_EQ(io_->SwAutoloadPending, 1u);
}


// A version record that a kill cut off (its CFG version bytes, or only the
// high one, never programmed, 0xFF), by the note of the write that cut it,
// names no newer tool: the next write job zeroes it, says so, passes, and
// writes the version record again behind the chain.
TEST_F(WriteRun, CutVersionRecordIsClearedAndWrittenAgain) {
  const std::uint32_t torn = GeometryOfChip(0x3101).EfuseSkipByte;
  const Bytes whole = {0x23, 0xE8, 0x18, 0x16, 0x02, 0x05, 0x04};
  const Bytes records[] = {{0x23, 0xE8, 0x18, 0x16, 0x02, 0xFF, 0xFF}, {0x23, 0xE8, 0x18, 0x16, 0x02, 0x05, 0xFF}};
  for (const Bytes& record : records) {
    SCOPED_TRACE(::testing::PrintToString(record));
    ASSERT_NO_FATAL_FAILURE(Start(0x3101, kWriteCfg, Preset(torn, record)));
    const WriteNote note(io_.get(), A(), NoteMedium::kEfuse);
    ASSERT_TRUE(note.Put(ImageWith(torn, record), torn, whole.data(), whole.size()));
    EXPECT_EQ(ProgramEfuse(io_.get(), A()), 0u) << Console();
    EXPECT_EQ(Console().find("Please update Otptool"), std::string::npos) << Console();
    EXPECT_NE(Console().find("PG version record at 0x"), std::string::npos) << Console();
    EXPECT_EQ(Fuse(torn, 7), Bytes(7, 0x00));
    const std::vector<std::uint32_t> again = VersionRecords();
    ASSERT_EQ(again.size(), 1u);
    EXPECT_GT(again[0], torn);
    EXPECT_FALSE(NoteLeft()) << "the job's writes leave no note";
    TearDown();
  }
}

// The last record of the chain that a kill cut off (its address or its value
// never programmed), by the note of the write that cut it, is no data: the
// next write job says so (the note's bytes tell a version record), zeroes it
// and passes with the chain written behind it. The same bytes without the
// note, or with a record after them, stay.
TEST_F(WriteRun, CutRecordAtTheChainEndIsClearedAndWrittenAgain) {
  const std::uint32_t at = GeometryOfChip(0x3101).EfuseSkipByte;
  struct Row {
    Bytes preset;
    Bytes written;  // the noted write at the chain start; empty: no note
    bool cut;
    const char* what = "Record";
  };
  const Row rows[] = {
      {{0x60, 0x30, 0xFF, 0xFF}, {0x60, 0x30, 0x12, 0x34}, true},
      {{0x23, 0xE8, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, {0x23, 0xE8, 0x18, 0x16, 0x02, 0x05, 0x04}, true, "PG version record"},
      {{0x60, 0x30, 0xFF, 0xFF}, {}, false},
      {{0x2B, 0xCD, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, {}, false},
      {{0x60, 0x30, 0xFF, 0xFF, 0x40, 0xD8, 0x27, 0x00}, {}, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.preset));
    ASSERT_NO_FATAL_FAILURE(Start(0x3101, kWriteCfg, Preset(at, row.preset)));
    if (!row.written.empty()) {
      ASSERT_TRUE(WriteNote(io_.get(), A(), NoteMedium::kEfuse)
                      .Put(ImageWith(at, row.preset), at, row.written.data(), row.written.size()));
    }
    EXPECT_EQ(ProgramEfuse(io_.get(), A()), 0u) << Console();
    char line[64];
    std::snprintf(line, sizeof line, "#0 %s at 0x%04X is unfinished !!!\n", row.what, at);
    EXPECT_EQ(Console().find(line) != std::string::npos, row.cut) << Console();
    EXPECT_EQ(Fuse(at, row.preset.size()), row.cut ? Bytes(row.preset.size(), 0x00) : row.preset);
    EXPECT_EQ(VersionRecords().size(), 1u);
    EXPECT_NE(Console().find("PG EFuse is Successful!!!\n"), std::string::npos);
    TearDown();
    scratch_.clear();
  }
}

// Records that a removal or a kill could also leave, each legal (any
// register may hold any 16-bit value; they come from external patches, map
// files or other versions of the tool), as the chain's last: without the note
// of a write that cut them, "/w" and "/rec" keep them byte for byte and never
// take them for unfinished. A recognised register passes; PLA 0xE8FF is
// content the parser does not know: "/w" refuses it (64) and leaves it,
// "/rec" zeroes it as unknown content. A complete version record of CFG
// version 0x300A is newer than this tool: 75 with its lines (a high byte 0xFF
// is what a cut leaves, named as such).
TEST_F(WriteRun, LegalRecordsAtTheChainEndStandAsWritten) {
  const std::uint32_t at = GeometryOfChip(0x3101).EfuseSkipByte;
  struct Row {
    Bytes preset;
    std::uint32_t action;  // 7 "/w", 38 "/rec"
    PG_Status result;
    bool kept;
    const char* shown;
  };
  const Bytes uphy = {0x60, 0x22, 0xFF, 0xFF};
  const Bytes gphy = {0x80, 0xBC, 0x06, 0xFF, 0xFF};
  const Bytes pla = {0x20, 0xE8, 0xFF, 0xFF};
  const Bytes version = {0x23, 0xE8, 0x18, 0x16, 0x02, 0x0A, 0x30};
  const Bytes torn = {0x25, 0xC0};
  const Row rows[] = {
      {uphy, 7, E_PG_SUCCESS, true, "PG EFuse is Successful!!!\n"},
      {uphy, 38, E_PG_SUCCESS, true, "PG EFuse is Successful!!!\n"},
      {gphy, 7, E_PG_SUCCESS, true, "PG EFuse is Successful!!!\n"},
      {gphy, 38, E_PG_SUCCESS, true, "PG EFuse is Successful!!!\n"},
      {pla, 7, E_PG_EFUSE_CONFIG, true, "The content of EFuse is not recongized!!!\n"},
      {pla, 38, E_PG_SUCCESS, false, "The content of EFuse is not recongized!!!\n"},
      // A NODEID record torn after its header and register's first byte, its
      // note gone: named with what clears it.
      {torn, 7, E_PG_EFUSE_CONFIG, true, "The content of EFuse is not recongized!!!\n"},
      {torn, 38, E_PG_SUCCESS, false, "The content of EFuse is not recongized!!!\n"},
      {version, 7, E_PG_EFUSE_VERSION_NEWER, true,
       "Nic CFG verion  = 12298,Otptool CFG verion  = 1029\nCFG file version older than in chip version\nPlease "
       "update Otptool !!!\n"},
      {version, 38, E_PG_EFUSE_VERSION_NEWER, true, "Please update Otptool !!!\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.preset) + " action " + std::to_string(row.action));
    ASSERT_NO_FATAL_FAILURE(Start(0x3101, kWriteCfg, Preset(at, row.preset)));
    io_->PgAction = row.action;
    io_->RecFlag = row.action == 38 ? 1 : 0;
    EXPECT_EQ(ProgramEfuse(io_.get(), A()), row.result) << Console();
    EXPECT_NE(Console().find(row.shown), std::string::npos) << Console();
    EXPECT_EQ(Console().find("unfinished"), std::string::npos) << Console();
    // Refused content is named as every refused chain end is.
    char named[96];
    std::snprintf(named, sizeof named, "#0 Record at 0x%04X is not recognised, the write cannot go on (\"/rec\" clears it)\n",
                  static_cast<unsigned>(at));
    EXPECT_EQ(Console().find(named) != std::string::npos, row.result == E_PG_EFUSE_CONFIG) << Console();
    EXPECT_EQ(Fuse(at, row.preset.size()), row.kept ? row.preset : Bytes(row.preset.size(), 0x00));
    if (row.result != E_PG_SUCCESS) {
      EXPECT_EQ(ReadFile(bak_), "(none)") << "no NODEID spent";
    }
    TearDown();
    scratch_.clear();
  }
}

// A fuse whose SN record was cut inside its data with no note of the write
// (its header, register and three characters burned, the rest 0xFF) holds an
// SN that is no serial number of the chip's form, which a write job leaves
// as it is: the job's end is decided by the fuse. It fails with 74 and the
// display's SN lines before a NODEID is spent or a byte is burned, with or
// without an SN in the CFG; the same fuse with the note is finished (the cut
// record zeroed, the job passes).
TEST_F(WriteRun, KeptSerialNumberThatIsNoneFailsBeforeAnythingIsBurned) {
  ASSERT_NO_FATAL_FAILURE(Start(0x3101, kWriteCfg));
  const std::uint16_t reg = io_->RegMap.Sn;
  const std::uint32_t length = io_->Caps.HwSuppSnLen;
  const std::uint32_t at = io_->Fuse.EfuseSkipByte;
  TearDown();
  scratch_.clear();
  ASSERT_EQ(length, 12u);
  Bytes whole = {static_cast<std::uint8_t>(0x40 | (length - 1)), static_cast<std::uint8_t>(reg >> 8),
                 static_cast<std::uint8_t>(reg), 0xFF, 0x14, 0x03, '0', '0', '1', '0', '0', '1', '3', '3'};
  Bytes cut(whole.begin(), whole.begin() + 9);
  cut.resize(whole.size(), 0xFF);
  const std::string withSn = std::string(kWriteCfg) + "SN = 00 00 01\n";
  for (const std::string& cfg : {std::string(kWriteCfg), withSn}) {
    for (const bool noted : {false, true}) {
      SCOPED_TRACE(cfg + (noted ? " noted" : " no note"));
      ASSERT_NO_FATAL_FAILURE(Start(0x3101, cfg, Preset(at, cut)));
      if (noted) {
        ASSERT_TRUE(WriteNote(io_.get(), A(), NoteMedium::kEfuse).Put(ImageWith(at, cut), at, whole.data(), whole.size()));
      }
      const PG_Status rc = ProgramEfuse(io_.get(), A());
      if (noted) {
        EXPECT_EQ(rc, 0u) << Console();
        EXPECT_EQ(Fuse(at, cut.size()), Bytes(cut.size(), 0x00));
      } else {
        EXPECT_EQ(rc, E_PG_EFUSE_CONTENT_ERROR) << Console();
        EXPECT_NE(Console().find("Efuse SN Error!!! \n"), std::string::npos) << Console();
        EXPECT_EQ(Console().find("is being written"), std::string::npos) << Console();
        ExpectNothingChanged();
      }
      TearDown();
      scratch_.clear();
    }
  }
}

// "/wreepfss" makes the EEPROM type's records part of the job: the live type
// register and the fuse's type record (on 0x3005 appended by the type step
// itself, on 0x3003 asked of the patch step). A CFG NODEID the station's
// ledger holds ends the job before them: the fuse and the register as they
// were. The same job with a NODEID the ledger lacks writes them.
TEST_F(WriteRun, ALedgerRefusalComesBeforeTheEepromTypeRecords) {
  // The tool's type records, the type named as a probe names it.
  static const MediumOps ops = [] {
    MediumOps o = DefaultMediumOps();
    o.PatchEepromType = PatchEepromType;
    return o;
  }();
  for (const std::uint32_t chip : {0x3005u, 0x3003u}) {
    SCOPED_TRACE(chip);
    for (const bool ledgered : {true, false}) {
      SCOPED_TRACE(ledgered ? "NODEID in the ledger" : "fresh NODEID");
      ASSERT_NO_FATAL_FAILURE(Start(chip, kWriteCfg));
      if (ledgered) {
        std::FILE* f = plat::OpenFile(plat::kStationLedgerName, "wb");
        ASSERT_NE(f, nullptr);
        std::fputs("N 00E04C123456\n", f);
        std::fclose(f);
      }
      io_->MediumOpsTable = &ops;
      io_->WreepfssFlag = 1;
      io_->EepromType = kEeprom93C56;
      const std::string liveBefore = Get("pla.DC26");
      ASSERT_EQ(liveBefore.substr(liveBefore.size() - 2), "00");
      const PG_Status rc = ProgramEfuse(io_.get(), A());
      EXPECT_EQ(Get("violations"), "0") << Get("violation_last");
      if (ledgered) {
        EXPECT_EQ(rc, E_PG_CHECK_CFG_FILE) << Console();
        EXPECT_NE(Console().find("NODEID 00 E0 4C 12 34 56 was handed out by this station before, nothing is written !!!\n"),
                  std::string::npos)
            << Console();
        ExpectNothingChanged();
        EXPECT_EQ(Get("pla.DC26"), liveBefore) << "no type register";
      } else {
        EXPECT_EQ(rc, 0u) << Console();
        const std::string live = Get("pla.DC26");
        EXPECT_EQ(live.substr(live.size() - 2), "01") << Console();
        // The PLA record 0xDC26 = 01.
        const Bytes record = {0x20, 0xDC, 0x26, 0x01};
        const Bytes area = Fuse(0, io_->Fuse.EfuseAutoloadEnd);
        EXPECT_NE(std::search(area.begin(), area.end(), record.begin(), record.end()), area.end());
      }
      TearDown();
      scratch_.clear();
    }
  }
}

// On the dual-block, dword-only 0x4001 the area-1 patch chain goes on in one
// write of several records (104 bytes), the SN record with its padding in one
// write of 16. A cut anywhere in such a write, the note in place, is finished
// by the next write job: the bytes of the write that reached the fuse are
// zeroed through the dword past the record the cut lies in (its records
// before the cut too), and the job passes with the write whole behind them.
// Also when a zeroing of it was itself cut off (its first dwords already
// zero). Without the note the same bytes stand as written.
TEST_F(WriteRun, CutWriteOfSeveralRecordsOnADwordOnlyChipIsFinished) {
  const std::string cfg = "NODEID = 00 E0 4C 12 34 56\nPRODUCT = Ab\nSN = 12 34 56\nVERSION_INFO = 1.029\n";
  // The clean run: where the chain and the SN record go.
  ASSERT_NO_FATAL_FAILURE(Start(0x4001, cfg));
  ASSERT_EQ(ProgramEfuse(io_.get(), A()), 0u) << Console();
  const FuseGeometry g = io_->Fuse;
  ASSERT_TRUE(g.EfuseDwordOnly && g.EfuseDualBlock);
  const std::span<const std::uint8_t> chainSpan = PatchChainBytes(PatchChain::kArea1Autoload7330);
  const Bytes chain(chainSpan.begin(), chainSpan.end());
  ASSERT_EQ(chain.size(), 104u);
  const Bytes area1 = Fuse(g.InternalEfuseStart, g.InternalEfuseEnd - g.InternalEfuseStart);
  const auto found = std::search(area1.begin(), area1.end(), chain.begin(), chain.end());
  ASSERT_NE(found, area1.end());
  const std::uint32_t chainAt = g.InternalEfuseStart + static_cast<std::uint32_t>(found - area1.begin());
  ASSERT_EQ(chainAt % 4, 0u);
  const Bytes area0 = Fuse(0, g.EfuseAutoloadEnd);
  const Bytes snHead = {0x4B, 0xC4, 0xC0};
  const auto snFound = std::search(area0.begin(), area0.end(), snHead.begin(), snHead.end());
  ASSERT_NE(snFound, area0.end());
  const std::uint32_t snAt = static_cast<std::uint32_t>(snFound - area0.begin());
  const Bytes sn(area0.begin() + snAt, area0.begin() + snAt + 16);  // 15 bytes and the padding
  TearDown();
  scratch_.clear();

  struct Row {
    bool inChain;         // the chain in area 1, else the SN record in area 0
    std::uint32_t burned;  // bytes of the write programmed
    std::uint32_t zeroed;  // of them, zeroed by a clearing that was cut off
    std::uint32_t cleared;  // bytes the job zeroes from the write's start
  };
  // Chain records: 9 bytes at 0, 35 at 9, 35 at 44, 11 at 79, 5 at 90, 4 at
  // 95, 4 at 99, the padding byte at 103.
  const Row rows[] = {
      {true, 4, 0, 12},  {true, 36, 0, 44},  {true, 68, 0, 80}, {true, 92, 0, 96},
      {true, 100, 0, 104}, {true, 68, 8, 80}, {true, 68, 60, 80}, {false, 8, 0, 16}, {false, 12, 4, 16},
  };
  for (const Row& row : plat::testing::TableShare(rows)) {
    for (const bool noted : {true, false}) {
      SCOPED_TRACE(std::string(row.inChain ? "chain" : "SN") + " cut after " + std::to_string(row.burned) +
                   ", zeroed " + std::to_string(row.zeroed) + (noted ? ", noted" : ", no note"));
      const std::uint32_t at = row.inChain ? chainAt : snAt;
      const Bytes& write = row.inChain ? chain : sn;
      // What the cut left: area 1 (and area 0) as the clean run wrote them up
      // to the write, then its first bytes, the zeroed ones zeroed.
      Bytes before = row.inChain ? Bytes(area1.begin(), area1.begin() + (chainAt - g.InternalEfuseStart))
                                 : Bytes(area0.begin() + g.EfuseSkipByte, area0.begin() + snAt);
      Bytes burned(write.begin(), write.begin() + row.burned);
      std::fill(burned.begin(), burned.begin() + row.zeroed, 0x00);
      const std::uint32_t first = row.inChain ? g.InternalEfuseStart : g.EfuseSkipByte;
      ASSERT_NO_FATAL_FAILURE(Start(0x4001, cfg, Preset(first, before + burned)));
      if (noted) {
        ASSERT_TRUE(WriteNote(io_.get(), A(), NoteMedium::kEfuse)
                        .Put(ImageWith(first, before + burned), at, write.data(), write.size()));
      }
      const PG_Status rc = ProgramEfuse(io_.get(), A());
      if (!noted) {
        (void)rc;
        // Without the evidence the bytes stand as written, whatever the job's end.
        EXPECT_EQ(Logical(at, row.burned), burned) << Console();
        EXPECT_EQ(Console().find("is unfinished"), std::string::npos) << Console();
        TearDown();
        scratch_.clear();
        continue;
      }
      EXPECT_EQ(rc, 0u) << Console();
      EXPECT_NE(Console().find(" is unfinished !!!\n"), std::string::npos) << Console();
      EXPECT_EQ(Logical(at, row.cleared), Bytes(row.cleared, 0x00));
      // The write stands whole behind what was zeroed.
      const Bytes after = Logical(at + row.cleared, row.inChain ? 400 : 200);
      EXPECT_NE(std::search(after.begin(), after.end(), write.begin(), write.end()), after.end());
      EXPECT_FALSE(NoteLeft()) << "the job's writes leave no note";
      TearDown();
      scratch_.clear();
    }
  }
}

// A zeroing of a cut record that was itself cut off (a kill inside the next
// write job's clearing) leaves the record's first bytes 0x00 and the rest as
// the cut left them, no longer the note's first bytes: with the note in place
// the job after takes the zeroing up, zeroes the rest and passes. Without the
// note the bytes stand as written and the job fails before it burns anything.
TEST_F(WriteRun, CutZeroingOfACutRecordIsTakenUpAgain) {
  ASSERT_NO_FATAL_FAILURE(Start(0x3101, kWriteCfg));
  const std::uint16_t reg = io_->RegMap.Sn;
  const std::uint32_t at = io_->Fuse.EfuseSkipByte;
  TearDown();
  scratch_.clear();
  const Bytes whole = {0x4B, static_cast<std::uint8_t>(reg >> 8), static_cast<std::uint8_t>(reg), 0xFF, 0x14,
                       0x03, '0', '0', '1', '0', '0', '1', '3', '3', '3'};
  struct Row {
    std::size_t zeroed;
    bool noted;
  };
  const Row rows[] = {{1, true}, {2, true}, {3, true}, {8, true}, {1, false}, {3, false}};
  for (const auto& [zeroed, noted] : plat::testing::TableShare(rows)) {
    {
      SCOPED_TRACE(std::to_string(zeroed) + " bytes zeroed" + (noted ? ", noted" : ", no note"));
      Bytes left(whole.begin(), whole.begin() + 9);
      std::fill(left.begin(), left.begin() + static_cast<std::ptrdiff_t>(zeroed), 0x00);
      left.resize(whole.size(), 0xFF);
      ASSERT_NO_FATAL_FAILURE(Start(0x3101, kWriteCfg, Preset(at, left)));
      if (noted) {
        ASSERT_TRUE(WriteNote(io_.get(), A(), NoteMedium::kEfuse).Put(ImageWith(at, left), at, whole.data(), whole.size()));
      }
      const PG_Status rc = ProgramEfuse(io_.get(), A());
      if (noted) {
        EXPECT_EQ(rc, 0u) << Console();
        char line[64];
        std::snprintf(line, sizeof line, "#0 Record at 0x%04X is unfinished !!!\n", at);
        EXPECT_NE(Console().find(line), std::string::npos) << Console();
        EXPECT_EQ(Fuse(at, static_cast<std::uint32_t>(whole.size())), Bytes(whole.size(), 0x00));
        EXPECT_EQ(VersionRecords().size(), 1u);
      } else {
        EXPECT_NE(rc, 0u) << Console();
        ExpectNothingChanged();
      }
      TearDown();
      scratch_.clear();
    }
  }
}

// Without the note (deleted, or the board run again at another station) a
// cut SN record at the chain's end holds an SN of no form of the chip: "/w"
// refuses it with 74 before anything is burned and names the record and
// "/rec"; "/rec" zeroes it, says so and passes, and "/w" then programs the
// board. An SN record that another record follows is named with what
// finishes the board ("/w /wrsn"), by "/w" and by "/rec" alike, and kept; an
// SN record of the chip's form is kept by "/rec".
TEST_F(WriteRun, RecClearsTheChainEndSnRecordTheWriteRefuses) {
  const std::string withSn = std::string(kWriteCfg) + "SN = 00 00 01\n";
  ASSERT_NO_FATAL_FAILURE(Start(0x3101, withSn));
  const std::uint16_t reg = io_->RegMap.Sn;
  const std::uint32_t at = io_->Fuse.EfuseSkipByte;
  ASSERT_EQ(ProgramEfuse(io_.get(), A()), 0u) << Console();
  const Bytes area = Fuse(0, io_->Fuse.EfuseAutoloadEnd);
  const Bytes head = {0x4B, static_cast<std::uint8_t>(reg >> 8), static_cast<std::uint8_t>(reg)};
  const auto found = std::search(area.begin(), area.end(), head.begin(), head.end());
  ASSERT_NE(found, area.end());
  const Bytes valid(found, found + 15);
  TearDown();
  scratch_.clear();
  Bytes cut(valid.begin(), valid.begin() + 9);
  cut.resize(valid.size(), 0xFF);
  const Bytes led = {0x21, 0xDD, 0x90, 0xA9, 0x0D};
  struct Row {
    Bytes preset;
    bool refused;  // "/w" refuses the SN
    bool cleared;  // "/rec" zeroes the record
  };
  const Row rows[] = {{cut, true, true}, {cut + led, true, false}, {valid, false, false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.preset));
    char named[128], cleared[96];
    std::snprintf(named, sizeof named, "#0 SN record at 0x%04X is no serial number of this chip, the write cannot go on",
                  at);
    std::snprintf(cleared, sizeof cleared, "#0 SN record at 0x%04X is no serial number of this chip: cleared\n", at);
    const std::string recLine = std::string(named) + " (\"/rec\" clears it)\n";
    const std::string wrsnLine = std::string(named) + " (\"/w /wrsn\" finishes the board)\n";
    if (row.refused) {
      ASSERT_NO_FATAL_FAILURE(Start(0x3101, kWriteCfg, Preset(at, row.preset)));
      EXPECT_EQ(ProgramEfuse(io_.get(), A()), E_PG_EFUSE_CONTENT_ERROR) << Console();
      EXPECT_NE(Console().find(row.cleared ? recLine : wrsnLine), std::string::npos) << Console();
      ExpectNothingChanged();
      TearDown();
      scratch_.clear();
    }
    ASSERT_NO_FATAL_FAILURE(Start(0x3101, kWriteCfg, Preset(at, row.preset)));
    io_->PgAction = 38;
    io_->RecFlag = 1;
    const bool stays = row.refused && !row.cleared;
    EXPECT_EQ(ProgramEfuse(io_.get(), A()), stays ? E_PG_EFUSE_CONTENT_ERROR : E_PG_SUCCESS) << Console();
    EXPECT_EQ(Console().find(wrsnLine) != std::string::npos, stays) << Console();
    EXPECT_EQ(Console().find(cleared) != std::string::npos, row.cleared) << Console();
    Bytes now = row.preset;
    if (row.cleared) std::fill(now.begin(), now.begin() + 15, 0x00);
    EXPECT_EQ(Fuse(at, static_cast<std::uint32_t>(row.preset.size())), now);
    if (row.cleared) {
      // The board is then programmed.
      io_->PgAction = 7;
      io_->RecFlag = 0;
      console_.Clear();
      EXPECT_EQ(ProgramEfuse(io_.get(), A()), 0u) << Console();
      EXPECT_NE(Console().find("PG EFuse is Successful!!!\n"), std::string::npos) << Console();
    }
    TearDown();
    scratch_.clear();
  }
}

// Without the note of the write (deleted, the folder cleaned, the board run
// again at another station) a chain end that a cut leaves is named by "/w",
// which spends nothing and asks for no other tool; "/rec" zeroes that record
// alone (through its dword on a dword-only fuse), names it, and "/w" then
// programs the board, read back. The kinds: a version record whose CFG
// version's high byte reads 0xFF (a cut leaves the last bytes 0xFF; the write
// refuses it as newer, 75), a dword-only area whose chain ends inside a dword
// (the dword behind the record never programmed, so no padding), in area 0
// and in the patch chain of area 1, and the SN record of no serial number of
// the chip. A legal record at the chain's end, one that "/w" accepts, is
// never zeroed (a complete version that is really newer: see
// LegalRecordsAtTheChainEndStandAsWritten), nor a refused record that another
// record follows.
TEST_F(WriteRun, RecFinishesEveryChainEndTheWriteRefusesWithoutANote) {
  const std::string cfg = "NODEID = 00 E0 4C 12 34 56\nPRODUCT = Ab\nVERSION_INFO = 1.029\n";
  const Bytes nodeId = {0x25, 0xC0, 0x00, 0x00, 0xE0, 0x4C, 0x12, 0x34, 0x56};
  // Where the 0x4001 patch chain goes in area 1, from a clean run.
  ASSERT_NO_FATAL_FAILURE(Start(0x4001, cfg));
  ASSERT_EQ(ProgramEfuse(io_.get(), A()), 0u) << Console();
  const FuseGeometry dual = io_->Fuse;
  const std::span<const std::uint8_t> chainSpan = PatchChainBytes(PatchChain::kArea1Autoload7330);
  const Bytes chain(chainSpan.begin(), chainSpan.end());
  const Bytes area1 = Fuse(dual.InternalEfuseStart, dual.InternalEfuseEnd - dual.InternalEfuseStart);
  const auto found = std::search(area1.begin(), area1.end(), chain.begin(), chain.end());
  ASSERT_NE(found, area1.end());
  const Bytes area1Before(area1.begin(), found);
  const std::uint32_t chainAt = dual.InternalEfuseStart + static_cast<std::uint32_t>(area1Before.size());
  TearDown();
  scratch_.clear();
  // The patch chain's first dword burned: a 9-byte record that ends inside its
  // third dword.
  Bytes chainCut(chain.begin(), chain.begin() + 4);
  chainCut.resize(12, 0xFF);
  // Cut after 92 bytes: its records at 79 (11 bytes) and 90 (5, cut) start
  // inside dwords, so the records from 44 (35 bytes, the last that starts a
  // dword) on went in the write that was cut and go with the cut record.
  Bytes chainCutLate(chain.begin(), chain.begin() + 92);
  chainCutLate.resize(96, 0xFF);

  const char* version = "PG version record";
  const char* torn = "may be unfinished, its write note is missing";
  const char* inDword = "ends inside a dword, its write note is missing";
  const char* noSn = "is no serial number of this chip";
  struct Row {
    std::uint32_t chip;
    bool area1;
    Bytes preset;         // at the chain's start (area 1: behind what a clean run writes first)
    PG_Status refused;    // "/w"'s code; 0: "/w" accepts the fuse
    const char* kind;     // the record named; nullptr: none
    const char* why;
    bool atEnd;           // "/rec" clears it: the chain's last record
    std::uint32_t zeroed;  // bytes "/rec" zeroes from the preset's start
    const char* item = "";  // a CFG line more
    std::uint32_t named = 0;  // the record named, from the preset's start
    std::uint32_t kept = 0;   // bytes "/rec" keeps before what it zeroes
  };
  const Bytes led = {0x21, 0xDD, 0x90, 0xA9, 0x0D};
  const Row rows[] = {
      {0x3101, false, {0x23, 0xE8, 0x18, 0x16, 0xFF, 0xFF, 0xFF}, E_PG_EFUSE_VERSION_NEWER, version, torn, true, 7},
      {0x3101, false, {0x23, 0xE8, 0x18, 0x16, 0x02, 0x0A, 0xFF}, E_PG_EFUSE_VERSION_NEWER, version, torn, true, 7},
      {0x2001, false, {0x23, 0xE8, 0x18, 0x16, 0xFF, 0xFF, 0xFF}, E_PG_EFUSE_VERSION_NEWER, version, torn, true, 7},
      {0x4001, false, {0x23, 0xD3, 0xA0, 0x16, 0xFF, 0xFF, 0xFF, 0xFF}, E_PG_EFUSE_VERSION_NEWER, version, torn, true,
       8},
      {0x4001, false, {0x25, 0xC0, 0x00, 0x00, 0xE0, 0x4C, 0x12, 0x34, 0xFF, 0xFF, 0xFF, 0xFF},
       E_PG_EFUSE_NOT_DW_ALIGN, "Record", inDword, true, 12},
      {0x4001, true, chainCut, E_PG_EFUSE_NOT_DW_ALIGN, "Record", inDword, true, 12},
      {0x4001, true, chainCutLate, E_PG_EFUSE_NOT_DW_ALIGN, "Record", inDword, true, 96, "", 90, 44},
      // The LED record the write clears first: its padding is no padding.
      {0x4001, false, {0x27, 0xDD, 0x8A, 0x21, 0x02, 0x08, 0x02, 0x02, 0xFF, 0xFF, 0xFF, 0xFF}, E_PG_EFUSE_CLEAR_PARA,
       "Record", inDword, true, 12, "LED_SEL_CFG = 21 02 08 02 02 02 01 02\n"},
      {0x4001, false,
       {0x4B, 0xC4, 0xC0, 0xFF, 0x14, 0x03, '0', '0', 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
       E_PG_EFUSE_CONTENT_ERROR, "SN record", noSn, true, 16},
      // Refused, but another record follows: named, never zeroed.
      {0x3101, false, Bytes{0x23, 0xE8, 0x18, 0x16, 0xFF, 0xFF, 0xFF} + led, E_PG_EFUSE_VERSION_NEWER, version, torn,
       false, 0},
      // Legal chain ends: kept byte for byte.
      {0x3101, false, {0x23, 0xE8, 0x18, 0x16, 0x02, 0x05, 0x04}, E_PG_SUCCESS, nullptr, nullptr, false, 0},
      {0x2001, false, {0x25, 0xC0, 0x00, 0x00, 0xE0, 0x4C, 0x12, 0x34, 0xFF}, E_PG_SUCCESS, nullptr, nullptr, false, 0},
      {0x4001, false, {0x25, 0xC0, 0x00, 0x00, 0xE0, 0x4C, 0x12, 0x34, 0xFF, 0x00, 0x00, 0x00}, E_PG_SUCCESS, nullptr,
       nullptr, false, 0},
      {0x4001, true, chain, E_PG_SUCCESS, nullptr, nullptr, false, 0},
  };
  for (const Row& row : plat::testing::TableShare(rows)) {
    std::string trace;
    char hex[8];
    std::snprintf(hex, sizeof hex, "%04X", static_cast<unsigned>(row.chip));
    trace = std::string(hex) + (row.area1 ? " area 1:" : ":");
    for (std::size_t i = 0; i < row.preset.size() && i < 16; ++i) {
      std::snprintf(hex, sizeof hex, " %02X", row.preset[i]);
      trace += hex;
    }
    SCOPED_TRACE(trace);
    const FuseGeometry g = GeometryOfChip(row.chip);
    const std::uint32_t at = row.area1 ? chainAt : g.EfuseSkipByte;
    const std::string bench = row.area1 ? Preset(g.InternalEfuseStart, area1Before + row.preset) : Preset(at, row.preset);
    char named[192], cleared[160];
    std::snprintf(named, sizeof named, "#0 %s at 0x%04X %s, the write cannot go on", row.kind ? row.kind : "",
                  at + row.named, row.why ? row.why : "");
    std::snprintf(cleared, sizeof cleared, "#0 %s at 0x%04X %s: cleared\n", row.kind ? row.kind : "",
                  at + row.named, row.why ? row.why : "");
    ASSERT_NO_FATAL_FAILURE(Start(row.chip, cfg + row.item, bench));
    auto run = [&](std::uint32_t action) {
      io_->PgAction = action;
      io_->RecFlag = action == 38 ? 1 : 0;
      console_.Clear();
      return ProgramEfuse(io_.get(), A());
    };
    // "/w" refuses, names the record and spends nothing (so "/rec" then finds
    // the fuse as it was).
    if (row.kind) {
      EXPECT_EQ(run(7), row.refused) << Console();
      const std::string line = std::string(named) + (row.atEnd ? " (\"/rec\" clears it)\n" : "\n");
      EXPECT_NE(Console().find(line), std::string::npos) << Console();
      EXPECT_EQ(Console().find("Please update Otptool"), std::string::npos) << Console();
      EXPECT_EQ(Console().find("is being written"), std::string::npos) << Console();
      EXPECT_EQ(Logical(at, static_cast<std::uint32_t>(row.preset.size())), row.preset);
      EXPECT_EQ(ReadFile(bak_), "(none)") << "no NODEID spent";
    }
    // "/rec" zeroes the record alone, where it is the chain's last.
    const PG_Status rec = run(38);
    EXPECT_EQ(Console().find(": cleared\n") != std::string::npos, row.atEnd) << Console();
    Bytes now = row.preset;
    std::fill(now.begin() + row.kept, now.begin() + row.zeroed, 0x00);
    EXPECT_EQ(Logical(at, static_cast<std::uint32_t>(row.preset.size())), now) << Console();
    if (row.atEnd) {
      EXPECT_EQ(rec, 0u) << Console();
      EXPECT_NE(Console().find(cleared), std::string::npos) << Console();
    }
    // "/w" then programs the board, and the fuse reads back its records; a
    // legal chain end stands before them.
    if (row.atEnd || !row.kind) {
      EXPECT_EQ(run(7), 0u) << Console();
      EXPECT_NE(Console().find("PG EFuse is Successful!!!\n"), std::string::npos) << Console();
      EXPECT_EQ(Console().find("cannot go on"), std::string::npos) << Console();
      EXPECT_EQ(Logical(at, static_cast<std::uint32_t>(row.preset.size())), now);
      EXPECT_NE(Console().find("EFUSE_NODEID = 00 E0 4C 12 34 56\n"), std::string::npos) << Console();
      const Bytes area0 = Logical(0, g.EfuseAutoloadEnd);
      if (row.kind) {
        EXPECT_NE(std::search(area0.begin(), area0.end(), nodeId.begin(), nodeId.end()), area0.end());
      }
      if (row.area1) {
        const Bytes now1 = Logical(g.InternalEfuseStart, g.InternalEfuseEnd - g.InternalEfuseStart);
        EXPECT_NE(std::search(now1.begin(), now1.end(), chain.begin(), chain.end()), now1.end());
      }
    }
    EXPECT_EQ(Get("violations"), "0") << Get("violation_last");
    TearDown();
    scratch_.clear();
  }
}

// One verdict for one version record whose CFG version's high byte reads
// 0xFF, whatever the job: "/r", "/w" and "/rec" say the same of it, and
// "/rec" does what "/w" said. On a dword-only fuse a record is padded to its
// dword and the dword goes in one program, so a programmed byte behind the
// 0xFF in that dword shows that the write got past it: the record is whole,
// really newer, and stays as written ("Please update Otptool !!!", 75, for
// every job). Where nothing behind the 0xFF was programmed the record may be
// a cut one: named in every job, and "/rec" clears it. A byte fuse has no such
// evidence: its record is named alike on every chip.
TEST_F(WriteRun, OneVerdictForAVersionRecordInEveryJob) {
  const std::string cfg = "NODEID = 00 E0 4C 12 34 56\nPRODUCT = Ab\nVERSION_INFO = 1.029\n";
  struct Row {
    std::uint32_t chip;
    Bytes preset;
    bool whole;
  };
  const Row rows[] = {
      {0x4001, {0x23, 0xD3, 0xA0, 0x16, 0x02, 0x0A, 0xFF, 0x00}, true},
      {0x4001, {0x23, 0xD3, 0xA0, 0x16, 0x02, 0x0A, 0xFF, 0xFF}, false},
      {0x4001, {0x23, 0xD3, 0xA0, 0x16, 0xFF, 0xFF, 0xFF, 0xFF}, false},
      {0x3101, {0x23, 0xE8, 0x18, 0x16, 0x02, 0x0A, 0xFF}, false},
      {0x2001, {0x23, 0xE8, 0x18, 0x16, 0x02, 0x0A, 0xFF}, false},
  };
  for (const Row& row : plat::testing::TableShare(rows)) {
    SCOPED_TRACE(::testing::PrintToString(row.chip) + " " + ::testing::PrintToString(row.preset));
    const std::uint32_t at = GeometryOfChip(row.chip).EfuseSkipByte;
    char named[160];
    std::snprintf(named, sizeof named,
                  "#0 PG version record at 0x%04X may be unfinished, its write note is missing, the write cannot go "
                  "on (\"/rec\" clears it)\n",
                  at);
    for (std::uint32_t action : {6u, 7u, 38u}) {
      SCOPED_TRACE(action);
      ASSERT_NO_FATAL_FAILURE(Start(row.chip, cfg, Preset(at, row.preset)));
      io_->PgAction = action;
      io_->RecFlag = action == 38 ? 1 : 0;
      const PG_Status rc = ProgramEfuse(io_.get(), A());
      EXPECT_EQ(Console().find("Recover Fail"), std::string::npos) << Console();
      if (row.whole || action != 38) {
        EXPECT_EQ(rc, E_PG_EFUSE_VERSION_NEWER) << Console();
        EXPECT_EQ(Logical(at, static_cast<std::uint32_t>(row.preset.size())), row.preset);
        EXPECT_EQ(ReadFile(bak_), "(none)") << "no NODEID spent";
      }
      if (row.whole) {
        EXPECT_NE(Console().find("Please update Otptool !!!\n"), std::string::npos) << Console();
        EXPECT_EQ(Console().find("unfinished"), std::string::npos) << Console();
        EXPECT_EQ(Console().find("cleared"), std::string::npos) << Console();
      } else {
        EXPECT_EQ(Console().find("Please update Otptool"), std::string::npos) << Console();
        if (action == 38) {
          EXPECT_EQ(rc, 0u) << Console();
          char cleared[128];
          std::snprintf(cleared, sizeof cleared,
                        "#0 PG version record at 0x%04X may be unfinished, its write note is missing: cleared\n", at);
          EXPECT_NE(Console().find(cleared), std::string::npos) << Console();
          EXPECT_EQ(Logical(at, static_cast<std::uint32_t>(row.preset.size())), Bytes(row.preset.size(), 0x00));
        } else {
          EXPECT_NE(Console().find(named), std::string::npos) << Console();
        }
      }
      EXPECT_EQ(Get("violations"), "0") << Get("violation_last");
      TearDown();
      scratch_.clear();
    }
  }
}

// Every job that appends to the fuse goes on from no chain end "/w" refuses,
// and says so with the lines "/w" says, before anything is written or a
// NODEID handed out: "/w", "/nodeid", "/vidpid" and a PLA record write, on
// 0x3101 (byte fuse), 0x4001 (dword-only) and 0x2001 (no SN in its fuse),
// over an SN record cut inside its data (the chain's last record: "/rec"
// clears it), the same record with the NODEID record of a later job behind it
// (what finishes the board is "/w /wrsn", which writes a serial number behind
// it), and a version record that may be a cut one. Then each way out the line
// names finishes the board, read back.
TEST_F(WriteRun, EveryJobThatAppendsRefusesTheChainEndsTheWriteRefuses) {
  const std::string cfg = "NODEID = 00 E0 4C 12 34 56\nPRODUCT = Ab\nVERSION_INFO = 1.029\n";
  const std::uint8_t typed[6] = {0x00, 0xE0, 0x4C, 0x68, 0x00, 0x50};
  enum class End { kSnAtEnd, kSnFollowed, kVersion };
  struct Job {
    const char* name;
    std::uint32_t action;
  };
  const Job jobs[] = {{"/w", 7}, {"/nodeid", 32}, {"/vidpid", 33}, {"/wpla", 9}};
  for (std::uint32_t chip : {0x3101u, 0x4001u, 0x2001u}) {
    SCOPED_TRACE(chip);
    ASSERT_NO_FATAL_FAILURE(Start(chip, cfg));
    const std::uint16_t reg = io_->RegMap.Sn;
    const std::uint32_t length = io_->Caps.HwSuppSnLen;
    const bool dword = io_->Fuse.EfuseDwordOnly != 0;
    const std::uint32_t at = io_->Fuse.EfuseSkipByte;
    TearDown();
    scratch_.clear();
    // 0x2001 keeps no SN in its fuse: its version record only.
    const bool hasSn = chip != 0x2001;
    ASSERT_EQ(length, hasSn ? 12u : 0u);
    Bytes sn = {static_cast<std::uint8_t>(0x40 | (length - 1)), static_cast<std::uint8_t>(reg >> 8),
                static_cast<std::uint8_t>(reg), 0xFF, 0x14, 0x03, '0', '0'};
    sn.resize(3 + std::max<std::uint32_t>(length, 1), 0xFF);
    // On a dword-only fuse its last dword went whole, with its padding.
    if (dword) sn.resize((sn.size() + 3) & ~std::size_t{3}, 0x00);
    Bytes node = {0x25, 0xC0, 0x00, 0x00, 0xE0, 0x4C, 0x68, 0x00, 0x50};
    if (dword) node.resize(12, 0x00);
    const Bytes version = chip == 0x4001 ? Bytes{0x23, 0xD3, 0xA0, 0x16, 0xFF, 0xFF, 0xFF, 0xFF}
                                         : Bytes{0x23, 0xE8, 0x18, 0x16, 0xFF, 0xFF, 0xFF};
    struct Kind {
      End end;
      Bytes preset;
      PG_Status refused;
      const char* line;
    };
    char snAtEnd[200], snFollowed[200], versionAtEnd[200];
    std::snprintf(snAtEnd, sizeof snAtEnd,
                  "#0 SN record at 0x%04X is no serial number of this chip, the write cannot go on (\"/rec\" clears "
                  "it)\n",
                  at);
    std::snprintf(snFollowed, sizeof snFollowed,
                  "#0 SN record at 0x%04X is no serial number of this chip, the write cannot go on (\"/w /wrsn\" "
                  "finishes the board)\n",
                  at);
    std::snprintf(versionAtEnd, sizeof versionAtEnd,
                  "#0 PG version record at 0x%04X may be unfinished, its write note is missing, the write cannot go "
                  "on (\"/rec\" clears it)\n",
                  at);
    const Kind kinds[] = {
        {End::kSnAtEnd, sn, E_PG_EFUSE_CONTENT_ERROR, snAtEnd},
        {End::kSnFollowed, sn + node, E_PG_EFUSE_CONTENT_ERROR, snFollowed},
        {End::kVersion, version, E_PG_EFUSE_VERSION_NEWER, versionAtEnd},
    };
    for (const Kind& kind : kinds) {
      if (!hasSn && kind.end != End::kVersion) continue;
      SCOPED_TRACE(kind.line);
      const auto run = [&](std::uint32_t action) {
        io_->PgAction = action;
        io_->RecFlag = action == 38 ? 1 : 0;
        io_->ReadOnlyAction = action == 6 ? 1 : 0;
        std::memcpy(io_->NodeId, typed, 6);
        std::strcpy(io_->VidText, "3F1D");
        std::strcpy(io_->PidText, "7320");
        io_->PlaWriteAddress = 0xDD90;
        io_->PlaWriteCount = 2;
        io_->PlaWriteData[0] = 0x0C;
        io_->PlaWriteData[1] = 0xA9;
        EXPECT_EQ(CheckEepromExist(io_.get(), A()), 0u);
        console_.Clear();
        return ProgramEfuse(io_.get(), A());
      };
      const auto fuseNow = [&] { return Logical(at, static_cast<std::uint32_t>(kind.preset.size()) + 16); };
      ASSERT_NO_FATAL_FAILURE(Start(chip, cfg, Preset(at, kind.preset)));
      const Bytes before = fuseNow();
      // Every job refuses alike and writes nothing.
      for (const Job& job : jobs) {
        SCOPED_TRACE(job.name);
        EXPECT_EQ(run(job.action), kind.refused) << Console();
        EXPECT_NE(Console().find(kind.line), std::string::npos) << Console();
        if (kind.end != End::kVersion) {
          EXPECT_NE(Console().find("Efuse SN Error!!!"), std::string::npos) << Console();
        }
        EXPECT_EQ(Console().find("Successful"), std::string::npos) << Console();
        EXPECT_EQ(fuseNow(), before);
        EXPECT_EQ(ReadFile(bak_), "(none)") << "no NODEID spent";
        EXPECT_EQ(ReadFile(plat::kStationLedgerName).find("E04C680050"), std::string::npos) << "typed NODEID kept";
      }
      // The way out the line names.
      if (kind.end == End::kSnFollowed) {
        // "/rec" says the same and zeroes nothing.
        EXPECT_EQ(run(38), E_PG_EFUSE_CONTENT_ERROR) << Console();
        EXPECT_NE(Console().find(kind.line), std::string::npos) << Console();
        EXPECT_EQ(fuseNow(), before);
        ASSERT_TRUE(plat::WriteFileAtomically(io_->Files.CfgFile, cfg + "SN = 12 34 56\n", true));
        io_->WrsnFlag = 1;
        EXPECT_EQ(run(7), 0u) << Console();
        io_->WrsnFlag = 0;
      } else {
        EXPECT_EQ(run(38), 0u) << Console();
        EXPECT_NE(Console().find(": cleared\n"), std::string::npos) << Console();
        EXPECT_EQ(Logical(at, static_cast<std::uint32_t>(kind.preset.size())), Bytes(kind.preset.size(), 0x00));
        EXPECT_EQ(run(32), 0u) << Console();
        EXPECT_EQ(run(7), 0u) << Console();
      }
      // The board reads back finished, with its NODEID.
      EXPECT_EQ(run(6), 0u) << Console();
      EXPECT_EQ(Console().find("Error"), std::string::npos) << Console();
      EXPECT_EQ(Console().find("cannot go on"), std::string::npos) << Console();
      EXPECT_NE(Console().find("EFUSE_NODEID = 00 E0 4C "), std::string::npos) << Console();
      EXPECT_EQ(Get("violations"), "0") << Get("violation_last");
      TearDown();
      scratch_.clear();
    }
  }
}

// Area 0 from the chain start for chips of each record form, derived by hand:
// NODEID as one PLA record at 0xC000; PRODUCT "Ab" as a USB record at the
// chip's PRODUCT register (descriptor form 1: 06 03 'A' 00 'b' 00; compact
// form: FF 06 03 'A' 'b'); SN 12 34 56 with the bcdDevice characters of the
// default (0x3100: '0' '0' '1' '3'; 0x3000: '0' '0' '0'); the version record
// at the chip's VERSION_INFO register. On 0x2001 a USB record that would start
// at an odd position first writes its first byte alone; dword-only chips pad
// every record with 0x00 to a dword.
TEST_F(WriteRun, GoldenChainsByRecordForm) {
  const Bytes nodeId = {0x25, 0xC0, 0x00, 0x00, 0xE0, 0x4C, 0x12, 0x34, 0x56};
  const Bytes version = {0x23, 0xE8, 0x18, 0x16, 0x02, 0x05, 0x04};
  const Bytes version2500 = {0x23, 0xD3, 0xA0, 0x16, 0x02, 0x05, 0x04};
  const Bytes sn4 = {0x4C, 0xC4, 0xB8, 0xFF, 0x16, 0x03, '0', '0', '1', '3', '1', '2', '3', '4', '5', '6'};
  struct Case {
    std::uint32_t chip;
    const char* cfg;
    Bytes golden;
  };
  const char* withSn = "NODEID = 00 E0 4C 12 34 56\nPRODUCT = Ab\nSN = 12 34 56\nVERSION_INFO = 1.029\n";
  const Case cases[] = {
      {0x2001, "NODEID = 00 E0 4C 12 34 56\nPRODUCT = Ab\nVERSION_INFO = 1.029\n",
       nodeId + Bytes{0x40, 0xC1, 0x00, 0x06, 0x44, 0xC1, 0x01, 0x03, 'A', 0x00, 'b', 0x00} + version},
      {0x3103, withSn, nodeId + Bytes{0x44, 0xC4, 0x28, 0xFF, 0x06, 0x03, 'A', 'b'} + sn4 + version},
      {0x3105, withSn, nodeId + Bytes{0x44, 0xC4, 0x28, 0xFF, 0x06, 0x03, 'A', 'b'} + sn4 + version},
      {0x4001, withSn,
       nodeId + Bytes{0, 0, 0} + Bytes{0x44, 0xC4, 0x30, 0xFF, 0x06, 0x03, 'A', 'b'} +
           Bytes{0x4B, 0xC4, 0xC0, 0xFF, 0x14, 0x03, '0', '0', '0', '1', '2', '3', '4', '5', '6', 0x00} +
           version2500 + Bytes{0x00}},
      // SN_STRING_INDEX defaults to 7 here: the serial number is left out.
      {0x4101, withSn, nodeId + Bytes{0x44, 0xC9, 0x30, 0xFF, 0x06, 0x03, 'A', 'b'} + version2500},
  };
  for (const Case& c : plat::testing::TableShare(cases)) {
    SCOPED_TRACE(c.chip);
    ASSERT_NO_FATAL_FAILURE(Start(c.chip, c.cfg));
    EXPECT_EQ(ProgramEfuse(io_.get(), A()), 0u) << Console();
    const std::uint32_t at = io_->Fuse.EfuseSkipByte;
    EXPECT_EQ(Fuse(at, c.golden.size()), c.golden);
    EXPECT_EQ(FuseAt(at + c.golden.size()), 0xFF);
    TearDown();
    scratch_.clear();
  }
}

// The budget announced before anything is appended ("Program N Bytes to
// EFuse.") is what area 0 then grows by, for every counting class: USB and PLA
// records, the USB pairs, GPHY records, NODEID, SN, on byte fuses, on 0x2001
// (odd-position USB records) and on dword-only fuses.
TEST_F(WriteRun, AnnouncedBytesAreTheGrowthOfEveryCountingClass) {
  struct Case {
    const char* name;
    std::uint32_t chip;
    const char* body;
  };
  const Case cases[] = {
      {"USB", 0x3101, "TXPOLSWAP = 5A\n"},
      {"USB on 0x2001", 0x2001, "PRODUCT = Ab\n"},
      {"PLA", 0x3101, "LED_SEL_CFG = A9 0D\n"},
      {"pair", 0x3001, "LPM_BESL_EN = 00\nBOS_DESC_SUPERSPEED = 00\n"},
      {"pair on 0x2001", 0x2001, "LPM_BESL_EN = 00\nBOS_DESC_SUPERSPEED = 00\n"},
      {"GPHY", 0x3101, "GPHY_FLOW_CTRL = 01\nCTAPSHORT = 00\n"},
      {"GPHY on a dword fuse", 0x4001, "GPHY_FLOW_CTRL = 01\n"},
      {"SN", 0x3103, "SN = 12 34 56\n"},
      {"SN on a dword fuse", 0x4001, "PRODUCT = Ab\nSN = 12 34 56\n"},
  };
  auto area0End = [&] {
    const Bytes area = Fuse(0, io_->Fuse.EfuseAutoloadEnd);
    OtpChainWalker walk(io_->Fuse.HwSuppOtpVer, area, io_->Fuse.EfuseSkipByte, area.size());
    OtpRecord rec;
    while (walk.Next(rec)) {
    }
    return static_cast<long>(walk.Position());
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(
        Start(c.chip, std::string("NODEID = 00 E0 4C 12 34 56\n") + c.body + "VERSION_INFO = 1.029\n"));
    const long before = area0End();
    EXPECT_EQ(ProgramEfuse(io_.get(), A()), 0u) << Console();
    const std::string out = Console();
    const std::size_t end = out.find(" Bytes to EFuse.\n");
    ASSERT_NE(end, std::string::npos) << out;
    const std::size_t at = out.rfind("Program ", end);
    ASSERT_NE(at, std::string::npos);
    const long announced = std::stol(out.substr(at + 8, end - at - 8));
    EXPECT_EQ(announced, area0End() - before) << out;
    TearDown();
    scratch_.clear();
  }
}

TEST_F(WriteRun, EepromSourceWithoutAnEepromWritesNothing) {
  ASSERT_NO_FATAL_FAILURE(Start(0x3101, kWriteCfg));
  io_->EffreepFlag = 1;
  EXPECT_EQ(ProgramEfuse(io_.get(), A()), E_PG_EEPROM_NOT_SUPPORT) << Console();
  EXPECT_EQ(Fuse(0, io_->Fuse.EfuseAutoloadEnd), area_);
  EXPECT_EQ(ReadFile(bak_), "(none)");
}

// A write-back that fails is the run's result: it runs before the NODEID is
// written, so the fuse never holds a NODEID the CFG would hand out again.
TEST_F(WriteRun, FailedWriteBackIsTheResult) {
  ASSERT_NO_FATAL_FAILURE(Start(0x3101, kWriteCfg));
  std::filesystem::create_directory(bak_);  // the backup cannot be written
  EXPECT_EQ(ProgramEfuse(io_.get(), A()), E_PG_FILE_OPEN_ERROR);
  EXPECT_NE(Console().find("PG EFuse is Failed!!!\n"), std::string::npos) << Console();
  EXPECT_EQ(Fuse(io_->Fuse.EfuseSkipByte + 8, 3), (Bytes{0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(ReadFile(io_->Files.CfgFile), Crlf(cfg_));
  EXPECT_EQ(io_->NodeIdSpent, 0u);
}

TEST_F(WriteRun, NothingToWriteStillWritesBack) {
  ASSERT_NO_FATAL_FAILURE(Start(0x3101, kWriteCfg));
  ASSERT_EQ(ProgramEfuse(io_.get(), A()), 0u) << Console();
  // The next run asks for what the fuse holds: the NODEID the write-back left
  // is put back first.
  ASSERT_TRUE(plat::WriteFileAtomically(io_->Files.CfgFile, kWriteCfg, true));
  ASSERT_EQ(CheckEepromExist(io_.get(), A()), 0u);
  const Bytes area = Fuse(0, io_->Fuse.EfuseAutoloadEnd);
  const std::uint32_t count = WriteCount();
  console_.Clear();
  EXPECT_EQ(ProgramEfuse(io_.get(), A()), 0u) << Console();
  EXPECT_NE(Console().find("No Item Need To Be Modified!!!\n"), std::string::npos);
  EXPECT_EQ(Fuse(0, io_->Fuse.EfuseAutoloadEnd), area);
  EXPECT_EQ(WriteCount(), count);
  EXPECT_NE(ReadFile(io_->Files.CfgFile).find("12 34 57"), std::string::npos);
}

TEST_F(WriteRun, BadInputWritesNothing) {
  struct Case {
    std::string cfg;
    PG_Status code;
    const char* text;
  };
  const std::string head = "NODEID = 00 E0 4C 12 34 56\n";
  const std::string tail = "VERSION_INFO = 1.029\n";
  const Case cases[] = {
      {head + "LPM_EN = 2\n" + tail, E_PG_CHECK_CFG_FILE, "hit_num = LPM_EN\n"},
      {head + "COLOUR = 01\n" + tail, E_PG_EFUSE_UNKNOWN_KEYWORD, "Unknow keyword COLOUR"},
      {head, E_PG_CONFIG_VERSION_MISMATCH, "Configuration Version does not exist!!!\n"},
      {head + "VERSION_INFO = 1.030\n", E_PG_CONFIG_VERSION_MISMATCH, "The Configuration Version = 1.029 .\n"},
      {head + "PRODUCT = " + std::string(25, 'x') + "\n" + tail, E_PG_CHECK_CFG_FILE,
       "Failed: Product name too long\n"},
      {head + "KEY = abcd\n" + tail, E_PG_INPUT_ARGS_ERROR, "hit_num = KEY\n"},
      {head + "ENDID = 00 E0 4C 12 34 55\n" + tail, E_PG_FORMAT_MISMATCH, "ENDID's boundary"},
      {"", E_PG_FILE_NOT_FOUND, "Can't open "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cfg);
    ASSERT_NO_FATAL_FAILURE(Start(0x3101, c.cfg));
    EXPECT_EQ(ProgramEfuse(io_.get(), A()), c.code);
    EXPECT_NE(Console().find(c.text), std::string::npos) << Console();
    ExpectNothingChanged();
    TearDown();
    scratch_.clear();
  }
}

TEST_F(WriteRun, BudgetShortfallAppendsNothing) {
  // A long PRODUCT and MANUFACTURE on a fuse whose chain leaves 30 bytes.
  const FuseGeometry g = GeometryOfChip(0x3101);
  const std::string cfg = std::string(kWriteCfg) + "MANUFACTURE = Acme Corp\n";
  ASSERT_NO_FATAL_FAILURE(Start(0x3101, cfg, Zeros(g.EfuseSkipByte, g.EfuseAutoloadEnd - 30)));
  EXPECT_EQ(ProgramEfuse(io_.get(), A()), E_PG_EFUSE_FULL);
  EXPECT_NE(Console().find("Efuse does not have enough space to PG.\n"), std::string::npos) << Console();
  ExpectNothingChanged();
}

TEST_F(WriteRun, GroupAddressIsRefusedBeforeAnyByte) {
  ASSERT_NO_FATAL_FAILURE(Start(0x3101, "NODEID = 01 E0 4C 12 34 56\nVERSION_INFO = 1.029\n"));
  EXPECT_EQ(ProgramEfuse(io_.get(), A()), E_PG_EFUSE_CONTENT_ERROR);
  EXPECT_NE(Console().find("Efuse CFG NODEID Error!!!\n"), std::string::npos);
  // The patches go first; no byte of the NODEID record follows them.
  EXPECT_EQ(Fuse(io_->Fuse.EfuseSkipByte, 9), kPatch3101 + Bytes{0xFF});
}

TEST_F(WriteRun, LongProductGoesAsTwoRecords) {
  // 37 characters under a raised "/nchkcs" limit: a compact descriptor of
  // 3 + 37 = 40 bytes, written as 32 + 8.
  ASSERT_NO_FATAL_FAILURE(Start(0x3101, "NODEID = 00 E0 4C 12 34 56\nPRODUCT = " + std::string(37, 'p') +
                                            "\nVERSION_INFO = 1.029\n"));
  io_->NchkcsFlag = 1;
  io_->Caps.HwSuppProductMaxLen = 80;
  EXPECT_EQ(ProgramEfuse(io_.get(), A()), 0u) << Console();
  // After the patches and NODEID (9 bytes): USB 0xC428 with 32 bytes, then
  // 0xC448 with 8.
  Bytes first = {0x5F, 0xC4, 0x28, 0xFF, 76, 0x03};
  first.insert(first.end(), 29, 'p');
  const std::uint32_t at = io_->Fuse.EfuseSkipByte + 8 + 9;
  EXPECT_EQ(Fuse(at, first.size()), first);
  Bytes second = {0x47, 0xC4, 0x48};
  second.insert(second.end(), 8, 'p');
  EXPECT_EQ(Fuse(at + 35, 11), second);
}

TEST_F(WriteRun, FaultsDuringTheWrite) {
  const FuseGeometry g = GeometryOfChip(0x3101);
  const std::string nodeIdByte = std::to_string(g.EfuseSkipByte + 8 + 4);  // E0 of the NODEID record
  // Program commands that never take: the record cannot be written nor
  // zeroed; the run fails and the CFG is not advanced.
  ASSERT_NO_FATAL_FAILURE(Start(0x3101, kWriteCfg));
  ASSERT_EQ(Ctl("set 0 fuse_dropped_programs 400"), "ok");
  const PG_Status dropped = ProgramEfuse(io_.get(), A());
  EXPECT_TRUE(dropped == E_PG_EFUSE_RETRY_EXCEED || dropped == 76) << dropped;
  EXPECT_EQ(ReadFile(io_->Files.CfgFile), Crlf(cfg_));
  EXPECT_EQ(ReadFile(bak_), "(none)");
  TearDown();
  scratch_.clear();

  // The program commands of a clean run, to place the disturbance after the
  // NODEID record was written and read back but before the verify.
  ASSERT_NO_FATAL_FAILURE(Start(0x3101, kWriteCfg));
  ASSERT_EQ(ProgramEfuse(io_.get(), A()), 0u);
  const std::size_t commands = ProgramCommands();
  ASSERT_GT(commands, 4u);
  TearDown();
  scratch_.clear();

  // A bit of the new records turns programmed after the write: the verify
  // fails, no version record is added behind it, the counter still advances.
  // The NODEID record was written: that NODEID is spent, the CFG has moved
  // past it with the old one kept as ".bak".
  std::string next = cfg_;
  next.replace(next.find("12 34 56"), 8, "12 34 57");
  ASSERT_NO_FATAL_FAILURE(
      Start(0x3101, kWriteCfg, "fuse_disturb = " + nodeIdByte + ":7@" + std::to_string(commands - 2)));
  io_->MsgMask |= kMsgTrace;
  EXPECT_EQ(ProgramEfuse(io_.get(), A()), kEfuseVerifyMismatch) << Console();
  EXPECT_EQ(Console().find("Write Efuse PG Version..."), std::string::npos);
  EXPECT_EQ(WriteCount(), count_ + 1);
  EXPECT_EQ(ReadFile(bak_), Crlf(cfg_));
  EXPECT_EQ(ReadFile(io_->Files.CfgFile), Crlf(next));
  EXPECT_EQ(io_->NodeIdSpent, 1u);
  TearDown();
  scratch_.clear();

  // A bit of the NODEID record that never programs: the record cannot be
  // zeroed either, so the run fails; the NODEID was being written, so it is
  // spent and the CFG has moved past it.
  ASSERT_NO_FATAL_FAILURE(Start(0x3101, kWriteCfg, "fuse_stuck = " + nodeIdByte + ":0"));
  EXPECT_NE(ProgramEfuse(io_.get(), A()), 0u) << Console();
  EXPECT_EQ(ReadFile(io_->Files.CfgFile), Crlf(next));
  EXPECT_EQ(io_->NodeIdSpent, 1u);
  TearDown();
  scratch_.clear();

  // The first record's program does not take (the patch record at USB
  // 0xD827, 4 bytes): one retry behind it, success, status 0xFD, the CFG
  // advanced; NODEID follows the zeroed record and the patches.
  ASSERT_NO_FATAL_FAILURE(Start(0x3101, kWriteCfg, "fuse_dropped_programs = 1"));
  EXPECT_EQ(ProgramEfuse(io_.get(), A()), 0u) << Console();
  EXPECT_EQ(FuseAt(GetFuseStatusPositions(io_->Fuse).statusByte), 0xFD);
  EXPECT_EQ(Fuse(g.EfuseSkipByte + 4 + 8, 3), (Bytes{0x25, 0xC0, 0x00}));
  EXPECT_NE(ReadFile(io_->Files.CfgFile).find("12 34 57"), std::string::npos);
}

TEST_F(WriteRun, SingleItemActions) {
  ASSERT_NO_FATAL_FAILURE(Start(0x3101, kWriteCfg));
  ASSERT_EQ(ProgramEfuse(io_.get(), A()), 0u) << Console();
  // VID and PID written once; the second time the fuse holds them.
  io_->PgAction = 33;
  std::strcpy(io_->VidText, "3F1D");
  std::strcpy(io_->PidText, "7320");
  ASSERT_EQ(CheckEepromExist(io_.get(), A()), 0u);
  console_.Clear();
  ASSERT_EQ(ProgramEfuse(io_.get(), A()), 0u) << Console();
  EXPECT_NE(Console().find("Write VID Successfully.\n"), std::string::npos);
  ASSERT_EQ(CheckEepromExist(io_.get(), A()), 0u);
  const Bytes area = Fuse(0, io_->Fuse.EfuseAutoloadEnd);
  console_.Clear();
  EXPECT_EQ(ProgramEfuse(io_.get(), A()), 0u) << Console();
  EXPECT_NE(Console().find(" Same VID exist!!!\n"), std::string::npos) << Console();
  EXPECT_EQ(Fuse(0, io_->Fuse.EfuseAutoloadEnd), area);

  // NODEID differing in its last byte: one PLA record at 0xC005.
  io_->PgAction = 32;
  const std::uint8_t id[6] = {0x00, 0xE0, 0x4C, 0x12, 0x34, 0x99};
  std::memcpy(io_->NodeId, id, 6);
  ASSERT_EQ(CheckEepromExist(io_.get(), A()), 0u);
  const std::uint16_t end = io_->Fuse.EfuseLastEndByte;
  console_.Clear();
  EXPECT_EQ(ProgramEfuse(io_.get(), A()), 0u) << Console();
  EXPECT_EQ(Fuse(end, 4), (Bytes{0x20, 0xC0, 0x05, 0x99}));
  EXPECT_NE(Console().find("Write Mac Address =  00 E0 4C 12 34 99 Successfully\n"), std::string::npos)
      << Console();
}

TEST_F(WriteRun, CompareReportsEachDifferingItem) {
  ASSERT_NO_FATAL_FAILURE(Start(0x3101, kWriteCfg));
  ASSERT_EQ(ProgramEfuse(io_.get(), A()), 0u) << Console();
  ASSERT_TRUE(plat::WriteFileAtomically("other.cfg",
                                        "NODEID = 00 E0 4C 12 34 56\nMANUFACTURE = Zed\nVERSION_INFO = 1.029\n", true));
  io_->PgAction = 35;
  const std::u16string name = u"other.cfg";
  std::copy(name.begin(), name.end(), io_->CpCfgFileName);
  ASSERT_EQ(CheckEepromExist(io_.get(), A()), 0u);
  console_.Clear();
  EXPECT_EQ(ProgramEfuse(io_.get(), A()), E_PG_EFUSE_COMPARE_FAIL);
  const std::string out = Console();
  EXPECT_NE(out.find("Compare \"other.cfg\" With Efuse Content.\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Compare Failed !!!\n"), std::string::npos);
  EXPECT_NE(out.find("Item: MANUFACTURE\nFrom CFG: FF 08 03 5A 65 64\nFrom EFUSE:N/A\n"), std::string::npos) << out;
}

}  // namespace

namespace {

using namespace otp;
using namespace otptest;

// The jobs of each access version whose requests and time per request
// perf/efuse_figures measures: "/r", "/d", "/wpla" and the dummy-bit scan
// end without a failure.
class JobsByAccessVersion : public MediaSim {};

TEST_F(JobsByAccessVersion, ReadDumpPlaWriteAndDummyBitScan) {
  ScratchFolder folder;
  ASSERT_TRUE(folder.ok());
  for (std::uint32_t chip : {0x3101u, 0x4101u, 0x3105u}) {
    for (std::uint32_t action : {6u, 14u, 9u, 0u}) {
      SCOPED_TRACE(std::to_string(chip) + " action " + std::to_string(action));
      ASSERT_NO_FATAL_FAILURE(StartChipUntraced(chip, ""));
      ASSERT_EQ(CheckEepromExist(io_.get(), A()), 0u);
      io_->PgAction = action;
      io_->PlaWriteAddress = 0xDD90;
      io_->PlaWriteCount = 2;
      const PG_Status rc = action ? ProgramEfuse(io_.get(), A()) : (CheckEfuseDummyBit(io_.get(), A()) ? 0u : 1u);
      EXPECT_EQ(rc, 0u) << Console();
      StopSim();
    }
  }
}

// A first "/w" and the NODEID-only run that follows it both pass; the second
// makes fewer requests.
TEST_F(JobsByAccessVersion, FirstWriteAndTheNodeIdRun) {
  ScratchFolder folder;
  ASSERT_TRUE(folder.ok());
  for (std::uint32_t chip : {0x3101u, 0x4101u, 0x3105u}) {
    SCOPED_TRACE(chip);
    ASSERT_NO_FATAL_FAILURE(StartChipUntraced(chip, ""));
    // Each board its own NODEID: the folder's ledger keeps the ones handed out.
    const std::string cfg = "NODEID = 00 E0 4C 12 34 " + std::to_string(56 + 10 * ((chip >> 12) - 3) + 2 * (chip & 0xF)) +
                            "\nPRODUCT = Ab\nSN = 12 34 56\nVERSION_INFO = 1.029\n";
    ASSERT_TRUE(plat::WriteFileAtomically(io_->Files.CfgFile, cfg, true));
    std::size_t requests[2] = {};
    for (std::size_t& n : requests) {
      ASSERT_EQ(CheckEepromExist(io_.get(), A()), 0u);
      io_->PgAction = 7;
      const std::size_t before = DriverRequests();
      EXPECT_EQ(ProgramEfuse(io_.get(), A()), 0u) << Console();
      n = DriverRequests() - before;
    }
    EXPECT_LT(requests[1], requests[0]);
    StopSim();
  }
}

}  // namespace

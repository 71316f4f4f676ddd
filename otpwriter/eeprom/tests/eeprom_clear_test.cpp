// Removing configuration from the EEPROM on the simulated part: invalidation by
// class and register, the cuts that take a record out and move the tail down,
// and the EEPROM side of the eFuse program flow.
#include <gtest/gtest.h>

#include <random>

#include "otpwriter/core/otp_record.h"
#include "otpwriter/eeprom/eeprom_access.h"
#include "otpwriter/eeprom/eeprom_clear.h"
#include "otpwriter/eeprom/eeprom_patch.h"
#include "otpwriter/eeprom/eeprom_records.h"
#include "otpwriter/eeprom/tests/eeprom_test_util.h"

namespace {

using namespace otp;
using namespace otptest;

const Bytes kHead = {0x29, 0x81, 1, 2, 3, 4, 5, 6};

class Clear : public EepromSim {
 protected:
  // A 93C46 on `chip` whose chain (from byte 8) is `chain`, then 0xFF.
  void Chain(const Bytes& chain, std::uint32_t chip = 0x3001) {
    ASSERT_NO_FATAL_FAILURE(SetUpPart(chip, "93c46"));
    Sized(kEeprom93C46, 128);
    io_->Caps.EepromPresent = 1;
    Put(0, kHead + chain);
    ASSERT_NE(EepromConfigEnable(io_.get(), A()), 0);
  }
  PG_Status ClearPara(std::uint32_t mask, std::uint32_t reg, bool all) {
    io_->ClrParaTypeMask = mask;
    io_->ClrParaRegister = reg;
    io_->ClrParaAllRegisters = all ? 1 : 0;
    return EepromClearPara(io_.get(), A(), mask);
  }
  bool Logged(const std::string& text) { return Log().find(text) != std::string::npos; }
};

const Bytes kPlaDd90 = {0x21, 0xDD, 0x90, 0x11, 0x22};
const Bytes kPlaE822 = {0x20, 0xE8, 0x22, 0x08};
const Bytes kUsbCfcc = {0x41, 0xCF, 0xCC, 0xA9, 0x45};
const Bytes kUsbD802 = {0x40, 0xD8, 0x02, 0x01};
const Bytes kGphy = {0x80, 0xA4, 0x08, 0x12, 0x34};
const Bytes kUphy3 = {0x60, 0x16, 0x00, 0x01};
const Bytes kSwDef = {0xC3, 0x00, 0x34, 0x12};
const Bytes kMacId = {0xE0, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06};
const Bytes kAll = kPlaDd90 + kPlaE822 + kUsbCfcc + kUsbD802 + kGphy + kUphy3 + kSwDef + kMacId;

Bytes Zeros(const Bytes& b) { return Bytes(b.size(), 0x00); }

// Each class bit with a register, or with every register: the matching
// records become invalid commands, the chain keeps its length and the rest.
TEST_F(Clear, ClearParaByClassAndRegister) {
  struct Case {
    const char* name;
    std::uint32_t mask;
    std::uint32_t reg;
    bool all;
    Bytes expected;
  };
  const Case cases[] = {
      {"USB, every register", kClearUsb, 0, true,
       kPlaDd90 + kPlaE822 + Zeros(kUsbCfcc) + Zeros(kUsbD802) + kGphy + kUphy3 + kSwDef + kMacId},
      {"PLA 0xDD90", kClearPla, 0xDD90, false,
       Zeros(kPlaDd90) + kPlaE822 + kUsbCfcc + kUsbD802 + kGphy + kUphy3 + kSwDef + kMacId},
      {"USB 0xD802", kClearUsb, 0xD802, false,
       kPlaDd90 + kPlaE822 + kUsbCfcc + Zeros(kUsbD802) + kGphy + kUphy3 + kSwDef + kMacId},
      {"PLA and USB, no such register", kClearPla | kClearUsb, 0x1234, false, kAll},
      {"GPHY 0xA408", kClearGphy, 0xA408, false,
       kPlaDd90 + kPlaE822 + kUsbCfcc + kUsbD802 + Zeros(kGphy) + kUphy3 + kSwDef + kMacId},
      {"UPHY 3.0 register 0x16 by its low byte", kClearUphy30, 0x0116, false,
       kPlaDd90 + kPlaE822 + kUsbCfcc + kUsbD802 + kGphy + Zeros(kUphy3) + kSwDef + kMacId},
      {"SW-defined channel 3", kClearSwDef, 0x03, false,
       kPlaDd90 + kPlaE822 + kUsbCfcc + kUsbD802 + kGphy + kUphy3 + Zeros(kSwDef) + kMacId},
      {"MAC ID whatever the register", kClearMacId, 0x5555, false,
       kPlaDd90 + kPlaE822 + kUsbCfcc + kUsbD802 + kGphy + kUphy3 + kSwDef + Zeros(kMacId)},
      {"zero mask", 0, 0, true, kAll},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(Chain(kAll, 0x3103));  // a chip that knows MAC ID records
    ASSERT_EQ(ClearPara(c.mask, c.reg, c.all), 0u);
    EXPECT_EQ(Part(8, static_cast<std::uint32_t>(kAll.size()) + 1), c.expected + Bytes{0xFF});
    char line[40];
    std::snprintf(line, sizeof line, "Eeprom clear para - 0x%x\n", c.mask);
    EXPECT_EQ(Logged(line), c.mask != 0) << Log();
    StopSim();
  }
}

// A UPHY 2.0 record is cleared by the header's register on the families that
// have such records; elsewhere the walk ends with 2. UPHY 3.0 likewise on FE.
TEST_F(Clear, UphyRecordsOnlyWhereTheFamilyHasThem) {
  const Bytes uphy2 = {0xA5, 0x77};
  ASSERT_NO_FATAL_FAILURE(Chain(kPlaE822 + uphy2));
  ASSERT_EQ(ClearPara(kClearUphy20, 0x05, false), 0u);
  EXPECT_EQ(Part(8, 7), kPlaE822 + Bytes({0, 0, 0xFF}));
  StopSim();

  ASSERT_NO_FATAL_FAILURE(Chain(kPlaE822 + uphy2));
  A()->ChipFamily = kFamilyDash;
  Mark();
  EXPECT_EQ(ClearPara(kClearUphy20, 0x05, false), E_PG_INPUT_ARGS_ERROR);
  EXPECT_EQ(WriteCommands(), 0u);
  StopSim();

  ASSERT_NO_FATAL_FAILURE(Chain(kUphy3));
  A()->ChipFamily = kFamilyFe;
  Mark();
  EXPECT_EQ(ClearPara(kClearUphy30, 0x16, false), E_PG_INPUT_ARGS_ERROR);
  EXPECT_EQ(WriteCommands(), 0u);
}

// The walk stays inside the record area: a record that runs into the status
// byte and the write counter is left alone, and so are they.
TEST_F(Clear, NothingPastTheRecordArea) {
  ASSERT_NO_FATAL_FAILURE(Chain(Bytes(118 - 8, 0x00)));
  Put(118, {0x47, 0xC0, 0x00, 0x01, 0xFE, 0x7F, 0xFE, 0xFE, 0xFE, 0xFE});  // an 11-byte record at 118
  Mark();
  ASSERT_EQ(ClearPara(kClearUsb, 0, true), 0u);
  EXPECT_EQ(WriteCommands(), 0u);
  EXPECT_EQ(Part(118, 10), (Bytes{0x47, 0xC0, 0x00, 0x01, 0xFE, 0x7F, 0xFE, 0xFE, 0xFE, 0xFE}));
}

// A failed invalidation names the mask and the byte; a lost part is a read
// failure, never a clear that is done.
TEST_F(Clear, Failures) {
  ASSERT_NO_FATAL_FAILURE(Chain(kPlaE822 + kUsbD802));
  ASSERT_EQ(Ctl("set 0 eeprom_stuck 13.4=1"), "ok");  // byte 13 is D802's 0xD8
  EXPECT_NE(ClearPara(kClearUsb, 0xD802, false), 0u);
  EXPECT_TRUE(Logged("Clear Eeprom Parameters Fail, Flag = 0x2 Reg = 0xD\n")) << Log();
  StopSim();

  ASSERT_NO_FATAL_FAILURE(Chain(kPlaE822 + kUsbD802));
  ASSERT_EQ(Ctl("fail 0 always 31"), "ok");
  EXPECT_EQ(ClearPara(kClearUsb, 0xD802, false), E_PG_EEPROM_READ_FAIL);
  ASSERT_EQ(Ctl("clear 0"), "ok");
  EXPECT_EQ(Part(8, 9), kPlaE822 + kUsbD802 + Bytes{0xFF});
}

// The cut example: a 4-byte record in the middle of a 40-byte chain (at an
// even and at an odd position) goes, the bytes behind it move down by four and
// four 0xFF bytes stand before the old end. Only words from the cut on are
// written.
TEST_F(Clear, CutMovesTheTailDown) {
  for (const std::uint32_t lead : {0u, 1u}) {
    SCOPED_TRACE(lead);
    Bytes chain(lead, 0x00);
    for (int i = 0; chain.size() + 4 <= 40; ++i)
      chain = chain + (i == 4 ? kUsbD802 : Bytes{0x20, 0xE0, static_cast<std::uint8_t>(0x40 + i), 0x11});
    chain.resize(40, 0x00);
    const std::uint32_t p = 8 + lead + 16;
    ASSERT_NO_FATAL_FAILURE(Chain(chain));
    Mark();
    ASSERT_EQ(EepromClearLanCfgDisableLan(io_.get(), A()), 0u);
    Bytes expected = kHead + chain;
    expected.erase(expected.begin() + p, expected.begin() + p + 4);
    expected = expected + Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(Part(0, 49), expected);
    std::uint32_t lowest = 0xFF;
    for (const BlockRequest& r : Since())
      if (r.write && r.address == 0xDC80 && (r.U32At(0) & 0x40000000u))
        lowest = std::min(lowest, (r.U32At(0) >> 16) & 0xFF);
    EXPECT_EQ(lowest, p / 2);
    EXPECT_TRUE(Logged("Eeprom Clear Lan Cfg disable Lan\n"));
    // The chain now ends 4 bytes earlier.
    EXPECT_EQ(EepromChainEnd(io_.get(), A()), 44u);
    EXPECT_EQ(Get("eeprom_blocked"), "0");
    StopSim();
  }
}

// The SPI flash cut tries 08, 00, 0A, 02 in that order: the last 0xE822
// record goes when it holds one of them; other records and values stay.
TEST_F(Clear, SpiFlashCutValues) {
  for (const std::uint8_t v : {0x08, 0x00, 0x0A, 0x02, 0x05}) {
    SCOPED_TRACE(v);
    const Bytes e822 = {0x20, 0xE8, 0x22, v};
    ASSERT_NO_FATAL_FAILURE(Chain(kUsbCfcc + e822 + kUsbD802));
    Mark();
    ASSERT_EQ(EepromClearLanCfgSpiFlashLanWake(io_.get(), A()), 0u);
    if (v == 0x05) {
      EXPECT_EQ(WriteCommands(), 0u);
      EXPECT_EQ(Part(8, 14), kUsbCfcc + e822 + kUsbD802 + Bytes{0xFF});
    } else {
      EXPECT_EQ(Part(8, 14), kUsbCfcc + kUsbD802 + Bytes(5, 0xFF));
    }
    StopSim();
  }
  // Only the last record of the register counts, and only one goes per call.
  ASSERT_NO_FATAL_FAILURE(Chain(kPlaE822 + kUsbD802 + kPlaE822));
  ASSERT_EQ(EepromClearLanCfgSpiFlashLanWake(io_.get(), A()), 0u);
  EXPECT_EQ(Part(8, 13), kPlaE822 + kUsbD802 + Bytes(5, 0xFF));
}

// Each cut's record; a record of another value stays.
TEST_F(Clear, CutTargets) {
  struct Case {
    PG_Status (*cut)(QmIoRequest*, PgAdapter*);
    Bytes target;
    Bytes other;
  };
  const Case cases[] = {
      {EepromClearLanCfgDisableLan, {0x40, 0xD8, 0x02, 0x01}, {0x40, 0xD8, 0x02, 0x00}},
      {EepromClearLanCfgLinkOk, {0x20, 0xE8, 0x5B, 0x02}, {0x20, 0xE8, 0x5B, 0x03}},
  };
  for (const Case& c : cases) {
    ASSERT_NO_FATAL_FAILURE(Chain(c.target + kUsbCfcc));
    ASSERT_EQ(c.cut(io_.get(), A()), 0u);
    EXPECT_EQ(Part(8, 10), kUsbCfcc + Bytes(5, 0xFF));
    StopSim();
    ASSERT_NO_FATAL_FAILURE(Chain(c.other + kUsbCfcc));
    Mark();
    ASSERT_EQ(c.cut(io_.get(), A()), 0u);
    EXPECT_EQ(WriteCommands(), 0u);
    StopSim();
  }
}

// A cut whose end markers cannot be written prints its failure line; one that
// loses the adapter while the tail is rewritten leaves a chain that ends at
// the cut, and says so with a failure.
TEST_F(Clear, CutFailures) {
  ASSERT_NO_FATAL_FAILURE(Chain(kUsbCfcc + kUsbD802 + kPlaE822));
  ASSERT_EQ(Ctl("set 0 eeprom_stuck 14.0=0"), "ok");  // byte 14 of the cut record's four
  EXPECT_NE(EepromClearLanCfgDisableLan(io_.get(), A()), 0u);
  EXPECT_TRUE(Logged("Write clear LAN disable Failed\n")) << Log();
  StopSim();

  // Where the tail rewrite begins, from a clean run.
  ASSERT_NO_FATAL_FAILURE(Chain(kUsbCfcc + kUsbD802 + kPlaE822));
  Mark();
  const std::size_t r0 = DriverRequests();
  ASSERT_EQ(EepromClearLanCfgDisableLan(io_.get(), A()), 0u);
  const std::vector<BlockRequest> all = Since();
  // The driver counts every request, a block request among them.
  const std::size_t perBlock = (DriverRequests() - r0) / all.size();
  std::size_t writes = 0, before = 0;
  for (std::size_t i = 0; i < all.size(); ++i) {
    const BlockRequest& r = all[i];
    if (r.write && r.address == 0xDC80 && (r.U32At(0) & 0x40000000u) && ++writes == 5) {
      before = i;
      break;
    }
  }
  ASSERT_GT(before, 0u);
  StopSim();

  ASSERT_NO_FATAL_FAILURE(Chain(kUsbCfcc + kUsbD802 + kPlaE822));
  AllowViolations();
  ASSERT_EQ(Ctl("remove-after 0 " + std::to_string(before * perBlock)), "ok");
  EXPECT_NE(EepromClearLanCfgDisableLan(io_.get(), A()), 0u);
  ASSERT_EQ(Ctl("plug 0"), "ok");
  EXPECT_EQ(Part(8, 13), kUsbCfcc + Bytes(4, 0xFF) + kPlaE822);
}

// The EEPROM side of the eFuse program flow: the cuts by LAN configuration
// version when LAN bits are asked for, then the patch table.
TEST_F(Clear, PatchEepromByLanCfgVersion) {
  const Bytes linkOk = {0x20, 0xE8, 0x5B, 0x02};
  const Bytes chain = kUsbD802 + linkOk + kPlaE822;
  struct Case {
    std::uint8_t ver;
    std::uint32_t bits;
    Bytes expected;
  };
  const Case cases[] = {
      {1, 0x01, kPlaE822 + Bytes(9, 0xFF)},
      {2, 0x08, kUsbD802 + linkOk + Bytes(5, 0xFF)},
      {4, 0x10, kUsbD802 + linkOk + Bytes(5, 0xFF)},
      {3, 0x01, chain + Bytes{0xFF}},
      {1, 0x00, chain + Bytes{0xFF}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.ver));
    ASSERT_NO_FATAL_FAILURE(Chain(chain));
    io_->Caps.HwSuppLanCfgVer = c.ver;
    io_->LanCfgSetBits = c.bits;
    ASSERT_EQ(PatchEeprom(io_.get(), A(), 1), 0u);
    EXPECT_EQ(Part(8, 13), c.expected);
    // Without the flag nothing is cut.
    StopSim();
    ASSERT_NO_FATAL_FAILURE(Chain(chain));
    io_->Caps.HwSuppLanCfgVer = c.ver;
    io_->LanCfgSetBits = c.bits;
    ASSERT_EQ(PatchEeprom(io_.get(), A(), 0), 0u);
    EXPECT_EQ(Part(8, 13), chain + Bytes{0xFF});
    StopSim();
  }
}

// "/efuse /w /lancfg 1" on 0x3001: the USB 0xD802 = 01 record leaves the
// EEPROM, then the requested patch is appended at the new end.
TEST_F(Clear, PatchEepromOn3001) {
  ASSERT_NO_FATAL_FAILURE(Chain(kUsbCfcc + kUsbD802 + kPlaE822));
  ASSERT_EQ(io_->Caps.HwSuppLanCfgVer, 1u);
  io_->LanCfgSetBits = 0x01;
  io_->PgTarget = kTargetEfuse;
  io_->EepromPatchTable[kEepromPatchCfcc].Present = 1;
  io_->EepromPatchTable[kEepromPatchCfcc].DataLength = 2;
  ASSERT_EQ(PatchEeprom(io_.get(), A(), 1), 0u);
  EXPECT_EQ(Part(8, 15), kUsbCfcc + kPlaE822 + kUsbCfcc + Bytes{0xFF});
  // A failing cut ends it before the patch.
  StopSim();
  ASSERT_NO_FATAL_FAILURE(Chain(kUsbCfcc + kUsbD802 + kPlaE822));
  io_->LanCfgSetBits = 0x01;
  io_->EepromPatchTable[kEepromPatchCfcc].Present = 1;
  io_->EepromPatchTable[kEepromPatchCfcc].DataLength = 2;
  ASSERT_EQ(Ctl("set 0 eeprom_stuck 14.0=0"), "ok");
  EXPECT_NE(PatchEeprom(io_.get(), A(), 1), 0u);
  EXPECT_EQ(Part(17, 5), (Bytes{0x20, 0xE8, 0x22, 0x08, 0xFF}));
}

// Random parts on every family: clears and cuts keep to the record area, the
// status byte and the write counter never change.
TEST_F(Clear, RandomParts) {
  std::mt19937 rng(7);
  for (const std::uint32_t chip : {0x2002u, 0x3001u, 0x3101u}) {
    ASSERT_NO_FATAL_FAILURE(SetUpPart(chip, "93c46", "", false));
    Sized(kEeprom93C46, 128);
    io_->Caps.EepromPresent = 1;
    ASSERT_NE(EepromConfigEnable(io_.get(), A()), 0);
    for (int round = 0; round < 6; ++round) {
      Bytes content(128);
      for (auto& b : content) b = static_cast<std::uint8_t>(rng() % 4 == 0 ? 0xFF : rng());
      Put(0, content);
      const Bytes trailer = Part(122, 6);
      const PG_Status clear = ClearPara(1u << (rng() % 8), rng() & 0xFFFF, rng() & 1);
      EXPECT_TRUE(clear == 0 || clear == E_PG_INPUT_ARGS_ERROR) << clear;
      EXPECT_EQ(EepromClearLanCfgSpiFlashLanWake(io_.get(), A()), 0u);
      EXPECT_EQ(EepromClearLanCfgDisableLan(io_.get(), A()), 0u);
      EXPECT_EQ(Part(122, 6), trailer);
    }
    StopSim();
  }
}

}  // namespace

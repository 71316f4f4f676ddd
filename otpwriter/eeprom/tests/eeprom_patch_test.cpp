// The canned chains, the EEPROM patch table and its writer, and external
// patches on the EEPROM, on the simulated part.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "otpwriter/core/ext_patch.h"
#include "otpwriter/core/otp_record.h"
#include "otpwriter/efuse/fuse_ext_patch.h"
#include "otpwriter/eeprom/eeprom_access.h"
#include "otpwriter/eeprom/eeprom_patch.h"
#include "otpwriter/eeprom/eeprom_records.h"
#include "otpwriter/eeprom/tests/eeprom_test_util.h"

namespace {

using namespace otp;
using namespace otptest;

// Copies the canned chain out of the container EepromPatchChain returns, so that the tests can
// slice it, compare it and join it to other bytes with +.
Bytes ChainBytes(EepromChain c) {
  const auto s = EepromPatchChain(c);
  return Bytes(s.begin(), s.end());
}

// Every chain has its length, is made of whole records of the given
// registers, and carries its fixed bytes outside its code.
TEST(EepromChains, LengthsRecordsAndFixedBytes) {
  // The registers are listed in chain order and repeats count: a register written three times in a
  // row appears three times.
  struct Case {
    EepromChain chain;
    std::size_t length;
    std::vector<std::uint16_t> registers;
  };
  // Eleven named entries plus 17 + 1 + 4 = 22 more writes to 0xEA08 make 33 records for the HID
  // chain.
  const std::vector<std::uint16_t> kHidRegs = [] {
    std::vector<std::uint16_t> r = {0xC054, 0xC1C4, 0xEA08, 0xEA08, 0xEA08, 0xC04A, 0xF800, 0xF820, 0xF840, 0xF860, 0xF880};
    for (int i = 0; i < 17 + 1 + 4; ++i) r.push_back(0xEA08);
    return r;
  }();
  const Case cases[] = {
      {EepromChain::kForceSuperSpeed74, 74, {0xF800, 0xF810, 0xF820, 0xFC26, 0xEA08, 0xEA0C, 0xFC38, 0xCFEF}},
      {EepromChain::kForceSuperSpeed69, 69, {0xF800, 0xF810, 0xF820, 0xFC26, 0xEA08, 0xFC38, 0xCFEF}},
      {EepromChain::kSelfPowerEnable, 65, {0xC067, 0xC187, 0xC207, 0xEA08, 0xEA08, 0xEA08, 0xEA08, 0xEA08}},
      {EepromChain::kSelfPowerDisable, 20, {0xC067, 0xC187, 0xC207, 0xFC26}},
      {EepromChain::kHid, 473, kHidRegs},
      {EepromChain::kCompat, 179,
       {0xF800, 0xF820, 0xF840, 0xF860, 0xFC26, 0xEA08, 0xD390, 0xD390, 0xD390, 0xEA08, 0xFC38}},
  };
  for (const Case& c : cases) {
    const Bytes bytes = ChainBytes(c.chain);
    // The six chains all differ in length, so the length alone tells which case failed.
    SCOPED_TRACE(bytes.size());
    EXPECT_EQ(bytes.size(), c.length);
    OtpChainWalker walk(2, bytes, 0, bytes.size());
    OtpRecord rec;
    std::vector<std::uint16_t> regs;
    while (walk.Next(rec)) {
      EXPECT_TRUE(rec.complete);
      EXPECT_TRUE(rec.type == kOtpPlaAccess || rec.type == kOtpUsbAccess);
      regs.push_back(static_cast<std::uint16_t>(rec.address));
    }
    // Stopping at the area's end means the records use up the chain exactly, with no end marker
    // inside it and no bytes left over.
    EXPECT_EQ(walk.StopReason(), OtpChainWalker::Stop::AreaEnd);
    EXPECT_EQ(regs, c.registers);
  }
  const Bytes sp = ChainBytes(EepromChain::kSelfPowerDisable);
  // Four records of five bytes give the 20. In 0x41 the upper bits select a USB record and the low
  // bits hold the data length less one, so two data bytes follow the two address bytes.
  EXPECT_EQ(sp, (Bytes{0x41, 0xC0, 0x67, 0xA0, 0x32, 0x41, 0xC1, 0x87, 0x80, 0x32, 0x41, 0xC2, 0x07, 0xA0, 0x32, 0x41,
                       0xFC, 0x26, 0x00, 0xA0}));
  const Bytes fss = ChainBytes(EepromChain::kForceSuperSpeed74);
  // The slice starts at the 0xEA08 record, behind the code: two PLA records of 7 bytes and two USB
  // records of 4 make 22, and 52 + 22 = 74.
  EXPECT_EQ(Bytes(fss.begin() + 52, fss.end()),
            (Bytes{0x23, 0xEA, 0x08, 0xDE, 0x16, 0x00, 0x00, 0x23, 0xEA, 0x0C, 0x28, 0xFC, 0x8F, 0x00, 0x40, 0xFC,
                   0x38, 0x01, 0x40, 0xCF, 0xEF, 0x01}));
  const Bytes hid = ChainBytes(EepromChain::kHid);
  // 0x45 announces six data bytes, so the first record is 1 + 2 + 6 = 9 bytes long. RandomContents
  // plants exactly these nine.
  EXPECT_EQ(Bytes(hid.begin(), hid.begin() + 9), (Bytes{0x45, 0xC0, 0x54, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01}));
  // The HID descriptor inside the configuration block and its copy to 0xC400.
  EXPECT_EQ(Bytes(hid.begin() + 30, hid.begin() + 39), (Bytes{0x09, 0x21, 0x11, 0x01, 0x00, 0x01, 0x22, 0x15, 0x00}));
  // The 0xC1C4 record takes bytes 9 to 43, three of header and 32 of data. The three 0xEA08
  // records behind it are ten bytes each and end at 74.
  EXPECT_EQ(Bytes(hid.begin() + 44, hid.begin() + 74),
            (Bytes{0x26, 0xEA, 0x08, 0x09, 0x21, 0x11, 0x01, 0x00, 0xC4, 0x8F, 0x26, 0xEA, 0x08, 0x00, 0x01,
                   0x22, 0x15, 0x04, 0xC4, 0x8F, 0x26, 0xEA, 0x08, 0x00, 0x0A, 0x00, 0x00, 0xE4, 0xC1, 0x83}));
}

// Shared steps for the tests: Part66 fills the part, the test sets its switches on io_, Dump
// refreshes the image where the code under test may look at it, and Requested reads back the patch
// table.
class Patch : public EepromSim {
 protected:
  // Bytes 0 to 7 are a fixed header and the chain starts at byte 8, so a chain of n bytes puts the
  // end at 8 + n. The ASSERT macros only leave this function, which is why callers wrap it in
  // ASSERT_NO_FATAL_FAILURE.
  void Part66(std::uint32_t chip, const Bytes& chain) {
    ASSERT_NO_FATAL_FAILURE(SetUpPart(chip, "93c66"));
    Sized(kEeprom93C66, 512);
    io_->Caps.EepromPresent = 1;
    Put(0, Bytes{0x29, 0x81, 1, 2, 3, 4, 5, 6} + chain);
    ASSERT_NE(EepromConfigEnable(io_.get(), A()), 0);
  }
  // The image as a dump leaves it.
  void Dump() {
    // This is a snapshot, so the part must hold its final contents before the call.
    const Bytes all = Part(0, 512);
    std::copy(all.begin(), all.end(), io_->EepromImage);
  }
  // Slot numbers come out in ascending order, so the expected lists must be sorted too.
  std::vector<std::size_t> Requested() {
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < kEepromPatchSlots; ++i)
      if (io_->EepromPatchTable[i].Present) out.push_back(i);
    return out;
  }
};

// What each chip asks for, and the bytes it counts.
TEST_F(Patch, Requests) {
  struct Case {
    const char* name;
    std::uint32_t chip;
    std::uint32_t target;
    std::uint32_t wreepfss, spEn, spDis, idOnly;
    std::vector<std::size_t> slots;
    std::uint16_t bytes;
  };
  // The byte count is a plain sum with no room check: 65 + 473 = 538 is more than the 512-byte
  // part holds, yet the request succeeds. Slot 0 stands for a different chain on 0x3003 (69 bytes)
  // than on 0x3004 (74 bytes).
  const Case cases[] = {
      {"0x2002 self-power on", 0x2002, kTargetEeprom, 0, 1, 0, 0, {1}, 65},
      {"0x2002 self-power off", 0x2002, kTargetEeprom, 0, 0, 1, 0, {2}, 20},
      {"0x2002 ID-only", 0x2002, kTargetEeprom, 0, 1, 0, 1, {1, 7}, 65 + 473},
      {"0x3003 /wreepfss", 0x3003, kTargetEeprom, 1, 0, 0, 0, {0}, 69},
      {"0x3004 /wreepfss", 0x3004, kTargetEeprom, 1, 0, 0, 0, {0}, 74},
      {"0x3004", 0x3004, kTargetEeprom, 0, 0, 0, 0, {}, 0},
      {"0x3101 /wreepfss", 0x3101, kTargetEfuse, 1, 0, 0, 0, {3}, 5},
      {"0x3102", 0x3102, kTargetEfuse, 0, 0, 0, 0, {}, 0},
      {"0x4101 /wreepfss", 0x4101, kTargetEeprom, 1, 1, 1, 0, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The empty chain leaves no earlier patch in the part that could suppress a request.
    ASSERT_NO_FATAL_FAILURE(Part66(c.chip, {}));
    io_->PgTarget = c.target;
    io_->WreepfssFlag = c.wreepfss;
    io_->SelfPowerEnableRequest = c.spEn;
    io_->SelfPowerDisableRequest = c.spDis;
    io_->Caps.HwSuppVidPidOnly = static_cast<std::uint8_t>(c.idOnly);
    Dump();
    ASSERT_EQ(SetEepromHidSuperSpeed(io_.get(), A()), 0u);
    EXPECT_EQ(Requested(), c.slots);
    EXPECT_EQ(CountEepromPatchBytes(io_.get()), c.bytes);
    StopSim();
  }
}

// With the eFuse target a chain already in the EEPROM is not asked for again;
// one that does not fit where it stands fails. The EEPROM target always asks.
TEST_F(Patch, ChainsAlreadyThere) {
  const Bytes hid = ChainBytes(EepromChain::kHid);
  const Bytes fss = ChainBytes(EepromChain::kForceSuperSpeed69);
  // The same five-byte record that the Writer test expects to be appended on 0x3101.
  const Bytes cfcc = {0x41, 0xCF, 0xCC, 0xA9, 0x45};
  struct Case {
    const char* name;
    std::uint32_t chip;
    std::uint32_t target;
    Bytes chain;
    PG_Status rc;
    std::vector<std::size_t> slots;
    const char* text;
  };
  Bytes late(30, 0x00);  // the HID chain at 38 cannot fit before 506
  // The zeros fill bytes 8 to 37, so a full chain would run to 38 + 473 = 511, past 506. Starting
  // at byte 8 it ends at 481, which is why the "HID start only" case is asked for again instead of
  // failing. Twenty bytes are enough for the start to be recognised.
  late.insert(late.end(), hid.begin(), hid.begin() + 20);
  const Case cases[] = {
      {"HID there, eFuse", 0x2002, kTargetEfuse, hid, 0, {}, nullptr},
      {"HID there, EEPROM", 0x2002, kTargetEeprom, hid, 0, {7}, nullptr},
      {"HID start only", 0x2002, kTargetEfuse, Bytes(hid.begin(), hid.begin() + 100), 0, {7}, nullptr},
      {"HID too late", 0x2002, kTargetEfuse, late, E_PG_EEPROM_FULL, {}, " Set HID failed!!!\n"},
      {"FSS there", 0x3003, kTargetEfuse, fss, 0, {}, nullptr},
      {"CFCC there", 0x3101, kTargetEfuse, cfcc, 0, {}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(Part66(c.chip, c.chain));
    io_->PgTarget = c.target;
    // Both switches are on in every case and the chip decides which one matters: 0x2002 never asks
    // for slot 0, and 0x3003 does not ask for the HID chain although the part lacks it.
    io_->WreepfssFlag = 1;
    io_->Caps.HwSuppVidPidOnly = 1;
    Dump();
    EXPECT_EQ(SetEepromHidSuperSpeed(io_.get(), A()), c.rc);
    EXPECT_EQ(Requested(), c.slots);
    if (c.text) {
      EXPECT_NE(Log().find(c.text), std::string::npos);
    }
    StopSim();
  }
}

// The writer appends the chains at odd ends with their neighbours kept, the
// USB record as a record; no room: its line and nothing written.
TEST_F(Patch, Writer) {
  // The single zero byte moves the end to byte 9, the upper half of a 16-bit word, so the first
  // write must keep byte 8.
  ASSERT_NO_FATAL_FAILURE(Part66(0x2002, {0x00}));
  io_->SelfPowerEnableRequest = 1;
  io_->SelfPowerDisableRequest = 1;
  Dump();
  ASSERT_EQ(SetEepromHidSuperSpeed(io_.get(), A()), 0u);
  ASSERT_EQ(WrPatchToEeprom(io_.get(), A()), 0u);
  const Bytes en = ChainBytes(EepromChain::kSelfPowerEnable);
  const Bytes dis = ChainBytes(EepromChain::kSelfPowerDisable);
  // The enable chain takes bytes 9 to 73 and the disable chain 74 to 93, in slot order. The
  // closing 0xFF at 94 shows that nothing was written past them.
  EXPECT_EQ(Part(8, 1 + 65 + 20 + 1), Bytes{0x00} + en + dis + Bytes{0xFF});
  EXPECT_NE(Log().find("EEPROM_PATCH_SELFPWR_EN_NOBUSPWR_EN\n"), std::string::npos);
  EXPECT_NE(Log().find("EEPROM_PATCH_SELFPWR_DIS_NOBUSPWR_DIS\n"), std::string::npos);
  EXPECT_EQ(sim_.Violations(), "");
  StopSim();

  // Three zeros put the end at byte 11, so the record takes bytes 11 to 15.
  ASSERT_NO_FATAL_FAILURE(Part66(0x3101, {0x00, 0x00, 0x00}));
  io_->PgTarget = kTargetEeprom;
  io_->WreepfssFlag = 1;
  // The EEPROM target asks whatever the part already holds, so no Dump is needed before this call.
  ASSERT_EQ(SetEepromHidSuperSpeed(io_.get(), A()), 0u);
  ASSERT_EQ(WrPatchToEeprom(io_.get(), A()), 0u);
  EXPECT_EQ(Part(11, 6), (Bytes{0x41, 0xCF, 0xCC, 0xA9, 0x45, 0xFF}));
  StopSim();

  // No room for the HID chain behind 40 bytes: the full line, no write.
  ASSERT_NO_FATAL_FAILURE(Part66(0x2002, Bytes(40, 0x00)));
  io_->Caps.HwSuppVidPidOnly = 1;
  // The request succeeds even though the chain cannot fit, because room is checked by the writer.
  ASSERT_EQ(SetEepromHidSuperSpeed(io_.get(), A()), 0u);
  // Write commands are counted from here, which leaves out those of the setup.
  Mark();
  EXPECT_EQ(WrPatchToEeprom(io_.get(), A()), E_PG_EEPROM_FULL);
  EXPECT_EQ(WriteCommands(), 0u);
  // The values are hexadecimal: the end is 0x30 = 48 = 8 + 40, the limit 0x1fa = 506 and the chain
  // 0x1d9 = 473 bytes long. 48 + 473 = 521 is over the limit.
  EXPECT_NE(Log().find("Full fail 1 !!! 64, 30, 1fa, 30, 1d9\n"), std::string::npos) << Log();
  EXPECT_NE(Log().find("Write Patch to EEPROM fail!!! 64, 30, 1fa\n"), std::string::npos);
}

// External patches on the EEPROM: appended at an odd end, every copy cleared.
TEST_F(Patch, ExternalPatches) {
  const Bytes patch = ChainBytes(EepromChain::kSelfPowerDisable);
  ASSERT_NO_FATAL_FAILURE(Part66(0x3001, {0x00}));
  auto write = [&](const Bytes& p) {
    return ComponentWriteExternalPatch(io_.get(), A(), kMediumEeprom, static_cast<std::uint16_t>(p.size()), p.data());
  };
  ASSERT_EQ(write(patch), 0u);
  const std::uint8_t v = 0x5A;
  // A foreign record between the two copies makes the clearing find the second copy behind it and
  // leave the record itself alone. It also puts the second copy at byte 33, again an odd start.
  ASSERT_EQ(EepromWritePLA(io_.get(), A(), 0xDC26, 1, &v), 0u);
  ASSERT_EQ(write(patch), 0u);
  const Bytes pla = {0x20, 0xDC, 0x26, 0x5A};
  EXPECT_EQ(Part(8, 46), Bytes{0x00} + patch + pla + patch + Bytes{0xFF});

  ExtPatchSlot slot{};
  BuildPatchImage(slot, nullptr, 4, patch.data(), static_cast<std::uint16_t>(patch.size()));
  std::uint32_t type = 0, address = 0;
  std::uint16_t length = 0;
  // The tags describe the patch's first record, here a USB record for 0xC067 with two data bytes.
  // They are read from the built image, behind its header, so they match what was written.
  ASSERT_EQ(ComponentGetFirstOtpCommandInfo(io_.get(), A(), slot.DataLength, slot.Image + kPatchDataOffset, &type,
                                            &address, &length),
            0u);
  slot.CmdTypeTag = type;
  slot.CmdAddressTag = address;
  slot.CmdLengthTag = length;
  Dump();
  ASSERT_EQ(ComponentClearExternalPatch(io_.get(), A(), kMediumEeprom, &slot), 0u);
  // The zeros are the filler plus the first copy, 1 + 20 = 21, then the second copy. The end
  // marker stays at byte 53: clearing turns records into invalid commands and does not give their
  // room back.
  EXPECT_EQ(Part(8, 46), Bytes(21, 0x00) + pla + Bytes(20, 0x00) + Bytes{0xFF});
  EXPECT_EQ(sim_.Violations(), "");

  // No room behind the end, a part that does not take the bytes, no support.
  ASSERT_EQ(Ctl("media-write 0 eeprom 53 " + HexText(Bytes(440, 0x00))), "ok");
  EXPECT_EQ(write(patch), E_PG_EEPROM_FULL);
  EXPECT_NE(Log().find("Wr EXTPATCH 2 Eeprom is full!!!\n"), std::string::npos);
  // Putting the end back at byte 53 makes room again, so the next failure can only come from the
  // write protection.
  ASSERT_EQ(Ctl("media-write 0 eeprom 53 FF"), "ok");
  ASSERT_EQ(Ctl("set 0 eeprom_wp 1"), "ok");
  EXPECT_EQ(write(patch), E_PG_EEPROM_WRITE);
  EXPECT_NE(Log().find("Eeprom Write EXTPATCH data error!!!\n"), std::string::npos);
  // The part is still write-protected, yet the status changes, which shows that support is checked
  // before anything is written.
  io_->Caps.EepromPresent = 0;
  EXPECT_EQ(write(patch), E_PG_WINDOWS_FAILED);
}

// A copy whose invalidation fails names its position.
TEST_F(Patch, FailedInvalidationNamesThePosition) {
  const Bytes patch = ChainBytes(EepromChain::kSelfPowerDisable);
  ASSERT_NO_FATAL_FAILURE(Part66(0x3001, patch));
  ExtPatchSlot slot{};
  BuildPatchImage(slot, nullptr, 0x40, patch.data(), static_cast<std::uint16_t>(patch.size()));
  // These tags are set by hand to match the patch's first record, 0x41 0xC0 0x67 with two data
  // bytes.
  slot.CmdTypeTag = kOtpUsbAccess;
  slot.CmdAddressTag = 0xC067;
  slot.CmdLengthTag = 2;
  Dump();
  // Bit 2 of byte 11 stays at 1, so the zero meant for that byte cannot take. The byte lies inside
  // the copy at 8 to 27 and appears in the log as Reg = 0xB.
  ASSERT_EQ(Ctl("set 0 eeprom_stuck 11.2=1"), "ok");
  EXPECT_EQ(ComponentClearExternalPatch(io_.get(), A(), kMediumEeprom, &slot), E_PG_EEPROM_ERASE_FAIL);
  EXPECT_NE(Log().find("#0 Clear EEPROM External Patch Fail, PatchNumber = 0x40 Reg = 0xB\n"), std::string::npos)
      << Log();
}

// Random part and image contents: the requests and the patch clearing stay
// inside the image, the part and the staging buffer.
TEST_F(Patch, RandomContents) {
  ASSERT_NO_FATAL_FAILURE(SetUpPart(0x2002, "93c66", "", false));
  Sized(kEeprom93C66, 512);
  io_->Caps.EepromPresent = 1;
  io_->Caps.HwSuppVidPidOnly = 1;
  // Only the eFuse target makes the request look for a chain already in the EEPROM, and that
  // search is what random contents should exercise.
  io_->PgTarget = kTargetEfuse;
  ASSERT_NE(EepromConfigEnable(io_.get(), A()), 0);
  // The fixed seed repeats the same contents on each run, so a failure can be reproduced.
  std::mt19937 rng(99);
  const Bytes hid = ChainBytes(EepromChain::kHid);
  for (int round = 0; round < 4; ++round) {
    Bytes content(512);
    // About a third of the bytes are forced to zero, the one-byte invalid command, which lets
    // walks step on through the noise.
    for (auto& b : content) b = static_cast<std::uint8_t>(rng() % 3 == 0 ? 0x00 : rng());
    // A copy of the HID chain's first record somewhere, so the walk finds it.
    const std::size_t at = 8 + rng() % 480;
    std::copy(hid.begin(), hid.begin() + 9, content.begin() + static_cast<std::ptrdiff_t>(at));
    Put(0, content);
    Dump();
    const PG_Status rc = SetEepromHidSuperSpeed(io_.get(), A());
    // Either answer is right, depending on where the walk lands. A recognised chain start above
    // byte 33 has no room, as 34 + 473 = 507 is past 506.
    EXPECT_TRUE(rc == 0 || rc == E_PG_EEPROM_FULL) << rc;
    ExtPatchSlot slot{};
    // The length is 1 to 512 before it is cut to the room, which is at least 504 - 487 = 17, so
    // the patch is never empty.
    const std::uint16_t length = static_cast<std::uint16_t>(1 + rng() % 512);
    const auto room = static_cast<std::uint16_t>(504 - at);  // the patch's bytes lie inside the part
    BuildPatchImage(slot, nullptr, 1, content.data() + at, std::min(length, room));
    slot.CmdTypeTag = kOtpUsbAccess;
    slot.CmdAddressTag = 0xC054;
    slot.CmdLengthTag = 6;
    const PG_Status clear = ComponentClearExternalPatch(io_.get(), A(), kMediumEeprom, &slot);
    EXPECT_TRUE(clear == 0 || clear == E_PG_INPUT_ARGS_ERROR) << clear;
  }
}

}  // namespace

// The hardware patches of the eFuse on the simulated fuse: the canned chains,
// the rules of every chip code, the chain tests, the writer, the per-chip
// repairs (RMA fix, the 0x3002 calibration, the "/noburst" records), the
// USB-IF clearing and the live register update.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <set>

#include "otpwriter/chip/pre_checks.h"
#include "otpwriter/core/item_slot.h"
#include "otpwriter/core/otp_record.h"
#include "otpwriter/core/patch_chains.h"
#include "otpwriter/core/reg_access.h"
#include "otpwriter/efuse/efuse_encoder.h"
#include "otpwriter/efuse/efuse_patch.h"
#include "otpwriter/efuse/fuse_records.h"
#include "otpwriter/efuse/item_table.h"
#include "otpwriter/efuse/nic_parser.h"
#include "otpwriter/efuse/tests/media_test_util.h"
#include "otpwriter/efuse/record_clears.h"
#include "platform/system.h"
#include "platform/testing/table_share.h"

namespace {

using namespace otp;
using namespace otptest;

Bytes ChainOf(PatchChain c) {
  const auto s = PatchChainBytes(c);
  return Bytes(s.begin(), s.end());
}

// ---- the chain block ----------------------------------------------------------------

TEST(PatchChains, LengthsRecordsAndGivenBytes) {
  struct Case {
    PatchChain chain;
    std::size_t length;
    std::vector<std::uint16_t> registers;
  };
  const Case cases[] = {
      {PatchChain::kForceSuperSpeed, 74, {0xF800, 0xF810, 0xF820, 0xFC26, 0xEA08, 0xEA0C, 0xFC38, 0xCFEF}},
      {PatchChain::kForceSuperSpeed3003, 69, {0xF800, 0xF810, 0xF820, 0xFC26, 0xEA08, 0xFC38, 0xCFEF}},
      {PatchChain::kCdRom, 85, {0xF800, 0xF820, 0xEA08, 0xEA08, 0xFC26, 0xFC38}},
      {PatchChain::kArea1Autoload7330, 104, {0xF800, 0xF810, 0xF830, 0xF850, 0xFC2C, 0xFC38, 0xD3CA}},
      {PatchChain::kArea1Autoload7330B, 69, {0xF800, 0xF820, 0xFC28, 0xFC38, 0xD3CA}},
      {PatchChain::kTypeC3003, 101, {0xF800, 0xF820, 0xF840, 0xEA08, 0xFC26, 0xFC38}},
      {PatchChain::kTypeC3004, 82, {0xF800, 0xF820, 0xEA08, 0xFC26, 0xFC38}},
      {PatchChain::kHid, 75, {0xF800, 0xF820, 0xFC27, 0xE424}},
      {PatchChain::kHidReportDesc, 39, {0xC4E0, 0xEA08, 0xEA08}},
      {PatchChain::kUsb2Unknown, 30, {0xFC27, 0xF800, 0xEA08, 0xFC38}},
      {PatchChain::kSelfPowerEnable, 65, {0xC067, 0xC187, 0xC207, 0xEA08, 0xEA08, 0xEA08, 0xEA08, 0xEA08}},
      {PatchChain::kSelfPowerDisable, 20, {0xC067, 0xC187, 0xC207, 0xFC26}},
      {PatchChain::kExchangeUsbBcd, 31, {0xF800, 0xFC26, 0xEA08, 0xFC38}},
  };
  for (const Case& c : cases) {
    const Bytes bytes = ChainOf(c.chain);
    SCOPED_TRACE(static_cast<int>(c.chain));
    EXPECT_EQ(bytes.size(), c.length);
    OtpChainWalker walk(2, bytes, 0, bytes.size());
    OtpRecord rec;
    std::vector<std::uint16_t> regs;
    while (walk.Next(rec)) {
      if (rec.type == kOtpInvalidCommand) continue;  // the pad byte of the 104-byte chain
      EXPECT_TRUE(rec.complete);
      EXPECT_TRUE(rec.type == kOtpPlaAccess || rec.type == kOtpUsbAccess);
      regs.push_back(static_cast<std::uint16_t>(rec.address));
    }
    EXPECT_EQ(regs, c.registers);
    // The same bytes on every call: one block.
    EXPECT_EQ(PatchChainBytes(c.chain).data(), PatchChainBytes(c.chain).data());
  }
  EXPECT_EQ(ChainOf(PatchChain::kSelfPowerDisable),
            (Bytes{0x41, 0xC0, 0x67, 0xA0, 0x32, 0x41, 0xC1, 0x87, 0x80, 0x32, 0x41, 0xC2, 0x07, 0xA0, 0x32, 0x41,
                   0xFC, 0x26, 0x00, 0xA0}));
  EXPECT_EQ(ChainOf(PatchChain::kExchangeUsbBcd),
            (Bytes{0x47, 0xF8, 0x00, 0x31, 0x19, 0x02, 0xC3, 0x00, 0xBB, 0x44, 0x14, 0x41, 0xFC, 0x26, 0x00, 0xA0,
                   0x27, 0xEA, 0x08, 0x42, 0x14, 0x00, 0x00, 0x28, 0xFC, 0x83, 0x00, 0x40, 0xFC, 0x38, 0x01}));
  const Bytes sp = ChainOf(PatchChain::kSelfPowerEnable);
  EXPECT_EQ(Bytes(sp.begin() + 25, sp.begin() + 35), (Bytes{0x26, 0xEA, 0x08, 0x30, 0x48, 0x40, 0x9B, 0x00, 0xF8, 0x8F}));
  const Bytes a1 = ChainOf(PatchChain::kArea1Autoload7330);
  EXPECT_EQ(a1.back(), 0x00);
  EXPECT_EQ(Bytes(a1.end() - 14, a1.end()),
            (Bytes{0x21, 0xFC, 0x2C, 0x34, 0x1C, 0x20, 0xFC, 0x38, 0x07, 0x40, 0xD3, 0xCA, 0x01, 0x00}));
}

// ---- the patch table ------------------------------------------------------------------

class Patches : public MediaSim {
 protected:
  // The chip's job as the preparation leaves it before the patch table: the
  // chain ends found, the fuse read and parsed, the CFG copy empty.
  void Job(std::uint32_t chip, const std::string& extra = "", std::uint32_t model = 0) {
    ASSERT_NO_FATAL_FAILURE(SetupChip(chip, extra, model));
    io_->PgAction = 7;
    ASSERT_EQ(CheckEepromExist(io_.get(), A()), 0u);
    PLAConfigEnable(io_.get(), A());  // as the dispatcher opens it for the fuse
    InitEfuseItemTable(io_.get());
    ASSERT_EQ(SetEFuseTableFromNic(io_.get(), A(), 1), 0u);
    console_.Clear();
    Mark();
  }
  std::set<int> Marked() {
    std::set<int> out;
    for (int i = 0; i < static_cast<int>(kEfusePatchSlots); ++i)
      if (io_->EfusePatchTable[i].Present) out.insert(i);
    return out;
  }
  Bytes SlotData(int slot) {
    const ItemSlot& s = io_->EfusePatchTable[slot];
    return Bytes(s.Data, s.Data + s.DataLength);
  }
  // A CFG item by keyword in the eFuse copy or a test-filled EEPROM copy.
  static void SetItem(ItemSlot* table, std::size_t n, const char* keyword, Bytes data, int value = -1) {
    ItemSlot* s = nullptr;
    for (std::size_t i = 0; i < n && !s; ++i)
      if (std::strcmp(table[i].Name, keyword) == 0) s = &table[i];
    for (std::size_t i = 0; i < n && !s; ++i)
      if (table[i].Name[0] == '\0') {
        SetItemSlotName(table[i], keyword);
        s = &table[i];
      }
    ASSERT_NE(s, nullptr);
    s->Present = 1;
    s->DataLength = static_cast<std::uint16_t>(data.size());
    std::copy(data.begin(), data.end(), s->Data);
    if (value >= 0) {
      s->Value[0] = static_cast<std::uint8_t>(value);
      s->ValueLength = 1;
    }
  }
  void SetCfg(const char* keyword, Bytes data, int value = -1) {
    SetItem(io_->EfuseCfgTable, kEfuseItemSlots, keyword, std::move(data), value);
  }
  void SetEepromCfg(const char* keyword, Bytes data, int value = -1) {
    SetItem(io_->EepromCfgTable, kEepromItemSlots, keyword, std::move(data), value);
  }
};

using JobSetup = std::function<void(QmIoRequest*, PgAdapter*)>;

TEST_F(Patches, RulesOfEveryChipCode) {
  struct Row {
    const char* name;
    std::uint32_t chip;
    std::uint32_t model;
    std::string bench;
    JobSetup setup;
    std::set<int> slots;
  };
  const JobSetup none = [](QmIoRequest*, PgAdapter*) {};
  auto cfg = [this](const char* k, Bytes d, int v = -1) {
    return [this, k, d, v](QmIoRequest*, PgAdapter*) { SetCfg(k, d, v); };
  };
  const std::string liveCustomer = "usb.C050:2 = 0x17EF\nusb.C052:2 = 0x7205\n";
  const std::vector<Row> rows = {
      {"0x1001 plain", 0x1001, 0, "", none, {}},
      {"0x1001 NO_REMOTE_WAKEUP", 0x1001, 0, "", cfg("NO_REMOTE_WAKEUP", {1}, 1), {13}},
      {"0x2001 NO_REMOTE_WAKEUP off", 0x2001, 0, "", cfg("NO_REMOTE_WAKEUP", {0}, 0), {}},
      {"0x2002 ID-only model: the HID chains", 0x2002, 0x0006, "", none, {60, 61, 62, 63, 64, 65, 66}},
      {"0x3001 plain", 0x3001, 0, "", none, {5, 7, 33}},
      {"0x3001 request A", 0x3001, 0, "", [](QmIoRequest* io, PgAdapter*) { io->EepromTypeRequestA = 1; },
       {0, 5, 7, 33}},
      {"0x3001 SPI_FLASH_EN in the EEPROM copy", 0x3001, 0, "",
       [this](QmIoRequest*, PgAdapter*) { SetEepromCfg("SPI_FLASH_EN", {1}, 1); }, {2, 3, 4, 5, 7, 33}},
      {"0x3001 SPI_FLASH_EN 0", 0x3001, 0, "", cfg("SPI_FLASH_EN", {0}, 0), {5, 7, 33}},
      {"0x3001 customer PID in the CFG", 0x3001, 0, "",
       [this](QmIoRequest*, PgAdapter*) {
         SetCfg("VID", {0xEF, 0x17});
         SetCfg("PID", {0x0A, 0x72});
       },
       {5, 7, 15, 33}},
      {"0x3001 customer device live", 0x3001, 0, liveCustomer, none, {5, 7, 15, 33}},
      {"0x3001 /dpresus /wreffhs /u2undev", 0x3001, 0, "",
       [](QmIoRequest* io, PgAdapter*) { io->DpresusFlag = io->WreffhsFlag = io->U2undevFlag = 1; },
       {5, 7, 15, 33, 41, 42, 43, 56, 57, 58, 59}},
      {"0x3002 NO_REMOTE_WAKEUP", 0x3002, 0, "", cfg("NO_REMOTE_WAKEUP", {9}, 1), {5, 7, 13, 33}},
      {"0x3003 plain", 0x3003, 0x0102, "", none, {5, 6, 16, 29, 33}},
      {"0x3003 /noburst", 0x3003, 0x0102, "", [](QmIoRequest* io, PgAdapter*) { io->NoburstFlag = 1; },
       {5, 6, 7, 29, 33}},
      {"0x3003 ECM_FLOW_CTRL, DD92 model", 0x3003, 0x0103, "", cfg("ECM_FLOW_CTRL", {1}, 1), {5, 6, 8, 12, 16, 29, 33}},
      {"0x3003 /usbif /iftypec /wreffss /pacdrom", 0x3003, 0x0102, "",
       [](QmIoRequest* io, PgAdapter*) { io->UsbifFlag = io->IftypecFlag = io->WreffssFlag = io->PacdromFlag = 1; },
       {5, 6, 9, 10, 11, 14, 16, 22, 23, 24, 26, 27, 28, 29, 33, 40, 51}},
      {"0x3004 plain", 0x3004, 0, "", none, {}},
      {"0x3004 customer PID without /dpresus", 0x3004, 0, "",
       [this](QmIoRequest*, PgAdapter*) {
         SetCfg("VID", {0xEF, 0x17});
         SetCfg("PID", {0x0A, 0x72});
       },
       {}},
      {"0x3004 /dpresus /usbif /iftypec /wreffss", 0x3004, 0, "",
       [](QmIoRequest* io, PgAdapter*) { io->DpresusFlag = io->UsbifFlag = io->IftypecFlag = io->WreffssFlag = 1; },
       {14, 15, 17, 22, 23, 26, 27, 28, 40}},
      {"0x3101 plain", 0x3101, 0, "", none, {50, 54}},
      {"0x3101 skip-PHY model, request A, /wreffss, /usbif", 0x3101, 0x020A, "",
       [](QmIoRequest* io, PgAdapter*) { io->EepromTypeRequestA = io->WreffssFlag = io->UsbifFlag = 1; },
       {0, 38, 39, 40}},
      {"0x3102 plain", 0x3102, 0, "", none, {34, 36, 37, 50, 54}},
      {"0x3102 skip-PHY model with /usbif", 0x3102, 0x020A, "", [](QmIoRequest* io, PgAdapter*) { io->UsbifFlag = 1; },
       {34}},
      {"0x3103 plain", 0x3103, 0, "", none, {}},
      {"0x4001 plain", 0x4001, 0, "", none, {70}},
      {"0x4002 /usbif", 0x4002, 0, "usb.CFEC = 0x21000000\n", [](QmIoRequest* io, PgAdapter*) { io->UsbifFlag = 1; },
       {67, 68, 69, 70}},
      {"0x4101 requests A and B", 0x4101, 0, "",
       [](QmIoRequest* io, PgAdapter*) { io->EepromTypeRequestA = io->EepromTypeRequestB = 1; }, {0, 1, 71}},
      {"0x4102 plain", 0x4102, 0, "", none, {71}},
      {"0x4103 request A", 0x4103, 0, "", [](QmIoRequest* io, PgAdapter*) { io->EepromTypeRequestA = 1; }, {0}},
      {"0x3105 SPI_FLASH_EN: the all-chips rule", 0x3105, 0, "", cfg("SPI_FLASH_EN", {1}, 1), {4}},
  };
  for (const Row& r : plat::testing::TableShare(rows)) {
    SCOPED_TRACE(r.name);
    ASSERT_NO_FATAL_FAILURE(Job(r.chip, r.bench, r.model));
    r.setup(io_.get(), A());
    EXPECT_EQ(SetEfusePatchTable(io_.get(), A()), 0u) << Console();
    EXPECT_EQ(Marked(), r.slots);
    for (int slot : Marked()) EXPECT_FALSE(EfusePatchSlotReserved(slot)) << slot;
    if (r.slots.count(68)) {
      EXPECT_EQ(SlotData(68), Bytes{0x29});
    }
    if (r.slots.count(0)) {
      EXPECT_EQ(SlotData(0), Bytes{0x01});
    }
    if (r.slots.count(56)) {
      EXPECT_EQ(SlotData(57), (Bytes{0x01, 0xE0, 0x02, 0xC2, 0x00, 0xBA, 0xEC, 0x11}));
    }
    StopSim();
  }
  for (int slot : {18, 19, 20, 21, 25, 30, 31, 32, 35, 44, 45, 46, 47, 48, 49, 52, 53, 55})
    EXPECT_TRUE(EfusePatchSlotReserved(slot)) << slot;
}

// A record that stands in the fuse is not marked again; slots 34, 36, 37 and
// 50 look in both areas; slot 15's value decides its test; 0x3103 takes slot
// 72 from area 1.
TEST_F(Patches, PresentRecordsAreNotMarked) {
  const FuseGeometry g31 = GeometryOfChip(0x3101);
  const FuseGeometry g33 = GeometryOfChip(0x3103);
  struct Row {
    const char* name;
    std::uint32_t chip;
    std::string bench;
    std::set<int> slots;
    int slot;
    Bytes data;
  };
  const Bytes d827 = {0x40, 0xD8, 0x27, 0x00};
  const Bytes uphy07 = {0x60, 0x07, 0x16, 0x60};
  const std::vector<Row> rows = {
      {"0x3101 D827 in area 0", 0x3101, Preset(g31.EfuseSkipByte, d827), {54}, -1, {}},
      {"0x3101 D827 in area 1", 0x3101, Preset(g31.InternalEfuseStart, d827), {54}, -1, {}},
      {"0x3101 D827 then D827 = 01", 0x3101, Preset(g31.EfuseSkipByte, d827 + Bytes{0x40, 0xD8, 0x27, 0x01}),
       {50, 54}, 50, {0x00}},
      {"0x3101 both", 0x3101, Preset(g31.EfuseSkipByte, d827 + uphy07), {}, -1, {}},
      {"0x3103 PLA D81F = 01 in area 1", 0x3103, Preset(g33.InternalEfuseStart, {0x20, 0xD8, 0x1F, 0x01}), {72}, 72,
       {0x01}},
      {"0x3103 01 then 08 in area 1: the last record holds 08", 0x3103,
       Preset(g33.InternalEfuseStart, {0x20, 0xD8, 0x1F, 0x01, 0x20, 0xD8, 0x1F, 0x08}), {72}, 72, {0x08}},
      {"0x3103 08 in area 1 and already in area 0", 0x3103,
       Preset(g33.InternalEfuseStart, {0x20, 0xD8, 0x1F, 0x08}) + Preset(g33.EfuseSkipByte, {0x40, 0xD8, 0x1F, 0x08}),
       {}, -1, {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ASSERT_NO_FATAL_FAILURE(Job(r.chip, r.bench));
    EXPECT_EQ(SetEfusePatchTable(io_.get(), A()), 0u) << Console();
    EXPECT_EQ(Marked(), r.slots);
    if (r.slot >= 0) {
      EXPECT_EQ(SlotData(r.slot), r.data);
    }
    StopSim();
  }
  // Slot 15 on the customer device: its record with the adapter's option bits.
  ASSERT_NO_FATAL_FAILURE(Job(0x3001, "usb.C050:2 = 0x17EF\nusb.C052:2 = 0x304F\n"));
  A()->ChipOptionBits = 0x35;
  ASSERT_EQ(SetEfusePatchTable(io_.get(), A()), 0u);
  EXPECT_EQ(SlotData(15), Bytes{0x32});
  StopSim();
  const FuseGeometry g01 = GeometryOfChip(0x3001);
  ASSERT_NO_FATAL_FAILURE(Job(0x3001, "usb.C050:2 = 0x17EF\nusb.C052:2 = 0x304F\n" +
                                          Preset(g01.EfuseSkipByte, {0x40, 0xD8, 0x1A, 0x32})));
  A()->ChipOptionBits = 0x35;
  ASSERT_EQ(SetEfusePatchTable(io_.get(), A()), 0u);
  EXPECT_EQ(Marked().count(15), 0u);
}

// Chains: equal bytes are not written again, different bytes are, and a first
// record too close to the end fails the rules with its line (the all-chips
// rule still runs, the rest is not compared).
TEST_F(Patches, ChainTests) {
  const FuseGeometry g = GeometryOfChip(0x3003);
  const Bytes cd = ChainOf(PatchChain::kCdRom);
  Bytes changed = cd;
  changed.back() ^= 0x01;
  struct Row {
    const char* name;
    std::string bench;
    bool marked;
  };
  const Row rows[] = {
      {"equal", Preset(g.EfuseSkipByte, cd), false},
      {"last byte differs", Preset(g.EfuseSkipByte, changed), true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ASSERT_NO_FATAL_FAILURE(Job(0x3003, r.bench, 0x0102));
    io_->PacdromFlag = 1;
    ASSERT_EQ(SetEfusePatchTable(io_.get(), A()), 0u) << Console();
    EXPECT_EQ(Marked().count(51), r.marked ? 1u : 0u);
    StopSim();
  }
  // The force-super-speed chain's first record 40 bytes before the end.
  const Bytes fss = ChainOf(PatchChain::kForceSuperSpeed3003);
  const std::uint32_t p = g.EfuseAutoloadEnd - 40;
  ASSERT_NO_FATAL_FAILURE(
      Job(0x3003, Zeros(g.EfuseSkipByte, p) + Preset(p, Bytes(fss.begin(), fss.begin() + 19)), 0x0102));
  io_->WreffssFlag = 1;
  SetCfg("SPI_FLASH_EN", {1}, 1);
  Mark();
  EXPECT_EQ(SetEfusePatchTable(io_.get(), A()), E_PG_EFUSE_FULL);
  EXPECT_NE(Console().find(" Set Force Super Speed failed!!!\n"), std::string::npos) << Console();
  EXPECT_EQ(Marked(), (std::set<int>{4, 5, 6}));
}

// ---- the writer and the repairs --------------------------------------------------------

class PatchRun : public Patches {
 protected:
  PG_Status Run(std::uint32_t eepromFlag = 0) {
    if (PG_Status rc = SetEfusePatchTable(io_.get(), A())) return rc;
    return PatchEfuse(io_.get(), A(), eepromFlag);
  }
  // The run again on the fuse as it now stands.
  PG_Status Again() {
    EXPECT_EQ(CheckEepromExist(io_.get(), A()), 0u);
    PLAConfigEnable(io_.get(), A());
    EXPECT_EQ(SetEFuseTableFromNic(io_.get(), A(), 1), 0u);
    Mark();
    return Run();
  }
  std::size_t Writes() { return ProgramCommands(); }
  std::uint16_t Area1End() {
    return EfuseSeekGphyUphyAndEndOfOtp(io_.get(), A(), kOtpEndOfAutoload, 0, nullptr, 1, kEfuseArea1, 0);
  }
};

TEST_F(PatchRun, CountMatchesWhatAreaZeroGrows) {
  struct Row {
    std::uint32_t chip;
    std::uint32_t model;
    JobSetup setup;
  };
  const Row rows[] = {
      {0x3003, 0x0102, [](QmIoRequest* io, PgAdapter*) { io->UsbifFlag = io->IftypecFlag = 1; }},
      {0x3003, 0x0102, [](QmIoRequest* io, PgAdapter*) { io->WreffssFlag = 1; }},
      {0x3004, 0, [](QmIoRequest* io, PgAdapter*) { io->UsbifFlag = io->IftypecFlag = io->DpresusFlag = 1; }},
      {0x3001, 0, [](QmIoRequest* io, PgAdapter*) { io->WreffhsFlag = io->U2undevFlag = 1; }},
      {0x2002, 0x0006, [](QmIoRequest*, PgAdapter*) {}},
      {0x3102, 0, [](QmIoRequest* io, PgAdapter*) { io->EepromTypeRequestA = 1; }},
      {0x4001, 0, [](QmIoRequest* io, PgAdapter*) { io->UsbifFlag = 1; }},
  };
  for (const Row& r : plat::testing::TableShare(rows)) {
    SCOPED_TRACE(r.chip);
    ASSERT_NO_FATAL_FAILURE(Job(r.chip, "", r.model));
    r.setup(io_.get(), A());
    const std::uint16_t before = EfuseArea0End(io_.get(), A(), io_->Fuse.EfuseSkipByte);
    ASSERT_EQ(SetEfusePatchTable(io_.get(), A()), 0u);
    const std::uint16_t counted = CountEfusePatchBytes(io_.get());
    ASSERT_EQ(PatchEfuse(io_.get(), A(), 0), 0u) << Console();
    const std::uint16_t after = EfuseArea0End(io_.get(), A(), io_->Fuse.EfuseSkipByte);
    EXPECT_EQ(after - before, counted);
    // A second run marks nothing and writes nothing.
    EXPECT_EQ(Again(), 0u) << Console();
    EXPECT_EQ(Marked(), std::set<int>{});
    EXPECT_EQ(Writes(), 0u);
    StopSim();
  }
}

// A chain that does not fit behind the chain end: 68 before its first byte;
// the records of the slots before it stay written.
TEST_F(PatchRun, ChainThatDoesNotFitIsNotStarted) {
  const FuseGeometry g = GeometryOfChip(0x3003);
  ASSERT_NO_FATAL_FAILURE(Job(0x3003, Zeros(g.EfuseSkipByte, g.EfuseAutoloadEnd - 60), 0x0102));
  io_->PacdromFlag = 1;
  ASSERT_EQ(SetEfusePatchTable(io_.get(), A()), 0u);
  ASSERT_EQ(Marked().count(51), 1u);
  EXPECT_EQ(PatchEfuse(io_.get(), A(), 0), E_PG_EFUSE_FULL);
  const std::uint16_t end = EfuseArea0End(io_.get(), A(), io_->Fuse.EfuseSkipByte);
  EXPECT_EQ(end, g.EfuseAutoloadEnd - 60 + 4 + 4 + 4 + 4 + 4);  // slots 5, 6, 16, 29, 33
  EXPECT_EQ(Fuse(end, g.EfuseAutoloadEnd - end), Bytes(g.EfuseAutoloadEnd - end, 0xFF));
}

// The area-1 chains: 104 bytes as 26 dwords on 0x4001, 69 bytes on 0x4101.
TEST_F(PatchRun, AreaOneChainsStandAtTheChainEnd) {
  for (std::uint32_t chip : {0x4001u, 0x4101u}) {
    SCOPED_TRACE(chip);
    ASSERT_NO_FATAL_FAILURE(Job(chip));
    const std::uint16_t at = Area1End();
    ASSERT_EQ(Run(), 0u) << Console();
    const Bytes chain = ChainOf(chip == 0x4001 ? PatchChain::kArea1Autoload7330 : PatchChain::kArea1Autoload7330B);
    EXPECT_EQ(Fuse(at, static_cast<std::uint32_t>(chain.size())), chain);
    EXPECT_EQ(CountEfusePatchBytes(io_.get()), 0u);
    StopSim();
  }
}

// 0x3003: the record of the other "/noburst" choice is cleared.
TEST_F(PatchRun, NoburstClearsTheOtherRecord) {
  const FuseGeometry g = GeometryOfChip(0x3003);
  struct Row {
    bool noburst;
    Bytes old;
    Bytes written;
  };
  const Row rows[] = {
      {false, {0x41, 0xCF, 0xC0, 0x00, 0x00}, {0x40, 0xB4, 0x64, 0x01}},
      {true, {0x40, 0xB4, 0x64, 0x01}, {0x41, 0xCF, 0xC0, 0x00, 0x00}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.noburst);
    ASSERT_NO_FATAL_FAILURE(Job(0x3003, Preset(g.EfuseSkipByte, r.old), 0x0102));
    io_->NoburstFlag = r.noburst;
    ASSERT_EQ(Run(), 0u) << Console();
    EXPECT_EQ(Fuse(g.EfuseSkipByte, static_cast<std::uint32_t>(r.old.size())), Bytes(r.old.size(), 0x00));
    const Bytes area = Fuse(g.EfuseSkipByte, 64);
    EXPECT_NE(std::search(area.begin(), area.end(), r.written.begin(), r.written.end()), area.end());
    StopSim();
  }
}

// The RMA fix of the FE chips: once, and 68 without room.
TEST_F(PatchRun, RmaFixOnceAndWithoutRoom) {
  for (std::uint32_t chip : {0x2001u, 0x2002u}) {
    SCOPED_TRACE(chip);
    ASSERT_NO_FATAL_FAILURE(Job(chip));
    const std::uint16_t at = Area1End();
    ASSERT_EQ(Run(), 0u) << Console();
    const Bytes area = Fuse(at, 12);
    const Bytes bb14 = {0x42, 0xBB, 0x14, 0x00, 0xC0, 0x00};
    const Bytes bb17 = {0x40, 0xBB, 0x17, 0x00};
    EXPECT_NE(std::search(area.begin(), area.end(), bb14.begin(), bb14.end()), area.end());
    EXPECT_NE(std::search(area.begin(), area.end(), bb17.begin(), bb17.end()), area.end());
    EXPECT_EQ(Again(), 0u);
    EXPECT_EQ(Writes(), 0u);
    StopSim();
    const FuseGeometry g = GeometryOfChip(chip);
    ASSERT_NO_FATAL_FAILURE(Job(chip, Zeros(g.InternalEfuseStart, g.InternalEfuseEnd - 9)));
    EXPECT_EQ(Run(), E_PG_EFUSE_FULL);
    EXPECT_NE(Console().find(" PG RMA issue Fail!!!\n"), std::string::npos);
    EXPECT_EQ(Writes(), 0u);
    StopSim();
  }
}

// 0x3002: bytes 197/198, the calibration record, the UPHY and USB records of
// area 1 and PLA 0xE814; a second run writes none of them.
TEST_F(PatchRun, Calibration3002) {
  ASSERT_NO_FATAL_FAILURE(Job(0x3002, "calib_value = 0x1234\n"));
  const FuseGeometry& g = io_->Fuse;
  const std::uint16_t at = Area1End();
  ASSERT_EQ(Run(), 0u) << Console();
  EXPECT_EQ(Fuse(197, 2), (Bytes{0x7F, 0xF6}));
  const Bytes area1 = Fuse(at, 40);
  const Bytes expected = Bytes{0x42, 0xD8, 0x30, 0x34, 0x12, 0x03} + Bytes{0xA0, 0x1C, 0xA1, 0xA9, 0xA2, 0x70, 0xA6, 0xAD} +
                         Bytes{0x60, 0x30, 0x4B, 0xE4, 0x60, 0x32, 0x10, 0x38} +
                         Bytes{0x40, 0xD8, 0x20, 0x4C, 0x40, 0xD8, 0x25, 0xA3} + Bytes{0x20, 0xE8, 0x14, 0x02};
  EXPECT_EQ(Bytes(area1.begin(), area1.begin() + static_cast<std::ptrdiff_t>(expected.size())), expected);
  EXPECT_LE(at + expected.size(), g.InternalEfuseEnd);
  EXPECT_EQ(Get("calib_runs"), "1");
  EXPECT_EQ(Again(), 0u);
  EXPECT_EQ(Writes(), 0u);
  EXPECT_EQ(Get("calib_runs"), "1");
  StopSim();

  // A calibration that never finishes: 255 after 100 reads 1 ms apart, and
  // nothing burnt from it.
  ASSERT_NO_FATAL_FAILURE(Job(0x3002, "calib_busy = never\n"));
  const std::uint64_t t0 = plat::testing::SleptMilliseconds();
  EXPECT_EQ(Run(), E_PG_WINDOWS_FAILED);
  EXPECT_EQ(plat::testing::SleptMilliseconds() - t0, 100u);
  std::size_t polls = 0;
  for (const BlockRequest& b : Since())
    if (!b.write && b.space == 1 && b.address == 0xE460) ++polls;
  EXPECT_EQ(polls, 101u);  // the read before the start, then 100
  const std::uint16_t end1 = Area1End();
  EXPECT_EQ(end1, at);
}

// A failed read of the calibration registers ends the step with 178 before
// the record: the fault is armed at the first wait of the calibration, and
// hits the status read (skip 0) or the result read (skip 1).
std::function<void()> gOnFirstWait;
void FirstWaitHook(std::uint32_t) {
  if (gOnFirstWait) {
    auto f = std::move(gOnFirstWait);
    gOnFirstWait = nullptr;
    f();
  }
}

TEST_F(PatchRun, FailedCalibrationReadBurnsNothing) {
  for (int skip : {0, 1}) {
    SCOPED_TRACE(skip);
    ASSERT_NO_FATAL_FAILURE(Job(0x3002, "calib_busy = 0\n"));
    const std::uint16_t at = Area1End();
    ASSERT_EQ(SetEfusePatchTable(io_.get(), A()), 0u);
    gOnFirstWait = [this, skip] { ASSERT_EQ(Ctl("fail-after 0 " + std::to_string(skip) + " 100000 31"), "ok"); };
    plat::SetSleepHook(FirstWaitHook);
    const PG_Status rc = PatchEfuse(io_.get(), A(), 0);
    plat::SetSleepHook(nullptr);
    ASSERT_EQ(Ctl("clear 0"), "ok");
    EXPECT_EQ(rc, PG_STATUS_REG_ACCESS);
    // Bytes 197/198 went first; area 1 holds nothing new.
    EXPECT_EQ(Fuse(197, 2), (Bytes{0x7F, 0xF6}));
    EXPECT_EQ(Fuse(at, 1), Bytes{0xFF});
    EXPECT_EQ(io_->HwLost, 0u);
    StopSim();
  }
}

// ---- USB-IF clearing ("/clrif") ----------------------------------------------------

std::vector<std::uint16_t> gColors;
void RecordColor(std::uint16_t c) { gColors.push_back(c); }

TEST_F(PatchRun, ClearUsbIfByChip) {
  const FuseGeometry g3 = GeometryOfChip(0x3003);
  const FuseGeometry g4 = GeometryOfChip(0x3004);
  const FuseGeometry g40 = GeometryOfChip(0x4001);
  const FuseGeometry g31 = GeometryOfChip(0x3101);
  const Bytes typeC3 = ChainOf(PatchChain::kTypeC3003);
  const Bytes typeC4 = ChainOf(PatchChain::kTypeC3004);
  const Bytes exchange = ChainOf(PatchChain::kExchangeUsbBcd);
  Bytes typeC3Changed = typeC3;
  typeC3Changed.back() ^= 0x01;
  const std::uint32_t close = g3.EfuseAutoloadEnd - 60;
  struct Gone {
    int type;
    std::uint16_t reg;
    Bytes data;
  };
  struct Row {
    const char* name;
    std::uint32_t chip;
    bool iftypec;
    std::string bench;
    std::uint32_t zeroAt;  // a zeroed chain: its position and length (0: none)
    std::uint32_t zeroLength;
    const char* line;  // console line (the log line is the same without its blank), null: none
    std::uint16_t color;
    std::vector<Gone> gone;  // records cleared
    std::vector<Gone> kept;  // records left
    int chainAt = -1;  // a chain that stays where it is
  };
  const std::vector<Row> rows = {
      {"0x3003 Type-C chain equal", 0x3003, true, Preset(g3.EfuseSkipByte, typeC3), g3.EfuseSkipByte, 101,
       " Clear USB IF Usb Type C Compliance patch\n", kColorNormal, {}, {}},
      {"0x3003 Type-C chain without /iftypec", 0x3003, false, Preset(g3.EfuseSkipByte, typeC3), 0, 0, nullptr, 0, {},
       {}, static_cast<int>(g3.EfuseSkipByte)},
      {"0x3003 Type-C chain too close to the end", 0x3003, true,
       Zeros(g3.EfuseSkipByte, close) + Preset(close, Bytes(typeC3.begin(), typeC3.begin() + 35)), 0, 0,
       " Skip clearing USB IF Usb Type C Compliance patch\n", kColorWarning, {}, {}, static_cast<int>(close)},
      {"0x3003 Type-C chain differing", 0x3003, true, Preset(g3.EfuseSkipByte, typeC3Changed), 0, 0, nullptr, 0, {},
       {}, static_cast<int>(g3.EfuseSkipByte)},
      {"0x3003 the USB-IF records", 0x3003, false,
       Preset(g3.EfuseSkipByte, {0x80, 0xBC, 0x06, 0x01, 0xD0, 0x40, 0xD4, 0x1A, 0x32, 0x40, 0xC0, 0xC9, 0x00}), 0, 0,
       nullptr, 0,
       {{kOtpGphyAccess, 0xBC06, {0xD0, 0x01}}, {kOtpUsbAccess, 0xD41A, {0x32}}, {kOtpUsbAccess, 0xC0C9, {0x00}}},
       {}},
      {"0x3004 exchange USB_BCD and Type-C", 0x3004, true, Preset(g4.EfuseSkipByte, exchange + typeC4),
       g4.EfuseSkipByte, 31 + 82, " Clear USB IF exchange USB_BCD\n", kColorNormal, {}, {}},
      {"0x3101 D26C and C0C9", 0x3101, false,
       Preset(g31.EfuseSkipByte, {0x41, 0xD2, 0x6C, 0x20, 0x03, 0x40, 0xC0, 0xC9, 0x00, 0x40, 0xD8, 0x42, 0x01}), 0, 0,
       nullptr, 0, {{kOtpUsbAccess, 0xD26C, {0x20, 0x03}}, {kOtpUsbAccess, 0xC0C9, {0x00}}},
       {{kOtpUsbAccess, 0xD842, {0x01}}}},
      {"0x4001 with the live 0xCFEF value", 0x4001, false,
       "usb.CFEC = 0x21000000\n" +
           Preset(g40.EfuseSkipByte, {0x40, 0xCF, 0xCD, 0x49, 0x40, 0xCF, 0xEF, 0x29, 0x40, 0xC0, 0x9E, 0x0B}),
       0, 0, nullptr, 0,
       {{kOtpUsbAccess, 0xCFCD, {0x49}}, {kOtpUsbAccess, 0xCFEF, {0x29}}, {kOtpUsbAccess, 0xC09E, {0x0B}}}, {}},
      {"0x4001 another 0xCFEF value stays", 0x4001, false,
       "usb.CFEC = 0x21000000\n" + Preset(g40.EfuseSkipByte, {0x40, 0xCF, 0xEF, 0x01}), 0, 0, nullptr, 0, {},
       {{kOtpUsbAccess, 0xCFEF, {0x01}}}},
  };
  for (const Row& r : plat::testing::TableShare(rows)) {
    SCOPED_TRACE(r.name);
    ASSERT_NO_FATAL_FAILURE(Job(r.chip, r.bench, r.chip == 0x3003 ? 0x0102 : 0));
    io_->ClrifFlag = 1;
    io_->IftypecFlag = r.iftypec;
    gColors.clear();
    plat::SetConsoleColorHook(RecordColor);
    const PG_Status rc = Run();
    plat::SetConsoleColorHook(nullptr);
    EXPECT_EQ(rc, 0u) << Console();
    EXPECT_NE(Console().find("Efuse Clear USB-IF\n"), std::string::npos);
    if (r.zeroLength) {
      EXPECT_EQ(Fuse(r.zeroAt, r.zeroLength), Bytes(r.zeroLength, 0x00));
    } else if (r.chainAt >= 0) {
      EXPECT_EQ(FuseAt(static_cast<std::uint32_t>(r.chainAt)), 0x5F);  // the chain's first header, not zeroed
    }
    if (r.line) {
      EXPECT_NE(Console().find(r.line), std::string::npos) << Console();
      EXPECT_NE(Log().find(std::string("\n") + (r.line + 1)), std::string::npos) << Log();
      EXPECT_NE(std::find(gColors.begin(), gColors.end(), r.color), gColors.end());
    } else {
      EXPECT_EQ(Console().find("USB IF Usb Type C"), std::string::npos);
      EXPECT_EQ(Console().find("USB IF exchange"), std::string::npos);
    }
    for (const Gone& x : r.gone) {
      bool found = true;
      ASSERT_EQ(EfuseRecordFound(io_.get(), A(), x.type, x.reg, x.data.data(),
                                 static_cast<std::uint16_t>(x.data.size()), &found), 0u);
      EXPECT_FALSE(found) << std::hex << x.reg;
    }
    for (const Gone& x : r.kept) {
      bool found = false;
      ASSERT_EQ(EfuseRecordFound(io_.get(), A(), x.type, x.reg, x.data.data(),
                                 static_cast<std::uint16_t>(x.data.size()), &found), 0u);
      EXPECT_TRUE(found) << std::hex << x.reg;
    }
    StopSim();
  }
}

// ---- the live register update ------------------------------------------------------

class Live : public Patches {
 protected:
  // Register bytes as the chip holds them, through the control channel.
  Bytes Reg(const char* space, std::uint32_t address, std::uint32_t count) {
    Bytes out;
    char key[32];
    for (std::uint32_t i = 0; i < count; ++i) {
      std::snprintf(key, sizeof key, "%s.%04X 1", space, address + i);
      out.push_back(static_cast<std::uint8_t>(std::stoul(Get(key), nullptr, 16)));
    }
    return out;
  }
  std::uint8_t Byte(const char* space, std::uint32_t address) { return Reg(space, address, 1)[0]; }
  // The last byte the tool wrote to a register since Mark(), -1 for none (PLA
  // 0xE85B bit 1 reads the live link on this chip, so its writes are looked
  // at in the request trace).
  int LastWrite(std::uint8_t space, std::uint32_t reg) {
    int value = -1;
    for (const BlockRequest& b : Since()) {
      if (!b.write || b.space != space || reg < b.address || reg >= b.address + b.length) continue;
      const std::uint32_t k = reg - b.address;
      if (b.length <= 4 && !((b.mask >> k) & 1)) continue;
      value = b.data[k];
    }
    return value;
  }
  std::size_t RegisterWrites() {
    std::size_t n = 0;
    for (const BlockRequest& b : Since())
      if (b.write && !(b.space == 1 && (b.address == 0xE81C || b.address == 0xD428))) ++n;
    return n;
  }
  // The items of a programmed CFG: NODEID, strings, flags and the SN in both
  // copies (the NIC copy's differs).
  void GbeItems(const Bytes& product) {
    SetCfg("NODEID", {0x00, 0xE0, 0x4C, 0x12, 0x34, 0x5A});
    SetCfg("VID", {0xEF, 0x17});
    SetCfg("PID", {0x3A, 0x12});
    SetCfg("BCD_DEVICE", {0x05, 0x31});
    SetCfg("PRODUCT", product);
    SetCfg("MANUFACTURE", product);
  }
};

// Chips 0x3001-0x3004: NODEID as UTF-16 text, the SN from the NIC copy, the
// strings as descriptors, the flags, the GPHY values through the OCP window,
// the patch slots, and the IDs only with "/swrc".
TEST_F(Live, GbeFirstChips) {
  const std::string bench = "usb.C050 = 0x73201D3F\nusb.D800 = 0x00010000\npla.E858 = 0x02000000\n";
  ASSERT_NO_FATAL_FAILURE(Job(0x3003, bench, 0x0102));
  ASSERT_EQ(SetEfusePatchTable(io_.get(), A()), 0u);
  const Bytes product = {0x06, 0x03, 'A', 0x00, 'b', 0x00};
  GbeItems(product);
  SetCfg("SPI_FLASH_EN", {1}, 1);
  SetCfg("EEPROM_EN", {0}, 0);
  SetCfg("LED_SEL_CFG", {0x0C, 0xA9});
  SetCfg("ECM_FLOW_CTRL", {1}, 1);
  SetCfg("GPHY_FLOW_CTRL", {0xE1, 0x0D});
  const Bytes cfgSn = {'9', 0, '9', 0, '9', 0, '9', 0, '9', 0, '9', 0};
  const Bytes nicSn = {'1', 0, '2', 0, '3', 0, '4', 0, '5', 0, '6', 0};
  SetCfg("SN", cfgSn);
  SetItem(io_->EfuseNicTable, kEfuseItemSlots, "SN", nicSn);
  ASSERT_EQ(WrPatchToRegister(io_.get(), A()), 0u) << Console();
  EXPECT_EQ(Reg("usb", 0xC142, 24), (Bytes{'0', 0, '0', 0, 'E', 0, '0', 0, '4', 0, 'C', 0, '1', 0, '2', 0, '3', 0,
                                          '4', 0, '5', 0, 'A', 0}));
  EXPECT_EQ(Reg("usb", 0xC026, 12), nicSn);
  EXPECT_EQ(Reg("usb", 0xC100, 6), product);
  EXPECT_EQ(Reg("usb", 0xC0DC, 6), product);
  EXPECT_EQ(Byte("pla", 0xE822), 0x0A);
  EXPECT_EQ(Byte("pla", 0xE83C), 0x07);
  EXPECT_EQ(Reg("pla", 0xDD90, 2), (Bytes{0x0C, 0xA9}));
  EXPECT_EQ(Byte("usb", 0xCFEE), 0x04);
  EXPECT_EQ(Get("ocp.A408"), "0x0DE1");
  // The patch slots of the chip: 0xB466, 0xB464, 0xB460; 0xC0C3 only with "/swrc".
  EXPECT_EQ(Byte("usb", 0xB466), 0x01);
  EXPECT_EQ(Byte("usb", 0xB464), 0x01);
  // Without "/swrc" the live IDs stay; LAN_DIS and LINK_OK absent: both bits clear.
  EXPECT_EQ(Reg("usb", 0xC050, 4), (Bytes{0x3F, 0x1D, 0x20, 0x73}));
  EXPECT_EQ(Byte("usb", 0xD802) & 0x01, 0);
  EXPECT_EQ(LastWrite(1, 0xE85B) & 0x02, 0);

  // "/wrsn" takes the CFG copy's SN; "/swrc" writes the IDs and slot 33.
  io_->WrsnFlag = 1;
  io_->SwrcFlag = 1;
  ASSERT_EQ(WrPatchToRegister(io_.get(), A()), 0u);
  EXPECT_EQ(Reg("usb", 0xC026, 12), cfgSn);
  EXPECT_EQ(Reg("usb", 0xC050, 6), (Bytes{0xEF, 0x17, 0x3A, 0x12, 0x05, 0x31}));
  EXPECT_EQ(Byte("usb", 0xC0C3), 0x00);
}

// "/lancfg" changes only the bits its set bits name.
TEST_F(Live, LanCfgChangesOnlyTheNamedBits) {
  struct Row {
    const char* name;
    std::uint32_t set;
    std::uint32_t clear;  // the clear flag of "/lancfg"
    std::uint32_t lancfg;
    int d802;  // bit 0 of USB 0xD802 after the run
    int e85b;  // bit 1 of the last byte written to PLA 0xE85B
    bool d802Written;
  };
  const Row rows[] = {
      {"LINK_OK cleared, LAN_DIS default left", 0x04, 1, 1, 1, 0, false},
      {"LAN_DIS set", 0x01, 0, 1, 1, 0, true},
      {"LINK_OK set", 0x04, 0, 1, 0, 1, true},
      {"no /lancfg: the absent-item defaults", 0x00, 0, 0, 0, 0, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ASSERT_NO_FATAL_FAILURE(Job(0x3001, "usb.D800 = 0x00010000\npla.E858 = 0x02000000\n"));
    io_->LanCfgSetBits = r.set;
    io_->LanCfgClrVal = r.clear;
    io_->LancfgFlag = r.lancfg;
    ASSERT_EQ(WrPatchToRegister(io_.get(), A()), 0u);
    EXPECT_EQ(Byte("usb", 0xD802) & 0x01, r.d802);
    EXPECT_EQ(LastWrite(0, 0xD802) >= 0, r.d802Written);
    EXPECT_EQ((LastWrite(1, 0xE85B) >> 1) & 0x01, r.e85b);
    StopSim();
  }
}

// The later GbE chips and the 2.5G family: the bits cleared, SN and strings
// at their bases in the widened form, the IDs only with "/hdrst".
TEST_F(Live, LaterGbeAndTwoAndAHalfGig) {
  struct Row {
    std::uint32_t chip;
    std::uint32_t snBase;
    std::uint32_t manufactureBase;
    std::uint16_t vidReg;
  };
  const Row rows[] = {{0x3101, 0xC024, 0xC0DC, 0xC050}, {0x4101, 0xC040, 0xC0E0, 0xC008}};
  const Bytes product = {0xFF, 0x06, 0x03, 'A', 'b'};
  const Bytes sn = {0xFF, 0x0E, 0x03, '1', '2'};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.chip);
    ASSERT_NO_FATAL_FAILURE(Job(r.chip, "usb.D800 = 0x00010000\npla.E858 = 0x02000000\npla.DC24 = 0x00020000\n"));
    GbeItems(product);
    SetItem(io_->EfuseNicTable, kEfuseItemSlots, "SN", sn);
    const Bytes vidBefore = Reg("usb", r.vidReg, 2);
    ASSERT_EQ(WrPatchToRegister(io_.get(), A()), 0u);
    EXPECT_EQ(Byte("usb", 0xD802) & 0x01, 0);
    EXPECT_EQ(LastWrite(1, 0xE85B) & 0x02, 0);
    EXPECT_EQ(Byte("pla", 0xDC26) & 0x02, r.chip == 0x3101 ? 0 : 2);
    EXPECT_EQ(Reg("usb", r.snBase, 6), (Bytes{0x0E, 0x03, '1', 0, '2', 0}));
    EXPECT_EQ(Reg("usb", r.manufactureBase, 6), (Bytes{0x06, 0x03, 'A', 0, 'b', 0}));
    EXPECT_EQ(Reg("usb", 0xC100, 6), (Bytes{0x06, 0x03, 'A', 0, 'b', 0}));
    EXPECT_EQ(Reg("usb", r.vidReg, 2), vidBefore);
    io_->HdrstFlag = 1;
    ASSERT_EQ(WrPatchToRegister(io_.get(), A()), 0u);
    EXPECT_EQ(Reg("usb", r.vidReg, 2), (Bytes{0xEF, 0x17}));
    StopSim();
  }
}

// "/usbif" and a chip without the autoload reset: nothing is written.
TEST_F(Live, SkippedWithUsbifOrWithoutAutoloadReset) {
  for (int usbif : {1, 0}) {
    SCOPED_TRACE(usbif);
    ASSERT_NO_FATAL_FAILURE(Job(0x3003, "", 0x0102));
    ASSERT_EQ(SetEfusePatchTable(io_.get(), A()), 0u);
    GbeItems({0x06, 0x03, 'A', 0x00, 'b', 0x00});
    io_->UsbifFlag = usbif;
    io_->Caps.HwSuppAutoloadReset = usbif;
    io_->MsgMask |= kMsgTrace;
    Mark();
    EXPECT_EQ(WrPatchToRegister(io_.get(), A()), 0u);
    EXPECT_NE(Console().find("#0 Skip WrPatchToRegister...\n"), std::string::npos);
    EXPECT_EQ(RegisterWrites(), 0u);
    StopSim();
  }
}

// The EEPROM target: the EEPROM table's items, EEPROM_EN never written.
TEST_F(Live, EepromTargetTakesTheEepromTable) {
  ASSERT_NO_FATAL_FAILURE(Job(0x3003, "pla.E83C = 0x00000055\n", 0x0102));
  io_->PgTarget = kTargetEeprom;
  SetCfg("NODEID", {0x11, 0x11, 0x11, 0x11, 0x11, 0x11});
  SetEepromCfg("NODEID", {0x00, 0xE0, 0x4C, 0xAB, 0xCD, 0xEF});
  SetEepromCfg("EEPROM_EN", {1}, 1);
  ASSERT_EQ(WrPatchToRegister(io_.get(), A()), 0u);
  EXPECT_EQ(Reg("usb", 0xC142 + 12, 12), (Bytes{'A', 0, 'B', 0, 'C', 0, 'D', 0, 'E', 0, 'F', 0}));
  EXPECT_EQ(Byte("pla", 0xE83C), 0x55);
}

// The adapter goes away during the live update: the result stays 0 (the
// medium is programmed and verified), the hardware-lost latch is set.
TEST_F(Live, AdapterLostDuringTheUpdate) {
  ASSERT_NO_FATAL_FAILURE(Job(0x3003, "", 0x0102));
  GbeItems({0x06, 0x03, 'A', 0x00, 'b', 0x00});
  AllowViolations();
  ASSERT_EQ(Ctl("remove-after 0 3").rfind("ok", 0), 0u);
  EXPECT_EQ(WrPatchToRegister(io_.get(), A()), 0u);
  EXPECT_EQ(io_->HwLost, 1u);
}

// ---- the EEPROM target's branches -------------------------------------------------

// The rules read the CFG copy of the medium being programmed.
TEST_F(Patches, EepromTargetReadsTheEepromCopy) {
  struct Row {
    const char* name;
    std::uint32_t chip;
    std::uint32_t target;
    int efuseValue;   // NO_REMOTE_WAKEUP in the eFuse copy, -1: absent
    int eepromValue;  // the same in the EEPROM copy
    bool marked;
  };
  const Row rows[] = {
      {"eFuse target, eFuse copy", 0x1001, kTargetEfuse, 1, 0, true},
      {"EEPROM target, EEPROM copy 0", 0x1001, kTargetEeprom, 1, 0, false},
      {"EEPROM target, EEPROM copy 1", 0x1001, kTargetEeprom, -1, 1, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ASSERT_NO_FATAL_FAILURE(Job(r.chip));
    io_->PgTarget = r.target;
    if (r.efuseValue >= 0) SetCfg("NO_REMOTE_WAKEUP", {static_cast<std::uint8_t>(r.efuseValue)}, r.efuseValue);
    SetEepromCfg("NO_REMOTE_WAKEUP", {static_cast<std::uint8_t>(r.eepromValue)}, r.eepromValue);
    ASSERT_EQ(SetEfusePatchTable(io_.get(), A()), 0u);
    EXPECT_EQ(Marked().count(13), r.marked ? 1u : 0u);
    StopSim();
  }
  // The customer device of the EEPROM copy.
  ASSERT_NO_FATAL_FAILURE(Job(0x3001));
  io_->PgTarget = kTargetEeprom;
  SetEepromCfg("VID", {0xEF, 0x17});
  SetEepromCfg("PID", {0x4F, 0x30});
  EXPECT_EQ(CheckPatchDeviceVidPid(io_.get(), A()), 1);
  io_->PgTarget = kTargetEfuse;
  EXPECT_EQ(CheckPatchDeviceVidPid(io_.get(), A()), 0);
}

// PatchEfuse(1): the LAN configuration records go first when the EEPROM run
// has LAN configuration set bits; the eFuse run (0) leaves them.
TEST_F(PatchRun, EepromFlagClearsTheLanConfiguration) {
  const FuseGeometry g = GeometryOfChip(0x3003);
  const Bytes lanDis = {0x40, 0xD8, 0x02, 0x01};
  for (std::uint32_t flag : {1u, 0u}) {
    SCOPED_TRACE(flag);
    ASSERT_NO_FATAL_FAILURE(Job(0x3003, Preset(g.EfuseSkipByte, lanDis), 0x0102));
    io_->LanCfgSetBits = 0x01;
    ASSERT_EQ(SetEfusePatchTable(io_.get(), A()), 0u);
    ASSERT_EQ(PatchEfuse(io_.get(), A(), flag), 0u) << Console();
    EXPECT_EQ(Fuse(g.EfuseSkipByte, 4), flag ? Bytes(4, 0x00) : lanDis);
    EXPECT_EQ(Console().find("Efuse Clear Lan Cfg disable Lan\n") != std::string::npos, flag == 1);
    StopSim();
  }
}

// ---- faults -------------------------------------------------------------------------

// A bit inside a canned chain that will not program: the writer's code, the
// chain zeroed where it could be; never success.
TEST_F(PatchRun, StuckBitInsideACannedChain) {
  ASSERT_NO_FATAL_FAILURE(Job(0x4101));
  const std::uint16_t at = Area1End();
  StopSim();
  ASSERT_NO_FATAL_FAILURE(Job(0x4101, "fuse_stuck = " + std::to_string(at + 40) + ":0\n"));
  AllowViolations();
  const PG_Status rc = Run();
  EXPECT_NE(rc, 0u);
  EXPECT_TRUE(rc == 76 || rc == E_PG_EFUSE_RETRY_EXCEED || rc == E_PG_EFUSE_WRITE) << rc;
}

// The adapter goes away while the patches are written: a failure.
TEST_F(PatchRun, AdapterLostWhileWritingPatches) {
  for (int k : {2, 20, 60}) {
    SCOPED_TRACE(k);
    ASSERT_NO_FATAL_FAILURE(Job(0x3003, "", 0x0102));
    ASSERT_EQ(SetEfusePatchTable(io_.get(), A()), 0u);
    AllowViolations();
    ASSERT_EQ(Ctl("remove-after 0 " + std::to_string(k)).rfind("ok", 0), 0u);
    EXPECT_NE(PatchEfuse(io_.get(), A(), 0), 0u);
    StopSim();
  }
}

// A failed read of the live 0xCFEF register ends the rules with 178: slot 68
// is never marked from it. The fault is placed at that read, found in a clean
// run first.
TEST_F(Patches, FailedLiveReadMarksNothingFromIt) {
  ASSERT_NO_FATAL_FAILURE(Job(0x4001));
  io_->UsbifFlag = 1;
  ASSERT_EQ(SetEfusePatchTable(io_.get(), A()), 0u);
  const std::vector<BlockRequest> clean = Since();
  std::size_t index = 0;
  while (index < clean.size() &&
         (clean[index].write || clean[index].space != 0 || clean[index].address > 0xCFEF ||
          clean[index].address + clean[index].length <= 0xCFEF))
    ++index;
  ASSERT_LT(index, clean.size());
  StopSim();

  ASSERT_NO_FATAL_FAILURE(Job(0x4001));
  io_->UsbifFlag = 1;
  // The read and its retries fail; the presence check still answers.
  ASSERT_EQ(Ctl("fail-after 0 " + std::to_string(index) + " 5 31"), "ok");
  EXPECT_EQ(SetEfusePatchTable(io_.get(), A()), PG_STATUS_REG_ACCESS);
  ASSERT_EQ(Ctl("clear 0"), "ok");
  // The packed slots are read by value.
  EXPECT_EQ(Marked(), std::set<int>{67});
}

// A fuse that cannot be read in a presence or chain test: 66, never "absent"
// (a second copy) nor "present" (a missing patch). The read fails at points
// across the rules' requests, found in a clean run first.
TEST_F(Patches, UnreadableFuseIsAReadFailure) {
  ASSERT_NO_FATAL_FAILURE(Job(0x3003, "", 0x0102));
  io_->PacdromFlag = 1;
  ASSERT_EQ(SetEfusePatchTable(io_.get(), A()), 0u);
  const std::size_t total = Requests();
  StopSim();
  for (std::size_t k : {total / 10, total / 2, total * 9 / 10}) {
    SCOPED_TRACE(k);
    ASSERT_NO_FATAL_FAILURE(Job(0x3003, "", 0x0102));
    io_->PacdromFlag = 1;
    ASSERT_EQ(Ctl("fail-after 0 " + std::to_string(k) + " 100000 31"), "ok");
    const PG_Status rc = SetEfusePatchTable(io_.get(), A());
    ASSERT_EQ(Ctl("clear 0"), "ok");
    EXPECT_EQ(rc, E_PG_EFUSE_READ_FAIL);
    StopSim();
  }
}

// ---- first and second run --------------------------------------------------------------

// The patch step by chip class, first and second run: both pass, and the
// second writes less than the first. (The requests of its rules and writes
// are a figure: perf/efuse_figures.)
TEST_F(PatchRun, SecondRunWritesLessThanTheFirst) {
  for (const PatchStepChip& r : plat::testing::TableShare(kPatchStepChips)) {
    SCOPED_TRACE(r.what);
    ASSERT_NO_FATAL_FAILURE(Job(r.chip, "", r.model));
    std::size_t writes[2] = {};
    for (int run = 0; run < 2; ++run) {
      if (run == 1) {
        ASSERT_EQ(CheckEepromExist(io_.get(), A()), 0u);
        PLAConfigEnable(io_.get(), A());
        ASSERT_EQ(SetEFuseTableFromNic(io_.get(), A(), 1), 0u);
      }
      ASSERT_EQ(SetEfusePatchTable(io_.get(), A()), 0u);
      Mark();
      ASSERT_EQ(PatchEfuse(io_.get(), A(), 0), 0u) << Console();
      writes[run] = Requests();
    }
    EXPECT_GT(writes[0], writes[1]);
    StopSim();
  }
}

}  // namespace

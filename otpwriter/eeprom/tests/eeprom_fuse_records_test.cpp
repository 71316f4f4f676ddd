// The EEPROM's records in the eFuse on fixture fuses of the simulated chip:
// every type and scheme cell of the type records with its live registers and
// pending requests, and the clearing of settings the EEPROM takes over.
#include <gtest/gtest.h>

#include "otpwriter/eeprom/eeprom_access.h"
#include "otpwriter/eeprom/eeprom_fuse_records.h"
#include "otpwriter/efuse/efuse_encoder.h"
#include "otpwriter/efuse/item_table.h"
#include "otpwriter/efuse/nic_parser.h"
#include "otpwriter/efuse/tests/media_test_util.h"
#include "platform/testing/table_share.h"

namespace {

using namespace otp;
using namespace otptest;

Bytes R(std::uint16_t reg, std::uint8_t v) {
  return {0x20, static_cast<std::uint8_t>(reg >> 8), static_cast<std::uint8_t>(reg), v};
}
const Bytes kNone = {};
const Bytes k4Zero = Bytes(4, 0x00);

class FuseRecords : public MediaSim {
 protected:
  // `chip` whose area 0 holds `records`.
  void Fuse(std::uint32_t chip, const Bytes& records, const std::string& extra = "") {
    const otp::FuseGeometry g = GeometryOfChip(chip);
    ASSERT_NO_FATAL_FAILURE(SetupChip(chip, Preset(g.EfuseSkipByte, records) + extra));
  }
  Bytes Area(std::uint32_t n) { return RecordSim::Fuse(io_->Fuse.EfuseSkipByte, n); }
  std::uint32_t Pla8(std::uint16_t reg) {
    char key[24];
    std::snprintf(key, sizeof key, "pla.%04X 1", reg);
    return static_cast<std::uint32_t>(std::stoul(Get(key), nullptr, 16));
  }
};

// A live register the cell must leave: the value, or -1 when the cell does not
// write the register (its value is kept).
struct Live {
  std::uint16_t reg;
  int value;
};

struct TypeCase {
  const char* name;
  std::uint32_t chip;
  std::uint32_t type;
  bool program;  // PG action 7
  Bytes fuse;
  Bytes after;   // area 0 afterwards, then 0xFF
  bool requestA, requestB;
  Live live;
};

// The chips that reload their configuration show the select record they were
// given in the live register afterwards.
const TypeCase kTypeCases[] = {
    // scheme 4 (0x3103: two-wire timing record, reload)
    {"4/93C46", 0x3103, kEeprom93C46, false, R(0xDC2A, 2) + R(0xDC2A, 1), Bytes(8, 0), false, false, {0xDC2A, 0x00}},
    {"4/93C46 with an older select behind", 0x3103, kEeprom93C46, false, R(0xDC2A, 1) + R(0xDC2A, 2) + R(0xDC2A, 1),
     Bytes(12, 0), false, false, {0xDC2A, 0x00}},
    {"4/93C56 with the timing record", 0x3103, kEeprom93C56, false, R(0xDC2A, 0) + R(0xDC90, 0x50) + R(0xDC2A, 1),
     Bytes(12, 0) + R(0xDC2A, 2), false, false, {0xDC2A, 0x02}},
    {"4/93C66 in P: requested and written", 0x3103, kEeprom93C66, true, kNone, R(0xDC2A, 2), true, false,
     {0xDC2A, 0x02}},
    {"4/93C66 select already there", 0x3103, kEeprom93C66, true, R(0xDC2A, 2), R(0xDC2A, 2), false, false,
     {0xDC2A, -1}},
    {"4/two-wire in P", 0x3103, kEepromTwsi, true, R(0xDC2A, 2), k4Zero + R(0xDC2A, 1) + R(0xDC90, 0x50), false, true,
     {0xDC2A, 0x01}},
    {"4/two-wire, timing there", 0x3202, kEepromTwsi, false, R(0xDC2A, 0) + R(0xDC90, 0x50),
     k4Zero + R(0xDC90, 0x50) + R(0xDC2A, 1), false, false, {0xDC2A, 0x01}},
    // scheme 3 (0x4101)
    {"3/93C46", 0x4101, kEeprom93C46, false, R(0xDC26, 1) + R(0xDC00, 1), Bytes(8, 0), false, false, {0xDC26, -1}},
    {"3/93C56", 0x4101, kEeprom93C56, false, R(0xDC00, 1), k4Zero + R(0xDC26, 1), false, false, {0xDC26, -1}},
    {"3/93C66 in P", 0x4101, kEeprom93C66, true, kNone, kNone, true, false, {0xDC26, -1}},
    {"3/two-wire", 0x4101, kEepromTwsi, false, R(0xDC26, 1), k4Zero + R(0xDC00, 1), false, false, {0xDC26, -1}},
    {"3/two-wire in P", 0x4101, kEepromTwsi, true, kNone, kNone, false, true, {0xDC26, -1}},
    // scheme 2 (0x3101)
    {"2/93C46 in P with the select", 0x3101, kEeprom93C46, true, R(0xDC26, 1), R(0xDC26, 1), true, false,
     {0xDC26, 0x00}},
    {"2/93C46 with the select", 0x3101, kEeprom93C46, false, R(0xDC26, 1), R(0xDC26, 1), false, false,
     {0xDC26, 0x00}},
    {"2/93C46 without", 0x3101, kEeprom93C46, true, kNone, kNone, false, false, {0xDC26, 0x00}},
    {"2/93C56", 0x3101, kEeprom93C56, false, kNone, R(0xDC26, 1), false, false, {0xDC26, 0x01}},
    {"2/93C66 in P", 0x3101, kEeprom93C66, true, kNone, kNone, true, false, {0xDC26, 0x01}},
    {"2/two-wire: no type step", 0x3101, kEepromTwsi, true, R(0xDC26, 1), R(0xDC26, 1), false, false, {0xDC26, -1}},
    // scheme 1 (0x3001; 0x3005 writes the select itself and reloads)
    {"1/93C46", 0x3001, kEeprom93C46, true, R(0xDC26, 1), k4Zero, false, false, {0xDC26, 0x00}},
    {"1/93C56 in P", 0x3001, kEeprom93C56, true, kNone, kNone, true, false, {0xDC26, 0x01}},
    {"1/93C66", 0x3001, kEeprom93C66, false, kNone, R(0xDC26, 1), false, false, {0xDC26, 0x01}},
    {"1/93C56 in P on 0x3005", 0x3005, kEeprom93C56, true, kNone, R(0xDC26, 1), false, false, {0xDC26, 0x01}},
    {"1/two-wire: no type step", 0x3001, kEepromTwsi, false, kNone, kNone, false, false, {0xDC26, -1}},
    // no type known, or a user size: the skip line only
    {"unknown type", 0x3103, 0, true, R(0xDC2A, 2), R(0xDC2A, 2), false, false, {0xDC2A, -1}},
    {"user size", 0x4101, kEepromUserSize, true, R(0xDC26, 1), R(0xDC26, 1), false, false, {0xDC26, -1}},
};

TEST_F(FuseRecords, EveryTypeAndSchemeCell) {
  for (const TypeCase& c : kTypeCases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(Fuse(c.chip, c.fuse));
    const std::uint32_t liveBefore = Pla8(c.live.reg);
    io_->EepromType = c.type;
    io_->PgAction = c.program ? kPgActionWrite : 6;
    io_->MsgMask |= kMsgTrace;
    const std::string autoloadsBefore = Get("autoloads_started");
    ASSERT_EQ(PatchEepromType(io_.get(), A()), E_PG_SUCCESS) << Console();
    EXPECT_EQ(Area(static_cast<std::uint32_t>(c.after.size()) + 1), c.after + Bytes{0xFF});
    EXPECT_EQ(io_->EepromTypeRequestA, c.requestA ? 1u : 0u);
    EXPECT_EQ(io_->EepromTypeRequestB, c.requestB ? 1u : 0u);
    EXPECT_EQ(Pla8(c.live.reg), c.live.value < 0 ? liveBefore : static_cast<std::uint32_t>(c.live.value));
    // The chips that reload their configuration ask for the autoload (0x3005's
    // own rule passes it by).
    const bool reloads = c.chip == 0x3005 || c.chip == 0x3103 || c.chip == 0x3202;
    EXPECT_EQ(Get("autoloads_started") != autoloadsBefore || Console().find("#0 Bypass SWAutoload\n") != std::string::npos,
              reloads);
    const bool skipped = c.type == 0 || c.type == kEepromUserSize;
    EXPECT_EQ(Console().find("#0 Skip PatchEepromType\n") != std::string::npos, skipped);
    EXPECT_NE(Console().find("#0 PatchEepromType ====>\n"), std::string::npos);
    EXPECT_NE(Console().find("#0 <==== PatchEepromType\n"), std::string::npos);
    TearDown();
  }
}

// A fuse that cannot be walked: 66 before anything is written; a record that
// does not fit: the writer's 68, and no reload after it.
TEST_F(FuseRecords, TypeRecordFailures) {
  ASSERT_NO_FATAL_FAILURE(Fuse(0x3103, R(0xDC2A, 2)));
  io_->EepromType = kEepromTwsi;
  AllowViolations();
  Mark();
  ASSERT_EQ(Ctl("fail 0 always 31"), "ok");
  EXPECT_EQ(PatchEepromType(io_.get(), A()), E_PG_EFUSE_READ_FAIL);
  EXPECT_EQ(ProgramCommands(), 0u);
  ASSERT_EQ(Ctl("clear 0"), "ok");
  EXPECT_EQ(Area(5), R(0xDC2A, 2) + Bytes{0xFF});
  TearDown();

  const otp::FuseGeometry g = GeometryOfChip(0x3103);
  ASSERT_NO_FATAL_FAILURE(SetupChip(0x3103, Zeros(g.EfuseSkipByte, g.EfuseAutoloadEnd)));
  io_->EepromType = kEeprom93C56;
  const std::string autoloads = Get("autoloads_started");
  EXPECT_EQ(PatchEepromType(io_.get(), A()), E_PG_EFUSE_FULL);
  EXPECT_EQ(Get("autoloads_started"), autoloads);
}

// ---- settings the EEPROM takes over ---------------------------------------------

class Conflicts : public FuseRecords {
 protected:
  // The chip's fuse programmed by the encoder with `items`, then parsed.
  void Programmed(std::uint32_t chip, const std::vector<std::pair<std::uint8_t, Bytes>>& items) {
    ASSERT_NO_FATAL_FAILURE(Fuse(chip, {}));
    InitEfuseItemTable(io_.get());
    for (const auto& [slot, data] : items) {
      ItemSlot& s = io_->EfuseCfgTable[slot];
      s.Present = 1;
      s.Changed = 1;
      s.DataLength = static_cast<std::uint16_t>(data.size());
      std::copy(data.begin(), data.end(), s.Data);
      s.ValueLength = 1;
      s.Value[0] = data[0];
    }
    ASSERT_EQ(WriteCfgToEfuse(io_.get(), A()), E_PG_SUCCESS) << Console();
    ASSERT_EQ(SetEFuseTableFromNic(io_.get(), A(), 1), E_PG_SUCCESS) << Console();
    console_.Clear();
  }
  std::vector<std::uint8_t> FusePresent(std::initializer_list<std::uint8_t> slots) {
    EXPECT_EQ(SetEFuseTableFromNic(io_.get(), A(), 1), E_PG_SUCCESS);
    std::vector<std::uint8_t> out;
    for (std::uint8_t s : slots)
      if (io_->EfuseNicTable[s].Present) out.push_back(s);
    return out;
  }
  void EepromCfg(std::uint8_t slot, std::uint8_t value) {
    ItemSlot& s = io_->EepromCfgTable[slot];
    s.Present = 1;
    s.DataLength = 1;
    s.Data[0] = value;
    s.Value[0] = value;
  }
};

// On the chips of the fixture fuses every setting of the table leaves the
// fuse, with its line; "/noefpat" keeps them all.
TEST_F(Conflicts, ClearedOnEveryChip) {
  const std::initializer_list<std::uint8_t> tested = {kEfLedSelCfg, kEfNoRemoteWakeup, kEfGphyFlowCtrl, kEfMdiSwap,
                                                      kEfTxPolSwap, kEfUsbFeatureOption, kEfVid};
  for (const std::uint32_t chip : plat::testing::TableShare({0x2002u, 0x3001u, 0x3003u, 0x3101u, 0x4101u})) {
    SCOPED_TRACE(chip);
    std::vector<std::pair<std::uint8_t, Bytes>> items = {
        {kEfLedSelCfg, chip == 0x4101 ? Bytes(8, 0x11) : Bytes{0x11, 0x22}},
        {kEfNoRemoteWakeup, {1}},
        {kEfMdiSwap, {1}},
        {kEfTxPolSwap, {1}},
        {kEfUsbFeatureOption, {0x20}},
        {kEfVid, {0x34, 0x12}},
    };
    if (chip != 0x2002) items.push_back({kEfGphyFlowCtrl, {0x01, 0x00}});  // FE chips have no GPHY records
    ASSERT_NO_FATAL_FAILURE(Programmed(chip, items));
    const std::vector<std::uint8_t> before = FusePresent(tested);
    ASSERT_FALSE(before.empty());
    io_->NoefpatFlag = 1;
    ASSERT_EQ(ClearEepromConflictParaInEfuse(io_.get(), A()), E_PG_SUCCESS);
    EXPECT_NE(Console().find("---Clear conflict parameter in Efuse---\n#0 Skip ClearEepromConflictParaInEfuse...\n"),
              std::string::npos)
        << Console();
    EXPECT_EQ(FusePresent(tested), before);
    io_->NoefpatFlag = 0;
    ASSERT_EQ(ClearEepromConflictParaInEfuse(io_.get(), A()), E_PG_SUCCESS) << Console();
    // Only VID (not an item the EEPROM takes over) may stay.
    std::vector<std::uint8_t> left = FusePresent(tested);
    EXPECT_TRUE(left.empty() || left == std::vector<std::uint8_t>{kEfVid}) << Console();
    for (std::uint8_t s : before) {
      const char* line = s == kEfLedSelCfg        ? " Clear EFuse: LED_SEL_CFG\n"
                         : s == kEfNoRemoteWakeup ? " Clear Efuse: NO_REMOTE_WAKEUP\n"
                         : s == kEfGphyFlowCtrl   ? " Clear Efuse: GPHY_FLOW_CTRL\n"
                         : s == kEfMdiSwap        ? " Clear Efuse: MDISWAP\n"
                         : s == kEfTxPolSwap      ? " Clear Efuse: TXPOLSWAP\n"
                         : s == kEfUsbFeatureOption ? " Clear Efuse: USB_FEATURE_OPTION\n"
                                                    : nullptr;
      if (line) {
        EXPECT_NE(Console().find(line), std::string::npos) << line;
      }
    }
    TearDown();
  }
}

// EEPROM_EN 0 leaves the fuse; SPI_FLASH_EN is cleared twice (its second line
// finds nothing) except on 0x3101, and on 0x3001 with the EEPROM CFG's
// SPI_FLASH_EN 0 the USB records 0xD41A and 0xC8FA go too.
TEST_F(Conflicts, EepromEnAndSpiFlash) {
  for (const std::uint32_t chip : {0x3001u, 0x3101u}) {
    SCOPED_TRACE(chip);
    ASSERT_NO_FATAL_FAILURE(Fuse(chip, R(0xE83C, 0x07) + R(0xE822, 0x08) +
                                           Bytes{0x40, 0xD4, 0x1A, 0x01} + Bytes{0x41, 0xC8, 0xFA, 0x01, 0x02}));
    io_->MsgMask |= kMsgTrace;
    InitEfuseItemTable(io_.get());
    EepromCfg(kEfSpiFlashEn, 0);
    const PG_Status rc = ClearEepromConflictParaInEfuse(io_.get(), A());
    ASSERT_EQ(rc, E_PG_SUCCESS) << Console();
    const std::string out = Console();
    std::size_t lines = 0;
    for (std::size_t at = out.find(" Clear Efuse: SPI_FLASH_EN\n"); at != std::string::npos;
         at = out.find(" Clear Efuse: SPI_FLASH_EN\n", at + 1))
      ++lines;
    ASSERT_TRUE(io_->EfuseNicTable[kEfSpiFlashEn].Present);
    EXPECT_NE(out.find(" Clear Efuse: EEPROM_EN\n"), std::string::npos);
    if (chip == 0x3101) {
      EXPECT_EQ(lines, 0u);
      EXPECT_EQ(Area(18), k4Zero + R(0xE822, 0x08) + Bytes({0x40, 0xD4, 0x1A, 0x01, 0x41, 0xC8, 0xFA, 0x01, 0x02, 0xFF}));
    } else {
      EXPECT_EQ(lines, 2u) << out;
      EXPECT_EQ(Area(18), Bytes(17, 0x00) + Bytes{0xFF}) << out;
    }
    TearDown();
  }
}

// SN_STRING_INDEX: kept when the EEPROM CFG's index is the fuse's; otherwise
// the SN records of the range and the index record leave the fuse.
TEST_F(Conflicts, SnStringIndex) {
  for (const bool same : {true, false}) {
    SCOPED_TRACE(same);
    ASSERT_NO_FATAL_FAILURE(Programmed(0x4101, {{kEfSnStringIndex, {0x03}}}));
    ASSERT_TRUE(io_->EfuseNicTable[kEfSnStringIndex].Present);
    EepromCfg(kEfSnStringIndex, same ? 0x03 : 0x06);
    ASSERT_EQ(ClearEepromConflictParaInEfuse(io_.get(), A()), E_PG_SUCCESS);
    EXPECT_EQ(FusePresent({kEfSnStringIndex}).empty(), !same) << Console();
    EXPECT_EQ(Console().find(" Clear Efuse: SN_STRING_INDEX\n") != std::string::npos, !same);
    TearDown();
  }
}

// A clear that fails is 77, and the clears before it stay.
TEST_F(Conflicts, FailedClearIs77) {
  ASSERT_NO_FATAL_FAILURE(Programmed(0x3001, {{kEfMdiSwap, {1}}}));
  ASSERT_EQ(Ctl("set 0 fuse_dropped_programs 100"), "ok");  // no invalidation takes
  EXPECT_EQ(ClearEepromConflictParaInEfuse(io_.get(), A()), E_PG_EFUSE_CLEAR_PARA) << Console();
}

}  // namespace

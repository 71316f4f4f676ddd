// The EEPROM side of a successful eFuse write run, on the simulated part: the
// fuse's node ID copied where the EEPROM differs, the LED record rewritten in
// place, the run's patches and the version record, the write counter, and
// the failures that end it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "otpwriter/core/item_slot.h"
#include "otpwriter/eeprom/eeprom_after_efuse.h"
#include "otpwriter/eeprom/tests/eeprom_items_util.h"
#include "otpwriter/efuse/item_table.h"

namespace {

using namespace otp;
using namespace otptest;

const Bytes kEepromId = {0x00, 0xE0, 0x4C, 0x01, 0x02, 0x03};
const Bytes kFuseId = {0x00, 0xE0, 0x4C, 0x00, 0x00, 0x10};

class AfterEfuse : public EepromItems {
 protected:
  // `chip` after its eFuse write run: the fuse's node ID in the eFuse NIC copy
  // (none when empty), the part holding the ID word, `id` and `chain`.
  void Ran(std::uint32_t chip, const Bytes& chain, const Bytes& fuseId = kFuseId, const Bytes& id = kEepromId) {
    ASSERT_NO_FATAL_FAILURE(Chip(chip));
    io_->MsgMask &= ~kMsgTrace;
    io_->PgTarget = kTargetEfuse;
    Put(0, Bytes(io_->EepromSize, 0xFF));
    Holds(chain, id);
    if (!fuseId.empty()) Store(io_->EfuseNicTable[kEfNodeId], fuseId.data(), 6);
  }
  PG_Status Run() {
    console_.Clear();
    return EepromFollowUpOfEfuseWrite(io_.get(), A());
  }
  bool Shown(const std::string& text) { return Console().find(text) != std::string::npos; }
  Bytes Chain() {
    const Bytes all = Part(8, io_->EepromUsableEnd - 8u);
    Bytes out;
    for (std::uint8_t b : all) {
      out.push_back(b);
      if (b == 0xFF) break;
    }
    return out;
  }
  Bytes Counter() { return Part(io_->EepromSize - 2u, 2); }
  Bytes Version() { return Bytes{0x23, static_cast<std::uint8_t>(io_->RegMap.VersionInfo >> 8),
                                 static_cast<std::uint8_t>(io_->RegMap.VersionInfo), 0x16, 0x02, 0x05, 0x04}; }
};

// Whose node ID the EEPROM ends with.
TEST_F(AfterEfuse, NodeIdOfTheFuse) {
  struct Case {
    const char* name;
    Bytes fuseId;        // empty: the fuse has none
    Bytes eepromId;
    std::uint32_t model;
    bool idOnly;
    Bytes after;         // the EEPROM's node ID after
    const char* line;    // shown, or null
  };
  const Bytes zeros(6, 0x00);
  const Case cases[] = {
      {"differs", kFuseId, kEepromId, 0, false, kFuseId, "Copy NODEID to EEPROM...\n"},
      {"same", kFuseId, kFuseId, 0, false, kFuseId, nullptr},
      {"no node ID in the fuse", {}, kEepromId, 0, false, kEepromId,
       "No MAC Address in Efuse!!!\nBypass Copy MAC Address from Efuse to EEPROM!!!\n"},
      {"model keeps its own", kFuseId, kEepromId, 0x502, false, kEepromId, nullptr},
      {"ID-only, same", kFuseId, kFuseId, 0, true, zeros, nullptr},
      {"ID-only, differs", kFuseId, kEepromId, 0, true, kFuseId, "Copy NODEID to EEPROM...\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(Ran(0x3001, {}, c.fuseId, c.eepromId));
    A()->ChipName = c.model;
    io_->Caps.HwSuppVidPidOnly = c.idOnly ? 1 : 0;
    EXPECT_EQ(Run(), E_PG_SUCCESS) << Console();
    EXPECT_EQ(Part(2, 6), c.after);
    EXPECT_TRUE(Shown("---Clear conflict parameter in EEPROM---\n"));
    if (c.line) {
      EXPECT_TRUE(Shown(c.line)) << Console();
    }
    EXPECT_EQ(Shown("Copy NODEID to EEPROM...\n"), c.line && std::string(c.line).rfind("Copy", 0) == 0);
    // The node ID is no record: the chain, the counter and the version stay.
    EXPECT_EQ(Chain(), Bytes{0xFF});
    EXPECT_EQ(Counter(), (Bytes{0xFF, 0xFF}));
    Clean();
  }
  // An erased part is not in use: nothing is read or written of it.
  ASSERT_NO_FATAL_FAILURE(Ran(0x3001, {}));
  Put(0, Bytes(256, 0xFF));
  EXPECT_EQ(Run(), E_PG_SUCCESS) << Console();
  EXPECT_EQ(Part(0, 256), Bytes(256, 0xFF));
  EXPECT_FALSE(Shown("Copy NODEID"));
  Clean();
}

// A LED_SEL_CFG record of the CFG's register and length is rewritten in
// place when the CFG changed the item; others stay.
TEST_F(AfterEfuse, LedRecordRewrittenInPlace) {
  struct Case {
    const char* name;
    Bytes chain;
    bool changed;
    Bytes after;
  };
  const Bytes two = {0x21, 0xDD, 0x90, 0xA9, 0x0C};
  const Bytes other = {0x40, 0xD4, 0x1A, 0x01};
  const Case cases[] = {
      {"rewritten", two + other, true, Bytes{0x21, 0xDD, 0x90, 0xA9, 0x0D} + other},
      {"item unchanged", two + other, false, two + other},
      {"the last of two", two + other + two, true, two + other + Bytes{0x21, 0xDD, 0x90, 0xA9, 0x0D}},
      {"no record", other, true, other},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(Ran(0x3001, c.chain, kFuseId, kFuseId));
    ASSERT_LT(io_->Caps.HwSuppLedCfgVer, 2u);
    ItemSlot& led = io_->EfuseCfgTable[kEfLedSelCfg];
    const std::uint8_t value[2] = {0xA9, 0x0D};
    Store(led, value, 2);
    led.Changed = c.changed ? 1 : 0;
    io_->EepromOverwrite = 0;
    EXPECT_EQ(Run(), E_PG_SUCCESS) << Console();
    EXPECT_EQ(Shown(" Clear EEPROM: LED_SEL_CFG\n"), c.changed);
    EXPECT_EQ(Chain(), c.after + Bytes{0xFF});
    EXPECT_EQ(io_->EepromOverwrite, 0u);
    EXPECT_EQ(Counter(), (Bytes{0xFF, 0xFF}));
    Clean();
  }
}

// The run's patches go to the EEPROM, then the version record; the chain
// grew, so the write counter advances once.
TEST_F(AfterEfuse, PatchesVersionAndCounter) {
  ASSERT_NO_FATAL_FAILURE(Ran(0x3101, {}, kFuseId, kFuseId));
  io_->WreepfssFlag = 1;
  const Bytes grown = Bytes{0x41, 0xCF, 0xCC, 0xA9, 0x45} + Version() + Bytes{0xFF};
  EXPECT_EQ(Run(), E_PG_SUCCESS) << Console();
  EXPECT_EQ(Chain(), grown);
  EXPECT_NE(Counter(), (Bytes{0xFF, 0xFF}));
  const Bytes once = Counter();
  // Again: the patch is there, nothing grows, the counter stays.
  EXPECT_EQ(Run(), E_PG_SUCCESS) << Console();
  EXPECT_EQ(Chain(), grown);
  EXPECT_EQ(Counter(), once);
  Clean();
}

// Failures: no room for the patches (nothing written), a refused node-ID
// write, a part that cannot be read: each is the result, never success; the
// counter does not move.
TEST_F(AfterEfuse, Failures) {
  // No room: 60 bytes behind the chain of a 93C46 for the 69 of the force
  // super speed chain.
  ASSERT_NO_FATAL_FAILURE(Chip(0x3003, 0, 4, "93c46"));
  io_->MsgMask &= ~kMsgTrace;
  io_->PgTarget = kTargetEfuse;
  Put(0, Bytes(128, 0xFF));
  Holds(Bytes(60, 0x00), kEepromId);
  Store(io_->EfuseNicTable[kEfNodeId], kFuseId.data(), 6);
  io_->WreepfssFlag = 1;
  EXPECT_EQ(Run(), E_PG_EEPROM_FULL);
  EXPECT_TRUE(Shown("EEPROM does not have enough space to PG.\n"));
  EXPECT_NE(Log().find("EEPROM does not have enough space to PG\n"), std::string::npos);
  EXPECT_EQ(Part(2, 6), kEepromId);
  EXPECT_EQ(Counter(), (Bytes{0xFF, 0xFF}));
  Clean();

  // The part refuses the node ID.
  ASSERT_NO_FATAL_FAILURE(Ran(0x3001, {}));
  ASSERT_EQ(Ctl("set 0 eeprom_wp 1"), "ok");
  const PG_Status refused = Run();
  EXPECT_NE(refused, E_PG_SUCCESS);
  ASSERT_EQ(Ctl("set 0 eeprom_wp 0"), "ok");
  EXPECT_EQ(Part(2, 6), kEepromId);
  EXPECT_EQ(Counter(), (Bytes{0xFF, 0xFF}));
  EXPECT_EQ(sim_.Violations(), "");

  // The part is lost from the first request on: the walk fails, 98.
  ASSERT_NO_FATAL_FAILURE(Ran(0x3001, {}));
  AllowViolations();
  ASSERT_EQ(Ctl("fail-after 0 0 100000 31"), "ok");
  EXPECT_EQ(Run(), E_PG_EEPROM_READ_FAIL);
  ASSERT_EQ(Ctl("clear 0"), "ok");
  EXPECT_EQ(Part(2, 6), kEepromId);
  EXPECT_EQ(Counter(), (Bytes{0xFF, 0xFF}));
}

}  // namespace

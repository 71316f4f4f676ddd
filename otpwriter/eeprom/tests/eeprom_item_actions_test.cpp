// The EEPROM dispatcher's item-table actions on the simulated part, each in
// the state the dispatcher's opening leaves: access open and the part parsed
// into the NIC copy. Their lines (console and log), results, what reaches the
// part and the MAC address registers, and their failures.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "otpwriter/core/cfg_writeback.h"
#include "otpwriter/core/ext_patch.h"
#include "otpwriter/core/otp_record.h"
#include "otpwriter/eeprom/eeprom_item_actions.h"
#include "otpwriter/eeprom/eeprom_item_writers.h"
#include "otpwriter/eeprom/eeprom_nic.h"
#include "otpwriter/eeprom/eeprom_records.h"
#include "otpwriter/eeprom/eeprom_write.h"
#include "otpwriter/eeprom/tests/eeprom_items_util.h"
#include "platform/filelock.h"
#include "platform/station_ledger.h"
#include "platform/textfile.h"
#include "platform/utf16.h"

namespace {

using namespace otp;
using namespace otptest;

const Bytes kPartId = {0x00, 0xE0, 0x4C, 0x01, 0x02, 0x03};

class ItemActions : public EepromItems {
 protected:
  // `chip` with a part holding the ID word, `id` and `chain`, parsed into the
  // NIC copy as the dispatcher's opening leaves it.
  void Opened(std::uint32_t chip, const Bytes& chain, const std::string& part = "93c56", const Bytes& id = kPartId) {
    ASSERT_NO_FATAL_FAILURE(Chip(chip, 0, 4, part));
    io_->MsgMask &= ~kMsgTrace;
    Put(0, Bytes(io_->EepromSize, 0xFF));
    Holds(chain, id);
    Reparse();
  }
  void Reparse() {
    ASSERT_EQ(SetEepromTableFromNic(io_.get(), A()), E_PG_SUCCESS) << Console();
    console_.Clear();
    logMark_ = Log().size();
  }
  PG_Status Run(std::uint32_t action) {
    io_->PgAction = action;
    const EepromAction* e = FindEepromItemAction(action);
    EXPECT_NE(e, nullptr) << action;
    console_.Clear();
    logMark_ = Log().size();
    return e ? e->run(io_.get(), A()) : E_PG_WINDOWS_FAILED;
  }
  // The log written since the last run.
  std::string NewLog() {
    const std::string all = Log();
    return all.size() >= logMark_ ? all.substr(logMark_) : all;
  }
  bool Shown(const std::string& text) { return Console().find(text) != std::string::npos; }
  bool Logged(const std::string& text) { return NewLog().find(text) != std::string::npos; }
  // Both the console and the log.
  bool Said(const std::string& text) { return Shown(text) && Logged(text); }
  // The chain bytes from 8 up to and including the end marker.
  Bytes Chain() {
    const Bytes all = Part(8, io_->EepromUsableEnd - 8u);
    Bytes out;
    for (std::uint8_t b : all) {
      out.push_back(b);
      if (b == 0xFF) break;
    }
    return out;
  }
  // A part whose record area is full of invalid commands: no end marker.
  void Full() { Put(8, Bytes(io_->EepromUsableEnd - 8u, 0x00)); }
  static Bytes Rec(std::uint8_t kind, std::uint16_t reg, const Bytes& data) {
    return Bytes{static_cast<std::uint8_t>(kind | (data.size() - 1)), static_cast<std::uint8_t>(reg >> 8),
                 static_cast<std::uint8_t>(reg)} +
           data;
  }
  std::size_t logMark_ = 0;
};

TEST_F(ItemActions, TableRowsAndVersionStep) {
  for (const std::uint32_t action : {6u, 32u, 33u, 34u, 35u, 36u, 37u, 49u, 50u}) {
    const EepromAction* e = FindEepromItemAction(action);
    ASSERT_NE(e, nullptr) << action;
    EXPECT_EQ(e->pgAction, action);
    EXPECT_TRUE(e->versionStep) << action;
  }
  for (const std::uint32_t action : {2u, 7u, 8u, 14u, 31u, 39u, 44u, 48u}) EXPECT_EQ(FindEepromItemAction(action), nullptr);
}

// "/r": the part dumped and shown, a line break, its items; the show's
// result; a dump that fails shows no items.
TEST_F(ItemActions, ReadShowsThePartAndItsItems) {
  struct Case {
    const char* name;
    bool devIdRule;  // the chip wants NIC_DEV_ID_PRODUCT equal to PID
    bool failDump;
    PG_Status rc;
  };
  const Case cases[] = {
      {"golden", false, false, E_PG_SUCCESS},
      {"PID without NIC_DEV_ID_PRODUCT", true, false, E_PG_EEPROM_VIDPID},
      {"lost part", false, true, E_PG_EEPROM_READ_FAIL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(Opened(0x3001, {}));
    const std::uint16_t vid = io_->RegMap.Vid;
    Holds(Rec(0x40, vid, {0x34, 0x12, 0x78, 0x56}));
    Reparse();
    io_->Caps.HwSuppNicDevIdProduct = c.devIdRule ? 1 : 0;
    std::memset(io_->EepromImageCopy, 0, sizeof io_->EepromImageCopy);
    if (c.failDump) {
      AllowViolations();
      ASSERT_EQ(Ctl("fail-after 0 0 100000 31"), "ok");
    }
    EXPECT_EQ(Run(6), c.rc) << Console();
    EXPECT_TRUE(Shown("Start to Dump and Parse EEPROM Content\n"));
    EXPECT_FALSE(Logged("Start to Dump and Parse EEPROM Content"));
    EXPECT_EQ(Said("EEPROM_NODEID = 00 E0 4C 01 02 03\n"), !c.failDump) << Console();
    EXPECT_EQ(Said("EEPROM_VID = 12 34\n"), !c.failDump) << Console();
    EXPECT_EQ(Said("NIC_DEV_ID_PRODUCT should be the same with NIC PID.\n"), c.devIdRule);
    if (!c.failDump) {
      // Every byte of the 93C56 is shown, 16 lines of 16; the action's own
      // line break follows the dump's before the items.
      std::string dump = "\n29 81 00 E0 4C 01 02 03 43 C0 50 34 12 78 56 FF ";
      for (int line = 1; line < 16; ++line) {
        dump += "\n";
        for (int i = 0; i < 16; ++i) dump += "FF ";
      }
      EXPECT_NE(Console().find(dump + "\n\nEEPROM_NODEID"), std::string::npos) << Console();
      EXPECT_NE(NewLog().find(dump + "\n"), std::string::npos) << NewLog();
      const Bytes head = Bytes{0x29, 0x81} + kPartId + Rec(0x40, vid, {0x34, 0x12, 0x78, 0x56}) + Bytes{0xFF};
      EXPECT_EQ(Bytes(io_->EepromImageCopy, io_->EepromImageCopy + head.size()), head);
      Clean();
    } else {
      ASSERT_EQ(Ctl("clear 0"), "ok");
    }
  }
}

// "/v" and "/vMAC": the part's node ID; the IDs the part lacks are the chip's
// defaults, NIC_DEV_ID_PRODUCT only where the chip has it.
TEST_F(ItemActions, NodeIdAndIdLines) {
  struct Case {
    const char* name;
    bool ids;      // the part holds VID and PID (and NIC_DEV_ID_PRODUCT)
    bool devId;    // the chip has NIC_DEV_ID_PRODUCT
  };
  const Case cases[] = {{"from the part", true, true}, {"defaults", false, true}, {"no NIC_DEV_ID_PRODUCT", true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(Opened(0x3001, {}));
    const ChipRegisterMap& m = io_->RegMap;
    ASSERT_NE(m.NicDevIdProduct, 0u);
    io_->Caps.HwSuppNicDevIdProduct = c.devId ? 1 : 0;
    if (c.ids) {
      Holds(Rec(0x40, m.Vid, {0x34, 0x12, 0x78, 0x56}) +
            (c.devId ? Rec(0x40, m.NicDevIdProduct, {0x78, 0x56}) : Bytes{}));
      Reparse();
    }
    io_->DefaultCfg.Vid = 0x0BDA;
    io_->DefaultCfg.Pid = 0x8153;
    io_->DefaultCfg.NicDevIdProduct = 0x8154;
    EXPECT_EQ(Run(36), E_PG_SUCCESS);
    EXPECT_EQ(Console(), "NODE ID: 00 E0 4C 01 02 03\n");
    EXPECT_EQ(NewLog(), "NODE ID: 00 E0 4C 01 02 03\n");
    EXPECT_EQ(Run(37), E_PG_SUCCESS);
    std::string expected = "NODE ID: 00 E0 4C 01 02 03\n";
    expected += c.ids ? "VID: 12 34\nPID: 56 78\n" : "VID: 0B DA\nPID: 81 53\n";
    if (c.devId) expected += c.ids ? "NIC_DEV_ID_PRODUCT: 56 78\n" : "NIC_DEV_ID_PRODUCT: 81 54\n";
    EXPECT_EQ(Console(), expected);
    EXPECT_EQ(NewLog(), expected);
    Clean();
  }
}

// "/nodeid": the part's node ID words and the MAC address registers; the same
// node ID is not written again; a part without room fails with 101 and
// changes neither.
TEST_F(ItemActions, NodeIdToThePartAndTheMacRegisters) {
  struct Case {
    const char* name;
    Bytes given;
    bool protect;  // the part refuses writes
    PG_Status rc;
    const char* line;
  };
  const Case cases[] = {
      {"new", {0x00, 0xE0, 0x4C, 0x68, 0x00, 0x05}, false, E_PG_SUCCESS, " Write NODEID to EEPROM\n"},
      {"same", kPartId, false, E_PG_SUCCESS, " Same NODEID exist!!!\n"},
      // Another NODEID: the station's ledger keeps ...05 from the first case.
      {"write refused", {0x00, 0xE0, 0x4C, 0x68, 0x00, 0x06}, true, E_PG_EEPROM_NODEID,
       "Write Mac Address To EEPROM is Failed !!!\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(Opened(0x3001, {}));
    if (c.protect) {
      ASSERT_EQ(Ctl("set 0 eeprom_wp 1"), "ok");
    }
    std::memcpy(io_->NodeId, c.given.data(), 6);
    const std::string macBefore = Get("pla.C000");
    EXPECT_EQ(Run(32), c.rc) << Console();
    EXPECT_TRUE(Said(c.line)) << Console();
    if (c.rc == E_PG_SUCCESS) {
      EXPECT_EQ(Part(2, 6), c.given);
      char line[80];
      std::snprintf(line, sizeof line, "Write Mac Address =  %02X %02X %02X %02X %02X %02X Successfully\n",
                    c.given[0], c.given[1], c.given[2], c.given[3], c.given[4], c.given[5]);
      EXPECT_TRUE(Said(line)) << Console();
      char mac[16];
      std::snprintf(mac, sizeof mac, "0x%02X%02X%02X%02X", c.given[3], c.given[2], c.given[1], c.given[0]);
      EXPECT_EQ(Get("pla.C000"), mac);
    } else {
      ASSERT_EQ(Ctl("set 0 eeprom_wp 0"), "ok");
      EXPECT_EQ(Part(2, 6), kPartId);
      EXPECT_EQ(Get("pla.C000"), macBefore);
      EXPECT_FALSE(Logged("Successfully"));
    }
    EXPECT_EQ(sim_.Violations(), "");
  }
}

// The node ID words' writer hands its NODEID out itself, whoever calls it
// (not only the item writers): the board's own NODEID, which the station
// handed out before, goes back onto the part after its words were blanked
// (the board carries it, as read in this job); one the ledger holds that the
// board does not carry is refused with no write command; a new one is
// entered in the ledger before its first word.
TEST_F(ItemActions, TheNodeIdWordsWriterHandsTheNodeIdOut) {
  struct Case {
    const char* name;
    Bytes id;
    bool ledgered;
    PG_Status rc;
  };
  const Case cases[] = {
      {"the board's own, ledgered", kPartId, true, E_PG_SUCCESS},
      {"another, ledgered", {0x00, 0xE0, 0x4C, 0x68, 0x00, 0x06}, true, E_PG_EEPROM_NODEID},
      {"a new one", {0x00, 0xE0, 0x4C, 0x68, 0x00, 0x07}, false, E_PG_SUCCESS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(Opened(0x3001, {}));
    io_->PgAction = 32;
    StartNodeIdJob(io_.get());
    std::uint64_t number = 0;
    for (std::uint8_t b : c.id) number = (number << 8) | b;
    const std::string entry = plat::StationLedgerEntry(number);
    std::filesystem::remove(plat::ResolvePath(plat::kStationLedgerName));
    if (c.ledgered) {
      ASSERT_TRUE(plat::WriteFileAtomically(plat::kStationLedgerName, entry, false));
    }
    // The part loads no NODEID once its words are blank.
    const std::uint16_t blank[3] = {0xFFFF, 0xFFFF, 0xFFFF};
    ASSERT_EQ(EepromWriteWords(io_.get(), A(), 1, blank, 3), E_PG_SUCCESS) << Console();
    const std::string writes = Get("eeprom_writes");
    EXPECT_EQ(EepromWriteNODEID(io_.get(), A(), 6, c.id.data()), c.rc) << Console();
    std::string ledger;
    ASSERT_TRUE(plat::ReadWholeFile(plat::kStationLedgerName, ledger, 1 << 16));
    // Held once: entered by this write, or before it and not again.
    EXPECT_EQ(ledger, entry);
    if (c.rc == E_PG_SUCCESS) {
      EXPECT_EQ(Part(2, 6), c.id);
    } else {
      EXPECT_EQ(Get("eeprom_writes"), writes) << "no write command";
      EXPECT_EQ(Part(2, 6), Bytes(6, 0xFF));
      EXPECT_NE(Console().find("was handed out by this station before, nothing is written !!!"), std::string::npos)
          << Console();
    }
    EXPECT_EQ(sim_.Violations(), "");
  }
}

// "/vidpid" and "/bcddev": the lines of each ID and their codes; PID is tried
// after a failed VID.
TEST_F(ItemActions, VidPidAndBcdDevice) {
  struct Case {
    std::uint32_t action;
    bool full;
    PG_Status rc;
    std::vector<const char*> green;
    std::vector<const char*> red;
  };
  const Case cases[] = {
      {33, false, E_PG_SUCCESS, {"Write VID Successfully.\n", "Write PID Successfully.\n"}, {}},
      {33, true, E_PG_EEPROM_VIDPID, {}, {"Failed to write VID.\n", "Failed to write PID.\n"}},
      {34, false, E_PG_SUCCESS, {"Write BCD_DEVICE Successfully.\n"}, {}},
      {34, true, 114, {}, {"Failed to write BCD_DEVICE.\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.action) + (c.full ? " full" : ""));
    ASSERT_NO_FATAL_FAILURE(Opened(0x3001, {}));
    if (c.full) {
      Full();
      Reparse();
    }
    std::strcpy(io_->VidText, "1234");
    std::strcpy(io_->PidText, "5678");
    std::strcpy(io_->BcdDevText, "3000");
    EXPECT_EQ(Run(c.action), c.rc) << Console();
    for (const char* l : c.green) EXPECT_TRUE(Said(l)) << l << Console();
    for (const char* l : c.red) EXPECT_TRUE(Said(l)) << l << Console();
    const ChipRegisterMap& m = io_->RegMap;
    if (c.rc == E_PG_SUCCESS && c.action == 33) {
      EXPECT_EQ(Chain(), Rec(0x40, m.Vid, {0x34, 0x12}) + Rec(0x40, m.Pid, {0x78, 0x56}) + Bytes{0xFF});
    }
    if (c.rc == E_PG_SUCCESS && c.action == 34) {
      EXPECT_EQ(Chain(), Rec(0x40, m.BcdDevice, {0x00, 0x30}) + Bytes{0xFF});
    }
    Clean();
  }
}

// "/cpcfg" with the longest texts its inputs allow: a file name near the path
// limit, and a MANUFACTURE that the part carries as two 32-byte records (at M
// and M + 32), 64 data bytes; the whole name and every byte reach the console
// and the log.
TEST_F(ItemActions, CompareShowsLongItemsWhole) {
  ASSERT_NO_FATAL_FAILURE(Opened(0x3001, {}, "93c66"));
  const std::uint16_t m = io_->RegMap.Manufacture;
  Bytes first, second;
  for (int i = 0; i < 32; ++i) {
    first.push_back(static_cast<std::uint8_t>(0x40 + i));
    second.push_back(static_cast<std::uint8_t>(0xA0 + i));
  }
  Holds(Rec(0x40, m, first) + Rec(0x40, static_cast<std::uint16_t>(m + 32), second));
  const std::string name = std::string(230, 'n') + ".cfg";
  ASSERT_TRUE(plat::WriteFileAtomically(name, kEeHead + "MANUFACTURE = Acme\n" + kEeTail, true));
  const std::u16string wide = plat::Utf8ToUtf16(name);
  std::memset(io_->CpCfgFileName, 0, sizeof io_->CpCfgFileName);
  std::copy(wide.begin(), wide.end(), io_->CpCfgFileName);
  InitEepromItemTable(io_.get());
  Reparse();
  ASSERT_EQ(io_->EepromNicTable[kEeManufacture].DataLength, 64u);
  EXPECT_EQ(Run(35), E_PG_EEPROM_COMPARE_FAIL) << Console();
  std::string onPart;
  char entry[8];
  for (std::uint8_t b : first + second) {
    std::snprintf(entry, sizeof entry, " %02X", b);
    onPart += entry;
  }
  const std::string head = "Compare \"" + name + "\" With EEPROM Content.\n";
  const std::string item = "Item: MANUFACTURE\nFrom CFG: 0A 03 41 00 63 00 6D 00 65 00\nFrom EEPROM:" + onPart + "\n";
  for (const std::string& out : {Console(), NewLog()}) {
    EXPECT_EQ(out.rfind(head, 0), 0u) << out;
    EXPECT_NE(out.find(item), std::string::npos) << out;
  }
  std::remove(name.c_str());
  Clean();
}

// "/cpcfg": a CFG file the part was programmed from compares equal; changed
// items are listed with the part's bytes or N/A; with PID on the part the
// chip may want NIC_DEV_ID_PRODUCT to equal it; a missing file is its code.
TEST_F(ItemActions, CompareWithACfgFile) {
  ASSERT_NO_FATAL_FAILURE(Opened(0x3001, {}, "93c56", Bytes(6, 0xFF)));
  Put(0, Bytes(256, 0xFF));
  const std::string programmed = kEeHead + "VID = 12 34\nPID = 56 78\n" + kEeTail;
  ASSERT_EQ(ParseFile(programmed), E_PG_SUCCESS) << Console();
  ASSERT_EQ(WriteCfgToEeprom(io_.get(), A()), E_PG_SUCCESS) << Console();
  Reparse();
  struct Case {
    const char* name;
    std::string cfg;
    bool devIdRule;
    PG_Status rc;
    std::string lines;  // after the "Compare" line, on the console and in the log
  };
  const Case cases[] = {
      {"equal", programmed, false, E_PG_SUCCESS, "Compare Successfully!!!\n"},
      {"changed", kEeHead + "VID = 12 35\nPID = 56 78\nMANUFACTURE = Acme\n" + kEeTail, false,
       E_PG_EEPROM_COMPARE_FAIL,
       "Compare Failed !!!\n\nItem: VID\nFrom CFG: 35 12\nFrom EEPROM: 34 12\nItem: MANUFACTURE\nFrom CFG: 0A 03 41 00 "
       "63 00 6D 00 65 00\nFrom EEPROM:N/A\n"},
      {"PID without NIC_DEV_ID_PRODUCT", kEeHead + "VID = 12 34\n" + kEeTail, true, E_PG_EEPROM_COMPARE_FAIL,
       "Compare Failed !!!\nNIC_DEV_ID_PRODUCT should be the same with NIC PID.\n"},
  };
  const std::string name = "other.cfg";
  const std::u16string wide = plat::Utf8ToUtf16(name);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(plat::WriteFileAtomically(name, c.cfg, true));
    std::memset(io_->CpCfgFileName, 0, sizeof io_->CpCfgFileName);
    std::copy(wide.begin(), wide.end(), io_->CpCfgFileName);
    io_->Caps.HwSuppNicDevIdProduct = c.devIdRule ? 1 : 0;
    InitEepromItemTable(io_.get());
    Reparse();
    EXPECT_EQ(Run(35), c.rc) << Console();
    const std::string head = "Compare \"other.cfg\" With EEPROM Content.\n";
    const std::size_t at = Console().find(head);
    ASSERT_NE(at, std::string::npos) << Console();
    EXPECT_NE(Console().find(c.lines, at), std::string::npos) << Console();
    EXPECT_NE(NewLog().find(head), std::string::npos);
    EXPECT_NE(NewLog().find(c.lines), std::string::npos) << NewLog();
  }
  // No such file: the parser's code, no compare line.
  std::memset(io_->CpCfgFileName, 0, sizeof io_->CpCfgFileName);
  const std::u16string missing = plat::Utf8ToUtf16("missing.cfg");
  std::copy(missing.begin(), missing.end(), io_->CpCfgFileName);
  const PG_Status rc = Run(35);
  EXPECT_NE(rc, E_PG_SUCCESS);
  EXPECT_NE(rc, E_PG_EEPROM_COMPARE_FAIL);
  EXPECT_FALSE(Shown("With EEPROM Content."));
  Clean();
}

// "/wrextpat" and "/clrextpat" with the patch file's slots as the opening
// reads them: the patches the command line names that the part lacks are
// appended, one it holds is "Same", others skipped (trace); the clear
// invalidates every byte of the patch; a part without room fails the write.
TEST_F(ItemActions, ExternalPatches) {
  ASSERT_NO_FATAL_FAILURE(Opened(0x3001, {}));
  io_->MsgMask |= kMsgTrace;
  const Bytes patch3 = Rec(0x20, 0x1234, {0x01}) + Rec(0x20, 0x5678, {0x02});
  const Bytes patch5 = Rec(0x40, 0xD41A, {0x07});
  auto slot = [&](std::uint32_t k, const Bytes& data, std::uint32_t type, std::uint16_t reg) {
    ExtPatchSlot& s = io_->EepromExtPatch[k];
    BuildPatchImage(s, nullptr, 1u << k, data.data(), static_cast<std::uint16_t>(data.size()));
    s.Applies = 1;
    s.CmdTypeTag = type;
    s.CmdAddressTag = reg;
    s.CmdLengthTag = static_cast<std::uint16_t>(data[0] & 0x1F) + 1;
  };
  slot(3, patch3, kOtpPlaAccess, 0x1234);
  slot(5, patch5, kOtpUsbAccess, 0xD41A);
  io_->ExtPatchFlag = 0x28;
  io_->ExtPatchFlagFromCmd = 0x08;
  EXPECT_EQ(Run(49), E_PG_SUCCESS) << Console();
  EXPECT_TRUE(Said("Write External Patch 0x00000008.\n"));
  EXPECT_TRUE(Logged("Skip PG External Patch 0x00000020.\n"));
  EXPECT_TRUE(Said("Write External Patch to EEPROM Successfully.\n"));
  EXPECT_EQ(Chain(), patch3 + Bytes{0xFF});

  // Again, after the opening's parse found the patch on the part.
  Reparse();
  EXPECT_EQ(Run(49), E_PG_SUCCESS) << Console();
  EXPECT_TRUE(Said("Same External Patch 0x00000008 exist!!! \n")) << Console();
  EXPECT_FALSE(Logged("Write External Patch 0x"));
  EXPECT_EQ(Chain(), patch3 + Bytes{0xFF});

  // A clear run of its own: no set mask from a CFG.
  io_->SetExtPatchFlag = 0;
  io_->ClrExtPatchFlagFromCmd = 0x08;
  EXPECT_EQ(Run(50), E_PG_SUCCESS) << Console();
  EXPECT_TRUE(Said("Clear External Patch 00000008.\n"));
  EXPECT_TRUE(Said("Clear EEPROM External Patch Successfully.\n"));
  EXPECT_EQ(Chain(), Bytes(patch3.size(), 0x00) + Bytes{0xFF});

  // No room behind the chain for the other patch.
  Full();
  Reparse();
  io_->ExtPatchFlagFromCmd = 0x20;
  io_->ClrExtPatchFlag = 0;
  EXPECT_EQ(Run(49), E_PG_EEPROM_FULL) << Console();
  EXPECT_TRUE(Said("Write External Patch 0x00000020.\n"));
  EXPECT_TRUE(Said("Failed to write External Patch to EEPROM.\n"));
  EXPECT_FALSE(Shown("Successfully"));
  Clean();
}

}  // namespace

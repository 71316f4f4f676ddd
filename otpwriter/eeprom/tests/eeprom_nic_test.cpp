// The chip side of the EEPROM item table on the simulated part: the parse of
// a record chain into the NIC copy, the check of the bytes after the chain,
// and the EEPROM_ display lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "otpwriter/core/cut_note.h"
#include "platform/textfile.h"
#include "otpwriter/core/ext_patch.h"
#include "otpwriter/core/otp_record.h"
#include "otpwriter/core/tests/formats_util.h"
#include "otpwriter/eeprom/eeprom_nic.h"
#include "otpwriter/eeprom/eeprom_records.h"
#include "otpwriter/efuse/nic_parser.h"
#include "otpwriter/eeprom/tests/eeprom_items_util.h"

namespace {

using namespace otp;
using namespace otptest;

class EepromNic : public EepromItems {
 protected:
  PG_Status ParseNic(bool trace = false) {
    if (!trace) io_->MsgMask &= ~kMsgTrace;
    console_.Clear();
    return SetEepromTableFromNic(io_.get(), A());
  }
  // A record of `kind` (0x20 PLA, 0x40 USB) at `reg` with `data`.
  static Bytes Rec(std::uint8_t kind, std::uint16_t reg, const Bytes& data) {
    return Bytes{static_cast<std::uint8_t>(kind | (data.size() - 1)), static_cast<std::uint8_t>(reg >> 8),
                 static_cast<std::uint8_t>(reg)} +
           data;
  }
  static Bytes Gphy(std::uint16_t reg, std::uint16_t value) {
    return {0x80, static_cast<std::uint8_t>(reg >> 8), static_cast<std::uint8_t>(reg),
            static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
  }
  Bytes Version(std::uint8_t minor, std::uint8_t major, std::uint16_t cfg) {
    return Rec(0x20, io_->RegMap.VersionInfo,
               {minor, major, static_cast<std::uint8_t>(cfg), static_cast<std::uint8_t>(cfg >> 8)});
  }
};

TEST_F(EepromNic, ErasedPartHoldsOnlyItsRawNodeId) {
  ASSERT_NO_FATAL_FAILURE(Chip(0x3101));
  Put(0, Bytes(256, 0xFF));
  EXPECT_EQ(ParseNic(), E_PG_SUCCESS) << Console();
  for (std::uint8_t slot = 0; slot < kEepromItemSlots; ++slot) {
    if (slot != kEeNodeId) {
      EXPECT_FALSE(io_->EepromNicTable[slot].Present) << int(slot);
    }
  }
  EXPECT_EQ(NicData(kEeNodeId), Bytes(6, 0xFF));
  console_.Clear();
  EXPECT_EQ(ShowNicEepromTable(io_.get()), E_PG_SUCCESS);
  EXPECT_EQ(Console(), "EEPROM_NODEID = FF FF FF FF FF FF\nEEPROM PG Version(CFG Version) = N/A\n");
  Clean();
}

// Records and the items they fill.
TEST_F(EepromNic, RecordsFillTheirItems) {
  ASSERT_NO_FATAL_FAILURE(Chip(0x4101));
  const ChipRegisterMap& m = io_->RegMap;
  Holds(Rec(0x20, 0xC002, {0xAA, 0xBB}) + Rec(0x40, m.Vid, {0x34, 0x12, 0x78, 0x56}) + Bytes{0x00, 0x00} +
        Rec(0x40, 0xD41A, {0x01}) + Rec(0x20, 0xDD90, {0xA9, 0x0C}) + Gphy(0xA432, 0x0840) +
        Bytes{0xE0, 0xC0, 0x00, 0x11, 0x22, 0x33, 0x44});
  EXPECT_EQ(ParseNic(), E_PG_SUCCESS) << Console();
  EXPECT_EQ(NicData(kEeVid), (Bytes{0x34, 0x12}));
  EXPECT_EQ(NicData(kEePid), (Bytes{0x78, 0x56}));
  EXPECT_EQ(NicData(kEeLedSelCfg), (Bytes{0xA9, 0x0C}));
  EXPECT_EQ(NicData(kEeCtapShort), (Bytes{0x40, 0x08}));
  // The MAC record (bytes 2, 1, 4, 3, 6, 5) comes after the PLA bytes.
  EXPECT_EQ(NicData(kEeNodeId), (Bytes{0x00, 0xC0, 0x22, 0x11, 0x44, 0x33}));
  Clean();
}

TEST_F(EepromNic, PlaNodeIdBytesKeepTheRawOthers) {
  ASSERT_NO_FATAL_FAILURE(Chip(0x3101));
  Holds(Rec(0x20, 0xC002, {0xAA, 0xBB}));
  EXPECT_EQ(ParseNic(), E_PG_SUCCESS) << Console();
  EXPECT_EQ(NicData(kEeNodeId), (Bytes{0x00, 0xE0, 0xAA, 0xBB, 0x02, 0x03}));
  Clean();
}

// LINK_CAPA from GPHY_GBCR and GPHY_FLOW_CTRL.
TEST_F(EepromNic, LinkCapability) {
  struct Case {
    Bytes chain;
    PG_Status rc;
    Bytes capa;
    const char* text;
  };
  const Case cases[] = {
      {Gphy(0xA412, 0x0200) + Gphy(0xA408, 0x0C61), E_PG_SUCCESS, {0x06}, nullptr},
      {Gphy(0xA412, 0x0000) + Gphy(0xA408, 0x0DE1), E_PG_SUCCESS, {0x04}, nullptr},
      {Gphy(0xA412, 0x0000) + Gphy(0xA408, 0x0C61), E_PG_SUCCESS, {0x02}, nullptr},
      {Gphy(0xA412, 0x0001), kEepromLinkCapabilityError, {}, "Parsing EEPROM_GPHY_GBCR Error!!!\n"},
      {Gphy(0xA412, 0x0000) + Gphy(0xA408, 0x1234), kEepromLinkCapabilityError, {},
       "Parsing EEPROM_LINK_CAPA Error!!!\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(HexText(c.chain));
    ASSERT_NO_FATAL_FAILURE(Chip(0x3101));
    Holds(c.chain);
    EXPECT_EQ(ParseNic(), c.rc) << Console();
    if (c.rc == E_PG_SUCCESS) {
      EXPECT_EQ(NicData(kEeLinkCapa), c.capa);
    }
    if (c.text) {
      EXPECT_NE(Console().find(c.text), std::string::npos) << Console();
    }
    Clean();
    TearDown();
  }
}

TEST_F(EepromNic, VersionRecords) {
  struct Case {
    std::uint8_t minor, major;
    std::uint16_t cfg;
    bool nchkver;
    PG_Status rc;
    const char* text;
  };
  const Case cases[] = {
      {0x16, 2, 1029, false, E_PG_SUCCESS, nullptr},
      {0x17, 2, 1029, false, E_PG_SUCCESS,
       "Nic PG verion  = 2.23, OtpTool PG verion  = 2.22\nOtptool version older than in chip version\nPrefer to "
       "update Otptool !!!\n"},
      {0x16, 2, 1030, false, E_PG_EEPROM_VERSION_NEWER,
       "Nic CFG verion  = 1030, Otptool CFG verion  = 1029\nCFG file version older than in chip version\nPlease "
       "update Otptool !!!\n"},
      {0x16, 2, 1030, true, E_PG_SUCCESS, "Skip PG Configuration version check from EEPROM!!!\n"},
      {0x16, 2, 9999, false, E_PG_EEPROM_VERSION_NEWER,
       "Nic CFG verion  = 9999, Otptool CFG verion  = 1029\nCFG file version older than in chip version\nPlease "
       "update Otptool !!!\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cfg);
    ASSERT_NO_FATAL_FAILURE(Chip(0x3101));
    io_->NchkverFlag = c.nchkver;
    Holds(Version(c.minor, c.major, c.cfg));
    EXPECT_EQ(ParseNic(c.nchkver), c.rc) << Console();
    EXPECT_EQ(io_->NicPgVersionMajor, c.major);
    EXPECT_EQ(io_->NicPgVersionMinor, c.minor);
    EXPECT_EQ(io_->NicCfgVersion, c.cfg);
    if (c.text) {
      EXPECT_NE(Console().find(c.text), std::string::npos) << Console();
    } else {
      EXPECT_EQ(Console().find("Otptool"), std::string::npos) << Console();
    }
    Clean();
    TearDown();
  }
}

// A version record whose write this tool's note shows cut off (the adapter
// removed between two words of it, its last bytes still 0xFF) names no newer
// tool: the read leaves it out of the versions and says so. Without the note
// the same bytes stand as the record's and the parse refuses them as newer,
// naming the record and the missing note instead of asking for another tool.
TEST_F(EepromNic, CutVersionRecordIsNoNewerToolOnlyWithTheWritesNote) {
  const otptest::InTempFolder here;  // the notes go to the tool's folder
  const Bytes rows[] = {{0x16, 0x02, 0x05, 0xFF}, {0x16, 0x02, 0xFF, 0xFF}, {0x16, 0xFF, 0xFF, 0xFF},
                        {0xFF, 0xFF, 0xFF, 0xFF}};
  for (const Bytes& data : rows) {
    for (const bool noted : {true, false}) {
      SCOPED_TRACE(HexText(data) + (noted ? " noted" : " no note"));
      ASSERT_NO_FATAL_FAILURE(Chip(0x3101));
      const Bytes whole = Rec(0x20, io_->RegMap.VersionInfo, {0x16, 0x02, 0x05, 0x04});
      const WriteNote note(io_.get(), A(), NoteMedium::kEeprom);
      if (noted) {
        ASSERT_TRUE(note.Put(PartHolding({}), 8, whole.data(), whole.size()));
      }
      Holds(Rec(0x20, io_->RegMap.VersionInfo, data));
      const PG_Status rc = ParseNic();
      note.Drop();
      EXPECT_EQ(rc, noted ? E_PG_SUCCESS : E_PG_EEPROM_VERSION_NEWER) << Console();
      EXPECT_EQ(Console().find("Please update Otptool"), std::string::npos) << Console();
      EXPECT_EQ(Console().find("#0 PG version record at 0x0008 may be unfinished, its write note is missing, the "
                               "write cannot go on") == std::string::npos,
                noted)
          << Console();
      EXPECT_EQ(Console().find("#0 PG version record at 0x0008 is unfinished !!!\n") != std::string::npos, noted)
          << Console();
      EXPECT_EQ(NicData(kEeVersionInfo), noted ? Bytes{} : data);
      EXPECT_EQ(io_->NicCfgVersion, noted ? 0u : static_cast<unsigned>(data[2] | data[3] << 8));
      Clean();
      TearDown();
    }
  }
}

// The last record of the chain that this tool's note shows cut off by a
// removal (23 E8, then nothing written: its address reads 0xE8FF) is no
// unknown content: the read leaves it out and says so, and "/rec" blanks it.
// Without the note the same bytes are a record of register 0xE8FF, unknown
// content, 96 as any other.
TEST_F(EepromNic, CutRecordAtTheChainEndIsNoUnknownContentOnlyWithTheWritesNote) {
  const otptest::InTempFolder here;  // the notes go to the tool's folder
  const Bytes torn = {0x23, 0xE8, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  const Bytes whole = {0x23, 0xE8, 0x22, 0x01, 0x02, 0x03, 0x04};
  ASSERT_NO_FATAL_FAILURE(Chip(0x3101));
  const WriteNote note(io_.get(), A(), NoteMedium::kEeprom);
  ASSERT_TRUE(note.Put(PartHolding(Rec(0x20, 0xDD90, {0xA9, 0x0C})), 13, whole.data(), whole.size()));
  Holds(Rec(0x20, 0xDD90, {0xA9, 0x0C}) + torn);
  EXPECT_EQ(ParseNic(), E_PG_SUCCESS) << Console();
  EXPECT_NE(Console().find("#0 Record at 0x000D is unfinished !!!\n"), std::string::npos) << Console();
  EXPECT_EQ(Console().find("not recongized"), std::string::npos) << Console();
  EXPECT_EQ(NicData(kEeLedSelCfg), (Bytes{0xA9, 0x0C}));
  io_->RecFlag = 1;
  EXPECT_EQ(ParseNic(), E_PG_SUCCESS) << Console();
  EXPECT_NE(Console().find("Recover 0x000E to 0xFF Successfully\n"), std::string::npos) << Console();
  EXPECT_EQ(Part(13, 7), Bytes(7, 0xFF));
  EXPECT_TRUE(plat::FilesBeginningWith("otptool.cut", "otptool.cut.", 8).empty()) << "the blanked record's note is gone";
  EXPECT_TRUE(plat::FilesBeginningWith("", "otptool.cut.", 8).empty());
  io_->RecFlag = 0;
  Clean();
  TearDown();

  ASSERT_NO_FATAL_FAILURE(Chip(0x3101));
  Holds(Rec(0x20, 0xDD90, {0xA9, 0x0C}) + torn);
  EXPECT_EQ(ParseNic(), E_PG_EEPROM_CONFIG) << Console();
  EXPECT_NE(Console().find("The content of Eeprom is not recongized!!!\nEEPROM(000D) = 0x23\n"), std::string::npos)
      << Console();
  EXPECT_EQ(Console().find("is unfinished"), std::string::npos) << Console();
}

// Records that no table knows: 96, skipped with "/nchkct", erased with "/rec".
TEST_F(EepromNic, UnknownRecords) {
  const Bytes stray = Rec(0x20, 0x1234, {0x56});
  ASSERT_NO_FATAL_FAILURE(Chip(0x3101));
  Holds(stray + Version(0x16, 2, 1029));
  EXPECT_EQ(ParseNic(), E_PG_EEPROM_CONFIG);
  EXPECT_NE(Console().find("The content of Eeprom is not recongized!!!\nEEPROM(0008) = 0x20\n"), std::string::npos)
      << Console();
  io_->NchkctFlag = 1;
  EXPECT_EQ(ParseNic(), E_PG_SUCCESS);
  EXPECT_EQ(NicData(kEeVersionInfo), (Bytes{0x16, 0x02, 0x05, 0x04}));
  EXPECT_EQ(Part(8, 5), (stray + Bytes{0x23}));
  io_->NchkctFlag = 0;
  io_->RecFlag = 1;
  EXPECT_EQ(ParseNic(), E_PG_SUCCESS) << Console();
  EXPECT_NE(Console().find("Do recovering...\nRecover 0x0008 to 0xFF Successfully\n"), std::string::npos);
  EXPECT_EQ(Part(8, 5), (Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0x23}));
  EXPECT_EQ(io_->EepromIoErrFlags & kEepromErrRecovery, kEepromErrRecovery);
  EXPECT_EQ(NicData(kEeVersionInfo), (Bytes{0x16, 0x02, 0x05, 0x04}));
  // A repair the part refuses.
  Holds(stray);
  ASSERT_EQ(Ctl("set 0 eeprom_wp 1"), "ok");
  EXPECT_EQ(ParseNic(), E_PG_EEPROM_ERASE_FAIL);
  EXPECT_NE(Console().find("Recover Fail !!!\n"), std::string::npos) << Console();
  ASSERT_EQ(Ctl("set 0 eeprom_wp 0"), "ok");
  EXPECT_EQ(sim_.Violations(), "");
}

// A chain that ends at the usable end parses; an external patch is matched
// only when it fits before it.
TEST_F(EepromNic, ChainEndsAndPatches) {
  ASSERT_NO_FATAL_FAILURE(Chip(0x3001, 0, 4, "93c46"));
  // 128-byte part: records from 8 to the usable end 122.
  Bytes chain;
  while (chain.size() + 5 <= 114) chain = chain + Rec(0x40, 0xD41A, {0x01, 0x02});
  chain = chain + Bytes(114 - chain.size(), 0x00);
  Put(0, Bytes{0x29, 0x81, 0, 1, 2, 3, 4, 5} + chain);
  EXPECT_EQ(ParseNic(), E_PG_SUCCESS) << Console();
  // A patch of two records: the first at 8 matches, then the whole patch is passed over.
  ExtPatchSlot& p = io_->EepromExtPatch[3];
  const Bytes patch = Rec(0x20, 0x1234, {0x01}) + Rec(0x20, 0x5678, {0x02});
  p.Applies = 1;
  p.PatchNumber = 0x08;
  p.DataLength = static_cast<std::uint16_t>(patch.size());
  p.CmdTypeTag = kOtpPlaAccess;
  p.CmdAddressTag = 0x1234;
  p.CmdLengthTag = 1;
  std::copy(patch.begin(), patch.end(), p.Image + kPatchDataOffset);
  Holds(patch);
  io_->MsgMask |= kMsgDetail;
  EXPECT_EQ(ParseNic(), E_PG_SUCCESS) << Console();
  EXPECT_NE(Console().find("#0 HitPatchNum = 3\n"), std::string::npos);
  EXPECT_EQ(NicData(kEeExtPatch), (Bytes{0x08, 0x00, 0x00, 0x00}));
  // The same patch placed so that it would end past the usable end: no match.
  Put(0, Bytes{0x29, 0x81, 0, 1, 2, 3, 4, 5} + Bytes(112, 0x00) + patch);
  EXPECT_EQ(ParseNic(), E_PG_EEPROM_CONFIG);
  Clean();
}

TEST_F(EepromNic, ContentAfterTheChain) {
  ASSERT_NO_FATAL_FAILURE(Chip(0x3001, 0, 4, "93c46"));
  Holds(Rec(0x20, 0xDD90, {0xA9, 0x0C}));
  Put(40, {0x5A});
  io_->MsgMask &= ~kMsgTrace;
  console_.Clear();
  EXPECT_EQ(CheckNICEepromContent(io_.get(), A()), E_PG_EEPROM_CONTENT_ERROR);
  EXPECT_NE(Console().find("NIC EEPROM Content Byte(0x28)=0x5A\nRemainder NIC EEPROM Content error !!! \n"),
            std::string::npos)
      << Console();
  io_->RecFlag = 1;
  console_.Clear();
  EXPECT_EQ(CheckNICEepromContent(io_.get(), A()), E_PG_SUCCESS) << Console();
  EXPECT_NE(Console().find("EEPROM(0028) = 0x5A\nRecover offset - 0x28 to 0xFF Successfully\n"), std::string::npos)
      << Console();
  EXPECT_EQ(Part(40, 1), Bytes{0xFF});
  // No end marker before the usable end.
  Put(8, Bytes(120, 0x00));
  console_.Clear();
  EXPECT_EQ(CheckNICEepromContent(io_.get(), A()), E_PG_EEPROM_FULL);
  EXPECT_NE(Console().find("Chk Eeprom is full!!!\n"), std::string::npos) << Console();
  Clean();
}

// The check after the chain reads up to and including the usable end E: a
// stray byte at E fails it, the trail bytes after E are not its business.
TEST_F(EepromNic, ContentCheckEndsWithTheUsableEnd) {
  struct Case {
    std::uint32_t pos;
    PG_Status rc;
  };
  for (const Case c : {Case{121, E_PG_EEPROM_CONTENT_ERROR}, Case{122, E_PG_EEPROM_CONTENT_ERROR},
                       Case{123, E_PG_SUCCESS}}) {
    SCOPED_TRACE(c.pos);
    ASSERT_NO_FATAL_FAILURE(Chip(0x3001, 0, 4, "93c46"));
    ASSERT_EQ(io_->EepromUsableEnd, 122u);
    Holds({});
    Put(c.pos, {0x5A});
    io_->MsgMask &= ~kMsgTrace;
    console_.Clear();
    EXPECT_EQ(CheckNICEepromContent(io_.get(), A()), c.rc) << Console();
    Clean();
  }
}

// A byte after the chain that cannot be read: the check ends with the read's
// code, shows no byte it never read and, with "/rec", writes nothing.
TEST_F(EepromNic, UnreadableByteAfterTheChainGivesTheReadsCode) {
  ASSERT_NO_FATAL_FAILURE(Chip(0x3001, 0, 4, "93c46"));
  Holds(Rec(0x20, 0xDD90, {0xA9, 0x0C}));
  io_->MsgMask &= ~kMsgTrace;
  // What the walk to the end marker costs, and what one read gives when its
  // first request fails.
  const std::size_t before = DriverRequests();
  ASSERT_NE(EepromChainEnd(io_.get(), A()), kEepromSeekReadFailed);
  const std::size_t walk = DriverRequests() - before;
  ASSERT_EQ(Ctl("fail-at 0 0 31"), "ok");
  std::uint8_t b = 0;
  const PG_Status readFails = EepromRead(io_.get(), A(), 40, &b);
  ASSERT_NE(readFails, E_PG_SUCCESS);
  ASSERT_NE(readFails, E_PG_EEPROM_CONTENT_ERROR);
  const Bytes part = Part(0, 128);
  for (const std::uint32_t rec : {0u, 1u}) {
    SCOPED_TRACE(rec);
    io_->RecFlag = rec;
    io_->HwLost = 0;
    io_->EepromHwLost = 0;
    ASSERT_EQ(Ctl("fail-at 0 " + std::to_string(walk) + " 31"), "ok");
    console_.Clear();
    EXPECT_EQ(CheckNICEepromContent(io_.get(), A()), readFails) << Console();
    EXPECT_EQ(Console().find("NIC EEPROM Content Byte"), std::string::npos) << Console();
    EXPECT_EQ(Console().find("Recover offset"), std::string::npos) << Console();
    EXPECT_EQ(Console().find("EEPROM(0"), std::string::npos) << Console();
    EXPECT_NE(Console().find("Remainder NIC EEPROM Content error !!! \n"), std::string::npos) << Console();
    EXPECT_EQ(Part(0, 128), part);
  }
  Clean();
}

// The EEPROM_ lines of a programmed part, with and without "/shincfg".
TEST_F(EepromNic, DisplayLines) {
  ASSERT_NO_FATAL_FAILURE(Chip(0x4101));
  const ChipRegisterMap& m = io_->RegMap;
  const Bytes sn = {0xFF, 0x16, 0x03, '4', '0', '1', '3', '1', '2', '3', '4', '5', '6'};
  Holds(Rec(0x40, m.Vid, {0x1D, 0x3F}) + Rec(0x40, m.Pid, {0x60, 0x81}) + Rec(0x40, m.BcdDevice, {0x04, 0x31}) +
        Rec(0x20, 0xDD8A, {1, 2, 3, 4, 5, 6, 7, 8}) + Rec(0x40, m.Manufacture, {0xFF, 0x0A, 0x03, 'A', 'c', 'm', 'e'}) +
        Rec(0x40, m.Sn, sn) + Gphy(0xA408, 0x0DE1) + Gphy(0xA432, 0x0840) + Rec(0x40, 0xCFEE, {0x04}) +
        Version(0x16, 2, 1029) + Rec(0x40, m.NoRemoteWakeup, {0x89}) + Version(0x15, 2, 1028));
  EXPECT_EQ(ParseNic(), E_PG_SUCCESS) << Console();
  console_.Clear();
  EXPECT_EQ(ShowNicEepromTable(io_.get()), E_PG_SUCCESS) << Console();
  const std::string golden =
      "EEPROM_NODEID = 00 E0 4C 01 02 03\n"
      "EEPROM_VID = 3F 1D\n"
      "EEPROM_PID = 81 60\n"
      "EEPROM_LED_SEL_CFG = 01 02 03 04 05 06 07 08\n"
      "EEPROM_NO_REMOTE_WAKEUP = 01\n"
      "EEPROM_MANUFACTURE = Acme\n"
      "EEPROM_SN = 12 34 56\n"
      "EEPROM_ECM_FLOW_CTRL = 01\n"
      "EEPROM_GPHY_FLOW_CTRL = 01\n"
      "EEPROM_BCD_DEVICE = 31 04\n"
      "EEPROM_CTAPSHORT = 01\n"
      "EEPROM_WU_EN = 00\n"
      "EEPROM_FACTORY_MODE_EN = 00\n"
      "EEPROM PG Version(CFG Version) = V2.22(1.029)  V2.21(1.028) \n";
  EXPECT_EQ(Console(), golden);
  io_->ShincfgFlag = 1;
  console_.Clear();
  EXPECT_EQ(ShowNicEepromTable(io_.get()), E_PG_SUCCESS);
  EXPECT_NE(Console().find("EEPROM_SN = 12 34 56(EEPROM_SN_INT = 34 30 31 33)\n"), std::string::npos) << Console();
  EXPECT_NE(Console().find("EEPROM_GPHY_FLOW_CTRL = 01\nEEPROM_GPHY_ANAR = 0D E1\n"), std::string::npos);
  EXPECT_NE(Console().find("EEPROM_CTAPSHORT = 01\nEEPROM_CTAPSHORT = 08 40\n"), std::string::npos);
  // A serial number of the wrong form.
  io_->ShincfgFlag = 0;
  io_->EepromNicTable[kEeSn].Data[8] = 'x';
  console_.Clear();
  EXPECT_EQ(ShowNicEepromTable(io_.get()), E_PG_EEPROM_CONTENT_ERROR);
  EXPECT_NE(Console().find("EEPROM_SN = FF 16 03 34 30 31 33 31 78 33 34 35 36 \nEEPROM SN Error!!!\n"),
            std::string::npos)
      << Console();
  Clean();
}

TEST_F(EepromNic, ProductIdConsistency) {
  ASSERT_NO_FATAL_FAILURE(Chip(0x4101));
  io_->Caps.HwSuppNicDevIdProduct = 1;
  io_->Caps.HwSuppClrNicDevPid = 1;
  NicHas(kEePid, {0x60, 0x81});
  console_.Clear();
  EXPECT_EQ(ShowNicEepromTable(io_.get()), E_PG_EEPROM_VIDPID);
  EXPECT_NE(Console().find("NIC_DEV_ID_PRODUCT should be the same with NIC PID.\n"), std::string::npos);
  NicHas(kEeNicDevIdProduct, {0x60, 0x81});
  EXPECT_EQ(ShowNicEepromTable(io_.get()), E_PG_SUCCESS);
  io_->EepromNicTable[kEePid].Present = 0;
  NicHas(kEeClrNicDevPid, {0x00, 0x00});
  console_.Clear();
  EXPECT_EQ(ShowNicEepromTable(io_.get()), E_PG_EEPROM_VIDPID);
  EXPECT_NE(Console().find("Please clear old PID command from EEPROM.\n"), std::string::npos);
  Clean();
}

// The dump: the last three bytes first, then along the chain to its end
// marker, or the whole part for the read actions; the image as lines of 16.
TEST_F(EepromNic, DumpFollowsTheChain) {
  ASSERT_NO_FATAL_FAILURE(Chip(0x3001, 0, 4, "93c46"));
  io_->MsgMask &= ~kMsgTrace;
  Holds(Version(0x16, 2, 1029));  // chain 8-14, end marker at 15
  auto readWords = [&] {
    std::vector<std::uint32_t> words;
    for (const BlockRequest& r : Since())
      if (r.write && r.address == 0xDC80 && (r.U32At(0) & 0x80000000u)) words.push_back((r.U32At(0) >> 16) & 0xFF);
    return words;
  };
  struct Case {
    std::uint32_t action;
    std::size_t reads;
  };
  for (const Case c : {Case{7, 3 + 16}, Case{6, 3 + 128}, Case{14, 3 + 128}, Case{30, 3 + 128}}) {
    SCOPED_TRACE(c.action);
    io_->PgAction = c.action;
    Mark();
    console_.Clear();
    EXPECT_EQ(DumpEeprom(io_.get(), A(), true, true), E_PG_SUCCESS);
    const std::vector<std::uint32_t> words = readWords();
    ASSERT_EQ(words.size(), c.reads);
    EXPECT_EQ((std::vector<std::uint32_t>(words.begin(), words.begin() + 5)),
              (std::vector<std::uint32_t>{63, 63, 62, 0, 0}));
    EXPECT_EQ(io_->EepromImageCopy[14], 0x04);
    EXPECT_EQ(io_->EepromImage[127], 0xFF);
    EXPECT_EQ(Console().substr(0, 50), "\n29 81 00 E0 4C 01 02 03 23 E8 18 16 02 05 04 FF \n");
  }
  Clean();
}

// The whole part on the console and in the log, however many bytes it has: a
// 93C66 read shows all 512 bytes as 32 lines of 16.
TEST_F(EepromNic, DumpShowsEveryByteOfTheLargestPart) {
  ASSERT_NO_FATAL_FAILURE(Chip(0x3001, 0, 4, "93c66"));
  io_->MsgMask &= ~kMsgTrace;
  Bytes part(512, 0xFF);
  for (std::size_t i = 8; i < 512; ++i) part[i] = static_cast<std::uint8_t>(i * 7 + 1);
  part[8] = 0xFF;  // an empty chain: the read still takes the whole part
  Put(0, part);
  const Bytes held = Part(0, 512);
  std::string expected;
  char entry[8];
  for (std::size_t i = 0; i < 512; ++i) {
    if (i % 16 == 0) expected += "\n";
    std::snprintf(entry, sizeof entry, "%02X ", held[i]);
    expected += entry;
  }
  expected += "\n";
  io_->PgAction = 6;
  console_.Clear();
  const std::size_t logMark = Log().size();
  EXPECT_EQ(DumpEeprom(io_.get(), A(), true, false), E_PG_SUCCESS);
  EXPECT_EQ(Console(), expected);
  EXPECT_EQ(Log().substr(logMark), expected);
  Clean();
}

// "/swinfo" shows a record of any length whole: a GPHY Access 2 record of 204
// bytes on a chip of the fifth record format.
TEST_F(EepromNic, SwinfoShowsTheLongestRecordWhole) {
  ASSERT_NO_FATAL_FAILURE(Chip(0x3103, 0, 4, "93c66"));
  ASSERT_EQ(io_->Fuse.HwSuppOtpVer, 5);
  Bytes rec = {0x90, 100, 0x00, 0x00};
  for (int i = 0; i < 200; ++i) rec.push_back(static_cast<std::uint8_t>(i));
  Holds(rec);
  io_->SwinfoFlag = 1;
  io_->NchkctFlag = 1;
  const std::size_t logMark = Log().size();
  ParseNic();
  const std::uint32_t at = io_->Caps.EepromSkipByte;
  const std::string line = SwinfoGphyLines("EEPROM", at, rec);
  EXPECT_NE(Console().find(line), std::string::npos) << Console();
  EXPECT_NE(Log().find(line, logMark), std::string::npos);
  Clean();
}

// The version line of a part that went through many programming runs: one
// entry per version record, all of them on the console and in the log.
TEST_F(EepromNic, VersionLineShowsEveryRecordOfALongChain) {
  ASSERT_NO_FATAL_FAILURE(Chip(0x3001, 0, 4, "93c66"));
  Bytes chain;
  std::string expected = "EEPROM PG Version(CFG Version) =";
  for (int i = 0; i < 40; ++i) {
    const std::uint16_t cfg = static_cast<std::uint16_t>(990 + i);
    chain = chain + Version(static_cast<std::uint8_t>(i % 23), 2, cfg);
    char entry[32];
    std::snprintf(entry, sizeof entry, " V2.%02d(%d.%03d) ", i % 23, cfg / 1000, cfg % 1000);
    expected += entry;
  }
  expected += "\n";
  Holds(chain);
  EXPECT_EQ(ParseNic(), E_PG_SUCCESS) << Console();
  console_.Clear();
  const std::size_t logMark = Log().size();
  ShowNicEepromTable(io_.get());
  EXPECT_NE(Console().find(expected), std::string::npos) << Console();
  EXPECT_NE(Log().find(expected, logMark), std::string::npos);
  Clean();
}

}  // namespace

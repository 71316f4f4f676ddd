// The EEPROM CFG parser and its derivations on the simulated adapter: each
// test writes a CFG file into a scratch folder and reads what the CFG copy,
// the console and the result become; the copy of the eFuse items.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "otpwriter/core/item_slot.h"
#include "otpwriter/eeprom/tests/eeprom_items_util.h"
#include "otpwriter/efuse/item_table.h"

namespace {

using namespace otp;
using namespace otptest;

using EepromCfg = EepromItems;

struct BadLine {
  std::uint32_t chip;
  std::string line;
  PG_Status code;
  const char* text;     // expected on the console
  bool pleaseCheck;     // the "Please Check" line follows
};

TEST_F(EepromCfg, EachRuleRefusesItsBadValues) {
  const std::string longManufacturer = "MANUFACTURE = " + std::string(11, 'm') + "\n";  // 22 bytes at most on 0x3001
  const BadLine cases[] = {
      {0x3001, "VID = 3F 1D \n", E_PG_CHECK_CFG_FILE, "#0 Please Check CFG file EE7320vA.cfg. hit_num = VID\n", true},
      {0x3001, "VID = 3F\n", E_PG_CHECK_CFG_FILE, "hit_num = VID\n", true},
      {0x3001, "VID = 3F 1\n", E_PG_CHECK_CFG_FILE, "hit_num = VID\n", true},
      {0x3001, "MANUFACTURE =\n", E_PG_CHECK_CFG_FILE, "hit_num = MANUFACTURE\n", true},
      {0x3001, longManufacturer, E_PG_CHECK_CFG_FILE,
       "Failed: Manufacture name too long\nMaximum length allowed - 10 characters\n", true},
      {0x3101, "SN = 12 34 0G\n", E_PG_CHECK_CFG_FILE,
       "Failed: invalid serial number.\nPlease input 3 bytes Hex values.\n", true},
      {0x3001, "SN = 12 34 56\n", E_PG_CHECK_CFG_FILE, "hit_num = SN\n", true},
      {0x3001, "EEPROM_EN = 01\n", E_PG_EEPROM_UNKNOWN_KEYWORD, "Unknow keyword EEPROM_EN", false},
      {0x3001, "KEY = abcd\n", E_PG_EEPROM_UNKNOWN_KEYWORD, "Unknow keyword KEY", false},
      {0x3001, "VERSION_INFO = 1.028\n", E_PG_CONFIG_VERSION_MISMATCH,
       "#0 Configuration Version does not correct!!!\n#0 Please Check Configuration Version = 1.029\n"
       "#0 Please Check CFG file EE7320vA.cfg. hit_num = VERSION_INFO\n",
       true},
      {0x3001, "LPM_BESL_EN = 02\n", E_PG_CHECK_CFG_FILE, "hit_num = LPM_BESL_EN\n", true},
      {0x2001, "LINK_CAPA = 06\n", E_PG_CHECK_CFG_FILE, "hit_num = LINK_CAPA\n", true},
      {0x4101, "USB_ARCH_MODE = 03\n", E_PG_CHECK_CFG_FILE, "hit_num = USB_ARCH_MODE\n", true},
      {0x4101, "NCM_OPT_FEATURE_EN = 04\n", E_PG_CHECK_CFG_FILE, "hit_num = NCM_OPT_FEATURE_EN\n", true},
      {0x3101, "SN_STRING_INDEX = 06\n", E_PG_CHECK_CFG_FILE, "hit_num = SN_STRING_INDEX\n", true},
      {0x3001, "STARTID = 00 E0 4C 11 22 34\n", E_PG_FORMAT_MISMATCH,
       "Failed: Current NODEID wrap the\nSTARTID's boundary - Please check the STARTID\n", true},
      {0x3001, "ENDID = 00 E0 4C 11 22 32\n", E_PG_FORMAT_MISMATCH,
       "Failed: Current NODEID wrap the\nENDID's boundary - Please check the ENDID\n", true},
      {0x3001, "ENDID = 00 E0 4C 11\n", E_PG_CHECK_CFG_FILE, "hit_num = ENDID\n", true},
  };
  for (const BadLine& c : cases) {
    SCOPED_TRACE(c.line);
    ASSERT_NO_FATAL_FAILURE(Chip(c.chip));
    EXPECT_EQ(Parse(c.line), c.code);
    const std::string out = Console();
    EXPECT_NE(out.find(c.text), std::string::npos) << out;
    EXPECT_EQ(out.find(std::string("Please Check CFG file ") + io_->Files.CfgFile) != std::string::npos,
              c.pleaseCheck)
        << out;
    EXPECT_NE(out.find("#0 <==== SetEepromTableFromCfg\n"), std::string::npos);
    Clean();
    TearDown();
  }
}

TEST_F(EepromCfg, FilesTargetAndVersion) {
  ASSERT_NO_FATAL_FAILURE(Chip(0x3001));
  console_.Clear();
  EXPECT_EQ(SetEepromTableFromCfg(io_.get(), A()), E_PG_FILE_NOT_FOUND);
  EXPECT_NE(Console().find(std::string("Can't open ") + io_->Files.CfgFile + " !!\n"), std::string::npos);
  // Every line is checked before the missing version is reported.
  EXPECT_EQ(ParseFile(kEeHead + "VID = 12 34\n"), E_PG_CONFIG_VERSION_MISMATCH);
  EXPECT_EQ(Data(kEeVid), (Bytes{0x34, 0x12}));
  EXPECT_NE(Console().find("#0 Configuration Version does not exist!!!\n#0 Please Check CFG file. The Configuration "
                           "Version = 1.029 .\n"),
            std::string::npos)
      << Console();
  // Lines ending in CR LF read as LF.
  EXPECT_EQ(ParseFile("NODEID = 00 E0 4C 11 22 33\r\nVID = 12 34\r\nMANUFACTURE = Acme\r\nVERSION_INFO = 1.029\r\n", true),
            E_PG_SUCCESS)
      << Console();
  EXPECT_EQ(Data(kEeManufacture), (Bytes{10, 0x03, 'A', 0, 'c', 0, 'm', 0, 'e', 0}));
  io_->PgTarget = kTargetEfuse;
  EXPECT_EQ(Parse(""), E_PG_NOT_SUPPORT_MODE);
  EXPECT_NE(Console().find("Write CFG to EEPROM Failed - Test PG mode Fail!!!\n"), std::string::npos);
  io_->PgTarget = kTargetEeprom;
  // "/cpcfg" names a file that cannot be converted or does not fit: refused.
  io_->PgAction = 35;
  const std::u16string tooLong(258, u'c');  // 258 bytes of 8-bit text
  std::copy(tooLong.begin(), tooLong.end(), io_->CpCfgFileName);
  io_->CpCfgFileName[tooLong.size()] = 0;
  console_.Clear();
  EXPECT_EQ(SetEepromTableFromCfg(io_.get(), A()), E_PG_FILE_NOT_FOUND);
  EXPECT_NE(Console().find("Can't open "), std::string::npos);
  Clean();
}

// Values that decide by position and by the EEPROM's content.
TEST_F(EepromCfg, ValuesAndDefaults) {
  ASSERT_NO_FATAL_FAILURE(Chip(0x3001));
  EXPECT_EQ(Parse("VID = 3F 1D\n"), E_PG_SUCCESS) << Console();
  // 0x3F1D is the chip's default: dropped while the EEPROM lacks the item.
  EXPECT_EQ(Data(kEeVid), Bytes{});
  NicHas(kEeVid, {0x1D, 0x3F});
  EXPECT_EQ(Parse("VID = 3F 1D\n"), E_PG_SUCCESS);
  EXPECT_EQ(Data(kEeVid), (Bytes{0x1D, 0x3F}));
  EXPECT_EQ(io_->EepromCfgTable[kEeVid].Value[0] | io_->EepromCfgTable[kEeVid].Value[1] << 8, 0x3F1D);
  // The NODEID may equal either bound.
  EXPECT_EQ(Parse("STARTID = 00 E0 4C 11 22 33\nENDID = 00 E0 4C 11 22 33\n"), E_PG_SUCCESS);
  EXPECT_EQ(Parse("STARTID = 00 E0 4C 00 FF FF\nENDID = 00 E0 4D\n"), E_PG_SUCCESS) << Console();
  // Bounds before any NODEID.
  EXPECT_EQ(ParseFile("STARTID = 00 E0 4C 00 00 00\nNODEID = 00 E0 4C 11 22 33\n" + kEeTail), E_PG_FORMAT_MISMATCH);
  EXPECT_NE(Console().find("The NODEID is empty !!!\n"), std::string::npos);
  // Strings: "= " is an empty string.
  EXPECT_EQ(Parse("MANUFACTURE = \n"), E_PG_SUCCESS);
  EXPECT_EQ(Data(kEeManufacture), (Bytes{0x02, 0x03}));
  // At the limit (22 bytes: 10 characters) it passes.
  EXPECT_EQ(Parse("MANUFACTURE = " + std::string(10, 'm') + "\n"), E_PG_SUCCESS);
  EXPECT_EQ(Data(kEeManufacture).size(), 22u);
  // Prefix lookups and lines without a rule.
  EXPECT_EQ(Parse("LAN_DIS_EEP_TYPE = 01\nSW_FEATURE = 07\nGPHY_GBCR = 00 02\n"), E_PG_SUCCESS) << Console();
  EXPECT_EQ(io_->LanCfgSetBits & 1u, 1u);
  EXPECT_EQ(Data(kEeLanDisEepType), Bytes{});
  EXPECT_EQ(Data(kEeGphyGbcr), Bytes{});
  Clean();
}

TEST_F(EepromCfg, CompactStringsSerialNumbersAndSecureBoot) {
  ASSERT_NO_FATAL_FAILURE(Chip(0x3004));
  EXPECT_EQ(Parse("MANUFACTURE = \nSN = ab cd ef\n"), E_PG_SUCCESS) << Console();
  EXPECT_EQ(Data(kEeManufacture), (Bytes{0xFF, 0x02, 0x03}));
  EXPECT_EQ(Data(kEeSn), (Bytes{0xFF, 0x0E, 0x03, 'A', 'B', 'C', 'D', 'E', 'F'}));
  // The EEPROM's serial number stays unless "/wrsn".
  NicHas(kEeSn, {0xFF, 0x0E, 0x03, '1', '2', '3', '4', '5', '6'});
  EXPECT_EQ(Parse("SN = ab cd ef\n"), E_PG_SUCCESS);
  EXPECT_EQ(Data(kEeSn), (Bytes{0xFF, 0x0E, 0x03, '1', '2', '3', '4', '5', '6'}));
  io_->WrsnFlag = 1;
  EXPECT_EQ(Parse("SN = ab cd ef\n"), E_PG_SUCCESS);
  EXPECT_EQ(Data(kEeSn)[3], 'A');
  // SECUREBOOT_1 reaches SECUREBOOT, which the chip lacks.
  EXPECT_EQ(Parse("SECUREBOOT_1 = 01\n"), E_PG_CHECK_CFG_FILE);
  EXPECT_NE(Console().find("hit_num = SECUREBOOT\n"), std::string::npos) << Console();
  Clean();
}

// The serial number's data by form, the bcdDevice characters of forms 3 and 4.
TEST_F(EepromCfg, SerialNumberForms) {
  struct Case {
    std::uint32_t chip;
    Bytes data;
  };
  const Case cases[] = {
      {0x3003, {'1', 0, '2', 0, 'A', 0, 'B', 0, 'C', 0, 'D', 0}},
      {0x3004, {0xFF, 0x0E, 0x03, '1', '2', 'A', 'B', 'C', 'D'}},
      {0x3101, {0xFF, 0x14, 0x03, '4', '0', '1', '1', '2', 'A', 'B', 'C', 'D'}},
      {0x4101, {0xFF, 0x16, 0x03, '4', '0', '1', '3', '1', '2', 'A', 'B', 'C', 'D'}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.chip);
    ASSERT_NO_FATAL_FAILURE(Chip(c.chip));
    const std::string index = io_->Caps.HwSuppSnIndex ? "SN_STRING_INDEX = 06\n" : "";
    const std::string bcd = io_->Caps.HwSuppSnFormatVer >= 3 ? "BCD_DEVICE = 31 04\n" : "";
    EXPECT_EQ(Parse(bcd + index + "SN = 12 ab cd\n"), E_PG_SUCCESS) << Console();
    Bytes want = c.data;
    EXPECT_EQ(Data(kEeSn), want);
    TearDown();
  }
}

TEST_F(EepromCfg, ManchgKeepsTheEepromAddress) {
  ASSERT_NO_FATAL_FAILURE(Chip(0x3001));
  io_->ManchgFlag = 1;
  Holds({}, {0x00, 0x11, 0x22, 0x33, 0x44, 0x55});
  EXPECT_EQ(Parse("NODEID = 00 E0 4C 99 99 99\n"), E_PG_SUCCESS) << Console();
  EXPECT_EQ(Data(kEeNodeId), (Bytes{0x00, 0x11, 0x22, 0x33, 0x44, 0x55}));
  Holds({}, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
  EXPECT_EQ(Parse(""), E_PG_SUCCESS);
  EXPECT_EQ(Data(kEeNodeId), (Bytes{0x00, 0xE0, 0x4C, 0x11, 0x22, 0x33}));
  // An unreadable address is not an erased one: the parse ends with the read's code.
  Holds({}, {0x00, 0x11, 0x22, 0x33, 0x44, 0x55});
  ASSERT_EQ(Ctl("fail-after 0 0 1000 31"), "ok");
  EXPECT_EQ(Parse(""), E_PG_EEPROM_READ_FAIL);
  EXPECT_NE(Console().find("hit_num = NODEID\n"), std::string::npos) << Console();
  EXPECT_EQ(sim_.Violations(), "");
}

// Derived items after the last line.
TEST_F(EepromCfg, Derivations) {
  struct Case {
    std::uint32_t chip;
    std::string body;
    std::uint8_t slot;
    Bytes data;
  };
  const Case cases[] = {
      {0x3001, "", kEeVersionInfo, {0x16, 0x02, 0x05, 0x04}},
      {0x3101, "LINK_CAPA = 06\n", kEeGphyGbcr, {0x00, 0x02}},
      {0x3101, "LINK_CAPA = 06\n", kEeGphyFlowCtrl, {0xE1, 0x01}},
      {0x3101, "LINK_CAPA = 04\n", kEeGphyGbcr, {0x00, 0x00}},
      {0x3101, "LINK_CAPA = 02\n", kEeGphyGbcr, {0x00, 0x00}},
      {0x4101, "LINK_CAPA = 02\n", kEeGphyGbcr, {}},
      {0x3101, "LINK_CAPA = 02\n", kEeGphyFlowCtrl, {0x61, 0x00}},
      {0x3101, "GPHY_FLOW_CTRL = 01\nLINK_CAPA = 02\n", kEeGphyFlowCtrl, {0x61, 0x0C}},
      {0x3101, "GPHY_FLOW_CTRL = 01\n", kEeGphyFlowCtrl, {0xE1, 0x0D}},
      {0x3101, "GPHY_FLOW_CTRL = 00\n", kEeGphyFlowCtrl, {0xE1, 0x01}},
      {0x3001, "CTAPSHORT = 01\n", kEeCtapShort, {0x40, 0x08}},
      {0x3001, "CTAPSHORT = 00\n", kEeCtapShort, {0x00, 0x08}},
      {0x4101, "UPS_USB_DISCONNECT = 01\n", kEeUsbFeatureOption, {0x10}},
      {0x4003, "SECUREBOOT_1 = 01\n", kEeSecureBoot1, {0x38, 0x11, 0x02, 0x80}},
      {0x3001, "LAN_DIS = 01\n", kEeGpioPatch, {0x00, 0x00, 0x00, 0x00, 0x00, 0xD8, 0x84, 0x00}},
      {0x2002, "NO_REMOTE_WAKEUP = 01\n", kEeNoRemoteWakeup, {0x01}},
      {0x3002, "NO_REMOTE_WAKEUP = 01\n", kEeNoRemoteWakeup, {0x09}},
      {0x3101, "NO_REMOTE_WAKEUP = 00\n", kEeNoRemoteWakeup, {0x08}},
      {0x4101, "NO_REMOTE_WAKEUP = 00\n", kEeNoRemoteWakeup, {0x88}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    ASSERT_NO_FATAL_FAILURE(Chip(c.chip));
    // The EEPROM holds these items: values equal to the defaults are kept.
    for (std::uint8_t held : {kEeNoRemoteWakeup, kEeLinkCapa, kEeGphyFlowCtrl, kEeCtapShort}) NicHas(held, {0x00});
    EXPECT_EQ(Parse(c.body), E_PG_SUCCESS) << Console();
    EXPECT_EQ(Data(c.slot), c.data);
    TearDown();
  }
}

// The ID-only model: zero NODEID, the merged indirect VID/PID record, nothing else.
TEST_F(EepromCfg, IdOnlyModel) {
  const ChipInfo* info = FindChip(0x2002);
  ASSERT_NE(info, nullptr);
  ASSERT_NO_FATAL_FAILURE(Chip(0x2002, 0x103));
  io_->Caps.HwSuppVidPidOnly = 1;
  io_->Caps.HwSuppVidPidMailbox = 1;
  EXPECT_EQ(Parse("VID = 12 34\nPID = 56 78\nLED_SEL_CFG = 12 34\nMANUFACTURE = Acme\n"), E_PG_SUCCESS) << Console();
  EXPECT_EQ(Data(kEeNodeId), Bytes(6, 0x00));
  EXPECT_EQ(Data(kEeVid), (Bytes{0x34, 0x12, 0x78, 0x56, 0x50, 0xC0, 0x8F, 0x00}));
  for (std::uint8_t slot = 0; slot < kEepromItemSlots; ++slot)
    if (slot != kEeNodeId && slot != kEeVid) {
      EXPECT_FALSE(io_->EepromCfgTable[slot].Present) << int(slot);
    }
  Clean();
}

// "/eepfref": the eFuse NIC copy's items, by slot.
TEST_F(EepromCfg, FromTheEfuse) {
  ASSERT_NO_FATAL_FAILURE(Chip(0x3101));
  InitEfuseItemTable(io_.get());
  auto fuse = [&](std::uint8_t slot, const Bytes& d, std::uint8_t value = 0) {
    ItemSlot& s = io_->EfuseNicTable[slot];
    Store(s, d.data(), static_cast<std::uint16_t>(d.size()));
    SetValueByte(s, value);
  };
  fuse(kEfNodeId, {0x00, 0xE0, 0x4C, 0xAA, 0xBB, 0xCC});
  fuse(kEfVid, {0x34, 0x12});
  fuse(kEfMacClone, {0x01});
  fuse(kEfSwFeature, {0x05});
  fuse(kEfDockDetFlowCtrl, {0x80}, 1);
  fuse(kEfVersionInfo, {0x16, 0x02, 0x05, 0x04});
  EXPECT_EQ(SetEepromTableFromEFuse(io_.get(), A()), E_PG_SUCCESS);
  EXPECT_EQ(Data(kEeNodeId), (Bytes{0x00, 0xE0, 0x4C, 0xAA, 0xBB, 0xCC}));
  EXPECT_EQ(Data(kEeVid), (Bytes{0x34, 0x12}));
  EXPECT_EQ(Data(kEeDockDetFlowCtrl), (Bytes{0x80}));
  EXPECT_EQ(io_->EepromCfgTable[kEeDockDetFlowCtrl].Value[0], 1);
  EXPECT_EQ(Data(kEeVersionInfo), (Bytes{0x16, 0x02, 0x05, 0x04}));
  // SW_FEATURE 0x05 on layout 3: docking bit 2, MAC clone bit 0, no AUX bit.
  EXPECT_EQ(Data(kEeDocking), Bytes{1});
  EXPECT_EQ(Data(kEeMacClone), Bytes{1});
  EXPECT_EQ(Data(kEeAuxMacClone), Bytes{0});
  // "/manchg" without an address in the EEPROM takes the eFuse's, never zeros.
  InitEepromItemTable(io_.get());
  io_->ManchgFlag = 1;
  EXPECT_EQ(SetEepromTableFromEFuse(io_.get(), A()), E_PG_SUCCESS);
  EXPECT_EQ(Data(kEeNodeId), (Bytes{0x00, 0xE0, 0x4C, 0xAA, 0xBB, 0xCC}));
  NicHas(kEeNodeId, {0x00, 0x01, 0x02, 0x03, 0x04, 0x05});
  EXPECT_EQ(SetEepromTableFromEFuse(io_.get(), A()), E_PG_SUCCESS);
  EXPECT_EQ(Data(kEeNodeId), (Bytes{0x00, 0x01, 0x02, 0x03, 0x04, 0x05}));
  // No NODEID anywhere: the item is left out.
  InitEepromItemTable(io_.get());
  io_->EfuseNicTable[kEfNodeId].Present = 0;
  EXPECT_EQ(SetEepromTableFromEFuse(io_.get(), A()), E_PG_SUCCESS);
  EXPECT_EQ(Data(kEeNodeId), Bytes{});
  // A patch asked for whose content differs between the two patch files.
  fuse(kEfExtPatch, {0x01, 0x00, 0x00, 0x00});
  io_->EfuseExtPatch[0].PatchNumber = 1;
  io_->EepromExtPatch[0].PatchNumber = 1;
  io_->EepromExtPatch[0].Image[60] = 0x5A;
  EXPECT_EQ(SetEepromTableFromEFuse(io_.get(), A()), E_PG_CHECK_EXTEND_PATCH_CONTENT);
  Clean();
}

// "/mgmtmac": the address comes from the NodeID file; the CFG file's NODEID,
// STARTID and ENDID lines are passed over.
TEST_F(EepromCfg, NodeIdFile) {
  ASSERT_NO_FATAL_FAILURE(Chip(0x3001));
  io_->MgmtmacFlag = 1;
  EXPECT_EQ(Parse("STARTID = FF FF FF FF FF FF\n"), E_PG_FILE_NOT_FOUND);
  EXPECT_NE(Console().find("#0 Get Mac Address From EENodeID.cfg.\nCan't open EENodeID.cfg !!\n"), std::string::npos)
      << Console();
  ASSERT_TRUE(plat::WriteFileAtomically(
      "EENodeID.cfg", "NODEID = 00 E0 4C 55 66 77\nSTARTID = 00 E0 4C 00 00 00\nVID = 12 34\n", true));
  EXPECT_EQ(Parse("STARTID = FF FF FF FF FF FF\n"), E_PG_SUCCESS) << Console();
  EXPECT_EQ(Data(kEeNodeId), (Bytes{0x00, 0xE0, 0x4C, 0x55, 0x66, 0x77}));
  EXPECT_EQ(Data(kEeVid), Bytes{});  // a known keyword of the NodeID file does nothing
  ASSERT_TRUE(plat::WriteFileAtomically("EENodeID.cfg", "NODEID = 00 E0 4C 55 66 77\nFOO = 1\n", true));
  EXPECT_EQ(Parse(""), E_PG_EEPROM_UNKNOWN_KEYWORD);
  EXPECT_NE(Console().find("Unknow keyword FOO"), std::string::npos);
  EXPECT_EQ(Console().find("Please Check"), std::string::npos);
  ASSERT_TRUE(plat::WriteFileAtomically("EENodeID.cfg", "NODEID = 00 E0 4C 55 66\n", true));
  EXPECT_EQ(Parse(""), E_PG_CHECK_CFG_FILE);
  EXPECT_NE(Console().find("#0 Please Check CFG file EENodeID.cfg. hit_num = NODEID\n"), std::string::npos);
  Clean();
}

// "/nicmac" takes the chip's address: a read that fails ends the parse rather
// than leaving an address nobody asked for.
TEST_F(EepromCfg, ChipAddressReadFailureEndsTheParse) {
  ASSERT_NO_FATAL_FAILURE(Chip(0x3001));
  io_->NicmacFlag = 1;
  EXPECT_EQ(Parse(""), E_PG_SUCCESS) << Console();
  EXPECT_EQ(Data(kEeNodeId).size(), 6u);
  ASSERT_EQ(Ctl("fail-after 0 0 1000 31"), "ok");
  EXPECT_EQ(Parse(""), PG_STATUS_REG_ACCESS);
  EXPECT_EQ(sim_.Violations(), "");
}

}  // namespace

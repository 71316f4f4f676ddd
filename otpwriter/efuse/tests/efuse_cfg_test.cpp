// The eFuse CFG parser and its derivations on the simulated adapter: each test
// writes a CFG file in the front end's line form into a scratch folder and
// reads what the CFG copy, the LAN configuration bits, the console and the
// result become.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "otpwriter/core/item_slot.h"
#include "otpwriter/core/medium_ops.h"
#include "otpwriter/core/reg_access.h"
#include "otpwriter/efuse/efuse_actions.h"
#include "otpwriter/efuse/efuse_encoder.h"
#include "otpwriter/efuse/efuse_cfg.h"
#include "otpwriter/efuse/item_table.h"
#include "otpwriter/efuse/tests/media_test_util.h"
#include "otpwriter/efuse/record_clears.h"
#include "platform/textfile.h"

namespace {

using namespace otp;
using namespace otptest;

// Parse puts this NODEID in front of each body. A NODEID line in the body comes later in the file
// and replaces it, as the lowercase nodeid case below shows.
const std::string kHead = "; eFuse configuration\nNODEID = 00 E0 4C 11 22 33\n";
// The version line closes the file because the parser insists on one. A wrong version in the body
// is refused even though this correct one follows.
const std::string kTail = "VERSION_INFO = 1.029\n";

class CfgParse : public MediaSim {
 protected:
  // The assertions in here only leave this helper when they fail, so callers wrap it in
  // ASSERT_NO_FATAL_FAILURE to stop the test as well. Tracing is switched on because the refusal
  // test looks for the parser's closing trace line.
  void Chip(std::uint32_t chip, std::uint32_t model = 0, std::uint8_t packaging = 0) {
    ASSERT_TRUE(folder_.ok());
    ASSERT_NO_FATAL_FAILURE(SetupChip(chip, "", model, packaging));
    io_->PgAction = 7;
    io_->MsgMask |= kMsgTrace;
    InitEfuseItemTable(io_.get());
  }
  // The CFG file with the usual head and tail around `body`.
  PG_Status Parse(const std::string& body) { return ParseFile(kHead + body + kTail); }
  // The console is cleared after the file is written, so a test sees the output of this parse
  // alone.
  PG_Status ParseFile(const std::string& text) {
    EXPECT_TRUE(plat::WriteFileAtomically(io_->Files.CfgFile, text, true));
    console_.Clear();
    return SetEFuseTableFromCfg(io_.get(), A());
  }
  // An absent item and a present one of length zero both come back empty; tests that care about
  // the difference look at Present themselves.
  Bytes Data(std::uint8_t slot) {
    const ItemSlot& s = io_->EfuseCfgTable[slot];
    if (!s.Present) return {};
    return Bytes(s.Data, s.Data + s.DataLength);
  }
  // Puts an item into the NIC copy as if it had been read from the fuse. ByteKnown has to be set
  // along with the data, since the comparison of IDs stops at a byte that is not known.
  void NicHas(std::uint8_t slot, const Bytes& data) {
    ItemSlot& s = io_->EfuseNicTable[slot];
    s.Present = 1;
    s.DataLength = static_cast<std::uint16_t>(data.size());
    for (std::size_t i = 0; i < data.size(); ++i) {
      s.Data[i] = data[i];
      s.ByteKnown[i] = 1;
    }
  }
  ScratchFolder folder_;
};

// ---- lines that are refused -------------------------------------------------------

struct BadLine {
  // The chip is part of the case because the same keyword can be allowed on one chip and refused
  // on another: SN with three bytes is stored on 0x3101 but refused on 0x2001.
  std::uint32_t chip;
  const char* line;
  PG_Status code;
  const char* text;  // expected on the console
};

TEST_F(CfgParse, EachRuleRefusesItsBadValuesWithItsMessageAndCode) {
  // One character more than the 19 that the message allows. The finished line is a named string
  // because the case table keeps only its c_str pointer, which must stay valid through the loop.
  const std::string productOf20(20, 'p');
  const std::string productLine = "PRODUCT = " + productOf20 + "\n";
  const BadLine cases[] = {
      {0x3101, "LPM_BESL_EN = 1\n", E_PG_CHECK_CFG_FILE, "hit_num = LPM_BESL_EN\n"},
      {0x3101, "LPM_BESL_EN = 02\n", E_PG_CHECK_CFG_FILE, "hit_num = LPM_BESL_EN\n"},
      {0x3101, "LPM_BESL_EN = 01 00\n", E_PG_CHECK_CFG_FILE, "hit_num = LPM_BESL_EN\n"},
      {0x2001, "LINK_CAPA = 06\n", E_PG_CHECK_CFG_FILE, "hit_num = LINK_CAPA\n"},
      {0x3001, "LINK_CAPA = 07\n", E_PG_CHECK_CFG_FILE, "hit_num = LINK_CAPA\n"},
      {0x3101, "MANUFACTURE =Acme\n", E_PG_CHECK_CFG_FILE, "hit_num = MANUFACTURE\n"},
      {0x3101, "SN_STRING_INDEX = 06\n", E_PG_CHECK_CFG_FILE, "hit_num = SN_STRING_INDEX\n"},
      {0x3103, "SN_STRING_INDEX = 05\n", E_PG_CHECK_CFG_FILE, "hit_num = SN_STRING_INDEX\n"},
      {0x3101, "SN = 12 34 5G\n", E_PG_CHECK_CFG_FILE,
       "Failed: invalid serial number.\nPlease input 3 bytes Hex values.\n"},
      {0x3101, "SN = 12 34\n", E_PG_CHECK_CFG_FILE, "Please input 3 bytes Hex values.\n"},
      {0x2001, "SN = 12 34 56\n", E_PG_CHECK_CFG_FILE, "hit_num = SN\n"},
      {0x3101, "USB_ARCH_MODE = 01\n", E_PG_CHECK_CFG_FILE, "hit_num = USB_ARCH_MODE\n"},
      {0x4101, "USB_ARCH_MODE = 03\n", E_PG_CHECK_CFG_FILE, "hit_num = USB_ARCH_MODE\n"},
      {0x3101, "SECUREBOOT = 01\n", E_PG_CHECK_CFG_FILE, "hit_num = SECUREBOOT\n"},
      {0x3101, "EEPROM_TYPE = 03\n", E_PG_CHECK_CFG_FILE, "hit_num = EEPROM_TYPE\n"},
      {0x4101, "NCM_OPT_FEATURE_EN = 04\n", E_PG_CHECK_CFG_FILE, "hit_num = NCM_OPT_FEATURE_EN\n"},
      {0x3101, "DISABLE_U2SUSPHY = 01\n", E_PG_CHECK_CFG_FILE, "hit_num = DISABLE_U2SUSPHY\n"},
      {0x3101, "VID = 12\n", E_PG_CHECK_CFG_FILE, "hit_num = VID\n"},
      {0x2001, "LED_SEL_CFG = 12 34 56\n", E_PG_CHECK_CFG_FILE, "hit_num = LED_SEL_CFG\n"},
      {0x3101, productLine.c_str(), E_PG_CHECK_CFG_FILE,
       "Failed: Product name too long\nMaximum length allowed - 19 characters\n"},
      {0x3101, "FOO_BAR = 01\n", E_PG_EFUSE_UNKNOWN_KEYWORD, "Unknow keyword FOO_BAR"},
      {0x3101, "VERSION_INFO = 1.028\n", E_PG_CONFIG_VERSION_MISMATCH, "The Configuration Version = 1.029 .\n"},
      {0x3101, "KEY = abcd\n", E_PG_INPUT_ARGS_ERROR, "hit_num = KEY\n"},
      {0x4003, "KEY = abc\n", E_PG_CHECK_CFG_FILE, "#0 Input Key length allowed is between 4 with 16 characters!!!\n"},
      {0x4003, "KEY = abcdefghijklmnopq\n", E_PG_CHECK_CFG_FILE, "between 4 with 16 characters!!!\n"},
      {0x4003, "KEY = ab cd\n", E_PG_CHECK_CFG_FILE, "#0 Number 2 is illegal charactor. data = 20\n"},
      {0x3101, "STARTID = 00 E0 4C 11 22 34\n", E_PG_FORMAT_MISMATCH,
       "Failed: Current NODEID wrap the\nSTARTID's boundary - Please check the STARTID\n"},
  };
  // Each case runs on a freshly set up adapter. TearDown is called by hand at the end of a pass,
  // and gtest calls it once more after the test body, so it has to tolerate a second call.
  for (const BadLine& c : cases) {
    SCOPED_TRACE(c.line);
    ASSERT_NO_FATAL_FAILURE(Chip(c.chip));
    EXPECT_EQ(Parse(c.line), c.code);
    const std::string out = Console();
    EXPECT_NE(out.find(c.text), std::string::npos) << out;
    EXPECT_NE(out.find("<==== SetEFuseTableFromCfg"), std::string::npos);
    // These three codes must also name the CFG file on the console. For the unknown keyword and
    // the version mismatch only the case's own text is checked.
    if (c.code == E_PG_CHECK_CFG_FILE || c.code == E_PG_FORMAT_MISMATCH || c.code == E_PG_INPUT_ARGS_ERROR) {
      EXPECT_NE(out.find(std::string("#0 Please Check CFG file ") + io_->Files.CfgFile + ". hit_num = "),
                std::string::npos);
    }
    TearDown();
  }
}

TEST_F(CfgParse, FileAndTargetFailures) {
  ASSERT_NO_FATAL_FAILURE(Chip(0x3101));
  console_.Clear();
  // No CFG file has been written to the scratch folder yet, so this first call meets a missing
  // file. It calls the parser directly because Parse would create one.
  EXPECT_EQ(SetEFuseTableFromCfg(io_.get(), A()), E_PG_FILE_NOT_FOUND);
  EXPECT_NE(Console().find(std::string("Can't open ") + io_->Files.CfgFile + " !!\n"), std::string::npos);

  // Without a VERSION_INFO line every line is read first, then 15.
  EXPECT_EQ(ParseFile(kHead + "VID = 12 34\n"), E_PG_CONFIG_VERSION_MISMATCH);
  // The item is in the CFG copy although the parse failed, which shows that the lines are handled
  // before the missing version is reported. The bytes 12 34 are stored as 34 12, low byte first.
  EXPECT_EQ(Data(kEfVid), (Bytes{0x34, 0x12}));
  EXPECT_NE(Console().find("#0 Configuration Version does not exist!!!\n"), std::string::npos);

  // The CFG file is complete this time, so the refusal can only come from the target.
  io_->PgTarget = kTargetEeprom;
  EXPECT_EQ(Parse(""), E_PG_NOT_SUPPORT_MODE);
  EXPECT_NE(Console().find("Write CFG to EFuse Failed - Test PG mode Fail!!!\n"), std::string::npos);
}

TEST_F(CfgParse, CompareNameLongerThanTheLimitIsRefusedNotCut) {
  ASSERT_NO_FATAL_FAILURE(Chip(0x3101));
  io_->PgAction = 35;
  // A 257-byte name whose first 256 bytes name a file that exists.
  const std::string longName = std::string(199, 'a') + "/" + std::string(56, 'b');
  std::filesystem::create_directories(std::string(199, 'a'));
  ASSERT_TRUE(plat::WriteFileAtomically(longName, kHead + kTail, true));
  const std::string asked = longName + "c";
  for (std::size_t i = 0; i < asked.size(); ++i) io_->CpCfgFileName[i] = static_cast<char16_t>(asked[i]);
  console_.Clear();
  // Had the name been cut to 256 bytes, the existing file would have been opened and its NODEID
  // stored. The error and the absent item together rule that out.
  EXPECT_EQ(SetEFuseTableFromCfg(io_.get(), A()), E_PG_FILE_NOT_FOUND);
  EXPECT_EQ(static_cast<std::uint32_t>(io_->EfuseCfgTable[kEfNodeId].Present), 0u);

  io_->CpCfgFileName[longName.size()] = 0;  // exactly 256 bytes: read
  EXPECT_EQ(SetEFuseTableFromCfg(io_.get(), A()), E_PG_SUCCESS);
  EXPECT_EQ(Data(kEfNodeId), (Bytes{0x00, 0xE0, 0x4C, 0x11, 0x22, 0x33}));
}

// ---- items as stored ---------------------------------------------------------------

struct GoodLine {
  // The slot is given apart from the line because several lines are checked through an item
  // derived from them: LINK_CAPA shows up in the GPHY slots, EEPROM_TYPE also in the EEPROM
  // configuration.
  std::uint32_t chip;
  const char* line;
  std::uint8_t slot;
  Bytes data;  // empty: the item is left out
};

// Strings take two forms. On 0x2001 "Ab" becomes a USB string descriptor: length 2 + 2 * 2 = 6,
// type 3, then two bytes per character; the tab ends the value. On 0x3101 and 0x3103 the item
// starts with 0xFF and stores one byte per character, yet the length still counts two: "X y" gives
// 2 + 2 * 3 = 8, and the ten characters of the 0x3103 serial number give 22, or 0x16.
TEST_F(CfgParse, LinesBecomeItemDataInTheirSlotLayout) {
  // Two-byte numbers are stored low byte first, so GPHY_FLOW_CTRL = 01 is the word 0x0DE1.
  // LINK_CAPA = 02 takes the bits 0x0180 out of it, which leaves 0x0C61, and turning flow control
  // off as well removes 0x0C00, which leaves 0x0061.
  const GoodLine cases[] = {
      {0x3101, "nodeid = 00 e0 4c aa bb cc\n", kEfNodeId, {0x00, 0xE0, 0x4C, 0xAA, 0xBB, 0xCC}},
      {0x3101, "VID = 12 34\n", kEfVid, {0x34, 0x12}},
      {0x3101, "BCD_DEVICE = 31 05\n", kEfBcdDevice, {0x05, 0x31}},
      {0x2001, "MANUFACTURE = Ab\tcomment\n", kEfManufacture, {0x06, 0x03, 'A', 0x00, 'b', 0x00}},
      {0x3101, "PRODUCT = X y\n", kEfProduct, {0xFF, 0x08, 0x03, 'X', ' ', 'y'}},
      {0x3101, "GPHY_FLOW_CTRL = 01\n", kEfGphyFlowCtrl, {0xE1, 0x0D}},
      {0x3101, "CTAPSHORT = 00\n", kEfCtapShort, {0x00, 0x08}},
      // A value equal to the chip's default is left out while the fuse lacks it.
      {0x3101, "CTAPSHORT = 01\n", kEfCtapShort, {}},
      {0x3101, "VID = 3F 1D\n", kEfVid, {}},
      {0x3101, "TXPOLSWAP = 5A\n", kEfTxPolSwap, {0x5A}},
      {0x3101, "NO_REMOTE_WAKEUP = 01\n", kEfNoRemoteWakeup, {0x09}},
      {0x4101, "NO_REMOTE_WAKEUP = 01\n", kEfNoRemoteWakeup, {0x89}},
      {0x2001, "NO_REMOTE_WAKEUP = 01\n", kEfNoRemoteWakeup, {0x01}},
      {0x3103, "SN_STRING_INDEX = 03\n", kEfSnStringIndex, {0x83}},
      {0x4101, "DOCK_DET_FLOW_CTRL = 01\n", kEfDockDetFlowCtrl, {0x80}},
      {0x3103, "SN = 12 34 56\nEEPROM_TYPE = 02\n", kEfEepromType, {0x01}},
      {0x3103, "SN = 12 34 56\nEEPROM_TYPE = 02\n", kEfEepromConfig, {0x50}},
      {0x4101, "LED_SEL_CFG = 01 02 03 04 05 06 07 08\n", kEfLedSelCfg, {1, 2, 3, 4, 5, 6, 7, 8}},
      {0x2001, "LED_SEL_CFG = 12 34\n", kEfLedSelCfg, {0x12, 0x34}},
      // LAN_DIS_EEP_TYPE is read as LAN_DIS: on a version-2 chip LAN disable
      // becomes the EEP-type bit.
      {0x3101, "LAN_DIS_EEP_TYPE = 01\n", kEfLanDisEepType, {0x02}},
      {0x3101, "LINK_CAPA = 02\nGPHY_FLOW_CTRL = 01\n", kEfGphyFlowCtrl, {0x61, 0x0C}},
      {0x3101, "LINK_CAPA = 02\nGPHY_FLOW_CTRL = 00\n", kEfGphyFlowCtrl, {0x61, 0x00}},
      {0x3101, "LINK_CAPA = 02\n", kEfGphyGbcr, {0x00, 0x00}},
      {0x2001, "DOCKING = 01\n", kEfSwFeature, {0x01}},
      {0x3103, "SN = 12 34 56\n", kEfSn, {0xFF, 0x16, 0x03, '0', '0', '1', '3', '1', '2', '3', '4', '5', '6'}},
      {0x3101, "SN = ab cd ef\n", kEfSn, {0xFF, 0x14, 0x03, '0', '0', '1', 'A', 'B', 'C', 'D', 'E', 'F'}},
      {0x3101, "AUX_MAC_CLONE = 01\n", kEfAuxMacClone, {}},
  };
  for (const GoodLine& c : cases) {
    SCOPED_TRACE(c.line);
    ASSERT_NO_FATAL_FAILURE(Chip(c.chip));
    ASSERT_EQ(Parse(c.line), E_PG_SUCCESS) << Console();
    EXPECT_EQ(Data(c.slot), c.data);
    // The version item is present whatever the body holds. Its last two bytes are 0x0405 with the
    // low byte first, which is 1029, the digits of 1.029.
    EXPECT_EQ(Data(kEfVersionInfo), (Bytes{0x16, 0x02, 0x05, 0x04}));
    TearDown();
  }
}

TEST_F(CfgParse, DefaultValueStaysWhenTheFuseHasTheItem) {
  ASSERT_NO_FATAL_FAILURE(Chip(0x3101));
  // The fuse holds 00 08 while the file asks for the default. Leaving the default out, as the
  // table above expects for a fuse without the item, would let the old value stand, so 40 08 has
  // to stay in the CFG copy.
  NicHas(kEfCtapShort, {0x00, 0x08});
  ASSERT_EQ(Parse("CTAPSHORT = 01\n"), E_PG_SUCCESS);
  EXPECT_EQ(Data(kEfCtapShort), (Bytes{0x40, 0x08}));
}

TEST_F(CfgParse, KeyRecordCarriesSlotCrcAndLength) {
  ASSERT_NO_FATAL_FAILURE(Chip(0x4003));
  ASSERT_EQ(Parse("KEY = Secret12\n"), E_PG_SUCCESS) << Console();
  const Bytes key = Data(kEfKey);
  // One slot byte, four CRC bytes, one length byte and eight characters make 14. The size may be
  // larger because of padding, and the check also guards the indexing that follows.
  ASSERT_GE(key.size(), 14u);
  EXPECT_EQ(key[0], 1);  // the first key slot of a fresh bank
  // CRC-32 of 08 "Secret12", computed apart from the tool.
  const std::uint8_t text[] = {8, 'S', 'e', 'c', 'r', 'e', 't', '1', '2'};
  // Bitwise CRC-32 in its reflected form, starting from all ones and inverted at the end.
  // Subtracting the low bit from 0 gives a mask of all ones or all zeros, so the polynomial is
  // applied only when the bit shifted out is 1.
  std::uint32_t crc = 0xFFFFFFFFu;
  for (std::uint8_t b : text) {
    crc ^= b;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  crc = ~crc;
  // The CRC is stored low byte first. The top byte is made unsigned before the shift because a
  // value of 0x80 or more moved up by 24 would not fit a signed int.
  EXPECT_EQ(key[1] | key[2] << 8 | key[3] << 16 | static_cast<std::uint32_t>(key[4]) << 24, crc);
  EXPECT_EQ(key[5], 8);
  EXPECT_EQ(std::string(key.begin() + 6, key.begin() + 14), "Secret12");
  // This checks both directions. The bare 14 bytes leave a remainder of 2, so on a dword-only chip
  // the item has to be padded, with 17 as the next length that leaves 1; on other chips a
  // remainder of 1 must not occur.
  EXPECT_EQ(key.size() % 4 == 1, io_->Fuse.EfuseDwordOnly != 0);
}

// ---- NODEID bounds ----------------------------------------------------------------

TEST_F(CfgParse, NodeIdBoundsDecideAtTheFirstDifferingByte) {
  struct Case {
    const char* body;
    PG_Status code;
  };
  // Both bounds are inclusive, as the first case shows with three equal addresses. In the third,
  // 33 against 32 in the fourth byte decides, so the larger FF FF behind it no longer matters; the
  // last case is its mirror for ENDID.
  const Case cases[] = {
      {"NODEID = 00 11 22 33 44 10\nSTARTID = 00 11 22 33 44 10\nENDID = 00 11 22 33 44 10\n", E_PG_SUCCESS},
      {"NODEID = 00 11 22 33 44 10\nSTARTID = 00 11 22 33 44 11\n", E_PG_FORMAT_MISMATCH},
      {"NODEID = 00 11 22 33 44 10\nSTARTID = 00 11 22 32 FF FF\n", E_PG_SUCCESS},
      {"NODEID = 00 11 22 33 44 10\nENDID = 00 11 22 33 44 0F\n", E_PG_FORMAT_MISMATCH},
      {"NODEID = 00 11 22 33 44 10\nENDID = 00 11 22 34 00 00\n", E_PG_SUCCESS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    ASSERT_NO_FATAL_FAILURE(Chip(0x3101));
    // ParseFile is used instead of Parse so that the NODEID of the case is the only one in the
    // file.
    EXPECT_EQ(ParseFile(std::string(c.body) + kTail), c.code) << Console();
    TearDown();
  }
  ASSERT_NO_FATAL_FAILURE(Chip(0x3101));
  // A bound without any address to hold against it is an error, not a bound that passes. The usual
  // head is left out here because it would supply a NODEID.
  EXPECT_EQ(ParseFile("STARTID = 00 11 22 33 44 10\n" + kTail), E_PG_FORMAT_MISMATCH);
  EXPECT_NE(Console().find("The NODEID is empty !!\n"), std::string::npos);
}

TEST_F(CfgParse, NodeIdFileGivesTheAddressUnderMgmtmac) {
  ASSERT_NO_FATAL_FAILURE(Chip(0x3101));
  // With this flag the address and its bounds come from the NodeID file. The CFG file's STARTID of
  // 99 would refuse the address 00 E0 4C 55 66 77, so a successful parse shows that it is not
  // applied.
  io_->MgmtmacFlag = 1;
  ASSERT_TRUE(plat::WriteFileAtomically(io_->Files.NodeIdCfgFile,
                                        "NODEID = 00 E0 4C 55 66 77\nVID = 12 34\nENDID = 00 E0 4C 55 66 FF\n", true));
  ASSERT_EQ(Parse("STARTID = 99 99 99 99 99 99\n"), E_PG_SUCCESS) << Console();
  EXPECT_EQ(Data(kEfNodeId), (Bytes{0x00, 0xE0, 0x4C, 0x55, 0x66, 0x77}));
  EXPECT_EQ(Data(kEfVid), Bytes{});  // only the address lines of the NodeID file act
  EXPECT_NE(Console().find(std::string("#0 Get Mac Address From ") + io_->Files.NodeIdCfgFile + ".\n"),
            std::string::npos);
}

TEST_F(CfgParse, ManchgTakesTheFuseAddress) {
  ASSERT_NO_FATAL_FAILURE(Chip(0x3101));
  io_->ManchgFlag = 1;
  // The last three bytes differ from the NODEID in the usual head, so the result tells which of
  // the two sources was taken.
  NicHas(kEfNodeId, {0x00, 0xE0, 0x4C, 0x01, 0x02, 0x03});
  ASSERT_EQ(Parse(""), E_PG_SUCCESS);
  EXPECT_EQ(Data(kEfNodeId), (Bytes{0x00, 0xE0, 0x4C, 0x01, 0x02, 0x03}));
}

// ---- derivations ---------------------------------------------------------------

TEST_F(CfgParse, UsbFeatureOptionJoinsItsSources) {
  ASSERT_NO_FATAL_FAILURE(Chip(0x4101));
  // Both keywords feed one byte of a third item, so neither may overwrite what the other
  // contributes.
  ASSERT_EQ(Parse("UPS_USB_DISCONNECT = 01\nUSB_ARCH_MODE = 02\n"), E_PG_SUCCESS) << Console();
  EXPECT_EQ(Data(kEfUsbFeatureOption), Bytes{0x50});
}

TEST_F(CfgParse, UsbArchGpioPassesTheLineButFailsTheCheck) {
  ASSERT_NO_FATAL_FAILURE(Chip(0x4101));
  // The value itself is accepted and stored; the mismatch comes from a later check. The item
  // therefore remains in the CFG copy after the failure, and a caller has to go by the result, not
  // by the presence of items.
  EXPECT_EQ(Parse("USB_ARCH_GPIO_EN = 01\n"), E_PG_FORMAT_MISMATCH);
  EXPECT_EQ(Data(kEfUsbArchGpioEn), Bytes{0x20});
}

TEST_F(CfgParse, MailboxChipMergesVidAndPidAndKeepsOnlyIds) {
  ASSERT_NO_FATAL_FAILURE(Chip(0x2001, 0x0006));
  ASSERT_EQ(io_->Caps.HwSuppVidPidMailbox, 1u);
  ASSERT_EQ(Parse("VID = 12 34\nPID = 56 78\nPRODUCT = Abc\nLPM_EN = 01\n"), E_PG_SUCCESS)
      << Console();
  // The VID item grows to eight bytes: VID and PID, each low byte first, followed by four more
  // bytes. The PID slot is emptied so that the ID is not written a second time.
  EXPECT_EQ(Data(kEfVid), (Bytes{0x34, 0x12, 0x78, 0x56, 0x50, 0xC0, 0x8F, 0x00}));
  EXPECT_EQ(Data(kEfPid), Bytes{});
  // Not only PRODUCT and LPM_EN from the body must be gone but also the NODEID from the usual
  // head. The version item is the one exception besides the merged IDs.
  for (std::uint8_t i = 0; i < kEfuseItemSlots; ++i)
    if (i != kEfVid && i != kEfVersionInfo) {
      EXPECT_EQ(static_cast<std::uint32_t>(io_->EfuseCfgTable[i].Present), 0u) << int(i);
    }
}

TEST_F(CfgParse, MacAsSnReplacesTheSerialNumber) {
  ASSERT_NO_FATAL_FAILURE(Chip(0x3003));
  io_->MacassnFlag = 1;
  // The SN line is valid, so its slot is empty only because the flag put the MAC-as-SN item in its
  // place.
  ASSERT_EQ(Parse("SN = 12 34 56\n"), E_PG_SUCCESS) << Console();
  EXPECT_EQ(Data(kEfSn), Bytes{});
  EXPECT_EQ(Data(kEfMacAsSn), (Bytes{0xEF, 0xBE}));
}

TEST_F(CfgParse, SelfPowerOnLayoutThreeKeepsTheChipBits) {
  ASSERT_NO_FATAL_FAILURE(Chip(0x3101));
  std::uint8_t chipBits = 0;
  // The expected value is read from the simulated chip before the parse, which keeps the test
  // independent of the chip's power-up value.
  ASSERT_EQ(DirectRead(io_.get(), A(), kSpaceUsbByte, io_->RegMap.SwFeature, &chipBits, 1), 1);
  ASSERT_EQ(Parse("SELF_POWER = 01\n"), E_PG_SUCCESS) << Console();
  // On this layout SELF_POWER = 01 adds no bit of its own: the item equals what the chip reports,
  // and the enable request is still 0 after the parse.
  EXPECT_EQ(Data(kEfSwFeature), Bytes{chipBits});
  EXPECT_EQ(io_->SelfPowerEnableRequest, 0u);
}

// SW_FEATURE layouts 3 and above start from the chip's own value (the
// simulated chip powers up with a bit no item sets) and MAC_CLONE = 01 sets
// bit 0 and, on every model but 0x203, AUX bit 1 with it.
TEST_F(CfgParse, MacCloneOnLayoutThreeKeepsTheChipBitsAndSetsBitOne) {
  std::uint32_t tried = 0;
  for (std::uint32_t chip : {0x3101u, 0x3102u, 0x3103u, 0x3104u, 0x3105u, 0x3106u, 0x4101u, 0x4102u, 0x4103u}) {
    SCOPED_TRACE(chip);
    ASSERT_NO_FATAL_FAILURE(Chip(chip));
    const ChipCapabilities& c = io_->Caps;
    // Chips with an older layout, without MAC clone or with a forced one follow other rules and
    // are passed over. TearDown has to run before the continue as well, so that the next chip
    // starts fresh.
    if (c.HwSuppSwFeatureVer < 3 || !c.HwSuppMacClone || c.HwSuppMacCloneForced) {
      TearDown();
      continue;
    }
    ++tried;
    std::uint8_t chipBits = 0;
    ASSERT_EQ(DirectRead(io_.get(), A(), kSpaceUsbByte, io_->RegMap.SwFeature, &chipBits, 1), 1);
    // If the chip already had one of the low three bits set, the OR with 0x03 below could not show
    // that the parse set it.
    ASSERT_EQ(chipBits & 0x07, 0) << "the chip's own bits lie outside the items'";
    ASSERT_NE(chipBits, 0) << "a chip value of 0 cannot show that it is read";
    ASSERT_EQ(Parse("MAC_CLONE = 01\n"), E_PG_SUCCESS) << Console();
    EXPECT_EQ(Data(kEfSwFeature), Bytes{static_cast<std::uint8_t>(chipBits | 0x03)});
    TearDown();
  }
  // Without this the test would pass with nothing checked if the capability filter skipped the
  // whole list.
  EXPECT_GT(tried, 0u);
}

TEST_F(CfgParse, LanWakeWithoutSpiFlashLineIsRefusedOnVersionTwo) {
  ASSERT_NO_FATAL_FAILURE(Chip(0x3101));
  // LAN wake is valid by itself here; the parse fails because the file lacks the SPI flash line
  // that has to go with it. The expected text must match the console letter for letter.
  EXPECT_EQ(Parse("LAN_WAKE_EN = 01\n"), E_PG_CHECK_CFG_FILE);
  EXPECT_NE(Console().find("#0 Please check SPI_LASH_EN and LAN_WAKE_EN in configuration file!!!\n"),
            std::string::npos);
}

TEST_F(CfgParse, LanDisableClearsTheOtherModesTheFuseHas) {
  ASSERT_NO_FATAL_FAILURE(Chip(0x3101));
  NicHas(kEfLinkOk, {1});
  NicHas(kEfSpiFlashEn, {1});
  io_->LanCfgSetBits = 0x01;
  // The mask starts with bits that are not expected, so 0x0C proves that the function assigns it
  // and does not merely add to it.
  std::uint32_t mask = 0xFFFF;
  EXPECT_EQ(SetEfuseClearLanCfg(io_.get(), A(), &mask), E_PG_SUCCESS);
  EXPECT_EQ(mask, 0x0Cu);
  NicHas(kEfLanWakeEn, {0});  // a LAN wake item that is off resets what was found
  EXPECT_EQ(SetEfuseClearLanCfg(io_.get(), A(), &mask), E_PG_SUCCESS);
  EXPECT_EQ(mask, 0x0Cu);
}

TEST_F(CfgParse, SameIdPrefixCountsKnownEqualBytes) {
  ASSERT_NO_FATAL_FAILURE(Chip(0x3103));
  const Bytes id = {0x00, 0xE0, 0x4C, 0x11, 0x22, 0x33};
  // Only the data of the CFG copy is filled in; Present stays untouched, and the count works
  // without it.
  for (std::size_t i = 0; i < id.size(); ++i) io_->EfuseCfgTable[kEfNodeId].Data[i] = id[i];
  EXPECT_EQ(CountSameIdPrefix(io_.get(), kEfNodeId), 0);  // nothing known
  NicHas(kEfNodeId, id);
  EXPECT_EQ(CountSameIdPrefix(io_.get(), kEfNodeId), 6);
  // The count ends at the first byte that differs or is not known. A change in byte 5 leaves 5,
  // and an unknown byte 2 leaves 2 although bytes 3 and 4 still agree.
  io_->EfuseNicTable[kEfNodeId].Data[5] = 0x34;
  EXPECT_EQ(CountSameIdPrefix(io_.get(), kEfNodeId), 5);
  io_->EfuseNicTable[kEfNodeId].ByteKnown[2] = 0;
  EXPECT_EQ(CountSameIdPrefix(io_.get(), kEfNodeId), 2);
  EXPECT_EQ(CountSameIdPrefix(io_.get(), kEfVid), 0);
  // The serial number is counted over its full 13 bytes, so the limit is not the six bytes of a
  // node ID.
  NicHas(kEfSn, Bytes(13, 0x31));
  for (int i = 0; i < 13; ++i) io_->EfuseCfgTable[kEfSn].Data[i] = 0x31;
  EXPECT_EQ(CountSameIdPrefix(io_.get(), kEfSn), 13);
}

}  // namespace

namespace {

using namespace otp;
using namespace otptest;

// ---- the encoder's own rules ---------------------------------------------------------

class Encoder : public CfgParse {
 protected:
  // One changed item in the CFG copy, as the parse and the count leave it.
  void Item(std::uint8_t slot, const Bytes& data) {
    ItemSlot& s = io_->EfuseCfgTable[slot];
    s.Present = 1;
    s.Changed = 1;
    s.DataLength = static_cast<std::uint16_t>(data.size());
    for (std::size_t i = 0; i < data.size(); ++i) s.Data[i] = data[i];
  }
  // Reads the raw fuse from the start of the area-0 chain. A byte that nothing has been written to
  // reads as 0xFF, which is how a test sees that no record was added.
  Bytes Area(std::uint32_t n) {
    Bytes out;
    for (std::uint32_t i = 0; i < n; ++i) out.push_back(FuseAt(io_->Fuse.EfuseSkipByte + i));
    return out;
  }
};

TEST_F(Encoder, LinkOkAndLanDisableFollowTheLanConfigurationVersion) {
  ASSERT_NO_FATAL_FAILURE(Chip(0x3101));
  // The capability is overridden after the setup, which would otherwise fill it in for the chip.
  io_->Caps.HwSuppLanCfgVer = 0;
  Item(kEfLinkOk, {1});
  Item(kEfLanDis, {1});
  console_.Clear();
  EXPECT_EQ(WriteCfgToEfuse(io_.get(), A()), E_PG_SUCCESS);
  EXPECT_NE(Console().find("Skip writing LINK_OK to EFuse\n"), std::string::npos);
  // Both items are skipped and the write still succeeds, but only LINK_OK is reported; LAN_DIS
  // leaves no trace on the console. The first byte of the chain, still 0xFF, confirms that neither
  // was written.
  EXPECT_EQ(Console().find("LAN_DIS"), std::string::npos);
  EXPECT_EQ(Area(1), Bytes{0xFF});
}

TEST_F(Encoder, AppleLightningOffByForm) {
  for (std::uint8_t form : {1, 2}) {
    SCOPED_TRACE(form);
    ASSERT_NO_FATAL_FAILURE(Chip(0x3101));
    io_->Caps.HwSuppAppleLightning = form;
    Item(kEfAppleLightning, {0});
    EXPECT_EQ(WriteCfgToEfuse(io_.get(), A()), E_PG_SUCCESS) << Console();
    // Three header bytes and one data byte. Both forms address the same place and differ only in
    // the value that means off.
    EXPECT_EQ(Area(4), (Bytes{0x40, 0xCF, 0xDE, form == 1 ? std::uint8_t{0x64} : std::uint8_t{0x5A}}));
    TearDown();
  }
}

TEST_F(Encoder, LanWakeClearNeedsVersionTwoOrFour) {
  ASSERT_NO_FATAL_FAILURE(Chip(0x2001));
  console_.Clear();
  EXPECT_EQ(EfuseClearLanWake(io_.get(), A()), E_PG_EFUSE_LAN_CFG_ERROR);
  // The two messages are searched as one string, so nothing may be printed between them. On this
  // chip the version check fails before any fuse read.
  EXPECT_NE(Console().find("Efuse Clear Lan Cfg Lan Wake Enable\nEfuse Clear Lan Cfg Lan Wake Enable Failed !!!\n"),
            std::string::npos)
      << Console();
}

TEST_F(Encoder, ByteBudgetRoundsDwordsAndCountsTheNodeIdSuffix) {
  ASSERT_NO_FATAL_FAILURE(Chip(0x4001));
  ASSERT_EQ(io_->Fuse.EfuseDwordOnly, 1u);
  Item(kEfVersionInfo, {0x16, 0x02, 0x05, 0x04});
  // Starting from true shows that the function itself clears the flag on success.
  bool failed = true;
  EXPECT_EQ(CountEfuseProgramBytes(io_.get(), A(), &failed), 8);  // 4 + 3 rounded up
  EXPECT_FALSE(failed);
  ASSERT_NO_FATAL_FAILURE(Chip(0x3101));
  Item(kEfNodeId, {0x00, 0xE0, 0x4C, 0x12, 0x34, 0x56});
  NicHas(kEfNodeId, {0x00, 0xE0, 0x4C, 0x12, 0x34, 0x55});
  // Six data bytes and three header bytes make 9. The first five bytes agree with the fuse, so
  // only the last one is written, behind its header: 9 - 5 = 4.
  EXPECT_EQ(CountEfuseProgramBytes(io_.get(), A(), &failed), 4);  // 9 - 5
}

// A fuse that cannot be read is never taken for one without the record, nor
// for room: the clears and the budget end with the read failure.
TEST_F(Encoder, UnreadableFuseIsAReadFailure) {
  ASSERT_NO_FATAL_FAILURE(Chip(0x3101));
  Item(kEfVersionInfo, {0x16, 0x02, 0x05, 0x04});
  // From here on the simulated adapter no longer answers, so the walks over the fuse fail. The
  // setup and the item have to come first.
  ASSERT_EQ(Ctl("remove-after 0 0"), "ok");
  EXPECT_EQ(EfuseClearLinkOk(io_.get(), A()), E_PG_EFUSE_READ_FAIL);
  EXPECT_EQ(EfuseClearLanDisable(io_.get(), A()), E_PG_EFUSE_READ_FAIL);
  bool failed = false;
  // A count of 0 alone would look like nothing to program; the flag is what separates a failed
  // read from an empty job.
  EXPECT_EQ(CountEfuseProgramBytes(io_.get(), A(), &failed), 0);
  EXPECT_TRUE(failed);
}

// A failed read of the chip's MAC address ends the parse: neither the file's
// NODEID nor a zero address may be programmed in its place.
TEST_F(CfgParse, FailedChipAddressReadEndsTheParse) {
  ASSERT_NO_FATAL_FAILURE(Chip(0x3101));
  io_->NicmacFlag = 1;
  // The file is complete and valid, so the failure can only come from reading the address off the
  // chip, which the flag asks for.
  ASSERT_TRUE(plat::WriteFileAtomically(io_->Files.CfgFile, kHead + kTail, true));
  ASSERT_EQ(Ctl("remove-after 0 0"), "ok");
  console_.Clear();
  EXPECT_EQ(SetEFuseTableFromCfg(io_.get(), A()), PG_STATUS_REG_ACCESS);
}

// ---- the CFG copy from the EEPROM, through a test double of the EEPROM side ---------

struct EepromDouble {
  // The state is static because Table is installed as a plain function pointer and has no object
  // to reach it through. It outlives a test, so Use has to set it again each time.
  static inline Bytes nodeId;
  static inline std::uint32_t extPatch = 0;
  static inline int calls = 0;
  static PG_Status Table(QmIoRequest* io, PgAdapter*) {
    ++calls;
    for (ItemSlot& s : io->EepromNicTable) s = ItemSlot{};
    auto put = [&](std::size_t slot, const char* name, const Bytes& data) {
      ItemSlot& s = io->EepromNicTable[slot];
      // The name is what the copy goes by. The slot numbers here differ from the eFuse ones, so an
      // item without its keyword could not be matched.
      SetItemSlotName(s, name);
      s.Present = 1;
      s.DataLength = static_cast<std::uint16_t>(data.size());
      for (std::size_t i = 0; i < data.size(); ++i) s.Data[i] = data[i];
    };
    // The EEPROM numbers its slots its own way.
    put(3, "VID", {0x34, 0x12});
    put(7, "SW_FEATURE", {0x05});
    if (!nodeId.empty()) put(9, "NODEID", nodeId);
    if (extPatch) {
      put(0, "EXT_PATCH", {static_cast<std::uint8_t>(extPatch), 0, 0, 0});
    }
    return E_PG_SUCCESS;
  }
};

class FromEeprom : public CfgParse {
 protected:
  // Must run after Chip, since it changes the request that Chip sets up. It also refills the
  // double's node ID, so a test that wants another value sets it afterwards.
  void Use() {
    // Starts from the default operations and replaces only the EEPROM read. The request keeps a
    // pointer to this table, which is why it is a member of the fixture and not a local variable.
    ops_ = DefaultMediumOps();
    ops_.SetEepromOtpTable = &EepromDouble::Table;
    io_->MediumOpsTable = &ops_;
    io_->Caps.EepromPresent = 1;
    io_->EepromFound = 1;
    EepromDouble::calls = 0;
    EepromDouble::nodeId = {0x00, 0xE0, 0x4C, 0x0E, 0x0E, 0x01};
    EepromDouble::extPatch = 0;
  }
  MediumOps ops_{};
};

TEST_F(FromEeprom, ItemsComeOverByKeyword) {
  ASSERT_NO_FATAL_FAILURE(Chip(0x2001));
  Use();
  EXPECT_EQ(SetEFuseTableFromEeprom(io_.get(), A()), E_PG_SUCCESS) << Console();
  EXPECT_EQ(Data(kEfVid), (Bytes{0x34, 0x12}));
  EXPECT_EQ(Data(kEfNodeId), (Bytes{0x00, 0xE0, 0x4C, 0x0E, 0x0E, 0x01}));
  // Layout 1: docking bit 0, self power bit 1, MAC clone bit 2.
  EXPECT_EQ(Data(kEfDocking), Bytes{1});
  // SW_FEATURE 0x05 is binary 101, so bit 1 is clear. The item is stored with the value 0 instead
  // of being left out.
  EXPECT_EQ(Data(kEfSelfPower), Bytes{0});
  EXPECT_EQ(Data(kEfMacClone), Bytes{1});
}

TEST_F(FromEeprom, ManchgKeepsTheFuseAddress) {
  ASSERT_NO_FATAL_FAILURE(Chip(0x2001));
  Use();
  io_->ManchgFlag = 1;
  // The EEPROM offers 0E 0E 01 as the last three bytes, so AA AA AA in the result can only come
  // from the fuse.
  NicHas(kEfNodeId, {0x00, 0xE0, 0x4C, 0xAA, 0xAA, 0xAA});
  EXPECT_EQ(SetEFuseTableFromEeprom(io_.get(), A()), E_PG_SUCCESS);
  EXPECT_EQ(Data(kEfNodeId), (Bytes{0x00, 0xE0, 0x4C, 0xAA, 0xAA, 0xAA}));
  // Neither source: no NODEID at all.
  ASSERT_NO_FATAL_FAILURE(Chip(0x2001));
  Use();
  EepromDouble::nodeId.clear();
  EXPECT_EQ(SetEFuseTableFromEeprom(io_.get(), A()), E_PG_SUCCESS);
  EXPECT_EQ(Data(kEfNodeId), Bytes{});
}

TEST_F(FromEeprom, DifferingPatchContentIsRefused) {
  ASSERT_NO_FATAL_FAILURE(Chip(0x2001));
  Use();
  // The value is a bit mask: 0x02 selects the patch with index 1, the one whose lengths are made
  // to differ below, 4 bytes against 5.
  EepromDouble::extPatch = 0x02;
  io_->EfuseExtPatch[1].DataLength = 4;
  io_->EepromExtPatch[1].DataLength = 5;
  EXPECT_EQ(SetEFuseTableFromEeprom(io_.get(), A()), E_PG_CHECK_EXTEND_PATCH_CONTENT);
}

TEST_F(FromEeprom, WithoutAnEepromNothingIsRead) {
  ASSERT_NO_FATAL_FAILURE(Chip(0x2001));
  Use();
  io_->EepromFound = 0;
  EXPECT_EQ(SetEFuseTableFromEeprom(io_.get(), A()), E_PG_EEPROM_NOT_SUPPORT);
  // The refusal has to come before the EEPROM side is asked, not from its answer.
  EXPECT_EQ(EepromDouble::calls, 0);
  // The default EEPROM side has no EEPROM either.
  io_->MediumOpsTable = nullptr;
  // The flag is set again so that this refusal comes from the default operations and not from the
  // check tested above.
  io_->EepromFound = 1;
  EXPECT_EQ(SetEFuseTableFromEeprom(io_.get(), A()), E_PG_EEPROM_NOT_SUPPORT);
}

}  // namespace

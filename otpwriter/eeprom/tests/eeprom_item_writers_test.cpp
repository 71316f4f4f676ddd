// The EEPROM item writers on the simulated part: the records of each CFG
// item, the single items of the command line, the byte count and the version
// record.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "otpwriter/eeprom/eeprom_item_writers.h"
#include "otpwriter/eeprom/eeprom_nic.h"
#include "otpwriter/eeprom/eeprom_patch.h"
#include "otpwriter/eeprom/tests/eeprom_items_util.h"

namespace {

using namespace otp;
using namespace otptest;

// Runs the EEPROM item writers on a simulated part and checks the exact bytes, result codes and
// console or log texts they leave. A test blanks the part with Erased, fills CFG table slots with
// Item, runs the writers with WriteCfg, then reads the records back with Chain. All of it works on
// the fixture's io_ and console_, so Erased has to come first and capability or trace changes
// follow it. Some tests skip the CFG table and call the single-item, version record or byte count
// functions directly.
class ItemWriters : public EepromItems {
 protected:
  void Erased(std::uint32_t chip, const std::string& part = "93c56") {
    ASSERT_NO_FATAL_FAILURE(Chip(chip, 0, 4, part));
    io_->MsgMask &= ~kMsgTrace;
    // Read only after Chip, since the size depends on the part just chosen. Trace is off by now
    // because some tests compare the whole console text.
    const std::uint32_t size = io_->EepromSize;
    Put(0, Bytes(size, 0xFF));
  }
  // Fills the CFG table only; nothing reaches the part until a writer runs.
  void Item(std::uint8_t slot, const Bytes& data) {
    Store(io_->EepromCfgTable[slot], data.data(), static_cast<std::uint16_t>(data.size()));
  }
  PG_Status WriteCfg() {
    console_.Clear();
    return WriteCfgToEeprom(io_.get(), A());
  }
  // The chain bytes from 8, up to and including the end marker.
  Bytes Chain() {
    // Stops at the first 0xFF, even one inside a record's data, so the expected chains hold 0xFF
    // only as their last byte. With no 0xFF before the usable end, the whole area comes back.
    const Bytes all = Part(8, io_->EepromUsableEnd - 8u);
    Bytes out;
    for (std::uint8_t b : all) {
      out.push_back(b);
      if (b == 0xFF) break;
    }
    return out;
  }
};

TEST_F(ItemWriters, RecordsOfEachItem) {
  struct Case {
    std::uint32_t chip;
    std::uint8_t slot;
    Bytes data;
    Bytes chain;      // the records, then the end marker
    // Null means the item prints no line, and the console must then hold the heading alone.
    const char* line;
  };
  // In the 0x20 and 0x40 records the low five bits of the first byte are the data length less one,
  // and the register follows high byte first: 23 E8 18 is four bytes at 0xE818. The 0x80 records
  // carry two data bytes in the reverse of the item's order, so E1 0D goes out as 0D E1.
  const Case cases[] = {
      {0x2001, kEeLpmBeslEn, {1}, {0x40, 0xD4, 0x20, 0xF0, 0x40, 0xC0, 0xBC, 0x06, 0xFF}, " Write LPM_BESL_EN to EEPROM\n"},
      {0x2001, kEeBosDescSuperspeed, {1}, {0x40, 0xC0, 0xB6, 0x16, 0x40, 0xC0, 0xB8, 0x02, 0xFF},
       " Write BOS_DESC_SUPERSPEED to EEPROM\n"},
      {0x3101, kEeGphyFlowCtrl, {0xE1, 0x0D}, {0x80, 0xA4, 0x08, 0x0D, 0xE1, 0xFF}, " Write GPHY_FLOW_CTRL to EEPROM\n"},
      {0x3101, kEeVersionInfo, {0x16, 0x02, 0x05, 0x04}, {0x23, 0xE8, 0x18, 0x16, 0x02, 0x05, 0x04, 0xFF},
       " Write VERSION_INFO to EEPROM\n"},
      {0x4101, kEeVersionInfo, {0x16, 0x02, 0x05, 0x04}, {0x23, 0xD3, 0xA0, 0x16, 0x02, 0x05, 0x04, 0xFF},
       " Write VERSION_INFO to EEPROM\n"},
      {0x3001, kEeLanDis, {1}, {0x40, 0xD8, 0x02, 0x01, 0xFF}, "Write EEPROM_LAN_DIS to EEPROM\n"},
      {0x3101, kEeLanDis, {1}, {0xFF}, nullptr},  // LAN configuration version 2: no record, no line
      {0x3101, kEeCtapShort, {0x40, 0x08}, {0x80, 0xA4, 0x32, 0x08, 0x40, 0xFF}, " Write CTAPSHORT to EEPROM\n"},
      {0x3101, kEeEcmFlowCtrl, {1}, {0x40, 0xCF, 0xEE, 0x04, 0xFF}, " Write ECM_FLOW_CTRL to EEPROM\n"},
  };
  for (const Case& c : cases) {
    // The slot is a uint8_t, which would print as a character without the int cast.
    SCOPED_TRACE(testing::Message() << std::hex << c.chip << " slot " << std::dec << int(c.slot));
    ASSERT_NO_FATAL_FAILURE(Erased(c.chip));
    Item(c.slot, c.data);
    EXPECT_EQ(WriteCfg(), E_PG_SUCCESS) << Console();
    // Erased left 0xFF here, so WriteCfg itself puts these two bytes in, even when the item gives
    // no record.
    EXPECT_EQ(Part(0, 2), (Bytes{0x29, 0x81}));
    EXPECT_EQ(Chain(), c.chain);
    if (c.line) {
      EXPECT_NE(Console().find(c.line), std::string::npos) << Console();
    } else {
      EXPECT_EQ(Console(), "---Write Cfg file to EEPROM---\n");
    }
    Clean();
    // gtest calls TearDown once more after the test body, so it has to bear repeated calls.
    TearDown();
  }
}

TEST_F(ItemWriters, LongStringsAndTheirRoom) {
  ASSERT_NO_FATAL_FAILURE(Erased(0x3001));
  const std::uint16_t reg = io_->RegMap.Manufacture;
  // A string descriptor of 34 bytes: length, type 3, then 16 UTF-16 characters whose high bytes
  // stay zero.
  Bytes text(34, 0x00);
  text[0] = 34;
  text[1] = 0x03;
  for (std::size_t i = 2; i < 34; i += 2) text[i] = 'a';
  Item(kEeManufacture, text);
  EXPECT_EQ(WriteCfg(), E_PG_SUCCESS) << Console();
  // A record holds at most 32 data bytes, so the text is split: 0x5F is 0x40 | 31 for the first 32
  // bytes, 0x41 is 0x40 | 1 for the last two, 32 registers further on.
  const Bytes first = Bytes{0x5F, static_cast<std::uint8_t>(reg >> 8), static_cast<std::uint8_t>(reg)} +
                      Bytes(text.begin(), text.begin() + 32);
  const std::uint16_t second = static_cast<std::uint16_t>(reg + 32);
  const Bytes rest = Bytes{0x41, static_cast<std::uint8_t>(second >> 8), static_cast<std::uint8_t>(second)} +
                     Bytes(text.begin() + 32, text.end());
  EXPECT_EQ(Chain(), first + rest + Bytes{0xFF});
  // Without room for both records nothing of the string is written.
  ASSERT_NO_FATAL_FAILURE(Erased(0x3001, "93c46"));
  // The end marker now sits at 88. The two records need 35 + 5 = 40 bytes and would end at 128,
  // past this part's usable end of 122.
  Put(8, Bytes(80, 0x00));
  Item(kEeManufacture, text);
  EXPECT_EQ(WriteCfg(), E_PG_EEPROM_FULL);
  EXPECT_NE(Console().find(" Write MANUFACTURE to EEPROM failed! Not enough EEPROM space.\n"), std::string::npos)
      << Console();
  EXPECT_EQ(Part(88, 2), (Bytes{0xFF, 0xFF}));
  Clean();
}

TEST_F(ItemWriters, GroupAddressIsRefused) {
  ASSERT_NO_FATAL_FAILURE(Erased(0x3101));
  // Bit 0 of the first octet marks an Ethernet group address, and 0x01 has it set.
  Item(kEeNodeId, {0x01, 0xE0, 0x4C, 0x11, 0x22, 0x33});
  Mark();
  EXPECT_EQ(WriteCfg(), E_PG_EEPROM_CONTENT_ERROR);
  // The "Write NODEID" line comes before the check, so seeing it does not mean that anything was
  // written.
  EXPECT_NE(Console().find(" Write NODEID to EEPROM\nEEPROM CFG NODEID Error!!!\n"), std::string::npos);
  EXPECT_EQ(Part(2, 6), Bytes(6, 0xFF));
  Clean();
}

TEST_F(ItemWriters, ConsoleAndLogTexts) {
  ASSERT_NO_FATAL_FAILURE(Erased(0x3001));
  Item(kEeGphyGbcr, {0x00, 0x02});
  // 0x07 sets all three feature bits, so each of the three sub-items has to appear.
  Item(kEeSwFeature, {0x07});
  // Undoes the mask that Erased set, so it must stay after that call.
  io_->MsgMask |= kMsgTrace;
  EXPECT_EQ(WriteCfg(), E_PG_SUCCESS) << Console();
  const std::string out = Console();
  const std::string log = Log();
  // Console and log word the same events differently, in the item's name and in spaces against
  // tabs, so each has its own expected text.
  EXPECT_NE(out.find(" Write GPHY_GBCR to EEPROM\n"), std::string::npos) << out;
  EXPECT_NE(log.find(" Write EFUSE_GPHY_GBCR to EEPROM\n"), std::string::npos) << log;
  // Layout 2: docking bit 2, self power bit 1, MAC clone bit 0.
  EXPECT_NE(out.find(" Write SW_FEATURE to EEPROM\n#0  CheckPGDockingEnable...\n#0  CheckPGSelfPowerEnable...\n#0  "
                     "CheckPGMacCloneEnable...\n  Write DOCKING to EEPROM\n  Write SELF_POWER to EEPROM\n Write "
                     "MAC_CLONE to EEPROM\n"),
            std::string::npos)
      << out;
  EXPECT_NE(log.find("#0 CheckPGDockingEnable...\n"), std::string::npos);
  EXPECT_NE(log.find("\tWrite DOCKING to EEPROM\n\tWrite SELF_POWER to EEPROM\n"), std::string::npos) << log;
  Clean();
}

// "/vidpid" on a chip that writes the IDs through the mailbox.
TEST_F(ItemWriters, SingleItemsOfTheCommandLine) {
  ASSERT_NO_FATAL_FAILURE(Erased(0x3101));
  io_->Caps.HwSuppVidPidMailbox = 1;
  std::strcpy(io_->VidText, "1234");
  std::strcpy(io_->PidText, "5678");
  // The single-item writer compares with the NIC table this call fills from the part. It finds no
  // IDs yet, so both get written; without the second call further down, the "Same" lines could not
  // be expected.
  ASSERT_EQ(SetEepromTableFromNic(io_.get(), A()), E_PG_SUCCESS);
  console_.Clear();
  EXPECT_EQ(WriteOtpData2Eeprom(io_.get(), A(), kEeVid), E_PG_SUCCESS) << Console();
  EXPECT_EQ(WriteOtpData2Eeprom(io_.get(), A(), kEePid), E_PG_SUCCESS) << Console();
  // Two records of eight data bytes each (0x27 is 0x20 | 7). VID 1234 takes the first two data
  // bytes as 34 12, PID 5678 the next two as 78 56, and the unused pair is zero.
  EXPECT_EQ(Chain(), (Bytes{0x27, 0xEA, 0x08, 0x34, 0x12, 0x00, 0x00, 0x50, 0xC0, 0x83, 0x00, 0x27, 0xEA, 0x08,
                            0x00, 0x00, 0x78, 0x56, 0x50, 0xC0, 0x8C, 0x00, 0xFF}));
  EXPECT_NE(Console().find(" Write VID to EEPROM\n"), std::string::npos);
  // The same IDs again: nothing is written.
  ASSERT_EQ(SetEepromTableFromNic(io_.get(), A()), E_PG_SUCCESS);
  console_.Clear();
  Mark();
  EXPECT_EQ(WriteOtpData2Eeprom(io_.get(), A(), kEeVid), E_PG_SUCCESS);
  EXPECT_EQ(WriteOtpData2Eeprom(io_.get(), A(), kEePid), E_PG_SUCCESS);
  EXPECT_NE(Console().find(" Same VID exist!!!\n"), std::string::npos) << Console();
  EXPECT_NE(Console().find(" Same PID exist!!!\n"), std::string::npos);
  // 11 + 11 bytes of records and the end marker: nothing was appended.
  EXPECT_EQ(Chain().size(), 23u);
  EXPECT_EQ(WriteOtpData2Eeprom(io_.get(), A(), kEeLedSelCfg), E_PG_WINDOWS_FAILED);
  Clean();
}

// The version record goes in only while its end stays short of the usable end
// E: an end marker at E - 8 takes it, one at E - 7 is full.
TEST_F(ItemWriters, VersionRecordBoundaryAtTheUsableEnd) {
  const Bytes ours = {0x23, 0xE8, 0x18, 0x16, 0x02, 0x05, 0x04};
  struct Case {
    std::uint32_t endMarker;
    PG_Status rc;
  };
  // The record is seven bytes long: 114 + 7 = 121 is below 122 and goes in, 115 + 7 = 122 is not.
  for (const Case c : {Case{114, E_PG_SUCCESS}, Case{115, E_PG_EEPROM_FULL}}) {
    SCOPED_TRACE(c.endMarker);
    ASSERT_NO_FATAL_FAILURE(Erased(0x3001, "93c46"));
    // The end markers in the cases are worked out from this value.
    ASSERT_EQ(io_->EepromUsableEnd, 122u);
    // Zero bytes are not records, but the search for the end marker walks past them, which lets
    // the test place the marker at will.
    Put(8, Bytes(c.endMarker - 8, 0x00));
    EXPECT_EQ(WritePGVersionToEeprom(io_.get(), A()), c.rc) << Console();
    EXPECT_EQ(Part(c.endMarker, 7), c.rc == E_PG_SUCCESS ? ours : Bytes(7, 0xFF));
    Clean();
  }
}

TEST_F(ItemWriters, VersionRecordOnlyWhenTheLastDiffers) {
  ASSERT_NO_FATAL_FAILURE(Erased(0x3101));
  const Bytes older = {0x23, 0xE8, 0x18, 0x15, 0x02, 0x05, 0x04};
  const Bytes ours = {0x23, 0xE8, 0x18, 0x16, 0x02, 0x05, 0x04};
  Holds(older);
  EXPECT_EQ(WritePGVersionToEeprom(io_.get(), A()), E_PG_SUCCESS);
  // The older record stays and the new one goes behind it. The next call finds its own version
  // last and leaves the chain alone.
  EXPECT_EQ(Chain(), older + ours + Bytes{0xFF});
  EXPECT_EQ(WritePGVersionToEeprom(io_.get(), A()), E_PG_SUCCESS);
  EXPECT_EQ(Chain(), older + ours + Bytes{0xFF});
  // No room: strictly less than the usable end is needed.
  ASSERT_NO_FATAL_FAILURE(Erased(0x3001, "93c46"));
  Put(8, Bytes(108, 0x00));  // end marker at 116: 116 + 7 = 123 > 122
  console_.Clear();
  EXPECT_EQ(WritePGVersionToEeprom(io_.get(), A()), E_PG_EEPROM_FULL);
  EXPECT_NE(Console().find("#0 Write EEPROM PG version Fail. Eeprom is full!!!\n#0 Write EEPROM PG version Fail.\n"),
            std::string::npos)
      << Console();
  // The part is still full, yet the result turns to success: with this capability the record is
  // skipped before room matters.
  io_->Caps.HwSuppVidPidOnly = 1;
  console_.Clear();
  EXPECT_EQ(WritePGVersionToEeprom(io_.get(), A()), E_PG_SUCCESS);
  EXPECT_NE(Console().find("#0 Skip PG version info to EEPROM!!!\n#0 Current PG verison is 2.22(1.029)\n"),
            std::string::npos);
  Clean();
}

TEST_F(ItemWriters, ProgramByteCount) {
  ASSERT_NO_FATAL_FAILURE(Erased(0x3101));
  Item(kEeNodeId, {0, 1, 2, 3, 4, 5});   // counted in the 8
  Item(kEeVid, {0x34, 0x12});           // 2 + 3
  Item(kEeManufacture, Bytes(34, 'a'));  // 34 + 6
  Item(kEeLpmBeslEn, {1});              // 2 x 1 + 6
  Item(kEeGphyGbcr, {0, 2});            // 5
  Item(kEeLanDisEepType, {2});          // not counted
  Item(kEeLinkCapa, {6});               // nothing
  console_.Clear();
  const std::uint16_t bytes = CountEepromProgramBytes(io_.get());
  const std::uint16_t patches = CountEepromPatchBytes(io_.get());
  // Every record adds three bytes to its data: MANUFACTURE takes two records, 34 + 6 = 40, and
  // LPM_BESL_EN two of one byte, 8. With the 8 bytes ahead of the chain, that is 66 on top of the
  // chip's patches, which are counted separately.
  EXPECT_EQ(bytes, patches + 8 + 5 + 40 + 8 + 5);
  EXPECT_NE(Console().find("Program " + std::to_string(bytes) + " Bytes to EEPROM.\n"), std::string::npos);
  Clean();
}

}  // namespace

// The chip-side parser and display on fixture fuses: each test lays a record
// chain into the expected image (or into the simulated fuse where the parser
// writes) and reads what the NIC copy and the EFUSE_ lines become.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "otpwriter/chip/catalogue.h"
#include "otpwriter/core/cut_note.h"
#include "otpwriter/core/ext_patch.h"
#include "otpwriter/core/otp_record.h"
#include "otpwriter/core/tests/formats_util.h"
#include "otpwriter/core/tests/test_util.h"
#include "otpwriter/efuse/fuse_access.h"
#include "otpwriter/efuse/fuse_dump.h"
#include "otpwriter/efuse/item_table.h"
#include "otpwriter/efuse/nic_parser.h"
#include "otpwriter/efuse/tests/media_test_util.h"

namespace {

using namespace otp;
using Bytes = std::vector<std::uint8_t>;

Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Records of the chain.
Bytes Pla(std::uint16_t reg, const Bytes& data) {
  Bytes r = {static_cast<std::uint8_t>(0x20 | (data.size() - 1)), static_cast<std::uint8_t>(reg >> 8),
             static_cast<std::uint8_t>(reg)};
  return r + data;
}
Bytes Usb(std::uint16_t reg, const Bytes& data) {
  Bytes r = Pla(reg, data);
  r[0] = static_cast<std::uint8_t>(0x40 | (data.size() - 1));
  return r;
}
Bytes Gphy(std::uint16_t reg, std::uint16_t value) {
  return {0x80, static_cast<std::uint8_t>(reg >> 8), static_cast<std::uint8_t>(reg),
          static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
}

// A run record for a chip and model with the chain laid into the expected
// image from the chain start; the parse reads it without the fuse.
class Parser : public ::testing::Test {
 protected:
  void Chip(std::uint32_t chip, std::uint32_t model = 0) {
    io_.reset(new QmIoRequest{});
    io_->MsgMask = 22;
    io_->CurChipType = chip;
    io_->CurChipName = model;
    const ChipInfo* info = FindChip(chip);
    ASSERT_NE(info, nullptr);
    io_->CurChipFamily = info->family;
    a_ = &io_->Adapter[0];
    a_->ChipFamily = info->family;
    a_->USBNicChipType = chip;
    ResetIoRequest(io_.get());
    io_->CurChipType = chip;
    io_->CurChipName = model;
    io_->CurChipFamily = info->family;
    InitHwParaByChip(io_.get());
    FillDefaultCfg(chip, model, &io_->DefaultCfg);
    ResetFuseState(io_.get());
    InitEfuseItemTable(io_.get());
    console_.Clear();
  }
  void Lay(const Bytes& chain) {
    std::uint8_t* e = ExpectedFuseImage(io_.get());
    for (std::size_t i = 0; i < chain.size(); ++i) e[io_->Fuse.EfuseSkipByte + i] = chain[i];
  }
  PG_Status Parse(const Bytes& chain) {
    Lay(chain);
    return SetEFuseTableFromNic(io_.get(), a_, 0);
  }
  const ItemSlot& Item(std::uint8_t slot) { return io_->EfuseNicTable[slot]; }
  // The slot's present field by value (the slots are packed: no reference binds to it).
  std::uint32_t Present(std::uint8_t slot) { return io_->EfuseNicTable[slot].Present; }
  Bytes Data(std::uint8_t slot) { return Bytes(Item(slot).Data, Item(slot).Data + Item(slot).DataLength); }
  std::string Console() { return console_.Text(); }
  std::unique_ptr<QmIoRequest> io_;
  PgAdapter* a_ = nullptr;
  otptest::CapturedConsole console_;
};

TEST_F(Parser, BlankFuseHasNoItem) {
  ASSERT_NO_FATAL_FAILURE(Chip(0x3101));
  EXPECT_EQ(Parse({}), 0u);
  for (std::uint32_t s = 0; s < kEfuseItemSlots; ++s) EXPECT_EQ(Present(static_cast<std::uint8_t>(s)), 0u) << s;
  console_.Clear();
  EXPECT_EQ(ShowNicEfuseTable(io_.get()), 0u);
  EXPECT_EQ(Console(), "EFuse PG Version(CFG Version) = N/A\n");
}

TEST_F(Parser, TwoNodeIdRecordsMergeAndTheLastWins) {
  ASSERT_NO_FATAL_FAILURE(Chip(0x3101));
  EXPECT_EQ(Parse(Pla(0xC000, {0x00, 0xE0, 0x4C, 0x11, 0x22, 0x33}) + Pla(0xC003, {0x44, 0x55, 0x66}) +
                  Usb(0xD842, {0x01}) + Usb(0xD842, {0x00})),
            0u);
  EXPECT_EQ(Data(kEfNodeId), (Bytes{0x00, 0xE0, 0x4C, 0x44, 0x55, 0x66}));
  EXPECT_EQ(Data(kEfMdiSwap), Bytes{0x00});
}

TEST_F(Parser, ExternalPatchIsConsumedWhole) {
  ASSERT_NO_FATAL_FAILURE(Chip(0x3101));
  const Bytes patch = Pla(0xC000, {0x00, 0xE0, 0x4C, 0x11, 0x22, 0x33}) + Usb(0xD842, {0x01});
  ExtPatchSlot& slot = io_->EfuseExtPatch[3];
  BuildPatchImage(slot, nullptr, 0x00000200, patch.data(), static_cast<std::uint16_t>(patch.size()));
  slot.CmdTypeTag = kOtpPlaAccess;
  slot.CmdAddressTag = 0xC000;
  slot.CmdLengthTag = 6;
  slot.Applies = 1;
  io_->MsgMask |= kMsgDetail;
  EXPECT_EQ(Parse(patch + Usb(0xD841, {0x07})), 0u);
  EXPECT_EQ(Present(kEfNodeId), 0u);
  EXPECT_EQ(Present(kEfMdiSwap), 0u);
  EXPECT_EQ(Data(kEfExtPatch), (Bytes{0x00, 0x02, 0x00, 0x00}));
  EXPECT_EQ(Data(kEfTxPolSwap), Bytes{0x07});
  EXPECT_NE(Console().find("#0 HitPatchNum = 3\n"), std::string::npos);
  console_.Clear();
  EXPECT_EQ(ShowNicEfuseTable(io_.get()), 0u);
  EXPECT_NE(Console().find("EFUSE_EXT_PATCH = 00 00 02 00\n"), std::string::npos);
  // The same bytes with one byte changed are no patch: they are items.
  ASSERT_NO_FATAL_FAILURE(Chip(0x3101));
  BuildPatchImage(io_->EfuseExtPatch[3], nullptr, 0x200, patch.data(), static_cast<std::uint16_t>(patch.size()));
  io_->EfuseExtPatch[3].CmdTypeTag = kOtpPlaAccess;
  io_->EfuseExtPatch[3].CmdAddressTag = 0xC000;
  io_->EfuseExtPatch[3].CmdLengthTag = 6;
  io_->EfuseExtPatch[3].Applies = 1;
  Bytes other = patch;
  other[8] = 0x34;
  EXPECT_EQ(Parse(other), 0u);
  EXPECT_EQ(Present(kEfExtPatch), 0u);
  EXPECT_EQ(Data(kEfNodeId), (Bytes{0x00, 0xE0, 0x4C, 0x11, 0x22, 0x34}));
}

TEST_F(Parser, IndirectWriteFillsVidAndPid) {
  ASSERT_NO_FATAL_FAILURE(Chip(0x2002, 0x0006));  // an ID-only model: IDs by indirect write
  ASSERT_EQ(io_->Caps.HwSuppVidPidMailbox, 1u);
  const Bytes both = Pla(0xEA08, {0xEF, 0x17, 0x34, 0x12, 0x50, 0xC0, 0x8F, 0x00});
  const Bytes bcd = Pla(0xEA08, {0x00, 0x31, 0x00, 0x00, 0x54, 0xC0, 0x83, 0x00});
  EXPECT_EQ(Parse(both + bcd), 0u);
  EXPECT_EQ(Item(kEfVid).Value[0] | Item(kEfVid).Value[1] << 8, 0x17EF);
  EXPECT_EQ(Item(kEfPid).Value[0] | Item(kEfPid).Value[1] << 8, 0x1234);
  EXPECT_EQ(Item(kEfBcdDevice).Value[0] | Item(kEfBcdDevice).Value[1] << 8, 0x3100);
  EXPECT_EQ(Item(kEfVid).DataLength, 8u);
  console_.Clear();
  ShowNicEfuseTable(io_.get());
  EXPECT_NE(Console().find("EFUSE_VID = 17 EF\nEFUSE_PID = 12 34\n"), std::string::npos) << Console();
  EXPECT_NE(Console().find("EFUSE_BCD_DEVICE = 31 00\n"), std::string::npos);
  // One-byte records at the ID registers are hardware settings on such a chip.
  ASSERT_NO_FATAL_FAILURE(Chip(0x2002, 0x0006));
  EXPECT_EQ(Parse(Usb(io_->RegMap.Vid, {0xEF})), 0u);
  EXPECT_EQ(Present(kEfVid), 0u);
}

TEST_F(Parser, StringRecordsAtEveryOffset) {
  ASSERT_NO_FATAL_FAILURE(Chip(0x4001));
  const std::uint16_t m = io_->RegMap.Manufacture;
  ASSERT_NE(m, 0);
  EXPECT_EQ(Parse(Usb(m, {0xFF, 0x0A, 0x03, 'Q', 'M'}) + Usb(static_cast<std::uint16_t>(m + 33), {'X', 'Y'})), 0u);
  EXPECT_EQ(Item(kEfManufacture).DataLength, 35u);
  EXPECT_EQ(Item(kEfManufacture).Data[33], 'X');
  EXPECT_EQ(Item(kEfManufacture).Data[34], 'Y');
  ASSERT_NO_FATAL_FAILURE(Chip(0x4001));
  EXPECT_EQ(Parse(Usb(m, {0xFF, 0x0A, 0x03, 'Q', 'M', 'L', 'A'})), 0u);
  console_.Clear();
  ShowNicEfuseTable(io_.get());
  EXPECT_NE(Console().find("EFUSE_MANUFACTURE = QMLA\n"), std::string::npos) << Console();
}

TEST_F(Parser, LinkCapabilityFromGbcrAndAnar) {
  struct Row {
    std::uint32_t chip;
    Bytes chain;
    PG_Status result;
    int capa;  // -1: absent
    const char* error;
  };
  const Row rows[] = {
      {0x3101, Gphy(0xA412, 0x0200), 0, 6, nullptr},
      {0x3101, Gphy(0xA412, 0x0000) + Gphy(0xA408, 0x01E1), 0, 4, nullptr},
      {0x3101, Gphy(0xA412, 0x0000) + Gphy(0xA408, 0x0DE1), 0, 4, nullptr},
      {0x3101, Gphy(0xA412, 0x0000) + Gphy(0xA408, 0x0C61), 0, 2, nullptr},
      {0x3101, Gphy(0xA412, 0x0000), 0, -1, nullptr},
      {0x3101, Gphy(0xA412, 0x0100), 84, -1, "Parsing EFUSE_GPHY_GBCR Error!!!\n"},
      {0x3101, Gphy(0xA412, 0x0000) + Gphy(0xA408, 0x01E0), 84, -1, "Parsing EFUSE_LINK_CAPA Error!!!\n"},
      {0x3101, Gphy(0xA408, 0x01E1), 0, -1, nullptr},
      {0x2002, Gphy(0xA408, 0x01E1), 0, 4, nullptr},
      {0x2002, Gphy(0xA408, 0x0061), 0, 2, nullptr},
      {0x2002, Gphy(0xA408, 0x0262), 84, -1, "Parsing EFUSE_GPHY_FLOW_CTRL Error!!!\n"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.chip);
    ASSERT_NO_FATAL_FAILURE(Chip(r.chip));
    EXPECT_EQ(Parse(r.chain), r.result);
    if (r.capa < 0) {
      EXPECT_EQ(Present(kEfLinkCapa), 0u);
    } else {
      EXPECT_EQ(Data(kEfLinkCapa), Bytes{static_cast<std::uint8_t>(r.capa)});
    }
    if (r.error) {
      EXPECT_NE(Console().find(r.error), std::string::npos) << Console();
    }
  }
}

TEST_F(Parser, VersionRecordAgainstTheTool) {
  struct Row {
    Bytes data;
    std::uint32_t nchkver;
    PG_Status result;
    const char* shown;
    const char* absent;
  };
  const Row rows[] = {
      {{0x16, 0x02, 0x05, 0x04}, 0, 0, " V2.22(1.029) ", "Please update"},
      {{0x16, 0x02, 0x06, 0x04}, 0, 75, "Nic CFG verion  = 1030,Otptool CFG verion  = 1029\n", nullptr},
      {{0x16, 0x02, 0x06, 0x04}, 1, 0, "Please update Otptool !!!\n", nullptr},
      {{0x17, 0x02, 0x05, 0x04}, 0, 0, "Prefer to update Otptool !!!\n", "Please update"},
      {{0x16, 0x02, 0x0F, 0x27}, 0, 75, "Nic CFG verion  = 9999,Otptool CFG verion  = 1029\n", "is unfinished"},
      {{0x16, 0x02, 0x0A, 0xFF}, 0, 75, "PG version record at 0x0000 may be unfinished, its write note is missing",
       "Please update"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.shown);
    ASSERT_NO_FATAL_FAILURE(Chip(0x3101));
    io_->NchkverFlag = r.nchkver;
    EXPECT_EQ(Parse(Pla(0xE818, r.data)), r.result);
    ShowNicEfuseTable(io_.get());
    EXPECT_NE(Console().find(r.shown), std::string::npos) << Console();
    if (r.absent) {
      EXPECT_EQ(Console().find(r.absent), std::string::npos) << Console();
    }
    EXPECT_EQ(io_->NicCfgVersion, r.data[2] | r.data[3] << 8);
  }
  // The log carries its own wording of the version line.
  ASSERT_NO_FATAL_FAILURE(Chip(0x3101));
  std::FILE* log = std::tmpfile();
  io_->LogStream = log;
  EXPECT_EQ(Parse(Pla(0xE818, {0x16, 0x02, 0x06, 0x04})), 75u);
  EXPECT_NE(otptest::ReadAll(log).find("Nic CFG version = 1030,Otptool CFG verion  = 1029\n"), std::string::npos);
  std::fclose(log);
}

// A version record whose write this tool's note shows cut off names no newer
// tool: the read leaves it out and says so. The same bytes without the note
// stand as written (75), named as a record that may be unfinished, not as a
// newer tool's: a CFG version 0xFFxx is what a cut leaves.
TEST_F(Parser, CutVersionRecordIsNoNewerToolOnlyWithTheWritesNote) {
  const otptest::InTempFolder here;  // the notes go to the tool's folder
  const Bytes whole = Pla(0xE818, {0x16, 0x02, 0x05, 0x04});
  const Bytes rows[] = {{0x16, 0x02, 0xFF, 0xFF}, {0x16, 0x02, 0x05, 0xFF}, {0x16, 0xFF, 0xFF, 0xFF},
                        {0xFF, 0xFF, 0xFF, 0xFF}};
  for (const Bytes& data : rows) {
    for (const bool noted : {true, false}) {
      SCOPED_TRACE(::testing::PrintToString(data) + (noted ? " noted" : " no note"));
      ASSERT_NO_FATAL_FAILURE(Chip(0x3101));
      const WriteNote note(io_.get(), a_, NoteMedium::kEfuse);
      if (noted) {
        ASSERT_TRUE(note.Put(Bytes(kEfuseImageSize, 0xFF), io_->Fuse.EfuseSkipByte, whole.data(), whole.size()));
      }
      const PG_Status rc = Parse(Pla(0xE818, data));
      note.Drop();
      EXPECT_EQ(rc, noted ? 0u : 75u) << Console();
      EXPECT_EQ(Console().find("Please update Otptool"), std::string::npos) << Console();
      EXPECT_NE(Console().find(noted ? "PG version record at 0x0000 is unfinished !!!"
                                     : "PG version record at 0x0000 may be unfinished, its write note is missing"),
                std::string::npos)
          << Console();
      EXPECT_EQ(Present(kEfVersionInfo), noted ? 0u : 1u);
      EXPECT_EQ(io_->NicCfgVersion, noted ? 0u : static_cast<unsigned>(data[2] | data[3] << 8));
    }
  }
}

// The chain's last record that this tool's note shows cut off while it was
// burned is no data of the chip: a read leaves it out (nothing written) and
// says so, for the fuse's own jobs and an EEPROM job alike. Without the note
// the same bytes stand as written: unknown content ends the parse, a
// recognised register passes; so does a record the note names whole or with
// other bytes, and a record that something follows.
TEST_F(Parser, CutLastRecordIsLeftOutOnlyWithTheWritesNote) {
  const otptest::InTempFolder here;  // the notes go to the tool's folder
  struct Row {
    Bytes chain;
    Bytes written;  // the noted write at the chain start; empty: no note
    std::uint32_t target;
    PG_Status result;
    bool cut;
  };
  const Bytes pla = {0x23, 0xE8, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  const Bytes plaWhole = {0x23, 0xE8, 0x22, 0x01, 0x02, 0x03, 0x04};
  const Bytes uphy = {0x60, 0x30, 0xFF, 0xFF};
  const Bytes uphyWhole = {0x60, 0x30, 0x12, 0x34};
  const Row rows[] = {
      {pla, plaWhole, kTargetEfuse, E_PG_SUCCESS, true},
      {uphy, uphyWhole, kTargetEfuse, E_PG_SUCCESS, true},
      {pla, plaWhole, kTargetEeprom, E_PG_SUCCESS, true},
      {uphy, uphyWhole, kTargetEeprom, E_PG_SUCCESS, true},
      {pla, {}, kTargetEfuse, E_PG_EFUSE_CONFIG, false},
      {uphy, {}, kTargetEfuse, E_PG_SUCCESS, false},
      {pla, {}, kTargetEeprom, E_PG_EFUSE_CONFIG, false},
      {uphy, uphy, kTargetEfuse, E_PG_SUCCESS, false},
      {uphy, {0x60, 0x07, 0x12, 0x34}, kTargetEfuse, E_PG_SUCCESS, false},
      {uphy + Pla(0xDD90, {0xA9, 0x0D}), uphyWhole, kTargetEfuse, E_PG_SUCCESS, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(::testing::PrintToString(r.chain) + " written " + ::testing::PrintToString(r.written) + " target " +
                 std::to_string(r.target));
    ASSERT_NO_FATAL_FAILURE(Chip(0x3101));
    io_->PgTarget = r.target;
    const WriteNote note(io_.get(), a_, NoteMedium::kEfuse);
    if (!r.written.empty()) {
      ASSERT_TRUE(
          note.Put(Bytes(kEfuseImageSize, 0xFF), io_->Fuse.EfuseSkipByte, r.written.data(), r.written.size()));
    }
    EXPECT_EQ(Parse(r.chain), r.result) << Console();
    note.Drop();
    char line[48];
    std::snprintf(line, sizeof line, "#0 Record at 0x%04X is unfinished !!!\n", io_->Fuse.EfuseSkipByte);
    EXPECT_EQ(Console().find(line) != std::string::npos, r.cut) << Console();
    EXPECT_EQ(Console().find("is unfinished") != std::string::npos, r.cut) << Console();
    const std::uint8_t* e = ExpectedFuseImage(io_.get()) + io_->Fuse.EfuseSkipByte;
    EXPECT_EQ(Bytes(e, e + r.chain.size()), r.chain) << "a read writes nothing";
  }
}

TEST_F(Parser, PartialSerialNumberIsHidden) {
  ASSERT_NO_FATAL_FAILURE(Chip(0x3101));  // format 3, 12 bytes
  const std::uint16_t sn = io_->RegMap.Sn;
  const Bytes head = {0xFF, 0x14, 0x03, '3', '1', '0'};
  const Bytes tail = {'1', '2', '3', '4', '5', '6'};
  EXPECT_EQ(Parse(Usb(sn, head)), 0u);
  EXPECT_EQ(Present(kEfSn), 0u);
  ASSERT_NO_FATAL_FAILURE(Chip(0x3101));
  EXPECT_EQ(Parse(Usb(sn, head) + Usb(static_cast<std::uint16_t>(sn + 6), tail)), 0u);
  EXPECT_EQ(Present(kEfSn), 1u);
  console_.Clear();
  EXPECT_EQ(ShowNicEfuseTable(io_.get()), 0u);
  EXPECT_NE(Console().find("EFUSE_SN = 12 34 56\n"), std::string::npos) << Console();
  // A serial number of the wrong form is shown as bytes and fails the display.
  ASSERT_NO_FATAL_FAILURE(Chip(0x3101));
  EXPECT_EQ(Parse(Usb(sn, {0xFF, 0x15, 0x03, '3', '1', '0'}) + Usb(static_cast<std::uint16_t>(sn + 6), tail)), 0u);
  console_.Clear();
  EXPECT_EQ(ShowNicEfuseTable(io_.get()), 74u);
  EXPECT_NE(Console().find("EFUSE_SN = FF 15 03 33 31 30 31 32 33 34 35 36 \nEfuse SN Error!!! \n"), std::string::npos)
      << Console();
}

TEST_F(Parser, UnrecognisedContentStopsOrIsPassedOver) {
  ASSERT_NO_FATAL_FAILURE(Chip(0x3101));
  const Bytes uphy = {0xA3, 0x5A};  // a UPHY 2.0 record that is no external patch
  EXPECT_EQ(Parse(uphy + Usb(0xD842, {0x01})), 64u);
  const std::size_t at = Console().find("The content of EFuse is not recongized!!!\n");
  EXPECT_NE(at, std::string::npos);
  char line[40];
  std::snprintf(line, sizeof line, "Efuse(%04X) = 0xA3\n", io_->Fuse.EfuseSkipByte);
  EXPECT_NE(Console().find(line), std::string::npos) << Console();
  EXPECT_EQ(Present(kEfMdiSwap), 0u);
  ASSERT_NO_FATAL_FAILURE(Chip(0x3101));
  io_->NchkctFlag = 1;
  EXPECT_EQ(Parse(uphy + Usb(0xD842, {0x01})), 0u);
  EXPECT_EQ(Data(kEfMdiSwap), Bytes{0x01});
  // An unknown header byte is skipped as one byte.
  ASSERT_NO_FATAL_FAILURE(Chip(0x3101));
  io_->NchkctFlag = 1;
  EXPECT_EQ(Parse(Bytes{0x1F} + Usb(0xD842, {0x01})), 0u);
  EXPECT_EQ(Data(kEfMdiSwap), Bytes{0x01});
  // A record at a listed register with another length is not recognised.
  ASSERT_NO_FATAL_FAILURE(Chip(0x3101));
  EXPECT_EQ(Parse(Pla(0xE83C, {0x07, 0x00})), 64u);
}

TEST_F(Parser, HiddenItemsNeedTheSwitch) {
  ASSERT_NO_FATAL_FAILURE(Chip(0x3101));
  EXPECT_EQ(Parse(Gphy(0xA412, 0x0200) + Gphy(0xA408, 0x0DE1) + Pla(0xE822, {0x0A})), 0u);
  console_.Clear();
  ShowNicEfuseTable(io_.get());
  EXPECT_EQ(Console().find("EFUSE_GPHY_GBCR"), std::string::npos);
  EXPECT_EQ(Console().find("EFUSE_GPHY_ANAR"), std::string::npos);
  EXPECT_EQ(Console().find("EFUSE_SPI_FLASH_LAN_WAKE_EN"), std::string::npos);
  io_->ShincfgFlag = 1;
  console_.Clear();
  ShowNicEfuseTable(io_.get());
  EXPECT_NE(Console().find("EFUSE_GPHY_GBCR = 02 00\n"), std::string::npos) << Console();
  EXPECT_NE(Console().find("EFUSE_GPHY_FLOW_CTRL = 01\nEFUSE_GPHY_ANAR = 0D E1\n"), std::string::npos);
  EXPECT_NE(Console().find("EFUSE_SPI_FLASH_LAN_WAKE_EN = 0A\n"), std::string::npos);
}

// Random images for every chip with an OTP format, passed over ("/nchkct") or
// stopped at: the parse and the display stay inside the image and the area.
TEST_F(Parser, RandomImagesOfEveryChip) {
  std::mt19937 rng(1212);
  for (const FuseChipRow& row : FuseChipTable()) {
    if (row.otpVer == 0) continue;
    for (int round = 0; round < 40; ++round) {
      SCOPED_TRACE(row.chipCode);
      ASSERT_NO_FATAL_FAILURE(Chip(row.chipCode));
      std::uint8_t* e = ExpectedFuseImage(io_.get());
      for (std::size_t i = 0; i < kEfuseImageSize; ++i) e[i] = static_cast<std::uint8_t>(rng());
      io_->NchkctFlag = round % 2;
      io_->Caps.HwSuppDashFw = 0;  // the key count reads the fuse itself
      const PG_Status rc = SetEFuseTableFromNic(io_.get(), a_, 0);
      EXPECT_TRUE(rc == 0 || rc == 64 || rc == 75 || rc == 84) << rc;
      if (io_->NchkctFlag) {
        EXPECT_NE(rc, 64u);
      }
      const PG_Status shown = ShowNicEfuseTable(io_.get());
      EXPECT_TRUE(shown == 0 || shown == 70 || shown == 74) << shown;
      for (std::uint32_t s = 0; s < kEfuseItemSlots; ++s)
        EXPECT_LE(io_->EfuseNicTable[s].DataLength, sizeof io_->EfuseNicTable[s].Data);
    }
  }
}

// One fixture with an item behind every line the 0x4101 shows (with
// "/shincfg"), the same on the console and in the log.
TEST_F(Parser, EveryItemLineOfAChip) {
  ASSERT_NO_FATAL_FAILURE(Chip(0x4101));
  const Bytes patch = Usb(0xD81F, {0x01});
  ExtPatchSlot& slot = io_->EfuseExtPatch[0];
  BuildPatchImage(slot, nullptr, 0x00010000, patch.data(), static_cast<std::uint16_t>(patch.size()));
  slot.CmdTypeTag = kOtpUsbAccess;
  slot.CmdAddressTag = 0xD81F;
  slot.CmdLengthTag = 1;
  slot.Applies = 1;
  const Bytes chain =
      Pla(0xC000, {0x02, 0xE0, 0x4C, 0x11, 0x22, 0x33}) + Usb(0xC008, {0xEF, 0x17}) + Usb(0xC014, {0x34, 0x12}) +
      Pla(0xE83C, {0x00}) + Pla(0xDD8A, {0x20, 0x02, 0x08, 0x02, 0x02, 0x02, 0x01, 0x02}) + Usb(0xD80A, {0x09}) +
      Usb(0xC900, {0xFF, 0x0A, 0x03, 'Q', 'M', 'L', 'A'}) + Usb(0xC930, {0xFF, 0x08, 0x03, 'L', 'A', 'N'}) +
      Usb(0xD802, {0x01}) + Pla(0xE85B, {0x01}) + Pla(0xE822, {0x0A}) + Usb(0xCFDB, {0x05}) + Usb(0xC012, {0x87}) +
      Usb(0xC9C0, {0xFF, 0x16, 0x03, '3', '1', '0', '0', '1', '2', '3', '4', '5', '6'}) + Usb(0xCFEE, {0x01}) +
      Gphy(0xA408, 0x0DE1) + Usb(0xC00C, {0x00, 0x31}) + Gphy(0xA412, 0x0200) + Usb(0xC04A, {0x01}) +
      Gphy(0xA432, 0x0840) + Usb(0xCFDE, {0x00}) + Usb(0xCFCA, {0xEF, 0xBE}) + Usb(0xB41E, {0x00}) +
      Usb(0xD842, {0x01}) + Usb(0xD841, {0xA0}) + Pla(0xDC6B, {0x80}) + Pla(0xD3AC, {0x01}) + Usb(0xD334, {0xB0}) +
      Pla(0xE8E0, {0x73}) + Pla(0xE8E4, {0x38, 0x11, 0x02, 0x80}) + Pla(0xDC2A, {0x02}) + Pla(0xDC90, {0x50}) +
      Usb(0xD332, {0x03}) + Pla(0xD3A0, {0x16, 0x02, 0x05, 0x04}) + patch;
  ASSERT_EQ(Parse(chain), 0u) << Console();
  std::FILE* log = std::tmpfile();
  io_->LogStream = log;
  io_->ShincfgFlag = 1;
  console_.Clear();
  EXPECT_EQ(ShowNicEfuseTable(io_.get()), 0u);
  const std::string want =
      "EFUSE_EXT_PATCH = 00 01 00 00\n"
      "EFUSE_NODEID = 02 E0 4C 11 22 33\n"
      "EFUSE_VID = 17 EF\n"
      "EFUSE_PID = 12 34\n"
      "EFUSE_EEPROM_EN = 01\n"
      "EFUSE_LED_SEL_CFG = 20 02 08 02 02 02 01 02\n"
      "EFUSE_NO_REMOTE_WAKEUP = 01\n"
      "EFUSE_MANUFACTURE = QMLA\n"
      "EFUSE_PRODUCT = LAN\n"
      "EFUSE_LAN_DIS = 01\n"
      "EFUSE_LINK_OK = 01\n"
      "EFUSE_SPI_FLASH_EN = 01\n"
      "EFUSE_LAN_WAKE_EN = 01\n"
      "EFUSE_SPI_FLASH_LAN_WAKE_EN = 0A\n"
      "EFUSE_DOCKING = 01\n"
      "EFUSE_SN_STRING_INDEX = 07\n"
      "EFUSE_SN = 12 34 56\n"
      "EFUSE_ECM_FLOW_CTRL = 01\n"
      "EFUSE_GPHY_FLOW_CTRL = 01\n"
      "EFUSE_GPHY_ANAR = 0D E1\n"
      "EFUSE_BCD_DEVICE = 31 00\n"
      "EFUSE_GPHY_GBCR = 02 00\n"
      "EFUSE_LINK_CAPA = 06\n"
      "EFUSE_LPM_EN = 01\n"
      "EFUSE_MAC_CLONE = 01\n"
      "EFUSE_AUX_MAC_CLONE = 00\n"
      "EFUSE_CTAPSHORT = 01\n"
      "EFUSE_CTAPSHORT = 08 40\n"
      "EFUSE_APPLE_LIGHTNING = 01\n"
      "EFUSE_MAC_AS_SN = 01\n"
      "EFUSE_DISABLE_U2SUSPHY = 01\n"
      "EFUSE_MDISWAP = 01\n"
      "EFUSE_TXPOLSWAP = A0\n"
      "EFUSE_DOCK_DET_FLOW_CTRL = 01\n"
      "EFUSE_DOCK_DET_IP_RESET = 01\n"
      "EFUSE_UPS_USB_DISCONNECT = 01\n"
      "EFUSE_USB_ARCH_GPIO_EN = 01\n"
      "EFUSE_USB_ARCH_MODE = 01\n"
      "EFUSE_USB_FEATURE_OPTION = B0\n"
      "EFUSE_SECUREBOOT = 01\n"
      "EFUSE_SECUREBOOT = 73 (Data)\n"
      "EFUSE_SECUREBOOT_1 = 38 11 02 80\n"
      "EFUSE_EEPROM_TYPE = 01\n"
      "EFUSE_EEPROM_CONFIG = 01\n"
      "EFUSE_NCM_OPT_FEATURE_EN = 03\n"
      "EFUSE_WU_EN = 00\n"
      "EFUSE_FACTORY_MODE_EN = 00\n"
      "EFuse PG Version(CFG Version) = V2.22(1.029) \n";
  EXPECT_EQ(Console(), want);
  EXPECT_EQ(otptest::ReadAll(log), want);
  std::fclose(log);
}

// Items of the FE and GbE chips that the 2.5G chip lacks.
TEST_F(Parser, ItemsOfOtherFamilies) {
  ASSERT_NO_FATAL_FAILURE(Chip(0x2002));
  EXPECT_EQ(Parse(Usb(0xD420, {0x00}) + Usb(0xC0B8, {0x0C}) + Usb(0xC2E5, {0x03})), 0u);
  EXPECT_EQ(Data(kEfLpmBeslEn), Bytes{0x01});
  EXPECT_EQ(Data(kEfBosDescSuperspeed), Bytes{0x00});
  // Layout 1 of SW_FEATURE: DOCKING bit 0, SELF_POWER bit 1, MAC_CLONE bit 2.
  EXPECT_EQ(Data(kEfDocking), Bytes{0x01});
  EXPECT_EQ(Data(kEfSelfPower), Bytes{0x01});
  EXPECT_EQ(Data(kEfMacClone), Bytes{0x00});
  // On a GbE chip those registers are hardware settings.
  ASSERT_NO_FATAL_FAILURE(Chip(0x3101));
  EXPECT_EQ(Parse(Usb(0xD420, {0x00}) + Usb(0xC0B8, {0x0C})), 0u);
  EXPECT_EQ(Present(kEfLpmBeslEn), 0u);
  EXPECT_EQ(Present(kEfBosDescSuperspeed), 0u);
  // LAN_DIS from the PLA register on the newer LAN configuration layout.
  EXPECT_EQ(Parse(Pla(0xDC26, {0x03})), 0u);
  EXPECT_EQ(Data(kEfLanDis), Bytes{0x01});
  EXPECT_EQ(Data(kEfLanDisEepType), Bytes{0x03});
  // A USB ID record of another length keeps its bytes as they stand.
  ASSERT_NO_FATAL_FAILURE(Chip(0x3101));
  EXPECT_EQ(Parse(Usb(io_->RegMap.Vid, {0xEF, 0x17, 0x99})), 0u);
  EXPECT_EQ(Data(kEfVid), (Bytes{0xEF, 0x17, 0x99}));
}

}  // namespace

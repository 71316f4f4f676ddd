// Flash images against the simulated flash. Install packets: the layout the
// writer leaves for files around a block's size, the verify's blank check
// from where the image ends, the sector and block writers, the size and file
// checks, the retry rule with its shared count, removal, the other two
// styles. The ASF table. The dispatcher's image actions.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "otpwriter/flash/flash_dispatch.h"
#include "otpwriter/flash/flash_iso.h"
#include "otpwriter/flash/tests/flash_test_util.h"
#include "platform/testing/table_share.h"

namespace otptest {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kPart = 512 * 1024;  // w25q40bv: 128 sectors, 8 blocks

class FlashImages : public FlashFileTool {
 protected:
  // An install packet of `size` bytes with the two header values in place
  // (when the file reaches them) and our pattern elsewhere.
  static Bytes IsoFile(std::size_t size, std::uint32_t seed = 7) {
    Bytes f = Pattern(size, seed);
    const std::uint8_t volume[4] = {0x10, 0x00, 0x00, 0x00};
    const std::uint8_t root[4] = {0x00, 0x08, 0x00, 0x00};
    for (std::size_t i = 0; i < 4; ++i) {
      if (32848 + i < size) f[32848 + i] = volume[i];
      if (32934 + i < size) f[32934 + i] = root[i];
    }
    return f;
  }
  void Name(const std::u16string& name) {
    SetField(io_->FlashImageFile, name);
    io_->FlashImageFlags = otp::kImageFile;
  }
  // What the flash holds after the image of `file` was written whole: the
  // header `10 00 00 00 00 08 00 00` + 4,088 x FF, the file, blank.
  static Bytes Expected(const Bytes& file, std::size_t part = kPart) {
    Bytes e(std::max(part, file.size() + 4096), 0xFF);
    const std::uint8_t header[8] = {0x10, 0, 0, 0, 0x00, 0x08, 0, 0};
    std::copy(header, header + 8, e.begin());
    std::copy(file.begin(), file.end(), e.begin() + 4096);
    return e;
  }
};

TEST_F(FlashImages, WriterLeavesHeaderAndFileAndVerifyChecksTheRestBlankFromTheImageEnd) {
  struct Case {
    std::size_t fileSize;
    std::uint32_t dirty;  // a byte made non-blank after the write
    const char* line;     // the verify's line for it
  } cases[] = {
      // L = 65,536: one block, no tail; the blank check starts at block 1.
      {61440, 0x10000, "#0 Verify remainding space, block = 1, result = 0\n"},
      // L = 65,537: a 1-byte tail at page 0 of sector 0 of block 1.
      {61441, 0x10001, "#0 Verify remainding space, page = 256, result = 0\n"},
      {61441, 0x100FF, "#0 Verify remainding space, page = 256, result = 0\n"},
      {61441, 0x10100, "#0 Verify remainding space, page = 257, result = 0\n"},
      {61441, 0x11000, "#0 Verify remainding space, sector = 17, result = 0\n"},
      {61441, 0x20000, "#0 Verify Iso download data, block = 2, result = 0\n"},
      // L = 131,072: two blocks, the blank check from block 2 with the block line.
      {126976, 0x20000, "#0 Verify remainding space, block = 2, result = 0\n"},
      // The image ends on a sector boundary inside block 1.
      {65536, 0x11000, "#0 Verify remainding space, sector = 17, result = 0\n"},
      {65536, 0x7FFFF, "#0 Verify Iso download data, block = 7, result = 0\n"},
  };
  for (const Case& c : plat::testing::TableShare(cases)) {
    SCOPED_TRACE(std::to_string(c.fileSize) + " " + std::to_string(c.dirty));
    Begin();
    SetMedium(0, Bytes(kPart, 0x5A));
    const Bytes file = IsoFile(c.fileSize);
    Put("PACKET.ISO", file);
    Name(u"packet");  // found as "packet.iso", without regard to case
    EXPECT_EQ(otp::SPIFlashWrite(io_.get(), A()), E_PG_SUCCESS) << Text();
    EXPECT_TRUE(Shows("#0  Flash Write OK !!! Download Iso----Succeed!\n"));
    EXPECT_EQ(Medium(0, kPart), Expected(file));
    EXPECT_EQ(Ops().substr(0, 6), "0 0 1 ");  // one chip erase, no other erase
    EXPECT_EQ(io_->Flash.FlashRetryCount, 0u);
    console_.Clear();
    EXPECT_EQ(otp::SPIFlashVerify(io_.get(), A()), E_PG_SUCCESS) << Text();
    EXPECT_TRUE(Shows("#0 Verify remainding space keep empty ...\n"));
    EXPECT_TRUE(Shows("#0  Flash Verify OK !!!\n"));
    SetMedium(c.dirty, {0x00});
    console_.Clear();
    EXPECT_EQ(otp::SPIFlashVerify(io_.get(), A()), E_PG_FLASH_VERIFY_ERROR);
    EXPECT_TRUE(Shows(std::string(c.line) + "#0 Flash verify Failed !!!\n#0  Verify Flash ---- Failed !!! \n")) << Text();
    StopSim();
  }
}

TEST_F(FlashImages, TailPiecesAreSectorsThenPagesAndADifferenceIsNamedByItsUnit) {
  // File 73,000 bytes: L = 77,096, tail 11,560 in block 1 = 2 sectors + 3,368
  // bytes (13 full pages and 40 bytes).
  struct Case {
    std::uint32_t changed;
    const char* line;
  } cases[] = {
      {0x00100, "#0 Verify Iso download data, block = 0, result = 0\n"},
      {0x11000, "#0 Verify Iso download data, sector = 17, result = 0\n"},
      {0x12C00, "#0 Verify Iso download data, page = 300, result = 0\n"},
      {0x12D20, "#0 Verify Iso download data, page = 301, result = 0\n"},
  };
  const Bytes file = IsoFile(73000);
  for (const Case& c : cases) {
    Begin();
    Put("tail.iso", file);
    Name(u"tail.iso");
    ASSERT_EQ(otp::SPIFlashWrite(io_.get(), A()), E_PG_SUCCESS) << Text();
    EXPECT_EQ(Medium(0, kPart), Expected(file));
    // Every page programmed once: 256 of block 0, 32 of the two tail
    // sectors, 13 + 1 of the partial sector.
    EXPECT_EQ(Ops(), "0 0 1 302");
    const Bytes now = Medium(c.changed, 1);
    SetMedium(c.changed, {static_cast<std::uint8_t>(now[0] ^ 0x01)});
    console_.Clear();
    EXPECT_EQ(otp::SPIFlashVerify(io_.get(), A()), E_PG_FLASH_VERIFY_ERROR);
    EXPECT_TRUE(Shows(c.line)) << Text();
    StopSim();
  }
}

TEST_F(FlashImages, SectorUnitRunsOverSectors) {
  Begin();
  io_->FlashBlockUnit = 0;  // as chip 0x0201 runs
  const Bytes file = IsoFile(40000);
  Put("small.iso", file);
  Name(u"small.iso");
  ASSERT_EQ(otp::SPIFlashWrite(io_.get(), A()), E_PG_SUCCESS) << Text();
  EXPECT_EQ(Medium(0, kPart), Expected(file));
  // The progress of 11 sectors from its 0 % line, which turns '/' as the
  // dumps' first line does.
  EXPECT_TRUE(Shows("#0 Flash erase finished\n / Proceeding..... 0%\r - Proceeding..... 9%\r \\ Proceeding.....18%\r"
                    " / Proceeding.....27%\r"))
      << Text();
  console_.Clear();
  ASSERT_EQ(otp::SPIFlashVerify(io_.get(), A()), E_PG_SUCCESS) << Text();
  EXPECT_TRUE(Shows("#0 FlashSize for use = 512KBytes\n / Proceeding..... 0%\r - Proceeding..... 0%\r")) << Text();
  SetMedium(44096 + 5, {0x00});  // inside the last image sector
  SetMedium(0x30000, {0x00});
  console_.Clear();
  EXPECT_EQ(otp::SPIFlashVerify(io_.get(), A()), E_PG_FLASH_VERIFY_ERROR);
  EXPECT_TRUE(Shows("#0 Verify remainding space, page = 172, result = 0\n")) << Text();
  SetMedium(44096 + 5, {0xFF});
  console_.Clear();
  EXPECT_EQ(otp::SPIFlashVerify(io_.get(), A()), E_PG_FLASH_VERIFY_ERROR);
  EXPECT_TRUE(Shows("#0 Verify remainding space, sector = 48, result = 0\n")) << Text();
}

TEST_F(FlashImages, SectorAndBlockWritersRewriteOneUnitAndRefuseBeforeErasing) {
  // File 130,000: L = 134,096; image sectors 0 to 32 (32 partial: 3,024
  // file bytes), blocks 0 to 2 (2 a tail of the same 3,024 bytes).
  const Bytes file = IsoFile(130000);
  const Bytes image = Expected(file);
  struct Case {
    bool block;
    std::uint32_t number;
    PG_Status code;
    std::uint32_t from, to;  // the flash range that then holds the image's bytes
    const char* text;
  } cases[] = {
      {false, 0, E_PG_SUCCESS, 0, 4096, "#0  Flash Write sector OK !!!\n"},
      {false, 5, E_PG_SUCCESS, 5 * 4096, 6 * 4096, "#0  Flash Write sector OK !!!\n"},
      {false, 32, E_PG_SUCCESS, 32 * 4096, 33 * 4096, "#0  Flash Write sector OK !!!\n"},
      {false, 33, E_PG_FLASH_SIZE_MISMATCH, 0, 0, "#0 The sector no. is larger than your file size !!!\n"},
      {false, 128, E_PG_FLASH_SIZE_MISMATCH, 0, 0, "#0 The File is larger than your flash size !!!\n"},
      {true, 0, E_PG_SUCCESS, 0, 0x10000, "#0  Flash Write block OK !!!\n"},
      {true, 1, E_PG_SUCCESS, 0x10000, 0x20000, "#0  Flash Write block OK !!!\n"},
      {true, 2, E_PG_SUCCESS, 0x20000, 0x30000, "#0  Flash Write block OK !!!\n"},
      {true, 3, E_PG_FLASH_SIZE_MISMATCH, 0, 0, "#0 The block no. is larger than your file size !!!\n"},
      {true, 8, E_PG_FLASH_SIZE_MISMATCH, 0, 0, "#0 The File is larger than your flash size !!!\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.block ? "/wrb " : "/wrs ") + std::to_string(c.number));
    Begin();
    const Bytes before(kPart, 0x5A);
    SetMedium(0, before);
    Put("unit.iso", file);
    Name(u"unit.iso");
    const PG_Status s = c.block ? otp::SPIFlashWriteBlock(io_.get(), A(), c.number)
                                : otp::SPIFlashWriteSector(io_.get(), A(), c.number);
    EXPECT_EQ(s, c.code) << Text();
    EXPECT_TRUE(Shows(c.text)) << Text();
    Bytes expected = before;
    std::copy(image.begin() + c.from, image.begin() + c.to, expected.begin() + c.from);
    EXPECT_EQ(Medium(0, kPart), expected);
    if (c.code != E_PG_SUCCESS) {
      EXPECT_EQ(Ops(), "0 0 0 0");  // nothing erased
    }
    StopSim();
  }
}

TEST_F(FlashImages, LastPartialSectorGoesPageByPage) {
  Begin();
  io_->MsgMask |= otp::kMsgTrace;
  const Bytes file = IsoFile(130000);
  Put("unit.iso", file);
  Name(u"unit.iso");
  ASSERT_EQ(otp::SPIFlashWriteSector(io_.get(), A(), 32), E_PG_SUCCESS) << Text();
  // The console's exit trace has no blank after the number.
  EXPECT_TRUE(Shows("#0<==== SPIFlashWriteSector\n"));
  // 3,024 bytes: 11 full pages and one of 208 bytes, one sector erase.
  EXPECT_EQ(Ops(), "1 0 0 12");
  ASSERT_EQ(otp::SPIFlashWriteBlock(io_.get(), A(), 2), E_PG_SUCCESS) << Text();
  // Block 2's tail is that sector again, by pages.
  EXPECT_EQ(Ops(), "1 1 0 24");
  const std::string log = Log();
  EXPECT_NE(log.find("#0 <==== SPIFlashWriteSector\n"), std::string::npos);
}

TEST_F(FlashImages, SizeFileAndChipRefusals) {
  Begin();
  SetMedium(0, Bytes(kPart, 0x5A));
  // L one byte over the usable 512 KiB: 38 before any erase.
  Put("big.iso", IsoFile(kPart - 4096 + 1));
  Name(u"big.iso");
  EXPECT_EQ(otp::SPIFlashWrite(io_.get(), A()), E_PG_FLASH_SIZE_MISMATCH);
  EXPECT_TRUE(Shows("#0 FlashSize for use = 512KBytes\n#0 The File is larger than your flash size !!!\n"));
  // The verify holds the plain file size: a file of the usable size passes
  // its size check (and then differs).
  Put("whole.iso", IsoFile(kPart));
  Name(u"whole.iso");
  EXPECT_EQ(otp::SPIFlashVerify(io_.get(), A()), E_PG_FLASH_VERIFY_ERROR);
  Name(u"missing");
  console_.Clear();
  EXPECT_EQ(otp::SPIFlashWrite(io_.get(), A()), E_PG_FILE_NOT_FOUND);
  EXPECT_TRUE(Shows("#0 Open file missing.iso Failed !!!\n"));
  struct Short {
    std::size_t size;
    const char* line;
  } shorts[] = {{32851, "#0 Read VolumeSize Failed\n"}, {32937, "#0 Read SectorSize Failed\n"}};
  for (const Short& s : shorts) {
    Put("short.iso", IsoFile(s.size));
    Name(u"short.iso");
    console_.Clear();
    EXPECT_EQ(otp::SPIFlashWrite(io_.get(), A()), E_PG_FILE_OPEN_ERROR);
    EXPECT_TRUE(Shows(s.line)) << Text();
  }
  EXPECT_EQ(Medium(0, kPart), Bytes(kPart, 0x5A));
  EXPECT_EQ(Ops(), "0 0 0 0");
  EXPECT_EQ(fs::file_size(dir_ + "/short.iso"), 32937u);  // nothing written to the files
  StopSim();

  // The DASH chip refuses install packets in all four operations.
  Begin("", Style::kHw, 0x4003, "w25q32bv");
  Put("packet.iso", IsoFile(40000));
  Name(u"packet.iso");
  EXPECT_EQ(otp::SPIFlashWrite(io_.get(), A()), E_PG_COMMAND_INVALID);
  EXPECT_TRUE(Shows("#0 Not support PG driver ISO file to Flash !!!\n"));
  EXPECT_EQ(otp::SPIFlashWriteSector(io_.get(), A(), 0), E_PG_COMMAND_INVALID);
  EXPECT_EQ(otp::SPIFlashWriteBlock(io_.get(), A(), 0), E_PG_COMMAND_INVALID);
  EXPECT_EQ(otp::SPIFlashVerify(io_.get(), A()), E_PG_COMMAND_INVALID);
  EXPECT_TRUE(Shows("#0 Not support verify driver ISO file from Flash !!!\n"));
  EXPECT_EQ(Ops(), "0 0 0 0");
}

TEST_F(FlashImages, StuckBitRetriesThreeTimesWithAChipEraseEach) {
  const Bytes file = IsoFile(40000);
  Begin(StuckKey(Expected(file)[0x2100], 0x2100));
  Put("p.iso", file);
  Name(u"p.iso");
  EXPECT_EQ(otp::SPIFlashWrite(io_.get(), A()), E_PG_FLASH_PROGRAM_FAILED);
  EXPECT_EQ(Count("#0 Verify Iso download data, block = 0, result = 0\n#0 Flash verify Failed !!!\n"), 4u);
  for (int k = 1; k <= 3; ++k)
    EXPECT_TRUE(Shows("#0 PG Flash Failed !!! retry " + std::to_string(k) + "-times start...\n#0 Do Flash erase...\n"));
  EXPECT_TRUE(Shows("#0 PG Flash Failed !!! retry times exceed\n#0  Write Flash ---- Failed !!! \n"));
  EXPECT_EQ(Ops().substr(0, 6), "0 0 4 ");
  EXPECT_EQ(io_->Flash.FlashRetryCount, 4u);
}

TEST_F(FlashImages, FullPagesOfTheLastPartialSectorHaveTheirOwnWording) {
  // File 73,000: the partial sector of block 1 starts at 0x12000.
  struct Case {
    int writer;  // 0 whole image, 1 sector 18, 2 block 1
    const char* again;
  } cases[] = {{0, "#0 PG Flash Fail!!! retry 1-times start...\n"},
               {1, "#0 PG Flash Failed !!! retry 1-times start...\n"},
               {2, "#0 PG Flash Fail!!! retry 1-times start...\n"}};
  for (const Case& c : cases) {
    const Bytes file = IsoFile(73000, 3);
    Begin(StuckKey(Expected(file)[0x12010], 0x12010));
    Put("p.iso", file);
    Name(u"p.iso");
    const PG_Status s = c.writer == 0   ? otp::SPIFlashWrite(io_.get(), A())
                        : c.writer == 1 ? otp::SPIFlashWriteSector(io_.get(), A(), 18)
                                        : otp::SPIFlashWriteBlock(io_.get(), A(), 1);
    EXPECT_EQ(s, E_PG_FLASH_PROGRAM_FAILED) << c.writer;
    EXPECT_TRUE(Shows("#0 Verify Iso download data, page = 288, result = 0\n")) << Text();
    EXPECT_TRUE(Shows(c.again)) << c.writer << Text();
    StopSim();
  }
}

TEST_F(FlashImages, WritersOfOneJobShareTheRetryCount) {
  const Bytes file = IsoFile(40000);
  Begin(StuckKey(Expected(file)[0x1100], 0x1100));
  Put("p.iso", file);
  Name(u"p.iso");
  EXPECT_EQ(otp::SPIFlashWriteSector(io_.get(), A(), 1), E_PG_FLASH_PROGRAM_FAILED);
  EXPECT_EQ(Count("#0 Do Flash sector erase...\n"), 4u);
  EXPECT_TRUE(Shows("#0 Verify Iso download data, sector = 1, result = 0\n"));
  // The next writer of the same job has no retry left: its first difference ends it.
  console_.Clear();
  EXPECT_EQ(otp::SPIFlashWrite(io_.get(), A()), E_PG_FLASH_PROGRAM_FAILED);
  EXPECT_EQ(Count("#0 Do Flash erase...\n"), 1u);
  EXPECT_TRUE(Shows("#0 PG Flash Failed !!! retry times exceed\n"));
  EXPECT_EQ(io_->Flash.FlashRetryCount, 5u);
}

TEST_F(FlashImages, RemovalMidWriteIsNotRetried) {
  Begin();
  Put("p.iso", IsoFile(40000));
  Name(u"p.iso");
  AllowViolations();  // the adapter goes with a transaction half sent
  ASSERT_EQ(Ctl("remove-after 0 300"), "ok");
  EXPECT_EQ(otp::SPIFlashWrite(io_.get(), A()), E_PG_FLASH_PROGRAM_FAILED);
  EXPECT_TRUE(Shows("#0 PG Flash Failed !!! Not retry \n")) << Text();
  EXPECT_EQ(Count("#0 Do Flash erase...\n"), 1u);
  EXPECT_EQ(io_->HwLost, 1u);
}

TEST_F(FlashImages, OtherStylesWriteEveryImageActionCleanly) {
  struct Case {
    Style style;
    int action;  // 0 write + verify, 1 sector, 2 block
  } cases[] = {{Style::kSw, 0}, {Style::kSw, 1}, {Style::kSw, 2}, {Style::kBitBang, 1}};
  const Bytes file = IsoFile(36000);
  const Bytes image = Expected(file);
  for (const Case& c : plat::testing::TableShare(cases)) {
    SCOPED_TRACE(std::string(StyleName(c.style)) + " " + std::to_string(c.action));
    Begin("", c.style);
    Put("s.iso", file);
    Name(u"s.iso");
    if (c.action == 0) {
      EXPECT_EQ(otp::SPIFlashWrite(io_.get(), A()), E_PG_SUCCESS) << Text();
      EXPECT_EQ(otp::SPIFlashVerify(io_.get(), A()), E_PG_SUCCESS) << Text();
      EXPECT_EQ(Medium(0, kPart), image);
    } else if (c.action == 1) {
      EXPECT_EQ(otp::SPIFlashWriteSector(io_.get(), A(), 9), E_PG_SUCCESS) << Text();  // the partial last sector
      EXPECT_EQ(Medium(9 * 4096, 4096), Bytes(image.begin() + 9 * 4096, image.begin() + 10 * 4096));
    } else {
      EXPECT_EQ(otp::SPIFlashWriteBlock(io_.get(), A(), 0), E_PG_SUCCESS) << Text();
      EXPECT_EQ(Medium(0, 65536), Bytes(image.begin(), image.begin() + 65536));
    }
    EXPECT_EQ(Violations(), 0u) << FlashLog();
    StopSim();
  }
}

TEST_F(FlashImages, AsfTableGoesToItsSectorWholeAndBlankAfter) {
  constexpr std::uint32_t kAsfAt = 40 * 4096;  // sector c + 8 of the DASH layout
  struct Case {
    std::u16string given;  // "/update_asftable" name, "" none
    const char* file;      // the file on disk, nullptr none
    std::size_t size;
    PG_Status code;
    const char* text;
  } cases[] = {
      {u"", "asf.tab", 100, E_PG_SUCCESS, "#0 FileSize = 100Bytes\n"},
      {u"tables\\ASF.TAB", "tables/asf.tab", 4096, E_PG_SUCCESS, "#0 Update ASF Table Success\n"},
      {u"asf", "ASF.tab", 5, E_PG_SUCCESS, "#0 Flash sector 0x28 erase finished\n"},
      {u"table.bin", "table.bin", 100, E_PG_FILE_NOT_FOUND, "#0 Invalid firmware ASF file name !!!\n"},
      {u"", "asf.tab", 4097, 48, "#0 ASF table size is more than 4KBytes.\n"},
      {u"", "asf.tab", 0, E_PG_FILE_OPEN_ERROR, "#0 There is no ASF table.\n"},
      {u"", nullptr, 0, E_PG_FILE_OPEN_ERROR,
       "#0 Open file asf.tab.tab Failed !!!\n#0 ASF-Table information miss , please execute qmASf.exe first.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file ? c.file : "none");
    for (const auto& entry : fs::directory_iterator(dir_)) fs::remove_all(entry.path());
    Begin("", Style::kHw, 0x4003, "w25q32bv");
    SetMedium(kAsfAt, Bytes(4096, 0x5A));
    const Bytes table = Pattern(c.size, 11);
    if (c.file) {
      fs::create_directories(fs::path(dir_ + "/" + c.file).parent_path());
      Put(c.file, table);
    }
    SetField(io_->FlashAsfTableFile, c.given);
    EXPECT_EQ(Dispatch(29), c.code) << Text();
    EXPECT_TRUE(Shows(c.text)) << Text();
    Bytes expected(4096, 0x5A);
    if (c.code == E_PG_SUCCESS) {
      expected.assign(4096, 0xFF);
      std::copy(table.begin(), table.end(), expected.begin());
      EXPECT_TRUE(Shows("#0  PG Flash is Successful!!!\n"));
    } else {
      EXPECT_TRUE(Shows("#0 Update ASF Table Fail\n#0  PG Flash is Failed!!!\n")) << Text();
    }
    EXPECT_EQ(Medium(kAsfAt, 4096), expected);
    EXPECT_EQ(Medium(kAsfAt - 4096, 1), Bytes{0xFF});  // its neighbours untouched
    EXPECT_EQ(Medium(kAsfAt + 4096, 1), Bytes{0xFF});
    StopSim();
  }
}

TEST_F(FlashImages, AsfTableRetriesAStuckCellThreeTimes) {
  const Bytes table = Pattern(64, 12);
  Begin(StuckKey(table[20], 40 * 4096 + 20), Style::kHw, 0x4003, "w25q32bv");
  Put("asf.tab", table);
  EXPECT_EQ(Dispatch(29), E_PG_FLASH_PROGRAM_FAILED);
  EXPECT_EQ(Count("#0 Start verify ASF Table, sector = 40, result = 0\n#0 ASF Table verify Failed !!!\n"), 4u);
  EXPECT_TRUE(Shows("#0 PG ASF table to Flash Failed !!! retry 3-times start...\n"));
  EXPECT_TRUE(Shows("#0 PG ASF table to Flash Failed !!! retry times exceed\n#0 Update ASF Table Fail\n"));
  EXPECT_EQ(Ops().substr(0, 2), "4 ");  // the sector erased for every attempt
}

TEST_F(FlashImages, DispatcherRunsTheImageActions) {
  const Bytes file = IsoFile(40000);
  const Bytes image = Expected(file);
  struct Case {
    std::uint32_t action, number, flags;
    PG_Status code;
    const char* text;
  } cases[] = {
      {18, 0, 0, E_PG_NOT_SUPPORT_MODE, "#0 Unknown flash mode to program !!!\n"},
      {27, 0, 0, E_PG_NOT_SUPPORT_MODE, "#0 Unknown flash mode to verify !!!\n"},
      {29, 0, 0, E_PG_NOT_SUPPORT_MODE, "#0 This chip does not support ASF table updated.\n"},
      {18, 0, otp::kImageFile, E_PG_SUCCESS, "#0  Flash Write OK !!! Download Iso----Succeed!\n"},
      {27, 0, otp::kImageFile, E_PG_SUCCESS, "#0  Flash Verify OK !!!\n"},
      {21, 3, otp::kImageFile, E_PG_SUCCESS, "#0  Flash Write sector OK !!!\n"},
      {22, 0, otp::kImageFile, E_PG_SUCCESS, "#0  Flash Write block OK !!!\n"},
  };
  Begin();
  Put("d.iso", file);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action);
    Name(u"d.iso");
    io_->FlashImageFlags = c.flags;
    EXPECT_EQ(Dispatch(c.action, c.number), c.code) << Text();
    EXPECT_TRUE(Shows(c.text)) << Text();
    EXPECT_TRUE(Shows(c.code == E_PG_SUCCESS ? "#0  PG Flash is Successful!!!\n" : "#0  PG Flash is Failed!!!\n"));
  }
  EXPECT_EQ(Medium(0, kPart), image);
}

TEST_F(FlashImages, AFailedInstallPacketEndsTheWriteBeforeTheFirmware) {
  Begin();
  Name(u"missing.iso");
  io_->FlashImageFlags = otp::kImageFile | otp::kImageDashFw;
  EXPECT_EQ(Dispatch(18), E_PG_FILE_NOT_FOUND);
  EXPECT_FALSE(Shows("Dash")) << Text();
  EXPECT_EQ(Dispatch(27), E_PG_FILE_NOT_FOUND);
  EXPECT_FALSE(Shows("Dash")) << Text();
  EXPECT_EQ(Ops(), "0 0 0 0");
}

}  // namespace
}  // namespace otptest

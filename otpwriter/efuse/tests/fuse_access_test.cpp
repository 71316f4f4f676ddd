// The fuse operations against the simulated fuse controller through Linkprobe:
// the worked examples, the request sequence of every primitive on each access
// version, and the faults.
#include <gtest/gtest.h>

#include "otpwriter/efuse/fuse_program.h"
#include "otpwriter/efuse/tests/fuse_test_util.h"

namespace {

using namespace otp;
using namespace otptest;

// Chips that cover every behaviour: v1 with a skipped head (0x1001), plain v1
// (0x2001, 0x3002, 0x3003), v3 (0x3105), v2 with program-margin reads (0x4101)
// and the dword-only dual-block chip with the key bank (0x4003).
constexpr std::uint32_t kChips[] = {0x1001, 0x2001, 0x3002, 0x3003, 0x3105, 0x4101, 0x4003};

// Turns a chip id into four hex digits for SCOPED_TRACE, so a failure inside one of the chip loops
// names the chip that caused it. Eight bytes hold seven digits and the terminator, plenty for the
// four-digit ids in kChips.
std::string Hex(std::uint32_t chip) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%04X", chip);
  return buf;
}

TEST(FuseRows, SpareBitAndRowConversions) {
  // The expected spare bit climbs with the word number to 16 and then falls back: word 17 gives
  // 15, word 31 gives 1, and word 32 starts over at 0.
  const std::uint32_t spares[] = {0, 1, 2, 15, 16, 15, 14, 1, 0};
  const std::uint32_t words[] = {0, 1, 2, 15, 16, 17, 18, 31, 32};
  for (int i = 0; i < 9; ++i) EXPECT_EQ(SpareBitOfWord(words[i]), spares[i]) << words[i];
  // A row is the 16-bit word with a zero inserted at the spare bit. For spare bit 2, the low bits
  // 11 of 0x12FF stay put and the rest moves up one place, giving 0x25F8 | 3 = 0x25FB.
  EXPECT_EQ(RowFromWord(0x12FF, 2), 0x25FBu);
  EXPECT_EQ(WordFromRow(0x25FB, 2), 0x12FF);
  // A blank row reads 0xFFFF, and so does one whose spare bit is programmed.
  EXPECT_EQ(WordFromRow(0x1FFFF, 2), 0xFFFF);
  // Only bit 2 is clear here, and it is dropped in the conversion, so the word is still 0xFFFF.
  EXPECT_EQ(WordFromRow(0x1FFFB, 2), 0xFFFF);
  EXPECT_EQ(RowFromWord(0xFF00, 16), 0x0FF00u);
  // Byte 0x45 is the high half of word 0x22, so the word is 0x12FF with the neighbour left at
  // 0xFF. Word 34 has spare bit 2; setting it in row 0x25FB gives 0x25FF, which goes below the
  // word number and the 0x40 in the top byte.
  EXPECT_EQ(V1ProgramCommand(0x45, 0x12), 0x402225FFu);
  // Word 0x10 has spare bit 16, so the row is 0x1FF00. Its bit 16 does not fit in the low half and
  // travels in bit 23, which turns 0x4010FF00 into 0x4090FF00.
  EXPECT_EQ(V1ProgramCommand(0x20, 0x00), 0x4090FF00u);
}

class Fuse : public FuseSim {};

TEST_F(Fuse, WorkedExamplesOnBlankVersion1Fuse) {
  ASSERT_NO_FATAL_FAILURE(StartChip(0x2001));
  Mark();
  ASSERT_EQ(EFuseWrite(io_.get(), A(), 0x45, 0x12), 0u);
  auto reqs = Since();
  ASSERT_EQ(Shapes(reqs), kDd00Read + kEnable + kDd00Command + kDisable + kDd00Read);
  EXPECT_EQ(reqs[0].U32At(0), 0x80220000u);     // read command of word 0x22
  EXPECT_EQ(reqs[6].U32At(0), 0x402225FFu);     // the program command
  // The read-back row: bits 0-15 of the row, the index, bit 16 of the row in bit 23.
  const std::uint32_t row = RowFromWord(0x12FF, 2) | 1u << 2;
  EXPECT_EQ(reqs[14].U32At(0), 0x00220000u | (row & 0xFFFF) | ((row >> 16) & 1) << 23);
  std::uint8_t b = 0;
  // The even byte shares word 0x22 with the byte just programmed, so this shows that the write
  // left its neighbour blank.
  ASSERT_EQ(EFuseRead(io_.get(), A(), 0x44, &b), 0u);
  EXPECT_EQ(b, 0xFF);
  EXPECT_EQ(Get("fuse.45"), "0x12");
  EXPECT_EQ(ExpectedFuseImage(io_.get())[0x45], 0x12);

  // Restarts the capture, so that index 6 again counts from the first request of this write.
  Mark();
  ASSERT_EQ(EFuseWrite(io_.get(), A(), 0x20, 0x00), 0u);
  EXPECT_EQ(Since()[6].U32At(0), 0x4090FF00u);
  EXPECT_EQ(Get("fuse.20"), "0x00");
  EXPECT_EQ(Get("fuse.21"), "0xFF");
}

TEST_F(Fuse, ReadSequences) {
  for (std::uint32_t chip : kChips) {
    SCOPED_TRACE(Hex(chip));
    ASSERT_NO_FATAL_FAILURE(StartChip(chip, "fuse.0041 = 0x5A"));
    // The version is known only once the chip has started, so the expected sequence is built
    // inside the loop. Word access reads without the write enable, while the other two versions
    // bracket the read with it; a dual-block chip also fetches the block copies before the
    // disable.
    const std::uint8_t ver = io_->Fuse.EfuseAccessVer;
    Seq expected = ver == kFuseAccessWord   ? kDd00Read
                   : ver == kFuseAccessByte ? kEnable + kDd00Read + kDisable
                                            : kEnable + kDwRead + (io_->Fuse.EfuseDualBlock ? kBlockCopies : Seq{}) + kDisable;
    std::uint8_t b = 0;
    Mark();
    EXPECT_EQ(EFuseRead(io_.get(), A(), 0x41, &b), 0u);
    EXPECT_EQ(b, 0x5A);
    EXPECT_EQ(Shapes(Since()), expected);
    // The next pass starts a simulator for another chip, so this one has to be stopped first.
    StopSim();
  }
}

TEST_F(Fuse, DwordReadSequences) {
  for (std::uint32_t chip : kChips) {
    SCOPED_TRACE(Hex(chip));
    ASSERT_NO_FATAL_FAILURE(StartChip(chip, "fuse.0104 = 0x11\nfuse.0107 = 0x44"));
    const bool v2 = io_->Fuse.EfuseAccessVer == kFuseAccessDword;
    std::uint32_t dw = 0;
    Mark();
    // Address 0x106 is deliberately unaligned: the read covers the whole dword at 0x104. Bytes
    // 0x11, 0xFF, 0xFF, 0x44 then form 0x44FFFF11, lowest address in the lowest byte.
    EXPECT_EQ(EFuseReadDword(io_.get(), A(), 0x106, &dw), v2 ? 0u : E_PG_EFUSE_CHANNEL_ACCESS);
    auto reqs = Since();
    if (v2) {
      EXPECT_EQ(dw, 0x44FFFF11u);
      EXPECT_EQ(Shapes(reqs), kEnable + kDwRead + (io_->Fuse.EfuseDualBlock ? kBlockCopies : Seq{}) + kDisable);
      // 0x8041 is 0x8000 combined with the dword index, 0x104 / 4 = 0x41.
      EXPECT_EQ(reqs[2].U32At(0) & 0xFFFF, 0x8041u);
    } else {
      // The version is refused only after the write enable was set, so the enable and disable pair
      // still appears, with no read between them.
      EXPECT_EQ(Shapes(reqs), kEnable + kDisable);
      EXPECT_NE(console_.Text().find("#0 Not support DWORD Read Efuse!!!\n"), std::string::npos);
    }
    StopSim();
  }
}

TEST_F(Fuse, ProgramMarginReadSequences) {
  for (std::uint32_t chip : kChips) {
    SCOPED_TRACE(Hex(chip));
    ASSERT_NO_FATAL_FAILURE(StartChip(chip, "fuse.0100 = 0x0F"));
    // Both conditions count: the chip must support margin reads and also use dword access.
    const bool pmr = io_->Fuse.EfuseSuppPMR && io_->Fuse.EfuseAccessVer == kFuseAccessDword;
    std::uint8_t b = 0;
    std::uint32_t dw = 0;
    // The margin reads leave the write enable to their callers (the writes),
    // and the controller reads nothing without it.
    EnableEFuseWrite(io_.get(), A());
    Mark();
    EXPECT_EQ(EFuseProgramMarginRead(io_.get(), A(), 0x100, &b), pmr ? 0u : E_PG_EFUSE_READ_FAIL);
    EXPECT_EQ(EFuseProgramMarginReadDword(io_.get(), A(), 0x100, &dw), pmr ? 0u : E_PG_EFUSE_CHANNEL_ACCESS);
    auto reqs = Since();
    DisableEFuseWrite(io_.get(), A());
    if (pmr) {
      EXPECT_EQ(b, 0x0F);
      EXPECT_EQ(dw, 0xFFFFFF0Fu);
      // The byte variant also reads a whole dword and picks its byte out, so both calls leave the
      // same sequence.
      EXPECT_EQ(Shapes(reqs), kDwRead + kDwRead);
      // Compared with a normal read of dword 0x40, which would carry 0x8040, the margin read adds
      // 0x0800.
      EXPECT_EQ(reqs[0].U32At(0) & 0xFFFF, 0x8840u);
    } else {
      EXPECT_TRUE(reqs.empty());
      EXPECT_NE(console_.Text().find("#0 Not Support EFuse Program Margin Read!!!\n"), std::string::npos);
      EXPECT_NE(console_.Text().find("#0 Not support Program Margin Read Dword Efuse!!!\n"), std::string::npos);
    }
    StopSim();
  }
}

TEST_F(Fuse, ByteWriteSequences) {
  for (std::uint32_t chip : kChips) {
    SCOPED_TRACE(Hex(chip));
    ASSERT_NO_FATAL_FAILURE(StartChip(chip));
    const FuseGeometry& g = io_->Fuse;
    // The dword case leaves out the block copies, because the dual-block chip in kChips is
    // dword-only and is refused before this sequence is compared.
    Seq read = g.EfuseAccessVer == kFuseAccessWord   ? kDd00Read
               : g.EfuseAccessVer == kFuseAccessByte ? kEnable + kDd00Read + kDisable
                                                     : kEnable + kDwRead + kDisable;
    Seq program = g.EfuseAccessVer == kFuseAccessWord   ? kDd00Command
                  : g.EfuseAccessVer == kFuseAccessByte ? kEldo + kDd00Command + kEldo
                                                        : kDwProgram + (g.EfuseSuppPMR ? kDwRead : Seq{});
    // Places the end marker at the address about to be written, so that a success must move it to
    // 0x43, one past the byte, and a refusal must leave it alone.
    io_->Fuse.EfuseLastEndByte = 0x42;
    Mark();
    const PG_Status rc = EFuseWrite(io_.get(), A(), 0x42, 0xA5);
    // A dword-only chip refuses the byte before sending anything, unlike the dword calls on older
    // versions, which still toggle the write enable.
    if (g.EfuseDwordOnly) {
      EXPECT_EQ(rc, E_PG_EFUSE_CHANNEL_ACCESS);
      EXPECT_TRUE(Since().empty());
      EXPECT_EQ(console_.Text(), "#0 Not support BYTE Write Efuse!!!\n");
      EXPECT_EQ(io_->Fuse.EfuseLastEndByte, 0x42);
    } else {
      EXPECT_EQ(rc, 0u);
      EXPECT_EQ(Shapes(Since()), read + kEnable + program + kDisable + read);
      EXPECT_EQ(Get("fuse.42"), "0xA5");
      EXPECT_EQ(Get("fuse.43"), "0xFF");
      EXPECT_EQ(io_->Fuse.EfuseLastEndByte, 0x43);
      EXPECT_EQ(ExpectedFuseImage(io_.get())[0x42], 0xA5);
    }
    StopSim();
  }
}

TEST_F(Fuse, DwordWriteSequences) {
  for (std::uint32_t chip : kChips) {
    SCOPED_TRACE(Hex(chip));
    ASSERT_NO_FATAL_FAILURE(StartChip(chip));
    const FuseGeometry& g = io_->Fuse;
    const bool v2 = g.EfuseAccessVer == kFuseAccessDword;
    io_->Fuse.InternalEfuseLastEndByte = 0x100;
    Mark();
    const PG_Status rc = EFuseWriteDword(io_.get(), A(), 0x100, 0x12345678);
    auto reqs = Since();
    if (!v2) {
      EXPECT_EQ(rc, E_PG_EFUSE_CHANNEL_ACCESS);
      EXPECT_EQ(Shapes(reqs), kEnable + kDisable);
    } else {
      EXPECT_EQ(rc, 0u);
      // Program, optional margin read and normal read-back share one enable window. The dual-block
      // chip adds a single DD10 read before the disable, not the block copies that a plain read
      // makes.
      Seq expected = kEnable + kDwProgram + (g.EfuseSuppPMR ? kDwRead : Seq{}) + kDwRead +
                     (g.EfuseDualBlock ? Seq{"R1:DD10/6/00"} : Seq{}) + kDisable;
      EXPECT_EQ(Shapes(reqs), expected);
      // The data goes out before the command that uses it, so request 2 holds the value and
      // request 3 holds 0x4000 combined with dword index 0x40.
      EXPECT_EQ(reqs[2].U32At(0), 0x12345678u);
      EXPECT_EQ(reqs[3].U32At(0) & 0xFFFF, 0x4040u);
      EXPECT_EQ(Get("fuse.100"), "0x78");
      EXPECT_EQ(Get("fuse.103"), "0x12");
      EXPECT_EQ(io_->Fuse.InternalEfuseLastEndByte, 0x104);
    }
    StopSim();
  }
}

TEST_F(Fuse, WriteTableSequences) {
  const std::uint8_t data[11] = {0xA1, 0xA2, 0xB1, 0xB2, 0xB3, 0xB4, 0xC1, 0xC2, 0xC3, 0xC4, 0xD1};
  for (std::uint32_t chip : kChips) {
    SCOPED_TRACE(Hex(chip));
    ASSERT_NO_FATAL_FAILURE(StartChip(chip));
    const FuseGeometry& g = io_->Fuse;
    // Starts from a value that no run here can produce, so a count of 0 proves that the call
    // stored it.
    std::uint16_t written = 0xFFFF;
    Mark();
    const PG_Status rc = EFuseWriteTableEx(io_.get(), A(), 0x102, 11, data, &written);
    if (g.EfuseAccessVer == kFuseAccessDword && !g.EfuseDwordOnly) {
      EXPECT_EQ(rc, 0u);
      EXPECT_EQ(written, 11);
      // The margin read after each program step is fixed here because 0x4101, the only chip in
      // kChips to reach this branch, supports it.
      Seq byteWrite = kEnable + kDwRead + kDisable + kEnable + kDwProgram + kDwRead + kDisable + kEnable + kDwRead +
                      kDisable;
      Seq dwordWrite = kEnable + kDwProgram + kDwRead + kDwRead + kDisable;
      // Eleven bytes from 0x102 split on dword boundaries: single bytes at 0x102 and 0x103, dwords
      // at 0x104 and 0x108, and one last byte at 0x10C.
      EXPECT_EQ(Shapes(Since()), byteWrite + byteWrite + dwordWrite + dwordWrite + byteWrite);
      for (int i = 0; i < 11; ++i) {
        char key[16];
        std::snprintf(key, sizeof key, "fuse.%X", 0x102 + i);
        char want[8];
        std::snprintf(want, sizeof want, "0x%02X", data[i]);
        EXPECT_EQ(Get(key), want);
      }
    } else {
      // Byte writes need byte access, dword writes version 2: the first unit
      // the chip cannot take ends the run, and is not counted.
      EXPECT_EQ(rc, E_PG_EFUSE_CHANNEL_ACCESS);
      // The dword-only chip already fails on the byte at 0x102, so it counts 0. The older versions
      // write 0x102 and 0x103 and fail on the dword at 0x104, so they count 2.
      EXPECT_EQ(written, g.EfuseDwordOnly ? 0 : 2);
      EXPECT_EQ(Get("fuse.104"), "0xFF");
    }
    StopSim();
  }
}

TEST_F(Fuse, EnableAndDisableKeepOtherBits) {
  ASSERT_NO_FATAL_FAILURE(StartChip(0x4101));
  // The dword at E858 puts 0x39 into its top byte, E85B, which is the byte checked below.
  ASSERT_EQ(Ctl("set 0 pla.E858 0x39000000"), "ok");
  Mark();
  EnableEFuseWrite(io_.get(), A());
  // 0x39 | 0xC4, with the live link bit 0x02 showing.
  EXPECT_EQ(Get("pla.E85B 1"), "0xFF");
  DisableEFuseWrite(io_.get(), A());
  // Disabling clears just the 0xC4 bits: 0x39 remains, plus the link bit 0x02, which makes 0x3B.
  EXPECT_EQ(Get("pla.E85B 1"), "0x3B");
  EXPECT_EQ(Shapes(Since()), kEnable + kDisable);
  ASSERT_EQ(Ctl("set 0 link down"), "ok");
  EXPECT_EQ(Get("pla.E85B 1"), "0x3B");  // a read through the hook is what shows the link
  std::uint8_t b = 0;
  // This read goes through the hook, which refreshes the link bit. With the link down, 0x3B
  // becomes 0x39, the value set at the start.
  ASSERT_EQ(DirectRead(io_.get(), A(), kAccessPla, kFuseWriteEnableReg, &b, 1), 1);
  EXPECT_EQ(b, 0x39);
}

}  // namespace

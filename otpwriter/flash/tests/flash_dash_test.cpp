// DASH firmware images against the simulated flash of chip 0x4003: the size
// limits, the compare-first and the erase-first writes with their flash
// operations, the verify, the user-information record carried over, the file
// checks, and the refusal on chips without the DASH layout.
#include <gtest/gtest.h>

#include <sstream>

#include "otpwriter/flash/flash_dash.h"
#include "otpwriter/flash/tests/flash_test_util.h"

namespace otptest {
namespace {

constexpr std::uint32_t kBase = 0x20000;  // the firmware's first byte in the flash

class FlashDash : public FlashFileTool {
 protected:
  // Chip 0x4003 with `part`; the firmware file named by "/dashfw" (or the
  // chip's default name with "").
  void BeginDash(const std::string& part = "w25q32bv", const std::string& keys = "") {
    Begin(keys, Style::kHw, 0x4003, part);
    SetField(io_->FlashDashFwFile, u"");
    const std::u16string fw = u"7330APFL.bin";
    std::copy(fw.begin(), fw.end(), io_->Files.DashFwFile);
  }
  void Firmware(const Bytes& image, const std::u16string& given = u"") {
    Put("7330APFL.bin", image);
    SetField(io_->FlashDashFwFile, given);
    io_->FlashImageFlags = otp::kImageDashFw;
  }
  // The numbers of "SECTOR BLOCK CHIP PAGES".
  std::vector<long> OpCounts() {
    std::vector<long> v;
    std::istringstream in(Ops());
    for (long n; in >> n;) v.push_back(n);
    return v;
  }
};

TEST_F(FlashDash, SizeLimits) {
  struct Case {
    const char* part;
    std::size_t size;
    bool fits;
  } cases[] = {
      {"w25q32bv", 1967103, true},   // the largest image on a 4 MiB part
      {"w25q32bv", 1967104, false},  // one byte more
      {"w25q16cv", 1921 * 1024 - 1, false},  // 1,920 KB + 128 fits the KB rule, the image would pass the end
      {"w25q16cv", 1966081, false},          // likewise
      {"w25q16cv", 1966080, true},           // ends with the part's last byte
      {"w25q16cv", 1921 * 1024, false},      // 1,921 KB + 128 > 2,048 KB
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.part) + " " + std::to_string(c.size));
    BeginDash(c.part);
    Firmware(Bytes(c.size, 0xA5));
    io_->Caps.FlashEraseAllRegions = 1;
    // An image that fits gets as far as the erase: the adapter goes there.
    AllowViolations();
    ASSERT_EQ(Ctl("remove-after 0 1"), "ok");
    const PG_Status s = otp::SPIFlashWriteDash(io_.get(), A());
    EXPECT_EQ(s, c.fits ? E_PG_FLASH_ERASE_FAIL : E_PG_FLASH_SIZE_MISMATCH) << Text();
    EXPECT_EQ(Shows("#0 The File is larger than your flash size !!!\n"), !c.fits);
    // The verify holds the image to the part too (its KB rule is the plain size).
    const std::size_t part = std::string(c.part) == "w25q32bv" ? 4u << 20 : 2u << 20;
    if (kBase + c.size > part) {
      EXPECT_EQ(otp::SPIFlashVerifyDash(io_.get(), A()), E_PG_FLASH_SIZE_MISMATCH);
    }
    StopSim();
  }
}

TEST_F(FlashDash, CompareFirstSkipsEqualBlocksAndRewritesChangedOnes) {
  BeginDash();
  ASSERT_EQ(io_->Caps.FlashEraseAllRegions, 0u);  // chip 0x4003 without "/erallregn"
  const std::size_t size = 3 * 65536 + 1000;  // three blocks and a partial sector
  Bytes image = DashTestImage(size, true, false, 1);
  Firmware(image);
  ASSERT_EQ(otp::SPIFlashWriteDash(io_.get(), A()), E_PG_SUCCESS) << Text();
  std::vector<long> ops = OpCounts();
  EXPECT_EQ(ops[1], 3);  // each block differed from the blank part: erased and written
  EXPECT_EQ(ops[0], 1);  // the partial sector, erased before its pages
  EXPECT_EQ(Medium(kBase + 65536, 2 * 65536 + 1000), Bytes(image.begin() + 65536, image.end()));
  EXPECT_EQ(Medium(kBase, 4096), Bytes(image.begin(), image.begin() + 4096));
  EXPECT_EQ(otp::SPIFlashVerifyDash(io_.get(), A()), E_PG_SUCCESS) << Text();
  EXPECT_FALSE(Shows("Verify remainding space"));  // no blank check without erase-all-regions

  // The same image again: nothing is erased or programmed, and the last
  // transactions on the bus are reads and status reads only.
  console_.Clear();
  ASSERT_EQ(otp::SPIFlashWriteDash(io_.get(), A()), E_PG_SUCCESS) << Text();
  EXPECT_EQ(OpCounts(), ops);
  const std::string log = FlashLog();
  for (const char* opcode : {" 06 ", " 20 ", " D8 ", " 02 "}) EXPECT_EQ(log.find(opcode), std::string::npos) << log;

  // One byte of file block 2 changed: only flash block 4 is erased and rewritten.
  image[2 * 65536 + 77] ^= 0xFF;
  Firmware(image);
  ASSERT_EQ(otp::SPIFlashWriteDash(io_.get(), A()), E_PG_SUCCESS) << Text();
  const std::vector<long> after = OpCounts();
  EXPECT_EQ(after[1] - ops[1], 1);
  EXPECT_EQ(after[0] - ops[0], 0);
  EXPECT_EQ(after[3] - ops[3], 256);
  EXPECT_EQ(Medium(kBase + 2 * 65536, 65536), Bytes(image.begin() + 2 * 65536, image.begin() + 3 * 65536));

  // The verify names a differing later block; the user information is not compared.
  SetMedium(kBase + 65536 + 5, {static_cast<std::uint8_t>(image[65536 + 5] ^ 1)});
  SetMedium(kBase + 4096 + 200, {static_cast<std::uint8_t>(~Medium(kBase + 4096 + 200, 1)[0])});
  console_.Clear();
  EXPECT_EQ(otp::SPIFlashVerifyDash(io_.get(), A()), E_PG_FLASH_VERIFY_ERROR);
  EXPECT_TRUE(Shows("#0 Verify Iso download data, block = 3, result = 0\n#0 Flash verify Failed !!!\n")) << Text();
}

TEST_F(FlashDash, EraseAllRegionsErasesBlocksTwoToThirtyOneAndTheVerifyChecksThemBlank) {
  BeginDash();
  io_->Caps.FlashEraseAllRegions = 1;  // "/erallregn"
  SetMedium(20 * 65536, Bytes(4096, 0x00));
  SetMedium(32 * 65536, Bytes(16, 0x00));  // outside the first 2 MB: left alone
  const Bytes image = DashTestImage(70000, true, true, 2);
  Firmware(image);
  ASSERT_EQ(otp::SPIFlashWriteDash(io_.get(), A()), E_PG_SUCCESS) << Text();
  EXPECT_TRUE(Shows("#0 Do Flash erase...\n"));
  EXPECT_EQ(OpCounts()[1], 30);  // blocks 2 to 31, nothing written erase-first
  EXPECT_EQ(Medium(20 * 65536, 16), Bytes(16, 0xFF));
  EXPECT_EQ(Medium(32 * 65536, 16), Bytes(16, 0x00));
  EXPECT_EQ(Medium(kBase + 65536, 70000 - 65536), Bytes(image.begin() + 65536, image.end()));
  console_.Clear();
  EXPECT_EQ(otp::SPIFlashVerifyDash(io_.get(), A()), E_PG_SUCCESS) << Text();
  EXPECT_TRUE(Shows("#0 Verify remainding space keep empty ...\n"));
  struct Dirty {
    std::uint32_t at;
    const char* line;
  } dirty[] = {{kBase + 70000, "#0 Verify remainding space, page = 785, result = 0\n"},
               {kBase + 0x12000, "#0 Verify remainding space, sector = 50, result = 0\n"},
               {31 * 65536 + 9, "#0 Verify remainding space, block = 31, result = 0\n"}};
  for (const Dirty& d : dirty) {
    SetMedium(d.at, {0x00});
    console_.Clear();
    EXPECT_EQ(otp::SPIFlashVerifyDash(io_.get(), A()), E_PG_FLASH_VERIFY_ERROR);
    EXPECT_TRUE(Shows(d.line)) << Text();
    SetMedium(d.at, {0xFF});
  }
}

TEST_F(FlashDash, UserInformationIsCarriedIntoTheWrittenRecord) {
  struct Case {
    bool decrypts, backup;
  } cases[] = {{true, false}, {false, false}, {false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.decrypts) + std::to_string(c.backup));
    BeginDash();
    const Bytes image = DashTestImage(3 * 65536, c.decrypts, c.backup, 3);
    Firmware(image);
    ASSERT_EQ(otp::SPIFlashWriteDash(io_.get(), A()), E_PG_SUCCESS) << Text();
    for (int s = 1; s <= 2; ++s) {
      Bytes sector = Medium(kBase + s * 4096, 4096);
      const bool patched = s == 1 || c.backup;
      if (!patched) {
        EXPECT_EQ(sector, Bytes(image.begin() + s * 4096, image.begin() + (s + 1) * 4096));
        continue;
      }
      // The record decrypts; an undecryptable one was rebuilt empty.
      ASSERT_EQ(otp::decryptUserInfo(io_.get(), A(), sector.data()), 1) << s;
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(sector.data()), 8),
                c.decrypts ? std::string("operator") : std::string(8, '\0'));
      EXPECT_EQ(sector[otp::kUserInfoMarkerAt], otp::kUserInfoMarker);
      EXPECT_EQ(sector[otp::kUserInfoFlagAt], c.decrypts ? 0 : 1);
      // Everything after the record is the file's.
      EXPECT_TRUE(std::equal(sector.begin() + 64, sector.end(), image.begin() + s * 4096 + 64));
    }
    StopSim();
  }
}

TEST_F(FlashDash, FileNamesAndRefusals) {
  BeginDash();
  Firmware(DashTestImage(5000, true, false, 4), u"C:\\fw\\other.bin");
  EXPECT_EQ(otp::SPIFlashWriteDash(io_.get(), A()), E_PG_FILE_NOT_FOUND);
  EXPECT_TRUE(Shows("#0 Invalid firmware file name !!!\n"));
  // The chip's name without ".bin" is found with it.
  SetField(io_->FlashDashFwFile, u"7330apfl");
  console_.Clear();
  EXPECT_EQ(otp::SPIFlashWriteDash(io_.get(), A()), E_PG_SUCCESS) << Text();
  std::filesystem::remove(dir_ + "/7330APFL.bin");
  SetField(io_->FlashDashFwFile, u"");
  console_.Clear();
  EXPECT_EQ(otp::SPIFlashVerifyDash(io_.get(), A()), E_PG_FILE_NOT_FOUND);
  EXPECT_TRUE(Shows("#0 Open file 7330APFL.bin.bin Failed !!!\n")) << Text();
  StopSim();

  // A chip without the DASH layout refuses before any flash CFG is looked for.
  Begin();
  io_->FlashImageFlags = otp::kImageDashFw;
  EXPECT_EQ(Dispatch(18), E_PG_COMMAND_INVALID);
  EXPECT_TRUE(Shows("#0 Not support PG dash firmware to Flash !!!\n")) << Text();
  EXPECT_EQ(Dispatch(27), E_PG_COMMAND_INVALID);
  EXPECT_TRUE(Shows("#0 Not support verify firmware bin file from Flash !!!\n")) << Text();
  EXPECT_EQ(Ops(), "0 0 0 0");
}

// Without the block unit the firmware goes sector by sector from sector 32,
// the user-information sector patched, compare-first unless erase-all-regions.
TEST_F(FlashDash, SectorUnitWritesSectorBySector) {
  constexpr std::size_t kSize = 17 * 4096 + 100;  // sectors 32 to 49
  for (const bool eraseAll : {false, true}) {
    SCOPED_TRACE(eraseAll ? "erase first" : "compare first");
    BeginDash("w25q16cv");
    io_->FlashBlockUnit = 0;
    io_->Caps.FlashEraseAllRegions = eraseAll ? 1 : 0;
    SetMedium(60 * 4096, {0x00});  // inside the region, after the image
    const Bytes image = DashTestImage(kSize, false, false, 6);
    Firmware(image);
    ASSERT_EQ(otp::SPIFlashWriteDash(io_.get(), A()), E_PG_SUCCESS) << Text();
    EXPECT_EQ(Medium(kBase, 4096), Bytes(image.begin(), image.begin() + 4096));
    EXPECT_EQ(Medium(kBase + 2 * 4096, kSize - 2 * 4096), Bytes(image.begin() + 2 * 4096, image.end()));
    Bytes record = Medium(kBase + 4096, 64);
    EXPECT_EQ(otp::decryptUserInfo(io_.get(), A(), record.data()), 1);  // rebuilt and stored
    // Erase-first: sectors 32 to 511; compare-first: the 18 sectors that differed.
    EXPECT_EQ(OpCounts()[0], eraseAll ? 480 : 18);
    EXPECT_EQ(Medium(60 * 4096, 1), Bytes{static_cast<std::uint8_t>(eraseAll ? 0xFF : 0x00)});
    console_.Clear();
    EXPECT_EQ(otp::SPIFlashVerifyDash(io_.get(), A()), E_PG_SUCCESS) << Text();
    // Of the first 16 sectors only sector 32 is compared; sector 48 is.
    SetMedium(kBase + 3 * 4096 + 7, {static_cast<std::uint8_t>(image[3 * 4096 + 7] ^ 1)});
    EXPECT_EQ(otp::SPIFlashVerifyDash(io_.get(), A()), E_PG_SUCCESS) << Text();
    SetMedium(kBase + 16 * 4096 + 7, {static_cast<std::uint8_t>(image[16 * 4096 + 7] ^ 1)});
    console_.Clear();
    EXPECT_EQ(otp::SPIFlashVerifyDash(io_.get(), A()), E_PG_FLASH_VERIFY_ERROR);
    EXPECT_TRUE(Shows("#0 Verify Iso download data, sector = 48, result = 0\n")) << Text();
    StopSim();
  }
}

}  // namespace
}  // namespace otptest

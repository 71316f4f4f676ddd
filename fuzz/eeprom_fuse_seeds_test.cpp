// The eeprom_fuse harness's named seeds reach the code they are for: the
// fuse contents are read (a harness that forgot the PLA configuration would
// see a blank fuse and find nothing), each type-select seed changes the fuse
// the way its cell says, the conflict seeds clear their settings with their
// lines, and the comparison seeds show their items. Every file of the folder
// passes the run's own checks in the test fuzz_replay.eeprom_fuse.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/eeprom_fuse_run.h"
#include "otpwriter/core/pg_status.h"
#include "otpwriter/core/tests/test_util.h"

namespace {

std::vector<std::uint8_t> Seed(const std::string& name) {
  std::ifstream in(std::string(QM_EEPROM_FUSE_CORPUS) + "/" + name, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

struct SeedRun {
  qmfuzz::EepromFuseOutcome out;
  std::string console;
};

SeedRun RunSeed(const std::string& name) {
  const std::vector<std::uint8_t> bytes = Seed(name);
  EXPECT_FALSE(bytes.empty()) << name;
  otptest::CapturedConsole console;
  SeedRun r;
  r.out = qmfuzz::RunEepromFuse(bytes.data(), bytes.size(), true);
  r.console = console.Text();
  return r;
}

bool Has(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }

// The type-select seeds: what each cell does to the fuse and the requests.
TEST(EepromFuseSeeds, TypeSelectSeedsChangeTheFuseByTheirCell) {
  struct Case {
    const char* seed;
    int result;
    std::uint32_t bytes;  // fuse bytes changed
    bool requestA, requestB;
  };
  const Case cases[] = {
      {"type_3001_93c46_removes", 0, 4, false, false},           // DC26 = 01 invalidated
      {"type_3105_twsi_program", 0, 12, false, true},            // DC2A = 02 out, DC2A = 01 and DC90 = 50 in
      {"type_4101_93c66_program_requests", 0, 0, true, false},   // left to the patch table
      {"type_3101_93c46_replace", 0, 0, false, false},           // the byte replace writes nothing
      {"type_3005_93c56_program_writes", 0, 4, false, false},    // 0x3005 writes its select itself
      {"type_3204_older_selects", 0, 12, false, false},          // the older select behind goes too
      {"type_4001_dword_93c56", 0, 11, false, false},            // DC00 out (3 bytes not yet 0), DC26 a dword pair
      {"type_3001_full_fuse", E_PG_EFUSE_FULL, 0, false, false},  // no room for the select
      {"type_user_size_skips", 0, 0, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seed);
    const SeedRun r = RunSeed(c.seed);
    EXPECT_EQ(r.out.typeResult, c.result);
    EXPECT_EQ(r.out.typeBytes, c.bytes);
    EXPECT_EQ(r.out.requestA, c.requestA);
    EXPECT_EQ(r.out.requestB, c.requestB);
  }
}

// The conflict seeds: the fuse's items are read (a blank-looking fuse would
// clear nothing), their lines shown and their records invalidated;
// "/noefpat" keeps them.
TEST(EepromFuseSeeds, ConflictSeedsReadTheFuseAndClearIt) {
  const SeedRun spi = RunSeed("conflicts_3001_spi_flash");
  EXPECT_EQ(spi.out.fuseItems, 2u) << "EEPROM_EN and SPI_FLASH_EN";
  EXPECT_EQ(spi.out.clearResult, 0);
  EXPECT_EQ(spi.out.clearBytes, 17u);
  EXPECT_TRUE(Has(spi.console, " Clear Efuse: EEPROM_EN\n")) << spi.console;
  EXPECT_TRUE(Has(spi.console, " Clear Efuse: SPI_FLASH_EN\n")) << spi.console;

  const SeedRun kept = RunSeed("conflicts_3001_noefpat");
  EXPECT_EQ(kept.out.fuseItems, 2u);
  EXPECT_EQ(kept.out.clearBytes, 0u);
  EXPECT_TRUE(Has(kept.console, "#0 Skip ClearEepromConflictParaInEfuse...\n")) << kept.console;

  const SeedRun wakeup = RunSeed("conflicts_2002_wakeup");
  EXPECT_EQ(wakeup.out.fuseItems, 1u);
  EXPECT_EQ(wakeup.out.clearBytes, 7u) << "PLA 0xCD00 and USB 0xD801, one byte already 0x00";
  EXPECT_TRUE(Has(wakeup.console, " Clear Efuse: NO_REMOTE_WAKEUP\n")) << wakeup.console;
}

// The comparison seeds show both media's items.
TEST(EepromFuseSeeds, CompareSeedsShowBothMedia) {
  const SeedRun same = RunSeed("compare_same");
  EXPECT_EQ(same.out.compareResult, 0) << same.console;
  EXPECT_TRUE(Has(same.console, "NODEID = 00 E0 4C 00 00 10   EEPROM\nNODEID = 00 E0 4C 00 00 10   EFUSE\n"));
  EXPECT_TRUE(Has(same.console, "VID = 12 34   EEPROM\nVID = 12 34   EFUSE\n"));
  EXPECT_TRUE(Has(same.console, "Content Compare Pass!!!\n"));

  const SeedRun differs = RunSeed("compare_vid_differs");
  EXPECT_EQ(differs.out.compareResult, E_PG_EEPROM_COMPARE_FAIL);
  EXPECT_TRUE(Has(differs.console, "NODEID = 00 E0 4C 00 00 10   EEPROM\nNODEID = N/A  EFUSE\n")) << differs.console;
  EXPECT_TRUE(Has(differs.console, "VID = 12 34   EEPROM\nVID = 12 34   EFUSE\n"));
  EXPECT_TRUE(Has(differs.console, "GPHY_GBCR = ")) << "shown with /shincfg";
}

}  // namespace

#include "platform/station_ledger.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/filelock.h"

namespace {

namespace fs = std::filesystem;
using Ids = std::vector<std::uint64_t>;

class StationLedgerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/qm_ledger_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    path_ = dir_ + "/" + plat::kStationLedgerName;
  }
  void TearDown() override {
    plat::testing::InjectFlushFailure("", 0);
    fs::remove_all(dir_);
  }
  std::string Bytes() {
    std::ifstream in(path_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  void Put(const std::string& bytes) { std::ofstream(path_, std::ios::binary) << bytes; }
  Ids Read() {
    Ids ids;
    EXPECT_TRUE(plat::ReadStationLedger(path_, &ids));
    return ids;
  }

  std::string dir_, path_;
};

TEST_F(StationLedgerTest, AppendedEntriesReadBackInOrderAsFixedLines) {
  EXPECT_EQ(Read(), Ids{});  // no file: nothing handed out yet
  ASSERT_TRUE(plat::AppendStationLedger(path_, 0x02C0DE680001));
  ASSERT_TRUE(plat::AppendStationLedger(path_, 0xFFFFFFFFFFFF));
  ASSERT_TRUE(plat::AppendStationLedger(path_, 0));
  EXPECT_EQ(Bytes(), "N 02C0DE680001\nN FFFFFFFFFFFF\nN 000000000000\n");
  EXPECT_EQ(Read(), (Ids{0x02C0DE680001, 0xFFFFFFFFFFFF, 0}));
}

// A kill mid-append leaves a torn last line: the entries before it stay, the
// torn piece is no entry, and the next append is a whole line of its own.
TEST_F(StationLedgerTest, TornLastAppendLosesNothingAndGluesNothing) {
  const std::string before = "N 02C0DE680001\n";
  const struct {
    std::string torn;
    Ids after;  // what the ledger holds once the next entry is appended
  } cases[] = {
      {"N", {0x02C0DE680001, 0x02C0DE680003}},
      {"N 02C0DE68", {0x02C0DE680001, 0x02C0DE680003}},
      {"N 02C0DE68000", {0x02C0DE680001, 0x02C0DE680003}},
      {std::string(9, '\0'), {0x02C0DE680001, 0x02C0DE680003}},
      {std::string("N 02C0\0\0\0\0\0\0\0\0", 14), {0x02C0DE680001, 0x02C0DE680003}},
      // Cut just before its line end: the line end written first completes
      // it, and the number stays retired (the safe side: never handed out).
      {"N 02C0DE680002", {0x02C0DE680001, 0x02C0DE680002, 0x02C0DE680003}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.torn));
    Put(before + c.torn);
    EXPECT_EQ(Read(), Ids{0x02C0DE680001});
    ASSERT_TRUE(plat::AppendStationLedger(path_, 0x02C0DE680003));
    EXPECT_EQ(Bytes(), before + c.torn + "\nN 02C0DE680003\n");
    EXPECT_EQ(Read(), c.after);
  }
}

TEST_F(StationLedgerTest, LinesThatAreNoWholeEntryArePassedOver) {
  const struct {
    const char* line;
  } cases[] = {{"N 02c0de680001"}, {"N 02C0DE680001\r"}, {"N  02C0DE68001"}, {"S 02C0DE680001"},
               {" N 02C0DE680001"}, {"N 02C0DE6800011"}, {"N 02C0DE68000G"}, {""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(plat::ParseStationLedger(std::string("N 000000000001\n") + c.line + "\nN 000000000002\n"),
              (Ids{1, 2}));
  }
}

TEST_F(StationLedgerTest, AppendThatCannotReachTheDiskFails) {
  plat::testing::InjectFlushFailure(plat::kStationLedgerName, 28);
  EXPECT_FALSE(plat::AppendStationLedger(path_, 1));
  plat::testing::InjectFlushFailure("", 0);
  fs::create_directory(dir_ + "/folder");
  EXPECT_FALSE(plat::AppendStationLedger(dir_ + "/folder", 1));
  Ids ids{7};
  EXPECT_FALSE(plat::ReadStationLedger(dir_ + "/folder", &ids));  // unreadable: not an empty ledger
}

// The search answers as a read of the whole ledger would, whatever line an
// entry sits on, lines across the search's 64 KiB pieces included.
TEST_F(StationLedgerTest, SearchFindsExactlyTheEntriesTheReadFinds) {
  bool has = true;
  ASSERT_TRUE(plat::StationLedgerHas(path_, 5, &has));  // no file: an empty ledger
  EXPECT_FALSE(has);
  const std::string entry = plat::StationLedgerEntry(0x02C0DE680001);
  const std::string body = entry.substr(0, entry.size() - 1);
  const std::string kinds[] = {
      "", "N 02C0DE680002\n", "X" + entry, body + "1\n", "n" + entry.substr(1), body + "\r\n", "N 02C0DE68\n",
      std::string(70000, 'x') + entry, std::string(65536 - 3, 'y') + "\n" + entry, std::string(65536 - 5, 'z') + "\n",
      std::string(65536 - 15 - 1, 'w') + "\n" + entry};
  for (const std::string& before : kinds)
    for (const std::string& tail : {entry, body, body + "1\n", std::string("\n") + entry, std::string()}) {
      const std::string text = std::string(65536 * 2 - 7, 'q') + "\n" + before + "N 000000000001\n" + tail;
      SCOPED_TRACE(testing::Message() << before.size() << " " << tail.size());
      Put(before + tail);
      ASSERT_TRUE(plat::StationLedgerHas(path_, 0x02C0DE680001, &has));
      const Ids ids = Read();
      EXPECT_EQ(has, std::find(ids.begin(), ids.end(), 0x02C0DE680001) != ids.end());
      Put(text);
      ASSERT_TRUE(plat::StationLedgerHas(path_, 0x02C0DE680001, &has));
      const Ids all = Read();
      EXPECT_EQ(has, std::find(all.begin(), all.end(), 0x02C0DE680001) != all.end());
      ASSERT_TRUE(plat::StationLedgerHas(path_, 1, &has));
      EXPECT_TRUE(has);
    }
  Put(std::string(65536 - 7, 'x') + "\n" + entry);  // the entry across two pieces
  ASSERT_TRUE(plat::StationLedgerHas(path_, 0x02C0DE680001, &has));
  EXPECT_TRUE(has);
  fs::create_directory(dir_ + "/folder");
  EXPECT_FALSE(plat::StationLedgerHas(dir_ + "/folder", 1, &has));  // unreadable: not an empty ledger
}

}  // namespace

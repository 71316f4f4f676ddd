#include "platform/station_ledger.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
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
  const Ids one = {0x02C0DE680001};
  const struct {
    std::string torn;
    Ids read;   // what the ledger holds with it
    Ids after;  // and once the next entry is appended
  } cases[] = {
      {"N", one, {0x02C0DE680001, 0x02C0DE680003}},
      {"N 02C0DE68", one, {0x02C0DE680001, 0x02C0DE680003}},
      {"N 02C0DE68000", one, {0x02C0DE680001, 0x02C0DE680003}},
      {std::string("N 02C0\0\0\0\0\0\0\0\0", 14), one, {0x02C0DE680001, 0x02C0DE680003}},
      // A whole entry cut just before its line end (or saved without one by
      // an editor) counts: the number stays retired (the safe side: never
      // handed out again), and the line end written first completes it.
      {"N 02C0DE680002", {0x02C0DE680001, 0x02C0DE680002}, {0x02C0DE680001, 0x02C0DE680002, 0x02C0DE680003}},
      {"N 02C0DE680002\r", {0x02C0DE680001, 0x02C0DE680002}, {0x02C0DE680001, 0x02C0DE680002, 0x02C0DE680003}},
      {std::string("N 02C0DE680002\0\0", 16), {0x02C0DE680001, 0x02C0DE680002},
       {0x02C0DE680001, 0x02C0DE680002, 0x02C0DE680003}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.torn));
    Put(before + c.torn);
    EXPECT_EQ(Read(), c.read);
    ASSERT_TRUE(plat::AppendStationLedger(path_, 0x02C0DE680003));
    EXPECT_EQ(Bytes(), before + c.torn + "\nN 02C0DE680003\n");
    EXPECT_EQ(Read(), c.after);
  }
}

// A ledger copied as text, saved by an editor or checked out keeps its
// entries; a line that is no entry, no torn append and not empty refuses the
// whole ledger (naming the line), never reads as fewer NODEIDs.
TEST_F(StationLedgerTest, EveryLineIsAnEntryATornAppendOrRefusesTheLedger) {
  const struct {
    std::string text;
    Ids ids;              // when the ledger reads
    std::size_t badLine;  // else the line named
  } cases[] = {
      {"N 000000000001\r\nN 02C0DE680002\r\n", {1, 0x02C0DE680002}, 0},
      {"N 02c0de680001\nN 02C0dE680002\n", {0x02C0DE680001, 0x02C0DE680002}, 0},
      {"\xEF\xBB\xBFN 02C0DE680001\r\nN 000000000002\n", {0x02C0DE680001, 2}, 0},
      {"\xEF\xBB\xBF", {}, 0},
      {"N 000000000001\n\r\n\nN 000000000002\n", {1, 2}, 0},  // empty lines hold nothing
      {"N 000000000001\nN 02C0DE68\nN 000000000002\n", {1, 2}, 0},
      {std::string("N 000000000001\nN 02C0\0\0\0\0\0\0\0\0\nN 000000000002\n", 45), {1, 2}, 0},
      {"N 000000000001\nN 0" + std::string(70000, '\0') + "\nN 000000000002\n", {1, 2}, 0},
      // A whole last entry counts without its line end (an editor's save).
      {"N 000000000001\r\nN 000000000002\r", {1, 2}, 0},
      {"N 00E04C680001", {0x00E04C680001}, 0},
      {"\xEF\xBB\xBFN 00E04C680001", {0x00E04C680001}, 0},
      {"N 000000000001\nN 00000000000", {1}, 0},
      // Not entries: each refuses the ledger at its line.
      {"N 000000000001\nN 000000000002\nS 02C0DE680001\n", {}, 3},
      {"N 000000000001\nN  02C0DE68001\n", {}, 2},
      {"N 000000000001\n N 02C0DE680001\n", {}, 2},
      {"N 02C0DE6800011\n", {}, 1},
      {"N 02C0DE68000G\n", {}, 1},
      {"n 02C0DE680001\n", {}, 1},
      {"N 02C0DE680001 \n", {}, 1},
      {"N 02C0DE680001\r\r\n", {}, 1},
      {"N 000000000001\nN 000000000002\xEF\xBB\xBFN 000000000003\n", {}, 2},
      {"N 000000000001\n\xEF\xBB\xBFN 000000000003\n", {}, 2},  // a mark only opens the file
      {"N 000000000001\nhello", {}, 2},                          // a last line, but no torn entry
      {"N 000000000001\n" + std::string(70000, 'x') + "\n", {}, 2},
      {"N 000000000001\n" + std::string(70000, '\0') + "x\n", {}, 2},
      {std::string("N 02\0\0x\n", 8), {}, 1},
      // Zeroed bytes alone are no text: what a power loss leaves of whole
      // entries as well, so never taken for a torn append or an empty line.
      {std::string(15, '\0'), {}, 1},
      {std::string(15, '\0') + "\nN 000000000001\n", {}, 1},
      {"N 000000000001\n" + std::string(15, '\0'), {}, 2},
      {"N 000000000001\n" + std::string(70000, '\0') + "\nN 000000000002\n", {}, 2},
      {"\xEF\xBB\xBF" + std::string(15, '\0'), {}, 1},
      {"N 000000000001\r\n\r" + std::string(3, '\0') + "\n", {}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.text.substr(0, 60)));
    Ids ids{7};
    EXPECT_EQ(plat::ParseStationLedger(c.text, &ids), c.badLine);
    EXPECT_EQ(ids, c.ids);
    Put(c.text);
    std::size_t bad = 99;
    Ids read{7};
    EXPECT_EQ(plat::ReadStationLedger(path_, &read, &bad), c.badLine == 0);
    EXPECT_EQ(bad, c.badLine);
    EXPECT_EQ(read, c.ids);
    for (const std::uint64_t id : {std::uint64_t{1}, std::uint64_t{2}, std::uint64_t{0x02C0DE680001}}) {
      bool has = true;
      bad = 99;
      EXPECT_EQ(plat::StationLedgerHas(path_, id, &has, &bad), c.badLine == 0);
      EXPECT_EQ(bad, c.badLine);
      EXPECT_EQ(has, std::find(c.ids.begin(), c.ids.end(), id) != c.ids.end()) << id;
    }
  }
}

// The lock file's marks are read line by line: a line that is no mark is
// named (the first one) and passed over, every mark around it still read; a
// missing file holds none.
TEST_F(StationLedgerTest, MarksAreReadPastALineThatIsNoMark) {
  const struct {
    std::string text;
    Ids ids;
    std::size_t badLine;
  } cases[] = {
      {"N 000000000001\nN 000000000002\n", {1, 2}, 0},
      {"garbage\n", {}, 1},
      {"N 000000000001\ngarbage\nN 000000000002\nmore\n", {1, 2}, 2},
      {std::string(15, '\0') + "\nN 000000000003", {3}, 1},
      {"N 000000000001\nN 02C0", {1}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.text));
    Ids ids{7};
    EXPECT_EQ(plat::ParseStationLedgerMarks(c.text, &ids), c.badLine);
    EXPECT_EQ(ids, c.ids);
    Put(c.text);
    std::size_t bad = 99;
    ids = {7};
    ASSERT_TRUE(plat::ReadStationLedgerMarks(path_, &ids, &bad));
    EXPECT_EQ(ids, c.ids);
    EXPECT_EQ(bad, c.badLine);
  }
  fs::remove(path_);
  std::size_t bad = 99;
  Ids ids{7};
  ASSERT_TRUE(plat::ReadStationLedgerMarks(path_, &ids, &bad));
  EXPECT_EQ(ids, Ids{});
  EXPECT_EQ(bad, 0u);
  fs::create_directory(dir_ + "/folder");
  EXPECT_FALSE(plat::ReadStationLedgerMarks(dir_ + "/folder", &ids, &bad));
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
      std::string(65536 - 15 - 1, 'w') + "\n" + entry,
      // Lines that read, across the pieces: zeroed torn appends, CR LF and
      // lower-case entries.
      "N" + std::string(65536 - 4, '\0') + "\n" + entry, "N 02" + std::string(69996, '\0') + "\n" + body + "\r\n",
      "N " + std::string(65536 - 4, '\0') + "\n" + "N 02c0de680001\r\n",
      // Zeroed bytes alone refuse the ledger, across the pieces too.
      std::string(65536 + 20, '\0') + "\n" + entry};
  for (const std::string& before : kinds)
    for (const std::string& tail : {entry, body, body + "1\n", std::string("\n") + entry, std::string()}) {
      const std::string text = "N 0" + std::string(65536 * 2 - 10, '\0') + "\n" + before + "N 000000000001\n" + tail;
      SCOPED_TRACE(testing::Message() << before.size() << " " << tail.size());
      for (const std::string& bytes : {before + tail, text}) {
        Put(bytes);
        std::size_t searchBad = 99, readBad = 98;
        Ids ids;
        const bool searched = plat::StationLedgerHas(path_, 0x02C0DE680001, &has, &searchBad);
        EXPECT_EQ(searched, plat::ReadStationLedger(path_, &ids, &readBad));
        EXPECT_EQ(searchBad, readBad);
        EXPECT_EQ(has, std::find(ids.begin(), ids.end(), 0x02C0DE680001) != ids.end());
        if (bytes == text && searched) {
          ASSERT_TRUE(plat::StationLedgerHas(path_, 1, &has));
          EXPECT_TRUE(has);
        }
      }
    }
  Put("N" + std::string(65536 - 8, '\0') + "\n" + entry);  // the entry across two pieces
  ASSERT_TRUE(plat::StationLedgerHas(path_, 0x02C0DE680001, &has));
  EXPECT_TRUE(has);
  // Without its line end, at the end of the file, across two pieces.
  Put("N 0" + std::string(65536 - 10, '\0') + "\n" + body);
  ASSERT_TRUE(plat::StationLedgerHas(path_, 0x02C0DE680001, &has));
  EXPECT_TRUE(has);
  fs::create_directory(dir_ + "/folder");
  EXPECT_FALSE(plat::StationLedgerHas(dir_ + "/folder", 1, &has));  // unreadable: not an empty ledger
}

// ---- serial numbers handed out ----------------------------------------------------

using Serials = std::vector<plat::StationSerial>;

// A ledger holds both kinds: each reader takes its own entries and passes
// the other kind over, torn appends of either kind alike; an old ledger of
// NODEIDs alone has handed out no serial number.
TEST_F(StationLedgerTest, SerialEntriesAndNodeIdEntriesShareTheLedger) {
  Put("N 02C0DE680001\n");
  Serials serials;
  ASSERT_TRUE(plat::ReadStationSerials(path_, &serials));
  EXPECT_EQ(serials, Serials{});
  ASSERT_TRUE(plat::AppendStationSerial(path_, {0x3F1D, 0x7320, 0x000001}));
  ASSERT_TRUE(plat::AppendStationLedger(path_, 0x02C0DE680002));
  ASSERT_TRUE(plat::AppendStationSerial(path_, {0x3F1D, 0x7320, 0xFFFFFF}));
  EXPECT_EQ(Bytes(), "N 02C0DE680001\nS 3F1D 7320 000001\nN 02C0DE680002\nS 3F1D 7320 FFFFFF\n");
  EXPECT_EQ(Read(), (Ids{0x02C0DE680001, 0x02C0DE680002}));
  ASSERT_TRUE(plat::ReadStationSerials(path_, &serials));
  EXPECT_EQ(serials, (Serials{{0x3F1D, 0x7320, 1}, {0x3F1D, 0x7320, 0xFFFFFF}}));
  bool has = true;
  ASSERT_TRUE(plat::StationLedgerHas(path_, 0x02C0DE680002, &has));
  EXPECT_TRUE(has);

  const struct {
    const char* name;
    std::string text;
    std::size_t bad;
    Serials serials;
    Ids ids;
  } cases[] = {
      {"as an editor saves it", "\xEF\xBB\xBFS 3f1d 7320 00000a\r\nN 02c0de680001\r\n", 0, {{0x3F1D, 0x7320, 10}},
       {0x02C0DE680001}},
      {"torn serial entry", std::string("S 3F1D 7320 0000\0\0\0\nN 000000000001\n", 35), 0, {}, {1}},
      // A complete entry counts without its line end, as a NODEID's does.
      {"serial entry without its line end", "N 000000000001\nS 3F1D 7320 000002", 0, {{0x3F1D, 0x7320, 2}}, {1}},
      {"a serial entry with more after it", "S 3F1D 7320 000001 7\n", 1, {}, {}},
      {"no blank before the serial number", "S 3F1D 7320000001\n", 1, {}, {}},
      {"a serial entry with a letter", "N 000000000001\nS 3F1D 732G 000001\n", 2, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(plat::ParseStationSerials(c.text, &serials), c.bad);
    EXPECT_EQ(serials, c.serials);
    Ids ids;
    EXPECT_EQ(plat::ParseStationLedger(c.text, &ids), c.bad);
    EXPECT_EQ(ids, c.ids);
    Put(c.text);
    std::size_t searchBad = 99;
    EXPECT_EQ(plat::StationLedgerHas(path_, 1, &has, &searchBad), c.bad == 0);
    EXPECT_EQ(searchBad, c.bad);
  }
  // A torn serial entry stays a line of its own under the next append.
  Put("S 3F1D 73");
  ASSERT_TRUE(plat::AppendStationSerial(path_, {0x3F1D, 0x7320, 3}));
  ASSERT_TRUE(plat::ReadStationSerials(path_, &serials));
  EXPECT_EQ(serials, (Serials{{0x3F1D, 0x7320, 3}}));
}

// The next free serial number of a VID and PID passes over what the ledger
// holds for them alone, and ends at FF FF FF: it never wraps.
TEST_F(StationLedgerTest, NextFreeSerialPassesOverTheProductsOwnAndEndsAtTheLast) {
  const Serials held = {{0x3F1D, 0x7320, 1}, {0x3F1D, 0x7320, 2}, {0x3F1D, 0x7320, 4},
                        {0x3F1D, 0x7330, 5}, {0x17EF, 0x7320, 5}, {0x3F1D, 0x7320, 0xFFFFFE},
                        {0x3F1D, 0x7320, 0xFFFFFF}};
  const struct {
    std::uint16_t vid, pid;
    std::uint32_t from;
    std::optional<std::uint32_t> next;
  } cases[] = {
      {0x3F1D, 0x7320, 0, 0},        {0x3F1D, 0x7320, 1, 3},     {0x3F1D, 0x7320, 3, 3},
      {0x3F1D, 0x7320, 4, 5},        {0x3F1D, 0x7330, 5, 6},     {0x3F1D, 0x7330, 1, 1},
      {0x17EF, 0x7320, 1, 1},        {0x3F1D, 0x7320, 0xFFFFFD, 0xFFFFFD},
      {0x3F1D, 0x7320, 0xFFFFFE, std::nullopt}, {0x3F1D, 0x7320, 0xFFFFFF, std::nullopt},
      {0x3F1D, 0x7331, 0xFFFFFF, 0xFFFFFF},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.vid << " " << c.pid << " " << c.from);
    EXPECT_EQ(plat::NextFreeStationSerial(held, c.vid, c.pid, c.from), c.next);
  }
}

}  // namespace

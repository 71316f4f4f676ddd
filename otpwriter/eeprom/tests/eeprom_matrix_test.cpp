// The EEPROM matrix benches through the tool as a process: every adapter of a
// bench listed by "/s", then read with "/eeprom /r" and the type switch of
// the part on its board. Each adapter's read names the part and its size and
// succeeds; the chips count no protocol fault (checked when the line stops).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "otpwriter/core/tests/tool_line.h"
#include "platform/testing/table_share.h"

namespace {

// A part of a bench: the type switch the front end would give and the lines
// the read shows for it.
struct PartKind {
  const char* bench;   // "eeprom = ..." of the bench
  const char* type;    // the command line's type switch
  const char* shown;   // the selection line, after "#N "
  int size;
};
constexpr PartKind kParts[] = {
    {"93c46", "/93c46", "93C46 is Selected.\n", 128},
    {"93c56", "/93c56", "93C56 is Selected.\n", 256},
    {"93c66", "/93c66", "93C66 is Selected.\n", 512},
    {"twsi128", "/twsi", "Two-Wire Serial Interface EEPROM is Selected.\n", 128},
    {"twsi256", "/twsi", "Two-Wire Serial Interface EEPROM is Selected.\n", 256},
    {"twsi512", "/twsi", "Two-Wire Serial Interface EEPROM is Selected.\n", 512},
};

const PartKind* FindPart(const std::string& name) {
  for (const PartKind& p : kParts)
    if (name == p.bench) return &p;
  return nullptr;
}

class EepromMatrix : public otptest::ToolLine {
 protected:
  // The parts of the bench's adapters, in bench order.
  static std::vector<std::string> PartsOf(const std::string& bench) {
    std::vector<std::string> parts;
    std::size_t at = 0;
    while ((at = bench.find("\neeprom = ", at)) != std::string::npos) {
      at += 10;
      parts.push_back(bench.substr(at, bench.find('\n', at) - at));
    }
    return parts;
  }
  static std::string Nic(int n) {
    char text[8];
    std::snprintf(text, sizeof text, "#%02X", n);
    return text;
  }

  void RunBench(const char* file) {
    const std::string bench = Read(std::string(QM_BENCH_DIR) + "/" + file);
    const std::vector<std::string> parts = PartsOf(bench);
    ASSERT_FALSE(parts.empty());
    ASSERT_LE(parts.size(), 16u) << "a matrix bench holds 16 adapters at most";
    ASSERT_NO_FATAL_FAILURE(StartLine(bench));
    RunTool({"/s", "/log"});
    const std::string listed = Log();
    for (std::size_t n = 0; n < parts.size(); ++n)
      EXPECT_NE(listed.find("\r\n" + Nic(static_cast<int>(n)) + " "), std::string::npos) << "listed: " << n;
    EXPECT_EQ(listed.find("\r\n" + Nic(static_cast<int>(parts.size())) + " "), std::string::npos) << listed;
    for (std::size_t n = 0; n < parts.size(); ++n) {
      if (!plat::testing::TableShareKeeps(n)) continue;
      const PartKind* part = FindPart(parts[n]);
      ASSERT_NE(part, nullptr) << parts[n];
      SCOPED_TRACE(std::to_string(n) + " " + parts[n]);
      const std::string nic = std::to_string(n);
      // "/twsi" names no size, and a job that only reads measures nothing: a
      // two-wire part is read with the ID word in place (put past the tool),
      // by which it is sized where its words come again.
      if (std::string(part->type) == "/twsi") {
        ASSERT_EQ(sim_.Control("media-write " + nic + " eeprom 0 2981"), "ok");
      }
      ASSERT_EQ(RunTool({"/#", nic, "/eeprom", "/r", part->type, "/log"}), 0);
      const std::string out = Stdout();
      EXPECT_NE(out.find("#" + nic + " " + part->shown), std::string::npos) << out;
      if (std::string(part->type) == "/twsi") {
        EXPECT_NE(out.find("#" + nic + " EEPROM Size = " + std::to_string(part->size) + " Bytes.\n"),
                  std::string::npos)
            << out;
      }
      EXPECT_NE(out.find("PG EEPROM is Successful!!!\n"), std::string::npos) << out;
      EXPECT_NE(Log().find(Nic(static_cast<int>(n)) + " Result = 0x00"), std::string::npos) << Log();
    }
    StopLine();
  }
};

TEST_F(EepromMatrix, Parts93C46) { RunBench("eeprom-93c46.bench"); }
TEST_F(EepromMatrix, Parts93C66) { RunBench("eeprom-93c66.bench"); }
TEST_F(EepromMatrix, TwoWireParts) { RunBench("eeprom-twsi.bench"); }
TEST_F(EepromMatrix, MixedParts) { RunBench("eeprom-mixed.bench"); }

}  // namespace

// The EEPROM road through the tool as a process on a line host: the front
// end's command lines on fresh chips with a part on the board; the part, the
// fuse, the MAC registers, the CFG file and its ".bak" read back afterwards.
// Every line's chips end without a protocol fault (checked when the line
// stops).
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "otpwriter/core/ext_patch.h"
#include "otpwriter/core/tests/tool_line.h"
#include "platform/station_ledger.h"
#include "platform/testing/table_share.h"

namespace {

// NODEID 00 E0 4C 00 00 10 and the version: 15 bytes on the part.
const std::string kCfg = "NODEID = 00 E0 4C 00 00 10\r\nVERSION_INFO = 1.029\r\n";
// The log line of a failed job whose NODEID 00 E0 4C 00 00 `last` went to the part.
std::string SpentLine(int last) {
  char line[80];
  std::snprintf(line, sizeof line, "#0 NODEID 00 E0 4C 00 00 %02X was written to this adapter and is spent", last);
  return line;
}

std::string CfgWithNodeId(int last) {
  char line[64];
  std::snprintf(line, sizeof line, "NODEID = 00 E0 4C 00 00 %02X\r\nVERSION_INFO = 1.029\r\n", last);
  return line;
}

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// The lines of `text` that begin with `head`, each without its line end.
std::vector<std::string> LinesStartingWith(const std::string& text, const std::string& head) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind(head, 0) == 0) lines.push_back(line);
    at = end + 1;
  }
  return lines;
}

// The text from `from` up to and including `to`; empty when either is missing.
std::string Span(const std::string& text, const std::string& from, const std::string& to) {
  const std::size_t a = text.find(from);
  if (a == std::string::npos) return "";
  const std::size_t b = text.find(to, a);
  if (b == std::string::npos) return "";
  return text.substr(a, b + to.size() - a);
}

// The part as the map file holds it: two-digit values each followed by a
// blank, sixteen to a line, CR LF between lines and none after the last.
std::string MapOf(const std::vector<int>& part) {
  std::string map;
  char value[4];
  for (std::size_t i = 0; i < part.size(); ++i) {
    if (i > 0 && i % 16 == 0) map += "\r\n";
    std::snprintf(value, sizeof value, "%02X ", part[i]);
    map += value;
  }
  return map;
}

struct Board {
  const char* chip;  // the bench's identity lines
  const char* part;  // the simulated part
  const char* type;  // the command line's type switch
  const char* stem;  // the chip's file stem
  int size;
  const char* cfgExtra = "";  // CFG lines the chip needs besides the node ID
};

class EepromRoad : public otptest::ToolLine {
 protected:
  void StartBoard(const Board& b, const std::string& extra = "", int adapters = 1) {
    std::string bench;
    for (int i = 0; i < adapters; ++i)
      bench += std::string("[adapter]\nbus = usb\n") + b.chip + "\nservice = qmusb\neeprom = " + b.part +
               "\n" + extra;
    ASSERT_NO_FATAL_FAILURE(StartLine(bench));
    board_ = b;
  }
  std::string CfgPath() const { return root_ + "/x64/EE" + board_.stem + ".cfg"; }
  std::string BakPath() const { return root_ + "/x64/EE" + board_.stem + ".bak"; }
  void WriteCfg(const std::string& text) { std::ofstream(CfgPath(), std::ios::binary) << text; }
  // "/# 0 /eeprom TYPE ARGS /log"
  int Eeprom(const std::vector<std::string>& args, const char* nic = "0") {
    std::vector<std::string> all = {"/#", nic, "/eeprom", board_.type};
    all.insert(all.end(), args.begin(), args.end());
    all.push_back("/log");
    return RunTool(all);
  }
  // The whole part of adapter `nic` as bytes.
  std::vector<int> Part(int nic = 0) {
    const std::string r =
        sim_.Control("media-read " + std::to_string(nic) + " eeprom 0 " + std::to_string(board_.size));
    std::vector<int> bytes;
    if (r.rfind("ok ", 0) != 0) return bytes;
    for (std::size_t i = 3; i + 1 < r.size(); i += 2) bytes.push_back(std::stoi(r.substr(i, 2), nullptr, 16));
    return bytes;
  }
  // A removal cuts the chain of a "/w" run (on a fresh line, the CFG's NODEID
  // 0x10) after `head`, the part blank behind it: the removal point is searched
  // between the erase and the end of the write (the bytes written grow with
  // it). The next "/w" says `said` (on the console and in the log) and never
  // `notSaid`, and rewrites the part whole with the CFG's next NODEID (0x10,
  // which the cut-off part holds, is spent). Returns the part written.
  std::vector<int> ExpectCutOffPartRewritten(const std::vector<int>& clean, const std::vector<int>& head,
                                             const std::string& said, const std::string& notSaid) {
    std::vector<int> torn(clean.size(), 0xFF);
    std::copy(head.begin(), head.end(), torn.begin());
    EXPECT_EQ(std::vector<int>(clean.begin(), clean.begin() + static_cast<std::ptrdiff_t>(head.size())), head)
        << "the chain this run writes";
    const long requests = std::stol(Get("requests"));
    // Bytes of the chain a run cut at `k` wrote; -1 before the erase.
    auto cutAt = [&](long k) {
      StopLine();
      StartBoard(board_);
      WriteCfg(kCfg);
      sim_.Control("remove-after 0 " + std::to_string(k));
      Eeprom({"/w"});
      const std::vector<int> part = Part();
      // The part it had (this run writes the same chain): removed before the
      // erase, or after the write.
      if (part == clean)
        return Stdout().find("Do EEPROM erase all...") == std::string::npos ? -1L : static_cast<long>(part.size());
      long n = 0;
      while (n < static_cast<long>(part.size()) && part[static_cast<std::size_t>(n)] == clean[static_cast<std::size_t>(n)]) ++n;
      return n;
    };
    long low = 0, high = requests;
    while (low < high) {
      const long mid = low + (high - low) / 2;
      if (cutAt(mid) < static_cast<long>(head.size())) low = mid + 1;
      else high = mid;
    }
    EXPECT_EQ(cutAt(low), static_cast<long>(head.size()));
    EXPECT_EQ(Part(), torn) << "removed after request " << low;
    EXPECT_EQ(sim_.Control("plug 0").rfind("ok", 0), 0u);
    EXPECT_EQ(Eeprom({"/w"}), 0);
    EXPECT_TRUE(Succeeded()) << Stdout();
    EXPECT_EQ(Stdout().find(notSaid), std::string::npos) << Stdout();
    EXPECT_NE(Stdout().find(said + "\n"), std::string::npos) << Stdout();
    EXPECT_NE(Log().find(said), std::string::npos) << Log();
    std::vector<int> next = clean;
    next[7] = 0x11;
    next[255] = 0xFF;  // the counter stays: the chain ends where the cut-off one did
    EXPECT_EQ(Part(), next);
    EXPECT_EQ(Read(CfgPath()), CfgWithNodeId(0x12));
    return next;
  }
  // Puts `part` into adapter 0's EEPROM as it stands, past the tool.
  void PutPart(const std::vector<int>& part) {
    std::string hex;
    char b[4];
    for (int v : part) {
      std::snprintf(b, sizeof b, "%02X", v);
      hex += b;
    }
    ASSERT_EQ(sim_.Control("media-write 0 eeprom 0 " + hex), "ok");
  }
  // The first `n` logical fuse bytes (the driver names a position in hex).
  std::string Fuse(int n = 64) {
    std::string s;
    char key[16];
    for (int i = 0; i < n; ++i) {
      std::snprintf(key, sizeof key, "fuse.%X", i);
      s += Get(key) + " ";
    }
    return s;
  }
  // After a "/w" from kCfg: the job passed, the part (`size` bytes) begins
  // with the ID word and the CFG's NODEID, and the CFG holds the next one.
  void ExpectProgrammedFromTheCfg(std::size_t size) {
    EXPECT_TRUE(Succeeded()) << Stdout();
    const std::vector<int> programmed = Part();
    ASSERT_EQ(programmed.size(), size);
    EXPECT_EQ(std::vector<int>(programmed.begin(), programmed.begin() + 8),
              (std::vector<int>{0x29, 0x81, 0x00, 0xE0, 0x4C, 0x00, 0x00, 0x10}));
    EXPECT_EQ(Read(CfgPath()), CfgWithNodeId(0x11));
  }
  bool Succeeded() {
    return Stdout().find("PG EEPROM is Successful!!!\n") != std::string::npos &&
           Log().find("#00 Result = 0x00") != std::string::npos;
  }
  static int Count(const std::string& text, const std::string& what) {
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }

  Board board_{};
};

const Board k3001{"chip_code = 0x3001", "93c56", "/93c56", "7320vA", 256};
const Board k2002{"chip_code = 0x2002", "93c56", "/93c56", "7350B", 256};
const Board k4101x46{"chip_code = 0x4101", "93c46", "/93c46", "7330B", 128};
const Board k4101x66{"chip_code = 0x4101", "93c66", "/93c66", "7330B", 512};
const Board k4101twsi{"chip_code = 0x4101", "twsi256", "/twsi", "7330B", 256};
const Board k3101{"model = QML7320BvA\npackaging = 3", "93c66", "/93c66", "7320BvA", 512};
const Board k3105{"model = 0x0216\nchip_code = 0x3105\npackaging = 3", "93c56", "/93c56", "7320E", 256,
                  "SN = 12 AB CD\r\n"};
const Board k7350bpu{"model = QML7350BPU", "93c66", "/93c66", "7350BPU", 512};
const Board k1001{"chip_code = 0x1001", "93c46", "/93c46", "7310B", 128};
const Board k3001x46{"chip_code = 0x3001", "93c46", "/93c46", "7320vA", 128};
const Board k3001x66{"chip_code = 0x3001", "93c66", "/93c66", "7320vA", 512};
const Board k4101x56{"chip_code = 0x4101", "93c56", "/93c56", "7330B", 256};
const Board k3001twsi{"chip_code = 0x3001", "twsi256", "/twsi", "7320vA", 256};
const Board k2002twsi{"chip_code = 0x2002", "twsi256", "/twsi", "7350B", 256};
const Board k3105twsi{"model = 0x0216\nchip_code = 0x3105\npackaging = 3", "twsi256", "/twsi", "7320E", 256,
                      "SN = 12 AB CD\r\n"};

// A blank part programmed with the front end's line, then the same line again:
// ID word, node ID, the chain with its version record, the counter's first
// run; the fuse's type record; the CFG advanced with the old one kept as
// ".bak"; the MAC registers hold the node ID. The second run writes the same
// chain with the next node ID: the counter and the fuse stay.
TEST_F(EepromRoad, ProgramABlankPartAndAgain) {
  for (const Board& b : plat::testing::TableShare({k3001, k2002, k1001, k4101x46, k4101x56, k4101x66, k4101twsi,
                                                   k3101, k3105, k3001x66, k3001twsi, k2002twsi, k3105twsi})) {
    SCOPED_TRACE(std::string(b.chip) + " " + b.part);
    ASSERT_NO_FATAL_FAILURE(StartBoard(b));
    const std::string cfg = kCfg + b.cfgExtra;
    WriteCfg(cfg);
    ASSERT_EQ(Eeprom({"/w"}), 0);
    ASSERT_TRUE(Succeeded()) << Stdout();
    std::vector<int> part = Part();
    ASSERT_EQ(static_cast<int>(part.size()), b.size);
    const std::vector<int> head = {0x29, 0x81, 0x00, 0xE0, 0x4C, 0x00, 0x00, 0x10};
    EXPECT_EQ(std::vector<int>(part.begin(), part.begin() + 8), head);
    // The version record 16 02 05 04 closes the chain, an end marker follows.
    const std::vector<int> version = {0x16, 0x02, 0x05, 0x04, 0xFF};
    const auto end = std::search(part.begin() + 8, part.end(), version.begin(), version.end());
    ASSERT_NE(end, part.end());
    const int used = static_cast<int>(end - part.begin()) + 4;
    EXPECT_EQ(part[b.size - 1], 0xFE) << "the counter's first run";
    EXPECT_EQ(part[b.size - 3], 0xFF) << "status byte: no error";
    EXPECT_NE(Stdout().find("EEPROM Remain " + std::to_string(b.size - 6 - used) + " Bytes!!!\n"), std::string::npos);
    EXPECT_EQ(Read(CfgPath()), CfgWithNodeId(0x11) + b.cfgExtra);
    EXPECT_EQ(Read(BakPath()), cfg);
    EXPECT_EQ(Get("pla.C000"), "0x004CE000");
    EXPECT_EQ(Get("pla.C004").substr(6), "1000");
    const std::string fuse = Fuse();
    // Wherever the closing left a version record in the fuse, it stands whole
    // with this tool's versions.
    const std::string wide = Fuse(128);
    for (const char* head : {"0x23 0xE8 0x18 ", "0x23 0xD3 0xA0 "}) {
      const std::size_t at = wide.find(head);
      if (at == std::string::npos) continue;
      EXPECT_EQ(wide.substr(at + 15, 20), "0x16 0x02 0x05 0x04 ") << wide;
    }
    // A 93Cxx part on 0x3001 needs its select record; a two-wire part none.
    if (std::string(b.chip) == "chip_code = 0x3001" && std::string(b.part).rfind("93c", 0) == 0) {
      EXPECT_EQ(fuse.rfind("0x20 0xDC 0x26 0x01 ", 0), 0u) << fuse;
    }

    ASSERT_EQ(Eeprom({"/w"}), 0);
    ASSERT_TRUE(Succeeded()) << Stdout();
    std::vector<int> again = Part();
    part[7] = 0x11;
    EXPECT_EQ(again, part) << "the same chain with the next node ID, the counter kept";
    EXPECT_EQ(Fuse(), fuse);
    EXPECT_EQ(Read(CfgPath()).rfind(CfgWithNodeId(0x12), 0), 0u);
    EXPECT_EQ(Read(BakPath()).rfind(CfgWithNodeId(0x11), 0), 0u);
    StopLine();
  }
}

// A type switch that names another part than the board carries, a smaller
// one or a larger one. On GbE and 2.5GbE chips a 93C46 switch picks frames of
// another width than a 93C56 takes; on FE chips the straps pick the frames
// and the switch names only the size, and so does a 93C66 switch on a GbE or
// 2.5GbE 93C56 (the same frames): there the tool checks the part against the
// switch. Either way the job does not pass, the CFG hands out no NODEID and
// the part keeps no ID word; where the part is checked, the job fails before
// the part is written (103, the part as it was). Programmed with the right
// switch, then read with the wrong one, the read does not pass either, and
// where the part is checked it writes nothing (no status byte), and a write
// with the wrong switch writes nothing either.
TEST_F(EepromRoad, TypeSwitchForASmallerPartFails) {
  struct Case {
    Board board;        // with the right switch
    const char* wrong;  // the switch given
    bool checked;       // the part is checked against the switch
  };
  const Board k1001x56{"chip_code = 0x1001", "93c56", "/93c56", "7310B", 256};
  const Board k1001x66{"chip_code = 0x1001", "93c66", "/93c66", "7310B", 512};
  const Board k2002x46{"chip_code = 0x2002", "93c46", "/93c46", "7350B", 128};
  const Case cases[] = {
      {k1001x56, "/93c46", true}, {k3001, "/93c46", false},    {k2002x46, "/93c56", true},
      {k4101x56, "/93c46", false}, {k2002, "/93c46", true},    {k1001, "/93c56", true},
      {k1001x66, "/93c56", true}, {k1001, "/93c66", true},     {k3001, "/93c66", true},
      {k4101x56, "/93c66", true}, {k3001x66, "/93c56", true},
  };
  for (const Case& c : plat::testing::TableShare(cases)) {
    SCOPED_TRACE(std::string(c.board.chip) + " " + c.board.part + " " + c.wrong);
    Board b = c.board;
    b.type = c.wrong;
    ASSERT_NO_FATAL_FAILURE(StartBoard(b));
    WriteCfg(kCfg);
    ASSERT_EQ(Eeprom({"/w"}), 0);
    EXPECT_FALSE(Succeeded()) << Stdout();
    EXPECT_EQ(Log().find("#00 Result = 0x00"), std::string::npos) << Log();
    EXPECT_EQ(Log().find("is spent"), std::string::npos) << Log();
    const std::vector<int> part = Part();
    ASSERT_EQ(part.size(), static_cast<std::size_t>(b.size));
    EXPECT_NE(std::vector<int>(part.begin(), part.begin() + 2), (std::vector<int>{0x29, 0x81})) << "no ID word";
    const std::string warning = std::string("Warning!!! EEPROM type may not be ") +
                                (std::string(c.wrong) == "/93c46" ? "93c46" : "93c56/66") + ".";
    // The two lines say what is wrong; no line says the part is missing.
    const std::string said = warning + "\nPlease check EEPROM type.\n";
    if (c.checked) {
      EXPECT_EQ(part, std::vector<int>(part.size(), 0xFF)) << "the blank part as it was";
      EXPECT_NE(Stdout().find(said), std::string::npos) << Stdout();
      EXPECT_EQ(Stdout().find("EEPROM does not exist!!!"), std::string::npos) << Stdout();
      EXPECT_NE(Log().find(warning + "\r\nPlease check EEPROM type.\r\n"), std::string::npos) << Log();
      EXPECT_NE(Log().find("#00 Result = 0x67"), std::string::npos) << Log();
    }
    // Nothing was advanced in the CFG file.
    EXPECT_EQ(Read(CfgPath()), kCfg);
    ASSERT_EQ(RunTool({"/#", "0", "/eeprom", c.board.type, "/w", "/log"}), 0);
    ASSERT_TRUE(Succeeded()) << Stdout();
    const std::vector<int> programmed = Part();
    const std::string writes = Get("eeprom_writes");
    ASSERT_EQ(RunTool({"/#", "0", "/eeprom", c.wrong, "/r", "/log"}), 0);
    EXPECT_FALSE(Succeeded()) << Stdout();
    EXPECT_EQ(Log().find("#00 Result = 0x00"), std::string::npos) << Log();
    if (c.checked) {
      EXPECT_NE(Log().find("#00 Result = 0x67"), std::string::npos) << Log();
      EXPECT_NE(Stdout().find(said), std::string::npos) << Stdout();
      EXPECT_EQ(Stdout().find("EEPROM does not exist!!!"), std::string::npos) << Stdout();
      EXPECT_EQ(Part(), programmed);
      EXPECT_EQ(Get("eeprom_writes"), writes) << "no write command, no status byte";
      ASSERT_EQ(RunTool({"/#", "0", "/eeprom", c.wrong, "/w", "/log"}), 0);
      EXPECT_NE(Log().find("#00 Result = 0x67"), std::string::npos) << Log();
      EXPECT_EQ(Part(), programmed);
      EXPECT_EQ(Get("eeprom_writes"), writes) << "no write command";
      EXPECT_EQ(Read(CfgPath()), CfgWithNodeId(0x11));
    }
    StopLine();
  }
}

// A type switch the part contradicts, on GbE and 2.5GbE boards, blank and
// programmed: a 93C46 switch on a 93C56 or 93C66 (frames of another width) and
// a 93C56 or 93C66 switch on a part of the other size (the same frames). Every
// job kind ends alike, before it reads or writes any content: 0x67 with the
// type line, the part and the CFG file as they were, and no write command but
// the measurement of a blank part in its own frames by a job that writes it.
TEST_F(EepromRoad, TypeSwitchContradictedEndsEveryJobAlike) {
  struct Case {
    const Board* board;  // with the right switch
    const char* wrong;
  };
  const Board k3001x66x{"chip_code = 0x3001", "93c66", "/93c66", "7320vA", 512};
  const Case cases[] = {{&k3001, "/93c46"},    {&k3001x66x, "/93c46"}, {&k4101x56, "/93c46"},
                        {&k4101x66, "/93c46"}, {&k3001, "/93c66"},     {&k4101x66, "/93c56"}};
  const std::vector<std::vector<std::string>> jobs = {
      {"/w"},   {"/c", "10", "55"},      {"/erase"}, {"/nodeid", "00E04C112233"}, {"/vidpid", "1234", "5678"},
      {"/bcddev", "0123"}, {"/r"}, {"/b"}, {"/d"},    {"/dump"},                   {"/cpcfg", "CFG"}};
  struct Row {
    const Case* c;
    bool programmed;
    const std::vector<std::string>* job;
  };
  std::vector<Row> rows;
  for (const Case& c : cases)
    for (bool programmed : {false, true})
      for (const std::vector<std::string>& job : jobs) rows.push_back({&c, programmed, &job});
  const Row* started = nullptr;
  std::vector<int> before;
  for (const Row& r : plat::testing::TableShare(rows)) {
    const Board& b = *r.c->board;
    SCOPED_TRACE(std::string(b.chip) + " " + b.part + " " + r.c->wrong + (r.programmed ? " programmed " : " blank ") +
                 (*r.job)[0]);
    if (!started || started->c != r.c || started->programmed != r.programmed) {
      StopLine();
      ASSERT_NO_FATAL_FAILURE(StartBoard(b));
      WriteCfg(kCfg);
      if (r.programmed) {
        ASSERT_EQ(Eeprom({"/w"}), 0);
        ASSERT_TRUE(Succeeded()) << Stdout();
      }
      before = Part();
      started = &r;
    }
    const std::string cfg = Read(CfgPath());
    const std::string writes = Get("eeprom_writes");
    std::vector<std::string> args = {"/#", "0", "/eeprom", r.c->wrong};
    for (const std::string& a : *r.job) args.push_back(a == "CFG" ? "EE" + std::string(b.stem) + ".cfg" : a);
    args.push_back("/log");
    ASSERT_EQ(RunTool(args), 0);
    const bool narrow = std::string(r.c->wrong) == "/93c46";
    const std::string warning =
        std::string("Warning!!! EEPROM type may not be ") + (narrow ? "93c46" : "93c56/66") + ".";
    // Read in frames of its width, a blank part tells its size to a job that
    // writes it only: a job that only reads it reads it blank.
    const std::string& kind = (*r.job)[0];
    const bool reads = kind == "/r" || kind == "/b" || kind == "/d" || kind == "/dump" || kind == "/cpcfg";
    if (r.programmed || narrow || !reads) {
      EXPECT_NE(Stdout().find(warning + "\nPlease check EEPROM type.\n"), std::string::npos) << Stdout();
      EXPECT_EQ(Stdout().find("EEPROM does not exist!!!"), std::string::npos) << Stdout();
      EXPECT_NE(Log().find("#00 Result = 0x67"), std::string::npos) << Log();
    }
    // A blank part in the frames of its width is measured by a job that
    // writes it (words written and written back); any other sees no write.
    if (r.programmed || narrow || reads) {
      EXPECT_EQ(Get("eeprom_writes"), writes) << "no write command";
    }
    EXPECT_EQ(Part(), before);
    EXPECT_EQ(Read(CfgPath()), cfg);
  }
}

// Jobs that only read, on programmed FE parts with their type switch: the
// read, the compare with the CFG the part was programmed from, the dumps to
// the map and the binary file and to the console. Each passes and sends the
// part no write command; the part stays as it was. Without a switch the same
// holds for the EEPROM read, for the compare with the fuse (which compares,
// asking for no type) and for the eFuse jobs that leave the EEPROM alone (the
// read and the compare with a CFG file), on FE, GbE and 2.5GbE boards, whose
// part's size the tool tells by reading.
TEST_F(EepromRoad, JobsThatOnlyReadWriteNothing) {
  struct Row {
    const Board* board;
    std::vector<std::string> job;
    bool withSwitch = true;  // false: after "/# 0" as it stands
  };
  const Board k1001x56{"chip_code = 0x1001", "93c56", "/93c56", "7310B", 256};
  const Board k1001x66{"chip_code = 0x1001", "93c66", "/93c66", "7310B", 512};
  const Board k2002x46{"chip_code = 0x2002", "93c46", "/93c46", "7350B", 128};
  std::vector<Row> rows;
  for (const Board* b : {&k1001, &k1001x56, &k2002x46, &k2002}) {
    const std::string bak = std::string("EE") + b->stem + ".bak";
    for (const std::vector<std::string>& job : std::vector<std::vector<std::string>>{
             {"/r"}, {"/cpcfg", bak}, {"/b"}, {"/d"}, {"/dump"}})
      rows.push_back({b, job});
  }
  // (GbE and 2.5GbE chips need the switch for an EEPROM job but the compare
  // with the fuse)
  for (const Board* b : {&k1001x56, &k1001x66, &k3001, &k3001x66, &k4101x46}) {
    const std::string bak = std::string("EE") + b->stem + ".bak";
    const bool fe = std::string(b->chip) == "chip_code = 0x1001";
    std::vector<std::vector<std::string>> jobs = {{"/eeprom", "/efcpeep"}, {"/efuse", "/r"}, {"/efuse", "/cpcfg", bak}};
    if (fe) jobs.insert(jobs.end(), {{"/eeprom", "/r"}, {"/eeprom", "/dump"}});
    for (const std::vector<std::string>& job : jobs) rows.push_back({b, job, false});
  }
  const Board* started = nullptr;
  std::vector<int> programmed;
  for (const Row& r : plat::testing::TableShare(rows)) {
    SCOPED_TRACE(std::string(r.board->chip) + " " + r.board->part + " " + r.job[0] + " " + r.job[1 % r.job.size()] +
                 (r.withSwitch ? "" : " without a switch"));
    if (started != r.board) {
      StopLine();
      ASSERT_NO_FATAL_FAILURE(StartBoard(*r.board));
      WriteCfg(kCfg);
      ASSERT_EQ(Eeprom({"/w"}), 0);
      ASSERT_TRUE(Succeeded()) << Stdout();
      programmed = Part();
      started = r.board;
    }
    const std::string writes = Get("eeprom_writes");
    if (r.withSwitch) {
      ASSERT_EQ(Eeprom(r.job), 0);
      EXPECT_TRUE(Succeeded()) << Stdout();
    } else {
      std::vector<std::string> args = {"/#", "0"};
      args.insert(args.end(), r.job.begin(), r.job.end());
      args.push_back("/log");
      ASSERT_EQ(RunTool(args), 0);
      // The EEPROM's own jobs pass, sized by reading; the compare with the
      // fuse, sized alike, compares.
      if (r.job[0] == "/eeprom" && r.job[1] != "/efcpeep") {
        EXPECT_TRUE(Succeeded()) << Stdout();
      }
      if (r.job[1] == "/efcpeep") {
        EXPECT_NE(Stdout().find("Compare EEPROM and Efuse content ...\n"), std::string::npos) << Stdout();
      }
      EXPECT_EQ(Stdout().find("Please Assign"), std::string::npos) << Stdout();
    }
    EXPECT_EQ(Get("eeprom_writes"), writes) << "no write command";
    EXPECT_EQ(Part(), programmed);
  }
}

// The adapter removed during "/93c46 /r" on a programmed FE part, every 10
// requests over the job: the part stays as it was (its ID word too, which the
// chip loads the address from at the next plug).
TEST_F(EepromRoad, RemovalDuringAReadLeavesThePart) {
  ASSERT_NO_FATAL_FAILURE(StartBoard(k1001));
  WriteCfg(kCfg);
  ASSERT_EQ(Eeprom({"/w"}), 0);
  ASSERT_TRUE(Succeeded()) << Stdout();
  const std::vector<int> programmed = Part();
  const long before = std::stol(Get("requests"));
  ASSERT_EQ(Eeprom({"/r"}), 0);
  ASSERT_TRUE(Succeeded()) << Stdout();
  const long requests = std::min(std::stol(Get("requests")) - before, 1200L);
  ASSERT_GT(requests, 100);
  std::vector<long> cuts;
  for (long k = 0; k < requests; k += 10) cuts.push_back(k);
  int removed = 0;
  for (long k : plat::testing::TableShare(cuts)) {
    SCOPED_TRACE(k);
    ASSERT_EQ(sim_.Control("remove-after 0 " + std::to_string(k)).rfind("ok", 0), 0u);
    Eeprom({"/r"});
    if (!Succeeded()) ++removed;
    EXPECT_EQ(Part(), programmed);
    sim_.Control("clear 0");
    sim_.Control("plug 0");
  }
  EXPECT_GT(removed, 0) << "no removal fell into the read";
  EXPECT_EQ(Get("pla.C004").substr(6), "1000") << "the plug loads the address from the part";
}

// The adapter removed during a job that only reads, without a switch, on
// programmed 93C56 and 93C66 parts of FE and GbE boards: the EEPROM read (FE)
// or its compare with the fuse (GbE), the eFuse read and the eFuse compare
// with a CFG file. The removals fall every few requests from the job's first
// EEPROM command on, over the opening checks (the part's type among them):
// the part stays as it was after every one, its ID word too, which the chip
// loads the address from at the next plug. A job that sends the part no
// command at all has nothing to cut.
TEST_F(EepromRoad, RemovalDuringAReadWithoutASwitchLeavesThePart) {
  struct Row {
    const Board* board;
    std::vector<std::string> job;  // after "/# 0"
  };
  constexpr long kStride = 4;
  constexpr long kWindow = 160;  // requests from the first EEPROM command
  const Board k1001x56{"chip_code = 0x1001", "93c56", "/93c56", "7310B", 256};
  const Board k1001x66{"chip_code = 0x1001", "93c66", "/93c66", "7310B", 512};
  std::vector<Row> rows;
  for (const Board* b : {&k1001x56, &k1001x66, &k3001, &k3001x66}) {
    const std::string bak = std::string("EE") + b->stem + ".bak";
    const bool fe = std::string(b->chip) == "chip_code = 0x1001";
    for (const std::vector<std::string>& job : std::vector<std::vector<std::string>>{
             {"/eeprom", fe ? "/r" : "/efcpeep"}, {"/efuse", "/r"}, {"/efuse", "/cpcfg", bak}})
      rows.push_back({b, job});
  }
  const Board* started = nullptr;
  std::vector<int> programmed;
  auto start = [&](const Board* b) {
    if (started == b) return;
    StopLine();
    ASSERT_NO_FATAL_FAILURE(StartBoard(*b));
    WriteCfg(kCfg);
    ASSERT_EQ(Eeprom({"/w"}), 0);
    ASSERT_TRUE(Succeeded()) << Stdout();
    programmed = Part();
    started = b;
  };
  auto commands = [&] { return std::stol(Get("eeprom_reads")) + std::stol(Get("eeprom_writes")); };
  // The job cut after `k` requests (all of them: -1): the EEPROM commands it
  // sent. The board is plugged again and, where the cut left the part
  // changed (a failure already reported), programmed afresh.
  auto cutAt = [&](const Row& r, long k) {
    const long before = commands();
    if (k >= 0) {
      EXPECT_EQ(sim_.Control("remove-after 0 " + std::to_string(k)).rfind("ok", 0), 0u);
    }
    std::vector<std::string> args = {"/#", "0"};
    args.insert(args.end(), r.job.begin(), r.job.end());
    args.push_back("/log");
    RunTool(args);
    const long sent = commands() - before;
    sim_.Control("clear 0");
    sim_.Control("plug 0");
    const bool kept = Part() == programmed && Get("pla.C004").substr(6) == "1000";
    EXPECT_TRUE(kept) << "the part or the address it loads changed";
    if (!kept) started = nullptr;
    return sent;
  };
  struct Cut {
    const Row* row;
    long k;
  };
  std::vector<Cut> cuts;
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.board->chip) + " " + r.board->part + " " + r.job[0] + " " + r.job[1]);
    ASSERT_NO_FATAL_FAILURE(start(r.board));
    const long before = std::stol(Get("requests"));
    const long sent = cutAt(r, -1);
    const long requests = std::stol(Get("requests")) - before;
    ASSERT_GT(requests, 100);
    if (sent == 0) continue;
    // The first EEPROM command: the fewest requests after which a cut job
    // has sent one.
    long low = 0, high = requests;
    while (low < high) {
      ASSERT_NO_FATAL_FAILURE(start(r.board));
      const long mid = low + (high - low) / 2;
      if (cutAt(r, mid) > 0) high = mid;
      else low = mid + 1;
    }
    for (long k = std::max(0L, low - kStride); k < std::min(requests, low + kWindow); k += kStride)
      cuts.push_back({&r, k});
  }
  for (const Cut& c : plat::testing::TableShare(cuts)) {
    const Row& r = *c.row;
    SCOPED_TRACE(std::string(r.board->chip) + " " + r.board->part + " " + r.job[0] + " " + r.job[1] + " cut after " +
                 std::to_string(c.k));
    ASSERT_NO_FATAL_FAILURE(start(r.board));
    cutAt(r, c.k);
  }
}

// A write cycle that never ends, on an FE part with its type switch, blank or
// programmed, and on a blank GbE part: the job ends at its first write, once
// and without retry, the CFG as it was. On the programmed part that is the
// erase (108); a blank part is measured against the switch before the job
// reads or writes any content, and the measuring write is the first (99).
TEST_F(EepromRoad, WriteThatNeverEndsEndsTheJobAtItsFirstWrite) {
  struct Row {
    const Board* board;
    bool programmed;
  };
  const Row rows[] = {{&k1001, false}, {&k1001, true}, {&k2002, false}, {&k3001, false}};
  for (const Row& r : plat::testing::TableShare(rows)) {
    SCOPED_TRACE(std::string(r.board->chip) + " " + r.board->part + (r.programmed ? " programmed" : " blank"));
    ASSERT_NO_FATAL_FAILURE(StartBoard(*r.board));
    WriteCfg(kCfg);
    if (r.programmed) {
      ASSERT_EQ(Eeprom({"/w"}), 0);
      ASSERT_TRUE(Succeeded()) << Stdout();
    }
    const std::string cfg = Read(CfgPath());
    ASSERT_EQ(sim_.Control("set 0 eeprom_busy_write never"), "ok");
    ASSERT_EQ(Eeprom({"/w"}), 0);
    const std::string out = Stdout();
    EXPECT_EQ(Count(out, "Do EEPROM erase all...\n"), r.programmed ? 1 : 0) << out;
    EXPECT_EQ(Count(out, "Eeprom write short access flag not changed.\n"), 1) << out;
    if (r.programmed) {
      EXPECT_NE(out.find("Eeprom write short access flag not changed.\nDo EEPROM erase all Failed !!!\n"),
                std::string::npos)
          << out;
    }
    EXPECT_NE(out.find("PG EEPROM is Failed!!!\n"), std::string::npos);
    EXPECT_NE(Log().find(r.programmed ? "#00 Result = 0x6C" : "#00 Result = 0x63"), std::string::npos) << Log();
    EXPECT_EQ(Read(CfgPath()), cfg);
    StopLine();
  }
}

// The register and byte actions through the dispatcher on a programmed
// 93C46: their lines, their result, what the part holds afterwards; actions
// the EEPROM does not have are refused after the closing.
TEST_F(EepromRoad, ActionsThroughTheDispatcher) {
  struct Row {
    std::vector<std::string> args;
    const char* shown;
    const char* result;  // the log's result line
    int byte;            // a part byte to check afterwards, -1: none
    int value;
  };
  const Row rows[] = {
      {{"/c", "79", "55"}, "Write 0x55 to offset 0x79 Successfully.\n", "#00 Result = 0x00", 0x79, 0x55},
      {{"/c", "7A", "55"}, "Write Failed - Invalid EEPROM offset!\n", "#00 Result = 0x02", 0x7A, 0xFF},
      {{"/wpla", "E818", "160205"},
       "PLAMACOCP access - Offset 0xE818\n Value = \n0x16 0x02 0x05 \nWrite Successfully\n", "#00 Result = 0x00", 15,
       0x22},
      {{"/prodstr", "X"}, "Not-Supported Command in EEPROM Mode.\n", "#00 Result = 0x02", -1, 0},
      {{"/dump"}, "Start Dump EEPROM Content.\n", "#00 Result = 0x00", -1, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.args[0] + " " + (r.args.size() > 1 ? r.args[1] : ""));
    ASSERT_NO_FATAL_FAILURE(StartBoard(k3001x46));
    WriteCfg(kCfg);
    ASSERT_EQ(Eeprom({"/w"}), 0);
    ASSERT_TRUE(Succeeded()) << Stdout();
    ASSERT_EQ(Eeprom(r.args), 0);
    EXPECT_NE(Stdout().find(r.shown), std::string::npos) << Stdout();
    EXPECT_NE(Log().find(r.result), std::string::npos) << Log();
    if (r.byte >= 0) {
      EXPECT_EQ(Part()[r.byte], r.value);
    }
    StopLine();
  }
}

// Refused input on a programmed part: nothing of the part changes and the
// result line names the refusal.
TEST_F(EepromRoad, RefusedInputLeavesThePart) {
  struct Row {
    const char* name;
    std::string cfg;  // the CFG for the action
    std::string map;  // the map file, empty: none
    std::vector<std::string> args;
    const char* shown;
    const char* result;
  };
  const Row rows[] = {
      {"unknown keyword", kCfg + "FOO = 01\r\n", "", {"/w"}, "Unknow keyword", "#00 Result = 0x61"},
      {"map token", kCfg, "29 81 ZZ", {"/l"}, "Error: Error file format.\n", "#00 Result = 0x06"},
      {"map value", kCfg, "29 81 100", {"/l"}, "Error: Error file format.\n", "#00 Result = 0x06"},
      {"map overflow", kCfg, "29 81 1000000000000000000000", {"/l"}, "Error: Error file format.\n",
       "#00 Result = 0x06"},
      {"short map", kCfg, "29 81 00 E0", {"/l"}, "Error: Error file format.\n", "#00 Result = 0x06"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ASSERT_NO_FATAL_FAILURE(StartBoard(k3001));
    WriteCfg(kCfg);
    ASSERT_EQ(Eeprom({"/w"}), 0);
    ASSERT_TRUE(Succeeded());
    const std::vector<int> programmed = Part();
    const std::string writes = Get("eeprom_writes");
    WriteCfg(r.cfg);
    if (!r.map.empty()) std::ofstream(root_ + "/x64/EE7320vA.map", std::ios::binary) << r.map;
    ASSERT_EQ(Eeprom(r.args), 0);
    EXPECT_NE(Stdout().find(r.shown), std::string::npos) << Stdout();
    EXPECT_NE(Log().find(r.result), std::string::npos) << Log();
    EXPECT_EQ(Get("eeprom_writes"), writes) << "no write command";
    EXPECT_EQ(Part(), programmed);
    EXPECT_EQ(Read(CfgPath()), r.cfg);
    StopLine();
  }
}

// "/compat" twice: the chain once, then "Same patch exist!!!". With a node ID
// in the fuse: "/erase" gives the MAC registers the fuse's node ID, and
// "/eepfref" programs the part from the fuse and leaves the CFG alone.
TEST_F(EepromRoad, CompatibilityPatchAndCopyFromTheFuse) {
  ASSERT_NO_FATAL_FAILURE(StartBoard(k3001));
  WriteCfg(kCfg);
  ASSERT_EQ(Eeprom({"/w"}), 0);
  ASSERT_EQ(Eeprom({"/compat"}), 0);
  EXPECT_NE(Stdout().find("Write Patch to Eeprom Successfully!!!\n"), std::string::npos) << Stdout();
  ASSERT_TRUE(Succeeded());
  const std::vector<int> once = Part();
  ASSERT_EQ(Eeprom({"/compat"}), 0);
  EXPECT_NE(Stdout().find("Same patch exist!!!\n"), std::string::npos) << Stdout();
  ASSERT_TRUE(Succeeded());
  EXPECT_EQ(Part(), once);
  StopLine();

  // The fuse gets its node ID from its own CFG first.
  ASSERT_NO_FATAL_FAILURE(StartBoard(k3001));
  WriteCfg(kCfg);
  std::ofstream(root_ + "/x64/EF7320vA.cfg", std::ios::binary) << CfgWithNodeId(0x20);
  ASSERT_EQ(RunTool({"/#", "0", "/efuse", "/w", "/log"}), 0);
  ASSERT_NE(Stdout().find("PG EFuse is Successful!!!\n"), std::string::npos) << Stdout();
  // The part programmed from the CFG, then erased: the MAC registers take the
  // fuse's node ID again; the status byte and the counter stay.
  ASSERT_EQ(Eeprom({"/w"}), 0);
  ASSERT_TRUE(Succeeded()) << Stdout();
  EXPECT_EQ(Get("pla.C004").substr(6), "1000");
  ASSERT_EQ(Eeprom({"/erase"}), 0);
  ASSERT_TRUE(Succeeded()) << Stdout();
  EXPECT_EQ(Get("pla.C004").substr(6), "2000");
  EXPECT_EQ(Part()[255], 0xFE);
  WriteCfg(kCfg);
  std::filesystem::remove(BakPath());
  ASSERT_EQ(Eeprom({"/w", "/eepfref"}), 0);
  ASSERT_TRUE(Succeeded()) << Stdout();
  const std::vector<int> part = Part();
  EXPECT_EQ(std::vector<int>(part.begin(), part.begin() + 8),
            (std::vector<int>{0x29, 0x81, 0x00, 0xE0, 0x4C, 0x00, 0x00, 0x20}));
  EXPECT_EQ(Read(CfgPath()), kCfg);
  EXPECT_FALSE(std::filesystem::exists(BakPath()));
}

// A fuse whose LAN settings would contradict the EEPROM: the job stops in
// its opening with 2 and without a verdict, before the part is opened.
TEST_F(EepromRoad, FuseConflictStopsTheOpening) {
  ASSERT_NO_FATAL_FAILURE(StartBoard(k3105));
  WriteCfg(kCfg + k3105.cfgExtra);
  std::ofstream(root_ + "/x64/EF7320E.cfg", std::ios::binary)
      << CfgWithNodeId(0x20) + k3105.cfgExtra + "LINK_OK = 01\r\n";
  ASSERT_EQ(RunTool({"/#", "0", "/efuse", "/w", "/log"}), 0);
  ASSERT_NE(Stdout().find("PG EFuse is Successful!!!\n"), std::string::npos) << Stdout();
  const std::string writes = Get("eeprom_writes");
  ASSERT_EQ(Eeprom({"/w"}), 0);
  const std::string out = Stdout();
  EXPECT_NE(out.find("hit_num = LINK_OK\nThere are conflict configuration between Efuse and EEPROM.\n"
                     "Please check Efuse Table.\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("PG EEPROM is"), std::string::npos);
  EXPECT_EQ(out.find("is Selected."), std::string::npos);
  EXPECT_NE(Log().find("#00 Result = 0x02"), std::string::npos) << Log();
  EXPECT_EQ(Get("eeprom_writes"), writes);
}

// "/wusb D81A": the option bits of the register stay the adapter's.
TEST_F(EepromRoad, OptionRegisterKeepsItsReservedBits) {
  ASSERT_NO_FATAL_FAILURE(StartBoard(k3001));
  WriteCfg(kCfg);
  ASSERT_EQ(Eeprom({"/w"}), 0);
  const unsigned options = std::stoul(Get("usb.D81A"), nullptr, 16) & 0xFF;
  char same[3], other[3];
  std::snprintf(same, sizeof same, "%02X", options ^ 0x01);
  std::snprintf(other, sizeof other, "%02X", options ^ 0x10);
  ASSERT_EQ(Eeprom({"/wusb", "D81A", other}), 0);
  EXPECT_NE(Stdout().find("Can not modify reserved bit for USBMACOCP access - Offset 0xD81A\n"), std::string::npos)
      << Stdout();
  EXPECT_NE(Log().find("#00 Result = 0x02"), std::string::npos);
  ASSERT_EQ(Eeprom({"/wusb", "D81A", same}), 0);
  EXPECT_NE(
      Stdout().find("USBMACOCP access - Offset 0xD81A\n Value = \n0x" + std::string(same) + " \nWrite Successfully\n"),
      std::string::npos)
      << Stdout();
  EXPECT_TRUE(Succeeded());
}

// "/mgmtmac": the node ID comes from "EENodeID.cfg", which advances (with
// its ".bak"); the CFG itself stays.
TEST_F(EepromRoad, NodeIdFile) {
  ASSERT_NO_FATAL_FAILURE(StartBoard(k3001));
  const std::string cfg = "VERSION_INFO = 1.029\r\n";
  WriteCfg(cfg);
  const std::string nodeIds = "NODEID = 00 E0 4C 00 00 30\r\n";
  std::ofstream(root_ + "/x64/EENodeID.cfg", std::ios::binary) << nodeIds;
  ASSERT_EQ(Eeprom({"/w", "/mgmtmac"}), 0);
  ASSERT_TRUE(Succeeded()) << Stdout();
  EXPECT_EQ(Part()[7], 0x30);
  EXPECT_EQ(Read(root_ + "/x64/EENodeID.cfg"), "NODEID = 00 E0 4C 00 00 31\r\n");
  EXPECT_EQ(Read(root_ + "/x64/EENodeID.bak"), nodeIds);
  EXPECT_EQ(Read(CfgPath()), cfg);
}

// The ID-only model: its node ID is zero whatever the CFG says, and the CFG's
// NODEID line is not advanced (the next adapter of another model still gets
// it); a re-run writes the same items without the version record, and the
// counter stays.
TEST_F(EepromRoad, IdOnlyModelKeepsTheCfgNodeId) {
  ASSERT_NO_FATAL_FAILURE(StartBoard(k7350bpu));
  WriteCfg(kCfg);
  ASSERT_EQ(Eeprom({"/w"}), 0);
  ASSERT_TRUE(Succeeded()) << Stdout();
  const std::vector<int> part = Part();
  EXPECT_EQ(std::vector<int>(part.begin(), part.begin() + 8), (std::vector<int>{0x29, 0x81, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(part[511], 0xFE);
  EXPECT_EQ(Read(CfgPath()), kCfg);
  EXPECT_EQ(Read(BakPath()), kCfg);
  ASSERT_EQ(Eeprom({"/w"}), 0);
  ASSERT_TRUE(Succeeded()) << Stdout();
  // The version record of the first run closed its chain; the second chain is
  // no longer than the first, so it gets none.
  const std::vector<int> version = {0x16, 0x02, 0x05, 0x04, 0xFF};
  const auto at = std::search(part.begin() + 8, part.end(), version.begin(), version.end());
  ASSERT_NE(at, part.end());
  std::vector<int> expected = part;
  std::fill(expected.begin() + (at - part.begin()) - 3, expected.begin() + (at - part.begin()) + 4, 0xFF);
  EXPECT_EQ(Part(), expected);
  EXPECT_EQ(Read(CfgPath()), kCfg);
}

// "/noefpat": the part is programmed, the fuse is left as it was.
TEST_F(EepromRoad, NoFusePatches) {
  ASSERT_NO_FATAL_FAILURE(StartBoard(k3001));
  WriteCfg(kCfg);
  const std::string blank = Fuse();
  ASSERT_EQ(Eeprom({"/w", "/noefpat"}), 0);
  ASSERT_TRUE(Succeeded()) << Stdout();
  EXPECT_NE(Stdout().find("#0 Not patch Efuse...\n"), std::string::npos) << Stdout();
  EXPECT_EQ(Fuse(), blank);
  EXPECT_EQ(Part()[7], 0x10);
  EXPECT_EQ(Read(CfgPath()), CfgWithNodeId(0x11));
}

// The front end's read and compare lines after a program run: "/r" shows the
// part's items; "/cpcfg" with the ".bak" (the CFG the part was programmed
// from) passes, with the advanced CFG it fails on NODEID with 105.
TEST_F(EepromRoad, ReadAndCompareAfterProgramming) {
  ASSERT_NO_FATAL_FAILURE(StartBoard(k3001));
  WriteCfg(kCfg);
  ASSERT_EQ(Eeprom({"/w"}), 0);
  ASSERT_TRUE(Succeeded());
  const std::vector<int> programmed = Part();
  ASSERT_EQ(RunTool({"/#", "0", "/eeprom", "/r", "/93C56", "/log"}), 0);
  ASSERT_TRUE(Succeeded()) << Stdout();
  EXPECT_NE(Stdout().find("Start to Dump and Parse EEPROM Content\n"), std::string::npos);
  EXPECT_NE(Stdout().find("EEPROM_NODEID = 00 E0 4C 00 00 10\n"), std::string::npos) << Stdout();
  ASSERT_EQ(RunTool({"/#", "0", "/eeprom", "/cpcfg", "EE7320vA.bak", "/log", "/93C56"}), 0);
  EXPECT_NE(Stdout().find("Compare Successfully!!!\n"), std::string::npos) << Stdout();
  EXPECT_TRUE(Succeeded());
  ASSERT_EQ(RunTool({"/#", "0", "/eeprom", "/cpcfg", "EE7320vA.cfg", "/log", "/93C56"}), 0);
  EXPECT_NE(Stdout().find("Compare Failed !!!\n"), std::string::npos) << Stdout();
  EXPECT_NE(Stdout().find("Item: NODEID\n"), std::string::npos) << Stdout();
  EXPECT_NE(Log().find("#00 Result = 0x69"), std::string::npos) << Log();
  EXPECT_EQ(Part(), programmed) << "reading and comparing write nothing";
}

constexpr const char* kRefusedMapNodeId =
    "#0 NODEID 00 E0 4C 00 00 10 was handed out by this station before, nothing is written !!!\n";

// The dump, the erase and the load of the map file: the erase keeps the status
// byte and the counter and marks the part erased; the map file brings the
// chain back.
TEST_F(EepromRoad, DumpEraseAndLoad) {
  ASSERT_NO_FATAL_FAILURE(StartBoard(k3001));
  WriteCfg(kCfg);
  ASSERT_EQ(Eeprom({"/w"}), 0);
  const std::vector<int> programmed = Part();
  ASSERT_EQ(Eeprom({"/dump", "/dbginfo"}), 0);
  EXPECT_NE(Stdout().find("Error Status = \nNormal \n"), std::string::npos) << Stdout();
  ASSERT_EQ(Eeprom({"/d"}), 0);
  ASSERT_TRUE(Succeeded()) << Stdout();
  const std::string map = Read(root_ + "/x64/EE7320vA.map");
  EXPECT_EQ(Count(map, "\r\n"), 15);
  EXPECT_EQ(map.rfind("29 81 00 E0 4C 00 00 10 ", 0), 0u) << map;
  EXPECT_EQ(map, MapOf(programmed)) << "16 lines of 16, CR LF between, none after the last";
  ASSERT_EQ(Eeprom({"/erase"}), 0);
  ASSERT_TRUE(Succeeded()) << Stdout();
  std::vector<int> erased = Part();
  for (int i = 0; i < 251; ++i) ASSERT_EQ(erased[i], 0xFF) << i;
  EXPECT_EQ(erased[255], 0xFE);
  ASSERT_EQ(Eeprom({"/dump", "/dbginfo"}), 0);
  EXPECT_NE(Stdout().find("Error Status = \nEEPROM_IO_ERR_ERASED \n"), std::string::npos) << Stdout();
  EXPECT_NE(Stdout().find("Start Dump EEPROM Content.\n"), std::string::npos);
  // The erased part no longer shows whose dump the map is: the map's NODEID,
  // handed out by this station, is refused and nothing is written.
  Eeprom({"/l"});
  EXPECT_NE(Stdout().find(kRefusedMapNodeId), std::string::npos) << Stdout();
  EXPECT_NE(Log().find("#00 Result = 0x65"), std::string::npos) << Log();
  EXPECT_EQ(Part(), erased);
  // With "/manchg" the map goes back without it, the NODEID words left blank.
  ASSERT_EQ(Eeprom({"/l", "/manchg"}), 0);
  ASSERT_TRUE(Succeeded()) << Stdout();
  std::vector<int> loaded = Part();
  std::vector<int> withoutNodeId(programmed);
  std::fill(withoutNodeId.begin() + 2, withoutNodeId.begin() + 8, 0xFF);
  EXPECT_TRUE(std::equal(withoutNodeId.begin(), withoutNodeId.begin() + 250, loaded.begin()));
  ASSERT_EQ(Eeprom({"/b"}), 0);
  const std::string bin = Read(root_ + "/x64/EE7320vA.bin");
  ASSERT_EQ(bin.size(), 256u);
  for (int i = 0; i < 256; ++i) ASSERT_EQ(static_cast<unsigned char>(bin[i]), loaded[i]) << i;
}

// The edges of the program loop: a CFG that does not fit the part is refused
// before anything is erased; a bit that keeps its value fails every pass.
TEST_F(EepromRoad, ProgramLoopEdges) {
  // One byte more than a 93C46's record area holds.
  const std::string big = kCfg +
                          "MANUFACTURE = Quelmar Se\r\nPRODUCT = Gigabit Ethernet Adapter 28X\r\nVID = 12 34\r\n"
                          "PID = 56 78\r\nLED_SEL_CFG = 12 34\r\nSELF_POWER = 01\r\n";
  ASSERT_NO_FATAL_FAILURE(StartBoard(k3001x46));
  WriteCfg(big);
  ASSERT_EQ(Eeprom({"/w", "/nchkcs"}), 0);
  EXPECT_NE(Stdout().find("Program 123 Bytes to EEPROM.\nEEPROM does not have enough space for PG!!!\n"),
            std::string::npos)
      << Stdout();
  EXPECT_NE(Log().find("#00 Result = 0x64"), std::string::npos) << Log();
  EXPECT_EQ(Stdout().find("Do EEPROM erase all"), std::string::npos);
  // The blank part is measured against the switch before the job reads it
  // (words written and written back); nothing is erased or programmed.
  EXPECT_EQ(Part(), std::vector<int>(128, 0xFF));
  EXPECT_EQ(Read(CfgPath()), big);
  StopLine();

  // Bit 0 of byte 2 (the node ID's first byte, 00) reads 1 whatever is
  // written. The NODEID went to the part: it is spent, the CFG moves past it.
  ASSERT_NO_FATAL_FAILURE(StartBoard(k3001, "eeprom_stuck = 2.0=1\n"));
  WriteCfg(kCfg);
  ASSERT_EQ(Eeprom({"/w"}), 0);
  const std::string out = Stdout();
  EXPECT_EQ(Count(out, "Do EEPROM erase all...\n"), 4) << out;
  EXPECT_NE(out.find("PG EEPROM Failed !!! retry times exceed\n"), std::string::npos) << out;
  EXPECT_NE(out.find("PG EEPROM is Failed!!!\n"), std::string::npos);
  EXPECT_NE(Log().find("#00 Result = 0x63"), std::string::npos) << Log();
  EXPECT_NE(Log().find(SpentLine(0x10)), std::string::npos) << Log();
  EXPECT_EQ(Read(CfgPath()), CfgWithNodeId(0x11));
  EXPECT_EQ(Read(BakPath()), kCfg);
  ASSERT_EQ(Eeprom({"/dump", "/dbginfo"}), 0);
  EXPECT_NE(Stdout().find("Error Status = \nEEPROM_IO_ERR_RECOVERY EEPROM_IO_ERR_RECOVERY_COUNT_EXCEED \n"),
            std::string::npos)
      << Stdout();
}

// Faults of the part and of the driver: a write that never ends fails the
// job's first write (on a blank part the measurement against the switch)
// once, without retry; a transient failure is absorbed; none reads as success
// when it is not.
TEST_F(EepromRoad, FaultsOfThePartAndTheDriver) {
  ASSERT_NO_FATAL_FAILURE(StartBoard(k3001, "eeprom_busy_write = never\n"));
  WriteCfg(kCfg);
  ASSERT_EQ(Eeprom({"/w"}), 0);
  EXPECT_EQ(Count(Stdout(), "Eeprom write short access flag not changed.\n"), 1) << Stdout();
  EXPECT_EQ(Count(Stdout(), "Do EEPROM erase all...\n"), 0);
  EXPECT_NE(Stdout().find("PG EEPROM is Failed!!!\n"), std::string::npos);
  EXPECT_EQ(Log().find("#00 Result = 0x00"), std::string::npos) << Log();
  EXPECT_EQ(Read(CfgPath()), kCfg);
  StopLine();

  // One request failing, or answered short, at points of the job from the
  // presence check to the chain write.
  for (const std::string fault : {"fail-after 0 %d 1 31", "short-at 0 %d 0"}) {
    for (int k : {300, 1200, 2400, 4800}) {
      char command[64];
      std::snprintf(command, sizeof command, fault.c_str(), k);
      SCOPED_TRACE(command);
      ASSERT_NO_FATAL_FAILURE(StartBoard(k3001));
      WriteCfg(kCfg);
      ASSERT_EQ(sim_.Control(command).rfind("ok", 0), 0u);
      ASSERT_EQ(Eeprom({"/w"}), 0);
      const bool ok = Succeeded();
      if (ok) {
        EXPECT_EQ(Read(CfgPath()), CfgWithNodeId(0x11));
        EXPECT_EQ(Part()[7], 0x10);
      } else {
        // A failure after the NODEID went to the part spends it.
        EXPECT_NE(Stdout().find("PG EEPROM is Failed!!!\n"), std::string::npos) << Stdout();
        const bool spent = Log().find(SpentLine(0x10)) != std::string::npos;
        EXPECT_EQ(Read(CfgPath()), spent ? CfgWithNodeId(0x11) : kCfg) << Log();
      }
      StopLine();
    }
  }
}

// The adapter removed while the part is written (after the erase, before the
// chain is complete): no retry, the job fails, the counter stays; a NODEID
// already written is spent (the CFG moved past it, the log names it), else
// the CFG and its ".bak" stay. Plugged again, a new run programs the part
// with the CFG's NODEID. Removals never read as success.
TEST_F(EepromRoad, RemovedWhileWriting) {
  ASSERT_NO_FATAL_FAILURE(StartBoard(k3001));
  WriteCfg(kCfg);
  ASSERT_EQ(Eeprom({"/w"}), 0);
  ASSERT_TRUE(Succeeded());
  const std::vector<int> clean = Part();
  const long requests = std::stol(Get("requests"));
  StopLine();

  // The search runs in steps of a quarter per cent from before the erase to
  // past it: the erase takes about a tenth of the job, and the NODEID words
  // that follow it before the version record are a few dozen requests.
  bool removedWhileWriting = false;
  for (long k = requests * 40 / 100; k < requests * 70 / 100 && !removedWhileWriting; k += requests / 400) {
    SCOPED_TRACE(k);
    ASSERT_NO_FATAL_FAILURE(StartBoard(k3001));
    WriteCfg(kCfg);
    ASSERT_EQ(sim_.Control("remove-after 0 " + std::to_string(k)).rfind("ok", 0), 0u);
    Eeprom({"/w"});
    EXPECT_EQ(Stdout().find("PG EEPROM is Successful!!!"), std::string::npos);
    EXPECT_EQ(Log().find("#00 Result = 0x00"), std::string::npos) << Log();
    const bool spent = Log().find(SpentLine(0x10)) != std::string::npos;
    EXPECT_EQ(Read(CfgPath()), spent ? CfgWithNodeId(0x11) : kCfg);
    EXPECT_EQ(std::filesystem::exists(BakPath()), spent);
    const bool notRetried = Stdout().find("#0 PG EEPROM Failed !!! Not retry\n") != std::string::npos;
    if (notRetried) {
      EXPECT_EQ(Count(Stdout(), "Do EEPROM erase all...\n"), 1);
      EXPECT_EQ(Part()[255], 0xFF) << "the counter did not move";
    }
    // A removal after the erase and before the NODEID words (the ID word's
    // write) spends nothing (checked above: the CFG stays); the search goes
    // on to one that falls behind the NODEID words.
    removedWhileWriting = notRetried && spent;
    if (removedWhileWriting) {
      ASSERT_EQ(sim_.Control("plug 0").rfind("ok", 0), 0u);
      ASSERT_EQ(Eeprom({"/w"}), 0);
      ASSERT_TRUE(Succeeded()) << Stdout();
      std::vector<int> next = clean;
      next[7] = 0x11;  // the next NODEID: 0x10 is spent
      // A record the removal cut is found by the note of its write: the
      // rewritten chain ends where the cut-off one did, and the counter stays.
      if (Stdout().find("is unfinished !!!\n") != std::string::npos) next[255] = 0xFF;
      EXPECT_EQ(Part(), next);
      EXPECT_EQ(Read(CfgPath()), CfgWithNodeId(0x12));
    }
    StopLine();
  }
  EXPECT_TRUE(removedWhileWriting) << "no removal fell into the write";
}

// A removal between two words of the version record leaves its CFG version
// torn (05 FF: the high byte never written) and the counter unmoved. The next
// run finds the note of the write that the removal cut and reads no newer tool
// in it: it says so, erases the part and writes it whole with the CFG's next
// NODEID (0x10 is spent). A whole version record of a newer CFG
// still stops the job with 107 and leaves the part and the CFG as they were.
TEST_F(EepromRoad, TornVersionRecordIsNoNewerTool) {
  ASSERT_NO_FATAL_FAILURE(StartBoard(k3001));
  WriteCfg(kCfg);
  ASSERT_EQ(Eeprom({"/w"}), 0);
  ASSERT_TRUE(Succeeded());
  const std::vector<int> clean = Part();
  ASSERT_EQ(clean.size(), 256u);
  ASSERT_EQ(Read(CfgPath()), CfgWithNodeId(0x11));
  // ID word, NODEID 0x10, the version record 23 E8 18 16 02 05 FF: the
  // removal came after the word at 12 and before the word at 14.
  const std::vector<int> next = ExpectCutOffPartRewritten(
      clean, {0x29, 0x81, 0x00, 0xE0, 0x4C, 0x00, 0x00, 0x10, 0x23, 0xE8, 0x18, 0x16, 0x02, 0x05},
      "#0 PG version record at 0x0008 is unfinished !!!", "Please update Otptool");

  // CFG version 1030 (06 04): a newer tool wrote this part.
  std::vector<int> newer = next;
  newer[13] = 0x06;
  ASSERT_NO_FATAL_FAILURE(PutPart(newer));
  Eeprom({"/w"});
  EXPECT_NE(Log().find("#00 Result = 0x6B"), std::string::npos) << Log();
  EXPECT_NE(Stdout().find("CFG file version older than in chip version\nPlease update Otptool !!!\n"),
            std::string::npos)
      << Stdout();
  EXPECT_EQ(Stdout().find("is unfinished"), std::string::npos) << Stdout();
  EXPECT_EQ(Part(), newer);
  EXPECT_EQ(Read(CfgPath()), CfgWithNodeId(0x12));
}

// A removal inside the first record of the chain, after its first word
// (23 E8), leaves the rest of the part blank. The next run reads that record
// as cut off by the note of the write that the removal cut, not as unknown
// content: it says so, erases the part and writes it whole with the CFG's
// next NODEID (0x10 is spent).
TEST_F(EepromRoad, TornRecordAfterTheNodeIdIsRewritten) {
  ASSERT_NO_FATAL_FAILURE(StartBoard(k3001));
  WriteCfg(kCfg);
  ASSERT_EQ(Eeprom({"/w"}), 0);
  ASSERT_TRUE(Succeeded());
  const std::vector<int> clean = Part();
  ASSERT_EQ(clean.size(), 256u);
  ExpectCutOffPartRewritten(clean, {0x29, 0x81, 0x00, 0xE0, 0x4C, 0x00, 0x00, 0x10, 0x23, 0xE8},
                            "#0 Record at 0x0008 is unfinished !!!", "not recongized");
}

// A fuse record that its note shows cut off ("/efuse /wpla" removed while
// it wrote) is zeroed by the next job that writes the fuse, but not before that
// job's EEPROM type switch is settled: an EEPROM write with a switch the part
// contradicts ends 0x67 at its verdict with no fuse byte written (no
// "Recover" line) and the note kept; the write with the right switch then
// finishes the record.
TEST_F(EepromRoad, CutFuseRecordWaitsForTheSwitchVerdict) {
  ASSERT_NO_FATAL_FAILURE(StartBoard(k3001));
  WriteCfg(kCfg);
  ASSERT_EQ(Eeprom({"/w"}), 0);
  ASSERT_TRUE(Succeeded()) << Stdout();
  const std::string programmed = sim_.Control("media-read 0 efuse 0 256");
  const std::vector<std::string> raw = {"/#", "0", "/efuse", "/wpla", "E000", "01020304", "/log"};
  ASSERT_EQ(RunTool(raw), 0);
  ASSERT_TRUE(Log().find("#00 Result = 0x00") != std::string::npos) << Log();
  const long requests = std::stol(Get("requests"));
  const std::string whole = sim_.Control("media-read 0 efuse 0 256");
  ASSERT_NE(whole, programmed);
  auto notes = [&] {
    int n = 0;
    std::error_code none;
    for (const auto& e : std::filesystem::directory_iterator(root_ + "/x64/otptool.cut", none))
      n += e.path().filename().string().rfind("otptool.cut.", 0) == 0 ? 1 : 0;
    return n;
  };
  // The first removal point at which the record's first byte is on the fuse:
  // the record is cut there, under its note.
  auto cutAt = [&](long k) {
    EXPECT_EQ(sim_.Control("media-write 0 efuse 0 " + programmed.substr(3)), "ok");
    if (Get("plugged") == "0") {
      EXPECT_EQ(sim_.Control("plug 0").rfind("ok", 0), 0u);
    }
    std::filesystem::remove_all(root_ + "/x64/otptool.cut");
    EXPECT_EQ(sim_.Control("remove-after 0 " + std::to_string(k)).rfind("ok", 0), 0u);
    RunTool(raw);
    return sim_.Control("media-read 0 efuse 0 256") != programmed;
  };
  long low = 0, high = requests;
  while (low < high) {
    const long mid = low + (high - low) / 2;
    if (cutAt(mid)) high = mid;
    else low = mid + 1;
  }
  ASSERT_TRUE(cutAt(low));
  const std::string cut = sim_.Control("media-read 0 efuse 0 256");
  ASSERT_NE(cut, whole) << "removed after request " << low;
  ASSERT_EQ(notes(), 1);
  ASSERT_EQ(sim_.Control("plug 0").rfind("ok", 0), 0u);
  const std::string part = Read(CfgPath());
  const std::string writes = Get("eeprom_writes");
  ASSERT_EQ(RunTool({"/#", "0", "/eeprom", "/93c46", "/w", "/log"}), 0);
  EXPECT_NE(Stdout().find("Warning!!! EEPROM type may not be 93c46.\n"), std::string::npos) << Stdout();
  EXPECT_NE(Log().find("#00 Result = 0x67"), std::string::npos) << Log();
  EXPECT_EQ(Stdout().find("Recover"), std::string::npos) << Stdout();
  EXPECT_EQ(sim_.Control("media-read 0 efuse 0 256"), cut);
  EXPECT_EQ(Get("eeprom_writes"), writes);
  EXPECT_EQ(notes(), 1);
  EXPECT_EQ(Read(CfgPath()), part);
  // The write with the right switch finishes the record.
  ASSERT_EQ(Eeprom({"/w"}), 0);
  EXPECT_TRUE(Succeeded()) << Stdout();
  EXPECT_NE(Stdout().find("is unfinished !!!"), std::string::npos) << Stdout();
  EXPECT_EQ(notes(), 0);
}

// Records that a removal or a kill could also leave, each legal (any register
// may hold any 16-bit value; they come from external patches, map files or
// other versions of the tool), as the chain's last, with no note of a write
// that cut them: "/r" and "/rec" keep them byte for byte and never take them
// for unfinished. Recognised registers pass; PLA 0xE8FF is content the parser
// does not know: "/r" says so and leaves it (the read's result is the
// read's), "/rec" blanks it as unknown content. A complete version record of
// CFG version 0x300A is newer than this tool: "Please update Otptool !!!", and
// "/rec" ends 107 (a high byte 0xFF is what a cut leaves, named as such).
TEST_F(EepromRoad, LegalRecordsAtTheChainEndStandAsWritten) {
  struct Row {
    std::vector<int> record;
    bool rec;  // "/rec", else "/r"
    const char* result;
    bool kept;
    const char* shown;
  };
  const std::vector<int> uphy = {0x60, 0x22, 0xFF, 0xFF};
  const std::vector<int> gphy = {0x80, 0xBC, 0x06, 0xFF, 0xFF};
  const std::vector<int> pla = {0x20, 0xE8, 0xFF, 0xFF};
  const std::vector<int> version = {0x23, 0xE8, 0x18, 0x16, 0x02, 0x0A, 0x30};
  const Row rows[] = {
      {uphy, false, "0x00", true, "PG EEPROM is Successful!!!\n"},
      {uphy, true, "0x00", true, "PG EEPROM is Successful!!!\n"},
      {gphy, false, "0x00", true, "PG EEPROM is Successful!!!\n"},
      {gphy, true, "0x00", true, "PG EEPROM is Successful!!!\n"},
      {pla, false, "0x00", true, "The content of Eeprom is not recongized!!!\n"},
      {pla, true, "0x00", false, "The content of Eeprom is not recongized!!!\n"},
      {version, false, "0x00", true, "CFG file version older than in chip version\nPlease update Otptool !!!\n"},
      {version, true, "0x6B", true, "CFG file version older than in chip version\nPlease update Otptool !!!\n"},
  };
  const std::vector<int> head = {0x29, 0x81, 0x00, 0xE0, 0x4C, 0x00, 0x00, 0x10};
  for (const Row& r : rows) {
    SCOPED_TRACE(::testing::PrintToString(r.record) + (r.rec ? " /rec" : " /r"));
    ASSERT_NO_FATAL_FAILURE(StartBoard(k3001));
    std::vector<int> part(256, 0xFF);
    std::copy(head.begin(), head.end(), part.begin());
    std::copy(r.record.begin(), r.record.end(), part.begin() + 8);
    ASSERT_NO_FATAL_FAILURE(PutPart(part));
    ASSERT_EQ(Eeprom({r.rec ? "/rec" : "/r"}), 0);
    EXPECT_NE(Log().find(std::string("#00 Result = ") + r.result), std::string::npos) << Log();
    EXPECT_NE(Stdout().find(r.shown), std::string::npos) << Stdout();
    EXPECT_EQ(Stdout().find("unfinished"), std::string::npos) << Stdout();
    const std::vector<int> now = Part();
    ASSERT_EQ(now.size(), 256u);
    const std::vector<int> held(now.begin() + 8, now.begin() + 8 + static_cast<std::ptrdiff_t>(r.record.size()));
    EXPECT_EQ(held, r.kept ? r.record : std::vector<int>(r.record.size(), 0xFF));
    StopLine();
  }
}

// Without the note of the write (deleted, the folder cleaned, the board run
// again at another station) an EEPROM version record whose CFG version's
// high byte reads 0xFF, as a removal before its last word leaves it, names
// no newer tool: "/w" ends 0x6B naming the record and "/rec", and leaves the
// part and the CFG as they were; "/rec" blanks it where it is the chain's
// last record, says so, and "/w" then writes the part. One that another
// record follows is named without "/rec" and kept.
TEST_F(EepromRoad, RecClearsAVersionRecordTheWriteRefusesWithoutANote) {
  const std::vector<int> head = {0x29, 0x81, 0x00, 0xE0, 0x4C, 0x00, 0x00, 0x10};
  const std::vector<int> torn = {0x23, 0xE8, 0x18, 0x16, 0x02, 0x05, 0xFF};
  std::vector<int> followed = torn;
  for (int b : {0x21, 0xDD, 0x90, 0xA9, 0x0D}) followed.push_back(b);
  struct Row {
    std::vector<int> records;  // from 8 on
    bool atEnd;
  };
  const Row rows[] = {{torn, true}, {{0x23, 0xE8, 0x18, 0x16, 0xFF, 0xFF, 0xFF}, true}, {followed, false}};
  const std::string named = "#0 PG version record at 0x0008 may be unfinished, its write note is missing, the write "
                            "cannot go on";
  for (const Row& r : plat::testing::TableShare(rows)) {
    SCOPED_TRACE(::testing::PrintToString(r.records));
    ASSERT_NO_FATAL_FAILURE(StartBoard(k3001));
    WriteCfg(kCfg);
    const std::string cfg = Read(CfgPath());
    std::vector<int> part(256, 0xFF);
    std::copy(head.begin(), head.end(), part.begin());
    std::copy(r.records.begin(), r.records.end(), part.begin() + 8);
    ASSERT_NO_FATAL_FAILURE(PutPart(part));
    ASSERT_EQ(Eeprom({"/w"}), 0);
    EXPECT_NE(Log().find("#00 Result = 0x6B"), std::string::npos) << Log();
    EXPECT_NE(Stdout().find(named + (r.atEnd ? " (\"/rec\" clears it)\n" : "\n")), std::string::npos) << Stdout();
    EXPECT_EQ(Stdout().find("Please update Otptool"), std::string::npos) << Stdout();
    EXPECT_EQ(Part(), part);
    EXPECT_EQ(Read(CfgPath()), cfg);
    ASSERT_EQ(Eeprom({"/rec"}), 0);
    EXPECT_NE(Log().find(r.atEnd ? "#00 Result = 0x00" : "#00 Result = 0x6B"), std::string::npos) << Log();
    EXPECT_EQ(Stdout().find("#0 PG version record at 0x0008 may be unfinished, its write note is missing: cleared\n") !=
                  std::string::npos,
              r.atEnd)
        << Stdout();
    std::vector<int> now = part;
    if (r.atEnd) std::fill(now.begin() + 8, now.begin() + 8 + static_cast<std::ptrdiff_t>(r.records.size()), 0xFF);
    const std::vector<int> after = Part();
    ASSERT_EQ(after.size(), 256u);
    EXPECT_TRUE(std::equal(now.begin(), now.begin() + 64, after.begin())) << ::testing::PrintToString(after);
    if (r.atEnd) {
      ASSERT_EQ(Eeprom({"/w"}), 0);
      EXPECT_TRUE(Succeeded()) << Stdout();
      EXPECT_EQ(Stdout().find("cannot go on"), std::string::npos) << Stdout();
    }
    EXPECT_EQ(Get("violations"), "0") << Get("violation_last");
    StopLine();
  }
}

// The EEPROM job's patch of the fuse appends like any eFuse job: over a fuse
// whose SN record was cut inside its data (its note gone) it writes nothing
// behind it and ends with the lines and the code "/efuse /w" gives (74);
// "/efuse /rec" clears the record, and the EEPROM job then patches the fuse.
TEST_F(EepromRoad, FusePatchRefusesTheChainEndsTheFuseWriteRefuses) {
  const Board b{"chip_code = 0x3003", "93c56", "/93c56", "7320vB", 256};
  // USB 0xC026, 12 bytes (format 1: digit, 0, ...), cut after its fifth byte.
  const std::vector<int> cut = {0x4B, 0xC0, 0x26, '1', 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  std::string preset;
  char line[32];
  for (std::size_t i = 0; i < cut.size(); ++i) {
    std::snprintf(line, sizeof line, "fuse.%zX = 0x%02X\n", i, static_cast<unsigned>(cut[i]));
    preset += line;
  }
  ASSERT_NO_FATAL_FAILURE(StartBoard(b, preset));
  WriteCfg(kCfg);
  const std::string before = Fuse(32);
  ASSERT_EQ(Eeprom({"/w"}), 0);
  EXPECT_NE(Log().find("#00 Result = 0x4A"), std::string::npos) << Log();
  EXPECT_NE(Stdout().find("Efuse SN Error!!!"), std::string::npos) << Stdout();
  EXPECT_NE(Stdout().find("#0 SN record at 0x0000 is no serial number of this chip, the write cannot go on "
                          "(\"/rec\" clears it)\n"),
            std::string::npos)
      << Stdout();
  EXPECT_EQ(Fuse(32), before) << "nothing written behind the cut record";
  ASSERT_EQ(RunTool({"/#", "0", "/efuse", "/rec", "/log"}), 0);
  EXPECT_NE(Stdout().find("#0 SN record at 0x0000 is no serial number of this chip: cleared\n"), std::string::npos)
      << Stdout();
  ASSERT_EQ(Eeprom({"/w"}), 0);
  EXPECT_TRUE(Succeeded()) << Stdout();
  const std::string after = Fuse(32);
  std::string zeroed;
  for (std::size_t i = 0; i < cut.size(); ++i) zeroed += "0x00 ";
  EXPECT_EQ(after.rfind(zeroed, 0), 0u) << after;
  EXPECT_NE(after.find("0x20 0xDC 0x26 0x01 "), std::string::npos) << after;
  EXPECT_EQ(Get("violations"), "0") << Get("violation_last");
  StopLine();
}

// Failures the closing must carry to the verdict: the eFuse patch file
// unreadable before EEPROM access (nothing of the part touched, no counter
// or status byte); a CFG that cannot be written back (the next adapter would
// get the same node ID) is found before the part is touched.
TEST_F(EepromRoad, FailuresCarriedByTheClosing) {
  ASSERT_NO_FATAL_FAILURE(StartBoard(k3001));
  WriteCfg(kCfg);
  std::ofstream(root_ + "/x64/EF7320vA.dat", std::ios::binary) << "##\r\nPatSpFlag = 01 02 ;two bytes\r\n";
  ASSERT_EQ(Eeprom({"/w"}), 0);
  EXPECT_NE(Stdout().find("PG EEPROM is Failed!!!\n"), std::string::npos) << Stdout();
  EXPECT_EQ(Stdout().find("is Selected."), std::string::npos);
  EXPECT_EQ(Stdout().find("EEPROM Remain"), std::string::npos);
  EXPECT_EQ(Log().find("#00 Result = 0x00"), std::string::npos);
  EXPECT_EQ(Get("eeprom_writes"), "0");
  EXPECT_EQ(Read(CfgPath()), kCfg);
  StopLine();

  ASSERT_NO_FATAL_FAILURE(StartBoard(k3001));
  WriteCfg(kCfg);
  // The ".bak" cannot be made: a folder has its name.
  std::filesystem::create_directory(BakPath());
  ASSERT_EQ(Eeprom({"/w"}), 0);
  EXPECT_NE(Stdout().find("open file EE7320vA.bak Failed\n"), std::string::npos) << Stdout();
  EXPECT_NE(Log().find("#00 Result = 0x07"), std::string::npos) << Log();
  EXPECT_EQ(Get("eeprom_writes"), "0") << "the part is not touched";
  EXPECT_EQ(Read(CfgPath()), kCfg);
}

// "/eeprom /w /all" is a serial run: adapter after adapter, each on the CFG
// its predecessor advanced. With the first removed while it is written, its
// node ID is spent: the second takes the next one.
TEST_F(EepromRoad, SerialRunOverThreeAdapters) {
  ASSERT_NO_FATAL_FAILURE(StartBoard(k3001, "", 3));
  WriteCfg(kCfg);
  ASSERT_EQ(RunTool({"/eeprom", "/93c56", "/w", "/all", "/log"}), 0);
  EXPECT_NE(Stdout().find(" --- Serial ---\n"), std::string::npos);
  EXPECT_EQ(Count(Stdout(), "PG EEPROM is Successful!!!\n"), 3) << Stdout();
  for (int n = 0; n < 3; ++n) EXPECT_EQ(Part(n)[7], 0x10 + n) << n;
  EXPECT_EQ(Read(CfgPath()), CfgWithNodeId(0x13));
  const long requests = std::stol(Get("requests"));
  StopLine();

  // The first adapter goes away while its chain is written: the removal point
  // is searched as in the single-adapter case, over the first adapter's
  // requests (of which the serial run's enumerations take a larger share), in
  // steps of a quarter per cent: the NODEID words written between the erase
  // and the version record are a few dozen requests.
  bool removedWhileWriting = false;
  for (long k = requests * 40 / 100; k < requests * 75 / 100 && !removedWhileWriting; k += requests / 400) {
    ASSERT_NO_FATAL_FAILURE(StartBoard(k3001, "", 3));
    WriteCfg(kCfg);
    ASSERT_EQ(sim_.Control("remove-after 0 " + std::to_string(k)).rfind("ok", 0), 0u);
    RunTool({"/eeprom", "/93c56", "/w", "/all", "/log"});
    const bool notRetried = Stdout().find("#0 PG EEPROM Failed !!! Not retry\n") != std::string::npos;
    const bool spent = Log().find(SpentLine(0x10)) != std::string::npos;
    if (notRetried && !spent) {
      // Removed before its NODEID words: nothing spent, the second adapter
      // takes the CFG's NODEID.
      SCOPED_TRACE(k);
      EXPECT_EQ(Count(Stdout(), "PG EEPROM is Successful!!!\n"), 2) << Stdout();
      EXPECT_EQ(Part(1)[7], 0x10);
      EXPECT_EQ(Part(2)[7], 0x11);
      EXPECT_EQ(Read(CfgPath()), CfgWithNodeId(0x12));
    }
    removedWhileWriting = notRetried && spent;
    if (removedWhileWriting) {
      SCOPED_TRACE(k);
      EXPECT_EQ(Count(Stdout(), "PG EEPROM is Successful!!!\n"), 2) << Stdout();
      EXPECT_EQ(Part(1)[7], 0x11);
      EXPECT_EQ(Part(2)[7], 0x12);
      EXPECT_EQ(Read(CfgPath()), CfgWithNodeId(0x13));
    }
    StopLine();
  }
  EXPECT_TRUE(removedWhileWriting);
}

// An EEPROM write job whose notes cannot be written (a disk that fails
// their flush, as a full one does) fails with 0x07 and its line before a
// byte reaches the part: the part as it was, no NODEID spent.
TEST_F(EepromRoad, AWriteThatCannotBeNotedWritesNothing) {
  ASSERT_NO_FATAL_FAILURE(StartBoard(k3001, "", 1));
  WriteCfg(kCfg);
  const std::vector<int> before = Part(0);
  setenv("QM_FILE_FAIL", "otptool.cut=28", 1);
  RunTool({"/eeprom", "/93c56", "/w", "/#", "0", "/log"});
  unsetenv("QM_FILE_FAIL");
  EXPECT_NE(Log().find("#00 Result = 0x07"), std::string::npos) << Log();
  EXPECT_NE(Stdout().find("#0 Write note can not be written, nothing more is written !!!\n"), std::string::npos)
      << Stdout();
  EXPECT_EQ(Part(0), before) << "the part was written without a note";
  EXPECT_EQ(Read(CfgPath()), kCfg) << "a NODEID was spent";
}

// The matrix bench in one serial run: every chip programmed from its own CFG,
// one after the other.
TEST_F(EepromRoad, MatrixBenchInOneRun) {
  ASSERT_NO_FATAL_FAILURE(StartLine(Read(std::string(QM_BENCH_DIR) + "/eeprom-matrix.bench")));
  const char* const stems[] = {"7320vA", "7350B", "7330B", "7320BvA", "7320E"};
  // Only the last chip's CFG carries a serial number (it needs one).
  auto extra = [&](int n) { return std::string(n == 4 ? k3105.cfgExtra : ""); };
  // A NODEID of its own for each model's file: one station hands out none twice.
  for (int n = 0; n < 5; ++n)
    std::ofstream(root_ + "/x64/EE" + stems[n] + ".cfg", std::ios::binary) << CfgWithNodeId(0x10 + 2 * n) + extra(n);
  ASSERT_EQ(RunTool({"/eeprom", "/93c56", "/w", "/all", "/log"}), 0);
  EXPECT_EQ(Count(Stdout(), "PG EEPROM is Successful!!!\n"), 5) << Stdout();
  board_ = k3001;
  for (int n = 0; n < 5; ++n) {
    SCOPED_TRACE(stems[n]);
    const std::vector<int> part = Part(n);
    ASSERT_EQ(part.size(), 256u);
    EXPECT_EQ(part[7], 0x10 + 2 * n);
    EXPECT_EQ(part[255], 0xFE);
    EXPECT_EQ(Read(root_ + "/x64/EE" + stems[n] + ".cfg"), CfgWithNodeId(0x11 + 2 * n) + extra(n));
  }
}

// The jobs whose requests, wall time and peak memory perf/tool_figures
// measures: each ends with exit code 0 and reaches the driver, the chip
// without a protocol fault.
TEST_F(EepromRoad, MeasuredJobsRunToTheirEnd) {
  struct Row {
    const char* name;
    Board board;
    std::vector<std::string> args;
    const char* extra;
  };
  const Row rows[] = {
      {"/w 93C46", k3001x46, {"/w"}, ""},
      {"/w 93C66", k3001x66, {"/w"}, ""},
      {"/r 93C56 (blank)", k3001, {"/r"}, ""},
      {"/dump 93C56", k3001, {"/dump"}, ""},
      {"/d 93C56", k3001, {"/d"}, ""},
      {"/w four attempts", k3001, {"/w"}, "eeprom_stuck = 2.0=1\n"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ASSERT_NO_FATAL_FAILURE(StartBoard(r.board, r.extra));
    WriteCfg(kCfg);
    ASSERT_EQ(Eeprom(r.args), 0);
    EXPECT_GT(std::stol(Get("requests")), 0);
    StopLine();
  }
}

}  // namespace
namespace {

// A fuse that takes no program pulse: the type record the EEPROM needs never
// lands, so the job fails with the fuse's code after the part was written;
// the part holds the NODEID, so it is spent and the CFG moves past it.
TEST_F(EepromRoad, FuseTypeRecordThatNeverTakesFailsTheJob) {
  ASSERT_NO_FATAL_FAILURE(StartBoard(k3001, "fuse_dropped_programs = 100\n"));
  WriteCfg(kCfg);
  Eeprom({"/w"});
  const std::string out = Stdout();
  EXPECT_NE(out.find("EfuseWritePLA write data error!!!\n"), std::string::npos) << out;
  EXPECT_NE(out.find("PG EEPROM is Failed!!!\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("PG EEPROM is Successful!!!"), std::string::npos) << out;
  EXPECT_EQ(Fuse(4), "0xFF 0xFF 0xFF 0xFF ");
  EXPECT_NE(Log().find(SpentLine(0x10)), std::string::npos) << Log();
  EXPECT_EQ(Read(CfgPath()), CfgWithNodeId(0x11));
}

}  // namespace
namespace {

// The items "/efcpeep" compares on chips without NIC_DEV_ID_PRODUCT and
// SECUREBOOT, in the order it prints them (GPHY_GBCR only with "/shincfg").
const char* const kComparedItems[] = {
    "EXT_PATCH",       "NODEID",          "VID",           "PID",
    "LPM_BESL_EN",     "LED_SEL_CFG",     "NO_REMOTE_WAKEUP", "BOS_DESC_SUPERSPEED",
    "MANUFACTURE",     "PRODUCT",         "LAN_DIS",       "LINK_OK",
    "SPI_FLASH_EN",    "LAN_WAKE_EN",     "DOCKING",       "SN",
    "ECM_FLOW_CTRL",   "GPHY_FLOW_CTRL",  "BCD_DEVICE",    "LINK_CAPA",
    "SELF_POWER",      "LPM_EN",          "MAC_CLONE",     "CTAPSHORT",
    "APPLE_LIGHTNING", "DISABLE_U2SUSPHY", "MDISWAP",      "TXPOLSWAP",
    "DOCK_DET_FLOW_CTRL", "DOCK_DET_IP_RESET", "UPS_USB_DISCONNECT", "USB_ARCH_GPIO_EN",
    "USB_ARCH_MODE",   "NCM_OPT_FEATURE_EN", "VERSION_INFO",
};

// The comparison's lines as both dispatchers print them: for each item the
// EEPROM's value, the fuse's, the verdict; `eeprom` and `fuse` give the
// values shown for items present there (every other item shows "N/A").
std::string ComparisonLines(const std::map<std::string, std::string>& eeprom,
                            const std::map<std::string, std::string>& fuse) {
  std::string out = "Compare EEPROM and Efuse content ...\n";
  bool failed = false;
  for (const std::string key : kComparedItems) {
    const auto e = eeprom.find(key);
    const auto f = fuse.find(key);
    const std::string ev = e == eeprom.end() ? "N/A" : e->second;
    const std::string fv = f == fuse.end() ? "N/A" : f->second;
    const bool pass = ev == fv;
    failed |= !pass;
    out += key + " = " + ev + "  EEPROM\n" + key + " = " + fv + "  EFUSE\n" + (pass ? "  Pass!!!\n" : "  Fail!!!\n");
  }
  return out + (failed ? "Content Compare Failed !!!\n" : "Content Compare Pass!!!\n");
}

// Each board after a program run, with the front end's lines: "/r" shows the
// part's items; "/cpcfg" passes with the ".bak" and fails on NODEID with the
// advanced CFG (the ID-only model keeps its CFG and passes); "/efcpeep"
// prints the same lines and gives the same result through either dispatcher.
TEST_F(EepromRoad, EveryBoardReadAndCompared) {
  struct Row {
    Board board;
    std::vector<std::string> items;           // the "/r" lines
    std::map<std::string, std::string> part;  // compared items the part holds, as shown
    std::map<std::string, std::string> fuse;  // and the fuse
  };
  const std::string node = "00 E0 4C 00 00 10 ";
  const std::string version = "V2.22(1.029)";
  const std::string shownVersion = "EEPROM PG Version(CFG Version) = V2.22(1.029) ";
  // The fuse grows (type records, then the version record) where the type
  // needs a select record: not on 0x2002, nor for a 93C46 on 0x4101; on 0x3105
  // the presence check writes it. 0x3101's fuse patches carry LAN_DIS = 00.
  const std::map<std::string, std::string> partHolds = {{"NODEID", node}, {"VERSION_INFO", version}};
  const std::map<std::string, std::string> fuseVersion = {{"VERSION_INFO", version}};
  const std::vector<std::string> shown = {"EEPROM_NODEID = 00 E0 4C 00 00 10", shownVersion};
  const Row rows[] = {
      {k2002, shown, partHolds, {}},
      {k3101, shown, partHolds, {{"LAN_DIS", "00 "}, {"VERSION_INFO", version}}},
      {k3105,
       {"EEPROM_NODEID = 00 E0 4C 00 00 10", "EEPROM_SN = 12 AB CD", shownVersion},
       {{"NODEID", node}, {"SN", "12 AB CD"}, {"VERSION_INFO", version}},
       fuseVersion},
      {k4101x46, shown, partHolds, {}},
      {k4101x66, shown, partHolds, fuseVersion},
      {k7350bpu, {"EEPROM_NODEID = 00 00 00 00 00 00", shownVersion},
       {{"NODEID", "00 00 00 00 00 00 "}, {"VERSION_INFO", version}}, fuseVersion},
      {k3001twsi, shown, partHolds, fuseVersion},
      {k2002twsi, shown, partHolds, {}},
  };
  for (const Row& r : plat::testing::TableShare(rows)) {
    const Board& b = r.board;
    SCOPED_TRACE(std::string(b.chip) + " " + b.part);
    ASSERT_NO_FATAL_FAILURE(StartBoard(b));
    const bool idOnly = std::string(b.stem) == "7350BPU";
    WriteCfg(kCfg + b.cfgExtra);
    ASSERT_EQ(RunTool({"/#", "0", "/eeprom", Upper(b.type), "/w", "/log"}), 0);
    ASSERT_TRUE(Succeeded()) << Stdout();
    const std::vector<int> programmed = Part();

    ASSERT_EQ(RunTool({"/#", "0", "/eeprom", "/r", Upper(b.type), "/log"}), 0);
    ASSERT_TRUE(Succeeded()) << Stdout();
    std::vector<std::string> items = LinesStartingWith(Log(), "EEPROM_");
    const std::vector<std::string> versionLine = LinesStartingWith(Log(), "EEPROM PG Version");
    items.insert(items.end(), versionLine.begin(), versionLine.end());
    EXPECT_EQ(items, r.items) << Log();

    const std::string bak = std::string("EE") + b.stem + ".bak";
    const std::string cfgName = std::string("EE") + b.stem + ".cfg";
    ASSERT_EQ(RunTool({"/#", "0", "/eeprom", "/cpcfg", bak, "/log", Upper(b.type)}), 0);
    EXPECT_NE(Stdout().find("Compare Successfully!!!\n"), std::string::npos) << Stdout();
    EXPECT_TRUE(Succeeded());
    ASSERT_EQ(RunTool({"/#", "0", "/eeprom", "/cpcfg", cfgName, "/log", Upper(b.type)}), 0);
    if (idOnly) {
      EXPECT_TRUE(Succeeded()) << Stdout();
    } else {
      EXPECT_NE(Stdout().find("Compare Failed !!!\n\nItem: NODEID\nFrom CFG: 00 E0 4C 00 00 11\n"
                              "From EEPROM: 00 E0 4C 00 00 10\n"),
                std::string::npos)
          << Stdout();
      EXPECT_NE(Log().find("#00 Result = 0x69"), std::string::npos) << Log();
    }

    const std::string golden = ComparisonLines(r.part, r.fuse);
    const bool pass = golden.find("Fail!!!") == std::string::npos;
    for (const char* medium : {"/eeprom", "/efuse"}) {
      SCOPED_TRACE(medium);
      ASSERT_EQ(RunTool({"/#", "0", medium, "/efcpeep", "/log"}), 0);
      EXPECT_EQ(Span(Stdout(), "Compare EEPROM and Efuse content ...\n", "Content Compare"),
                golden.substr(0, golden.rfind("Content Compare") + 15));
      EXPECT_NE(Stdout().find(golden), std::string::npos) << Stdout();
      EXPECT_EQ(LinesStartingWith(Log(), "#00 Result = "),
                std::vector<std::string>{pass ? "#00 Result = 0x00" : "#00 Result = 0x69"});
    }
    EXPECT_EQ(Part(), programmed) << "reading and comparing write nothing";
    StopLine();
  }
}

// "/d", "/erase" and "/l" on the small and the large part: the map holds the
// part; the erase clears up to the usable end, keeps the five bytes after it
// (the status byte now marks the erase) and gives the MAC registers the
// fuse's node ID; the map brings the chain back, the status byte still tells
// of the erase and the counter counts the load; "/b" is the medium.
TEST_F(EepromRoad, EraseAndLoadOnTheSmallAndTheLargePart) {
  for (const Board& b : {k3001x46, k3001x66}) {
    SCOPED_TRACE(b.part);
    ASSERT_NO_FATAL_FAILURE(StartBoard(b));
    std::ofstream(root_ + "/x64/EF" + b.stem + ".cfg", std::ios::binary) << CfgWithNodeId(0x20);
    ASSERT_EQ(RunTool({"/#", "0", "/efuse", "/w", "/log"}), 0);
    ASSERT_NE(Stdout().find("PG EFuse is Successful!!!\n"), std::string::npos) << Stdout();
    WriteCfg(kCfg);
    ASSERT_EQ(Eeprom({"/w"}), 0);
    ASSERT_TRUE(Succeeded()) << Stdout();
    const std::vector<int> programmed = Part();
    ASSERT_EQ(static_cast<int>(programmed.size()), b.size);
    EXPECT_EQ(Get("pla.C004").substr(6), "1000");
    const int usableEnd = b.size - 6;

    ASSERT_EQ(Eeprom({"/d"}), 0);
    ASSERT_TRUE(Succeeded()) << Stdout();
    EXPECT_EQ(Read(root_ + "/x64/EE" + b.stem + ".map"), MapOf(programmed));

    ASSERT_EQ(Eeprom({"/erase"}), 0);
    ASSERT_TRUE(Succeeded()) << Stdout();
    std::vector<int> erased(programmed);
    std::fill(erased.begin(), erased.begin() + usableEnd + 1, 0xFF);
    erased[b.size - 3] &= ~0x08;  // EEPROM_IO_ERR_ERASED
    EXPECT_EQ(Part(), erased);
    EXPECT_EQ(Get("pla.C004").substr(6), "2000") << "the fuse's node ID";

    // The map's NODEID, handed out by this station, is no longer on the
    // erased part: refused, nothing written; "/manchg" loads the rest.
    Eeprom({"/l"});
    EXPECT_NE(Stdout().find(kRefusedMapNodeId), std::string::npos) << Stdout();
    EXPECT_EQ(Part(), erased);
    ASSERT_EQ(Eeprom({"/l", "/manchg"}), 0);
    ASSERT_TRUE(Succeeded()) << Stdout();
    std::vector<int> loaded(programmed);
    std::fill(loaded.begin() + 2, loaded.begin() + 8, 0xFF);
    loaded[b.size - 3] = erased[b.size - 3];
    loaded[b.size - 1] = 0xFC;  // the chain grew: the counter's second run
    EXPECT_EQ(Part(), loaded);
    ASSERT_EQ(Eeprom({"/dump", "/dbginfo"}), 0);
    EXPECT_NE(Stdout().find("Error Status = \nEEPROM_IO_ERR_ERASED \n"), std::string::npos) << Stdout();

    ASSERT_EQ(Eeprom({"/b"}), 0);
    ASSERT_TRUE(Succeeded()) << Stdout();
    const std::string bin = Read(root_ + "/x64/EE" + b.stem + ".bin");
    ASSERT_EQ(static_cast<int>(bin.size()), b.size);
    EXPECT_TRUE(std::equal(loaded.begin(), loaded.end(), bin.begin(),
                           [](int want, char got) { return want == static_cast<unsigned char>(got); }));
    StopLine();
  }
}

// The item actions through the dispatcher on a programmed part: what each
// shows, its result, what the part and the MAC registers hold afterwards; the
// CFG is not advanced by any of them.
TEST_F(EepromRoad, ItemActionsThroughTheDispatcher) {
  struct Row {
    std::vector<std::string> args;
    std::vector<std::string> shown;
    const char* result;
    std::vector<std::pair<int, int>> bytes;  // part bytes afterwards
    const char* macLow;                      // PLA 0xC000 afterwards, null: as programmed
  };
  const Row rows[] = {
      {{"/nodeid", "00E04C112233"},
       {" Write NODEID to EEPROM\n", "Write Mac Address =  00 E0 4C 11 22 33 Successfully\n"},
       "#00 Result = 0x00",
       {{2, 0x00}, {3, 0xE0}, {4, 0x4C}, {5, 0x11}, {6, 0x22}, {7, 0x33}},
       "0x114CE000"},
      {{"/vidpid", "1234", "5678"},
       {" Write VID to EEPROM\nWrite VID Successfully.\n", " Write PID to EEPROM\nWrite PID Successfully.\n"},
       "#00 Result = 0x00",
       {},
       nullptr},
      {{"/v"}, {"NODE ID: 00 E0 4C 00 00 10\n"}, "#00 Result = 0x00", {{7, 0x10}}, nullptr},
      // The part holds no VID or PID: the chip's defaults.
      {{"/vMAC"}, {"NODE ID: 00 E0 4C 00 00 10\nVID: 3F 1D\nPID: 73 20\n"}, "#00 Result = 0x00", {{7, 0x10}}, nullptr},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.args[0]);
    ASSERT_NO_FATAL_FAILURE(StartBoard(k3001));
    WriteCfg(kCfg);
    ASSERT_EQ(Eeprom({"/w"}), 0);
    ASSERT_TRUE(Succeeded()) << Stdout();
    const std::vector<int> programmed = Part();
    ASSERT_EQ(Eeprom(r.args), 0);
    for (const std::string& text : r.shown) EXPECT_NE(Stdout().find(text), std::string::npos) << text << Stdout();
    EXPECT_NE(Log().find(r.result), std::string::npos) << Log();
    const std::vector<int> part = Part();
    for (const auto& [at, value] : r.bytes) EXPECT_EQ(part[at], value) << at;
    EXPECT_EQ(Get("pla.C000"), r.macLow ? r.macLow : "0x004CE000");
    EXPECT_EQ(Read(CfgPath()), CfgWithNodeId(0x11));
    if (r.args[0] == "/vidpid") {
      ASSERT_EQ(Eeprom({"/vMAC"}), 0);
      EXPECT_NE(Stdout().find("VID: 12 34\nPID: 56 78\n"), std::string::npos) << Stdout();
    }
    StopLine();
  }
}

// "/eeprom /icinfo" is refused by the command line with 3 before any adapter
// is touched.
TEST_F(EepromRoad, IcInfoIsNotAnEepromCommand) {
  ASSERT_NO_FATAL_FAILURE(StartBoard(k3001));
  EXPECT_EQ(RunTool({"/#", "0", "/eeprom", "/icinfo", "/log"}), 3);
  EXPECT_NE(Stdout().find("Command is not supported for PG EEPROM.\n"), std::string::npos) << Stdout();
  EXPECT_EQ(Get("eeprom_reads"), "0");
  EXPECT_EQ(Get("eeprom_writes"), "0");
}

// One block of an external patch file: the number, the CRC over the patch
// image, the data. The data are records of our own.
std::string PatchBlock(std::uint32_t number, const std::vector<std::uint8_t>& data) {
  otp::ExtPatchSlot slot{};
  otp::BuildPatchImage(slot, nullptr, number, data.data(), static_cast<std::uint16_t>(data.size()));
  const std::uint32_t crc = otp::PatchImageCrc(slot, false);
  char head[128];
  std::snprintf(head, sizeof head, "##\r\nExtPatch = %02X %02X %02X %02X\r\nCRC32 = %02X %02X %02X %02X\r\nPatchData =",
                number >> 24, (number >> 16) & 0xFF, (number >> 8) & 0xFF, number & 0xFF, crc >> 24, (crc >> 16) & 0xFF,
                (crc >> 8) & 0xFF, crc & 0xFF);
  std::string block = head;
  char two[4];
  for (std::uint8_t b : data) {
    std::snprintf(two, sizeof two, " %02X", b);
    block += two;
  }
  return block + "\r\n##\r\n";
}

// "/wrextpat" and "/clrextpat" take the patches the command line names: the
// named patch of the EEPROM patch file is appended once ("Same" the second
// time), the other stays out; the clear invalidates every byte of it.
TEST_F(EepromRoad, ExternalPatchesNamedOnTheCommandLine) {
  // Patch 4: two PLA records; patch 8: one USB record.
  const std::vector<std::uint8_t> four = {0x20, 0x12, 0x34, 0x01, 0x20, 0x56, 0x78, 0x02};
  const std::vector<std::uint8_t> eight = {0x40, 0xD4, 0x1A, 0x07};
  ASSERT_NO_FATAL_FAILURE(StartBoard(k3001));
  WriteCfg(kCfg);
  ASSERT_EQ(Eeprom({"/w"}), 0);
  ASSERT_TRUE(Succeeded()) << Stdout();
  const std::vector<int> programmed = Part();
  const std::vector<int> version = {0x16, 0x02, 0x05, 0x04, 0xFF};
  const auto endMarker = std::search(programmed.begin() + 8, programmed.end(), version.begin(), version.end()) + 4;
  ASSERT_LT(endMarker, programmed.end());
  const long end = endMarker - programmed.begin();
  // Without the patch files the action names nothing it could write: 8, the
  // part as it was.
  ASSERT_EQ(Eeprom({"/wrextpat", "4"}), 0);
  EXPECT_NE(Log().find("#00 Result = 0x08"), std::string::npos) << Log();
  EXPECT_EQ(Part(), programmed);
  // The job's opening reads the eFuse patch file as well; it holds no patch.
  std::ofstream(root_ + "/x64/EF7320vA.dat", std::ios::binary) << "";
  std::ofstream(root_ + "/x64/EE7320vA.dat", std::ios::binary) << PatchBlock(4, four) + PatchBlock(8, eight);

  ASSERT_EQ(Eeprom({"/wrextpat", "4"}), 0);
  EXPECT_NE(Stdout().find("Write External Patch 0x00000004.\n"), std::string::npos) << Stdout();
  EXPECT_EQ(Stdout().find("Write External Patch 0x00000008."), std::string::npos) << Stdout();
  EXPECT_NE(Stdout().find("Write External Patch to EEPROM Successfully.\n"), std::string::npos) << Stdout();
  ASSERT_TRUE(Succeeded()) << Stdout();
  const std::vector<int> written = Part();
  EXPECT_TRUE(std::equal(four.begin(), four.end(), written.begin() + end)) << "the patch after the chain";

  ASSERT_EQ(Eeprom({"/wrextpat", "4"}), 0);
  EXPECT_NE(Stdout().find("Same External Patch 0x00000004 exist!!! \n"), std::string::npos) << Stdout();
  EXPECT_EQ(Stdout().find("Write External Patch 0x"), std::string::npos) << Stdout();
  ASSERT_TRUE(Succeeded()) << Stdout();
  EXPECT_EQ(Part(), written);

  ASSERT_EQ(Eeprom({"/clrextpat", "4"}), 0);
  EXPECT_NE(Stdout().find("Clear External Patch 00000004.\n"), std::string::npos) << Stdout();
  EXPECT_NE(Stdout().find("Clear EEPROM External Patch Successfully.\n"), std::string::npos) << Stdout();
  ASSERT_TRUE(Succeeded()) << Stdout();
  const std::vector<int> cleared = Part();
  EXPECT_TRUE(std::all_of(cleared.begin() + end, cleared.begin() + end + static_cast<long>(four.size()),
                          [](int b) { return b == 0x00; }));
}


// A removal while the closing patched the fuse leaves a record of which only
// the first byte was burned (here the UPHY record after the chip's first PLA
// record: 60 FF FF FF). A write job cannot patch behind it: it refuses before
// the part is opened, so the part keeps what it holds, no NODEID is spent and
// the CFG stays. Once "/efuse /rec" has zeroed the record, the part is
// programmed.
TEST_F(EepromRoad, TornFuseRecordRefusedBeforeThePart) {
  ASSERT_NO_FATAL_FAILURE(
      StartBoard(k3001, "fuse.0 = 0x20\nfuse.1 = 0xDC\nfuse.2 = 0x26\nfuse.3 = 0x01\nfuse.4 = 0x60\n"));
  WriteCfg(kCfg);
  const std::vector<int> before = Part();
  ASSERT_EQ(before.size(), 256u);
  Eeprom({"/w"});
  EXPECT_NE(Log().find("#00 Result = 0x40"), std::string::npos) << Log();
  EXPECT_NE(Stdout().find("The content of EFuse is not recongized!!!\nEfuse(0004) = 0x60\n"), std::string::npos)
      << Stdout();
  EXPECT_EQ(Stdout().find("Do EEPROM erase all..."), std::string::npos) << Stdout();
  EXPECT_EQ(Log().find("is spent"), std::string::npos) << Log();
  EXPECT_EQ(Get("eeprom_writes"), "0");
  EXPECT_EQ(Part(), before);
  EXPECT_EQ(Read(CfgPath()), kCfg);
  EXPECT_FALSE(std::filesystem::exists(BakPath()));
  EXPECT_EQ(Fuse(6), "0x20 0xDC 0x26 0x01 0x60 0xFF ");

  ASSERT_EQ(RunTool({"/#", "0", "/efuse", "/rec", "/log"}), 0);
  EXPECT_EQ(Fuse(5), "0x20 0xDC 0x26 0x01 0x00 ") << Stdout();
  ASSERT_EQ(Eeprom({"/w"}), 0);
  EXPECT_TRUE(Succeeded()) << Stdout();
  EXPECT_EQ(Part()[7], 0x10);
  EXPECT_EQ(Read(CfgPath()), CfgWithNodeId(0x11));
}

// Re-plugs adapter 0: the chip loads its fuse, then its part.
void Replug(plat::testing::SimHarness& sim) {
  EXPECT_EQ(sim.Control("unplug 0"), "ok");
  EXPECT_EQ(sim.Control("plug 0"), "ok");
}

// The type switch is settled against the part, by reading, before the job
// writes any medium. GbE and 2.5GbE parts programmed with the right switch
// (the fuse holds its type record): a 93C46 switch, or a switch of the other
// size, in a read, a dump and a write job ends 0x67 with the fuse, the part,
// its counter and the CFG file as they were; after a re-plug the chip loads
// its node ID from the part. The same part put on a fresh board: a wrong
// switch still writes no fuse byte, and the right one in a job that only
// reads writes the fuse's type record.
TEST_F(EepromRoad, ContradictedSwitchWritesNoFuseByte) {
  struct Case {
    const Board* board;
    const char* wrong;
    const char* record;  // the fuse's type record for the part
  };
  const char* k5666 = "0x20 0xDC 0x26 0x01 ";
  const Case cases[] = {{&k3001, "/93c46", k5666},    {&k3001x66, "/93c46", k5666}, {&k4101x56, "/93c46", k5666},
                        {&k4101x66, "/93c46", k5666}, {&k3001, "/93c66", k5666},
                        {&k3105, "/93c46", "0x20 0xDC 0x2A 0x02 "}};
  const std::vector<std::vector<std::string>> jobs = {{"/r"}, {"/dump"}, {"/w"}, {"/cpcfg", "CFG"}};
  for (const Case& c : plat::testing::TableShare(cases)) {
    const Board& b = *c.board;
    SCOPED_TRACE(std::string(b.chip) + " " + b.part + " " + c.wrong);
    ASSERT_NO_FATAL_FAILURE(StartBoard(b));
    WriteCfg(kCfg + b.cfgExtra);
    ASSERT_EQ(Eeprom({"/w"}), 0);
    ASSERT_TRUE(Succeeded()) << Stdout();
    const std::vector<int> programmed = Part();
    const std::string programmedFuse = Fuse(128);
    auto wrongJobsLeaveAll = [&](const std::string& fuse) {
      for (const std::vector<std::string>& job : jobs) {
        SCOPED_TRACE(job[0]);
        const std::string cfg = Read(CfgPath());
        const std::string writes = Get("eeprom_writes");
        std::vector<std::string> args = {"/#", "0", "/eeprom", c.wrong};
        for (const std::string& a : job) args.push_back(a == "CFG" ? "EE" + std::string(b.stem) + ".bak" : a);
        args.push_back("/log");
        ASSERT_EQ(RunTool(args), 0);
        EXPECT_NE(Log().find("#00 Result = 0x67"), std::string::npos) << Log();
        EXPECT_EQ(Fuse(128), fuse) << "no fuse byte written";
        EXPECT_EQ(Get("eeprom_writes"), writes) << "no write command";
        EXPECT_EQ(Part(), programmed);
        EXPECT_EQ(Read(CfgPath()), cfg);
        Replug(sim_);
        EXPECT_EQ(Get("pla.C000"), "0x004CE000") << "the node ID loaded from the part";
        EXPECT_EQ(Get("pla.C004").substr(6), "1000");
      }
    };
    wrongJobsLeaveAll(programmedFuse);
    StopLine();

    ASSERT_NO_FATAL_FAILURE(StartBoard(b));
    WriteCfg(kCfg + b.cfgExtra);
    ASSERT_NO_FATAL_FAILURE(PutPart(programmed));
    Replug(sim_);
    const std::string fresh = Fuse(128);
    wrongJobsLeaveAll(fresh);
    const std::string writes = Get("eeprom_writes");
    ASSERT_EQ(Eeprom({"/r"}), 0);
    EXPECT_TRUE(Succeeded()) << Stdout();
    EXPECT_EQ(Get("eeprom_writes"), writes) << "no write command";
    EXPECT_EQ(Part(), programmed);
    const std::string fuse = Fuse(128);
    EXPECT_NE(fuse.find(c.record), std::string::npos) << fuse;
    Replug(sim_);
    EXPECT_EQ(Get("pla.C000"), "0x004CE000");
    StopLine();
  }
}

// Jobs that write the part measure a part that reading cannot tell, before
// anything is read or written: "/rec" writes (it sets the records it does not
// recognise to 0xFF), so a switch of another size on a blank FE 93C46 ends
// 0x67 with the type line, the part as it was. The eFuse write writes a part
// only where reading finds the ID word: on a blank part it sends no write
// command and leaves the part blank.
TEST_F(EepromRoad, OnlyJobsThatWriteThePartMeasureIt) {
  struct Row {
    const Board* board;
    std::vector<std::string> job;  // after "/# 0"
    bool contradicted;
  };
  const Board k2002x66{"chip_code = 0x2002", "93c66", "/93c66", "7350B", 512};
  const std::vector<Row> rows = {{&k1001, {"/eeprom", "/93c56", "/rec"}, true},
                                 {&k1001, {"/eeprom", "/93c66", "/rec"}, true},
                                 {&k2002x66, {"/efuse", "/w"}, false},
                                 {&k3001, {"/efuse", "/w"}, false}};
  const Board* started = nullptr;
  for (const Row& r : plat::testing::TableShare(rows)) {
    SCOPED_TRACE(std::string(r.board->chip) + " " + r.board->part + " " + r.job[0] + " " + r.job[1]);
    if (started != r.board) {
      StopLine();
      ASSERT_NO_FATAL_FAILURE(StartBoard(*r.board));
      std::ofstream(root_ + "/x64/EF" + r.board->stem + ".cfg", std::ios::binary) << CfgWithNodeId(0x20);
      started = r.board;
    }
    const std::vector<int> before = Part();
    ASSERT_EQ(before, std::vector<int>(before.size(), 0xFF));
    const std::string writes = Get("eeprom_writes");
    std::vector<std::string> args = {"/#", "0"};
    args.insert(args.end(), r.job.begin(), r.job.end());
    args.push_back("/log");
    ASSERT_EQ(RunTool(args), 0);
    EXPECT_EQ(Part(), before);
    if (r.contradicted) {
      EXPECT_NE(Log().find("#00 Result = 0x67"), std::string::npos) << Log();
      EXPECT_NE(Stdout().find("Warning!!! EEPROM type may not be 93c56/66.\nPlease check EEPROM type.\n"),
                std::string::npos)
          << Stdout();
      EXPECT_EQ(Stdout().find("Start Dump EEPROM"), std::string::npos) << Stdout();
    } else {
      EXPECT_NE(Stdout().find("PG EFuse is Successful!!!\n"), std::string::npos) << Stdout();
      EXPECT_EQ(Get("eeprom_writes"), writes) << "no write command";
    }
  }
  StopLine();
}

// A blank part read without a switch: reading cannot size it (nor tell it
// from none), so every EEPROM job that only reads, the compare with the fuse
// too, asks for the type with the line the chip's other jobs ask with (the
// one that names "/twsi" on 2.5GbE chips and for a two-wire part), and ends
// 0x60, with no write and no line that says the part is missing; FE, GbE and
// 2.5GbE chips alike. With a three-wire switch the same job passes.
TEST_F(EepromRoad, BlankPartReadWithoutASwitchAsksForTheType) {
  const std::string k93 = "\n Please Assign EEPROM Type (Using /93c46, /93c56 or /93c66).\n";
  const std::string kAll = "\n Please Assign EEPROM Type (Using /93c46, /93c56, /93c66 or /twsi).\n";
  const Board k2002x46{"chip_code = 0x2002", "93c46", "/93c46", "7350B", 128};
  const Board k1001x56{"chip_code = 0x1001", "93c56", "/93c56", "7310B", 256};
  struct Row {
    const Board* board;
    const std::string* ask;
  };
  const std::vector<Row> rows = {{&k1001x56, &k93},   {&k2002x46, &k93},   {&k3001, &k93},
                                 {&k4101x46, &kAll},  {&k4101twsi, &kAll}, {&k3001twsi, &kAll}};
  const std::vector<std::vector<std::string>> jobs = {{"/r"}, {"/b"},           {"/d"},      {"/dump"},
                                                      {"/v"}, {"/cpcfg", "CFG"}, {"/efcpeep"}};
  for (const Row& r : plat::testing::TableShare(rows)) {
    const Board* b = r.board;
    SCOPED_TRACE(std::string(b->chip) + " " + b->part);
    ASSERT_NO_FATAL_FAILURE(StartBoard(*b));
    WriteCfg(kCfg);
    for (const std::vector<std::string>& job : jobs) {
      SCOPED_TRACE(job[0]);
      const std::string writes = Get("eeprom_writes");
      std::vector<std::string> args = {"/#", "0", "/eeprom"};
      for (const std::string& a : job) args.push_back(a == "CFG" ? "EE" + std::string(b->stem) + ".cfg" : a);
      args.push_back("/log");
      ASSERT_EQ(RunTool(args), 0);
      EXPECT_NE(Stdout().find(*r.ask), std::string::npos) << Stdout();
      EXPECT_EQ(Count(Stdout(), "Please Assign"), 1) << Stdout();
      EXPECT_EQ(Stdout().find("EEPROM does not exist!!!"), std::string::npos) << Stdout();
      EXPECT_NE(Log().find("#00 Result = 0x60"), std::string::npos) << Log();
      EXPECT_EQ(Get("eeprom_writes"), writes) << "no write command";
      EXPECT_EQ(Part(), std::vector<int>(static_cast<std::size_t>(b->size), 0xFF));
      EXPECT_EQ(Get("violations"), "0") << Get("violation_last");
    }
    // With a three-wire switch the same job passes. "/twsi" names no size,
    // and a job that only reads measures nothing: it ends 0x67 on the blank
    // two-wire part, nothing written.
    const std::string writes = Get("eeprom_writes");
    ASSERT_EQ(Eeprom({"/r"}), 0);
    if (std::string(b->type) == "/twsi") {
      EXPECT_NE(Stdout().find("#0 CheckTwsiEepromSize fail!!!\n"), std::string::npos) << Stdout();
      EXPECT_NE(Log().find("#00 Result = 0x67"), std::string::npos) << Log();
      EXPECT_EQ(Get("eeprom_writes"), writes) << "no write command";
    } else {
      EXPECT_TRUE(Succeeded()) << Stdout();
    }
    EXPECT_EQ(Get("violations"), "0") << Get("violation_last");
    StopLine();
  }
}

// An "/all" read over three boards whose first board's access engine a write
// that never ended left busy: that board says once that a re-plug clears it
// and fails; no later board is named with its failure: each runs its own job
// and passes.
TEST_F(EepromRoad, AllRunAfterABoardWithItsEngineLeftBusy) {
  std::string bench;
  for (int i = 0; i < 3; ++i)
    bench += std::string("[adapter]\nbus = usb\n") + k3001.chip + "\nservice = qmusb\neeprom = " + k3001.part + "\n" +
             (i == 0 ? "eeprom_busy_write = never\n" : "");
  ASSERT_NO_FATAL_FAILURE(StartLine(bench));
  board_ = k3001;
  WriteCfg(kCfg);
  ASSERT_EQ(Eeprom({"/w"}), 0);
  EXPECT_FALSE(Succeeded()) << Stdout();
  ASSERT_EQ(RunTool({"/all", "/eeprom", "/93c56", "/r", "/log"}), 0);
  const std::string out = Stdout();
  const std::string log = Log();
  const std::string still =
      "#0 EEPROM access engine is still busy with an earlier command, re-plug the adapter to clear it !!!\n";
  EXPECT_EQ(Count(out, still), 1) << out;
  EXPECT_NE(log.find("#00 Result = 0x62"), std::string::npos) << log;
  EXPECT_EQ(out.find("EEPROM does not exist!!!"), std::string::npos) << out;
  // The read failure does not stop the run: the later boards run their own
  // jobs on their own parts.
  EXPECT_NE(log.find("#01 Result = 0x00"), std::string::npos) << log;
  EXPECT_NE(log.find("#02 Result = 0x00"), std::string::npos) << log;
  EXPECT_EQ(out.find("was not run"), std::string::npos) << out;
}

// "/twsi" on a board whose part is a three-wire one: on the chips whose fuse
// selects the part's interface (programmed with the right switch, so the fuse
// holds the 93Cxx select record) and on the chips whose straps pick it (blank
// and programmed). Every job kind ends alike, before it sends the part a
// command: 0x67 with the two-wire type lines, no fuse byte, no EEPROM word and
// no CFG line written; a re-plug loads the node ID from the part again.
// The models of 0x3204 and 0x3205 are taken only with "/newchip" (their IC
// sub-version is one the tool does not list): their rows run with it.
TEST_F(EepromRoad, TwoWireSwitchOnAThreeWirePartWritesNothing) {
  const char* kSn = "SN = 12 AB CD\r\n";
  const Board k3106x66{"chip_code = 0x3106\npackaging = 3", "93c66", "/93c66", "7320E", 512, kSn};
  const Board k3201x56{"chip_code = 0x3201\npackaging = 3", "93c56", "/93c56", "7320CvA", 256, kSn};
  const Board k3204x56{"model = 0x080D\nchip_code = 0x3204\npackaging = 3", "93c56", "/93c56", "7320CvB", 256, kSn};
  const Board k3205x66{"model = 0x0810\nchip_code = 0x3205\npackaging = 4", "93c66", "/93c66", "7320CvB", 512, kSn};
  const Board k1001x56{"chip_code = 0x1001", "93c56", "/93c56", "7310B", 256};
  struct Case {
    const Board* board;  // with the right switch
    bool programmed;
    bool newChip = false;
  };
  const Case cases[] = {{&k3105, true},    {&k3106x66, true}, {&k3201x56, true}, {&k3204x56, true, true},
                        {&k3205x66, true, true}, {&k3001, false},   {&k3001, true},    {&k1001x56, false},
                        {&k1001, false},   {&k4101x56, false}, {&k4101x56, true}};
  const std::vector<std::vector<std::string>> jobs = {
      {"/w"},   {"/c", "10", "55"},      {"/erase"}, {"/nodeid", "00E04C112233"}, {"/vidpid", "1234", "5678"},
      {"/bcddev", "0123"}, {"/r"}, {"/b"}, {"/d"},    {"/dump"},                   {"/cpcfg", "CFG"}};
  for (const Case& c : plat::testing::TableShare(cases)) {
    const Board& b = *c.board;
    SCOPED_TRACE(std::string(b.chip) + " " + b.part + (c.programmed ? " programmed" : " blank"));
    ASSERT_NO_FATAL_FAILURE(StartBoard(b));
    WriteCfg(kCfg + b.cfgExtra);
    if (c.programmed) {
      ASSERT_EQ(Eeprom(c.newChip ? std::vector<std::string>{"/newchip", "/w"} : std::vector<std::string>{"/w"}), 0)
          << Stdout();
      ASSERT_TRUE(Succeeded()) << Stdout();
    }
    const std::vector<int> part = Part();
    const std::string fuse = Fuse(128);
    const std::string mac = Get("pla.C000");
    for (const std::vector<std::string>& job : jobs) {
      SCOPED_TRACE(job[0]);
      const std::string cfg = Read(CfgPath());
      const std::string writes = Get("eeprom_writes");
      const std::string reads = Get("eeprom_reads");
      std::vector<std::string> args = {"/#", "0", "/eeprom", "/twsi"};
      if (c.newChip) args.push_back("/newchip");
      for (const std::string& a : job) args.push_back(a == "CFG" ? "EE" + std::string(b.stem) + ".bak" : a);
      args.push_back("/log");
      ASSERT_EQ(RunTool(args), 0);
      EXPECT_NE(Log().find("#00 Result = 0x67"), std::string::npos) << Log();
      EXPECT_NE(Stdout().find("Warning!!! EEPROM type may not be twsi.\nPlease check EEPROM type.\n"),
                std::string::npos)
          << Stdout();
      EXPECT_EQ(Fuse(128), fuse) << "no fuse byte written";
      EXPECT_EQ(Get("eeprom_writes"), writes) << "no write command";
      EXPECT_EQ(Get("eeprom_reads"), reads) << "no command at all";
      EXPECT_EQ(Part(), part);
      EXPECT_EQ(Read(CfgPath()), cfg);
      Replug(sim_);
      EXPECT_EQ(Get("pla.C000"), mac) << "the node ID the part loads";
      if (c.programmed) {
        EXPECT_EQ(Get("pla.C000"), "0x004CE000");
      }
    }
    StopLine();
  }
}

// On a chip whose fuse selects the part's interface, a job that only reads
// writes the fuse's EEPROM type records only for a switch the part has
// confirmed. A blank part confirms none (it answers 0xFFFF to every word in
// every frame, and reading cannot size it), so every read job leaves the fuse
// as it was, whichever three-wire switch it names: a wrong one would
// otherwise leave a record that selects frames the part does not take (a
// 93C46 in the 93C56 frames loads no MAC). A write job with a wrong switch
// measures the part and ends before any record; the write job with the
// part's own switch measures it and then writes the records.
TEST_F(EepromRoad, ASwitchThePartHasNotConfirmedWritesNoTypeRecord) {
  const char* kSn = "SN = 12 AB CD\r\n";
  const char* kId = "model = 0x0216\nchip_code = 0x3105\npackaging = 3";
  const Board k3105x46{kId, "93c46", "/93c46", "7320E", 128, kSn};
  const Board k3105x66{kId, "93c66", "/93c66", "7320E", 512, kSn};
  struct Case {
    const Board* board;  // blank part, its own switch
    const char* type;    // the switch of the read jobs
  };
  const Case cases[] = {{&k3105x46, "/93c56"}, {&k3105x46, "/93c66"}, {&k3105, "/93c56"},
                        {&k3105, "/93c66"},    {&k3105x66, "/93c56"}, {&k3105x66, "/93c66"}};
  const std::vector<std::vector<std::string>> jobs = {{"/r"}, {"/d"}, {"/dump"}, {"/b"}};
  for (const Case& c : plat::testing::TableShare(cases)) {
    SCOPED_TRACE(std::string(c.board->part) + " read with " + c.type);
    ASSERT_NO_FATAL_FAILURE(StartBoard(*c.board));
    WriteCfg(kCfg + c.board->cfgExtra);
    const std::string fuse = sim_.Control("media-read 0 efuse 0 256");
    ASSERT_EQ(fuse.rfind("ok ", 0), 0u) << fuse;
    for (const std::vector<std::string>& job : jobs) {
      SCOPED_TRACE(job[0]);
      std::vector<std::string> args = {"/#", "0", "/eeprom", c.type};
      args.insert(args.end(), job.begin(), job.end());
      args.push_back("/log");
      ASSERT_EQ(RunTool(args), 0);
      EXPECT_EQ(sim_.Control("media-read 0 efuse 0 256"), fuse)
          << "no type record for a switch the part has not confirmed\n" << Stdout();
      EXPECT_EQ(Get("eeprom_writes"), "0") << "a read job writes no word";
      EXPECT_EQ(Get("violations"), "0") << Get("violation_last");
    }
    // A write job with a switch of another size measures the blank part and
    // ends 0x67 with the type line, the fuse and the part as they were (a
    // 93C46 taking the frames of "/93c56" two address bits too wide once
    // left the 93C56 select record in the fuse and a garbled word 0).
    if (std::string(c.type) != c.board->type) {
      ASSERT_EQ(RunTool({"/#", "0", "/eeprom", c.type, "/w", "/log"}), 0);
      EXPECT_NE(Log().find("#00 Result = 0x67"), std::string::npos) << Stdout();
      EXPECT_NE(Stdout().find("Warning!!! EEPROM type may not be 93c56/66."), std::string::npos) << Stdout();
      EXPECT_EQ(sim_.Control("media-read 0 efuse 0 256"), fuse) << "no type record of a wrong switch";
      EXPECT_EQ(Part(), std::vector<int>(static_cast<std::size_t>(c.board->size), 0xFF));
      EXPECT_EQ(Read(CfgPath()), kCfg + c.board->cfgExtra);
      EXPECT_EQ(Get("violations"), "0") << Get("violation_last");
    }
    ASSERT_EQ(Eeprom({"/w"}), 0);
    EXPECT_TRUE(Succeeded()) << Stdout();
    if (c.board->size > 128) {
      EXPECT_NE(Fuse(128).find("0x20 0xDC 0x2A 0x02 "), std::string::npos) << Fuse(128);
    }
    EXPECT_EQ(Get("violations"), "0") << Get("violation_last");
    StopLine();
  }
}

// "/twsi" on the two-wire part it names, on a chip whose fuse selects the
// interface and holds a 93Cxx select record: the part is reached through the
// live select registers and read, and only then is the two-wire record
// written (as for every switch the part confirms). A blank two-wire part,
// which reading cannot size, is not measured by a job that only reads: it
// ends 0x67 without a write; the write job measures and programs it.
TEST_F(EepromRoad, TwoWireSwitchReadsTheTwoWirePart) {
  ASSERT_NO_FATAL_FAILURE(StartBoard(k3105twsi));
  WriteCfg(kCfg + k3105twsi.cfgExtra);
  std::string writes = Get("eeprom_writes");
  ASSERT_EQ(Eeprom({"/r"}), 0);
  EXPECT_NE(Log().find("#00 Result = 0x67"), std::string::npos) << Log();
  EXPECT_NE(Stdout().find("#0 CheckTwsiEepromSize fail!!!\n"), std::string::npos) << Stdout();
  EXPECT_EQ(Get("eeprom_writes"), writes) << "a job that only reads measures nothing";
  EXPECT_EQ(Part(), std::vector<int>(256, 0xFF));
  ASSERT_EQ(Eeprom({"/w"}), 0);
  ASSERT_TRUE(Succeeded()) << Stdout();
  const std::vector<int> programmed = Part();
  // A fuse that selects a 93C56 (as a wrong switch on main left it the other
  // way round): the two-wire part is still read through the live registers.
  ASSERT_EQ(RunTool({"/#", "0", "/efuse", "/wpla", "DC2A", "02", "/log"}), 0);
  Replug(sim_);
  EXPECT_EQ(Get("pla.C000"), "0x00000000") << "the fuse selects a three-wire part";
  writes = Get("eeprom_writes");
  ASSERT_EQ(Eeprom({"/r"}), 0);
  EXPECT_TRUE(Succeeded()) << Stdout();
  EXPECT_EQ(Get("eeprom_writes"), writes) << "no write command";
  EXPECT_EQ(Part(), programmed);
  const std::string fuse = Fuse(128);
  EXPECT_NE(fuse.find("0x20 0xDC 0x2A 0x01 "), std::string::npos) << fuse;
  Replug(sim_);
  EXPECT_EQ(Get("pla.C000"), "0x004CE000") << "the node ID loaded from the two-wire part";
  StopLine();
}

// Jobs that only read a blank part, with the switch of the part's size: the
// switch check scans twice the switch's size (the index's 256 words at most)
// for a word that tells the sizes apart and finds none; the job's own reads
// of the content are what the scan read, so every word is read once.
TEST_F(EepromRoad, ReadJobsOfABlankPartReadNoWordTwice) {
  const std::vector<std::vector<std::string>> jobs = {{"/r"}, {"/d"}, {"/dump"}, {"/b"}};
  for (const Board* b : {&k3001, &k3001x66, &k1001}) {
    SCOPED_TRACE(std::string(b->chip) + " " + b->part);
    ASSERT_NO_FATAL_FAILURE(StartBoard(*b));
    WriteCfg(kCfg);
    const long words = b->size / 2;
    for (const std::vector<std::string>& job : jobs) {
      SCOPED_TRACE(job[0]);
      const long before = std::stol(Get("eeprom_reads"));
      ASSERT_EQ(Eeprom(job), 0);
      EXPECT_EQ(std::stol(Get("eeprom_reads")) - before, std::min(2 * words, 256L));
    }
    EXPECT_EQ(Part(), std::vector<int>(b->size, 0xFF));
    StopLine();
  }
}

// Every verdict that the station's files or a read give is settled before
// the job's first write: a part that reading cannot tell (blank) is measured
// by writing only once nothing else refuses the job. A CFG NODEID or a typed
// NODEID the ledger holds, a CFG line the chip refuses, and (without a
// switch) a part whose word 0 holds content that is no ID word each end the
// job with 0 EEPROM write commands, the part as it was.
TEST_F(EepromRoad, VerdictsWithoutAWriteComeBeforeTheFirstWrite) {
  const Board k2002x66{"chip_code = 0x2002", "93c66", "/93c66", "7350B", 512};
  const Board k1001none{"chip_code = 0x1001", "93c46", "", "7310B", 128};
  struct Case {
    const char* name;
    Board board;
    std::vector<std::string> args;  // after "/# 0 /eeprom" and the switch
    std::string cfg;
    bool ledgered;     // the CFG's NODEID 00 E0 4C 00 00 10 is in the ledger
    std::string part;  // the part's first bytes (hex), the rest blank
    const char* said;
    const char* result;
  };
  const std::string refused = "#0 NODEID 00 E0 4C 00 00 10 was handed out by this station before, nothing is written !!!";
  const std::string sn = "NODEID = 00 E0 4C 00 00 10\r\nSN = 12 34 56\r\n";
  // Not the ID word: the same two bytes over the first 32 bytes, the rest blank.
  std::string junk;
  for (int i = 0; i < 16; ++i) junk += "A55A";
  const char* kJunk = junk.c_str();
  const Case cases[] = {
      {"3001 93C66 /w", k3001x66, {"/w"}, kCfg, true, "", refused.c_str(), "0x0E"},
      {"2002 93C66 /w", k2002x66, {"/w"}, kCfg, true, "", refused.c_str(), "0x0E"},
      {"4101 93C56 /w", k4101x56, {"/w"}, kCfg, true, "", refused.c_str(), "0x0E"},
      {"1001 93C46 /w", k1001, {"/w"}, kCfg, true, "", refused.c_str(), "0x0E"},
      {"3001 93C66 /nodeid", k3001x66, {"/nodeid", "00E04C000010"}, kCfg, true, "", refused.c_str(), "0x65"},
      {"1001 93C46 /nodeid", k1001, {"/nodeid", "00E04C000010"}, kCfg, true, "", refused.c_str(), "0x65"},
      {"3001 93C66 SN line", k3001x66, {"/w"}, sn, false, "", "Please Check CFG file EE7320vA.cfg. hit_num = SN",
       "0x0E"},
      {"1001 no switch word 0 junk", k1001none, {"/w"}, kCfg, false, kJunk, "The content of Eeprom is not recongized!!!",
       "0x60"},
  };
  for (const Case& c : plat::testing::TableShare(cases)) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(StartBoard(c.board));
    WriteCfg(c.cfg);
    if (c.ledgered) std::ofstream(root_ + "/x64/otptool.ledger", std::ios::binary) << plat::StationLedgerEntry(0x00E04C000010ull);
    if (!c.part.empty()) {
      ASSERT_EQ(sim_.Control("media-write 0 eeprom 0 " + c.part), "ok");
    }
    const std::vector<int> before = Part();
    std::vector<std::string> args = {"/#", "0", "/eeprom"};
    if (*c.board.type) args.push_back(c.board.type);
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back("/log");
    RunTool(args);
    EXPECT_FALSE(Succeeded()) << Stdout();
    EXPECT_NE(Stdout().find(c.said), std::string::npos) << Stdout();
    if (c.result) {
      EXPECT_NE(Log().find(std::string("#00 Result = ") + c.result), std::string::npos) << Log();
    }
    EXPECT_EQ(Get("eeprom_writes"), "0") << "no EEPROM write command before the refusal";
    EXPECT_EQ(Part(), before);
    EXPECT_EQ(Read(CfgPath()), c.cfg) << "nothing advanced";
    StopLine();
  }
}

// A write job that keeps the board's own NODEID (given by another station:
// in this station's range, not in its ledger) on a blank part with a switch
// of the wrong size: the measurement ends the job (0x67) before the NODEID is
// entered, so the station's ledger stays as it was and the part and the CFG
// too; with the right switch the same job enters it and writes it. (A blank
// 93C66 that reading in the 93C56 frames cannot tell is measured by writing.)
TEST_F(EepromRoad, AKeptNodeIdIsEnteredOnlyOnceTheSwitchIsSettled) {
  const std::vector<std::string> keeps[] = {{"/nicmac"}, {"/eepfref"}};
  const std::string range = "STARTID = 02 C0 DE 69 10 01\r\nENDID = 02 C0 DE 69 FF FF\r\nVERSION_INFO = 1.029\r\n";
  const std::string eeCfg = "NODEID = 02 C0 DE 69 10 04\r\n" + range;
  const char* entered = "#0 NODEID 02 C0 DE 69 10 05 is entered in this station's record of handed-out NODEIDs";
  for (const std::vector<std::string>& keep : keeps) {
    SCOPED_TRACE(keep[0]);
    ASSERT_NO_FATAL_FAILURE(StartBoard(k3001x66));
    const std::string x64 = root_ + "/x64/";
    // The other station gives the fuse its NODEID; its ledger is not this one's.
    std::ofstream(x64 + "EF7320vA.cfg", std::ios::binary) << "NODEID = 02 C0 DE 69 10 05\r\n" + range;
    ASSERT_EQ(RunTool({"/#", "0", "/efuse", "/w", "/log"}), 0);
    ASSERT_NE(Stdout().find("PG EFuse is Successful!!!\n"), std::string::npos) << Stdout();
    std::filesystem::remove(x64 + "otptool.ledger");
    // This station's files, their counters at ...04.
    std::ofstream(x64 + "EF7320vA.cfg", std::ios::binary) << eeCfg;
    WriteCfg(eeCfg);
    Replug(sim_);
    const std::string fuse = Fuse(64);
    for (const char* type : {"/93c56", "/93c66"}) {
      SCOPED_TRACE(type);
      const bool right = std::string(type) == board_.type;
      std::vector<std::string> args = {"/#", "0", "/eeprom", type, "/w"};
      args.insert(args.end(), keep.begin(), keep.end());
      args.push_back("/log");
      ASSERT_EQ(RunTool(args), 0);
      EXPECT_EQ(Read(CfgPath()), eeCfg);
      EXPECT_EQ(Get("violations"), "0") << Get("violation_last");
      if (!right) {
        EXPECT_NE(Log().find("#00 Result = 0x67"), std::string::npos) << Log();
        EXPECT_EQ(Fuse(64), fuse);
        EXPECT_EQ(Stdout().find(entered), std::string::npos) << Stdout();
        EXPECT_FALSE(std::filesystem::exists(x64 + "otptool.ledger")) << Read(x64 + "otptool.ledger");
        EXPECT_EQ(Part(), std::vector<int>(512, 0xFF));
        continue;
      }
      EXPECT_TRUE(Succeeded()) << Stdout();
      EXPECT_NE(Stdout().find(entered), std::string::npos) << Stdout();
      EXPECT_EQ(Read(x64 + "otptool.ledger"), "N 02C0DE691005\n");
      const std::vector<int> part = Part();
      EXPECT_EQ(std::vector<int>(part.begin() + 2, part.begin() + 8),
                (std::vector<int>{0x02, 0xC0, 0xDE, 0x69, 0x10, 0x05}));
    }
    StopLine();
  }
}

// A part whose lower half is erased and whose upper half holds content, with
// the switch of a smaller part, in the jobs that write it: a part of the
// switch's size answers words 0-3 again at its size and at every multiple of
// it, and every word beyond its size as the word one size below, so the
// content found there tells the switch wrong by reading, also where it lies
// only beyond those twins (from byte 400 of a 93C66, byte 200 of a 93C56).
// Each job ends 0x67 with the type line and no EEPROM write command; the
// part, the fuse and the CFG file stay as they were. The right switch on the
// same part meets the content check instead and, once "/rec" has cleared
// the content (on an FE and a GbE board), programs it.
TEST_F(EepromRoad, WrongSwitchOnAPartWithContentInItsUpperHalfWritesNothing) {
  const Board k1001x56{"chip_code = 0x1001", "93c56", "/93c56", "7310B", 256};
  const Board k1001x66{"chip_code = 0x1001", "93c66", "/93c66", "7310B", 512};
  const Board k2002x66{"chip_code = 0x2002", "93c66", "/93c66", "7350B", 512};
  struct Wrong {
    const char* type;
    std::vector<std::string> job;
  };
  struct Case {
    const Board* board;  // with the right switch
    std::vector<Wrong> wrongs;
    bool finish;  // the right switch programs the part after "/rec"
    int from = 0;  // the content's first byte; 0: half the part's size
  };
  const std::vector<std::string> w = {"/w"};
  const Case cases[] = {
      {&k3001x66, {{"/93c56", w}, {"/93c46", w}, {"/93c56", {"/nodeid", "00E04C112233"}}}, true},
      {&k3001, {{"/93c46", w}}, false},
      {&k2002x66, {{"/93c56", w}, {"/93c56", {"/erase"}}}, false},
      {&k4101x66, {{"/93c56", w}, {"/93c46", w}, {"/93c56", {"/rec"}}}, false},
      {&k4101x56, {{"/93c46", w}}, false},
      {&k1001x56, {{"/93c46", w}}, true},
      {&k1001x66, {{"/93c46", w}, {"/93c56", w}, {"/93c56", {"/c", "10", "55"}}}, false},
      // Content only beyond the twins of words 0-3.
      {&k3001x66, {{"/93c56", w}, {"/93c46", w}, {"/93c56", {"/erase"}}}, false, 400},
      {&k4101x66, {{"/93c56", {"/nodeid", "00E04C112233"}}}, false, 400},
      {&k2002x66, {{"/93c56", {"/c", "10", "55"}}}, false, 400},
      {&k1001x56, {{"/93c46", w}, {"/93c46", {"/erase"}}}, true, 200},
  };
  for (const Case& c : plat::testing::TableShare(cases)) {
    const Board& b = *c.board;
    const int from = c.from ? c.from : b.size / 2;
    SCOPED_TRACE(std::string(b.chip) + " " + b.part + " from byte " + std::to_string(from));
    ASSERT_NO_FATAL_FAILURE(StartBoard(b));
    WriteCfg(kCfg);
    // From `from` on: the ID word, a node ID, then bytes of a fixed pattern.
    std::vector<int> part(static_cast<std::size_t>(b.size), 0xFF);
    const std::vector<int> head = {0x29, 0x81, 0x00, 0xE0, 0x4C, 0x00, 0x00, 0x99};
    for (int i = 0; i < b.size - from; ++i)
      part[static_cast<std::size_t>(from + i)] = i < 8 ? head[static_cast<std::size_t>(i)] : (i * 37 + 11) & 0xFF;
    ASSERT_NO_FATAL_FAILURE(PutPart(part));
    const std::string fuse = Fuse(128);
    for (const Wrong& wrong : c.wrongs) {
      SCOPED_TRACE(std::string(wrong.type) + " " + wrong.job[0]);
      std::vector<std::string> args = {"/#", "0", "/eeprom", wrong.type};
      args.insert(args.end(), wrong.job.begin(), wrong.job.end());
      args.push_back("/log");
      ASSERT_EQ(RunTool(args), 0);
      const std::string warning = std::string("Warning!!! EEPROM type may not be ") +
                                  (std::string(wrong.type) == "/93c46" ? "93c46" : "93c56/66") + ".";
      EXPECT_NE(Stdout().find(warning + "\nPlease check EEPROM type.\n"), std::string::npos) << Stdout();
      EXPECT_NE(Log().find("#00 Result = 0x67"), std::string::npos) << Log();
      EXPECT_EQ(Get("eeprom_writes"), "0") << "no EEPROM write command";
      EXPECT_EQ(Part(), part);
      EXPECT_EQ(Fuse(128), fuse) << "no fuse byte written";
      EXPECT_EQ(Read(CfgPath()), kCfg) << "nothing advanced";
    }
    // The right switch passes the part to the content check, which finds
    // the content behind the (empty) chain.
    ASSERT_EQ(Eeprom({"/w"}), 0);
    EXPECT_EQ(Stdout().find("Warning!!! EEPROM type"), std::string::npos) << Stdout();
    EXPECT_NE(Stdout().find("Remainder NIC EEPROM Content error !!! \n"), std::string::npos) << Stdout();
    EXPECT_EQ(Read(CfgPath()), kCfg) << "nothing advanced";
    if (c.finish) {
      ASSERT_EQ(Eeprom({"/rec"}), 0);
      EXPECT_EQ(Stdout().find("Warning!!! EEPROM type"), std::string::npos) << Stdout();
      EXPECT_NE(Log().find("#00 Result = 0x00"), std::string::npos) << Log();
      ASSERT_EQ(Eeprom({"/w"}), 0);
      ExpectProgrammedFromTheCfg(part.size());
    }
    StopLine();
  }
}


// The switch of a 93C66 on a part whose first words are erased and whose
// later words hold content, in "/erase": a 93C66 is the one part that answers
// a word other than the word 128 further on (or below) and four aligned words
// not alike in those frames, so reading tells it and the job sends the
// erase's write commands only (the 254 words up to the usable end and the
// status word), no measuring word. Content a 93C56 could show as well (the
// same words in both halves) is measured (words written and written back)
// and the part is erased; a 93C56 whose upper half holds content is measured
// and ends 0x67 as it was.
TEST_F(EepromRoad, LargestSwitchToldByReadingErasesWithoutMeasuring) {
  const Board k3001w{"chip_code = 0x3001", "93c56", "/93c66", "7320vA", 256};
  struct Case {
    const Board* board;  // its switch: "/93c66"
    int from;            // the content's first byte
    bool twice;          // the content comes again 256 bytes further on
    bool measured;       // write commands beyond the erase's
    const char* result;
  };
  const Case cases[] = {
      {&k3001x66, 256, false, false, "0x00"}, {&k3001x66, 100, false, false, "0x00"},
      {&k4101x66, 400, false, false, "0x00"}, {&k3001x66, 104, true, true, "0x00"},
      {&k3001w, 128, false, true, "0x67"},
  };
  constexpr int kEraseCommands = 255;
  for (const Case& c : plat::testing::TableShare(cases)) {
    const Board& b = *c.board;
    SCOPED_TRACE(std::string(b.chip) + " " + b.part + " from byte " + std::to_string(c.from) + (c.twice ? " twice" : ""));
    ASSERT_NO_FATAL_FAILURE(StartBoard(b));
    WriteCfg(kCfg);
    std::vector<int> part(static_cast<std::size_t>(b.size), 0xFF);
    const int end = c.twice ? 256 : b.size;
    for (int i = c.from; i < end; ++i) {
      const int v = i == c.from ? 0x29 : i == c.from + 1 ? 0x81 : (i * 37 + 11) & 0xFF;
      part[static_cast<std::size_t>(i)] = v;
      if (c.twice) part[static_cast<std::size_t>(i + 256)] = v;
    }
    ASSERT_NO_FATAL_FAILURE(PutPart(part));
    ASSERT_EQ(Eeprom({"/erase"}), 0);
    EXPECT_NE(Log().find(std::string("#00 Result = ") + c.result), std::string::npos) << Log();
    const long writes = std::stol(Get("eeprom_writes"));
    if (std::string(c.result) == "0x00") {
      const std::vector<int> erased = Part();
      ASSERT_EQ(erased.size(), part.size());
      EXPECT_EQ(std::vector<int>(erased.begin(), erased.begin() + b.size - 6), std::vector<int>(static_cast<std::size_t>(b.size - 6), 0xFF));
      if (c.measured) {
        EXPECT_GT(writes, kEraseCommands) << "the part measured";
      } else {
        EXPECT_EQ(writes, kEraseCommands) << "no measuring word";
      }
    } else {
      EXPECT_NE(Stdout().find("Warning!!! EEPROM type may not be 93c56/66.\nPlease check EEPROM type.\n"), std::string::npos) << Stdout();
      EXPECT_EQ(Part(), part);
      EXPECT_GT(writes, 0) << "the part measured";
    }
    EXPECT_EQ(Read(CfgPath()), kCfg);
    StopLine();
  }
}

// A three-wire switch larger than the part on a 2.5GbE chip, whose frames
// follow the switch: a 93C46 takes the frames of a 93C56 or 93C66 two address
// bits too wide (word index / 4, the index's last two bits stored as the
// word's top two), a 93C56 those of a 93C66 as its own. Blank, erased in its
// lower half, or with word 0 as a measurement that wrote nothing back left
// it, such a part may read as a larger one, and a job that writes it
// measures it: the ID word reads back as the 93C46 answers it, or word 0
// comes again at word 128 of the 93C56. Every writing job kind then ends
// 0x67 with the type lines after the measurement's write commands alone (the
// 93C46's: the ID word and word 0 put back as read, at the index whose last
// bits are its top bits), the part as it was, nothing retried or advanced;
// the right switch then programs the part. A part that keeps no
// measuring word (none on the board, or one that takes no write) is no
// smaller part: the job ends with the write failure (0x63), nothing of its
// own written.
TEST_F(EepromRoad, LargerSwitchOnAPartThatTakesItsFramesEndsAfterTheMeasurement) {
  const Board kNone{"chip_code = 0x4101", "none", "/93c66", "7330B", 0};
  const std::vector<std::vector<std::string>> writing = {
      {"/erase"}, {"/w"}, {"/nodeid", "00E04C112233"}};
  const std::vector<std::vector<std::string>> erase = {{"/erase"}};
  struct Row {
    const Board* board;  // with the right switch
    const char* wrong;   // the switch given
    int from;            // the content's first byte (ID word, node ID, a pattern); 0: none
    int word0;           // word 0 when not blank; -1: blank
    const char* extra;   // bench lines
    const std::vector<std::vector<std::string>>* jobs;
    const char* result;
    int writes;   // write commands of each job
    bool finish;  // the right switch programs the part
  };
  const Row rows[] = {
      {&k4101x46, "/93c66", 0, -1, "", &writing, "0x67", 2, true},
      {&k4101x46, "/93c56", 0, -1, "", &writing, "0x67", 2, true},
      // Word 0 as a measurement that wrote nothing back left it, then the
      // erase in those frames (FF 3F): its bits 15 and 14 are 0, and it is put
      // back at index 0. (Its bit 15 answers at index 252, where "/w" reads
      // it as content behind the chain: that job ends at the content.)
      {&k4101x46, "/93c66", 0, 0x3FFF, "", &erase, "0x67", 2, true},
      // Lower half erased: the content answers at index 128 four times,
      // as a 93C56 holding it twice would, so the part is measured; with
      // "/93c56" reading finds it where the lead comes again.
      {&k4101x46, "/93c66", 64, -1, "", &erase, "0x67", 2, false},
      {&k4101x46, "/93c56", 64, -1, "", &writing, "0x67", 0, false},
      {&k4101x56, "/93c66", 0, -1, "", &writing, "0x67", 5, true},
      {&kNone, "/93c66", 0, -1, "", &writing, "0x63", 0, false},
      {&k4101x66, "/93c66", 0, -1, "eeprom_wp = 1\n", &writing, "0x63", 1, false},
  };
  const std::string kNotKept = "Write EEPROM short Failed !!! the EEPROM does not keep the word written\n";
  for (const Row& r : plat::testing::TableShare(rows)) {
    Board b = *r.board;
    b.type = r.wrong;
    SCOPED_TRACE(std::string(b.part) + " " + r.wrong + " from byte " + std::to_string(r.from) + " word 0 " +
                 std::to_string(r.word0) + " " + r.extra);
    ASSERT_NO_FATAL_FAILURE(StartBoard(b, r.extra));
    WriteCfg(kCfg);
    std::vector<int> part(static_cast<std::size_t>(b.size), 0xFF);
    const std::vector<int> head = {0x29, 0x81, 0x00, 0xE0, 0x4C, 0x00, 0x00, 0x99};
    if (r.from) {
      for (int i = 0; i < b.size - r.from; ++i)
        part[static_cast<std::size_t>(r.from + i)] = i < 8 ? head[static_cast<std::size_t>(i)] : (i * 37 + 11) & 0xFF;
    }
    if (r.word0 >= 0) {
      part[0] = r.word0 & 0xFF;
      part[1] = r.word0 >> 8;
    }
    if (r.from || r.word0 >= 0) {
      ASSERT_NO_FATAL_FAILURE(PutPart(part));
    }
    ASSERT_EQ(Part(), part);
    for (const std::vector<std::string>& job : *r.jobs) {
      SCOPED_TRACE(job[0]);
      const long writes = std::stol(Get("eeprom_writes"));
      ASSERT_EQ(Eeprom(job), 0);
      EXPECT_NE(Log().find(std::string("#00 Result = ") + r.result), std::string::npos) << Log();
      EXPECT_EQ(std::stol(Get("eeprom_writes")) - writes, r.writes) << "write commands";
      EXPECT_EQ(Part(), part);
      EXPECT_EQ(Stdout().find("retry"), std::string::npos) << Stdout();
      EXPECT_EQ(Read(CfgPath()), kCfg) << "nothing advanced";
      EXPECT_EQ(Get("violations"), "0") << Get("violation_last");
      if (std::string(r.result) == "0x67") {
        EXPECT_NE(Stdout().find("Warning!!! EEPROM type may not be 93c56/66.\nPlease check EEPROM type.\n"),
                  std::string::npos)
            << Stdout();
        EXPECT_EQ(Stdout().find(kNotKept), std::string::npos) << Stdout();
      } else {
        EXPECT_NE(Stdout().find(kNotKept), std::string::npos) << Stdout();
        EXPECT_NE(Log().find(kNotKept.substr(0, kNotKept.size() - 1)), std::string::npos) << Log();
        EXPECT_EQ(Stdout().find("Warning!!! EEPROM type"), std::string::npos) << Stdout();
      }
    }
    // The right switch programs the part the measurement left.
    if (r.finish) {
      ASSERT_EQ(RunTool({"/#", "0", "/eeprom", r.board->type, "/w", "/log"}), 0);
      ExpectProgrammedFromTheCfg(part.size());
    }
    StopLine();
  }
}

// A write job that keeps a NODEID from the board meets the station's ledger
// before its first write: the board's fuse holds 02 C0 DE 69 10 05 (this
// station's fuse job handed it out), and "/nicmac" takes it for a part that
// does not carry it: refused (0x0E) with the part, the fuse, the CFG and the
// ledger as they were and no EEPROM write command (no erase, no retry). The
// same NODEID kept where the board carries it ("/nicmac" over a part that
// holds it, "/eepfref" and "/manchg" from the media that hold it) or one the
// ledger does not hold still writes.
TEST_F(EepromRoad, AKeptNodeIdTheLedgerRefusesEndsTheJobBeforeItsFirstWrite) {
  const std::string range = "STARTID = 02 C0 DE 69 10 01\r\nENDID = 02 C0 DE 69 FF FF\r\nVERSION_INFO = 1.029\r\n";
  const std::string eeCfg = "NODEID = 02 C0 DE 69 10 04\r\n" + range;
  const char* refused = "#0 NODEID 02 C0 DE 69 10 05 was handed out by this station before, nothing is written !!!";
  const std::vector<int> kept = {0x02, 0xC0, 0xDE, 0x69, 0x10, 0x05};
  struct Case {
    Board board;
    const char* keep;
    bool ledgered;    // the ledger holds the fuse's NODEID
    bool partCarries; // the part was programmed with it before ("/eepfref")
    bool refused;
  };
  const Case cases[] = {
      {k3001x66, "/nicmac", true, false, true},   {k1001, "/nicmac", true, false, true},
      {k3001x66, "/nicmac", false, false, false}, {k3001x66, "/nicmac", true, true, false},
      {k3001x66, "/eepfref", true, false, false}, {k3001x66, "/manchg", true, true, false},
  };
  for (const Case& c : plat::testing::TableShare(cases)) {
    SCOPED_TRACE(std::string(c.board.stem) + " " + c.keep + (c.ledgered ? " ledgered" : " new") +
                 (c.partCarries ? " on its part" : ""));
    ASSERT_NO_FATAL_FAILURE(StartBoard(c.board));
    const std::string x64 = root_ + "/x64/";
    const std::string ledger = x64 + "otptool.ledger";
    const std::string efCfg = x64 + "EF" + c.board.stem + ".cfg";
    std::ofstream(efCfg, std::ios::binary) << "NODEID = 02 C0 DE 69 10 05\r\n" + range;
    ASSERT_EQ(RunTool({"/#", "0", "/efuse", "/w", "/log"}), 0);
    ASSERT_NE(Stdout().find("PG EFuse is Successful!!!\n"), std::string::npos) << Stdout();
    ASSERT_EQ(Read(ledger), "N 02C0DE691005\n");
    // The folder's CFG files, their counters below the fuse's NODEID.
    std::ofstream(efCfg, std::ios::binary) << eeCfg;
    WriteCfg(eeCfg);
    Replug(sim_);
    if (c.partCarries) {
      ASSERT_EQ(Eeprom({"/w", "/eepfref"}), 0);
      ASSERT_TRUE(Succeeded()) << Stdout();
      Replug(sim_);
    }
    if (!c.ledgered) std::filesystem::remove(ledger);
    const std::string ledgerBefore = Read(ledger);
    const std::vector<int> partBefore = Part();
    const std::string fuseBefore = Fuse(64);
    const std::string writesBefore = Get("eeprom_writes");
    ASSERT_EQ(Eeprom({"/w", c.keep}), 0);
    EXPECT_EQ(Get("violations"), "0") << Get("violation_last");
    EXPECT_EQ(Read(CfgPath()), eeCfg) << "a kept NODEID advances no counter";
    const std::vector<int> part = Part();
    if (c.refused) {
      EXPECT_EQ(Fuse(64), fuseBefore);
      EXPECT_NE(Stdout().find(std::string(refused) + "\n"), std::string::npos) << Stdout();
      EXPECT_NE(Log().find(refused), std::string::npos) << Log();
      EXPECT_EQ(LinesStartingWith(Log(), "#00 Result = ").back(), "#00 Result = 0x0E") << Log();
      EXPECT_EQ(Stdout().find("Do EEPROM erase all..."), std::string::npos) << Stdout();
      EXPECT_EQ(Get("eeprom_writes"), writesBefore) << "no EEPROM write command before the refusal";
      EXPECT_EQ(part, partBefore);
      EXPECT_EQ(Read(ledger), ledgerBefore);
      StopLine();
      continue;
    }
    EXPECT_TRUE(Succeeded()) << Stdout();
    EXPECT_EQ(Stdout().find(refused), std::string::npos) << Stdout();
    EXPECT_EQ(std::vector<int>(part.begin() + 2, part.begin() + 8), kept);
    // One the station's range reaches and its ledger lacks is entered now.
    EXPECT_EQ(Read(ledger), "N 02C0DE691005\n");
    StopLine();
  }
}

}  // namespace

// The NODEID a board loads from its fuse or its EEPROM, as the tool works it
// out (core/loaded_node_id.h) and as the simulated chip loads it at a
// re-plug by its own walk (simdrv/media/chip_chain.h). Every shape of record
// that writes an address register meets the station's ledger: a board is
// given a MAC the ledger holds only where it loads it already, a new one is
// entered, and after the re-plug the board carries what the tool computed
// from its medium.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "otpwriter/chip/fuse_geometry.h"
#include "otpwriter/core/loaded_node_id.h"
#include "otpwriter/core/tests/tool_line.h"
#include "platform/testing/hex_text.h"

namespace {

namespace fs = std::filesystem;
using plat::testing::HexText;
using Bytes = std::vector<std::uint8_t>;
using Mac = std::array<std::uint8_t, 6>;

Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
Bytes Of(const Mac& m) { return Bytes(m.begin(), m.end()); }
// The MACID Access V2 record's data: three words, high byte first.
Bytes Swapped(const Mac& m) { return {m[1], m[0], m[3], m[2], m[5], m[4]}; }

std::string Spaced(const Mac& m) {
  char text[24];
  std::snprintf(text, sizeof text, "%02X %02X %02X %02X %02X %02X", m[0], m[1], m[2], m[3], m[4], m[5]);
  return text;
}
std::string Colons(const Mac& m) {
  char text[24];
  std::snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", m[0], m[1], m[2], m[3], m[4], m[5]);
  return text;
}
Bytes FromHex(const std::string& text) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) out.push_back(static_cast<std::uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
  return out;
}

// ---- the function alone ----

// Shapes of the address registers' records in a chain (format version 4,
// chain from byte 0): the last writer of each byte wins, a byte no record
// writes keeps its power-up value.
TEST(LoadedNodeIdFunction, EveryRecordThatWritesAnAddressRegister) {
  const Mac m{0x02, 0xC0, 0xDE, 0x68, 0x00, 0x01};
  const Bytes rec = Join({{0x25, 0xC0, 0x00}, Of(m)});
  struct Row {
    const char* name;
    Bytes chain;
    Mac loaded;
    std::uint8_t written;
  };
  const Row rows[] = {
      {"blank", {0xFF}, {}, 0},
      {"six bytes", rec, m, 0x3F},
      {"eight bytes", Join({{0x27, 0xC0, 0x00}, Of(m), {0xAA, 0xBB}}), m, 0x3F},
      {"from 0xBFFE", Join({{0x27, 0xBF, 0xFE, 0x11, 0x22}, Of(m)}), m, 0x3F},
      {"five bytes", {0x24, 0xC0, 0x00, 0x02, 0xC0, 0xDE, 0x68, 0x00}, {0x02, 0xC0, 0xDE, 0x68, 0x00, 0x00}, 0x1F},
      {"one byte into 0xC005 behind six", Join({rec, {0x20, 0xC0, 0x05, 0x77}}), {0x02, 0xC0, 0xDE, 0x68, 0x00, 0x77},
       0x3F},
      {"behind an unknown byte and an invalid one", Join({{0x01, 0x00}, rec}), m, 0x3F},
      {"MACID Access V2", Join({{0xE0}, Swapped(m)}), m, 0x3F},
      {"a USB record of 0xC000 is no address register", Join({{0x45, 0xC0, 0x00}, Of(m)}), {}, 0},
      {"the indirect write goes to a USB register", {0x27, 0xEA, 0x08, 1, 2, 3, 4, 0x00, 0xC0, 0x8F, 0x00}, {}, 0},
      {"behind the end marker", Join({{0xFF}, rec}), {}, 0},
      {"cut by the area end", Bytes(rec.begin(), rec.end() - 1), {}, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const otp::LoadedNodeId l = otp::FuseLoadedNodeId(4, r.chain, 0, r.chain.size());
    EXPECT_EQ(l.id, r.loaded);
    EXPECT_EQ(l.written, r.written);
  }
  // Version 2 knows no MACID record: its header is an unknown byte, and its
  // data a SW-defined record and two single bytes.
  const Bytes macid = Join({{0xE0}, Swapped(m)});
  EXPECT_EQ(otp::FuseLoadedNodeId(2, macid, 0, macid.size()).written, 0);
  // The EEPROM: the node ID words, then the chain; a part without its ID
  // word loads nothing.
  Bytes part = Join({{0x29, 0x81}, {0, 0xE0, 0x4C, 1, 2, 3}, {0x22, 0xBF, 0xFF, 0x99, 0x02, 0xC0}, {0xFF}});
  part.resize(128, 0xFF);
  const otp::LoadedNodeId e = otp::EepromLoadedNodeId(3, part, 2, 8, 122);
  EXPECT_EQ(e.id, (Mac{0x02, 0xC0, 0x4C, 1, 2, 3}));
  EXPECT_EQ(e.written, 0x3F);
  part[0] = 0xFF;
  EXPECT_EQ(otp::EepromLoadedNodeId(3, part, 2, 8, 122).written, 0);
}

// ---- the boards ----

const Mac kLedgered{0x02, 0xC0, 0xDE, 0x68, 0x01, 0x00};
const Mac kNew{0x02, 0xC0, 0xDE, 0x68, 0x02, 0x00};
const Mac kOwn{0x02, 0xC0, 0xDE, 0x68, 0x03, 0x00};
// What an EEPROM's node ID words hold before a shape's record overrides them.
// Its last byte is the one a record of five bytes leaves.
const Mac kWords{0x00, 0xE0, 0x4C, 0x00, 0x07, 0x00};
constexpr std::uint32_t kChip = 0x4101;  // format version 4: the MACID record is known
constexpr std::uint32_t kPartSize = 256;   // 93C56

enum class Variant { kLedgered, kNew, kOwn };

struct Shape {
  const char* name;
  bool fuse;
  // The medium's chain bytes from the chain's first free byte `p` before the
  // job, and the job that makes the board load `m`.
  std::function<Bytes(const Mac& m)> tail;
  std::function<std::vector<std::string>(const Mac& m, std::uint32_t p)> args;
  bool map = false;  // the job loads a map: the map's chain is `tail`, the medium blank
};

class LoadedNodeIdRoad : public otptest::ToolLine {
 protected:
  void TearDown() override {
    ToolLine::TearDown();
    for (const std::string& dir : scratch_) fs::remove_all(dir);
  }
  std::string PartFile(const Bytes& part) {
    char tmpl[] = "/tmp/qm-nodeid-XXXXXX";
    EXPECT_NE(mkdtemp(tmpl), nullptr);
    scratch_.push_back(tmpl);
    const std::string path = std::string(tmpl) + "/part.bin";
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(part.data()),
                                                static_cast<std::streamsize>(part.size()));
    return path;
  }
  static Bytes PartWith(const Mac& words, const Bytes& chain) {
    Bytes part = Join({{0x29, 0x81}, Of(words), chain});
    part.resize(kPartSize, 0xFF);
    return part;
  }
  // The medium of adapter `nic` as it is now.
  Bytes Medium(int nic, bool fuse) {
    const std::string r = sim_.Control("media-read " + std::to_string(nic) + (fuse ? " efuse 0 2048" : " eeprom 0 256"));
    EXPECT_EQ(r.rfind("ok ", 0), 0u) << r;
    return r.size() > 3 ? FromHex(r.substr(3)) : Bytes{};
  }
  // The NODEID the tool computes from that medium.
  Mac ToolLoads(const Bytes& medium, bool fuse) {
    otp::FuseGeometry g{};
    EXPECT_TRUE(otp::SetFuseGeometryForChip(&g, kChip));
    otp::DeriveFuseGeometry(&g);
    const otp::LoadedNodeId l =
        fuse ? otp::FuseLoadedNodeId(g.HwSuppOtpVer, medium, g.EfuseSkipByte, g.EfuseAutoloadEnd)
             : otp::EepromLoadedNodeId(g.HwSuppOtpVer, medium, 2, 8, medium.size() - 6);
    return l.id;
  }
  // Writes a map of `image` under the name the tool's dump of adapter `nic`
  // gives it.
  void WriteMap(int nic, bool fuse, const Bytes& image) {
    const std::string x64 = root_ + "/x64/";
    const std::string medium = fuse ? "/efuse" : "/eeprom";
    std::vector<std::string> args = {"/#", std::to_string(nic), medium};
    if (!fuse) args.push_back("/93c56");
    args.push_back("/d");
    ASSERT_EQ(RunTool(args), 0) << Stdout();
    std::string name;
    for (const auto& e : fs::directory_iterator(x64))
      if (e.path().extension() == ".map" && e.path().filename().string().rfind(fuse ? "EF" : "EE", 0) == 0)
        name = e.path().string();
    ASSERT_FALSE(name.empty()) << "no map dumped";
    // The dump's numbers, the first `image.size()` of them replaced.
    const std::string text = Read(name);
    std::string out;
    std::size_t i = 0, k = 0;
    while (i < text.size()) {
      if (!std::isxdigit(static_cast<unsigned char>(text[i]))) {
        out += text[i++];
        continue;
      }
      std::size_t j = i;
      while (j < text.size() && std::isxdigit(static_cast<unsigned char>(text[j]))) ++j;
      if (k < image.size()) {
        char two[3];
        std::snprintf(two, sizeof two, "%02X", image[k]);
        out += two;
      } else {
        out += text.substr(i, j - i);
      }
      ++k;
      i = j;
    }
    std::ofstream(name, std::ios::binary) << out;
  }

  void RunShape(const Shape& s);

  std::vector<std::string> scratch_;
};


void LoadedNodeIdRoad::RunShape(const Shape& s) {
  otp::FuseGeometry g{};
  ASSERT_TRUE(otp::SetFuseGeometryForChip(&g, kChip));
  // Three boards: the shape builds a MAC the ledger holds on the first, a new
  // one on the second, and on the third the MAC the board loads already
  // (its medium's record; on the EEPROM its node ID words).
  const Variant variants[] = {Variant::kLedgered, Variant::kNew, Variant::kOwn};
  const Bytes ownRecord = Join({{0x25, 0xC0, 0x00}, Of(kOwn)});
  std::string bench;
  std::vector<std::uint32_t> ends;
  for (Variant v : variants) {
    const Mac& m = v == Variant::kLedgered ? kLedgered : v == Variant::kNew ? kNew : kOwn;
    const bool own = v == Variant::kOwn;
    char line[48];
    bench += "[adapter]\nbus = usb\nchip_code = 0x4101\nservice = qmusb\nmac = 02:51:4D:50:00:0" +
             std::to_string(ends.size() + 1) + "\n";
    if (s.fuse) {
      // The fuse: the own board's record, then the shape's bytes.
      const std::uint32_t p = g.EfuseSkipByte + (own ? static_cast<std::uint32_t>(ownRecord.size()) : 0);
      const Bytes chain = Join({own ? ownRecord : Bytes{}, s.map ? Bytes{} : s.tail(m)});
      for (std::size_t i = 0; i < chain.size(); ++i) {
        if (chain[i] == 0xFF) continue;
        std::snprintf(line, sizeof line, "fuse.%X = 0x%02X\n", static_cast<unsigned>(g.EfuseSkipByte + i), chain[i]);
        bench += line;
      }
      ends.push_back(p);
    } else {
      bench += "eeprom = 93c56\neeprom_file = " +
               PartFile(PartWith(own ? kOwn : kWords, s.map ? Bytes{} : s.tail(m))) + "\n";
      ends.push_back(8);
    }
  }
  ASSERT_NO_FATAL_FAILURE(StartLine(bench));
  const std::string x64 = root_ + "/x64/";
  std::string ledger = "N " + HexText(Of(kLedgered)) + "\nN " + HexText(Of(kOwn)) + "\n";
  std::ofstream(x64 + "otptool.ledger", std::ios::binary) << ledger;
  for (int nic = 0; nic < 3; ++nic) {
    const Variant v = variants[nic];
    SCOPED_TRACE(v == Variant::kLedgered ? "a MAC the ledger holds" : v == Variant::kNew ? "a new MAC" : "the board's own MAC");
    const Mac& m = v == Variant::kLedgered ? kLedgered : v == Variant::kNew ? kNew : kOwn;
    if (s.map && s.fuse && v == Variant::kOwn) continue;  // a map goes onto a blank fuse only
    const std::string preset = Get("mac", nic);
    if (s.map) {
      const Bytes image = s.fuse ? Join({Bytes(g.EfuseSkipByte, 0xFF), s.tail(m)})
                                 : PartWith(v == Variant::kOwn ? kOwn : kWords, s.tail(m));
      ASSERT_NO_FATAL_FAILURE(WriteMap(nic, s.fuse, image));
    }
    const Bytes before = Medium(nic, s.fuse);
    std::vector<std::string> args = {"/#", std::to_string(nic), s.fuse ? "/efuse" : "/eeprom"};
    if (!s.fuse) args.push_back("/93c56");
    const std::vector<std::string> job = s.args(m, ends[nic]);
    args.insert(args.end(), job.begin(), job.end());
    args.push_back("/log");
    RunTool(args);
    const Bytes after = Medium(nic, s.fuse);
    if (v == Variant::kLedgered) {
      EXPECT_EQ(otptest::LastResult(Log(), nic), s.fuse ? 0x45 : 0x65) << Stdout();
      EXPECT_NE(Stdout().find("#" + std::to_string(nic) + " NODEID " + Spaced(m) +
                              " was handed out by this station before, nothing is written !!!\n"),
                std::string::npos)
          << Stdout();
      EXPECT_EQ(after, before) << "a refused job wrote the medium";
    } else {
      EXPECT_EQ(otptest::LastResult(Log(), nic), 0x00) << Stdout();
      EXPECT_NE(after, before) << Stdout();
      EXPECT_EQ(ToolLoads(after, s.fuse), m);
      if (v == Variant::kNew) ledger += "N " + HexText(Of(m)) + "\n";
    }
    EXPECT_EQ(Read(x64 + "otptool.ledger"), ledger);
    // The board re-plugged loads what the tool computes from its medium (a
    // medium that loads no address leaves the MAC the board has without one).
    EXPECT_EQ(sim_.Control("unplug " + std::to_string(nic)), "ok");
    EXPECT_EQ(sim_.Control("plug " + std::to_string(nic)), "ok");
    const Mac computed = ToolLoads(after, s.fuse);
    const bool none = computed == Mac{};
    EXPECT_EQ(Get("mac", nic), none ? preset : Colons(computed));
  }
}

std::vector<std::string> Wpla(const char* reg, const Bytes& data) { return {"/wpla", reg, HexText(data)}; }
std::string At(std::uint32_t p) {
  char text[8];
  std::snprintf(text, sizeof text, "%X", static_cast<unsigned>(p));
  return text;
}

const Shape kShapes[] = {
    {"fuse: a record of eight bytes from 0xC000", true, [](const Mac&) { return Bytes{}; },
     [](const Mac& m, std::uint32_t) { return Wpla("C000", Join({Of(m), {0x00, 0x00}})); }},
    {"fuse: a record from 0xBFFE reaching into the address registers", true, [](const Mac&) { return Bytes{}; },
     [](const Mac& m, std::uint32_t) { return Wpla("BFFE", Join({{0x00, 0x00}, Of(m)})); }},
    {"fuse: a record of five bytes, the sixth at its power-up value", true, [](const Mac&) { return Bytes{}; },
     [](const Mac& m, std::uint32_t) { return Wpla("C000", Bytes(m.begin(), m.begin() + 5)); }},
    {"fuse: a record completed behind an unknown byte, header last", true,
     [](const Mac& m) { return Join({{0x01, 0xFF, 0xC0, 0x00}, Of(m)}); },
     [](const Mac&, std::uint32_t p) { return std::vector<std::string>{"/c", At(p + 1), "25"}; }},
    {"fuse: a MACID Access V2 record, header last", true, [](const Mac& m) { return Join({{0xFF}, Swapped(m)}); },
     [](const Mac&, std::uint32_t p) { return std::vector<std::string>{"/c", At(p), "E0"}; }},
    {"fuse: a map whose NODEID record has five bytes", true,
     [](const Mac& m) { return Join({{0x24, 0xC0, 0x00}, Bytes(m.begin(), m.begin() + 5)}); },
     [](const Mac&, std::uint32_t) { return std::vector<std::string>{"/l"}; }, true},
    {"EEPROM: a record from 0xBFFE reaching into the address registers", false, [](const Mac&) { return Bytes{}; },
     [](const Mac& m, std::uint32_t) { return Wpla("BFFE", Join({{0x00, 0x00}, Of(m)})); }},
    {"EEPROM: a record of eight bytes from 0xC000", false, [](const Mac&) { return Bytes{}; },
     [](const Mac& m, std::uint32_t) { return Wpla("C000", Join({Of(m), {0x00, 0x00}})); }},
    {"EEPROM: a record of five bytes, the sixth from the node ID words", false, [](const Mac&) { return Bytes{}; },
     [](const Mac& m, std::uint32_t) { return Wpla("C000", Bytes(m.begin(), m.begin() + 5)); }},
    {"EEPROM: a record completed behind an unknown byte, header last", false,
     [](const Mac& m) { return Join({{0x01, 0xFF, 0xC0, 0x00}, Of(m)}); },
     [](const Mac&, std::uint32_t p) { return std::vector<std::string>{"/c", At(p + 1), "25"}; }},
    {"EEPROM: a chain record built behind the chain, header last", false,
     [](const Mac& m) { return Join({{0xFF, 0xC0, 0x00}, Of(m)}); },
     [](const Mac&, std::uint32_t p) { return std::vector<std::string>{"/c", At(p), "25"}; }},
    {"EEPROM: a MACID Access V2 record, header last", false, [](const Mac& m) { return Join({{0xFF}, Swapped(m)}); },
     [](const Mac&, std::uint32_t p) { return std::vector<std::string>{"/c", At(p), "E0"}; }},
    {"EEPROM: a map with a record of the address registers behind its chain", false,
     [](const Mac& m) { return Join({{0x25, 0xC0, 0x00}, Of(m)}); },
     [](const Mac&, std::uint32_t) { return std::vector<std::string>{"/l"}; }, true},
};

class LoadedNodeIdShapes : public LoadedNodeIdRoad, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(LoadedNodeIdShapes, TheLedgerMeetsWhatTheBoardLoads) {
  const Shape& s = kShapes[GetParam()];
  SCOPED_TRACE(s.name);
  RunShape(s);
}

INSTANTIATE_TEST_SUITE_P(Shapes, LoadedNodeIdShapes, ::testing::Range<std::size_t>(0, std::size(kShapes)));

}  // namespace

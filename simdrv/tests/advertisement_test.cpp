// The link outcome from the advertisement and from the GPHY's own forced-speed
// registers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "simdrv/transport/device.h"

namespace simdrv {
namespace {

std::unique_ptr<Device> MakeDevice(std::vector<std::pair<std::string, std::string>> keys, Bus bus = Bus::kPcie) {
  static const std::string dir = [] {
    char tmpl[] = "/tmp/qm-simdrv-adv-XXXXXX";
    return std::string(mkdtemp(tmpl));
  }();
  AdapterSpec spec;
  spec.bus = bus;
  for (auto& [k, v] : keys) spec.modelKeys.push_back({k, v, 1});
  std::string error;
  auto d = Device::Create(spec, dir, &error);
  EXPECT_TRUE(d) << error;
  return d;
}

// Reads the GPHY status until the link is back; its speed.
std::uint32_t SpeedAfterReturn(Device& d) {
  for (int i = 0; i < 20 && !d.chip.link.up(); ++i) d.chip.gphyOcp.Read(0xA434);
  return d.chip.link.up() ? d.chip.link.speed_mbps() : 0;
}

TEST(Advertisement, NegotiationReturnsAtTheBestAdvertisedSpeed) {
  struct Write {
    bool ocp;
    std::uint16_t page_or_address;
    std::uint16_t reg;
    std::uint16_t value;
  };
  struct Case {
    const char* name;
    std::vector<Write> writes;
    std::uint32_t speed;
  };
  const Case cases[] = {
      {"defaults_all_speeds", {}, 5000},
      {"no_multi_gig", {{true, 0xA5D4, 0, 0x0001}}, 1000},
      {"2500_only_multi_gig", {{true, 0xA5D4, 0, 0x0080}}, 2500},
      {"100_by_ocp", {{true, 0xA5D4, 0, 0}, {true, 0xA412, 0, 0}, {true, 0xA408, 0, 0x01E1}}, 100},
      {"10_by_gphy_page", {{true, 0xA5D4, 0, 0}, {false, 0x0A41, 17, 0}, {false, 0x0A40, 20, 0x0061}}, 10},
      {"1000_by_classic_page", {{true, 0xA5D4, 0, 0}, {false, 0, 9, 0x0200}}, 1000},
      {"nothing_advertised", {{true, 0xA5D4, 0, 0}, {false, 0, 9, 0}, {false, 0, 4, 0x0001}}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto d = MakeDevice({{"chip", "pcie-648"}, {"link_up_after", "1"}});
    for (const Write& w : c.writes) {
      if (w.ocp) {
        d->chip.gphyOcp.Write(w.page_or_address, w.value);
      } else {
        d->chip.phy.Write(31, w.page_or_address);  // the page, then the register
        d->chip.phy.Write(w.reg, w.value);
      }
    }
    d->chip.gphyOcp.Write(0xA400, 0x1200);  // restart auto-negotiation
    EXPECT_EQ(SpeedAfterReturn(*d), c.speed);
  }
}

TEST(Advertisement, GphyForcesTheSpeedItsRegistersSelect) {
  struct Case {
    std::uint16_t a5b4, a610, bmcr;
    std::uint32_t speed;
  };
  const Case cases[] = {
      {0x8000, 0x0058, 0x0100, 1000}, {0x8000, 0x2058, 0x0000, 2500}, {0x8000, 0x205C, 0x0000, 5000},
      {0x0000, 0x205C, 0x0100, 10},   {0x0000, 0x0058, 0x2100, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.speed);
    auto d = MakeDevice({{"chip", "pcie-648"}, {"link_up_after", "1"}});
    d->chip.gphyOcp.Write(0xA5B4, c.a5b4);
    d->chip.gphyOcp.Write(0xA610, c.a610);
    d->chip.gphyOcp.Write(0xA400, c.bmcr);
    EXPECT_EQ(d->chip.link.forced_mbps(), c.speed);
    EXPECT_EQ(SpeedAfterReturn(*d), c.speed);
  }
}

}  // namespace
}  // namespace simdrv

namespace simdrv {
namespace {

// LowGear (GPHY OCP 0xA430 bits 10-11, also PHY page 0x0A43 register 16)
// brings a negotiation that ends at 100 up at 500; other outcomes stay.
TEST(PhyConventions, LowGearRunsTheHundredLinkAtFiveHundred) {
  struct Case {
    const char* name;
    bool byPhyPage;
    std::uint16_t lowGearWord;
    std::uint16_t anar, gbcr;
    std::uint32_t speed;
  };
  const Case cases[] = {
      {"ocp_lowgear_100", false, 0x0C00, 0x01E1, 0, 500},
      {"phy_page_lowgear_100", true, 0x0C00, 0x01E1, 0, 500},
      {"one_bit_only", false, 0x0800, 0x01E1, 0, 100},
      {"lowgear_with_1000_advertised", false, 0x0C00, 0x01E1, 0x0200, 1000},
      {"lowgear_10_only", false, 0x0C00, 0x0061, 0, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto d = MakeDevice({{"chip", "pcie-648"}, {"link_up_after", "1"}});
    ChipModel& m = d->chip;
    m.gphyOcp.Write(0xA5D4, 0);
    m.gphyOcp.Write(0xA412, c.gbcr);
    m.gphyOcp.Write(0xA408, c.anar);
    if (c.byPhyPage) {
      m.phy.Write(31, 0x0A43);
      m.phy.Write(16, c.lowGearWord);
      m.phy.Write(31, 0);
    } else {
      m.gphyOcp.Write(0xA430, c.lowGearWord);
    }
    m.gphyOcp.Write(0xA400, 0x1200);
    EXPECT_EQ(SpeedAfterReturn(*d), c.speed);
  }
  // Clearing the bits and negotiating again returns at 100.
  auto d = MakeDevice({{"chip", "pcie-648"}, {"link_up_after", "1"}});
  d->chip.gphyOcp.Write(0xA5D4, 0);
  d->chip.gphyOcp.Write(0xA412, 0);
  d->chip.gphyOcp.Write(0xA430, 0x0C00);
  d->chip.gphyOcp.Write(0xA400, 0x1200);
  ASSERT_EQ(SpeedAfterReturn(*d), 500u);
  d->chip.gphyOcp.Write(0xA430, 0);
  d->chip.gphyOcp.Write(0xA400, 0x1200);
  EXPECT_EQ(SpeedAfterReturn(*d), 100u);
}

// GPHY OCP 0xB87C takes a parameter address, 0xB87E reads and writes the
// parameter under it; each address keeps its own value.
TEST(PhyConventions, IndirectParameterPair) {
  auto d = MakeDevice({{"chip", "pcie-648"}, {"phyparam.80a2", "0x1234"}});
  OcpStore& o = d->chip.gphyOcp;
  o.Write(0xB87C, 0x80A2);
  EXPECT_EQ(o.Read(0xB87E), 0x1234);
  o.Write(0xB87E, 0x0120);
  o.Write(0xB87C, 0x8592);
  EXPECT_EQ(o.Read(0xB87E), 0);
  o.Write(0xB87E, 0x28E3);
  EXPECT_EQ(d->chip.phyParams.Get(0x80A2), 0x0120);
  EXPECT_EQ(d->chip.phyParams.Get(0x8592), 0x28E3);
  EXPECT_EQ(d->Get("phyparam.8592", ""), "0x28E3");
  // The address stays where it was written.
  EXPECT_EQ(o.Read(0xB87E), 0x28E3);
  EXPECT_EQ(o.Read(0xB87E), 0x28E3);
}

// Classic page 7: register 30 selects an extension page whose registers are its own.
TEST(PhyConventions, PageSevenRegistersBelongToTheirExtensionPage) {
  auto d = MakeDevice({{"chip", "pcie-100"}});
  PhyFile& p = d->chip.phy;
  p.Write(31, 7);
  p.Write(30, 0x23);
  p.Write(22, 6);
  p.Write(30, 0x2F);
  p.Write(22, 0x60C);
  EXPECT_EQ(p.Read(22), 0x60C);
  p.Write(30, 0x23);
  EXPECT_EQ(p.Read(22), 6);
  EXPECT_EQ(p.Read(30), 0x23);
  p.Write(31, 0);
  EXPECT_EQ(p.Read(22), 0);  // page 0's own register
  EXPECT_EQ(p.GetExtension(0x2F, 22), 0x60C);
  EXPECT_EQ(d->Get("phyext.23.22", ""), "0x0006");
}

// The version bits of PCIe MAC 0x40 stay as the chip has them; bit 17 and MAC
// 0x44 take what the driver writes.
TEST(PhyConventions, MacVersionBitsAreReadOnly) {
  auto d = MakeDevice({{"chip", "pcie-500"}});
  RegSpace& mac = d->chip.mac;
  const std::uint32_t version = mac.Peek(0x40, 4);
  ASSERT_NE(version, 0u);
  ASSERT_TRUE(mac.Write(0x40, 4, 0));
  EXPECT_EQ(mac.Peek(0x40, 4), version & ~(1u << 17));
  ASSERT_TRUE(mac.Write(0x40, 4, version | 1u << 17));
  EXPECT_EQ(mac.Peek(0x40, 4), version | 1u << 17);
  mac.WriteBlock(0x40, std::vector<std::uint8_t>{0xFF, 0xFF, 0xFD, 0xFF, 0x78, 0x56, 0x34, 0x12}, 0xFF);
  EXPECT_EQ(mac.Peek(0x40, 4), version & ~(1u << 17));
  EXPECT_EQ(mac.Peek(0x44, 4), 0x12345678u);
}

}  // namespace
}  // namespace simdrv

namespace simdrv {
namespace {

std::string Key(const Device& d, const std::string& key) { return d.Get(key, "").value_or("?"); }

// The presets of GPHY chips give one store: page 0 r0-15 and pages
// 0x0A40-0x0A43 r16-23 are GPHY OCP words. The other presets keep the PHY's own.
TEST(PhyConventions, GphyPresetsShareThePhyPagesWithTheOcpWords) {
  const std::pair<const char*, const char*> kinds[] = {
      {"pcie-500", "gphy"},     {"pcie-608", "gphy"},     {"pcie-4c0", "gphy"},  {"pcie-100", "classic"},
      {"pcie-2c8", "classic"},  {"usb-30-7020", "gphy"},  {"usb-02-dash", "classic"},
  };
  for (const auto& [chip, kind] : kinds) {
    auto d = MakeDevice({{"chip", chip}}, std::string(chip).rfind("usb", 0) == 0 ? Bus::kUsb : Bus::kPcie);
    ASSERT_TRUE(d);
    EXPECT_EQ(Key(*d, "phy"), kind) << chip;
    std::string error;
    EXPECT_FALSE(d->ApplyKey("phy", "shared", &error));
    EXPECT_EQ(error, "phy must be gphy or classic");
    EXPECT_EQ(Key(*d, "phy"), kind) << chip;
  }

  struct Word {
    std::uint16_t page, reg;
    std::optional<std::uint16_t> ocp;  // the OCP word, none: the PHY's own register
  };
  const Word words[] = {
      {0, 1, 0xA402},      {0, 15, 0xA41E},      {0x0A40, 18, 0xA404}, {0x0A42, 23, 0xA42E},
      {0x0A43, 21, 0xA43A}, {0, 16, std::nullopt}, {0x0A40, 24, std::nullopt}, {0x0A44, 16, std::nullopt},
      {3, 1, std::nullopt},
  };
  for (const char* kind : {"gphy", "classic"}) {
    auto d = MakeDevice({{"chip", "pcie-500"}, {"phy", kind}});
    PhyFile& p = d->chip.phy;
    OcpStore& o = d->chip.gphyOcp;
    const bool shared = std::string(kind) == "gphy";
    for (const Word& w : words) {
      SCOPED_TRACE(std::string(kind) + " page " + std::to_string(w.page) + " r" + std::to_string(w.reg));
      const std::uint16_t other = w.ocp ? *w.ocp : 0xA41C;
      o.Write(other, 0x1111);
      p.Write(31, w.page);
      p.Write(w.reg, 0x2345);
      EXPECT_EQ(o.Peek(other), (shared && w.ocp) ? 0x2345 : 0x1111);
      o.Write(other, 0x5A5A);
      EXPECT_EQ(p.Read(w.reg), (shared && w.ocp) ? 0x5A5A : 0x2345);
      EXPECT_EQ(Key(*d, "phy." + std::to_string(w.page) + "." + std::to_string(w.reg)),
                (shared && w.ocp) ? "0x5A5A" : "0x2345");
    }
  }
}

// A write of the one BMCR, the advertisement or the cable test's register
// through any path runs the word's hooks once: one drop per restart, one
// reset whose length either key sets, one cable test per start.
TEST(PhyConventions, OneStoreRunsEachHookOnce) {
  struct Path {
    const char* name;
    std::function<void(ChipModel&, std::uint16_t)> writeBmcr;
    std::function<std::uint16_t(ChipModel&)> readBmcr;
  };
  auto phyWrite = [](std::uint16_t page, std::uint16_t reg) {
    return [page, reg](ChipModel& c, std::uint16_t v) {
      c.phy.Write(31, page);
      c.phy.Write(reg, v);
    };
  };
  auto phyRead = [](std::uint16_t page, std::uint16_t reg) {
    return [page, reg](ChipModel& c) {
      c.phy.Write(31, page);
      return c.phy.Read(reg);
    };
  };
  const Path paths[] = {
      {"page 0 r0", phyWrite(0, 0), phyRead(0, 0)},
      {"page 0x0A40 r16", phyWrite(0x0A40, 16), phyRead(0x0A40, 16)},
      {"OCP 0xA400", [](ChipModel& c, std::uint16_t v) { c.gphyOcp.Write(0xA400, v); },
       [](ChipModel& c) { return c.gphyOcp.Read(0xA400); }},
  };
  for (const char* busyKey : {"phy_reset_busy", "gphy_reset_busy"}) {
    for (const Path& writePath : paths) {
      for (const Path& readPath : paths) {
        SCOPED_TRACE(std::string(busyKey) + ": write " + writePath.name + ", read " + readPath.name);
        auto d = MakeDevice({{"chip", "pcie-500"}, {busyKey, "3"}, {"link_up_after", "0"}});
        ChipModel& c = d->chip;
        EXPECT_EQ(Key(*d, "phy_reset_busy"), "3");
        EXPECT_EQ(Key(*d, "gphy_reset_busy"), "3");
        writePath.writeBmcr(c, 0x9200);
        EXPECT_EQ(Key(*d, "link_drops"), "1");
        for (int i = 0; i < 3; ++i) EXPECT_EQ(readPath.readBmcr(c), 0x9200) << "read " << i + 1;
        EXPECT_EQ(readPath.readBmcr(c), 0x1200);
        writePath.writeBmcr(c, 0x1200);  // restart
        EXPECT_EQ(Key(*d, "link_drops"), "2");
      }
    }
  }
  // The advertisement through the PHY pages reaches the negotiation once.
  auto d = MakeDevice({{"chip", "pcie-500"}, {"link_up_after", "1"}});
  ChipModel& c = d->chip;
  c.phy.Write(31, 0x0A41);
  c.phy.Write(17, 0);  // GBCR: no 1000
  c.phy.Write(31, 0x0A40);
  c.phy.Write(20, 0x0061);  // ANAR: 10 only
  EXPECT_EQ(c.gphyOcp.Peek(0xA408), 0x0061);
  c.phy.Write(16, 0x1200);
  EXPECT_EQ(Key(*d, "link_drops"), "1");
  EXPECT_EQ(SpeedAfterReturn(*d), 10u);

  // The cable test of the GPHY's word layout starts once whichever path writes its register.
  auto g = MakeDevice({{"chip", "pcie-4c0"}, {"cable_busy", "0"}});
  g->chip.phy.Write(31, 0x0A42);
  g->chip.phy.Write(17, 0x00F1);
  EXPECT_EQ(Key(*g, "cable_tests"), "1");
  g->chip.gphyOcp.Write(0xA422, 0x00F1);
  EXPECT_EQ(Key(*g, "cable_tests"), "2");
  EXPECT_EQ(g->chip.phy.Read(17) & 0x8000, 0x8000);  // done, seen through the PHY page
}

}  // namespace
}  // namespace simdrv

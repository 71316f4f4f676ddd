// The link outcome from the advertisement and from the GPHY's own forced-speed
// registers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "simdrv/transport/device.h"

namespace simdrv {
namespace {

std::unique_ptr<Device> MakeDevice(std::vector<std::pair<std::string, std::string>> keys) {
  static const std::string dir = [] {
    char tmpl[] = "/tmp/qm-simdrv-adv-XXXXXX";
    return std::string(mkdtemp(tmpl));
  }();
  AdapterSpec spec;
  spec.bus = Bus::kPcie;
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

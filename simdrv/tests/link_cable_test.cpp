// The link model (encodings, drops, negotiation, forcing, resets), the cable
// test layouts and the chip presets, on a device model in process.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "simdrv/registers/chip_presets.h"
#include "simdrv/transport/device.h"

namespace simdrv {
namespace {

// Owns a uniquely named directory under /tmp for as long as the object lives; the destructor
// deletes the whole tree.
class LinkTempDir {
 public:
  LinkTempDir() {
    // mkdtemp overwrites the six X characters in place, so the template has to be a writable array
    // and not a pointer to a string literal.
    char tmpl[] = "/tmp/qm-simdrv-link-XXXXXX";
    path_ = mkdtemp(tmpl);
  }
  ~LinkTempDir() {
    std::error_code ec;
    // The error_code overload reports a failed removal through ec instead of throwing, which would
    // end the process when thrown from a destructor.
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Builds a device on the given bus with the model keys handed over in list order. The order
// matters: tests put "chip" first and then a key that replaces part of the preset.
std::unique_ptr<Device> MakeLinkDevice(Bus bus, std::vector<std::pair<std::string, std::string>> keys = {}) {
  // Being static, the directory is created on the first call, shared by the devices of this test
  // process and removed at exit. It therefore outlives each test's device.
  static LinkTempDir dir;
  AdapterSpec spec;
  spec.bus = bus;
  for (auto& [k, v] : keys) spec.modelKeys.push_back({k, v, 1});
  std::string error;
  auto d = Device::Create(spec, dir.path(), &error);
  // EXPECT rather than ASSERT, because a fatal gtest assertion needs a function returning void. A
  // failed creation is reported here, yet the null pointer still reaches the caller.
  EXPECT_TRUE(d) << error;
  return d;
}

// Applies a key at run time and reports the model's error text on rejection. The ASSERT returns
// from this helper alone; the calling test carries on after a failure.
void Key(Device& d, const std::string& key, const std::string& value) {
  std::string error;
  ASSERT_TRUE(d.ApplyKey(key, value, &error)) << key << " = " << value << ": " << error;
}

// Turns a missing value into "<unknown>", so that a misspelt key shows up as a readable mismatch
// in EXPECT_EQ instead of an exception.
std::string Get(const Device& d, const std::string& key, const std::string& width = "") {
  return d.Get(key, width).value_or("<unknown>");
}

// ---- encodings -------------------------------------------------------------

TEST(LinkEncodings, EverySpeedInEveryEncoding) {
  struct Row {
    std::uint32_t mbps;
    std::uint32_t pcieMac;
    std::uint16_t usbMac;
    std::uint16_t gphy;
    std::uint16_t r26;
  };
  // Not every encoding tells the speeds apart. 1250 and 5000 share the PCIe value 0x02, and
  // register 26 reads 0x04 for 10, 500, 1250, 2500 and 5000, while the USB and GPHY columns are
  // distinct in each row.
  const Row rows[] = {
      {10, 0x06, 0x0006, 0x0004, 0x04},          {100, 0x0A, 0x000A, 0x0014, 0x14},
      {500, 0x80002, 0x0102, 0x0034, 0x04},      {1000, 0x12, 0x0012, 0x0024, 0x24},
      {1250, 0x02, 0x0202, 0x0234, 0x04},        {2500, 0x402, 0x0402, 0x0214, 0x04},
      {5000, 0x02, 0x0002, 0x0224, 0x04},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.mbps);
    Link link;
    link.set_up(true);
    link.set_speed_mbps(r.mbps);
    EXPECT_EQ(link.PcieMacStatus(), r.pcieMac);
    EXPECT_EQ(link.UsbMacStatus(), r.usbMac);
    EXPECT_EQ(link.GphyStatus(), r.gphy);
    EXPECT_EQ(link.PhyR26Status(), r.r26);
    // NDIS counts link speed in units of 100 bit/s, so 1000 Mbit/s becomes 10,000,000. The largest
    // row, 5000, gives 50,000,000 and still fits 32 bits.
    EXPECT_EQ(link.NdisLinkSpeed(), r.mbps * 10000);
    EXPECT_EQ(link.NdisMediaConnect(), 0u);
  }
  // A link that is down reads 0 in each status word. The media state runs the other way round: 0
  // means connected and 1 disconnected.
  Link down;
  down.set_up(false);
  EXPECT_EQ(down.PcieMacStatus(), 0u);
  EXPECT_EQ(down.UsbMacStatus(), 0u);
  EXPECT_EQ(down.GphyStatus(), 0u);
  EXPECT_EQ(down.PhyR26Status(), 0u);
  EXPECT_EQ(down.NdisLinkSpeed(), 0u);
  EXPECT_EQ(down.NdisMediaConnect(), 1u);
}

TEST(LinkEncodings, RegistersShowTheLinkAndEachReadIsOnePoll) {
  auto pcie = MakeLinkDevice(Bus::kPcie, {{"link_speed", "100"}});
  std::uint32_t v = 0;
  ASSERT_TRUE(pcie->chip.mac.Read(0x6C, 4, &v));
  EXPECT_EQ(v, 0x0Au);
  EXPECT_EQ(pcie->chip.gphyOcp.Read(0xA434), 0x0014);
  // The MAC status read and the GPHY OCP read count one poll each. Tests that count polls until
  // the link returns depend on this.
  EXPECT_EQ(pcie->chip.link.polls(), 2u);

  // Seeds page 0 register 26 with 0x0180, so that the read below must merge the stored bits with
  // the 1000 Mbit/s status: 0x0180 | 0x24 = 0x01A4.
  auto usb = MakeLinkDevice(Bus::kUsb, {{"link_speed", "1000"}, {"phy.0.26", "0x0180"}});
  ASSERT_TRUE(usb->chip.pla.Read(0xE908, 2, &v));
  EXPECT_EQ(v, 0x12u);
  // Register 26 keeps its other bits; page 1 is a plain register.
  EXPECT_EQ(usb->chip.phy.Read(26), 0x01A4);
  usb->chip.phy.Write(31, 1);
  EXPECT_EQ(usb->chip.phy.Read(26), 0);
  // The OCP image at PLA 0xB434 appears only behind the base 0xA000.
  ASSERT_TRUE(usb->chip.pla.Read(0xB434, 4, &v));
  EXPECT_EQ(v, 0u);
  // With this base set, PLA 0xB434 stands for OCP 0xA434: the base supplies 0xA000 and the PLA
  // address the offset 0x434.
  ASSERT_TRUE(usb->chip.pla.Write(0xE86C, 2, 0xA000));
  ASSERT_TRUE(usb->chip.pla.Read(0xB434, 4, &v));
  EXPECT_EQ(v, 0x24u);
  // Five reads were made but three are polls: 0xE908, register 26 on page 0, and 0xB434 once the
  // base is set. The page 1 read and the read without the base don't count.
  EXPECT_EQ(usb->chip.link.polls(), 3u);
}

// ---- drops and returns -----------------------------------------------------

struct Trigger {
  const char* name;
  Bus bus;
  // Performs the register writes or the call that must drop the link.
  std::function<void(Device&)> act;
  std::uint32_t forced;  // 0: auto-negotiation
};

// Lists the ways to drop the link. The values follow the standard BMCR layout: 0x8000 reset,
// 0x1000 auto-negotiation enable, 0x0200 restart, 0x0100 full duplex. Speed is 0x2000 for 100,
// 0x0040 for 1000 and neither bit for 10. So 0x9200 resets and restarts, 0x1200 just restarts, and
// 0x2100 forces 100.
std::vector<Trigger> Triggers() {
  auto phy = [](std::uint16_t page, std::uint16_t reg, std::uint16_t value) {
    // Captures by value because the returned lambda runs long after page, reg and value have gone
    // out of scope. The page select in register 31 must precede the write, or the value lands on
    // whichever page was current.
    return [=](Device& d) {
      d.chip.phy.Write(31, page);
      d.chip.phy.Write(reg, value);
    };
  };
  return {
      {"r0_9200", Bus::kPcie, phy(0, 0, 0x9200), 0},
      {"r0_1200", Bus::kUsb, phy(0, 0, 0x1200), 0},
      {"a40_r16_9200", Bus::kPcie, phy(0x0A40, 16, 0x9200), 0},
      {"a40_r16_1200", Bus::kPcie, phy(0x0A40, 16, 0x1200), 0},
      {"gphy_a400", Bus::kPcie, [](Device& d) { d.chip.gphyOcp.Write(0xA400, 0x9200); }, 0},
      {"gphy_window_a400", Bus::kPcie,
       [](Device& d) {
         // Window command: bit 31 marks a write, the OCP address sits shifted left by 15, and the
         // data fills the low 16 bits. 0xA400 << 15 is 0x52000000, so the whole word is
         // 0xD2001200.
         d.chip.mac.Write(0xB8, 4, 0x80000000u | (0xA400u << 15) | 0x1200);
         std::uint32_t v = 0;
         d.chip.mac.Read(0xB8, 4, &v);  // the window's busy read
         d.chip.mac.Read(0xB8, 4, &v);
       },
       0},
      {"pla_b400", Bus::kUsb,
       [](Device& d) {
         // Selects the OCP base first; without it the write to 0xB400 leaves the link alone, as
         // WritesThatAreNotBmcrRestartsLeaveTheLinkAlone checks.
         d.chip.pla.Write(0xE86C, 2, 0xA000);
         d.chip.pla.Write(0xB400, 2, 0x9200);
       },
       0},
      {"nway", Bus::kUsb, [](Device& d) { d.chip.link.Restart(); }, 0},
      {"force_10", Bus::kPcie, phy(0, 0, 0x0100), 10},
      {"force_100", Bus::kPcie, phy(0, 0, 0x2100), 100},
      {"force_1000", Bus::kUsb, phy(0, 0, 0x0140), 1000},
  };
}

// For k = 4 the link is down at once, stays down through polls 1 to 4 and is up after the fifth.
// For k = 0 the first poll brings it back, but it is still seen down before that poll.
TEST(LinkDrops, EveryTriggerDropsTheLinkWhichReturnsAfterKPolls) {
  for (const Trigger& t : Triggers()) {
    for (std::uint32_t k : {0u, 1u, 4u}) {
      SCOPED_TRACE(std::string(t.name) + " k=" + std::to_string(k));
      // Starting at 100 makes the final check meaningful: a link that merely kept its old speed
      // would fail the expected 1000 after auto-negotiation.
      auto d = MakeLinkDevice(t.bus, {{"link_up_after", std::to_string(k)}, {"link_speed", "100"}});
      t.act(*d);
      Link& link = d->chip.link;
      EXPECT_FALSE(link.up());
      EXPECT_EQ(link.forced_mbps(), t.forced);
      for (std::uint32_t i = 0; i < k; ++i) {
        link.Poll();
        EXPECT_FALSE(link.up()) << "poll " << i + 1;
      }
      link.Poll();
      EXPECT_TRUE(link.up());
      EXPECT_EQ(link.speed_mbps(), t.forced ? t.forced : 1000u);
    }
  }
}

TEST(LinkDrops, WritesThatAreNotBmcrRestartsLeaveTheLinkAlone) {
  auto usb = MakeLinkDevice(Bus::kUsb);
  usb->chip.pla.Write(0xB400, 2, 0x9200);  // no OCP base
  usb->chip.phy.Write(31, 3);
  usb->chip.phy.Write(0, 0x8300);  // page 3: not the BMCR
  usb->chip.phy.Write(31, 0);
  // Enabling auto-negotiation on a link that isn't forced changes nothing. The same value does
  // drop a link in forced mode, see AutoNegotiationEndsAForcedSpeed.
  usb->chip.phy.Write(0, 0x1000);  // auto-negotiation on, no restart
  EXPECT_TRUE(usb->chip.link.up());
  EXPECT_EQ(usb->chip.link.drops(), 0u);
}

TEST(LinkDrops, NeverStaysDownAndComesUpWhenAPartnerAppears) {
  auto d = MakeLinkDevice(Bus::kPcie, {{"link_up_after", "never"}});
  d->chip.link.Restart();
  for (int i = 0; i < 1000; ++i) d->chip.link.Poll();
  EXPECT_FALSE(d->chip.link.up());

  // The delay is now zero, so from here on the missing partner is what holds the link down.
  Key(*d, "link_up_after", "0");
  Key(*d, "partner", "none");
  Key(*d, "link", "restart");
  for (int i = 0; i < 10; ++i) d->chip.link.Poll();
  EXPECT_FALSE(d->chip.link.up());
  // No second restart is issued: the link is still waiting, and the next poll finds the new
  // partner and takes the best common speed, 100.
  Key(*d, "partner", "10,100");
  d->chip.link.Poll();
  EXPECT_TRUE(d->chip.link.up());
  EXPECT_EQ(Get(*d, "link_speed"), "100");
}

TEST(LinkNegotiation, BestCommonSpeedOrForcedSpeed) {
  struct Row {
    const char* chip;
    const char* partner;
    std::uint16_t bmcr;  // 0x1200: auto-negotiation
    std::uint32_t expected;  // 0: stays down
  };
  // Auto-negotiation picks the highest speed found in both lists, so "10,100,500,1000" against
  // "10,100,500" gives 500. A forced speed must also be in both lists: 0x0140 (1000) stays down
  // when either side lacks 1000, with no fallback to 100.
  const Row rows[] = {
      {"10,100,1000", "10,100,500,1000,1250,2500,5000", 0x1200, 1000},
      {"10,100,1000,2500", "10,100,1000,2500", 0x1200, 2500},
      {"10,100,1000,2500,5000", "10,100,1000,2500,5000", 0x1200, 5000},
      {"10,100,1000", "10,100", 0x1200, 100},
      {"10,100", "1000", 0x1200, 0},
      {"10,100,1000", "none", 0x1200, 0},
      {"10,100,500,1000", "10,100,500", 0x1200, 500},
      {"10,100,1000", "10,100", 0x0140, 0},
      {"10,100", "10,100,1000", 0x0140, 0},
      {"10,100,1000", "10,100,1000", 0x2100, 100},
      {"10,100,1000", "10", 0x0100, 10},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.chip) + " / " + r.partner);
    auto d = MakeLinkDevice(Bus::kPcie, {{"link_speeds", r.chip}, {"partner", r.partner}, {"link_up_after", "0"}});
    // Calls the link's BMCR handler directly, leaving register decoding out of this test. With
    // link_up_after at 0 the single poll below settles the result.
    d->chip.link.OnBmcrWrite(r.bmcr);
    d->chip.link.Poll();
    EXPECT_EQ(d->chip.link.up(), r.expected != 0);
    if (r.expected) {
      EXPECT_EQ(d->chip.link.speed_mbps(), r.expected);
    }
  }
}

TEST(LinkNegotiation, AutoNegotiationEndsAForcedSpeed) {
  auto d = MakeLinkDevice(Bus::kPcie, {{"link_up_after", "0"}});
  d->chip.phy.Write(0, 0x2100);
  EXPECT_EQ(Get(*d, "link_forced"), "100");
  d->chip.phy.Write(0, 0x1000);  // enable alone leaves the forced mode
  EXPECT_EQ(Get(*d, "link_forced"), "0");
  d->chip.link.Poll();
  EXPECT_EQ(Get(*d, "link_speed"), "1000");
  // One drop came from forcing 100 and the other from leaving forced mode; the poll that brought
  // the link up adds none.
  EXPECT_EQ(Get(*d, "link_drops"), "2");
}

// ---- resets ----------------------------------------------------------------

TEST(PhyResets, Bit15ClearsAfterBusyReadsOrNever) {
  struct Row {
    const char* key;
    const char* busy;
    std::function<void(Device&)> write;
    std::function<std::uint16_t(Device&)> read;
  };
  auto phyWrite = [](Device& d) {
    d.chip.phy.Write(31, 0);
    d.chip.phy.Write(0, 0x9200);
  };
  auto phyRead = [](Device& d) { return d.chip.phy.Read(0); };
  auto ocpWrite = [](Device& d) { d.chip.gphyOcp.Write(0xA400, 0x9200); };
  auto ocpRead = [](Device& d) { return d.chip.gphyOcp.Read(0xA400); };
  const Row rows[] = {
      {"phy_reset_busy", "0", phyWrite, phyRead},   {"phy_reset_busy", "3", phyWrite, phyRead},
      {"phy_reset_busy", "never", phyWrite, phyRead}, {"gphy_reset_busy", "0", ocpWrite, ocpRead},
      {"gphy_reset_busy", "5", ocpWrite, ocpRead},  {"gphy_reset_busy", "never", ocpWrite, ocpRead},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.key) + " " + r.busy);
    auto d = MakeLinkDevice(Bus::kPcie, {{r.key, r.busy}});
    r.write(*d);
    const bool never = std::string(r.busy) == "never";
    // "never" can't be waited out, so 600 busy reads stand in for it.
    const int busy = never ? 600 : std::atoi(r.busy);
    for (int i = 0; i < busy; ++i) ASSERT_EQ(r.read(*d), 0x9200) << "read " << i + 1;
    // Once the reset ends, just bit 15 goes: 0x9200 becomes 0x1200, with the enable and restart
    // bits still readable. The second read checks that the state is stable.
    EXPECT_EQ(r.read(*d), never ? 0x9200 : 0x1200);
    EXPECT_EQ(r.read(*d), never ? 0x9200 : 0x1200);
  }
}

// ---- cable -----------------------------------------------------------------

struct LayoutCase {
  const char* layout;
  // Starts the test of pair p (the register writes a cable test makes).
  std::function<void(Device&, int)> start;
  // Where the finished flag is polled: page for register 31, register number, and the bit that
  // signals completion.
  std::uint16_t statusPage, statusReg, doneBit;
  // Result of pair p with the pair good, open, short.
  std::function<std::uint16_t(Device&, int)> result;
  // Expected masked results. Good has two values because some layouts report a good pair
  // differently for even and odd pair numbers.
  std::uint16_t goodEven, goodOdd, open, shorted;
};

std::vector<LayoutCase> LayoutCases() {
  auto page = [](Device& d, std::uint16_t p) { d.chip.phy.Write(31, p); };
  // Builds a reader that ignores the pair number: in these layouts the status register holds one
  // result, so a giga pair is chosen when its test is started. The reader polls the register
  // again, so the result must survive the read that showed completion.
  auto statusField = [](std::uint16_t pageNo, std::uint16_t reg, std::uint16_t mask) {
    return [=](Device& d, int) {
      d.chip.phy.Write(31, pageNo);
      return static_cast<std::uint16_t>(d.chip.phy.Read(reg) & mask);
    };
  };
  return {
      {"fe_r0", [page](Device& d, int) { page(d, 2); d.chip.phy.Write(0, 0); d.chip.phy.Write(0, 0x000E); },
       2, 0, 0x0040, statusField(2, 0, 0x0180), 0x0080, 0x0080, 0x0000, 0x0180},
      {"fe_r28",
       [page](Device& d, int) {
         page(d, 2);
         d.chip.phy.Write(16, 0x6CC6);
         // Read-modify-write: adds the top two bits to the value just stored, so the register's
         // other bits stay as they are.
         d.chip.phy.Write(16, d.chip.phy.Read(16) | 0xC000);
       },
       2, 28, 0x1000, statusField(2, 28, 0x0E00), 0x0A00, 0x0A00, 0x0000, 0x0E00},
      {"giga_r28", [page](Device& d, int p) { page(d, 3); d.chip.phy.Write(0, static_cast<std::uint16_t>(0x8300 + 0x11 * p)); },
       3, 28, 0x8000, statusField(3, 28, 0x3000), 0x2000, 0x1000, 0x0000, 0x3000},
      {"giga_r28_wide", [page](Device& d, int p) { page(d, 3); d.chip.phy.Write(0, static_cast<std::uint16_t>(0x8300 + 0x11 * p)); },
       3, 28, 0x8000, statusField(3, 28, 0x6000), 0x4000, 0x2000, 0x0000, 0x6000},
      {"giga_r29",
       [page](Device& d, int p) {
         page(d, 3);
         const std::uint16_t r0 = d.chip.phy.Read(0);
         // Keeps the high byte of register 0, sets bit 15 to start, and puts the pair number in
         // both low nibbles, for example 0x22 for pair 2.
         d.chip.phy.Write(0, static_cast<std::uint16_t>((r0 & 0xFF00) | 0x8000 | (0x11 * p)));
       },
       3, 29, 0x1000, statusField(3, 29, 0x0C00), 0x0800, 0x0400, 0x0000, 0x0C00},
      {"giga_word",
       [page](Device& d, int) {
         page(d, 0x0A42);
         d.chip.phy.Write(17, 0);
         // This start names no pair. The pair is selected when the result is fetched.
         d.chip.phy.Write(17, d.chip.phy.Read(17) | 0x00F1);
       },
       0x0A42, 17, 0x8000,
       [page](Device& d, int p) {
         page(d, 0x0A43);
         // Writes the address of the pair's result word to register 19 and reads the word through
         // register 20. The addresses are 4 apart: 0x802A for pair 0, 0x8036 for pair 3.
         d.chip.phy.Write(19, static_cast<std::uint16_t>(0x802A + 4 * p));
         return d.chip.phy.Read(20);
       },
       0x0048, 0x0048, 0x0060, 0x0050},
  };
}

TEST(CableLayouts, DoneAfterBusyReadsThenEachPairsPattern) {
  const char* states[] = {"good", "open", "short"};
  for (const LayoutCase& lc : LayoutCases()) {
    // rfind with position 0 is a prefix test. The "fe_" layouts are checked on two pairs, the
    // others on four.
    const bool fe = std::string(lc.layout).rfind("fe_", 0) == 0;
    for (int pair = 0; pair < (fe ? 2 : 4); ++pair) {
      for (int s = 0; s < 3; ++s) {
        SCOPED_TRACE(std::string(lc.layout) + " pair " + std::to_string(pair) + " " + states[s]);
        auto d = MakeLinkDevice(Bus::kPcie, {{"cable_layout", lc.layout}, {"cable_busy", "2"}});
        Key(*d, "cable." + std::to_string(pair), states[s]);
        lc.start(*d, pair);
        d->chip.phy.Write(31, lc.statusPage);
        // cable_busy is 2, so two reads must lack the done bit and the third must show it. Each
        // read of the status register uses up one count, which makes an extra read here change the
        // outcome.
        EXPECT_EQ(d->chip.phy.Read(lc.statusReg) & lc.doneBit, 0);
        EXPECT_EQ(d->chip.phy.Read(lc.statusReg) & lc.doneBit, 0);
        EXPECT_EQ(d->chip.phy.Read(lc.statusReg) & lc.doneBit, lc.doneBit);
        const std::uint16_t good = pair % 2 == 0 ? lc.goodEven : lc.goodOdd;
        const std::uint16_t expected[] = {good, lc.open, lc.shorted};
        EXPECT_EQ(lc.result(*d, pair), expected[s]);
        // The other pairs are good.
        if (!fe && s != 0) {
          const int other = (pair + 1) % 4;
          lc.start(*d, other);
          d->chip.phy.Write(31, lc.statusPage);
          // Uses up the two busy reads and the completing one of the newly started test before its
          // result is taken.
          for (int i = 0; i < 3; ++i) d->chip.phy.Read(lc.statusReg);
          EXPECT_EQ(lc.result(*d, other), other % 2 == 0 ? lc.goodEven : lc.goodOdd);
        }
      }
    }
  }
}

TEST(CableLayouts, NeverDoneStopAndNoLayout) {
  auto d = MakeLinkDevice(Bus::kPcie, {{"cable_layout", "giga_r28"}, {"cable_busy", "never"}});
  d->chip.phy.Write(31, 3);
  d->chip.phy.Write(0, 0x8300);
  for (int i = 0; i < 500; ++i) ASSERT_EQ(d->chip.phy.Read(28) & 0x8000, 0);
  // A stopped test shows what the register holds.
  Key(*d, "cable_busy", "0");
  d->chip.phy.Write(0, 0x8311);
  // 0x9000 is the done bit 0x8000 plus 0x1000, the good pattern of odd pair 1, which 0x8311
  // selected. With cable_busy at 0 the first read is already complete.
  EXPECT_EQ(d->chip.phy.Read(28), 0x9000);
  // Clearing register 0 stops the test, after which register 28 returns stored data again.
  d->chip.phy.Write(0, 0x0000);
  d->chip.phy.Write(28, 0x0123);
  EXPECT_EQ(d->chip.phy.Read(28), 0x0123);
  // The writes 0x8300 and 0x8311 each started a test; the stopping write isn't counted.
  EXPECT_EQ(Get(*d, "cable_tests"), "2");

  auto none = MakeLinkDevice(Bus::kPcie, {{"cable_layout", "none"}});
  none->chip.phy.Write(31, 3);
  // The same start sequence as above has no effect without a layout, so the done bit stays clear.
  none->chip.phy.Write(0, 0x8300);
  EXPECT_EQ(none->chip.phy.Read(28), 0);
}

TEST(CableKeys, RejectBadValues) {
  auto d = MakeLinkDevice(Bus::kPcie);
  std::string error;
  EXPECT_FALSE(d->ApplyKey("cable.4", "good", &error));
  EXPECT_FALSE(d->ApplyKey("cable", "cut", &error));
  EXPECT_FALSE(d->ApplyKey("cable_layout", "giga_r30", &error));
  EXPECT_FALSE(d->ApplyKey("cable_busy", "soon", &error));
  EXPECT_FALSE(d->ApplyKey("partner", "10,90", &error));
  EXPECT_FALSE(d->ApplyKey("link_up_after", "-1", &error));
  EXPECT_FALSE(d->ApplyKey("link", "sideways", &error));
  // The key without a pair number is applied to the pairs together; reading back the last one,
  // cable.3, shows it.
  Key(*d, "cable", "short");
  EXPECT_EQ(Get(*d, "cable.3"), "short");
}

// ---- presets ---------------------------------------------------------------

TEST(ChipPresets, EveryPresetAppliesOnItsBusOnly) {
  for (const std::string& name : ChipPresetNames()) {
    SCOPED_TRACE(name);
    // The preset's name prefix decides which bus should accept it; the opposite bus must refuse
    // it.
    const bool usb = name.rfind("usb-", 0) == 0;
    auto right = MakeLinkDevice(usb ? Bus::kUsb : Bus::kPcie);
    Key(*right, "chip", name);
    EXPECT_EQ(Get(*right, "chip"), name);
    auto wrong = MakeLinkDevice(usb ? Bus::kPcie : Bus::kUsb);
    std::string error;
    EXPECT_FALSE(wrong->ApplyKey("chip", name, &error));
  }
  auto d = MakeLinkDevice(Bus::kPcie);
  std::string error;
  EXPECT_FALSE(d->ApplyKey("chip", "pcie-999", &error));
}

// Every chip through a plain loopback plug: its best speed up to 100 until
// the PHY's loopback-plug bit (GPHY OCP 0xA430 bit 10, which the loopback
// set-up writes) is set and the negotiation restarts, then its best speed.
TEST(ChipPresets, EveryChipThroughAPlainPlugLinksAt100UntilThePlugBit) {
  for (const std::string& name : ChipPresetNames()) {
    SCOPED_TRACE(name);
    const bool usb = name.rfind("usb-", 0) == 0;
    auto d = MakeLinkDevice(usb ? Bus::kUsb : Bus::kPcie, {{"chip", name}, {"link_up_after", "0"}});
    ASSERT_TRUE(d);
    std::uint32_t plain = 0, best = 0;
    const std::string speeds = Get(*d, "link_speeds");
    // Walks the comma-separated list. stoul stops at the comma, so substr needs no end. For
    // "10,100,1000" the positions are 0, 3 and 7, then the end at 11, giving plain = 100 and best
    // = 1000.
    for (std::size_t at = 0; at < speeds.size();) {
      const std::uint32_t mbps = static_cast<std::uint32_t>(std::stoul(speeds.substr(at)));
      if (mbps <= 100 && mbps > plain) plain = mbps;
      best = std::max(best, mbps);
      const std::size_t comma = speeds.find(',', at);
      at = comma == std::string::npos ? speeds.size() : comma + 1;
    }
    ASSERT_NE(best, 0u) << speeds;
    Key(*d, "cable", "loopback");
    // Plugging in the loopback brings the link up without a poll.
    EXPECT_TRUE(d->chip.link.up());
    EXPECT_EQ(Get(*d, "link_speed"), std::to_string(plain)) << speeds;
    // Ors the bit into the current value so that the register's other bits are preserved.
    d->chip.gphyOcp.Write(0xA430, static_cast<std::uint16_t>(d->chip.gphyOcp.Peek(0xA430) | 0x0400));
    EXPECT_EQ(Get(*d, "plug_mode"), "1");
    d->chip.link.OnBmcrWrite(0x1200);
    d->chip.link.Poll();
    EXPECT_TRUE(d->chip.link.up());
    EXPECT_EQ(Get(*d, "link_speed"), std::to_string(best)) << speeds;
  }
}

TEST(ChipPresets, SetTheVersionRegistersAndLaterKeysOverride) {
  auto pcie = MakeLinkDevice(Bus::kPcie, {{"chip", "pcie-2c0-r1-f1"}});
  EXPECT_EQ(Get(*pcie, "mac.0040"), "0x2C100000");
  EXPECT_EQ(Get(*pcie, "link_speeds"), "10,100");
  EXPECT_EQ(Get(*pcie, "link_speed"), "100");
  EXPECT_EQ(Get(*pcie, "cable_layout"), "giga_r29");
  EXPECT_EQ(pcie->chip.mac.Peek(0xF1, 1), 1u);

  // The revision key follows the chip key and is visible through PCI configuration offset 0x08,
  // the standard place of the revision ID.
  auto ocp = MakeLinkDevice(Bus::kPcie, {{"chip", "pcie-640-7440"}, {"revision", "0x07"}});
  EXPECT_EQ(Get(*ocp, "pci_device_id"), "0x7440");
  EXPECT_EQ(Get(*ocp, "pci.08", "1"), "0x07");
  EXPECT_EQ(ocp->chip.macOcp.Peek(0xD006), 0);

  // The ":2" in the key gives the access width in bytes, matching the separate width argument of
  // Get. The override touches this register alone; bcd_device below still reads 0x3000.
  auto usb = MakeLinkDevice(Bus::kUsb, {{"chip", "usb-30-7020-oem"}, {"pla.E612:2", "0x7030"}});
  EXPECT_EQ(Get(*usb, "bcd_device"), "0x3000");
  EXPECT_EQ(Get(*usb, "pla.E612", "2"), "0x7030");
  EXPECT_EQ(Get(*usb, "usb.D81E", "2"), "0x8000");
  EXPECT_EQ(Get(*usb, "link_speed"), "2500");
}

}  // namespace
}  // namespace simdrv

namespace simdrv {
namespace {

// A window command written while the last one is unfinished is counted, on
// the GPHY OCP window (MAC 0xB8) and on the ERI channel (PLA 0xE8E4).
TEST(WindowFaults, CommandWhileOneIsUnfinishedIsCounted) {
  auto d = MakeLinkDevice(Bus::kUsb, {{"gphy_window_busy", "2"}});
  ChipModel& c = d->chip;
  // Bit 31 is clear for a read. Shifting right by one gives the same address field as << 15:
  // 0xA434 becomes 0x521A0000 and 0xA436 becomes 0x521B0000, the two values in the expected
  // message.
  ASSERT_TRUE(c.pla.Write(0xB8, 4, 0xA4340000u >> 1));  // read command of OCP 0xA434
  ASSERT_TRUE(c.pla.Write(0xB8, 4, 0xA4360000u >> 1));
  EXPECT_EQ(c.violations.total(), 1u);
  EXPECT_EQ(c.violations.last(), "GPHY OCP command 0x521B0000 written while 0x521A0000 is unfinished");
  // Polled to its end, the next command is clean.
  std::uint32_t v = 0;
  // gphy_window_busy is 2, so two reads are busy and the third returns the finished command,
  // recognised by bit 31 being set.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(c.pla.Read(0xB8, 4, &v));
  EXPECT_NE(v & 0x80000000u, 0u);
  ASSERT_TRUE(c.pla.Write(0xB8, 4, 0xA4340000u >> 1));
  EXPECT_EQ(c.violations.total(), 1u);

  ASSERT_TRUE(c.pla.Write(0xE8E4, 4, 0x0002F128u));
  // Follows the first ERI command with no read in between, so it raises the total to 2. The check
  // on kFuse shows that neither violation was filed under that kind.
  ASSERT_TRUE(c.pla.Write(0xE8E4, 4, 0x0002F108u));
  EXPECT_EQ(c.violations.total(), 2u);
  EXPECT_EQ(c.violations.of(ViolationKind::kFuse), 0u);
}

}  // namespace
}  // namespace simdrv

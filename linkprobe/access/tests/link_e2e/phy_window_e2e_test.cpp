// The USB chip's window to the PHY (PLA 0xB000-0xBFFF behind the OCP base in
// PLA 0xE86C) and the PHY's auto-negotiation registers, through the library's
// register calls and sequences against the simulated chip.
#include <cstdio>
#include <string>
#include <vector>

#include "linkprobe/access/tests/link_e2e/link_e2e_util.h"

namespace linke2e {
namespace {

class PhyWindowTest : public SimLinkTest {
 protected:
  std::uint16_t ReadPla16(std::uint16_t address) {
    std::uint8_t b[2] = {0xEE, 0xEE};
    EXPECT_EQ(Direct_GetMacReg(First(), address, 2, b), 1);
    return static_cast<std::uint16_t>(b[0] | b[1] << 8);
  }
  void WritePla16(std::uint16_t address, std::uint16_t value) {
    std::uint8_t b[2] = {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8)};
    ASSERT_EQ(Direct_WriteMacReg(First(), address, 2, b), 1);
  }
  std::string Ocp(std::uint16_t address) {
    char key[16];
    std::snprintf(key, sizeof key, "ocp.%04X", address);
    return Get(key);
  }
};

// The reproduction: a GPHY OCP word of a USB 2.5G chip shows at its PLA image
// once the base is written, and the library's ALDPS switch changes that word.
TEST_F(PhyWindowTest, OcpWordShowsBehindTheBaseAndAldpsReachesIt) {
  ASSERT_NO_FATAL_FAILURE(StartText("[adapter]\nbus = usb\nchip = usb-30-7020\nocp.A430 = 0x1234\n", 1));
  WritePla16(0xE86C, 0xA000);
  EXPECT_EQ(ReadPla16(0xB430), 0x1234);
  Direct_DisableALDPS(First());
  EXPECT_EQ(Ocp(0xA430), "0x1230");
}

// Without a base nothing reaches the PHY: reads give 0, writes are lost.
TEST_F(PhyWindowTest, NoBaseReachesNothing) {
  ASSERT_NO_FATAL_FAILURE(StartText("[adapter]\nbus = usb\nchip = usb-30-7020\nocp.A430 = 0x1234\n", 1));
  EXPECT_EQ(ReadPla16(0xB430), 0);
  WritePla16(0xB430, 0x0005);
  EXPECT_EQ(Ocp(0xA430), "0x1234");
  // A BMCR write that would restart the link never arrives.
  WritePla16(0xB400, 0x9200);
  EXPECT_EQ(Get("link_drops"), "0");
}

// Another base shows its own page; the 0xA000 page is left alone.
TEST_F(PhyWindowTest, AnotherBaseShowsItsPage) {
  ASSERT_NO_FATAL_FAILURE(StartText("[adapter]\nbus = usb\nocp.2010 = 0x0310\nocp.A010 = 0x7777\n", 1));
  WritePla16(0xE86C, 0x2000);
  EXPECT_EQ(ReadPla16(0xB010), 0x0310);
  WritePla16(0xB020, 0x5555);
  EXPECT_EQ(Ocp(0x2020), "0x5555");
  EXPECT_EQ(Ocp(0xA020), "0x0000");
  WritePla16(0xE86C, 0xA000);
  EXPECT_EQ(ReadPla16(0xB010), 0x7777);
}

// Every register of the window, written and read as whole 4 KiB blocks (a page
// without live registers, so every word keeps what was written).
TEST_F(PhyWindowTest, EveryRegisterOfTheWindowReadsAndWrites) {
  ASSERT_NO_FATAL_FAILURE(StartText("[adapter]\nbus = usb\n", 1));
  WritePla16(0xE86C, 0xB000);
  std::vector<std::uint8_t> out(4096), in(4096, 0);
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(i * 7 + (i >> 8));
  ASSERT_EQ(Direct_USBDirectWrite(First(), 1, 0xB000, out.data(), 4096), 1);
  ASSERT_EQ(Direct_USBDirectRead(First(), 1, 0xB000, in.data(), 4096), 1);
  EXPECT_EQ(in, out);
  for (std::uint32_t w = 0; w < 4096; w += 2) {
    char want[16];
    std::snprintf(want, sizeof want, "0x%04X", out[w] | out[w + 1] << 8);
    ASSERT_EQ(Ocp(static_cast<std::uint16_t>(0xB000 + w)), want) << w;
  }
}

// A linked gigabit chip advertises its speeds in PHY registers 4 and 9, and
// the partner's show in 5 and 10 while the link is up.
TEST_F(PhyWindowTest, AdvertisementAndPartnerAbilities) {
  struct Case {
    const char* bench;
    std::uint32_t capability;
    const char* anar;
    const char* gbcr;
    const char* anlpar;
    const char* gbsr;
  } cases[] = {
      {"bus = usb\nchip = usb-30-5c20\n", 1000, "0x01E1", "0x0300", "0x01E1", "0x0C00"},
      {"bus = usb\nchip = usb-20-4c10\n", 100, "0x01E1", "0x0000", "0x01E1", "0x0C00"},
      {"bus = pcie\nchip = pcie-4c0\npartner = 10,100\n", 1000, "0x01E1", "0x0300", "0x01E1", "0x0000"},
      {"bus = usb\nchip = usb-30-5c20\nlink = down\n", 1000, "0x01E1", "0x0300", "0x0000", "0x0000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bench);
    ASSERT_NO_FATAL_FAILURE(StartText(std::string("[adapter]\n") + c.bench, 1));
    std::uint32_t capability = 0;
    EXPECT_EQ(Direct_API_GetLinkCapability(First(), &capability), 1);
    EXPECT_EQ(capability, c.capability);
    ASSERT_EQ(Direct_WritePhyUshort(First(), 31, 0), 1);
    char text[16];
    const std::pair<std::uint16_t, const char*> regs[] = {{4, c.anar}, {9, c.gbcr}, {5, c.anlpar}, {10, c.gbsr}};
    for (const auto& [reg, want] : regs) {
      std::snprintf(text, sizeof text, "0x%04X", Direct_ReadPhyUshort(First(), reg));
      EXPECT_EQ(std::string(text), want) << "register " << reg;
      // The same registers as GPHY OCP words.
      std::snprintf(text, sizeof text, "0x%04X", Direct_ReadGPHYOCP(First(), static_cast<std::uint16_t>(0xA400 + 2 * reg)));
      EXPECT_EQ(std::string(text), want) << "OCP of register " << reg;
    }
    StopSim();
  }
}

// The advertisement is one register of the PHY: what the window writes at
// PLA 0xB412 (as the tool's live update of GPHY_GBCR does) is what the PHY
// request reads as register 9. A gigabit chip that advertises no 1000 mode
// reports its capability from register 4.
TEST_F(PhyWindowTest, AdvertisementWrittenThroughTheWindowIsThePhysRegister) {
  ASSERT_NO_FATAL_FAILURE(StartText("[adapter]\nbus = usb\nchip = usb-30-5c20\n", 1));
  WritePla16(0xE86C, 0xA000);
  WritePla16(0xB412, 0x0000);
  std::uint32_t capability = 0;
  EXPECT_EQ(Direct_API_GetLinkCapability(First(), &capability), 1);
  EXPECT_EQ(capability, 100u);
  // And back through the PHY request, seen in the window.
  ASSERT_EQ(Direct_WritePhyUshort(First(), 31, 0), 1);
  ASSERT_EQ(Direct_WritePhyUshort(First(), 4, 0x0061), 1);
  EXPECT_EQ(ReadPla16(0xB408), 0x0061);
  EXPECT_EQ(Direct_API_GetLinkCapability(First(), &capability), 1);
  EXPECT_EQ(capability, 10u);
}

}  // namespace
}  // namespace linke2e

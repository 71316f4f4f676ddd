// Link waits, speed forcing and the ways back to auto-negotiation against the
// simulated chip's link model: "comes up at S after k polls", "never", the
// cancel flag, forced speeds and the PHY reset waits. Every wait runs on the
// platform layer's virtual clock; the tests count its 100 ms pauses.
#include <functional>
#include <string>
#include <vector>

#include "linkprobe/access/tests/link_e2e/link_e2e_util.h"

namespace linke2e {
namespace {

std::string Bench(const std::string& bus, const std::string& chip, const std::string& extra = "") {
  return "[adapter]\nbus = " + bus + "\nchip = " + chip + "\n" + extra;
}

std::string Dots(int n) { return std::string(static_cast<std::size_t>(n), '.'); }

enum class Wait { kV2Phy, kV2Ndis, kV3Phy };

int RunWait(Wait wait, Direct_ADAPTER_INFO* adapter, std::uint32_t wanted, std::uint32_t* current) {
  switch (wait) {
    case Wait::kV2Phy: return Direct_CheckLinkSpeed_V2(adapter, wanted, current, 1, 0);
    case Wait::kV2Ndis: return Direct_CheckLinkSpeed_V2(adapter, wanted, current, 0, 0);
    case Wait::kV3Phy: return Direct_CheckLinkSpeed_V3(adapter, wanted, current, 1);
  }
  return -1;
}

struct UpCase {
  const char* name;
  const char* bus;
  const char* chip;
  Wait wait;
  std::uint32_t wanted;
  int k;      // status polls the link stays down after the drop
  int dots;   // polls of the wait that do not see the speed yet
};

class LinkE2e : public SimLinkTest {};

TEST_F(LinkE2e, ComesUpAtTheSpeedAfterKPollsInEveryEncoding) {
  const UpCase cases[] = {
      // PCIe MAC 0x6C: one status read per poll.
      {"pcie_mac_status", "pcie", "pcie-000", Wait::kV2Phy, 1000, 4, 4},
      // GPHY OCP 0xA434 of the 2.5G controllers.
      {"pcie_gphy_status", "pcie", "pcie-608", Wait::kV2Phy, 2500, 3, 3},
      // USB: PLA 0xE908 and the OCP image 0xB434 each count while down.
      {"usb_mac_status", "usb", "usb-30-5c20", Wait::kV2Phy, 1000, 4, 2},
      // 5 Gbit/s shows only in the OCP image.
      {"usb_image_5000", "usb", "usb-30-1010", Wait::kV2Phy, 5000, 2, 1},
      // PHY register 26 of the USB controller without version register.
      {"usb_phy_r26", "usb", "usb-02-dash", Wait::kV2Phy, 1000, 3, 3},
      {"ndis_link_speed", "pcie", "pcie-000", Wait::kV2Ndis, 1000, 5, 5},
      {"v3_usb_2500", "usb", "usb-31-7400", Wait::kV3Phy, 2500, 2, 2},
      {"v3_pcie", "pcie", "pcie-000", Wait::kV3Phy, 1000, 1, 1},
  };
  for (const UpCase& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(StartText(Bench(c.bus, c.chip, "link_up_after = " + std::to_string(c.k) + "\n"), 1));
    // Back to auto-negotiation by the controller's own sequence drops the link.
    EXPECT_EQ(Direct_API_DisableForceMode(First()), 1);
    EXPECT_EQ(Get("link"), "down");
    CountPauses();
    std::uint32_t current = 0;
    Output out;
    EXPECT_EQ(RunWait(c.wait, First(), c.wanted, &current), 1);
    EXPECT_EQ(out.Text(), Dots(c.dots));
    EXPECT_EQ(current, c.wanted);
    EXPECT_EQ(Pauses::of100, c.dots);
    EXPECT_EQ(Get("link_speed"), std::to_string(c.wanted));
    StopSim();
  }
}

struct NeverCase {
  const char* name;
  const char* bus;
  const char* chip;
  const char* extra;
  Wait wait;
  std::string message;
};

TEST_F(LinkE2e, NeverComesUpTimesOutWithTheExactMessage) {
  const NeverCase cases[] = {
      {"pcie_mac_status", "pcie", "pcie-000", "", Wait::kV2Phy,
       "Set Link Speed Time Out phystatus=(0x0), Current Speed = 0M\n"},
      {"usb_with_image", "usb", "usb-30-5c20", "", Wait::kV2Phy,
       "Set Link Speed Time Out phystatus=(0x0), Current Speed = 0M\nGPHY status 0xB434= (0x0)\n"},
      // The low byte of register 26 taken as a signed value.
      {"usb_r26_sign_extended", "usb", "usb-02-dash", "phy.0.26 = 0x0080\n", Wait::kV2Phy,
       "Set Link Speed Time Out phystatus=(0xffffff80), Current Speed = 0M\nGPHY status 0xB434= (0x0)\n"},
      {"ndis", "pcie", "pcie-000", "", Wait::kV2Ndis, "Set Link Speed Time Out (0)\n"},
      {"v3", "usb", "usb-30-5c20", "", Wait::kV3Phy, "\nSet Link Speed Time Out phystatus=(0), Current Speed = 0M\n"},
  };
  for (const NeverCase& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(StartText(Bench(c.bus, c.chip, std::string("link_up_after = never\n") + c.extra), 1));
    Direct_API_DisableForceMode(First());
    CountPauses();
    std::uint32_t current = 0;
    Output out;
    EXPECT_EQ(RunWait(c.wait, First(), 1000, &current), 0);
    EXPECT_EQ(out.Text(), Dots(100) + c.message);
    EXPECT_EQ(Pauses::of100, 100);
    EXPECT_EQ(Get("link"), "down");
    StopSim();
  }
}

// A link at 500 (LowGear): the V2 wait finds it (PCIe MAC 0x6C bit 19, USB
// 0xE908 bit 8) and so does the NDIS link speed; the V3 wait's status decoding
// knows 2500, 1000, 100 and 10 only, so from the status it never reports 500
// and times out with no speed (PCIe: bit 19 lies outside the 16 bits it
// reads). Traffic tests at 500 therefore skip their link check.
TEST_F(LinkE2e, FiveHundredIsReportedByTheV2WaitAndTheLinkSpeedOnly) {
  struct Row {
    const char* bus;
    const char* chip;
    const char* v3Status;  // the status word the V3 time-out shows
  };
  const Row rows[] = {{"pcie", "pcie-500", "2"}, {"usb", "usb-30-5c20", "258"}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.chip);
    ASSERT_NO_FATAL_FAILURE(StartText(Bench(r.bus, r.chip, "link_speed = 500\n"), 1));
    std::uint32_t current = 0;
    {
      Output out;
      EXPECT_EQ(Direct_CheckLinkSpeed_V2(First(), 500, &current, 1, 0), 1);
      EXPECT_EQ(out.Text(), "");
      EXPECT_EQ(current, 500u);
    }
    {
      Output out;
      EXPECT_EQ(Direct_CheckLinkSpeed_V3(First(), 500, &current, 0), 1);
      EXPECT_EQ(out.Text(), "");
      EXPECT_EQ(current, 500u);
    }
    CountPauses();
    Output out;
    EXPECT_EQ(Direct_CheckLinkSpeed_V3(First(), 500, &current, 1), 0);
    EXPECT_EQ(out.Text(), Dots(100) + "\nSet Link Speed Time Out phystatus=(" + r.v3Status + "), Current Speed = 0M\n");
    EXPECT_EQ(current, 0u);
    EXPECT_EQ(Pauses::of100, 100);
    EXPECT_EQ(Get("link"), "up");
    StopSim();
  }
}

TEST_F(LinkE2e, ThePartnersAbilitiesDecideTheSpeed) {
  ASSERT_NO_FATAL_FAILURE(StartText(Bench("pcie", "pcie-000", "link_up_after = 2\npartner = 10,100\n"), 1));
  Direct_API_DisableForceMode(First());
  std::uint32_t current = 0;
  Output out;
  EXPECT_EQ(Direct_CheckLinkSpeed_V2(First(), 1000, &current, 1, 0), 0);
  EXPECT_EQ(out.Text(), Dots(100) + "Set Link Speed Time Out phystatus=(0xa), Current Speed = 100M\n");
  EXPECT_EQ(current, 100u);
}

TEST_F(LinkE2e, CancelFlagEndsTheWaitWithinOnePoll) {
  ASSERT_NO_FATAL_FAILURE(StartText(Bench("pcie", "pcie-000", "link_up_after = never\n"), 1));
  Direct_API_DisableForceMode(First());
  const int before = std::stoi(Get("link_polls"));
  CountPauses(/*cancelAt=*/3);
  std::uint32_t current = 0;
  Output out;
  EXPECT_EQ(Direct_CheckLinkSpeed_V2(First(), 1000, &current, 1, 0), 1);
  EXPECT_EQ(out.Text(), Dots(3));
  EXPECT_EQ(std::stoi(Get("link_polls")) - before, 3);

  // Already set: no status read at all.
  EXPECT_EQ(Direct_CheckLinkSpeed_V3(First(), 1000, &current, 1), 1);
  EXPECT_EQ(current, 0u);
  EXPECT_EQ(std::stoi(Get("link_polls")) - before, 3);
}

TEST_F(LinkE2e, ForcedSpeedsAndTheWayBackToAutoNegotiation) {
  ASSERT_NO_FATAL_FAILURE(StartText(Bench("pcie", "pcie-000", "link_up_after = 2\n"), 1));
  std::uint32_t current = 0;
  for (std::uint32_t speed : {100u, 10u, 1000u}) {
    SCOPED_TRACE(speed);
    EXPECT_EQ(Direct_API_SetForceSpeed(First(), speed), 1);
    EXPECT_EQ(Get("link_forced"), std::to_string(speed));
    Output out;
    EXPECT_EQ(Direct_CheckLinkSpeed_V2(First(), speed, &current, 1, 0), 1);
    EXPECT_EQ(out.Text(), Dots(2));
  }
  EXPECT_EQ(Direct_API_SetForceSpeed(First(), 2500), 0);
  EXPECT_EQ(Get("link_forced"), "1000");

  EXPECT_EQ(Direct_API_DisableForceMode(First()), 1);
  EXPECT_EQ(Get("link_forced"), "0");
  ASSERT_EQ(Control("set 0 partner 10,100"), "ok");
  {
    Output out;
    EXPECT_EQ(Direct_CheckLinkSpeed_V2(First(), 100, &current, 1, 0), 1);
    EXPECT_EQ(out.Text(), Dots(2));
  }
  // A forced speed the partner lacks never comes up.
  EXPECT_EQ(Direct_API_SetForceSpeed(First(), 1000), 1);
  Output out;
  EXPECT_EQ(Direct_CheckLinkSpeed_V2(First(), 1000, &current, 1, 0), 0);
  EXPECT_EQ(out.Text(), Dots(100) + "Set Link Speed Time Out phystatus=(0x0), Current Speed = 0M\n");
}

TEST_F(LinkE2e, NwayRestartDropsTheLinkUntilItReturns) {
  ASSERT_NO_FATAL_FAILURE(StartText(Bench("usb", "usb-30-5c00", "link_up_after = 1\n"), 1));
  EXPECT_EQ(Get("link"), "up");
  EXPECT_EQ(Direct_API_NWAYReStart(First()), 1);
  EXPECT_EQ(Get("link"), "down");
  EXPECT_EQ(Get("link_drops"), "1");
  std::uint32_t current = 0;
  Output out;
  EXPECT_EQ(Direct_CheckLinkSpeed_V3(First(), 1000, &current, 1), 1);
  EXPECT_EQ(out.Text(), Dots(1));
}

TEST_F(LinkE2e, ResetWaitOfTheGphyControllers) {
  struct Row {
    const char* busy;
    int reads;  // reads of GPHY OCP 0xA400
    std::string message;
  };
  const Row rows[] = {{"0", 1, ""}, {"5", 6, ""}, {"499", 500, ""}, {"never", 501, "PHY RESET ERROR\n"}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.busy);
    ASSERT_NO_FATAL_FAILURE(StartText(Bench("pcie", "pcie-608", std::string("gphy_reset_busy = ") + r.busy + "\n"), 1,
                                      /*trace=*/true));
    SkipRequests();
    Output out;
    EXPECT_EQ(Direct_API_DisableForceMode_1(First()), 1);
    EXPECT_EQ(out.Text(), r.message);
    int reads = 0;
    for (const std::string& line : NewRequests()) reads += line == "gphy r A400";
    EXPECT_EQ(reads, r.reads);
    EXPECT_EQ(Get("link_drops"), "1");
    StopSim();
  }
}

}  // namespace
}  // namespace linke2e

/*
 * Keeps two register paths to the auto-negotiation words in step. AttachAbilityHooks installs read
 * hooks that work out the partner's words from the link at the moment of the read, so a link
 * change needs no refresh, and write hooks that carry an advertisement write over to the other
 * path. SeedAdvertisement then fills advertisement words that are still 0 from the chip's speeds.
 */
#include "simdrv/network/abilities.h"

#include "simdrv/transport/device.h"

namespace simdrv {
namespace {

constexpr std::uint16_t kAnar = 4, kAnlpar = 5, kGbcr = 9, kGbsr = 10;
// OCP words lie two bytes apart: register 9 gives 0xA400 + 18 = 0xA412.
constexpr std::uint16_t OcpOf(std::uint16_t reg) { return static_cast<std::uint16_t>(0xA400 + 2 * reg); }

constexpr std::uint16_t kSelector = 0x0001;
constexpr std::uint16_t k10 = 0x0020 | 0x0040;
constexpr std::uint16_t k100 = 0x0080 | 0x0100;
constexpr std::uint16_t k1000Advertised = 0x0100 | 0x0200;
constexpr std::uint16_t k1000Partner = 0x0400 | 0x0800;

// Speeds 10 and 100 give 0x0001 | 0x0060 | 0x0180 = 0x01E1; 1000 has no bit here and goes into
// register 9 or 10.
std::uint16_t AnarOf(std::uint32_t speeds) {
  return static_cast<std::uint16_t>(kSelector | (speeds & SpeedBit(10) ? k10 : 0) | (speeds & SpeedBit(100) ? k100 : 0));
}

// The partner's registers while the link is up on auto-negotiation.
std::uint16_t PartnerAnlpar(const Link& link) {
  return link.up() && !link.forced_mbps() ? AnarOf(link.partner_speeds()) : 0;
}
std::uint16_t PartnerGbsr(const Link& link) {
  return link.up() && !link.forced_mbps() && (link.partner_speeds() & SpeedBit(1000)) ? k1000Partner : 0;
}

}  // namespace

void AttachAbilityHooks(Device& d) {
  ChipModel& c = d.chip;
  // The hooks hold references into this device's chip, so it must stay in place while they can
  // run.
  const Link& link = c.link;
  auto anlpar = [&link](std::uint16_t& word) { word = PartnerAnlpar(link); };
  auto gbsr = [&link](std::uint16_t& word) { word = PartnerGbsr(link); };
  c.phy.OnRead(0, kAnlpar, anlpar);
  c.phy.OnRead(0, kGbsr, gbsr);
  c.gphyOcp.OnRead(OcpOf(kAnlpar), anlpar);
  c.gphyOcp.OnRead(OcpOf(kGbsr), gbsr);
  // The advertisement: one register seen on two paths (with one PHY store,
  // simdrv/registers/phy.h, it is one word already).
  for (std::uint16_t reg : {kAnar, kGbcr}) {
    c.phy.OnWrite(0, reg, [&c, reg](std::uint16_t& word) { c.gphyOcp.Poke(OcpOf(reg), word); });
    c.gphyOcp.OnWrite(OcpOf(reg), [&c, reg](std::uint16_t& word) {
      if (!c.phy.shares_gphy()) c.phy.Set(0, reg, word);
    });
  }
}

void SeedAdvertisement(Device& d) {
  ChipModel& c = d.chip;
  const std::uint32_t speeds = c.link.chip_speeds();
  const std::uint16_t anar = AnarOf(speeds);
  const std::uint16_t gbcr = (speeds & SpeedBit(1000)) ? k1000Advertised : 0;
  if (c.phy.Get(0, kAnar) == 0) c.phy.Set(0, kAnar, anar);
  if (c.phy.Get(0, kGbcr) == 0) c.phy.Set(0, kGbcr, gbcr);
  if (c.gphyOcp.Peek(OcpOf(kAnar)) == 0) c.gphyOcp.Poke(OcpOf(kAnar), anar);
  if (c.gphyOcp.Peek(OcpOf(kGbcr)) == 0) c.gphyOcp.Poke(OcpOf(kGbcr), gbcr);
}

}  // namespace simdrv

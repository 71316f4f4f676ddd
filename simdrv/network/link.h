// The Ethernet link of a simulated chip: one state (up or down, the speed,
// forced or auto-negotiated, the partner's abilities) that every status
// register of the chip shows in its own encoding, and the PHY resets.
//
// A link that drops (auto-negotiation restart, BMCR reset, a forced speed, the
// driver's NWAY request) comes back after `upAfter` status polls: every read of
// a status encoding is one poll, the first `upAfter` of them still see the link
// down, the next one sees it up. It returns at the forced speed, or else at
// the best speed that the chip and the partner both have; with no common speed
// (or no partner, or kNever) it stays down.
//
// Encodings (the link bit and the speed):
//   NDIS link speed      units of 100 bit/s, 0 while down
//   NDIS media connect   0 connected, 1 disconnected
//   PCIe MAC 0x6C        bit 1 link; 0x10 1000, 0x08 100, 0x04 10, 0x400 2500,
//                        bit 19 500
//   USB PLA 0xE908       bit 1 link; 0x400 2500, 0x200 1250, 0x100 500,
//                        0x10 1000, 0x08 100, 0x04 10
//   GPHY OCP 0xA434      bit 2 link; g = bits 4-5, e = bits 9-10: e = 0 gives
//                        g 0/1/2/3 = 10/100/1000/500, e = 1 gives g 1/2/3 =
//                        2500/5000/1250 (USB: also PLA 0xB434 through the
//                        window to the PHY behind the OCP base 0xA000)
//   PHY register 26      (USB chips, page 0) bit 2 link, bit 5 1000, bit 4 100,
//                        neither 10
//
// BMCR writes (PHY page 0 register 0, page 0x0A40 register 16, GPHY OCP
// 0xA400, USB PLA 0xB400 behind the OCP base; on a GPHY chip the first three
// are one word, simdrv/registers/phy.h, and a write is seen once): auto-negotiation enable (bit 12)
// with restart (bit 9) or reset (bit 15) renegotiates, as does enabling it
// while a speed is forced; auto-negotiation off forces the speed of bits 6 and
// 13 (0x0140 1000, 0x2100 100, 0x0100 10), or on the GPHY with GPHY OCP 0xA5B4
// bit 15 set the speed that GPHY OCP 0xA610 selects (0x58 1000, 0x2058 2500,
// 0x205C 5000). Power down (bit 11) drops the link
// until a write without it, which renegotiates. Bit 15 of the BMCR then reads set
// for `busy` reads and clears itself (kNeverReady: never).
//
// PHY conventions of the model: one auto-negotiation returns at the best speed
// that chip, partner and the advertisement share. The advertisement is what
// the driver last wrote to it on any path (all the chip's speeds until then):
// ANAR bits 5-8 (10 and 100; PHY page 0 register 4, page 0x0A40 register 20,
// GPHY OCP 0xA408), GBCR bits 8-9 (1000; page 0 register 9, page 0x0A41
// register 17, GPHY OCP 0xA412), GPHY OCP 0xA5D4 bit 7 (2500) and bit 8
// (5000).
//
// A plain copper loopback plug (`cable = loopback`) makes the port its own
// partner: the PHY hears its own link pulses and offers, and gets what it
// advertises. 10 and 100 Mbit/s need no more than that. From 1000 Mbit/s on
// the two ends must resolve master and slave, which a PHY cannot do with
// itself, so the model's reading is that a negotiation through the plug
// ends at the best shared speed below 1000, unless the PHY's loopback-plug
// bit is set: bit 10 of GPHY OCP 0xA430 (also PHY page 0x0A43 register 16),
// which every value the loopback set-up writes there carries. A forced speed
// (auto-negotiation off) comes up through the plug as it is forced. A plug
// put in or taken out settles the link at once, as it was at power-up.
#pragma once

#include <cstdint>
#include <iterator>
#include <optional>
#include <string>

namespace simdrv {

struct Device;

// Speeds as a bit set: one bit per entry of kLinkSpeeds.
inline constexpr std::uint32_t kLinkSpeeds[] = {10, 100, 500, 1000, 1250, 2500, 5000};
constexpr std::uint32_t SpeedBit(std::uint32_t mbps) {  // 0 for a speed not in the list
  for (std::size_t i = 0; i < std::size(kLinkSpeeds); ++i)
    if (kLinkSpeeds[i] == mbps) return 1u << i;
  return 0;
}
inline constexpr std::uint32_t kAllSpeeds = (1u << std::size(kLinkSpeeds)) - 1;
// "10,100,1000" (commas or blanks); "none" is the empty set.
std::optional<std::uint32_t> ParseSpeedSet(const std::string& text);
std::string SpeedSetText(std::uint32_t set);

// Bit 15 of a BMCR: set by a write, it reads set `busy` more times and then
// clears (kNever: stays set).
class SelfClearingReset {
 public:
  static constexpr std::uint32_t kNever = 0xFFFFFFFFu;
  void set_busy(std::uint32_t reads) { busy_ = reads; }
  std::uint32_t busy() const { return busy_; }
  void Start() { left_ = busy_; }
  // One read of a register whose bit 15 is set: true while it stays set.
  bool StillSet();

 private:
  std::uint32_t busy_ = 2;
  std::uint32_t left_ = 0;
};

class Link {
 public:
  static constexpr std::uint32_t kNever = 0xFFFFFFFFu;

  // ---- settings ----
  void set_chip_speeds(std::uint32_t set) { chipSpeeds_ = set; }
  void set_partner_speeds(std::uint32_t set) { partnerSpeeds_ = set; }
  void set_up_after(std::uint32_t polls) { upAfter_ = polls; }
  std::uint32_t chip_speeds() const { return chipSpeeds_; }
  std::uint32_t partner_speeds() const { return partnerSpeeds_; }
  std::uint32_t up_after() const { return upAfter_; }

  // ---- state set directly (bench keys) ----
  void set_up(bool up);  // also ends a pending return
  void set_speed_mbps(std::uint32_t mbps) { speedMbps_ = mbps; }
  bool up() const { return up_; }
  std::uint32_t speed_mbps() const { return speedMbps_; }
  std::uint32_t forced_mbps() const { return forcedMbps_; }  // 0 = auto-negotiation
  bool returning() const { return returning_; }
  std::uint64_t polls() const { return polls_; }
  std::uint32_t drops() const { return drops_; }
  bool powered_down() const { return poweredDown_; }

  // Bit 15 of the PHY's BMCR (page 0 register 0, page 0x0A40 register 16) and
  // of GPHY OCP 0xA400. With one PHY store (a GPHY chip, `phy = gphy`) these
  // are one register with one reset, `phyReset`, which both bench keys set.
  SelfClearingReset phyReset;
  SelfClearingReset gphyReset;

  // The speed a negotiation ends at now: the forced one, or the best speed
  // that chip and partner share; 0 when the link cannot come up.
  std::uint32_t NegotiatedSpeed() const;

  // ---- what the chip and driver do ----
  void Restart();                      // auto-negotiation again
  void Force(std::uint32_t mbps);      // forced speed
  // `gphyForced`: the forced speed the GPHY's own registers select, if any.
  void OnBmcrWrite(std::uint16_t bmcr, std::uint32_t gphyForced = 0);
  // The advertisement of the speeds in `mask` becomes `speeds`.
  void Advertise(std::uint32_t mask, std::uint32_t speeds) {
    advertised_ = (advertised_ & ~mask) | (speeds & mask);
  }
  std::uint32_t advertised() const { return advertised_; }
  void set_low_gear(bool on) { lowGear_ = on; }
  bool low_gear() const { return lowGear_; }
  void set_plug_mode(bool on) { plugMode_ = on; }
  bool plug_mode() const { return plugMode_; }
  // A loopback plug in the port (true) or the partner's cable (false).
  void SetPlug(bool plugged);
  bool plugged() const { return plugged_; }
  // One read of a status encoding.
  void Poll();

  // ---- encodings (no poll) ----
  std::uint32_t NdisLinkSpeed() const { return up_ ? speedMbps_ * 10000u : 0; }
  std::uint32_t NdisMediaConnect() const { return up_ ? 0u : 1u; }
  std::uint32_t PcieMacStatus() const;
  std::uint16_t UsbMacStatus() const;
  std::uint16_t GphyStatus() const;
  std::uint16_t PhyR26Status() const;

  // The NDIS answers as the driver gives them: each is one poll.
  std::uint32_t LinkSpeedOidValue() {
    Poll();
    return NdisLinkSpeed();
  }
  std::uint32_t MediaConnectOidValue() {
    Poll();
    return NdisMediaConnect();
  }

 private:
  void Drop();

  bool up_ = true;
  std::uint32_t speedMbps_ = 1000;
  std::uint32_t forcedMbps_ = 0;
  std::uint32_t chipSpeeds_ = SpeedBit(10) | SpeedBit(100) | SpeedBit(1000);
  std::uint32_t partnerSpeeds_ = kAllSpeeds;
  std::uint32_t advertised_ = kAllSpeeds;
  std::uint32_t upAfter_ = 3;
  bool returning_ = false;
  bool poweredDown_ = false;
  bool lowGear_ = false;
  bool plugged_ = false;
  bool plugMode_ = false;
  std::uint32_t pollsLeft_ = 0;
  std::uint64_t polls_ = 0;
  std::uint32_t drops_ = 0;
};

// The link's and the resets' hooks on the chip's registers (by bus).
void AttachLinkHooks(Device& device);
// Model keys of the link (bench and `set`): nullopt when the key is not one.
std::optional<bool> ApplyLinkKey(Device& device, const std::string& key, const std::string& value,
                                 std::string* error);
std::optional<std::string> GetLinkKey(const Device& device, const std::string& key);

}  // namespace simdrv

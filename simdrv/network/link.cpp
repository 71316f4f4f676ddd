/*
 * Models the link as a small state machine that register accesses drive. A BMCR write can drop the
 * link through Restart or Force; reads of the status registers then call Poll, which counts down
 * and brings the link up at the speed NegotiatedSpeed finds. A returning link therefore advances
 * with status reads and not with time. AttachLinkHooks ties registers of the PHY, the GPHY OCP
 * store and the MAC to one Link, so that each shows the same state in its own encoding.
 * ApplyLinkKey and GetLinkKey set and read that state by name.
 */
#include "simdrv/network/link.h"

#include "simdrv/transport/device.h"
#include "simdrv/transport/util.h"

namespace simdrv {
namespace {

constexpr std::uint16_t kBmcrReset = 0x8000;
constexpr std::uint16_t kBmcrSpeedLsb = 0x2000;
constexpr std::uint16_t kBmcrAutoNeg = 0x1000;
constexpr std::uint16_t kBmcrRestart = 0x0200;
constexpr std::uint16_t kBmcrPowerDown = 0x0800;
constexpr std::uint16_t kBmcrSpeedMsb = 0x0040;

constexpr std::uint32_t kUsbMacStatus = 0xE908;
constexpr std::uint32_t kPcieMacStatus = 0x6C;
constexpr std::uint16_t kGphyBmcr = 0xA400;
constexpr std::uint16_t kGphyStatus = 0xA434;
// The bits a status read replaces: link in bit 2, g in bits 4-5 and e in bits 9-10. The rest of
// the stored word is kept.
constexpr std::uint16_t kGphyStatusBits = 0x0634;  // link, g, e
constexpr std::uint16_t kR26StatusBits = 0x0034;

// One row per speed: its bit in each encoding.
struct SpeedCode {
  std::uint32_t mbps;
  std::uint32_t pcieMac;
  std::uint16_t usbMac;
  std::uint16_t gphy;  // g << 4 | e << 9
  std::uint16_t r26;
};
// A 0 in a MAC column means the register shows the link without a speed: at 5000 the PCIe MAC
// reads 0x02. In r26 the speeds above 1000, and 500, look like 10.
constexpr SpeedCode kSpeedCodes[] = {
    {10, 0x04, 0x004, 0 << 4 | 0 << 9, 0x00},          {100, 0x08, 0x008, 1 << 4 | 0 << 9, 0x10},
    {500, 1u << 19, 0x100, 3 << 4 | 0 << 9, 0x00},     {1000, 0x10, 0x010, 2 << 4 | 0 << 9, 0x20},
    {1250, 0, 0x200, 3 << 4 | 1 << 9, 0x00},           {2500, 0x400, 0x400, 1 << 4 | 1 << 9, 0x00},
    {5000, 0, 0x000, 2 << 4 | 1 << 9, 0x00},
};

// Returns nullptr for a speed outside the table. The link_speed key does not check its number
// against the table, so callers must handle that; they then report the link bit alone.
const SpeedCode* CodeOf(std::uint32_t mbps) {
  for (const SpeedCode& c : kSpeedCodes)
    if (c.mbps == mbps) return &c;
  return nullptr;
}

std::optional<std::uint32_t> ParsePolls(const std::string& value) {
  if (Lower(value) == "never") return Link::kNever;
  auto v = ParseNumber(value, 1'000'000);
  if (!v) return std::nullopt;
  return static_cast<std::uint32_t>(*v);
}

std::string PollsText(std::uint32_t polls) {
  return polls == Link::kNever ? std::string("never") : std::to_string(polls);
}

// The advertisement registers (see link.h).
constexpr std::uint16_t kGphyAnar = 0xA408;
constexpr std::uint16_t kGphyGbcr = 0xA412;
constexpr std::uint16_t kGphyMultiGig = 0xA5D4;
constexpr std::uint16_t kGphyLowGear = 0xA430;
constexpr std::uint16_t kLowGearBits = 0x0C00;
constexpr std::uint16_t kPlugModeBit = 0x0400;
constexpr std::uint16_t kGphyForceEnable = 0xA5B4;
constexpr std::uint16_t kGphyForceSpeed = 0xA610;

// The first argument holds the speeds this register governs, the second those the word offers.
// Either duplex bit is enough: 0x0180, 0x0080 and 0x0100 all offer 100 without 10.
WordHooks::Handler AnarWrite(Link& link) {
  return [&link](std::uint16_t& word) {
    link.Advertise(SpeedBit(10) | SpeedBit(100),
                   ((word & 0x0060) ? SpeedBit(10) : 0) | ((word & 0x0180) ? SpeedBit(100) : 0));
  };
}
WordHooks::Handler GbcrWrite(Link& link) {
  return [&link](std::uint16_t& word) { link.Advertise(SpeedBit(1000), (word & 0x0300) ? SpeedBit(1000) : 0); };
}

// The speed GPHY OCP 0xA5B4 and 0xA610 force, 0 when they force none.
std::uint32_t GphyForcedSpeed(const OcpStore& ocp) {
  // The speed word counts only with the enable bit set, and must match as a whole. A result of 0
  // lets OnBmcrWrite use the speed bits of the BMCR instead.
  if (!(ocp.Peek(kGphyForceEnable) & 0x8000)) return 0;
  switch (ocp.Peek(kGphyForceSpeed)) {
    case 0x0058: return 1000;
    case 0x2058: return 2500;
    case 0x205C: return 5000;
    default: return 0;
  }
}

// The reset of GPHY OCP 0xA400's bit 15: with one PHY store (a GPHY chip)
// page 0 r0, page 0x0A40 r16 and OCP 0xA400 are one BMCR with one reset, the
// PHY's; otherwise the OCP word has its own.
SelfClearingReset& GphyBmcrReset(ChipModel& c) { return c.phy.shares_gphy() ? c.link.phyReset : c.link.gphyReset; }
const SelfClearingReset& GphyBmcrReset(const ChipModel& c) {
  return c.phy.shares_gphy() ? c.link.phyReset : c.link.gphyReset;
}

// Bit 15 of a BMCR register: starts with the write, clears itself on reads.
WordHooks::Handler BmcrWrite(Link& link, SelfClearingReset& reset) {
  return [&link, &reset](std::uint16_t& word) {
    link.OnBmcrWrite(word);
    if (word & kBmcrReset) reset.Start();
  };
}
void ReadBmcr(SelfClearingReset& reset, std::uint16_t& word) {
  // StillSet uses up one read, so it is asked only while the bit is set; reads with no reset
  // pending cost nothing.
  if ((word & kBmcrReset) && !reset.StillSet()) word &= static_cast<std::uint16_t>(~kBmcrReset);
}
WordHooks::Handler BmcrRead(SelfClearingReset& reset) {
  return [&reset](std::uint16_t& word) { ReadBmcr(reset, word); };
}

}  // namespace

// Accepts commas, spaces or both: "10, 100" gives two speeds. "none" is the empty set, while an
// empty text is an error, and one unknown speed rejects the whole list. Repeated speeds do no
// harm.
std::optional<std::uint32_t> ParseSpeedSet(const std::string& text) {
  std::string spaced = text;
  for (char& ch : spaced)
    if (ch == ',') ch = ' ';
  std::vector<std::string> words = SplitWords(spaced);
  if (words.size() == 1 && Lower(words[0]) == "none") return 0u;
  if (words.empty()) return std::nullopt;
  std::uint32_t set = 0;
  for (const std::string& w : words) {
    auto v = ParseNumber(w, 100000);
    if (!v || SpeedBit(static_cast<std::uint32_t>(*v)) == 0) return std::nullopt;
    set |= SpeedBit(static_cast<std::uint32_t>(*v));
  }
  return set;
}

std::string SpeedSetText(std::uint32_t set) {
  std::string out;
  for (std::uint32_t mbps : kLinkSpeeds) {
    if (!(set & SpeedBit(mbps))) continue;
    if (!out.empty()) out += ',';
    out += std::to_string(mbps);
  }
  return out.empty() ? std::string("none") : out;
}

// Counts one read. With left_ = 2, two reads see the bit set and the third finds it clear.
bool SelfClearingReset::StillSet() {
  if (left_ == kNever) return true;
  if (left_ == 0) return false;
  --left_;
  return true;
}

// Cancels a pending return as well, so a link set down stays down however often its status is
// read, until something restarts it.
void Link::set_up(bool up) {
  up_ = up;
  returning_ = false;
}

// Counts a drop even if the link was already down, and starts the countdown afresh, so repeated
// writes keep putting off the return.
void Link::Drop() {
  up_ = false;
  ++drops_;
  returning_ = true;
  pollsLeft_ = upAfter_;
}

void Link::Restart() {
  forcedMbps_ = 0;
  Drop();
}

void Link::Force(std::uint32_t mbps) {
  forcedMbps_ = mbps;
  Drop();
}

// Auto-negotiation leads to Restart, a word without it to Force. Power down is handled first and
// returns, so the other bits of such a word have no effect on the link.
void Link::OnBmcrWrite(std::uint16_t bmcr, std::uint32_t gphyForced) {
  // Power down holds the link down; powering up again renegotiates.
  if (bmcr & kBmcrPowerDown) {
    // Counted on the change to power down, not on each repeated write.
    if (!poweredDown_) ++drops_;
    poweredDown_ = true;
    up_ = false;
    returning_ = false;
    return;
  }
  if (poweredDown_) {
    poweredDown_ = false;
    // Powering up needs no restart bit to negotiate. Without auto-negotiation the code goes on to
    // force a speed below.
    if (bmcr & kBmcrAutoNeg) {
      Restart();
      return;
    }
  }
  if (bmcr & kBmcrAutoNeg) {
    // A word with auto-negotiation alone changes nothing, unless a speed was forced: leaving
    // forced mode has to negotiate again.
    if ((bmcr & (kBmcrReset | kBmcrRestart)) || forcedMbps_) Restart();
    return;
  }
  if (gphyForced) {
    Force(gphyForced);
    return;
  }
  // The 1000 bit wins over the 100 bit: 0x0040 and 0x2040 force 1000, 0x2000 forces 100, and
  // neither bit forces 10.
  Force((bmcr & kBmcrSpeedMsb) ? 1000 : (bmcr & kBmcrSpeedLsb) ? 100 : 10);
}

// Settles the link at once, without the countdown of Poll. If no speed fits, the link is down, the
// last speed is kept, and status reads alone do not bring it back, since returning_ is cleared.
void Link::SetPlug(bool plugged) {
  plugged_ = plugged;
  const std::uint32_t speed = NegotiatedSpeed();
  up_ = speed != 0 && !poweredDown_;
  if (speed) speedMbps_ = speed;
  returning_ = false;
}

// Returns 0 when no speed fits. Chip speeds of 10, 100 and 1000 against a partner with 10 and 100
// give 100, if it is advertised, and LowGear turns that into 500.
std::uint32_t Link::NegotiatedSpeed() const {
  // Through a plug the port is its own partner (see link.h).
  const std::uint32_t common = chipSpeeds_ & (plugged_ ? chipSpeeds_ : partnerSpeeds_);
  // A forced speed has to be common to both ends but need not be advertised. LowGear and the plug
  // limit do not touch it.
  if (forcedMbps_) return (common & SpeedBit(forcedMbps_)) ? forcedMbps_ : 0;
  std::uint32_t offered = common & advertised_;
  // A plug without plug mode carries 10 and 100 at most.
  if (plugged_ && !plugMode_) offered &= SpeedBit(10) | SpeedBit(100);
  std::uint32_t best = 0;
  for (std::uint32_t mbps : kLinkSpeeds)
    if (offered & SpeedBit(mbps)) best = mbps > best ? mbps : best;
  return (lowGear_ && best == 100) ? 500 : best;
}

// Called by each status read before the register value is built. With upAfter_ = 2, two reads see
// the link down and the third brings it up and already shows it; with 0 the first read does.
void Link::Poll() {
  ++polls_;
  if (up_ || !returning_ || pollsLeft_ == kNever) return;
  if (pollsLeft_ > 0) {
    --pollsLeft_;
    return;
  }
  // Without a common speed the link stays down, and comes up on a later poll
  // once the partner or the chip offer one.
  if (std::uint32_t speed = NegotiatedSpeed()) {
    up_ = true;
    speedMbps_ = speed;
    returning_ = false;
  }
}

std::uint32_t Link::PcieMacStatus() const {
  // A link that is down reads 0, even though speedMbps_ keeps its last value. When up, 1000 gives
  // 0x02 | 0x10 = 0x12.
  if (!up_) return 0;
  const SpeedCode* code = CodeOf(speedMbps_);
  return 0x02u | (code ? code->pcieMac : 0u);
}

std::uint16_t Link::UsbMacStatus() const {
  if (!up_) return 0;
  const SpeedCode* code = CodeOf(speedMbps_);
  return static_cast<std::uint16_t>(0x02u | (code ? code->usbMac : 0u));
}

std::uint16_t Link::GphyStatus() const {
  if (!up_) return 0;
  const SpeedCode* code = CodeOf(speedMbps_);
  // At 2500, g = 1 and e = 1 give 0x0010 | 0x0200, which with the link bit makes 0x0214.
  return static_cast<std::uint16_t>(0x04u | (code ? code->gphy : 0u));
}

std::uint16_t Link::PhyR26Status() const {
  if (!up_) return 0;
  const SpeedCode* code = CodeOf(speedMbps_);
  return static_cast<std::uint16_t>(0x04u | (code ? code->r26 : 0u));
}

void AttachLinkHooks(Device& d) {
  ChipModel& c = d.chip;
  Link& link = c.link;

  c.phy.OnWrite(0, 0, BmcrWrite(link, link.phyReset));
  c.phy.OnRead(0, 0, BmcrRead(link.phyReset));
  c.phy.OnWrite(0x0A40, 16, BmcrWrite(link, link.phyReset));
  c.phy.OnRead(0x0A40, 16, BmcrRead(link.phyReset));
  c.gphyOcp.OnWrite(kGphyBmcr, [&link, &c](std::uint16_t& word) {
    // This path alone passes a speed from the force registers, so these must be written before the
    // BMCR word that is to use them.
    link.OnBmcrWrite(word, GphyForcedSpeed(c.gphyOcp));
    if (word & kBmcrReset) GphyBmcrReset(c).Start();
  });
  c.phy.OnWrite(0, 4, AnarWrite(link));
  c.phy.OnWrite(0x0A40, 20, AnarWrite(link));
  c.gphyOcp.OnWrite(kGphyAnar, AnarWrite(link));
  c.phy.OnWrite(0, 9, GbcrWrite(link));
  c.phy.OnWrite(0x0A41, 17, GbcrWrite(link));
  c.gphyOcp.OnWrite(kGphyGbcr, GbcrWrite(link));
  c.gphyOcp.OnWrite(kGphyMultiGig, [&link](std::uint16_t& word) {
    link.Advertise(SpeedBit(2500) | SpeedBit(5000),
                   ((word & 0x0080) ? SpeedBit(2500) : 0) | ((word & 0x0100) ? SpeedBit(5000) : 0));
  });
  // LowGear: both paths to the word that switches it.
  auto lowGear = [&link](std::uint16_t& word) {
    // LowGear needs both bits, plug mode just bit 10: 0x0400 gives plug mode alone, 0x0C00 both,
    // and 0x0800 neither.
    link.set_low_gear((word & kLowGearBits) == kLowGearBits);
    link.set_plug_mode(word & kPlugModeBit);
  };
  c.gphyOcp.OnWrite(kGphyLowGear, lowGear);
  c.phy.OnWrite(0x0A43, 16, lowGear);
  // The reset is looked up at each access, so that a PHY with a shared store counts reads of every
  // path on one counter.
  c.gphyOcp.OnRead(kGphyBmcr, [&c](std::uint16_t& word) { ReadBmcr(GphyBmcrReset(c), word); });
  c.gphyOcp.OnRead(kGphyStatus, [&link](std::uint16_t& word) {
    link.Poll();
    word = static_cast<std::uint16_t>((word & ~kGphyStatusBits) | link.GphyStatus());
  });

  if (!d.usb()) {
    c.mac.AttachHook(kPcieMacStatus, nullptr, [&link](std::uint8_t* dword) {
      link.Poll();
      PutU32(dword, link.PcieMacStatus());
    });
    return;
  }
  c.phy.OnRead(0, 26, [&link](std::uint16_t& word) {
    link.Poll();
    word = static_cast<std::uint16_t>((word & ~kR26StatusBits) | link.PhyR26Status());
  });
  c.pla.AttachHook(kUsbMacStatus, nullptr, [&link](std::uint8_t* dword) {
    link.Poll();
    PutU16(dword, link.UsbMacStatus());
  });
  // PLA 0xB400 and 0xB434 behind the OCP base 0xA000 are these GPHY OCP words
  // through the chip's window to the PHY (simdrv/registers/phy_window.h).
}

// Returns nullopt for a key that is not the link's, false with `error` set for a bad value, and
// true when it was applied.
std::optional<bool> ApplyLinkKey(Device& d, const std::string& key, const std::string& value, std::string* error) {
  Link& link = d.chip.link;
  if (key == "link") {
    std::string v = Lower(value);
    if (v == "up" || v == "down") link.set_up(v == "up");
    else if (v == "restart") link.Restart();
    else {
      *error = "link must be up, down or restart";
      return false;
    }
    return true;
  }
  if (key == "link_speed") {
    auto v = ParseNumber(value, 100000);
    if (!v) {
      *error = key + ": bad number '" + value + "'";
      return false;
    }
    link.set_speed_mbps(static_cast<std::uint32_t>(*v));
    return true;
  }
  if (key == "partner" || key == "link_speeds") {
    auto set = ParseSpeedSet(value);
    if (!set) {
      *error = key + ": expected speeds out of 10,100,500,1000,1250,2500,5000 or none";
      return false;
    }
    if (key == "partner") link.set_partner_speeds(*set);
    else link.set_chip_speeds(*set);
    return true;
  }
  struct PollKey {
    const char* name;
    void (*set)(ChipModel&, std::uint32_t);
  };
  // The entries are plain function pointers, which the lambdas can be because they capture
  // nothing. With a shared PHY store, gphy_reset_busy and phy_reset_busy set the same counter.
  static const PollKey kPollKeys[] = {
      {"link_up_after", [](ChipModel& c, std::uint32_t n) { c.link.set_up_after(n); }},
      {"phy_reset_busy", [](ChipModel& c, std::uint32_t n) { c.link.phyReset.set_busy(n); }},
      {"gphy_reset_busy", [](ChipModel& c, std::uint32_t n) { GphyBmcrReset(c).set_busy(n); }},
  };
  for (const PollKey& k : kPollKeys) {
    if (key != k.name) continue;
    auto n = ParsePolls(value);
    if (!n) {
      *error = key + ": expected a number of reads or never";
      return false;
    }
    k.set(d.chip, *n);
    return true;
  }
  return std::nullopt;
}

// Reads the fields directly, so looking at a key does not count as a poll or move the link on.
// link_forced, plug_mode, link_polls and link_drops can be read here but not set by ApplyLinkKey.
std::optional<std::string> GetLinkKey(const Device& d, const std::string& key) {
  const Link& link = d.chip.link;
  if (key == "link") return std::string(link.up() ? "up" : "down");
  if (key == "link_speed") return std::to_string(link.speed_mbps());
  if (key == "link_forced") return std::to_string(link.forced_mbps());
  if (key == "plug_mode") return std::to_string(link.plug_mode());
  if (key == "link_up_after") return PollsText(link.up_after());
  if (key == "partner") return SpeedSetText(link.partner_speeds());
  if (key == "link_speeds") return SpeedSetText(link.chip_speeds());
  if (key == "link_polls") return std::to_string(link.polls());
  if (key == "link_drops") return std::to_string(link.drops());
  if (key == "phy_reset_busy") return PollsText(link.phyReset.busy());
  if (key == "gphy_reset_busy") return PollsText(GphyBmcrReset(d.chip).busy());
  return std::nullopt;
}

}  // namespace simdrv

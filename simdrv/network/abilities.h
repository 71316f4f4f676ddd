// The auto-negotiation registers of the PHY: what the chip advertises and what
// the link partner showed, as PHY registers 4, 5, 9 and 10 of page 0 (the PHY
// requests) and as GPHY OCP 0xA408, 0xA40A, 0xA412 and 0xA414 (the GPHY OCP
// requests and the USB chip's window to the PHY, PLA 0xB408 and on).
//
//   4  ANAR   advertisement: selector 0x0001, 0x0020/0x0040 10 half/full,
//             0x0080/0x0100 100 half/full
//   9  GBCR   advertisement: 0x0100/0x0200 1000 half/full
//   5  ANLPAR the partner's abilities, coded as ANAR
//   10 GBSR   the partner's gigabit abilities: 0x0400/0x0800 1000 half/full
//
// The model's reading: a chip comes up advertising every speed of its own
// (both duplexes) unless the bench gives the register; the driver may rewrite
// 4 and 9, and a write on either path shows on the other (they are one
// register of the PHY). Registers 5 and 10 are the partner's: while the link
// is up on auto-negotiation they show the partner's speeds, otherwise 0;
// writes to them change nothing.
#pragma once

namespace simdrv {

struct Device;

// Hooks on both register paths (before the bench keys).
void AttachAbilityHooks(Device& device);
// The advertisement registers the bench left 0 get the chip's speeds (after
// the bench keys).
void SeedAdvertisement(Device& device);

}  // namespace simdrv

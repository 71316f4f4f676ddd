// The chip's own load of a record chain at its autoload: the fuse's area 0
// and the EEPROM's record area are walked by the same engine. Written from
// the chip's side, apart from the tool's walkers, so that tests hold the
// tool's reading of a medium against what a board loads from it.
//
// The header's class depends on the chip's chain format version (0: no
// chain). The engine steps over invalid (0x00) and unknown header bytes one
// byte at a time, ends at the end marker (0xFF), at the area end and at a
// record that the area end cuts (nothing of it is carried out), and carries
// out every whole record in order:
//   PLA, USB Access   n bytes into register + k (k = 0 .. n-1); a PLA record of
//                     8 bytes at 0xEA08 is the indirect write to a USB register
//   GPHY Access       the value into the GPHY OCP word (when the medium loads
//                     PHY records)
//   MACID Access V2   the MAC address into the address registers 0xC000-0xC005
//                     and their copy at 0xD000 (three words, high byte first)
// The other classes are stepped over by their length.
#pragma once

#include <cstdint>
#include <functional>

namespace simdrv {

class RegSpace;
class OcpStore;

struct ChipChainTarget {
  RegSpace* pla = nullptr;
  RegSpace* usb = nullptr;
  OcpStore* gphy = nullptr;  // nullptr: GPHY records are stepped over
};

// Walks [start, end) of the medium read through `at` under format version
// `otpVer` and carries out its records on `target`.
void LoadChipChain(std::uint8_t otpVer, const std::function<std::uint8_t(std::uint32_t)>& at, std::uint32_t start,
                   std::uint32_t end, const ChipChainTarget& target);

}  // namespace simdrv

/*
 * Walks a chain of variable-length records, read byte by byte through a callback, and replays them
 * as writes to the PLA, USB and GPHY register spaces. KindOf sorts each header byte by format
 * version, the loop derives the record's length from it, and the matching space is poked. The walk
 * stops at an end marker, at the area's end or at a record that would cross it. A null target
 * space drops its writes without disturbing the walk.
 */
#include "simdrv/media/chip_chain.h"

#include "simdrv/registers/ocp_window.h"
#include "simdrv/registers/phy.h"
#include "simdrv/registers/regspace.h"

namespace simdrv {
namespace {

enum class Kind : std::uint8_t { kSkip, kEnd, kPla, kUsb, kGphy, kMacId, kOther };

// The class of header `h` under format version `v`, as the chip decodes it.
Kind KindOf(std::uint8_t v, std::uint8_t h) {
  // Under version 0 not even 0xFF ends the chain: every byte is stepped over and nothing is
  // written.
  if (v == 0) return Kind::kSkip;
  if (h == 0xFF) return Kind::kEnd;
  if (h < 0x20) return Kind::kSkip;  // 0x00 invalid, 0x01-0x1F unknown
  if (h < 0x40) return Kind::kPla;
  if (h < 0x60) return Kind::kUsb;
  if (h < 0x80) return v == 1 ? Kind::kSkip : Kind::kOther;  // UPHY 3.0 from version 2
  if (h < 0xA0) return (v == 5 && h != 0x80) ? Kind::kOther : Kind::kGphy;  // version 5: GPHY Access 1, 2
  if (h < 0xE0) return Kind::kOther;                                        // UPHY 2.0, SW-defined
  return (v >= 3 && v <= 5) ? Kind::kMacId : Kind::kSkip;
}

}  // namespace

void LoadChipChain(std::uint8_t otpVer, const std::function<std::uint8_t(std::uint32_t)>& at, std::uint32_t start,
                   std::uint32_t end, const ChipChainTarget& target) {
  constexpr std::uint32_t kIndirectReg = 0xEA08;
  constexpr std::uint32_t kMacReg = 0xC000, kMacCopyReg = 0xD000;
  std::uint32_t pos = start;
  while (pos < end) {
    const std::uint8_t h = at(pos);
    const Kind kind = KindOf(otpVer, h);
    if (kind == Kind::kEnd) return;
    // A skipped header takes one byte, so the byte after it is tried as the next header.
    std::uint32_t length = 1;
    switch (kind) {
      case Kind::kPla:
      // Header, two address bytes, then 1 to 32 data bytes: 0x27 gives length 11 and 8 data bytes,
      // 0x3F the full 32 that fill the data array.
      case Kind::kUsb: length = 4 + (h & 0x1Fu); break;
      case Kind::kGphy: length = 5; break;
      case Kind::kMacId: length = 7; break;
      // These records write nothing, but their length must be right or the next header would be
      // read from inside them. 0x82, for example, takes 5 + 2 * 4 = 13 bytes.
      case Kind::kOther:
        if (h < 0x80) length = 4;                                 // UPHY 3.0
        else if (h <= 0x8F) length = 5 + (h & 0x0Fu) * 4;         // GPHY Access 1
        else if (h <= 0x9F) length = 4 + 2u * (pos + 1 < end ? at(pos + 1) : 0);  // GPHY Access 2
        else if (h < 0xC0) length = 2;                            // UPHY 2.0
        else length = 4;                                          // SW-defined
        break;
      default: break;
    }
    // Compared with the remainder, as pos + length could wrap around.
    if (length > end - pos) return;  // cut by the area end: not carried out
    if (kind == Kind::kPla || kind == Kind::kUsb) {
      const std::uint32_t n = length - 3;
      const std::uint32_t reg = static_cast<std::uint32_t>(at(pos + 1)) << 8 | at(pos + 2);
      std::uint8_t data[32];
      for (std::uint32_t k = 0; k < n; ++k) data[k] = at(pos + 3 + k);
      // Eight bytes to this PLA register are a command for the USB space and are not stored in
      // PLA. With type 0x83, bits 0 and 1 send data[0] and data[1] to aim and aim + 1; without bit
      // 0x80 nothing is written.
      if (kind == Kind::kPla && reg == kIndirectReg && n == 8) {
        // Value bytes, target (low byte first), type (low byte first: 0x80 | byte enables).
        const std::uint32_t aim = static_cast<std::uint32_t>(data[4] | data[5] << 8) & ~3u;
        const std::uint32_t type = static_cast<std::uint32_t>(data[6] | data[7] << 8);
        if ((type & 0x80) && target.usb)
          for (std::uint32_t k = 0; k < 4; ++k)
            if ((type >> k) & 1) target.usb->Poke(aim + k, 1, data[k]);
      } else if (RegSpace* space = kind == Kind::kPla ? target.pla : target.usb) {
        // Bytes that would fall past the end of the register space are dropped.
        for (std::uint32_t k = 0; k < n && reg + k < kRegSpaceSize; ++k) space->Poke(reg + k, 1, data[k]);
      }
    } else if (kind == Kind::kGphy && target.gphy) {
      // Address and value are both high byte first: 80 A4 36 12 34 writes 0x1234 to 0xA436.
      target.gphy->Poke(static_cast<std::uint16_t>(at(pos + 1) << 8 | at(pos + 2)),
                        static_cast<std::uint16_t>(at(pos + 3) << 8 | at(pos + 4)));
    } else if (kind == Kind::kMacId && target.pla) {
      // Stored as three words, high byte first: MAC bytes 1, 0, 3, 2, 5, 4.
      for (std::uint32_t k = 0; k < 6; ++k) {
        // k ^ 1 swaps the bytes of each pair, so k = 0 reads the second stored byte and k = 1 the
        // first.
        const std::uint8_t b = at(pos + 1 + (k ^ 1u));
        target.pla->Poke(kMacReg + k, 1, b);
        target.pla->Poke(kMacCopyReg + k, 1, b);
      }
    }
    pos += length;
  }
}

}  // namespace simdrv

// The canned record chains of the hardware patches, as data (one place for
// the eFuse and the EEPROM tables).
//
// Every header, register, length and data byte below is the chain's own,
// except two kinds of bytes that are ours:
//   - CODE: the microcontroller instructions of the patch RAM (PLA or USB
//     0xF800 and up, and the indirect-write code words). They are deterministic bytes of
//     our own from OwnCodeBytes (one seed per record), not instructions of any
//     product.
//   - OWN BP: breakpoint values the chain leaves open (the HID chain's
//     BP_0..BP_7), also from OwnCodeBytes.
#include "otpwriter/core/patch_chains.h"

#include <vector>

namespace otp {
namespace {

// Our own deterministic filler for code and unstated breakpoint bytes: a
// 32-bit linear congruential sequence per seed, its high byte each step.
std::vector<std::uint8_t> OwnCodeBytes(std::uint32_t seed, std::size_t count) {
  std::vector<std::uint8_t> out(count);
  std::uint32_t x = 0x51A7C0DEu ^ (seed * 0x9E3779B9u);
  for (std::uint8_t& b : out) {
    x = x * 1664525u + 1013904223u;
    b = static_cast<std::uint8_t>(x >> 24);
  }
  return out;
}

using Bytes = std::vector<std::uint8_t>;

// One record: PLA (0x20) or USB (0x40) Access of the data bytes at `reg`.
void Add(Bytes& chain, std::uint8_t base, std::uint16_t reg, const Bytes& data) {
  chain.push_back(static_cast<std::uint8_t>(base | (data.size() - 1)));
  chain.push_back(static_cast<std::uint8_t>(reg >> 8));
  chain.push_back(static_cast<std::uint8_t>(reg));
  chain.insert(chain.end(), data.begin(), data.end());
}
void Usb(Bytes& chain, std::uint16_t reg, const Bytes& data) { Add(chain, 0x40, reg, data); }
void Pla(Bytes& chain, std::uint16_t reg, const Bytes& data) { Add(chain, 0x20, reg, data); }
// An indirect write at PLA 0xEA08 in its 7-byte form: value, target, type.
void Mailbox7(Bytes& chain, const Bytes& value, std::uint16_t target, std::uint8_t type) {
  Pla(chain, 0xEA08, {value[0], value[1], value[2], value[3], static_cast<std::uint8_t>(target),
                      static_cast<std::uint8_t>(target >> 8), type});
}
// CODE: our own bytes for a code record.
Bytes Code(std::uint32_t seed, std::size_t count) { return OwnCodeBytes(seed, count); }

Bytes ForceSuperSpeed74() {
  Bytes c;
  Usb(c, 0xF800, Code(0x7401, 16));
  Usb(c, 0xF810, Code(0x7402, 16));
  Usb(c, 0xF820, Code(0x7403, 6));
  Usb(c, 0xFC26, {0x00, 0xA0});
  Pla(c, 0xEA08, {0xDE, 0x16, 0x00, 0x00});
  Pla(c, 0xEA0C, {0x28, 0xFC, 0x8F, 0x00});
  Usb(c, 0xFC38, {0x01});
  Usb(c, 0xCFEF, {0x01});
  return c;
}

Bytes ForceSuperSpeed69() {
  Bytes c;
  Usb(c, 0xF800, Code(0x6901, 16));
  Usb(c, 0xF810, Code(0x6902, 16));
  Usb(c, 0xF820, Code(0x6903, 4));
  Usb(c, 0xFC26, {0x00, 0xA0});
  Pla(c, 0xEA08, {0x34, 0x3B, 0x78, 0x15, 0x28, 0xFC, 0x8F, 0x00});
  Usb(c, 0xFC38, {0x03});
  Usb(c, 0xCFEF, {0x01});
  return c;
}

Bytes SelfPowerEnable() {
  Bytes c;
  Usb(c, 0xC067, {0xE0, 0x00});
  Usb(c, 0xC187, {0xC0, 0x00});
  Usb(c, 0xC207, {0xE0, 0x00});
  Mailbox7(c, {0x00, 0x00, 0x00, 0xA0}, 0xFC24, 0x8C);
  Mailbox7(c, {0x30, 0x48, 0x40, 0x9B}, 0xF800, 0x8F);
  Mailbox7(c, {0x02, 0xC3, 0x00, 0xBB}, 0xF804, 0x8F);
  Mailbox7(c, {0xBE, 0x1F, 0x00, 0x00}, 0xF808, 0x83);
  Mailbox7(c, {0xBD, 0x1F, 0x00, 0x00}, 0xFC28, 0x83);
  return c;
}

Bytes SelfPowerDisable() {
  Bytes c;
  Usb(c, 0xC067, {0xA0, 0x32});
  Usb(c, 0xC187, {0x80, 0x32});
  Usb(c, 0xC207, {0xA0, 0x32});
  Usb(c, 0xFC26, {0x00, 0xA0});
  return c;
}

Bytes Hid() {
  Bytes c;
  Usb(c, 0xC054, {0x00, 0x01, 0x00, 0x00, 0x00, 0x01});
  // Configuration (total length 34, one interface, configuration 1, bus
  // powered, 500 mA), interface (class 3), HID 1.11 with one report
  // descriptor of 21 bytes, and the first five bytes of the interrupt IN
  // endpoint 0x83.
  Usb(c, 0xC1C4, {0x09, 0x02, 0x22, 0x00, 0x01, 0x01, 0x00, 0x80, 0xFA,   //
                  0x09, 0x04, 0x00, 0x00, 0x01, 0x03, 0x00, 0x00, 0x00,   //
                  0x09, 0x21, 0x11, 0x01, 0x00, 0x01, 0x22, 0x15, 0x00,   //
                  0x07, 0x05, 0x83, 0x03, 0x02});
  Mailbox7(c, {0x09, 0x21, 0x11, 0x01}, 0xC400, 0x8F);
  Mailbox7(c, {0x00, 0x01, 0x22, 0x15}, 0xC404, 0x8F);
  Mailbox7(c, {0x00, 0x0A, 0x00, 0x00}, 0xC1E4, 0x83);
  Usb(c, 0xC04A, {0x00});
  for (std::uint16_t i = 0; i < 5; ++i) Usb(c, static_cast<std::uint16_t>(0xF800 + 0x20 * i), Code(0x4731 + i, 32));
  for (std::uint16_t i = 0; i < 17; ++i)
    Mailbox7(c, Code(0x4741 + i, 4), static_cast<std::uint16_t>(0xF8A0 + 4 * i), 0x8F);  // CODE
  Mailbox7(c, {0x00, 0x00, 0x00, 0xA0}, 0xFC24, 0x8C);
  for (std::uint16_t i = 0; i < 4; ++i)
    Mailbox7(c, Code(0x4761 + i, 4), static_cast<std::uint16_t>(0xFC28 + 4 * i), 0x8F);  // OWN BP
  return c;
}

Bytes Compat() {
  Bytes c;
  Usb(c, 0xF800, Code(0x1791, 32));
  Usb(c, 0xF820, Code(0x1792, 32));
  Usb(c, 0xF840, Code(0x1793, 32));
  Usb(c, 0xF860, Code(0x1794, 28));
  Usb(c, 0xFC26, {0x00, 0xA0});
  Pla(c, 0xEA08, {0x2C, 0x16, 0xCE, 0x10, 0x2C, 0xFC, 0x8F, 0x00});
  Pla(c, 0xD390, {0x01});
  Pla(c, 0xD390, {0x02});
  Pla(c, 0xD390, {0x00});
  Pla(c, 0xEA08, {0xF8, 0x05, 0xC8, 0x05, 0x34, 0xFC, 0x8F, 0x00});
  Usb(c, 0xFC38, {0xCC});
  return c;
}

Bytes CdRom() {
  Bytes c;
  Usb(c, 0xF800, Code(0x8501, 32));
  Usb(c, 0xF820, Code(0x8502, 16));
  Pla(c, 0xEA08, {0xDC, 0x1A, 0x7C, 0x02, 0x28, 0xFC, 0x8F, 0x00});
  Pla(c, 0xEA08, {0xE4, 0x15, 0x00, 0x00, 0x2C, 0xFC, 0x8F, 0x00});
  Usb(c, 0xFC26, {0x00, 0xA0});
  Usb(c, 0xFC38, {0x07});
  return c;
}

// Area 1 of chips 0x4001-0x4003: 103 record bytes and one 0x00 pad byte, 26
// dwords.
Bytes Area1Autoload7330() {
  Bytes c;
  Pla(c, 0xF800, Code(0x1041, 6));
  Pla(c, 0xF810, Code(0x1042, 32));
  Pla(c, 0xF830, Code(0x1043, 32));
  Pla(c, 0xF850, Code(0x1044, 8));
  Pla(c, 0xFC2C, {0x34, 0x1C});
  Pla(c, 0xFC38, {0x07});
  Usb(c, 0xD3CA, {0x01});
  c.push_back(0x00);
  return c;
}

Bytes Area1Autoload7330B() {
  Bytes c;
  Pla(c, 0xF800, Code(0x6911, 32));
  Pla(c, 0xF820, Code(0x6912, 18));
  Pla(c, 0xFC28, {0xDA, 0x1F});
  Pla(c, 0xFC38, {0x01});
  Usb(c, 0xD3CA, {0x01});
  return c;
}

Bytes TypeC3003() {
  Bytes c;
  Usb(c, 0xF800, Code(0x1011, 32));
  Usb(c, 0xF820, Code(0x1012, 32));
  Usb(c, 0xF840, Code(0x1013, 8));
  Pla(c, 0xEA08, {0xDE, 0x14, 0x24, 0x29, 0x2C, 0xFC, 0x8F, 0x00});
  Usb(c, 0xFC26, {0x00, 0xA0});
  Usb(c, 0xFC38, {0x0C});
  return c;
}

Bytes TypeC3004() {
  Bytes c;
  Usb(c, 0xF800, Code(0x8201, 32));
  Usb(c, 0xF820, Code(0x8202, 24));
  Pla(c, 0xEA08, {0x44, 0x16, 0xBC, 0x2A, 0x28, 0xFC, 0x8F, 0x00});
  Usb(c, 0xFC26, {0x00, 0xA0});
  Usb(c, 0xFC38, {0x03});
  return c;
}

Bytes HidPatch() {
  Bytes c;
  Pla(c, 0xF800, Code(0x7501, 32));
  Pla(c, 0xF820, Code(0x7502, 24));
  Pla(c, 0xFC27, {0x80, 0x9F, 0x01});
  Pla(c, 0xE424, {0x01, 0x00, 0x80, 0x00});
  return c;
}

Bytes HidReportDesc() {
  Bytes c;
  Usb(c, 0xC4E0, {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x09, 0x01, 0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08});
  Pla(c, 0xEA08, {0x95, 0x02, 0x81, 0x02, 0xF0, 0xC4, 0x8F});
  Pla(c, 0xEA08, {0xC0, 0x00, 0x00, 0x00, 0xF4, 0xC4, 0x8F});
  return c;
}

Bytes Usb2Unknown() {
  Bytes c;
  Usb(c, 0xFC27, {0xA0});
  Usb(c, 0xF800, {0x01, 0xE0, 0x02, 0xC2, 0x00, 0xBA, 0xEC, 0x11});
  Pla(c, 0xEA08, {0xE4, 0x11, 0x00, 0x00, 0x28, 0xFC, 0x83, 0x00});
  Usb(c, 0xFC38, {0x01});
  return c;
}

Bytes ExchangeUsbBcd() {
  Bytes c;
  Usb(c, 0xF800, {0x31, 0x19, 0x02, 0xC3, 0x00, 0xBB, 0x44, 0x14});
  Usb(c, 0xFC26, {0x00, 0xA0});
  Pla(c, 0xEA08, {0x42, 0x14, 0x00, 0x00, 0x28, 0xFC, 0x83, 0x00});
  Usb(c, 0xFC38, {0x01});
  return c;
}

}  // namespace

std::span<const std::uint8_t> PatchChainBytes(PatchChain chain) {
  // In the order of PatchChain.
  static const Bytes kChains[] = {ForceSuperSpeed74(), ForceSuperSpeed69(), CdRom(),         Area1Autoload7330(),
                                  Area1Autoload7330B(), TypeC3003(),        TypeC3004(),     HidPatch(),
                                  HidReportDesc(),      Usb2Unknown(),      SelfPowerEnable(), SelfPowerDisable(),
                                  ExchangeUsbBcd(),     Hid(),              Compat()};
  const Bytes& c = kChains[static_cast<std::size_t>(chain)];
  return {c.data(), c.size()};
}

}  // namespace otp

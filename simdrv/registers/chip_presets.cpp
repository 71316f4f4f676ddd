/*
 * Sets up the simulated adapter as one named chip. The `chip` key is looked up in the PCIe table
 * and then in the USB table, and a row for the other bus is refused. Otherwise the Apply overload
 * for that kind of row fills the identity registers, chooses the cable layout and the kind of PHY,
 * and settles the link speed. The name is stored only after a row has been applied, so a refused
 * value leaves the device as it was, and GetChipPresetKey reports the stored name.
 */
#include "simdrv/registers/chip_presets.h"

#include "simdrv/network/cable.h"
#include "simdrv/transport/device.h"
#include "simdrv/transport/util.h"

namespace simdrv {
namespace {

// Each mask adds one speed to the mask before it, except this first one, which starts with two:
// k2500 stands for 10, 100, 1000 and 2500.
constexpr std::uint32_t kFe = SpeedBit(10) | SpeedBit(100);
constexpr std::uint32_t kGbe = kFe | SpeedBit(1000);
constexpr std::uint32_t k2500 = kGbe | SpeedBit(2500);
constexpr std::uint32_t k5000 = k2500 | SpeedBit(5000);

struct PciePreset {
  const char* name;
  // Family and revision are ORed into one 12-bit number, so a revision may use only bits that are
  // clear in its family. The families here end in 0 or 8 and the revisions stay below 8.
  std::uint16_t family;   // X
  std::uint8_t revision;  // R
  std::uint8_t macF1;
  std::uint16_t deviceId;
  std::uint8_t pciRevision;
  // Word placed at MAC OCP 0xD006. In several rows it is the only difference from another preset,
  // as between pcie-608 and pcie-608-ocp3.
  std::uint16_t ocpD006;
  std::uint32_t speeds;
  const char* cable;  // layout name, "none" without a cable test
};

// Names must be in lower case, because the bench value is lowered and then compared exactly, and
// they must be distinct, because the first match wins. Rows may share family and revision:
// pcie-508 and pcie-508-7470 differ in device ID, PCI revision, speeds and cable layout.
constexpr PciePreset kPcie[] = {
    // name                 X      R  0xF1 device  rev   0xD006 speeds layout
    {"pcie-000",            0x000, 0, 0,   0x7368, 0x15, 0,     kGbe,  "giga_r28"},
    {"pcie-008",            0x008, 0, 0,   0x7368, 0x15, 0,     kGbe,  "giga_r28"},
    {"pcie-040",            0x040, 0, 0,   0x7368, 0x15, 0,     kGbe,  "giga_r28"},
    {"pcie-100",            0x100, 0, 0,   0x7368, 0x15, 0,     kGbe,  "giga_r28"},
    {"pcie-180",            0x180, 0, 0,   0x7368, 0x15, 0,     kGbe,  "giga_r28"},
    {"pcie-308",            0x308, 0, 0,   0x7368, 0x15, 0,     kFe,   "fe_r0"},
    {"pcie-388",            0x388, 0, 0,   0x7368, 0x15, 0,     kFe,   "fe_r0"},
    {"pcie-340",            0x340, 0, 0,   0x7368, 0x15, 0,     kFe,   "fe_r0"},
    {"pcie-340-r2",         0x340, 2, 0,   0x7368, 0x15, 0,     kFe,   "fe_r0"},
    {"pcie-248",            0x248, 0, 0,   0x7368, 0x15, 0,     kFe,   "fe_r0"},
    {"pcie-348-r5",         0x348, 5, 0,   0x7368, 0x15, 0,     kFe,   "fe_r0"},
    {"pcie-348-r6",         0x348, 6, 0,   0x7368, 0x15, 0,     kFe,   "fe_r0"},
    {"pcie-240",            0x240, 0, 0,   0x7368, 0x15, 0,     kFe,   "fe_r0"},
    {"pcie-408",            0x408, 0, 0,   0x7368, 0x15, 0,     kFe,   "fe_r28"},
    {"pcie-408-r4",         0x408, 4, 0,   0x7368, 0x15, 0,     kFe,   "fe_r28"},
    {"pcie-448",            0x448, 0, 0,   0x7368, 0x15, 0,     kFe,   "fe_r28"},
    {"pcie-448-r1",         0x448, 1, 0,   0x7368, 0x15, 0,     kFe,   "fe_r28"},
    {"pcie-440",            0x440, 0, 0,   0x7368, 0x15, 0,     kFe,   "fe_r28"},
    {"pcie-508-7470",       0x508, 0, 0,   0x7470, 0x08, 0,     kFe,   "none"},
    {"pcie-540-7470",       0x540, 0, 0,   0x7470, 0x0A, 0,     kFe,   "none"},
    {"pcie-2c0-r1-f1",      0x2C0, 1, 1,   0x7368, 0x15, 0,     kFe,   "giga_r29"},
    {"pcie-2c0",            0x2C0, 0, 0,   0x7368, 0x15, 0,     kGbe,  "giga_r29"},
    {"pcie-2c0-r1",         0x2C0, 1, 0,   0x7368, 0x15, 0,     kGbe,  "giga_r29"},
    {"pcie-2c0-r2",         0x2C0, 2, 0,   0x7368, 0x15, 0,     kGbe,  "giga_r29"},
    {"pcie-200",            0x200, 0, 0,   0x7368, 0x15, 0,     kGbe,  "giga_r28"},
    {"pcie-300",            0x300, 0, 0,   0x7368, 0x15, 0,     kGbe,  "giga_r28"},
    {"pcie-380",            0x380, 0, 0,   0x7368, 0x15, 0,     kGbe,  "giga_r28"},
    {"pcie-380-r5",         0x380, 5, 0,   0x7368, 0x15, 0,     kGbe,  "giga_r28"},
    {"pcie-3c0",            0x3C0, 0, 0,   0x7368, 0x15, 0,     kGbe,  "giga_r28_wide"},
    {"pcie-3c0-r1",         0x3C0, 1, 0,   0x7368, 0x15, 0,     kGbe,  "giga_r28_wide"},
    {"pcie-3c0-r2",         0x3C0, 2, 0,   0x7368, 0x15, 0,     kGbe,  "giga_r28_wide"},
    {"pcie-3c0-r3",         0x3C0, 3, 0,   0x7368, 0x15, 0,     kGbe,  "giga_r28_wide"},
    {"pcie-280",            0x280, 0, 0,   0x7368, 0x15, 0,     kGbe,  "giga_r29"},
    {"pcie-280-r3",         0x280, 3, 0,   0x7368, 0x15, 0,     kGbe,  "giga_r29"},
    {"pcie-2c8",            0x2C8, 0, 0,   0x7368, 0x15, 0,     kGbe,  "giga_r29"},
    {"pcie-2c8-r1",         0x2C8, 1, 0,   0x7368, 0x15, 0,     kGbe,  "giga_r29"},
    {"pcie-480",            0x480, 0, 0,   0x7368, 0x15, 0,     kGbe,  "giga_r29"},
    {"pcie-480-r1",         0x480, 1, 0,   0x7368, 0x15, 0,     kGbe,  "giga_r29"},
    {"pcie-4c0",            0x4C0, 0, 0,   0x7368, 0x15, 0,     kGbe,  "giga_word"},
    {"pcie-4c0-r1",         0x4C0, 1, 0,   0x7368, 0x15, 0,     kGbe,  "giga_word"},
    {"pcie-508",            0x508, 0, 0,   0x7368, 0x15, 0,     kGbe,  "giga_r28"},
    {"pcie-508-r1",         0x508, 1, 0,   0x7368, 0x15, 0,     kGbe,  "giga_r28"},
    {"pcie-540",            0x540, 0, 0,   0x7368, 0x15, 0,     kGbe,  "giga_r28"},
    {"pcie-540-r1",         0x540, 1, 0,   0x7368, 0x15, 0,     kGbe,  "giga_r28"},
    {"pcie-540-ocp7",       0x540, 0, 0,   0x7368, 0x15, 7,     kGbe,  "giga_r28"},
    {"pcie-540-ocp9",       0x540, 0, 0,   0x7368, 0x15, 9,     kGbe,  "giga_r28"},
    {"pcie-488",            0x488, 0, 0,   0x7368, 0x15, 0,     kGbe,  "giga_r29"},
    {"pcie-5c8",            0x5C8, 0, 0,   0x7368, 0x15, 0,     kGbe,  "giga_r28"},
    {"pcie-3c8",            0x3C8, 0, 0,   0x7368, 0x15, 0,     kGbe,  "giga_r28_wide"},
    {"pcie-3c8-r3",         0x3C8, 3, 0,   0x7368, 0x15, 0,     kGbe,  "giga_r28_wide"},
    {"pcie-288",            0x288, 0, 0,   0x7368, 0x15, 0,     kGbe,  "giga_r29"},
    {"pcie-288-r3",         0x288, 3, 0,   0x7368, 0x15, 0,     kGbe,  "giga_r29"},
    {"pcie-500",            0x500, 0, 0,   0x7368, 0x15, 0,     kGbe,  "giga_r28"},
    {"pcie-500-r2",         0x500, 2, 0,   0x7368, 0x15, 0,     kGbe,  "giga_r28"},
    {"pcie-548",            0x548, 0, 0,   0x7368, 0x15, 0,     kGbe,  "giga_r28"},
    {"pcie-548-r3",         0x548, 3, 0,   0x7368, 0x15, 0,     kGbe,  "giga_r28"},
    {"pcie-608",            0x608, 0, 0,   0x7368, 0x15, 0,     k2500, "giga_r28"},
    {"pcie-608-r1",         0x608, 1, 0,   0x7368, 0x15, 0,     k2500, "giga_r28"},
    {"pcie-608-ocp3",       0x608, 0, 0,   0x7368, 0x15, 3,     k2500, "giga_r28"},
    {"pcie-608-r1-ocp3",    0x608, 1, 0,   0x7368, 0x15, 3,     k2500, "giga_r28"},
    {"pcie-640",            0x640, 0, 0,   0x7368, 0x15, 0,     k2500, "giga_r28"},
    {"pcie-640-r1",         0x640, 1, 0,   0x7368, 0x15, 0,     k2500, "giga_r28"},
    {"pcie-640-ocp3",       0x640, 0, 0,   0x7368, 0x15, 3,     k2500, "giga_r28"},
    {"pcie-640-r1-ocp3",    0x640, 1, 0,   0x7368, 0x15, 3,     k2500, "giga_r28"},
    {"pcie-640-ocp84",      0x640, 0, 0,   0x7368, 0x15, 0x84,  kGbe,  "giga_r28"},
    {"pcie-640-7440",       0x640, 2, 0,   0x7440, 0x01, 0,     kGbe,  "giga_r28"},
    {"pcie-648",            0x648, 0, 0,   0x7368, 0x15, 0,     k5000, "giga_r28"},
};

// What a USB row sets. It has no cable column, since Apply clears the layout for these chips.
struct UsbPreset {
  const char* name;
  std::uint16_t bcdDevice;
  std::uint16_t plaE612;
  // Zero except in the two -oem rows, which otherwise equal the plain row of the same version.
  std::uint16_t usbD81E;
  std::uint32_t usb0040;  // the DASH chip's version dword
  std::uint32_t speeds;
};

// The DASH row is the one with no PLA version; its version is in the usb0040 column, which is zero
// in the other rows. The rules for names in kPcie hold here too.
constexpr UsbPreset kUsb[] = {
    // name              bcdDevice plaE612 usbD81E usb0040      speeds
    {"usb-20-4800",      0x2000,   0x4800, 0,      0,           kFe},
    {"usb-20-4c00",      0x2000,   0x4C00, 0,      0,           kFe},
    {"usb-20-4c10",      0x2000,   0x4C10, 0,      0,           kFe},
    {"usb-30-5c00",      0x3000,   0x5C00, 0,      0,           kGbe},
    {"usb-30-5c10",      0x3000,   0x5C10, 0,      0,           kGbe},
    {"usb-30-5c20",      0x3000,   0x5C20, 0,      0,           kGbe},
    {"usb-30-5c30",      0x3000,   0x5C30, 0,      0,           kGbe},
    {"usb-31-6000",      0x3100,   0x6000, 0,      0,           kGbe},
    {"usb-31-6010",      0x3100,   0x6010, 0,      0,           kGbe},
    {"usb-32-6400",      0x3200,   0x6400, 0,      0,           kGbe},
    {"usb-02-dash",      0x0200,   0,      0,      0x50000000,  kGbe},
    {"usb-33-7400",      0x3300,   0x7400, 0,      0,           kGbe},
    {"usb-30-7020",      0x3000,   0x7020, 0,      0,           k2500},
    {"usb-30-7030",      0x3000,   0x7030, 0,      0,           k2500},
    {"usb-30-7020-oem",  0x3000,   0x7020, 0x8000, 0,           k2500},
    {"usb-31-7400",      0x3100,   0x7400, 0,      0,           k2500},
    {"usb-31-7410",      0x3100,   0x7410, 0,      0,           k2500},
    {"usb-31-7400-oem",  0x3100,   0x7400, 0x8000, 0,           k2500},
    {"usb-30-1010",      0x3000,   0x1010, 0,      0,           k5000},
    {"usb-30-1000",      0x3000,   0x1000, 0,      0,           k5000},
};

// The PCIe families whose PHY is a GPHY (one store with the GPHY OCP words,
// `phy = gphy`): the ChipTypes that reach the PHY through pages 0x0A40-0x0A43
// or GPHY OCP (27, 28, 47-52, 56, 65-77, 95-100, 103). The other PCIe families
// have the classic PHY. Every USB preset but the DASH chip's is a GPHY (the
// PHY behind the PLA window); the DASH chip's PHY is classic (register 26).
constexpr std::uint16_t kGphyPcieFamilies[] = {0x4C0, 0x508, 0x540, 0x5C8, 0x500, 0x548, 0x608, 0x640, 0x648};
// Only usb-02-dash has this bcdDevice, which is why it can stand for the classic PHY. A new USB
// row with the same value would get the classic PHY as well.
constexpr std::uint16_t kClassicUsbBcdDevice = 0x0200;

// Compares the family without the revision, so pcie-540 and pcie-540-r1 get the same kind of PHY.
// A new PCIe family counts as classic until it is added to the list.
bool GphyFamily(std::uint16_t family) {
  for (std::uint16_t f : kGphyPcieFamilies)
    if (f == family) return true;
  return false;
}

void SettleLink(Link& link, std::uint32_t speeds) {
  // The chip's speeds go in before the negotiated speed is asked for, so that the answer is for
  // the new chip and not for the one set before.
  link.set_chip_speeds(speeds);
  // A result of 0 means no speed was negotiated, and the link then keeps the speed it had.
  if (std::uint32_t best = link.NegotiatedSpeed()) link.set_speed_mbps(best);
}

// Writes each column of the row, zeros included, so that nothing from an earlier preset stays
// behind in these registers: after pcie-540-ocp7, choosing pcie-540 puts 0xD006 back to 0.
void Apply(Device& d, const PciePreset& p) {
  ChipModel& c = d.chip;
  // The number goes into the top 12 bits of the dword: family 0x380 with revision 5 gives 0x385,
  // stored as 0x38500000. The other bits of the dword become 0.
  c.mac.Poke(0x40, 4, static_cast<std::uint32_t>(p.family | p.revision) << 20);
  c.mac.Poke(0xF1, 1, p.macF1);
  c.deviceId = p.deviceId;
  c.revision = p.pciRevision;
  // In PCI configuration space, offset 0x02 is the device ID and 0x08 the revision ID, so both are
  // written there as well to agree with the two fields above.
  c.pci.Write(0x02, 2, c.deviceId);
  c.pci.Write(0x08, 1, c.revision);
  c.macOcp.Poke(0xD006, p.ocpD006);
  c.cable.set_layout(FindCableLayout(p.cable));
  // A family on the list shares the GPHY OCP store, so paged PHY accesses and GPHY OCP accesses
  // reach the same words. The others pass null for the classic PHY.
  c.phy.ShareWithGphy(GphyFamily(p.family) ? &c.gphyOcp : nullptr);
  SettleLink(c.link, p.speeds);
}

// PLA 0xE612, USB 0xD81E and USB dword 0x40 are also written by the `model` key, so whichever key
// is applied later decides what they hold. The chip code stored by that key is not changed here.
void Apply(Device& d, const UsbPreset& p) {
  ChipModel& c = d.chip;
  c.bcdDevice = p.bcdDevice;
  c.pla.Poke(0xE612, 2, p.plaE612);
  c.usb.Poke(0xD81E, 2, p.usbD81E);
  c.usb.Poke(0x40, 4, p.usb0040);
  // Removes any layout set before, since no USB row names one.
  c.cable.set_layout(nullptr);
  // The test is on bcdDevice, so every USB row but the DASH one shares the GPHY store.
  c.phy.ShareWithGphy(p.bcdDevice != kClassicUsbBcdDevice ? &c.gphyOcp : nullptr);
  SettleLink(c.link, p.speeds);
}

}  // namespace

// Returns nullopt for any other key, so the caller can offer it elsewhere. A known name on the
// wrong bus and an unknown name both return false with the error set, and neither changes the
// device.
std::optional<bool> ApplyChipPresetKey(Device& d, const std::string& key, const std::string& value,
                                       std::string* error) {
  if (key != "chip") return std::nullopt;
  const std::string name = Lower(value);
  for (const PciePreset& p : kPcie) {
    if (name != p.name) continue;
    // The bus is checked after the name has matched, so the message can say which bus the chip
    // needs instead of calling the chip unknown.
    if (d.usb()) {
      *error = "chip " + name + " is a PCIe chip; the adapter needs bus = pcie";
      return false;
    }
    Apply(d, p);
    // Stored in lower case, as in the table, however the bench wrote it.
    d.chip.preset = name;
    return true;
  }
  for (const UsbPreset& p : kUsb) {
    if (name != p.name) continue;
    if (!d.usb()) {
      *error = "chip " + name + " is a USB chip; the adapter needs bus = usb";
      return false;
    }
    Apply(d, p);
    d.chip.preset = name;
    return true;
  }
  *error = "chip: unknown chip '" + value + "'";
  return false;
}

std::optional<std::string> GetChipPresetKey(const Device& d, const std::string& key) {
  if (key != "chip") return std::nullopt;
  // An empty name means that no preset has been applied, and it is reported as none.
  return d.chip.preset.empty() ? std::string("none") : d.chip.preset;
}

// Lists the names in table order, PCIe first, whatever bus an adapter has, so some of them will be
// refused on a given adapter.
std::vector<std::string> ChipPresetNames() {
  std::vector<std::string> names;
  for (const PciePreset& p : kPcie) names.push_back(p.name);
  for (const UsbPreset& p : kUsb) names.push_back(p.name);
  return names;
}

}  // namespace simdrv

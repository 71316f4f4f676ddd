/*
 * Builds one simulated network adapter from its bench description, then answers for it: text keys,
 * injected faults and driver requests. Creation fills in bus defaults, attaches the register
 * hooks, applies the bench keys over them, and only then derives the names and opens the media, so
 * each step sees the result of those before it. ApplyKey and Get are the write and read sides of
 * one key space; both test their own names and also ask the chip modules in turn. TakeHold and
 * TakeFault use up counters in the shared fault plan, so one call stands for one request. Process
 * serves a request by its control code, and FlushMedia writes changed media back.
 */
#include "simdrv/transport/device.h"

#include <cstdio>

#include "linkprobe/access/driver_protocol.h"
#include "simdrv/network/abilities.h"
#include "simdrv/transport/adapter_info.h"
#include "simdrv/registers/chip_identity.h"
#include "simdrv/registers/chip_presets.h"
#include "simdrv/media/fuse_factory.h"
#include "simdrv/transport/oid_dispatch.h"
#include "simdrv/transport/util.h"

namespace simdrv {
namespace {

// Chip facts of a fresh adapter of each bus; the bench overrides any of them.
struct BusDefaults {
  // The two constants below fill these fields by position, so a field moved here has to move there
  // as well.
  const char* description;
  const char* objectPrefix;
  const char* service;
  std::uint16_t deviceId;
  std::uint8_t revision;
  std::uint32_t ioBase;
  std::uint32_t linkMbps;
};
constexpr BusDefaults kUsbDefaults{"QuelMar USB GbE Family Controller", "QuelMarUsbCard", "qmusbcx", 0x7385, 0x30,
                                   0, 1000};
constexpr BusDefaults kPcieDefaults{"QuelMar PCIe GbE Family Controller", "QuelMarCard", "qmpcie", 0x7368, 0x15,
                                    0xE000, 1000};
// The network adapter setup class of Windows; driver keys live under it.
constexpr const char* kNetClassGuid = "{4d36e972-e325-11ce-bfc1-08002be10318}";

const BusDefaults& DefaultsFor(Bus bus) { return bus == Bus::kUsb ? kUsbDefaults : kPcieDefaults; }

// The width is in bytes, two digits each: value 0x1A with width 2 gives "0x001A". It is a minimum,
// so a larger value is printed in full and not cut.
std::string HexValue(std::uint32_t value, std::uint32_t width) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%0*X", static_cast<int>(width * 2), value);
  return buf;
}

// "XXXX" or "XXXX:W" after a register-space prefix.
bool ParseRegisterKey(const std::string& rest, std::uint32_t limit, std::uint32_t* address, std::uint32_t* width) {
  std::string addr = rest;
  *width = 4;
  std::size_t colon = rest.find(':');
  if (colon != std::string::npos) {
    addr = rest.substr(0, colon);
    auto w = ParseNumber(rest.substr(colon + 1), 4);
    // ParseNumber already stops at 4, which leaves 0 and 3 to be refused here.
    if (!w || (*w != 1 && *w != 2 && *w != 4)) return false;
    *width = static_cast<std::uint32_t>(*w);
  }
  auto a = ParseHex(addr, limit - 1);
  // The whole access has to fit, not just its first byte. With a limit of 256, "FE" at the default
  // width 4 would end at 258 and is refused, while "FE:2" ends at 256 and passes.
  if (!a || *a + *width > limit) return false;
  *address = static_cast<std::uint32_t>(*a);
  return true;
}

// An empty argument leaves *width untouched, so the caller has to set its default first, as Get
// does with 4.
bool ParseWidthArg(const std::string& arg, std::uint32_t* width) {
  if (arg.empty()) return true;
  auto w = ParseNumber(arg, 4);
  if (!w || (*w != 1 && *w != 2 && *w != 4)) return false;
  *width = static_cast<std::uint32_t>(*w);
  return true;
}

}  // namespace

// Index 0 gives {514D0001-0000-4000-8000-000000000001}. The mask keeps the first group at eight
// digits; the last group carries the full index + 1, so adapters stay distinct even where the
// masked part repeats.
std::string DefaultGuid(int index) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "{514D%04X-0000-4000-8000-%012X}", static_cast<unsigned>(index + 1) & 0xFFFF,
                static_cast<unsigned>(index + 1));
  return buf;
}

// Returns null with *error filled when a bench key is refused or a medium cannot be prepared or
// opened. The half-built device and the media already opened are then freed with the unique_ptr.
std::unique_ptr<Device> Device::Create(const AdapterSpec& spec, const std::string& stateDir, std::string* error) {
  auto d = std::make_unique<Device>();
  const BusDefaults& defaults = DefaultsFor(spec.bus);
  d->index = spec.index;
  d->sequence = spec.sequence;
  d->bus = spec.bus;
  d->guid = spec.guid.value_or(DefaultGuid(spec.index));
  // The object name ends in the GUID, so a GUID given in the spec changes the name that control
  // commands use.
  d->objectName = std::string(defaults.objectPrefix) + d->guid;
  d->description = spec.name.value_or(defaults.description);
  if (spec.friendly) {
    d->friendlyName = *spec.friendly;
    d->friendlyFixed = true;
  }
  d->service = spec.service.value_or(defaults.service);
  char key[64];
  // The index is padded to four digits, so adapter 3 gets the subkey \0003 under the class GUID.
  std::snprintf(key, sizeof key, "%s\\%04d", kNetClassGuid, spec.index);
  d->driverKey = spec.driverKey.value_or(key);

  ChipModel& c = d->chip;
  c.deviceId = defaults.deviceId;
  c.revision = defaults.revision;
  c.ioBase = defaults.ioBase;
  c.link.set_speed_mbps(defaults.linkMbps);
  // 0x02 in the first byte marks a locally administered address. The index fills the last two
  // bytes, so adapter 0 ends in 00:01 and adapter 1 in 00:02.
  c.macAddress = {0x02, 0x51, 0x4D, 0x00, static_cast<std::uint8_t>(spec.index >> 8),
                  static_cast<std::uint8_t>(spec.index + 1)};
  // The two descriptor versions belong to USB only. The bench keys run later and can still set
  // them on a PCIe adapter.
  if (spec.bus == Bus::kPcie) c.bcdDevice = c.bcdUsb = 0;
  RegSpace& macSpace = d->MacSpace();
  // The hooks are handed addresses inside this Device. It is already on the heap here, and
  // returning the unique_ptr does not move it, so those addresses stay good.
  macSpace.AttachHook(kMacOcpWindow, &c.macOcpWindow);
  macSpace.AttachHook(kGphyOcpWindow, &c.gphyOcpWindow);
  if (spec.bus == Bus::kUsb) c.pla.AttachWindow(kPhyWindowBegin, kPhyWindowSize, &c.phyWindow);
  c.phyParams.Attach(c.gphyOcp);
  AttachLinkHooks(*d);
  AttachAbilityHooks(*d);
  AttachCableHooks(*d);
  AttachPacketHooks(*d);
  AttachFirmwareHooks(*d);
  // Comes before the bench keys, so that a pci.XX key or a changed ID lands on top of these
  // defaults.
  c.pci.Init(c.vendorId, c.deviceId, c.revision);
  // The SW feature register (USB 0xCFDB) powers up with a bit of the chip's
  // own that no CFG item sets (bit 5): a tool that builds SW_FEATURE on the
  // layouts that keep the chip's bits has to read it first, or the bit is
  // lost. Bench keys and the fuse autoload come after and may change it.
  if (spec.bus == Bus::kUsb) c.usb.Poke(0xCFDB, 1, 0x20);

  // Keys apply in bench order, so of two that touch the same field the later one wins. The first
  // one refused ends the creation, with its bench line number put before the reason.
  for (const BenchKey& k : spec.modelKeys) {
    std::string why;
    if (!d->ApplyKey(k.key, k.value, &why)) {
      *error = "line " + std::to_string(k.line) + ": " + why;
      return nullptr;
    }
  }

  // A location from the spec is used as it stands. Otherwise adapter 0 becomes
  // "Port_#0001.Hub_#0001" on USB, or "PCI bus 2, device 0, function 0" on PCIe.
  if (spec.location) {
    d->location = *spec.location;
  } else if (spec.bus == Bus::kUsb) {
    char loc[40];
    std::snprintf(loc, sizeof loc, "Port_#%04u.Hub_#%04u", static_cast<unsigned>(spec.port.value_or(
                                                                   static_cast<std::uint16_t>(spec.index + 1))),
                  static_cast<unsigned>(spec.hub.value_or(1)));
    d->location = loc;
  } else {
    char loc[64];
    std::snprintf(loc, sizeof loc, "PCI bus %d, device 0, function 0", spec.index + 2);
    d->location = loc;
  }
  if (spec.instanceId) {
    d->instanceId = *spec.instanceId;
  } else {
    char id[160];
    // Read after the bench keys, so a changed MAC or ID shows up in the instance ID. On USB the
    // MAC tells equal adapters apart; on PCIe the index does, with adapter 3 giving 51000003.
    std::string serial = HexUpper(c.macAddress);
    if (spec.bus == Bus::kUsb) {
      std::snprintf(id, sizeof id, "USB\\VID_%04X&PID_%04X\\%s", c.vendorId, c.deviceId, serial.c_str());
    } else {
      std::snprintf(id, sizeof id, "PCI\\VEN_%04X&DEV_%04X&SUBSYS_%04X%04X&REV_%02X\\4&%08X&0&00E0", c.vendorId,
                    c.deviceId, c.deviceId, c.vendorId, c.revision, 0x51000000u + static_cast<unsigned>(spec.index));
    }
    d->instanceId = id;
  }

  SeedAdvertisement(*d);

  // A copy, because the Prepare steps take the list by pointer and the spec is const. All three
  // have to run before the loop below, which opens whatever the list then holds.
  std::vector<MediumSpec> media = spec.media;
  if (!PrepareFuseMedium(*d, &media, error)) return nullptr;
  if (!PrepareFlashMedium(*d, &media, error)) return nullptr;
  if (!PrepareEepromMedium(*d, &media, error)) return nullptr;
  for (const MediumSpec& m : media) {
    std::unique_ptr<Medium> medium = Medium::Open(stateDir, d->guid, m, error);
    if (!medium) return nullptr;
    c.media.push_back(std::move(medium));
  }
  // The identity register first: the fuse's power-up autoload may overwrite it.
  LoadBcdDeviceRegister(*d);
  // From here on c.media is complete, so FindMedium can find each medium that was opened.
  AttachBcdDeviceReload(*d);
  PresetEepromStraps(*d);
  AttachFuse(*d);
  AttachFlash(*d);
  AttachFlashPort(*d);
  AttachEeprom(*d);
  AttachEri(*d);
  if (d->usb()) c.calibration.Attach(&c.pla, &c.violations);
  AttachDevControl(*d);
  return d;
}

// The case of the key is ignored, while the value is passed on as written. Tests run from top to
// bottom and the first match decides. On false, *error holds the reason; Create adds the bench
// line to it.
bool Device::ApplyKey(const std::string& keyIn, const std::string& value, std::string* error) {
  std::string key = Lower(keyIn);
  ChipModel& c = chip;
  // Fills *error itself on a bad number, so the branches below only have to return false.
  auto number = [&](std::uint64_t max) -> std::optional<std::uint64_t> {
    auto v = ParseNumber(value, max);
    if (!v) *error = key + ": bad number '" + value + "'";
    return v;
  };
  if (key == "mac") {
    if (!ParseMac(value, &c.macAddress)) {
      *error = "mac: expected six hex bytes";
      return false;
    }
    c.presetMac = c.macAddress;
    return true;
  }
  if (key == "vendor_id" || key == "pci_device_id" || key == "revision") {
    auto v = number(key == "revision" ? 0xFF : 0xFFFF);
    if (!v) return false;
    if (key == "vendor_id") c.vendorId = static_cast<std::uint16_t>(*v);
    if (key == "pci_device_id") c.deviceId = static_cast<std::uint16_t>(*v);
    if (key == "revision") c.revision = static_cast<std::uint8_t>(*v);
    // All three IDs are written again whichever key came in. A vendor ID put at pci.00 by an
    // earlier pci key is therefore replaced by c.vendorId, even when only the revision was set.
    c.pci.Write(0x00, 2, c.vendorId);
    c.pci.Write(0x02, 2, c.deviceId);
    c.pci.Write(0x08, 1, c.revision);
    return true;
  }
  struct U32Key {
    const char* name;
    std::uint32_t ChipModel::*field;
  };
  // A plain 32-bit field needs just a row here to become settable. Get does not use this table, so
  // reading the field takes a line of its own there.
  static const U32Key kU32Keys[] = {
      {"io_base", &ChipModel::ioBase},           {"driver_version", &ChipModel::driverVersion},
      {"driver_features", &ChipModel::driverFeatures}, {"report_version", &ChipModel::reportVersion},
      {"fake_chip", &ChipModel::fakeChip},
  };
  for (const U32Key& k : kU32Keys) {
    if (key != k.name) continue;
    auto v = number(0xFFFFFFFFu);
    if (!v) return false;
    c.*(k.field) = static_cast<std::uint32_t>(*v);
    return true;
  }
  if (key == "bcd_device" || key == "bcd_usb") {
    auto v = number(0xFFFF);
    if (!v) return false;
    (key == "bcd_device" ? c.bcdDevice : c.bcdUsb) = static_cast<std::uint16_t>(*v);
    return true;
  }
  if (key == "driver_name") {
    driverName = value;
    return true;
  }
  if (key == "netcx") {
    auto v = number(1);
    if (!v) return false;
    // Changes one bit of the word that driver_features sets as a whole, so a driver_features key
    // applied later overrides this one.
    if (*v) c.driverFeatures |= qmdrv::kDriverFeatureNetCx;
    else c.driverFeatures &= ~qmdrv::kDriverFeatureNetCx;
    return true;
  }
  // The chip preset, the link and the cable keep their keys in their modules.
  for (auto apply : {ApplyChipPresetKey, ApplyChipIdentityKey, ApplyLinkKey, ApplyPacketKey, ApplyFirmwareKey, ApplyCableKey,
                     ApplyDevControlKey, ApplyRegistryKey, ApplyIsramKey, ApplyFactoryKey}) {
    // An empty result means the key is not this module's and the search goes on. Any answer, even
    // false, ends it, so a refused value is not tried as some other module's key.
    if (auto applied = apply(*this, key, value, error)) return *applied;
  }
  if (key == "rx_octets" || key == "tx_octets") {
    auto v = number(UINT64_MAX);
    if (!v) return false;
    (key == "rx_octets" ? c.rxOctets : c.txOctets) = *v;
    return true;
  }
  if (key == "gphy_window_busy") {
    if (Lower(value) == "never") {
      // The word stands for a marker value that Get turns back into "never". Plain numbers are
      // limited to 1000000.
      c.gphyOcpWindow.set_busy(kNeverReady);
      return true;
    }
    auto v = number(1000000);
    if (!v) return false;
    c.gphyOcpWindow.set_busy(static_cast<std::uint32_t>(*v));
    return true;
  }
  if (key == "latency_us") {
    auto v = number(10'000'000);
    if (!v) return false;
    latencyUs = static_cast<std::uint32_t>(*v);
    return true;
  }
  struct SpaceKey {
    const char* prefix;
    RegSpace ChipModel::*space;
  };
  static const SpaceKey kSpaces[] = {{"pla.", &ChipModel::pla}, {"usb.", &ChipModel::usb}, {"mac.", &ChipModel::mac}};
  for (const SpaceKey& s : kSpaces) {
    // All three prefixes are four characters long, which the fixed substr(4) below relies on; a
    // longer one would need its own length.
    if (key.rfind(s.prefix, 0) != 0) continue;
    std::uint32_t address = 0, width = 4;
    if (!ParseRegisterKey(key.substr(4), kRegSpaceSize, &address, &width)) {
      *error = key + ": expected PREFIX.XXXX[:1|2|4] inside 64 KiB";
      return false;
    }
    // The value has to fit the chosen width: ":1" allows up to (1 << 8) - 1 = 255 and ":2" up to
    // 65535.
    auto v = number(width == 4 ? 0xFFFFFFFFu : (1ull << (8 * width)) - 1);
    if (!v) return false;
    (c.*(s.space)).Poke(address, width, static_cast<std::uint32_t>(*v));
    return true;
  }
  if (key.rfind("pci.", 0) == 0) {
    std::uint32_t address = 0, width = 4;
    if (!ParseRegisterKey(key.substr(4), kPciConfigSize, &address, &width)) {
      *error = key + ": expected pci.XX[:1|2|4] inside 256 bytes";
      return false;
    }
    auto v = number(width == 4 ? 0xFFFFFFFFu : (1ull << (8 * width)) - 1);
    if (!v) return false;
    // Changes config space only. c.vendorId, c.deviceId and c.revision keep their values, so Get
    // on vendor_id does not follow a write to pci.00.
    c.pci.Write(address, width, static_cast<std::uint32_t>(*v));
    return true;
  }
  if (key.rfind("usbio.", 0) == 0) {
    auto a = ParseHex(key.substr(6), 0xFFFF);
    auto v = number(0xFFFFFFFFu);
    if (!a || !v) {
      if (!a) *error = key + ": expected usbio.XXXX";
      return false;
    }
    PutU32(&c.usbio[*a], static_cast<std::uint32_t>(*v));
    return true;
  }
  // "macocp." gets past the "mac." test above because its fourth character is 'o' and not a dot.
  if (key.rfind("ocp.", 0) == 0 || key.rfind("macocp.", 0) == 0) {
    bool gphy = key[0] == 'o';
    auto a = ParseHex(key.substr(gphy ? 4 : 7), 0xFFFF);
    auto v = number(0xFFFF);
    // Both parts are parsed before either is checked. For a bad value number() has already written
    // the error; a bad address replaces it with its own text.
    if (!a || !v) {
      if (!a) *error = key + ": expected an OCP address XXXX";
      return false;
    }
    (gphy ? c.gphyOcp : c.macOcp).Poke(static_cast<std::uint16_t>(*a), static_cast<std::uint16_t>(*v));
    return true;
  }
  if (key.rfind("phyparam.", 0) == 0) {
    auto a = ParseHex(key.substr(9), 0xFFFF);
    auto v = number(0xFFFF);
    if (!a || !v) {
      if (!a) *error = key + ": expected phyparam.XXXX";
      return false;
    }
    c.phyParams.Set(static_cast<std::uint16_t>(*a), static_cast<std::uint16_t>(*v));
    return true;
  }
  if (key == "phy") {  // one store with the GPHY OCP words, or the PHY's own (simdrv/registers/phy.h)
    const std::string v = Lower(value);
    if (v != "gphy" && v != "classic") {
      *error = "phy must be gphy or classic";
      return false;
    }
    c.phy.ShareWithGphy(v == "gphy" ? &c.gphyOcp : nullptr);
    return true;
  }
  if (key.rfind("phy.", 0) == 0) {
    std::string rest = key.substr(4);
    std::size_t dot = rest.find('.');
    // Without a second dot both parts stay empty, so one test below covers a missing part and one
    // out of range. "phy.7.30" splits into page 7 and register 30.
    auto page = dot == std::string::npos ? std::nullopt : ParseNumber(rest.substr(0, dot), 0xFFFF);
    auto reg = dot == std::string::npos ? std::nullopt : ParseNumber(rest.substr(dot + 1), 31);
    if (!page || !reg) {
      *error = key + ": expected phy.PAGE.REG (register 0..31)";
      return false;
    }
    auto v = number(0xFFFF);
    if (!v) return false;
    c.phy.Set(static_cast<std::uint16_t>(*page), static_cast<std::uint16_t>(*reg), static_cast<std::uint16_t>(*v));
    return true;
  }
  // These chip members follow the same rule as the module functions above: no result passes the
  // key on, and the unknown-key error is reached only when they all have done so.
  if (auto fuse = c.fuse.ApplyKey(key, value, error)) return *fuse;
  if (auto eeprom = c.eeprom.ApplyKey(key, value, error)) return *eeprom;
  if (auto eri = c.eri.ApplyKey(key, value, error)) return *eri;
  if (auto calib = c.calibration.ApplyKey(key, value, error)) return *calib;
  if (auto flash = c.flash.ApplyKey(key, value, error)) return *flash;
  if (auto port = c.flashPort.ApplyKey(key, value, error)) return *port;
  if (auto items = c.dashItems.ApplyKey(key, value, error)) return *items;
  *error = "unknown key '" + key + "'";
  return false;
}

// Nothing is returned for an unknown key and for a malformed address or width alike, with no
// reason given. Counters come back in decimal, registers and IDs as hex padded to their width.
// Reading does not go through Process, so it adds nothing to the request count.
std::optional<std::string> Device::Get(const std::string& keyIn, const std::string& arg) const {
  std::string key = Lower(keyIn);
  const ChipModel& c = chip;
  const DriverState& s = driver;
  auto num = [](std::uint64_t v) { return std::to_string(v); };
  if (key == "diag") return num(s.diag);
  if (key == "pg") return num(s.pgMode);
  if (key == "pg_enters") return num(s.pgEnters);
  if (key == "pg_leaves") return num(s.pgLeaves);
  if (key == "ext_dbg") return num(s.extDbgFlag);
  if (key == "ext_dbg_writes") return num(s.extDbgWrites);
  if (key == "packet_filter") return HexValue(s.packetFilter, 4);
  if (key == "trigger_hw") return HexValue(s.triggerHw, 4);
  if (key == "trigger_hw_count") return num(s.triggerHwCount);
  if (key == "nway_restarts") return num(s.nwayRestarts);
  if (key == "requests") return num(s.requests);
  if (key == "media_changes") return watch.MediaChanges();
  if (key == "file_changes") return watch.FileChanges();
  if (key == "clock_us") return num(chip.clock.now());
  if (key == "overlapped") return num(s.overlapped);
  if (key == "pending_left") return num(faults.pending);
  if (key == "held") return num(held);
  struct BracketKey {
    const char* name;
    Bracket DriverState::*field;
  };
  // Each row answers three keys, for example phy_diag.starts, phy_diag.ends and phy_diag.active.
  static const BracketKey kBrackets[] = {
      {"phy_diag", &DriverState::phyDiag}, {"phy_access", &DriverState::phyAccess}, {"eri_access", &DriverState::eriAccess}};
  for (const BracketKey& b : kBrackets) {
    std::string name = b.name;
    const Bracket& br = s.*(b.field);
    if (key == name + ".starts") return num(br.starts);
    if (key == name + ".ends") return num(br.ends);
    if (key == name + ".active") return num(br.active);
  }
  // The descriptor is tested first, so PeerClosed is only asked about a real one. A connection
  // whose client has gone reads 0 even while the descriptor is still held.
  if (key == "open") return num(connFd >= 0 && !PeerClosed(connFd));
  if (key == "plugged") return num(plugged);
  if (key == "object") return objectName;
  if (key == "friendly") return friendlyName;
  if (key == "name") return description;
  if (key == "driver_name") return driverName.value_or(friendlyName);
  if (key == "guid") return guid;
  if (key == "bus") return std::string(usb() ? "usb" : "pcie");
  if (key == "mac") return MacText(c.macAddress);
  if (key == "vendor_id") return HexValue(c.vendorId, 2);
  if (key == "pci_device_id") return HexValue(c.deviceId, 2);
  if (key == "revision") return HexValue(c.revision, 1);
  if (key == "bcd_device") return HexValue(c.bcdDevice, 2);
  if (key == "bcd_usb") return HexValue(c.bcdUsb, 2);
  if (key == "io_base") return HexValue(c.ioBase, 4);
  if (key == "driver_version") return HexValue(c.driverVersion, 4);
  if (key == "driver_features") return HexValue(c.driverFeatures, 4);
  for (auto get : {GetChipPresetKey, GetChipIdentityKey, GetLinkKey, GetPacketKey, GetFirmwareKey, GetCableKey, GetDevControlKey,
                   GetRegistryKey, GetIsramKey, GetFactoryKey}) {
    if (auto value = get(*this, key)) return value;
  }
  if (key == "rx_octets") return num(c.rxOctets);
  if (key == "tx_octets") return num(c.txOctets);
  if (key == "latency_us") return num(latencyUs);
  if (key == "gphy_window_busy") {
    std::uint32_t b = c.gphyOcpWindow.busy();
    return b == kNeverReady ? std::string("never") : num(b);
  }
  if (key == "gphy_window_pending") return num(c.gphyOcpWindow.command_pending());
  if (key == "phy.page") return num(c.phy.page());
  if (auto v = c.violations.Get(key)) return v;
  if (auto fuse = c.fuse.Get(key)) return fuse;
  if (auto eeprom = c.eeprom.Get(key)) return eeprom;
  if (auto eri = c.eri.Get(key)) return eri;
  if (auto calib = c.calibration.Get(key)) return calib;
  if (auto flash = c.flash.Get(key)) return flash;
  if (auto port = c.flashPort.Get(key)) return port;
  if (auto items = c.dashItems.Get(key)) return items;
  std::uint32_t width = 4;
  // Keys answered above ignore the argument. From here on a bad width fails the lookup, even for
  // keys such as ocp.XXXX that have a fixed width.
  if (!ParseWidthArg(arg, &width)) return std::nullopt;
  struct SpaceKey {
    const char* prefix;
    RegSpace ChipModel::*space;
  };
  static const SpaceKey kSpaces[] = {{"pla.", &ChipModel::pla}, {"usb.", &ChipModel::usb}, {"mac.", &ChipModel::mac}};
  for (const SpaceKey& sp : kSpaces) {
    if (key.rfind(sp.prefix, 0) != 0) continue;
    // Taking the width off the limit keeps the last byte inside the space: with width 2 the
    // highest address is FFFE. The width comes from the argument here, not from a ":2" suffix as
    // in ApplyKey.
    auto a = ParseHex(key.substr(4), kRegSpaceSize - width);
    if (!a) return std::nullopt;
    return HexValue((c.*(sp.space)).Peek(static_cast<std::uint32_t>(*a), width), width);
  }
  if (key.rfind("pci.", 0) == 0) {
    auto a = ParseHex(key.substr(4), kPciConfigSize - width);
    if (!a) return std::nullopt;
    return HexValue(c.pci.Read(static_cast<std::uint32_t>(*a), width), width);
  }
  if (key.rfind("usbio.", 0) == 0) {
    auto a = ParseHex(key.substr(6), 0xFFFF);
    if (!a) return std::nullopt;
    return HexValue(GetU32(&c.usbio[*a]), 4);
  }
  if (key.rfind("ocp.", 0) == 0 || key.rfind("macocp.", 0) == 0) {
    bool gphy = key[0] == 'o';
    auto a = ParseHex(key.substr(gphy ? 4 : 7), 0xFFFF);
    if (!a) return std::nullopt;
    return HexValue((gphy ? c.gphyOcp : c.macOcp).Peek(static_cast<std::uint16_t>(*a)), 2);
  }
  if (key.rfind("phyparam.", 0) == 0) {
    auto a = ParseHex(key.substr(9), 0xFFFF);
    if (!a) return std::nullopt;
    return HexValue(c.phyParams.Get(static_cast<std::uint16_t>(*a)), 2);
  }
  if (key.rfind("phyext.", 0) == 0) {  // phyext.EXT.REG: page 7, extension page EXT
    std::string rest = key.substr(7);
    std::size_t dot = rest.find('.');
    if (dot == std::string::npos) return std::nullopt;
    // The extension page is read as hex, while the page in phy.PAGE.REG below goes through
    // ParseNumber.
    auto ext = ParseHex(rest.substr(0, dot), 0xFFFF);
    auto reg = ParseNumber(rest.substr(dot + 1), 31);
    if (!ext || !reg) return std::nullopt;
    return HexValue(c.phy.GetExtension(static_cast<std::uint16_t>(*ext), static_cast<std::uint16_t>(*reg)), 2);
  }
  if (key.rfind("pciephy.", 0) == 0) {
    auto r = ParseHex(key.substr(8), 0xFFFF);
    if (!r) return std::nullopt;
    return HexValue(c.pciePhy.Read(static_cast<std::uint16_t>(*r)), 2);
  }
  if (key == "phy") return std::string(c.phy.shares_gphy() ? "gphy" : "classic");
  if (key.rfind("phy.", 0) == 0) {
    std::string rest = key.substr(4);
    std::size_t dot = rest.find('.');
    if (dot == std::string::npos) return std::nullopt;
    auto page = ParseNumber(rest.substr(0, dot), 0xFFFF);
    auto reg = ParseNumber(rest.substr(dot + 1), 31);
    if (!page || !reg) return std::nullopt;
    return HexValue(c.phy.Get(static_cast<std::uint16_t>(*page), static_cast<std::uint16_t>(*reg)), 2);
  }
  return std::nullopt;
}

// Decides whether the present request is held, and counts it while doing so, so it must be called
// once per request. *forUs stays 0 unless a hold set at an index brings its own time; before may
// be null.
bool Device::TakeHold(std::uint64_t* forUs, bool* before) {
  *forUs = 0;
  if (before) *before = false;
  // With an index of 2, two requests count it down and the third is held. That one returns before
  // the hang counter is touched, while the earlier ones fall through and can still be held by it.
  if (faults.hangAt) {
    if (*faults.hangAt == 0) {
      faults.hangAt.reset();
      *forUs = faults.hangAtUs;
      if (before) *before = faults.hangAtBefore;
      faults.hangAtUs = 0;
      faults.hangAtBefore = false;
      return true;
    }
    --*faults.hangAt;
  }
  if (faults.hang == 0) return false;
  // kForever is a marker and is not counted down, so such a hold lasts until the plan itself is
  // changed.
  if (faults.hang != kForever) --faults.hang;
  return true;
}

namespace {

// Counts one request against a fault set at an index: the fault's value when
// this is its request (the fault is then spent), else nothing.
std::optional<std::uint32_t> TakeAtIndex(std::optional<FaultPlan::AtIndex>& at) {
  if (!at) return std::nullopt;
  if (at->index > 0) {
    --at->index;
    return std::nullopt;
  }
  // Copied out first, because the reset destroys the entry that holds it.
  const std::uint32_t value = at->value;
  at.reset();
  return value;
}

}  // namespace

// Picks what is to go wrong with one request and uses up the counters involved. The checks run in
// a fixed order, and an early return leaves the later counters as they were. A spared request
// skips the failAfter list only.
FaultAction Device::TakeFault(std::optional<std::uint32_t> oid, bool spared) {
  FaultAction a;
  // Faults at an index count every request, also those another fault takes.
  a.failNow = TakeAtIndex(faults.failAt);
  const bool failHere = a.failNow.has_value();
  a.loseAnswer = TakeAtIndex(faults.loseAt);
  a.shortBytes = TakeAtIndex(faults.shortAt);
  if (!spared) {
    // Entries still skipping count this request and let the next entry look at it. The first one
    // with nothing left to skip takes it, and entries behind that one do not count it.
    for (auto it = faults.failAfter.begin(); it != faults.failAfter.end(); ++it) {
      if (it->skip > 0) {
        --it->skip;
        continue;
      }
      // The failure set at an index already has this request, so the entry keeps its remaining
      // count for a later one.
      if (failHere) break;
      a.failNow = it->code;
      // Erasing makes the iterator invalid, so the return has to follow at once.
      if (--it->remaining == 0) faults.failAfter.erase(it);
      return a;
    }
  }
  // With 2 set, two requests pass and the third is marked pending and remove. Requests taken by
  // failAfter have returned already and are not counted; one failed by failAt is.
  if (faults.removeAfter) {
    if (*faults.removeAfter == 0) {
      faults.removeAfter.reset();
      a.remove = true;
      a.pending = true;
      return a;
    }
    --*faults.removeAfter;
  }
  // Leaves before the fail list, so that list and the pending and short counters below are not
  // spent on a request that fails anyway.
  if (failHere) return a;
  for (auto it = faults.fail.begin(); it != faults.fail.end(); ++it) {
    // An entry with an OID passes over requests for another OID and those that carry none. The
    // first entry that fits wins, so a later one for the same OID waits until it is used up.
    if (it->oid && (!oid || *it->oid != *oid)) continue;
    a.failNow = it->code;
    if (it->remaining != kForever && --it->remaining == 0) faults.fail.erase(it);
    return a;
  }
  if (faults.pending > 0 && (!faults.pendingOid || (oid && *oid == *faults.pendingOid))) {
    --faults.pending;
    a.pending = true;
    a.waitFailure = faults.pendingWaitCode;
    // Dropped with the last pending request, so that a later pending count does not inherit the
    // old wait failure.
    if (faults.pending == 0) faults.pendingWaitCode.reset();
  }
  // Can come on top of pending, and replaces a byte count set by shortAt for the same request.
  // Requests failed above never get here and so do not use up the count.
  if (faults.shortCount > 0) {
    --faults.shortCount;
    a.shortBytes = faults.shortBytes;
  }
  return a;
}

// The buffer is passed on to the handlers and the result is a Windows error code. The request is
// counted before its code is looked at, so one with an unsupported code counts too.
std::uint32_t Device::Process(std::uint32_t code, std::vector<std::uint8_t>& buffer) {
  ++driver.requests;
  TakeDatagrams(*this);
  // A register-block request crosses the bus to the chip: it sees the chip
  // at its start and has spent its time once served. The driver answers the
  // others from its own state.
  struct SpendBusTime {
    DriverClock& clock;
    bool onBus;
    // Runs after the handler's result has been computed, on whichever return is taken, so the
    // request itself still sees the clock as it was at its start. onBus was settled before the
    // handler could change the buffer.
    ~SpendBusTime() {
      if (onBus) clock.Advance();
    }
  } spend{chip.clock, (code == qmdrv::kIoctlQueryOid || code == qmdrv::kIoctlSetOid) && buffer.size() >= 4 &&
                          (GetU32(buffer.data()) == qmdrv::kOidDirectRead ||
                           GetU32(buffer.data()) == qmdrv::kOidDirectWrite)};
  switch (code) {
    case qmdrv::kIoctlQueryOid:
      return DispatchOid(*this, OidDirection::kQuery, buffer);
    case qmdrv::kIoctlSetOid:
      return DispatchOid(*this, OidDirection::kSet, buffer);
    case qmdrv::kIoctlAdapterInfo:
      return FillAdapterInfo(*this, buffer);
    case qmdrv::kIoctlAdapterInfoV2Pcie:
    case qmdrv::kIoctlAdapterInfoV2Usb:
      return FillAdapterInfoV2(*this, code, buffer);
    default:
      return kErrorInvalidFunction;
  }
}

// True means that at least one medium had changes, not that they were written. A failed write is
// reported on stderr and the loop goes on to the other media.
bool Device::FlushMedia() {
  bool changed = false;
  for (auto& m : chip.media) {
    std::string error;
    if (!m->dirty()) continue;
    changed = true;
    if (!m->Flush(&error)) std::fprintf(stderr, "qm-simdrv: %s\n", error.c_str());
  }
  return changed;
}

// The pointer is only lent: chip.media keeps ownership. Null means that no medium has that name.
Medium* Device::FindMedium(const std::string& name) {
  for (auto& m : chip.media)
    if (m->name() == name) return m.get();
  return nullptr;
}

}  // namespace simdrv

// Bench file format
// -----------------
// Text, one "key = value" per line; '#' or ';' starts a comment line; keys are
// case-insensitive; numbers are decimal or 0x-hex. Sections:
//
//   [driver]            driver-wide settings
//     latency_us = N      added to every request (microseconds; default 0)
//     request_us = N      a served register-block request's time on each
//                         adapter's driver clock (microseconds, 1 or more;
//                         default 125): the clock that busy times of the fuse,
//                         the EEPROM and the flash run on (simdrv/transport/driver_clock.h)
//
//   [adapter]           one adapter with a device object (bench order = index)
//     bus = usb | pcie           default usb
//     name = TEXT                device description; the friendly name is the
//                                same, with " #2", " #3" ... for the 2nd, 3rd
//                                device of that name (default "QuelMar USB GbE
//                                Family Controller" / "QuelMar PCIe GbE Family
//                                Controller")
//     friendly = TEXT            friendly name as is (no numbering)
//     guid = {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}   default derived from the index
//     hub = N, port = N          USB location "Port_#pppp.Hub_#hhhh" (default hub 1, port index+1)
//     location = TEXT            location text as is
//     service = TEXT             service name (default qmusbcx / qmpcie)
//     driver_key = TEXT          driver key (default {4d36e972-...}\NNNN)
//     instance_id = TEXT         PnP instance ID (default from vendor, device and MAC)
//     medium.NAME.size = N       fit a non-volatile medium of N bytes
//     medium.NAME.fill = N       byte of a blank medium (default 0xFF)
//     medium.NAME.file = PATH    fixture to load a fresh medium from
//   model keys (also settable at run time with the control command `set`):
//     isram_fake = pla|usb[:OFFSET]  a fake chip: the instruction-SRAM or
//                                breakpoint byte at 0xF800 + OFFSET of that
//                                space reads back inverted (simdrv/registers/isram.h)
//     driver_name = TEXT         the adapter name in the driver's adapter information
//                                (default the friendly name); a name no network
//                                device carries leaves port and hub unknown
//     mac = 02:51:4D:00:00:01    vendor_id = N   pci_device_id = N   revision = N
//     bcd_device = N   bcd_usb = N   io_base = N   driver_version = N
//     driver_features = N   netcx = 0|1 (bit 11 of the features)
//     report_version = N   fake_chip = N   (internal-variable report)
//     chip = NAME                a chip preset: the version registers of that
//                                chip kind, its link speeds and cable-test layout
//                                (names in simdrv/chip_presets.cpp, e.g. pcie-2c0,
//                                usb-30-5c20); later keys override its values
//     link = up|down|restart     restart: down now, back after link_up_after polls
//     link_speed = Mbit/s   rx_octets = N   tx_octets = N
//     link_up_after = N|never    status polls a dropped link stays down (default 3)
//     link_speeds = 10,100,1000  the chip's speeds (500, 1250, 2500, 5000 too)
//     partner = 10,100,...|none  the link partner's speeds (default all)
//     phy = gphy|classic         gphy: page 0 r0-15 and pages 0x0A40-0x0A43 r16-23
//                                are GPHY OCP words, one store (simdrv/registers/phy.h;
//                                the chip presets set it); classic: the PHY's own
//     phy_reset_busy = N|never   reads of PHY r0 (page 0) before bit 15 clears (default 2)
//     gphy_reset_busy = N|never  the same for GPHY OCP 0xA400 (with phy = gphy one
//                                register: both keys set its reset; give them after
//                                `chip` or `phy`)
//     cable = good|open|short    every wire pair; cable.P = ... pair P (0..3)
//     cable_layout = NAME|none   the PHY's cable-test registers (simdrv/cable.h)
//     cable_busy = N|never       status reads before a cable test is done (default 3)
//     gphy_window_busy = N|never (reads before the 0xB8 window shows done; default 1)
//     latency_us = N
//     pla.XXXX = V   usb.XXXX = V   mac.XXXX = V (PCIe MAC register file)
//                                u32 little-endian at hex address XXXX;
//                                "pla.XXXX:2 = V" or ":1" for narrower writes
//     phy.PAGE.REG = V           PHY register (decimal page and register)
//     ocp.XXXX = V               GPHY OCP word; macocp.XXXX = V  MAC OCP word
//     pci.XX = V                 PCI configuration dword (":1", ":2" as above)
//     usbio.XXXX = V             USB I/O register dword
//     fuse = v1|v2|v2dual|v3|none   the chip's eFuse controller (simdrv/fuse.h);
//                                the fuse lives in the medium "efuse"
//     fuse_chip = CODE           the fuse of a chip code (kind, autoload area,
//                                OTP format, 0x4003's key bank)
//     fuse_file = PATH           fixture for a fresh fuse, in the storage format
//     fuse.XXX = V               program logical fuse byte XXX (hex) at power-up
//     fuse_busy = N|Nus|Nms|never  a fuse command's busy time on the driver's
//                                clock; N: N requests' worth (default 1)
//     fuse_stuck = POS:BIT,...   fuse bits that never program ("none" clears)
//     fuse_weak = POS:BIT,...    programmed bits that read unprogrammed under a
//                                program-margin read
//     fuse_key_bank = 0|1        key dwords 0x180-0x1AF go to a hidden bank
//     fuse_dropped_programs = N  the next N program commands leave the fuse as it was
//     fuse_disturb = POS:BIT@N   after N more program commands, that bit of fuse byte POS
//                                reads programmed (0); "none" disarms it
//     fuse_spare = ROW,...|none  v1 rows whose spare bit reads 0
//     ft2 = mp|es|none           the factory chip-sample pattern a fresh fuse of the
//                                chip identity carries (simdrv/media/fuse_factory.h)
//     eeprom = none|93c46|93c56|93c66|twsi128|twsi256|twsi512   the external
//                                EEPROM (simdrv/media/eeprom.h), in the medium "eeprom"
//     eeprom_chip = CODE         the chip code whose access enable and interface
//                                selection apply (default: the identity's)
//     eeprom_straps = N          PLA 0xDC00 bits 0, 1, 3 at reset (default: the part's)
//     eeprom_file = PATH         fixture for a fresh part
//     eeprom_busy_read = N|Nus|Nms|never, eeprom_busy_write = ...
//                                a command's busy time on the driver's clock, PLA
//                                0xDC80 showing the command bit; N: N requests' worth
//     eeprom_mismatch = WORD:K   the next K writes of that word store a wrong value
//     eeprom_stuck = BYTE.BIT=V,...  bits that always read V ("none" clears)
//     eeprom_wp = 0|1            the part ignores writes
//     eeprom_autoload            run the EEPROM autoload now (`set` only)
//     eri_busy = N|never         reads of PLA 0xE8E4 before an ERI command is done
//     eri.OOO.AAA = V            ERI register at offset OOO, address AAA (hex)
//     calib_busy = N|never       reads of PLA 0xE460 after a calibration start before
//                                bit 1 shows it done (default 1; simdrv/registers/calibration.h)
//     calib_value = N            the calibration result PLA 0xE462 then holds
//     flash = NAME|none|zero     the SPI flash part (simdrv/media/spi_flash.cpp
//                                lists the names; none: no part, zero: MISO low);
//                                it lives in the medium "flash" (medium.flash.file
//                                = PATH loads a fixture)
//     flash_id = XXXXXX          a part of that JEDEC ID; flash_size = KiB (512)
//     flash_busy.page|sector|block|chip = N|Nus|Nms|never   a program's or
//                                erase's busy time on the driver's clock, WIP
//                                showing; N: N requests' worth (default 1, 2, 3, 4)
//     flash_stuck = ADDR:BIT,... flash cells that never program
//     flash_no_erase = ADDR,...  flash bytes that erases leave as they are
//     flash_sw_busy, flash_engine_busy, flash_read_busy = N|Nus|Nms|never
//                                how long a waveform window, an engine packet
//                                (besides the part's busy times it waits out)
//                                and a read-engine run show busy on the driver's
//                                clock; N: N requests' worth (default 1)
//     flash_flag = V|none        waveform window 1's flag reads V for good
//     dash_item.N = HEX          item N (1-5) of the management controller of a
//                                chip 0x0201 (simdrv/registers/dash_items.h)
//     dash_item_fail = N[:read|:write],...|none   its requests of item N fail
//
//   [netdevice]         a network-class device without a device object
//     friendly, desc, instance, location, service, driver = TEXT (each optional)
#include "simdrv/transport/bench.h"

#include <cctype>
#include <fstream>
#include <sstream>

#include "simdrv/transport/util.h"

namespace simdrv {
namespace {

constexpr int kMaxAdapters = 64;

std::string Where(int line) { return "line " + std::to_string(line) + ": "; }

bool ParseMediumKey(AdapterSpec* a, const std::string& key, const std::string& value, int line,
                    std::string* error) {
  // medium.NAME.FIELD
  std::string rest = key.substr(7);
  std::size_t dot = rest.rfind('.');
  if (dot == std::string::npos) {
    *error = Where(line) + "expected medium.NAME.size|fill|file";
    return false;
  }
  std::string name = rest.substr(0, dot);
  std::string field = rest.substr(dot + 1);
  if (!ValidMediumName(name)) {
    *error = Where(line) + "bad medium name '" + name + "'";
    return false;
  }
  MediumSpec* m = nullptr;
  for (MediumSpec& s : a->media)
    if (s.name == name) m = &s;
  if (!m) {
    a->media.push_back(MediumSpec{name, 0, 0xFF, ""});
    m = &a->media.back();
  }
  if (field == "size") {
    auto v = ParseNumber(value, 64u << 20);
    if (!v || *v == 0) {
      *error = Where(line) + "bad medium size";
      return false;
    }
    m->size = static_cast<std::size_t>(*v);
  } else if (field == "fill") {
    auto v = ParseNumber(value, 0xFF);
    if (!v) {
      *error = Where(line) + "bad fill byte";
      return false;
    }
    m->fill = static_cast<std::uint8_t>(*v);
  } else if (field == "file") {
    m->fixture = value;
  } else {
    *error = Where(line) + "unknown medium field '" + field + "'";
    return false;
  }
  return true;
}

bool AdapterKey(AdapterSpec* a, const std::string& key, const std::string& value, int line, std::string* error) {
  auto number16 = [&](std::optional<std::uint16_t>* out) {
    auto v = ParseNumber(value, 9999);
    if (!v) {
      *error = Where(line) + key + ": expected a number 0..9999";
      return false;
    }
    *out = static_cast<std::uint16_t>(*v);
    return true;
  };
  if (key == "bus") {
    std::string v = Lower(value);
    if (v == "usb") a->bus = Bus::kUsb;
    else if (v == "pcie") a->bus = Bus::kPcie;
    else {
      *error = Where(line) + "bus must be usb or pcie";
      return false;
    }
    return true;
  }
  if (key == "name") return a->name = value, true;
  if (key == "friendly") return a->friendly = value, true;
  if (key == "guid") {
    bool ok = value.size() == 38 && value.front() == '{' && value.back() == '}';
    for (std::size_t i = 1; ok && i + 1 < value.size(); ++i) {
      char c = value[i];
      bool dash = i == 9 || i == 14 || i == 19 || i == 24;
      ok = dash ? c == '-' : std::isxdigit(static_cast<unsigned char>(c)) != 0;
    }
    if (!ok) {
      *error = Where(line) + "guid must look like {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}";
      return false;
    }
    a->guid = value;
    return true;
  }
  if (key == "hub") return number16(&a->hub);
  if (key == "port") return number16(&a->port);
  if (key == "location") return a->location = value, true;
  if (key == "service") return a->service = value, true;
  if (key == "driver_key") return a->driverKey = value, true;
  if (key == "instance_id") return a->instanceId = value, true;
  if (key.rfind("medium.", 0) == 0) return ParseMediumKey(a, key, value, line, error);
  a->modelKeys.push_back({key, value, line});
  return true;
}

bool NetDeviceKey(NetDeviceSpec* d, const std::string& key, const std::string& value, int line,
                  std::string* error) {
  if (key == "friendly") d->friendly = value;
  else if (key == "desc") d->desc = value;
  else if (key == "instance") d->instance = value;
  else if (key == "location") d->location = value;
  else if (key == "service") d->service = value;
  else if (key == "driver") d->driver = value;
  else {
    *error = Where(line) + "unknown netdevice key '" + key + "'";
    return false;
  }
  return true;
}

}  // namespace

bool ParseBench(const std::string& text, Bench* bench, std::string* error) {
  *bench = Bench{};
  enum class Section { kNone, kDriver, kAdapter, kNetDevice } section = Section::kNone;
  std::istringstream in(text);
  std::string raw;
  int line = 0;
  int sequence = 0;
  while (std::getline(in, raw)) {
    ++line;
    std::string_view l = Trim(raw);
    if (l.empty() || l[0] == '#' || l[0] == ';') continue;
    if (l.front() == '[') {
      std::string head = Lower(l);
      if (head == "[driver]") {
        section = Section::kDriver;
      } else if (head == "[adapter]") {
        if (bench->adapters.size() >= kMaxAdapters) {
          *error = Where(line) + "too many adapters";
          return false;
        }
        section = Section::kAdapter;
        AdapterSpec a;
        a.index = static_cast<int>(bench->adapters.size());
        a.sequence = sequence++;
        a.line = line;
        bench->adapters.push_back(std::move(a));
      } else if (head == "[netdevice]") {
        section = Section::kNetDevice;
        NetDeviceSpec d;
        d.sequence = sequence++;
        bench->netdevices.push_back(std::move(d));
      } else {
        *error = Where(line) + "unknown section " + std::string(l);
        return false;
      }
      continue;
    }
    std::size_t eq = l.find('=');
    if (eq == std::string_view::npos) {
      *error = Where(line) + "expected key = value";
      return false;
    }
    std::string key = Lower(Trim(l.substr(0, eq)));
    std::string value(Trim(l.substr(eq + 1)));
    if (key.empty()) {
      *error = Where(line) + "empty key";
      return false;
    }
    switch (section) {
      case Section::kNone:
        *error = Where(line) + "key outside a section";
        return false;
      case Section::kDriver:
        if (key == "latency_us") {
          auto v = ParseNumber(value, 10'000'000);
          if (!v) {
            *error = Where(line) + "bad latency";
            return false;
          }
          bench->latencyUs = static_cast<std::uint32_t>(*v);
        } else if (key == "request_us") {
          auto v = ParseNumber(value, 10'000'000);
          if (!v || *v == 0) {
            *error = Where(line) + "bad request time";
            return false;
          }
          bench->requestUs = static_cast<std::uint32_t>(*v);
        } else {
          *error = Where(line) + "unknown driver key '" + key + "'";
          return false;
        }
        break;
      case Section::kAdapter:
        if (!AdapterKey(&bench->adapters.back(), key, value, line, error)) return false;
        break;
      case Section::kNetDevice:
        if (!NetDeviceKey(&bench->netdevices.back(), key, value, line, error)) return false;
        break;
    }
  }
  for (const AdapterSpec& a : bench->adapters) {
    for (const MediumSpec& m : a.media) {
      // The flash medium takes its size from the part (`flash = NAME`).
      if (m.size == 0 && m.name != "flash") {
        *error = Where(a.line) + "medium " + m.name + " has no size";
        return false;
      }
    }
  }
  return true;
}

bool LoadBenchFile(const std::string& path, Bench* bench, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = "cannot read bench file " + path;
    return false;
  }
  std::ostringstream text;
  text << in.rdbuf();
  if (text.str().size() > (16u << 20)) {
    *error = "bench file too large";
    return false;
  }
  return ParseBench(text.str(), bench, error);
}

}  // namespace simdrv

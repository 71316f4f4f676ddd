// One simulated adapter: its identity on the host, the chip model behind it,
// the driver's per-device state, the faults a test has asked for, and the
// connection that has it open. The dispatch table (oid_dispatch.cpp) and the
// adapter-information requests (adapter_info.cpp) work on these records.
//
// Locking: `mu` serialises everything of one device (requests, control
// commands); devices never share a lock on the request path.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "simdrv/transport/bench.h"
#include "simdrv/transport/change_watch.h"
#include "simdrv/network/cable.h"
#include "simdrv/registers/devctl.h"
#include "simdrv/registers/registry_keys.h"
#include "simdrv/registers/calibration.h"
#include "simdrv/registers/eri.h"
#include "simdrv/media/eeprom.h"
#include "simdrv/registers/isram.h"
#include "simdrv/media/fuse.h"
#include "simdrv/media/spi_flash.h"
#include "simdrv/registers/dash_items.h"
#include "simdrv/registers/flash_port.h"
#include "simdrv/network/link.h"
#include "simdrv/network/packets.h"
#include "simdrv/network/firmware_bridge.h"
#include "simdrv/registers/ocp_window.h"
#include "simdrv/registers/pci.h"
#include "simdrv/registers/phy.h"
#include "simdrv/registers/phy_window.h"
#include "simdrv/registers/regspace.h"
#include "simdrv/transport/driver_clock.h"
#include "simdrv/transport/state.h"
#include "simdrv/transport/violations.h"

namespace simdrv {

inline constexpr std::size_t kUsbIoStoreSize = 0x10000 + 4096;
inline constexpr std::uint32_t kForever = 0xFFFFFFFFu;

// What the chip holds and shows.
struct ChipModel {
  DriverClock clock;  // the adapter's time: busy states are durations on it
  RegSpace pla;
  RegSpace usb;
  RegSpace mac;  // MAC register file of a PCIe controller
  OcpStore gphyOcp;
  PhyParameters phyParams;  // behind GPHY OCP 0xB87C / 0xB87E (simdrv/registers/phy.h)
  OcpStore macOcp;
  PhyFile phy;
  PciConfig pci;
  PciePhy pciePhy;
  std::vector<std::uint8_t> usbio = std::vector<std::uint8_t>(kUsbIoStoreSize, 0);
  MacOcpWindow macOcpWindow{&macOcp};
  GphyOcpWindow gphyOcpWindow{&gphyOcp, &violations};
  PhyWindow phyWindow{&pla, &gphyOcp};  // USB: PLA 0xB000-0xBFFF (simdrv/registers/phy_window.h)
  Link link;
  std::array<std::uint8_t, 6> macAddress{};
  // What a power-up shows where the media give nothing: the MAC and the
  // serial text (six UTF-16 characters) the bench or a "set" gave.
  std::array<std::uint8_t, 6> presetMac{};
  std::array<std::uint8_t, 12> presetSnText{};
  std::uint16_t vendorId = 0x3F1D;
  std::uint16_t deviceId = 0;
  std::uint8_t revision = 0;
  std::uint16_t bcdDevice = 0x3000;
  std::uint16_t bcdUsb = 0x0300;
  std::uint32_t ioBase = 0;
  std::uint32_t driverVersion = 0xA0001;
  std::uint32_t driverFeatures = 0;
  std::uint32_t reportVersion = 3;
  std::uint32_t fakeChip = 0;
  std::uint64_t rxOctets = 0;
  std::uint64_t txOctets = 0;
  std::vector<std::unique_ptr<Medium>> media;
  Cable cable;         // the cable behind the PHY and its test (simdrv/cable.h)
  std::string preset;  // the bench's `chip` preset, "" without one
  FuseController fuse;  // eFuse storage and controller registers (simdrv/fuse.h)
  EepromPart eeprom;    // external EEPROM and its access engine (simdrv/media/eeprom.h)
  EriChannel eri;       // ERI channel at PLA 0xE8E0 / 0xE8E4 (simdrv/eri.h)
  Calibration calibration;  // USB PHY calibration at PLA 0xE460-0xE467 (simdrv/registers/calibration.h)
  std::uint32_t identityChip = 0;  // chip code the identity keys set (simdrv/chip_identity.h)
  std::uint8_t ft2 = 0;            // the factory pattern's kind (simdrv/media/fuse_factory.h)
  DevControl devctl;    // control registers and DASH firmware (simdrv/devctl.h)
  RegistryKeys regkeys; // what the driver's installation left in the registry
  PacketEngine packets; // counters, fast send and receive (simdrv/network/packets.h)
  FirmwareBridge fwBridge;  // the management firmware over the host's network (simdrv/network/firmware_bridge.h)
  Violations violations;
  std::unique_ptr<FakeIsram> isramFake;  // a fake chip's instruction SRAM (simdrv/registers/isram.h)  // protocol faults of every model (simdrv/transport/violations.h)
  SpiFlash flash;       // the SPI flash part and its medium (simdrv/media/spi_flash.h)
  FlashPort flashPort;  // port, waveform windows and engines (simdrv/registers/flash_port.h)
  DashItemStore dashItems;  // management controller's items of family-8 chips (simdrv/registers/dash_items.h)
};

struct Bracket {
  std::uint32_t starts = 0;
  std::uint32_t ends = 0;
  bool active = false;
};

// What the driver keeps per device.
struct DriverState {
  bool diag = false;
  bool pgMode = false;
  std::uint32_t pgEnters = 0;
  std::uint32_t pgLeaves = 0;
  std::uint32_t extDbgFlag = 0;
  std::uint32_t extDbgWrites = 0;
  bool hardResetPending = false;  // the debug flag asked for a USB hard reset
  std::uint32_t packetFilter = 0x0B;  // simdrv/network/frame_rules.h
  Bracket phyDiag;
  Bracket phyAccess;
  Bracket eriAccess;
  std::uint32_t triggerHw = 0;
  std::uint32_t triggerHwCount = 0;
  std::uint32_t nwayRestarts = 0;
  std::uint64_t requests = 0;
  std::uint64_t overlapped = 0;  // requests that arrived while another adapter's was in flight
};

// Faults a test has asked for; counted in requests.
struct FaultPlan {
  struct FailRule {
    std::uint32_t remaining = 0;  // kForever = every matching request
    std::uint32_t code = 0;
    std::optional<std::uint32_t> oid;
  };
  std::vector<FailRule> fail;
  std::uint32_t pending = 0;
  std::optional<std::uint32_t> pendingWaitCode;
  std::optional<std::uint32_t> pendingOid;  // only requests with this OID
  std::optional<std::uint32_t> removeAfter;
  std::uint32_t shortCount = 0;
  std::uint32_t shortBytes = 0;
  std::uint32_t hang = 0;  // requests to hold unanswered (kForever: all)
  // The request at this index from now (0 = the next) is held unanswered,
  // the others are served: where a test stops the tool in mid-job. With a
  // time (`hangAtUs`, nonzero) the hold ends by itself after that time: a
  // request that comes back late (a slow bus, a host under load).
  std::optional<std::uint32_t> hangAt;
  std::uint64_t hangAtUs = 0;
  // `late-at`: the held time is spent on the way to the chip, before it
  // serves the request (a request that reaches it late), not on the answer.
  bool hangAtBefore = false;
  // `fail-after`: after `skip` more register-block requests, `remaining` of
  // them fail with `code`; reads of the chip version (PLA 0xE612) and other
  // requests still answer (TakeFault's `spared`).
  struct FailAfterRule {
    std::uint32_t skip = 0;
    std::uint32_t remaining = 0;
    std::uint32_t code = 0;
  };
  std::vector<FailAfterRule> failAfter;
  // One fault at a request index counted from when it was set (0 = the next
  // request), whatever the requests before it were: what a sweep over every
  // request of a job needs.
  struct AtIndex {
    std::uint32_t index = 0;
    std::uint32_t value = 0;  // the error code, or the byte count to report
  };
  std::optional<AtIndex> failAt;
  std::optional<AtIndex> shortAt;
  // `lose-at`: the request at the index is carried out, then its completion
  // fails with the code (a USB transfer whose status stage fails): the chip
  // acted, the caller sees a failure.
  std::optional<AtIndex> loseAt;
};

// What the connection does with one request, decided before it runs.
struct FaultAction {
  std::optional<std::uint32_t> failNow;      // answer at once with this error
  bool pending = false;                      // announce pending first
  std::optional<std::uint32_t> waitFailure;  // ... and fail the wait with this
  bool remove = false;                       // device goes away mid-request
  std::optional<std::uint32_t> shortBytes;   // byte count to report
  std::optional<std::uint32_t> loseAnswer;   // carried out, then failed with this
};

struct Device {
  // ---- identity on the host ----
  int index = 0;
  int sequence = 0;
  Bus bus = Bus::kUsb;
  std::string guid;
  std::string objectName;   // "QuelMarUsbCard{GUID}" / "QuelMarCard{GUID}"
  std::string description;
  std::string friendlyName;
  bool friendlyFixed = false;
  // The adapter name the driver reports in its adapter information, when the
  // bench gives one (`driver_name`); else the friendly name. A name that no
  // network device of the host carries leaves the adapter without a location.
  std::optional<std::string> driverName;
  std::string instanceId;
  std::string location;
  std::string service;
  std::string driverKey;

  // ---- model and driver state (under mu) ----
  std::mutex mu;
  ChipModel chip;
  DriverState driver;
  FaultPlan faults;
  ChangeWatch watch;  // `watch`: where media and watched files changed
  std::atomic<std::uint32_t> latencyUs{0};  // read before the lock is taken

  // Scatter list of the request being answered (platform/wire.h), under mu.
  std::vector<std::uint8_t> scatter;

  // ---- presence and connection (under mu) ----
  bool plugged = true;
  int connFd = -1;  // the open connection, -1 when closed

  // ---- held requests (under mu) ----
  // A held request waits, announced pending, until `clear` (releaseEpoch
  // moves on; it is then served), an unplug or the driver's stop.
  std::uint32_t held = 0;
  std::uint64_t releaseEpoch = 0;
  std::condition_variable released;
  // Whether the next request is to be held; counts it. `*forUs` is the time
  // of a hold that ends by itself, else 0 (held until `clear`).
  bool TakeHold(std::uint64_t* forUs, bool* before = nullptr);

  // Builds a device from its bench section: defaults for the bus, then the
  // model keys in order, then the media loaded from the state folder.
  static std::unique_ptr<Device> Create(const AdapterSpec& spec, const std::string& stateDir, std::string* error);

  // Model keys of the bench (and of the control command `set`).
  bool ApplyKey(const std::string& key, const std::string& value, std::string* error);
  // Model state for tests (control command `get`); nullopt for an unknown key.
  std::optional<std::string> Get(const std::string& key, const std::string& arg) const;

  // Decides and consumes the faults for a request with this OID (0 for the
  // adapter-information requests).
  FaultAction TakeFault(std::optional<std::uint32_t> oid, bool spared = false);

  // Runs one request on `buffer` (answered in place). Returns the Windows
  // status; the byte count of a success is the buffer length.
  std::uint32_t Process(std::uint32_t code, std::vector<std::uint8_t>& buffer);

  // Writes back media that the last request changed; whether there were any.
  bool FlushMedia();

  Medium* FindMedium(const std::string& name);
  bool usb() const { return bus == Bus::kUsb; }
  // The register space that holds the MAC registers and the OCP windows.
  RegSpace& MacSpace() { return usb() ? chip.pla : chip.mac; }
};

std::string DefaultGuid(int index);

}  // namespace simdrv

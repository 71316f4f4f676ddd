/*
 * Fills the two adapter-information records from a device's state and keeps the adapter's address
 * in step with the MAC register. Both fillers check their input first and write nothing when they
 * return an error, then share FillCommon for the fields the versions have in common. On a USB
 * device the address functions form a chain: one empties the register, the other copies what was
 * loaded since into chip.macAddress, and FillCommon reports it from there.
 */
#include "simdrv/transport/adapter_info.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "linkprobe/access/driver_protocol.h"
#include "platform/utf16.h"
#include "simdrv/transport/device.h"
#include "simdrv/transport/oid_dispatch.h"
#include "simdrv/transport/util.h"

namespace simdrv {
namespace {

namespace info = qmdrv::info;

// These checks tie each field's offset to its neighbour's size, so a layout change that opens a
// gap or an overlap stops the build. The 16-bit text fields are sized in units, hence the factor 2
// to get bytes.
static_assert(info::kAdapterName + info::kAdapterNameSize == info::kMacAddress);
static_assert(info::kPnpInstanceId + 2 * info::kPnpInstanceIdUnits == info::kSize);
static_assert(info::kV2ServiceName + 2 * info::kV2ServiceNameUnits == info::kV2DriverKey);
static_assert(info::kV2DriverKey + 2 * info::kV2DriverKeyUnits == info::kV2DriverData);
static_assert(info::kV2DriverData + info::kV2DriverDataSize == info::kV2Size);

// Fixed text fields: always NUL-terminated; text that does not fit is cut.
void PutText8(std::uint8_t* field, std::size_t size, const std::string& text) {
  // Clearing the whole field supplies the terminator and wipes what the caller's buffer held. The
  // size must be at least 1, or size - 1 wraps; with size 8, ten characters are cut to seven.
  std::memset(field, 0, size);
  std::memcpy(field, text.data(), std::min(text.size(), size - 1));
}

void PutText16(std::uint8_t* field, std::size_t units, const std::string& text) {
  std::memset(field, 0, units * 2);
  std::u16string wide = plat::Utf8ToUtf16(text);
  std::size_t n = std::min(wide.size(), units - 1);
  for (std::size_t i = 0; i < n; ++i) PutU16(field + 2 * i, static_cast<std::uint16_t>(wide[i]));
}

// The part both versions share; handle, path and bus type are not touched.
void FillCommon(Device& d, std::uint8_t* r) {
  // A driver_name given for the device wins; without one the friendly name is reported.
  PutText8(r + info::kAdapterName, info::kAdapterNameSize, d.driverName.value_or(d.friendlyName));
  std::copy(d.chip.macAddress.begin(), d.chip.macAddress.end(), r + info::kMacAddress);
  // The driver's own word: its interface revision.
  PutU16(r + info::kDriverWord, 2);
  PutU16(r + info::kPciDeviceId, d.chip.deviceId);
  // PCIe: the I/O base. USB: port and hub, which the library fills in itself.
  PutU32(r + info::kIoBase, d.usb() ? 0 : d.chip.ioBase);
  PutText16(r + info::kPnpInstanceId, info::kPnpInstanceIdUnits, d.instanceId);
}

}  // namespace

std::uint32_t FillAdapterInfo(Device& d, std::vector<std::uint8_t>& buffer) {
  if (buffer.size() < info::kSize) return kErrorInsufficientBuffer;
  FillCommon(d, buffer.data());
  return 0;
}

std::uint32_t FillAdapterInfoV2(Device& d, std::uint32_t code, std::vector<std::uint8_t>& buffer) {
  // The code is compared before the size, so a request for the other bus gets the general failure
  // even when its buffer is also too short.
  std::uint32_t expected = d.usb() ? qmdrv::kIoctlAdapterInfoV2Usb : qmdrv::kIoctlAdapterInfoV2Pcie;
  if (code != expected) return kErrorGenFailure;
  if (buffer.size() < info::kV2Size) return kErrorInsufficientBuffer;
  std::uint8_t* r = buffer.data();
  PutU16(r + info::kBusType, d.usb() ? qmdrv::kBusUsb : qmdrv::kBusPcie);
  FillCommon(d, r);
  PutU32(r + info::kV2DriverDword, d.chip.driverVersion);
  PutText16(r + info::kV2ServiceName, info::kV2ServiceNameUnits, d.service);
  PutText16(r + info::kV2DriverKey, info::kV2DriverKeyUnits, d.driverKey);
  // Driver data: features and the report version, then zeros.
  std::memset(r + info::kV2DriverData, 0, info::kV2DriverDataSize);
  PutU32(r + info::kV2DriverData, d.chip.driverFeatures);
  PutU32(r + info::kV2DriverData + 4, d.chip.reportVersion);
  return 0;
}

namespace {
constexpr std::uint32_t kMacRegister = 0xC000;
constexpr std::uint32_t kMacRegisterCopy = 0xD000;
}  // namespace

void PowerUpAddressRegister(Device& d) {
  if (!d.usb()) return;
  // Byte-wide pokes clear exactly the six address bytes at each place and leave the register bytes
  // after them alone.
  for (std::uint32_t k = 0; k < 6; ++k) {
    d.chip.pla.Poke(kMacRegister + k, 1, 0);
    d.chip.pla.Poke(kMacRegisterCopy + k, 1, 0);
  }
}

void TakeLoadedAddress(Device& d) {
  if (!d.usb()) return;
  std::array<std::uint8_t, 6> loaded{};
  for (std::size_t k = 0; k < loaded.size(); ++k)
    loaded[k] = static_cast<std::uint8_t>(d.chip.pla.Peek(kMacRegister + static_cast<std::uint32_t>(k), 1));
  const bool zero = std::all_of(loaded.begin(), loaded.end(), [](std::uint8_t b) { return b == 0; });
  // Bit 0 of the first byte marks a group address. 02:51:4D:00:00:01 passes because 0x02 has it
  // clear; FF:FF:FF:FF:FF:FF fails here, so all ones needs no test of its own.
  const bool multicast = (loaded[0] & 0x01) != 0;
  if (!zero && !multicast) d.chip.macAddress = loaded;
}

}  // namespace simdrv

// The network-class devices that SetupAPI and the Configuration Manager show,
// with the properties the adapter library reads. The simulated driver, acting
// as the host, publishes them in the file ".netclass" of the device directory;
// absent properties stay absent (a device may have no friendly name).
//
// File format: one device per line, fields separated by TAB, each field
// "key=value" with '\\', TAB, CR and LF in values written as \\ \t \r \n.
// Keys: friendly, desc, instance, location, service, driver, devnode.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace plat {

struct NetClassDevice {
  std::optional<std::u16string> friendlyName;  // SPDRP_FRIENDLYNAME
  std::optional<std::u16string> deviceDesc;    // SPDRP_DEVICEDESC
  std::optional<std::u16string> instanceId;    // CM_Get_Device_ID
  std::optional<std::u16string> location;      // SPDRP_LOCATION_INFORMATION
  std::optional<std::u16string> service;       // SPDRP_SERVICE
  std::optional<std::u16string> driverKey;     // SPDRP_DRIVER
  // The devnode's state for CM_Get_DevNode_Status: "ok" (or absent), "hidden"
  // (DN_NO_SHOW_IN_DM) or "fail" (the call fails).
  std::optional<std::u16string> devnode;
};

// The present devices of the network class, in enumeration order.
std::vector<NetClassDevice> GetPresentNetClassDevices();

// CM_Get_DevNode_Status: kCrSuccess with the status bits, else a CR_ code.
inline constexpr std::uint32_t kCrSuccess = 0;
inline constexpr std::uint32_t kCrNoSuchDevnode = 0x0D;
inline constexpr std::uint32_t kDnStarted = 0x00000008;
inline constexpr std::uint32_t kDnNoShowInDm = 0x40000000;
std::uint32_t GetDevNodeStatus(const NetClassDevice& device, std::uint32_t* status);

// SetupDiOpenDevRegKey(DICS_FLAG_GLOBAL, DIREG_DRV): opens the device's
// existing driver key under the class keys; a Windows error code (0 success).
struct RegKeyObject;
long OpenDeviceDriverKey(const NetClassDevice& device, RegKeyObject** key);

std::string EncodeNetClassFile(const std::vector<NetClassDevice>& devices);
std::vector<NetClassDevice> DecodeNetClassFile(const std::string& text);

}  // namespace plat

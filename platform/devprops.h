// The network-class devices that SetupAPI and the Configuration Manager show,
// with the properties the adapter library reads. The simulated driver, acting
// as the host, publishes them in the file ".netclass" of the device directory;
// absent properties stay absent (a device may have no friendly name).
//
// File format: one device per line, fields separated by TAB, each field
// "key=value" with '\\', TAB, CR and LF in values written as \\ \t \r \n.
// Keys: friendly, desc, instance, location, service, driver.
#pragma once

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
};

// The present devices of the network class, in enumeration order.
std::vector<NetClassDevice> GetPresentNetClassDevices();

std::string EncodeNetClassFile(const std::vector<NetClassDevice>& devices);
std::vector<NetClassDevice> DecodeNetClassFile(const std::string& text);

}  // namespace plat

// The keys that installing the adapters' driver leaves in the registry store
// (platform/registry.h), published when the driver starts:
//
//   HKLM\SYSTEM\CurrentControlSet\Control\Class\{4D36E972-...}\NNNN (the
//     adapter's driver key): ComponentId, DriverDesc and *SelectiveSuspend
//   HKLM\SYSTEM\CurrentControlSet\Services\SERVICE: DrvOption and DrvMode, and
//     its subkey Parameters with DrvOption
//
// Bench keys of an adapter (also `set`, which republishes):
//   component_id = TEXT      (default usb\vid_VVVV&pid_PPPP&rev_BBBB)
//   selective_suspend = 0|1|none   "*SelectiveSuspend" (default 0; none: absent)
//   drv_option = N|none      the service's DrvOption (default 1: suspend off)
//   drv_mode = N|none        the service's DrvMode (default none)
//   param_drv_option = N|none   Parameters\DrvOption (default none; none and
//                            no other value: no Parameters subkey)
// Adapters that share a service publish the first one's service values.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace simdrv {

struct Device;

struct RegistryKeys {
  std::optional<std::string> componentId;
  std::optional<std::string> selectiveSuspend = std::string("0");
  std::optional<std::uint32_t> drvOption = 1u;
  std::optional<std::uint32_t> drvMode;
  std::optional<std::uint32_t> paramDrvOption;
};

std::optional<bool> ApplyRegistryKey(Device& device, const std::string& key, const std::string& value,
                                     std::string* error);
std::optional<std::string> GetRegistryKey(const Device& device, const std::string& key);

// Writes the keys of every device; false with `error` when the store refuses.
bool PublishRegistryKeys(const std::vector<std::unique_ptr<Device>>& devices, std::string* error);

}  // namespace simdrv

// The keys that installing the adapters' driver leaves in the registry store
// (platform/registry.h), published when the driver starts:
//
//   HKLM\SYSTEM\CurrentControlSet\Control\Class\{4D36E972-...}\NNNN (the
//     adapter's driver key, USB and PCIe): ComponentId, DeviceInstanceID (the
//     adapter's PnP instance ID), DriverDesc, *SelectiveSuspend, HwOption,
//     HwOptionV2, HwMode, the power keywords and NetCfgInstanceId (the GUID
//     of the adapter's device object name, in braces)
//   HKLM\SYSTEM\CurrentControlSet\Control\Network\{4D36E972-...}\GUID\Connection:
//     "name", the Windows connection name
//   HKLM\SYSTEM\CurrentControlSet\Enum\INSTANCE-ID\Device Parameters\WDF:
//     IdleInWorkingState and WakeFromSleepState (when set)
//   HKLM\SYSTEM\CurrentControlSet\Services\SERVICE: DrvOption and DrvMode, and
//     its subkey Parameters with DrvOption
//
// Bench keys of an adapter (also `set`, which republishes: the driver keys are
// written afresh, dropping what others wrote there):
//   component_id = TEXT      (default usb\vid_VVVV&pid_PPPP&rev_BBBB, PCIe
//                            pci\ven_VVVV&dev_DDDD)
//   hw_option = N|none       "HwOption" (default 0)
//   hw_option_v2 = N|none    "HwOptionV2" (default 0 on PCIe, none on USB)
//   hw_mode = N|none         "HwMode" (default 0)
//   kw.NAME = V|none         the REG_SZ power keyword NAME (none by default;
//                            bench keys are case-blind, so NAME is stored in
//                            lower case, which the registry's lookups ignore)
//   conn_name = TEXT|none    the connection name (default "Ethernet N", N the
//                            adapter's index + 1)
//   wdf_idle = N|none        IdleInWorkingState (default none)
//   wdf_wake = N|none        WakeFromSleepState (default none)
//   devnode = ok|fail|hidden the device's CM_Get_DevNode_Status: fine, failing,
//                            or with DN_NO_SHOW_IN_DM (default ok)
//   selective_suspend = 0|1|none   "*SelectiveSuspend" (default 0; none: absent)
//   drv_option = N|none      the service's DrvOption (default 1: suspend off)
//   drv_mode = N|none        the service's DrvMode (default none)
//   param_drv_option = N|none   Parameters\DrvOption (default none; none and
//                            no other value: no Parameters subkey)
// Adapters that share a service publish the first one's service values.
#pragma once

#include <map>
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
  std::optional<std::uint32_t> hwOption = 0u;
  std::optional<std::uint32_t> hwOptionV2;
  bool hwOptionV2Given = false;  // else the bus decides
  std::optional<std::uint32_t> hwMode = 0u;
  std::map<std::string, std::string> keywords;  // kw.NAME, present ones only
  std::string devnode = "ok";
  std::optional<std::string> connName;  // none: no Connection key
  bool connNameGiven = false;           // else the default name
  std::optional<std::uint32_t> wdfIdle;
  std::optional<std::uint32_t> wdfWake;
};

std::optional<bool> ApplyRegistryKey(Device& device, const std::string& key, const std::string& value,
                                     std::string* error);
std::optional<std::string> GetRegistryKey(const Device& device, const std::string& key);

// Writes the keys of every device; false with `error` when the store refuses.
bool PublishRegistryKeys(const std::vector<std::unique_ptr<Device>>& devices, std::string* error);

}  // namespace simdrv

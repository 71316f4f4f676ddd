/*
 * Keeps each adapter's registry settings and writes them into the registry behind the plat calls.
 * ApplyRegistryKey and GetRegistryKey work only on the settings held in the device, so a change
 * shows in the registry after the next PublishRegistryKeys. That call writes the class key, the
 * connection and WDF keys, and then the service key, for one device after another. The same
 * helpers supply the defaults for showing and for publishing, which keeps the two in step.
 */
#include "simdrv/registers/registry_keys.h"

#include <cstdio>
#include <set>

#include "platform/registry.h"
#include "platform/utf16.h"
#include "simdrv/transport/device.h"
#include "simdrv/transport/util.h"

namespace simdrv {
namespace {

constexpr const char16_t* kClassRoot = u"SYSTEM\\CurrentControlSet\\Control\\Class\\";
constexpr const char16_t* kServicesRoot = u"SYSTEM\\CurrentControlSet\\Services\\";

// The numbers are lower-case hex padded to four digits: vendor 0x1234 and device 0x5678 on PCI
// give pci\ven_1234&dev_5678.
std::string DefaultComponentId(const Device& d) {
  char buf[64];
  if (d.usb()) {
    std::snprintf(buf, sizeof buf, "usb\\vid_%04x&pid_%04x&rev_%04x", d.chip.vendorId, d.chip.deviceId,
                  d.chip.bcdDevice);
  } else {
    std::snprintf(buf, sizeof buf, "pci\\ven_%04x&dev_%04x", d.chip.vendorId, d.chip.deviceId);
  }
  return buf;
}

std::optional<std::uint32_t> HwOptionV2Of(const Device& d) {
  const RegistryKeys& r = d.chip.regkeys;
  // The flag tells a value set to none from one never set. Only the latter gets the default, which
  // is 0 for PCI and no value for USB.
  if (r.hwOptionV2Given) return r.hwOptionV2;
  return d.usb() ? std::nullopt : std::optional<std::uint32_t>(0u);
}

constexpr const char* kKeywordPrefix = "kw.";

long SetString(plat::HKEY key, const char16_t* name, const std::string& value) {
  std::u16string w = plat::Utf8ToUtf16(value);
  // REG_SZ data includes the terminator and its size is in bytes: "USB" is 4 units, so 8 bytes.
  w.push_back(0);
  return plat::RegSetValueExW(key, name, plat::REG_SZ, reinterpret_cast<const std::uint8_t*>(w.data()),
                              static_cast<std::uint32_t>(w.size() * 2));
}

long SetDword(plat::HKEY key, const char16_t* name, std::uint32_t value) {
  // REG_DWORD data is little-endian whatever the host: 0x12345678 goes out as 78 56 34 12.
  std::uint8_t b[4] = {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                       static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
  return plat::RegSetValueExW(key, name, plat::REG_DWORD, b, 4);
}

// "none" clears the value; false for a bad number.
bool ParseOptionalNumber(const std::string& value, std::optional<std::uint32_t>* out) {
  if (Lower(value) == "none") {
    out->reset();
    return true;
  }
  auto v = ParseNumber(value, 0xFFFFFFFFu);
  // A bad number leaves the earlier setting in place.
  if (!v) return false;
  *out = static_cast<std::uint32_t>(*v);
  return true;
}

std::string OptionalText(const std::optional<std::uint32_t>& v) {
  return v ? std::to_string(*v) : std::string("none");
}

constexpr const char16_t* kNetworkRoot =
    u"SYSTEM\\CurrentControlSet\\Control\\Network\\{4D36E972-E325-11CE-BFC1-08002BE10318}\\";
constexpr const char16_t* kEnumRoot = u"SYSTEM\\CurrentControlSet\\Enum\\";

std::optional<std::string> ConnNameOf(const Device& d) {
  const RegistryKeys& r = d.chip.regkeys;
  // An empty connName with the flag set means no name at all; without the flag, adapter 0 is
  // called "Ethernet 1".
  if (r.connNameGiven) return r.connName;
  return "Ethernet " + std::to_string(d.index + 1);
}

// The Connection key with the connection name and the WDF power-policy key,
// each written afresh.
long PublishHostKeys(const Device& d) {
  const RegistryKeys& r = d.chip.regkeys;
  const std::u16string conn = std::u16string(kNetworkRoot) + plat::Utf8ToUtf16(d.guid);
  // The whole key of this GUID goes first, so a name set to none leaves no Connection key behind.
  // The result is not checked, as the key need not exist yet.
  plat::RegDeleteTreeW(plat::HKEY_LOCAL_MACHINE, conn.c_str());
  long rc = 0;
  plat::HKEY key = nullptr;
  if (const auto name = ConnNameOf(d)) {
    rc = plat::RegCreateKeyExW(plat::HKEY_LOCAL_MACHINE, (conn + u"\\Connection").c_str(), &key);
    if (rc) return rc;
    rc = SetString(key, u"name", *name);
    // Closed before rc is looked at, so the handle is released on failure too.
    plat::RegCloseKey(key);
    if (rc) return rc;
  }
  const std::u16string wdf = std::u16string(kEnumRoot) + plat::Utf8ToUtf16(d.instanceId) +
                             u"\\Device Parameters\\WDF";
  // This comes before the test below so that clearing both settings also removes the key.
  plat::RegDeleteTreeW(plat::HKEY_LOCAL_MACHINE, wdf.c_str());
  if (!r.wdfIdle && !r.wdfWake) return 0;
  rc = plat::RegCreateKeyExW(plat::HKEY_LOCAL_MACHINE, wdf.c_str(), &key);
  if (rc) return rc;
  if (r.wdfIdle) rc = SetDword(key, u"IdleInWorkingState", *r.wdfIdle);
  if (!rc && r.wdfWake) rc = SetDword(key, u"WakeFromSleepState", *r.wdfWake);
  plat::RegCloseKey(key);
  return rc;
}

}  // namespace

// The result has three states: nullopt for a key that is not one of these, false with the error
// text for a bad value, and true once the setting is stored. Nothing is written to the registry
// here.
std::optional<bool> ApplyRegistryKey(Device& d, const std::string& key, const std::string& value, std::string* error) {
  RegistryKeys& r = d.chip.regkeys;
  if (key == "component_id") {
    r.componentId = value;
    return true;
  }
  if (key == "selective_suspend") {
    // Only the comparison with "none" ignores case; other text is kept exactly as given.
    if (Lower(value) == "none") r.selectiveSuspend.reset();
    else r.selectiveSuspend = value;
    return true;
  }
  // Searching backwards from position 0 can match only at the start, so this is a prefix test. A
  // bare "kw." names no keyword and ends as an unknown key.
  if (key.rfind(kKeywordPrefix, 0) == 0 && key.size() > 3) {
    const std::string name = key.substr(3);
    if (Lower(value) == "none") r.keywords.erase(name);
    else r.keywords[name] = value;
    return true;
  }
  if (key == "devnode") {
    const std::string v = Lower(value);
    if (v != "ok" && v != "fail" && v != "hidden") {
      *error = "devnode: expected ok, fail or hidden";
      return false;
    }
    r.devnode = v;
    return true;
  }
  if (key == "conn_name") {
    // Set for "none" as well, or ConnNameOf would bring the default name back.
    r.connNameGiven = true;
    if (Lower(value) == "none") r.connName.reset();
    else r.connName = value;
    return true;
  }
  if (key == "hw_option_v2") r.hwOptionV2Given = true;
  // The number settings differ only in their field, so a pointer to member lets one parse and one
  // error message serve them. If it is still null after the chain, the key is unknown.
  std::optional<std::uint32_t> RegistryKeys::*field = nullptr;
  if (key == "drv_option") field = &RegistryKeys::drvOption;
  else if (key == "hw_option") field = &RegistryKeys::hwOption;
  else if (key == "hw_option_v2") field = &RegistryKeys::hwOptionV2;
  else if (key == "hw_mode") field = &RegistryKeys::hwMode;
  else if (key == "wdf_idle") field = &RegistryKeys::wdfIdle;
  else if (key == "wdf_wake") field = &RegistryKeys::wdfWake;
  else if (key == "drv_mode") field = &RegistryKeys::drvMode;
  else if (key == "param_drv_option") field = &RegistryKeys::paramDrvOption;
  if (!field) return std::nullopt;
  if (!ParseOptionalNumber(value, &(r.*field))) {
    *error = key + ": expected a number or none";
    return false;
  }
  return true;
}

std::optional<std::string> GetRegistryKey(const Device& d, const std::string& key) {
  const RegistryKeys& r = d.chip.regkeys;
  if (key == "component_id") return r.componentId.value_or(DefaultComponentId(d));
  if (key == "selective_suspend") return r.selectiveSuspend.value_or("none");
  if (key == "drv_option") return OptionalText(r.drvOption);
  if (key == "drv_mode") return OptionalText(r.drvMode);
  if (key == "param_drv_option") return OptionalText(r.paramDrvOption);
  if (key == "hw_option") return OptionalText(r.hwOption);
  // Shows the value that would be published, default included, rather than the raw field.
  if (key == "hw_option_v2") return OptionalText(HwOptionV2Of(d));
  if (key == "hw_mode") return OptionalText(r.hwMode);
  if (key == "devnode") return r.devnode;
  if (key == "conn_name") return ConnNameOf(d).value_or("none");
  if (key == "wdf_idle") return OptionalText(r.wdfIdle);
  if (key == "wdf_wake") return OptionalText(r.wdfWake);
  if (key.rfind(kKeywordPrefix, 0) == 0 && key.size() > 3) {
    auto it = r.keywords.find(key.substr(3));
    return it == r.keywords.end() ? std::string("none") : it->second;
  }
  return std::nullopt;
}

// Stops at the first failure with the error text set. Keys already written, for this adapter or
// earlier ones, stay as they are.
bool PublishRegistryKeys(const std::vector<std::unique_ptr<Device>>& devices, std::string* error) {
  std::set<std::string> services;
  for (const auto& dp : devices) {
    const Device& d = *dp;
    const RegistryKeys& r = d.chip.regkeys;
    plat::HKEY key = nullptr;
    std::u16string path = std::u16string(kClassRoot) + plat::Utf8ToUtf16(d.driverKey);
    // Written afresh, so that a value set to none is gone.
    plat::RegDeleteTreeW(plat::HKEY_LOCAL_MACHINE, path.c_str());
    if (long rc = plat::RegCreateKeyExW(plat::HKEY_LOCAL_MACHINE, path.c_str(), &key)) {
      *error = "registry: cannot create the class key of adapter " + std::to_string(d.index) + " (" +
               std::to_string(rc) + ")";
      return false;
    }
    long rc = SetString(key, u"ComponentId", r.componentId.value_or(DefaultComponentId(d)));
    // From here on each write runs only while rc is 0, so the first failure code survives until
    // the key is closed and rc is tested.
    if (!rc) rc = SetString(key, u"DriverDesc", d.description);
    if (!rc) rc = SetString(key, u"DeviceInstanceID", d.instanceId);
    if (!rc) rc = SetString(key, u"NetCfgInstanceId", d.guid);
    if (!rc && r.selectiveSuspend) rc = SetString(key, u"*SelectiveSuspend", *r.selectiveSuspend);
    if (!rc && r.hwOption) rc = SetDword(key, u"HwOption", *r.hwOption);
    if (!rc && HwOptionV2Of(d)) rc = SetDword(key, u"HwOptionV2", *HwOptionV2Of(d));
    if (!rc && r.hwMode) rc = SetDword(key, u"HwMode", *r.hwMode);
    // Keywords come last, so one that shares its name with a value above replaces that value.
    for (const auto& [name, text] : r.keywords) {
      if (!rc) rc = SetString(key, plat::Utf8ToUtf16(name).c_str(), text);
    }
    plat::RegCloseKey(key);
    // Runs only after the class values succeeded; a failure in it is reported with the same
    // message.
    if (!rc) rc = PublishHostKeys(d);
    if (rc) {
      *error = "registry: cannot write the class values of adapter " + std::to_string(d.index);
      return false;
    }
    // Adapters can share a service. The first one in the list decides its values and later ones
    // skip this part. Names are compared in lower case because registry key names ignore case.
    if (d.service.empty() || !services.insert(Lower(d.service)).second) continue;
    path = std::u16string(kServicesRoot) + plat::Utf8ToUtf16(d.service);
    if (plat::RegCreateKeyExW(plat::HKEY_LOCAL_MACHINE, path.c_str(), &key)) {
      *error = "registry: cannot create the service key " + d.service;
      return false;
    }
    rc = 0;
    if (r.drvOption) rc = SetDword(key, u"DrvOption", *r.drvOption);
    if (!rc && r.drvMode) rc = SetDword(key, u"DrvMode", *r.drvMode);
    if (!rc && r.paramDrvOption) {
      plat::HKEY params = nullptr;
      // The subkey is opened relative to the service key, so that handle must stay open until this
      // is done. Its DrvOption is separate from the one set directly on the service key.
      rc = plat::RegCreateKeyExW(key, u"Parameters", &params);
      if (!rc) {
        rc = SetDword(params, u"DrvOption", *r.paramDrvOption);
        plat::RegCloseKey(params);
      }
    }
    plat::RegCloseKey(key);
    if (rc) {
      *error = "registry: cannot write the service values of " + d.service;
      return false;
    }
  }
  return true;
}

}  // namespace simdrv

#include "linkprobe/diag/registry_options.h"

#include <array>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "linkprobe/access/internal.h"
#include "linkprobe/diag/registry_values.h"
#include "platform/devprops.h"
#include "platform/registry.h"
#include "platform/system.h"

namespace {

using lpdiag::ReadDword;
using lpdiag::ReadText;
using lpdiag::WriteDword;

constexpr std::uint32_t kHwOptionBit = 0x20000000;
constexpr std::uint32_t kHwOptionPcieClear = 0x8000;
constexpr std::uint32_t kHwOptionPcieSet = 0x804010;
constexpr std::uint32_t kHwOptionV2Bit = 0x20000;
constexpr std::uint32_t kHwModeBit = 0x20000000;
constexpr std::uint32_t kDrvModeOn = 0x20000000;
// The Configuration Manager's device instance ID, in characters.
constexpr std::size_t kDeviceIdChars = 200;
constexpr std::size_t kPnpIdChars = std::size(Direct_ADAPTER_INFO{}.PnpInstanceId);

// A one-character REG_SZ value with its terminating zero: 4 bytes.
void WriteFlagText(plat::HKEY key, const char16_t* name, char16_t c) {
  const std::uint8_t b[4] = {static_cast<std::uint8_t>(c), 0, 0, 0};
  plat::RegSetValueExW(key, name, plat::REG_SZ, b, 4);
}

std::u16string RecordPnpId(const Direct_ADAPTER_INFO* adapter) {
  std::size_t n = 0;
  while (n < kPnpIdChars && adapter->PnpInstanceId[n] != 0) ++n;
  return std::u16string(adapter->PnpInstanceId, n);
}

enum class Walk { kGoOn, kStop };

// Calls `handle` with the open driver key of every present network-class
// device whose instance ID begins with the record's PnP instance ID (case
// counts), in enumeration order; the walk closes each key. Devices whose
// status, driver key or match text cannot be read are passed over. An empty
// PnP instance ID would match every device: nothing is handled then.
void WalkMatchingDriverKeys(const Direct_ADAPTER_INFO* adapter, bool printReadFailure,
                            const std::function<Walk(plat::HKEY)>& handle) {
  const std::u16string wanted = RecordPnpId(adapter);
  if (wanted.empty()) return;
  const std::vector<plat::NetClassDevice> devices = plat::GetPresentNetClassDevices();
  const bool windows7 = plat::IsWindowsVersionOrGreater(6, 1);
  for (const plat::NetClassDevice& device : devices) {
    std::uint32_t status = 0;
    if (plat::GetDevNodeStatus(device, &status) != plat::kCrSuccess) continue;
    if (status & plat::kDnNoShowInDm) continue;
    plat::HKEY key = nullptr;
    if (plat::OpenDeviceDriverKey(device, &key) != plat::kErrorSuccess) continue;
    std::u16string text;
    if (!ReadText(key, windows7 ? u"DeviceInstanceID" : u"ComponentId", &text)) {
      if (printReadFailure) std::printf("RegQueryValueEx (DeviceInstanceID) access failed!\n");
      plat::RegCloseKey(key);
      continue;
    }
    if (!windows7) {
      if (!device.instanceId || device.instanceId->size() > kDeviceIdChars) {
        plat::RegCloseKey(key);
        continue;
      }
      text = *device.instanceId;
    }
    if (text.compare(0, wanted.size(), wanted) != 0) {
      plat::RegCloseKey(key);
      continue;
    }
    const Walk next = handle(key);
    plat::RegCloseKey(key);
    if (next == Walk::kStop) break;
  }
}

// The power keywords by slot; where a slot lists several, the first that
// exists is used. Slot 2's name depends on the Windows version; for
// "*IdleRestriction" (inverted) "1" switches power saving off.
std::vector<std::pair<const char16_t*, bool>> SlotCandidates(int slot) {
  const bool vista = plat::IsWindowsVersionOrGreater(6, 0);
  switch (slot) {
    case 0: return {{u"EEE", false}};
    case 1: return {{u"*EEE", false}};
    case 2: return {{vista ? u"EnableGreenEthernet" : u"GreenEthernet", false}};
    case 3: return {{u"*RSS", false}};
    case 4: return {{u"*SelectiveSuspend", false}, {u"SelectiveSuspend", false}, {u"*IdleRestriction", true}};
    case 5: return {{u"LowGear", false}};
    default: return {{u"EnableExtraPowerSaving", false}, {u"PowerSavingMode", false}};
  }
}

// The slot's first existing keyword with its value; no name when none exists.
struct FoundKeyword {
  const char16_t* name = nullptr;
  bool inverted = false;
  std::u16string value;
};

FoundKeyword FindSlotKeyword(plat::HKEY key, int slot) {
  FoundKeyword found;
  for (const auto& [name, inverted] : SlotCandidates(slot)) {
    if (ReadText(key, name, &found.value)) {
      found.name = name;
      found.inverted = inverted;
      return found;
    }
  }
  return found;
}

void SetParametersValue(const char16_t* serviceName, const char16_t* valueName, std::uint32_t value,
                        bool* opened) {
  *opened = false;
  plat::HKEY key = nullptr;
  long rc = plat::kErrorFileNotFound;
  if (serviceName) {
    const std::u16string path =
        u"SYSTEM\\CurrentControlSet\\Services\\" + std::u16string(serviceName) + u"\\Parameters";
    rc = plat::RegOpenKeyExW(plat::HKEY_LOCAL_MACHINE, path.c_str(), &key);
  }
  if (rc != plat::kErrorSuccess) {
    std::printf("RegOpenKeyEx failed!\n");
    return;
  }
  WriteDword(key, valueName, value);
  plat::RegCloseKey(key);
  *opened = true;
}

}  // namespace

extern "C" {

std::int32_t Direct_API_SetHWOption(std::uint8_t enable, Direct_ADAPTER_INFO* adapter, HwOptionState* state) {
  if (!adapter || !state) return 0;
  state->Changed = 0;
  const bool pcie = adapter->BusType == qmdrv::kBusPcie;
  std::int32_t result = 0;
  WalkMatchingDriverKeys(adapter, true, [&](plat::HKEY key) {
    std::uint32_t value = 0;
    if (!ReadDword(key, u"HwOption", &value)) {
      std::printf("RegQueryValueEx (HwOption) access failed!\n");
      result = 0;
      return Walk::kStop;
    }
    state->HwOption = value;
    if (enable) {
      if (pcie) value = (value & ~kHwOptionPcieClear) | kHwOptionPcieSet;
      if (!(value & kHwOptionBit)) {
        value |= kHwOptionBit;
        state->Changed = 1;
      }
    } else {
      value &= ~kHwOptionBit;
      state->HwOption = value;
      state->Changed = 1;
    }
    WriteDword(key, u"HwOption", value);
    std::uint32_t v2 = 0;
    if (pcie && ReadDword(key, u"HwOptionV2", &v2)) {
      WriteDword(key, u"HwOptionV2", enable ? (v2 | kHwOptionV2Bit) : (v2 & ~kHwOptionV2Bit));
      state->Changed = 1;
    }
    result = 1;
    return Walk::kGoOn;
  });
  return result;
}

std::int32_t Direct_API_SetHWMode(std::uint8_t enable, Direct_ADAPTER_INFO* adapter) {
  if (!adapter) return 0;
  std::int32_t result = 0;
  WalkMatchingDriverKeys(adapter, true, [&](plat::HKEY key) {
    std::uint32_t value = 0;
    if (!ReadDword(key, u"HwMode", &value)) {
      std::printf("RegQueryValueEx (HwMode) access failed!\n");
      result = 0;
      return Walk::kStop;
    }
    WriteDword(key, u"HwMode", enable ? (value | kHwModeBit) : (value & ~kHwModeBit));
    result = 1;
    return Walk::kGoOn;
  });
  return result;
}

std::int32_t Direct_API_DisSS(std::uint8_t flag, const char16_t* serviceName) {
  bool opened = false;
  SetParametersValue(serviceName, u"DrvOption", flag ? 1u : 0u, &opened);
  return 0;
}

// The changed flag is set in both branches: after the write, and also when
// the Parameters key cannot be opened. A caller then runs its restore, which
// meets the same closed key and says so again; nothing is lost by that, while
// a flag left alone would hide that the mode was never switched.
std::int32_t Direct_API_SetDrvMode(std::uint8_t enable, const char16_t* serviceName, HwOptionState* state) {
  bool opened = false;
  SetParametersValue(serviceName, u"DrvMode", enable ? kDrvModeOn : 0u, &opened);
  if (state) state->Changed = 1;
  return 0;
}

std::int32_t Direct_API_PowerFuncOffLineqaOn(Direct_ADAPTER_INFO* adapter, PowerFuncState* state) {
  if (!adapter || !state) return 0;
  state->Changed = 0;
  std::int32_t result = 0;
  WalkMatchingDriverKeys(adapter, true, [&](plat::HKEY key) {
    state->Word = 0;
    for (int slot = 0; slot < kPowerSlots; ++slot) {
      state->Slot[slot] = kPowerSlotAbsent;
      const FoundKeyword kw = FindSlotKeyword(key, slot);
      if (!kw.name) continue;
      if (kw.inverted) {
        const bool wasZero = kw.value == u"0";
        state->Slot[slot] = wasZero ? kPowerSlotWasZero : kPowerSlotWasOne;
        if (wasZero) state->Changed = 1;
        WriteFlagText(key, kw.name, u'1');
      } else {
        const bool wasOne = kw.value == u"1";
        state->Slot[slot] = wasOne ? kPowerSlotWasOne : kPowerSlotWasZero;
        if (wasOne) state->Changed = 1;
        WriteFlagText(key, kw.name, u'0');
      }
    }
    result = 1;
    return Walk::kGoOn;
  });
  return result;
}

// A slot the power-off found without keyword (state 2) is left alone, in
// every slot, even when such a keyword exists by now.
std::int32_t Direct_API_RestorePowerFuncLineqaOff(Direct_ADAPTER_INFO* adapter, PowerFuncState* state) {
  if (!adapter || !state) return 0;
  state->Changed = 1;
  std::int32_t result = 0;
  WalkMatchingDriverKeys(adapter, false, [&](plat::HKEY key) {
    for (int slot = 0; slot < kPowerSlots; ++slot) {
      const std::uint8_t s = state->Slot[slot];
      if (s != kPowerSlotWasZero && s != kPowerSlotWasOne) continue;
      const FoundKeyword kw = FindSlotKeyword(key, slot);
      if (kw.name) WriteFlagText(key, kw.name, s == kPowerSlotWasOne ? u'1' : u'0');
    }
    result = 1;
    return Walk::kGoOn;
  });
  return result;
}

}  // extern "C"

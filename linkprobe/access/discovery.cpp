// Device discovery (the driver's objects in "\Device"), open and close, and the
// adapter information: the driver's answer completed from the properties of the
// network-class device that carries the adapter's name.
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "linkprobe/access/internal.h"
#include "platform/device_io.h"
#include "platform/devprops.h"
#include "platform/object_dir.h"
#include "platform/system.h"
#include "platform/utf16.h"

namespace linkprobe {
namespace {

constexpr std::u16string_view kPcieObjectPrefix = u"QuelMarCard";
constexpr std::u16string_view kUsbObjectPrefix = u"QuelMarUsbCard";
constexpr std::u16string_view kDeviceType = u"Device";
// The path written for each object: backslash, backslash, full stop,
// backslash, backslash, then the object name.
constexpr std::u16string_view kPathPrefix = u"\\\\.\\\\";
constexpr char16_t kDirectoryName[] = u"\\Device";
constexpr char kDirectoryNameNarrow[] = "\\Device";
constexpr std::uint32_t kDirectoryAccess = 0x20003;  // DIRECTORY_QUERY | DIRECTORY_TRAVERSE | READ_CONTROL
constexpr std::size_t kListingBytes = 131072;
constexpr int kMaxAdapters = 16;

constexpr std::uint16_t kUnknownLocation = 0xFFFF;

std::u16string_view View(const plat::UNICODE_STRING& s) {
  if (!s.Buffer) return {};
  return {s.Buffer, s.Length / sizeof(char16_t)};
}

bool StartsWith(std::u16string_view text, std::u16string_view prefix) {
  return text.size() >= prefix.size() && text.substr(0, prefix.size()) == prefix;
}

// A property as a C string: the text ends at its first NUL.
std::optional<std::u16string> AsText(const std::optional<std::u16string>& property) {
  if (!property) return std::nullopt;
  std::u16string text = *property;
  std::size_t nul = text.find(u'\0');
  if (nul != std::u16string::npos) text.resize(nul);
  return text;
}

// The device's name as the adapter record carries it: the friendly name, else
// the description; a trailing run of CR and LF becomes one LF; converted to
// 8-bit text no longer than the record's name field holds.
std::optional<std::string> DeviceName(const plat::NetClassDevice& device) {
  std::optional<std::u16string> text = AsText(device.friendlyName);
  if (!text) text = AsText(device.deviceDesc);
  if (!text) return std::nullopt;
  std::size_t end = text->size();
  while (end > 0 && ((*text)[end - 1] == u'\r' || (*text)[end - 1] == u'\n')) --end;
  if (end < text->size()) {
    text->resize(end);
    text->push_back(u'\n');
  }
  std::string narrow = plat::Utf16ToUtf8(*text);
  if (narrow.size() > qmdrv::info::kAdapterNameSize - 1) narrow.resize(qmdrv::info::kAdapterNameSize - 1);
  return narrow;
}

// The adapter name of the record, read within its field.
std::string AdapterName(const Direct_ADAPTER_INFO* adapter) {
  return std::string(adapter->AdapterName, plat::U8Length(adapter->AdapterName, sizeof adapter->AdapterName));
}

// The present network devices whose name is the adapter's, in enumeration
// order. A device with neither a friendly name nor a description cannot match
// and is passed over.
std::vector<plat::NetClassDevice> MatchingDevices(const Direct_ADAPTER_INFO* adapter) {
  std::vector<plat::NetClassDevice> matches;
  const std::string wanted = AdapterName(adapter);
  for (plat::NetClassDevice& device : plat::GetPresentNetClassDevices()) {
    std::optional<std::string> name = DeviceName(device);
    if (name && *name == wanted) matches.push_back(std::move(device));
  }
  return matches;
}

char16_t Upper(char16_t c) { return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c; }

bool EqualsIgnoringCase(std::u16string_view text, std::u16string_view tag) {
  if (text.size() != tag.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (Upper(text[i]) != Upper(tag[i])) return false;
  }
  return true;
}

// The decimal number that starts at `from`; nothing when there is no digit or
// the number does not fit 16 bits.
std::optional<std::uint16_t> DecimalAt(std::u16string_view text, std::size_t from) {
  std::uint32_t value = 0;
  std::size_t i = from;
  while (i < text.size() && text[i] >= u'0' && text[i] <= u'9') {
    value = value * 10 + static_cast<std::uint32_t>(text[i] - u'0');
    if (value > 0xFFFF) return std::nullopt;
    ++i;
  }
  if (i == from) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

struct PortAndHub {
  std::uint16_t port;
  std::uint16_t hub;
};

// "Port_#dddd.Hub_#dddd", tags in any case; the digits after each tag.
std::optional<PortAndHub> ParseLocation(std::u16string_view text) {
  constexpr std::u16string_view kPortTag = u"Port_#";
  constexpr std::u16string_view kHubTag = u".Hub_#";
  constexpr std::size_t kHubTagAt = 10;
  if (text.size() < 20) return std::nullopt;
  if (!EqualsIgnoringCase(text.substr(0, kPortTag.size()), kPortTag)) return std::nullopt;
  if (!EqualsIgnoringCase(text.substr(kHubTagAt, kHubTag.size()), kHubTag)) return std::nullopt;
  std::optional<std::uint16_t> port = DecimalAt(text, kPortTag.size());
  std::optional<std::uint16_t> hub = DecimalAt(text, kHubTagAt + kHubTag.size());
  if (!port || !hub) return std::nullopt;
  return PortAndHub{*port, *hub};
}

void SetPortAndHub(Direct_ADAPTER_INFO* adapter, std::uint16_t port, std::uint16_t hub) {
  adapter->Location.Usb.Port = port;
  adapter->Location.Usb.Hub = hub;
}

// Version 1 and Ex: the record itself goes to the driver and comes back.
int AdapterInfoV1(Direct_ADAPTER_INFO_V2* extended, Direct_ADAPTER_INFO* adapter, const char* name) {
  if (!adapter || adapter->DeviceHandle == INVALID_HANDLE_VALUE) return 0;
  const HANDLE handle = adapter->DeviceHandle;
  const std::uint16_t busType = adapter->BusType;
  char16_t path[std::size(adapter->DevicePath)];
  std::memcpy(path, adapter->DevicePath, sizeof path);

  IoResult r = SendRequest(handle, qmdrv::kIoctlAdapterInfo, reinterpret_cast<std::uint8_t*>(adapter),
                           static_cast<std::uint32_t>(qmdrv::info::kSize), true);
  if (r.kind == IoResult::kFailedAtOnce) {
    std::printf("%s: ErrorCode=%d\n", name, static_cast<int>(r.error));
    return 0;
  }
  if (r.kind == IoResult::kCompleted) {
    // The answer is untrusted: the fields that identify the adapter stay ours.
    adapter->DeviceHandle = handle;
    adapter->BusType = busType;
    std::memcpy(adapter->DevicePath, path, sizeof path);
  }
  if (r.bytes != qmdrv::info::kSize) {
    std::printf("Error (BytesReturned=%d, size of Direct_ADAPTER_INFO=%d)\n", static_cast<int>(r.bytes),
                static_cast<int>(qmdrv::info::kSize));
    return 0;
  }
  if (Direct_GetFullPnpId2CoFriName(adapter) != 1) {
    std::printf("Get full PnP ID failed\n");
    return 0;
  }
  if (IsUsb(adapter)) {
    if (extended) {
      if (Direct_GetUSBDrvInstanceInfo(extended) != 1) {
        std::printf("Get USB Drv Instance Info failed\n");
        return 0;
      }
    } else if (Direct_GetUSBPortAndHubNo(adapter) != 1) {
      std::printf("Get USB port and HUB number failed\n");
    }
  }
  return 1;
}

}  // namespace
}  // namespace linkprobe

using namespace linkprobe;

extern "C" {

int Direct_API_GetIODeviceObject(Direct_ADAPTER_INFO* list, int* count) {
  if (count) *count = 0;
  if (!list || !count) return 0;

  const plat::NtDirectoryApi* api = nullptr;
  std::uint32_t loadError = 0;
  switch (plat::LoadNtDirectoryApi(&api, &loadError)) {
    case plat::NtdllLoad::kModuleMissing:
      std::printf("Error %u loading ntdll.dll\n", loadError);
      return 0;
    case plat::NtdllLoad::kEntryPointMissing:
      std::printf("GetProcAddress() failed loading native APIs from NtDll.dll\n");
      return 0;
    case plat::NtdllLoad::kOk:
      break;
  }
  if (!api) return 0;

  // 8-byte units: the listing holds records with pointers.
  std::vector<std::uint64_t> listing(kListingBytes / sizeof(std::uint64_t), 0);

  plat::UNICODE_STRING directoryName;
  api->RtlInitUnicodeString(&directoryName, kDirectoryName);
  plat::OBJECT_ATTRIBUTES attributes;
  attributes.RootDirectory = nullptr;
  attributes.ObjectName = &directoryName;
  attributes.Attributes = plat::kObjCaseInsensitive;
  HANDLE directory = nullptr;
  NTSTATUS status = api->NtOpenDirectoryObject(&directory, kDirectoryAccess, &attributes);
  if (status < 0) {
    std::printf("- Error %08x opening object %s with access %08x, Win32 error %u", static_cast<unsigned>(status),
                kDirectoryNameNarrow, kDirectoryAccess, plat::LsaNtStatusToWinError(status));
    return 0;
  }

  std::uint32_t context = 0;
  std::uint32_t returned = 0;
  status = api->NtQueryDirectoryObject(directory, listing.data(), static_cast<std::uint32_t>(kListingBytes), false,
                                       true, &context, &returned);
  api->NtClose(directory);
  // A listing that did not fit (more entries waiting) counts as a failure too.
  if (status != ntstatus::kSuccess) return 0;

  const auto* entries = reinterpret_cast<const plat::OBJECT_DIRECTORY_INFORMATION*>(listing.data());
  const std::size_t maxEntries = kListingBytes / sizeof(plat::OBJECT_DIRECTORY_INFORMATION);
  int found = 0;
  for (std::size_t i = 0; i < maxEntries && found < kMaxAdapters; ++i) {
    std::u16string_view name = View(entries[i].Name);
    if (name.empty()) break;
    if (!StartsWith(View(entries[i].TypeName), kDeviceType)) continue;
    std::uint16_t busType = 0;
    if (StartsWith(name, kPcieObjectPrefix) && name.size() > kPcieObjectPrefix.size()) {
      busType = qmdrv::kBusPcie;
    } else if (StartsWith(name, kUsbObjectPrefix) && name.size() > kUsbObjectPrefix.size()) {
      busType = qmdrv::kBusUsb;
    } else {
      continue;
    }
    // A name whose path and terminator do not fit the path field is passed over.
    Direct_ADAPTER_INFO& entry = list[found];
    if (kPathPrefix.size() + name.size() + 1 > std::size(entry.DevicePath)) continue;
    std::memcpy(entry.DevicePath, kPathPrefix.data(), kPathPrefix.size() * sizeof(char16_t));
    std::memcpy(entry.DevicePath + kPathPrefix.size(), name.data(), name.size() * sizeof(char16_t));
    entry.DevicePath[kPathPrefix.size() + name.size()] = u'\0';
    entry.BusType = busType;
    ++found;
  }
  *count = found;
  return found >= 1 ? 1 : 0;
}

HANDLE Direct_API_Open(const char16_t* devicePath) {
  HANDLE handle = plat::CreateFileW(devicePath);
  if (handle == INVALID_HANDLE_VALUE) {
    std::printf("%s: ErrorCode=%d\n", "Direct_API_Open", static_cast<int>(plat::GetLastError()));
  }
  return handle;
}

int Direct_API_Close(HANDLE device) {
  if (device != INVALID_HANDLE_VALUE) plat::CloseHandle(device);
  return 1;
}

int Direct_API_GetAdapterInfo(Direct_ADAPTER_INFO* adapter) {
  return AdapterInfoV1(nullptr, adapter, "Direct_API_GetAdapterInfo");
}

int Direct_API_GetAdapterInfoEx(Direct_ADAPTER_INFO_V2* adapter) {
  if (!adapter) return 0;
  return AdapterInfoV1(adapter, &adapter->Info, "Direct_API_GetAdapterInfoEx");
}

int Direct_API_GetAdapterInfoV2(Direct_ADAPTER_INFO_V2* adapter) {
  if (!adapter || adapter->Info.DeviceHandle == INVALID_HANDLE_VALUE) return 0;
  Direct_ADAPTER_INFO& info = adapter->Info;
  std::vector<std::uint8_t> answer(qmdrv::info::kV2Size, 0);
  const std::uint32_t code = IsUsb(&info) ? qmdrv::kIoctlAdapterInfoV2Usb : qmdrv::kIoctlAdapterInfoV2Pcie;
  IoResult r = SendRequest(info.DeviceHandle, code, answer.data(), static_cast<std::uint32_t>(answer.size()), true);
  if (r.kind == IoResult::kFailedAtOnce) {
    std::printf("%s: ErrorCode=%d\n", "Direct_API_GetAdapterInfoV2", static_cast<int>(r.error));
    return 0;
  }
  if (r.kind == IoResult::kWaitFailed) return 0;

  std::memcpy(answer.data() + qmdrv::info::kHandle, &info.DeviceHandle, sizeof info.DeviceHandle);
  std::memcpy(answer.data() + qmdrv::info::kDevicePath, info.DevicePath, sizeof info.DevicePath);
  std::memcpy(answer.data() + qmdrv::info::kBusType, &info.BusType, sizeof info.BusType);
  std::memcpy(adapter, answer.data(), answer.size());

  if (Direct_GetFullPnpId2CoFriName(&info) != 1) {
    std::printf("Get full PnP ID failed\n");
    return 0;
  }
  if (IsUsb(&info) && Direct_GetUSBPortAndHubNo(&info) != 1) {
    std::printf("Get USB port and HUB number failed\n");
  }
  return 1;
}

int Direct_GetFullPnpId2CoFriName(Direct_ADAPTER_INFO* adapter) {
  if (!adapter) return 0;
  // From Windows 6.1 on the driver's answer carries the ID.
  if (plat::IsWindowsVersionOrGreater(6, 1)) return 1;
  for (const plat::NetClassDevice& device : MatchingDevices(adapter)) {
    std::optional<std::u16string> id = AsText(device.instanceId);
    // An ID that does not fit the field (with its terminator) is a failed read.
    if (!id || id->size() >= std::size(adapter->PnpInstanceId)) continue;
    plat::CopyToField(adapter->PnpInstanceId, std::size(adapter->PnpInstanceId), *id);
    return 1;
  }
  return 0;
}

int Direct_GetUSBPortAndHubNo(Direct_ADAPTER_INFO* adapter) {
  if (!adapter) return 0;
  if (!plat::IsWindowsVersionOrGreater(6, 0)) return 1;
  SetPortAndHub(adapter, kUnknownLocation, kUnknownLocation);
  std::vector<plat::NetClassDevice> matches = MatchingDevices(adapter);
  if (matches.empty()) return 0;
  std::optional<std::u16string> location = AsText(matches.front().location);
  if (!location) return 0;
  std::optional<PortAndHub> parsed = ParseLocation(*location);
  if (!parsed) {
    SetPortAndHub(adapter, 0, 0);
    return 0;
  }
  SetPortAndHub(adapter, parsed->port, parsed->hub);
  return 1;
}

int Direct_GetUSBDrvInstanceInfo(Direct_ADAPTER_INFO_V2* adapter) {
  if (!adapter) return 0;
  Direct_ADAPTER_INFO& info = adapter->Info;
  if (!plat::IsWindowsVersionOrGreater(6, 0)) return 1;
  SetPortAndHub(&info, kUnknownLocation, kUnknownLocation);
  std::vector<plat::NetClassDevice> matches = MatchingDevices(&info);
  if (matches.empty()) return 0;
  const plat::NetClassDevice& device = matches.front();
  std::optional<std::u16string> location = AsText(device.location);
  if (!location) return 0;
  std::optional<PortAndHub> parsed = ParseLocation(*location);
  SetPortAndHub(&info, parsed ? parsed->port : 0, parsed ? parsed->hub : 0);

  // Names that do not fit their fields with a terminator fail the lookup.
  std::optional<std::u16string> service = AsText(device.service);
  if (!service || service->size() >= std::size(adapter->ServiceName)) return 0;
  plat::CopyToField(adapter->ServiceName, std::size(adapter->ServiceName), *service);
  std::optional<std::u16string> driverKey = AsText(device.driverKey);
  if (!driverKey || driverKey->size() >= std::size(adapter->DriverKeyName)) return 0;
  plat::CopyToField(adapter->DriverKeyName, std::size(adapter->DriverKeyName), *driverKey);
  return 1;
}

int Direct_API_GetStatistics(Direct_ADAPTER_INFO* adapter, std::uint8_t* statistics) {
  if (!statistics) return 0;
  std::uint8_t answer[qmdrv::kNdisStatisticsSize] = {};
  if (!Query(adapter, qmdrv::kOidGenStatistics, answer, static_cast<int>(sizeof answer))) return 0;
  std::memcpy(statistics, answer, sizeof answer);
  return 1;
}

int Direct_IsNetCxDriver(Direct_ADAPTER_INFO* adapter) {
  std::uint8_t payload[4] = {};
  if (!Query(adapter, qmdrv::kOidDriverFeatures, payload, 4)) return 0;
  return (GetU32(payload) & qmdrv::kDriverFeatureNetCx) ? 1 : 0;
}

}  // extern "C"

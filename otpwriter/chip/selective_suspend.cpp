/*
 * Turns off USB selective suspend through the registry, and restarts a network adapter and waits
 * until Windows reports it back. One path walks the network class subkeys and matches their
 * ComponentId against a fixed table. The other opens the service key of each distinct driver and
 * sets a bit in DrvOption. Both return 1 when they changed no value, and 0 after a change as well
 * as after an error that ended them early. The service names come from a list in the request
 * record that is rebuilt on each call. The restart runs an external devcon program and then polls
 * WMI for the adapter's connection state.
 */
#include "otpwriter/chip/selective_suspend.h"

#include <cstring>
#include <string>

#include "otpwriter/chip/devctl_util.h"
#include "otpwriter/core/adapters.h"
#include "platform/device_io.h"
#include "platform/host.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/system.h"
#include "platform/utf16.h"
#include "platform/wmi.h"

namespace otp {
namespace {

using devctl::InfoV2;
using devctl::Nic;

// The device setup class of network adapters; its numbered subkeys each hold one installed
// adapter's driver settings.
constexpr const char16_t* kNetClassKey =
    u"SYSTEM\\CurrentControlSet\\Control\\Class\\{4D36E972-E325-11CE-BFC1-08002BE10318}";
// Ends with a backslash, so a service name can be appended directly.
constexpr const char16_t* kServicesKey = u"SYSTEM\\CurrentControlSet\\Services\\";
// The registry's limit for a key name in characters; buffers add one for the terminator.
constexpr std::uint32_t kMaxKeyName = 255;
// Counts bytes, not characters: 256 bytes hold 128 UTF-16 units including the terminator.
constexpr std::uint32_t kComponentIdBytes = 256;
// 120 waits of 5000 ms give the restart at most ten minutes.
constexpr int kDevconWaits = 120;
constexpr std::uint32_t kDevconWaitMs = 5000;
constexpr int kConnectSleeps = 31;
constexpr std::uint32_t kConnectGapMs = 500;
// With 2000 ms after each failed attempt, COM start-up can take 20 seconds before it is given up.
constexpr int kComAttempts = 10;
constexpr std::uint32_t kComRetryMs = 2000;
constexpr std::size_t kEscapedIdChars = 500;
constexpr std::size_t kParameterChars = 255;

// The maker's and its customers' USB adapters, as prefixes of the class
// subkeys' ComponentId (compared without regard to case).
constexpr const char16_t* kSelectiveSuspendIds[63] = {
    u"USB\\VID_3F1D&PID_7350", u"USB\\VID_3F1D&PID_7351", u"USB\\VID_3F1D&PID_7352", u"USB\\VID_3F1D&PID_7353",
    u"USB\\VID_3F1D&PID_7310", u"USB\\VID_3F1D&PID_7311", u"USB\\VID_3F1D&PID_7320", u"USB\\VID_3F1D&PID_7321",
    u"USB\\VID_3F1D&PID_7322", u"USB\\VID_3F1D&PID_7323", u"USB\\VID_3F1D&PID_7324", u"USB\\VID_3F1D&PID_7325",
    u"USB\\VID_3F1D&PID_7330", u"USB\\VID_3F1D&PID_7331", u"USB\\VID_3F1D&PID_7332", u"USB\\VID_3F1D&PID_7333",
    u"USB\\VID_3F1D&PID_7360", u"USB\\VID_3F1D&PID_7361", u"USB\\VID_3F1D&PID_7370", u"USB\\VID_3F1D&PID_7371",
    u"USB\\VID_3F1D&PID_7380", u"USB\\VID_3F1D&PID_7381", u"USB\\VID_3F1D&PID_7385", u"USB\\VID_3F1D&PID_7390",
    u"USB\\VID_3F1D&PID_7391", u"USB\\VID_3F1D&PID_7410", u"USB\\VID_3F1D&PID_7411", u"USB\\VID_3F1D&PID_7500",
    u"USB\\VID_3F1D&PID_7600", u"USB\\VID_3F1D&PID_8050", u"USB\\VID_3F1D&PID_8051", u"USB\\VID_3F1D&PID_8052",
    u"USB\\VID_4A21&PID_0101", u"USB\\VID_4A21&PID_0102", u"USB\\VID_4A21&PID_0103", u"USB\\VID_4A21&PID_0201",
    u"USB\\VID_4A21&PID_0202", u"USB\\VID_5B07&PID_A001", u"USB\\VID_5B07&PID_A002", u"USB\\VID_5B07&PID_A003",
    u"USB\\VID_5B07&PID_A010", u"USB\\VID_5B07&PID_A011", u"USB\\VID_6C33&PID_1350", u"USB\\VID_6C33&PID_1320",
    u"USB\\VID_6C33&PID_1330", u"USB\\VID_6C33&PID_1331", u"USB\\VID_7D18&PID_0E50", u"USB\\VID_7D18&PID_0E51",
    u"USB\\VID_7D18&PID_0E52", u"USB\\VID_7D18&PID_0E60", u"USB\\VID_8E42&PID_2001", u"USB\\VID_8E42&PID_2002",
    u"USB\\VID_8E42&PID_2010", u"USB\\VID_8E42&PID_2011", u"USB\\VID_9F60&PID_0730", u"USB\\VID_9F60&PID_0732",
    u"USB\\VID_9F60&PID_0733", u"USB\\VID_AB15&PID_5501", u"USB\\VID_AB15&PID_5502", u"USB\\VID_AB15&PID_5503",
    u"USB\\VID_BC2E&PID_0C01", u"USB\\VID_BC2E&PID_0C02", u"USB\\VID_BC2E&PID_0C03",
};

// Folds ASCII letters only, which is enough for hardware IDs and does not depend on the locale.
char16_t Fold(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c; }

// A prefix is enough because a ComponentId can go on after the product ID. For example,
// "usb\vid_3f1d&pid_7350&rev_3000" matches the table's first entry.
bool PrefixFolded(std::u16string_view text, std::u16string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (Fold(text[i]) != Fold(prefix[i])) return false;
  return true;
}

std::string Narrow(std::u16string_view s) { return plat::Utf16ToUtf8(s); }

// A REG_SZ value as text (at most `maxBytes`); false when absent.
bool ReadString(plat::HKEY key, const char16_t* name, std::uint32_t maxBytes, std::u16string* out, long* rc) {
  std::vector<std::uint8_t> buf(maxBytes, 0);
  std::uint32_t size = maxBytes;
  std::uint32_t type = 0;
  *rc = plat::RegQueryValueExW(key, name, &type, buf.data(), &size);
  // A value larger than the buffer fails here too, with the registry's more-data code, so it
  // counts as absent instead of being cut short.
  if (*rc != plat::kErrorSuccess) return false;
  out->clear();
  // Builds each character from two little-endian bytes. The i + 1 bound drops an odd last byte,
  // and the break at zero copes with data stored with or without its terminator.
  for (std::uint32_t i = 0; i + 1 < size; i += 2) {
    char16_t c = static_cast<char16_t>(buf[i] | buf[i + 1] << 8);
    if (c == 0) break;
    out->push_back(c);
  }
  return true;
}

// Accepts a value of exactly four bytes and assembles it low byte first. On failure *value keeps
// what the caller put there.
bool ReadDword(plat::HKEY key, const char16_t* name, std::uint32_t* value) {
  std::uint8_t b[4] = {};
  std::uint32_t size = 4;
  std::uint32_t type = 0;
  if (plat::RegQueryValueExW(key, name, &type, b, &size) != plat::kErrorSuccess || size != 4) return false;
  *value = static_cast<std::uint32_t>(b[0] | b[1] << 8 | b[2] << 16) | static_cast<std::uint32_t>(b[3]) << 24;
  return true;
}

// DrvOption bit 0 set unless DrvMode is 1. 1 unchanged, 0 changed, -1 failed.
int DisableByDrvOption(QmIoRequest* io, plat::HKEY key, const char* setText, long* rc) {
  std::uint32_t mode = 0;
  if (ReadDword(key, u"DrvMode", &mode) && mode == 1) return 1;
  std::uint32_t option = 0;
  // A missing DrvOption is left missing: the bit is added only to a value the driver already has.
  // A bit that is already set needs no write.
  if (!ReadDword(key, u"DrvOption", &option) || (option & 1u)) return 1;
  option |= 1u;
  // REG_DWORD data is little-endian: an option of 0x10 becomes 0x11 and is stored as 11 00 00 00.
  // The other bits are kept as read.
  std::uint8_t b[4] = {static_cast<std::uint8_t>(option), static_cast<std::uint8_t>(option >> 8),
                       static_cast<std::uint8_t>(option >> 16), static_cast<std::uint8_t>(option >> 24)};
  *rc = plat::RegSetValueExW(key, u"DrvOption", plat::REG_DWORD, b, 4);
  if (*rc != plat::kErrorSuccess) return -1;
  Say(io, kMsgTrace, setText, option);
  return 0;
}

}  // namespace

std::size_t SelectiveSuspendIdCount() { return std::size(kSelectiveSuspendIds); }
// An index past the end gives null, so a caller can walk the table without knowing its size.
const char16_t* SelectiveSuspendId(std::size_t i) { return i < std::size(kSelectiveSuspendIds) ? kSelectiveSuspendIds[i] : nullptr; }

// Picks the devcon build for the given processor architecture; a value not listed falls back to
// the 32-bit program.
const char16_t* DevconFileName(std::uint16_t arch) {
  switch (arch) {
    case plat::kProcessorArchitectureArm64: return u"devconARM64.exe";
    case plat::kProcessorArchitectureArm: return u"devconARM32.exe";
    case plat::kProcessorArchitectureAmd64: return u"devcon64.exe";
    default: return u"devcon32.exe";
  }
}

// Sets *SelectiveSuspend from "1" to "0" for the listed USB adapters. Returns 0 when the class key
// cannot be opened or queried, or when an entry was found switched on; otherwise 1. Trouble with a
// single subkey only skips that subkey.
std::uint32_t DisableSelectiveSuspendOld(QmIoRequest* io) {
  plat::HKEY cls = nullptr;
  long rc = plat::RegOpenKeyExW(plat::HKEY_LOCAL_MACHINE, kNetClassKey, &cls);
  if (rc != plat::kErrorSuccess) {
    Say(io, kMsgNormal, "Error RegOpenKey DRIVER_KEY!!! retCode = %x\n", static_cast<unsigned>(rc));
    return 0;
  }
  std::uint32_t subKeys = 0;
  rc = plat::RegQueryInfoKeyW(cls, &subKeys, nullptr);
  if (rc != plat::kErrorSuccess) {
    SayColored(io, kMsgNormal, kColorError, "Error RegQueryInfoKey DRIVER_KEY!!! retCode = %x\n", static_cast<unsigned>(rc));
    plat::RegCloseKey(cls);
    return 0;
  }
  Say(io, kMsgTrace, "cSubKeys = %d\n", static_cast<int>(subKeys));
  std::uint32_t result = 1;
  // Enumerating by index stays valid during the loop because only values are written; no subkey is
  // added or removed.
  for (std::uint32_t i = 0; i < subKeys; ++i) {
    char16_t name[kMaxKeyName + 1] = {};
    std::uint32_t chars = kMaxKeyName + 1;
    rc = plat::RegEnumKeyExW(cls, i, name, &chars);
    if (rc != plat::kErrorSuccess) {
      Say(io, kMsgTrace, "(%d) Can not Enum. retCode = %x\n", static_cast<int>(i + 1), static_cast<unsigned>(rc));
      continue;
    }
    const std::string narrow = Narrow(name);
    Say(io, kMsgTrace, "(%d) %s\n", static_cast<int>(i + 1), narrow.c_str());
    plat::HKEY sub = nullptr;
    rc = plat::RegOpenKeyExW(cls, name, &sub);
    if (rc != plat::kErrorSuccess) {
      Say(io, kMsgTrace, "Can not Open %s. retCode = %x\n", narrow.c_str(), static_cast<unsigned>(rc));
      continue;
    }
    std::u16string component;
    if (!ReadString(sub, u"ComponentId", kComponentIdBytes, &component, &rc)) {
      Say(io, kMsgTrace, "Can not find ComponentId. retCode = %x\n", static_cast<unsigned>(rc));
      plat::RegCloseKey(sub);
      continue;
    }
    for (const char16_t* id : kSelectiveSuspendIds) {
      if (!PrefixFolded(component, id)) continue;
      std::u16string current;
      long qrc = 0;
      // The setting is stored as text, so it is compared with the string "1". An entry without the
      // value, or with another text, is left alone.
      if (ReadString(sub, u"*SelectiveSuspend", kComponentIdBytes, &current, &qrc) && current == u"1") {
        Say(io, kMsgTrace, "Disable SelectiveSuspend...\n");
        static const char16_t kOff[] = u"0";
        // sizeof counts the terminator as well, so four bytes are written, as REG_SZ data should
        // include its closing zero.
        long src = plat::RegSetValueExW(sub, u"*SelectiveSuspend", plat::REG_SZ,
                                        reinterpret_cast<const std::uint8_t*>(kOff), sizeof kOff);
        result = 0;
        if (src != plat::kErrorSuccess)
          SayColored(io, kMsgNormal, kColorError, "Error RegSetValue SelectiveSuspend!!! retCode = %x \n",
                     static_cast<unsigned>(src));
      }
      // One match settles the subkey; further table entries could only repeat the same work.
      break;
    }
    plat::RegCloseKey(sub);
  }
  plat::RegCloseKey(cls);
  return result;
}

// Collects the distinct driver service names of the first adapterCount adapters into
// io->DrvService. Three adapters using services A, B and A give two entries. It is all or nothing:
// one adapter without a name makes the result 0 and leaves both counts at zero, even if names were
// already copied.
int GetDriverServiceNameEx(QmIoRequest* io, std::uint32_t adapterCount, std::uint32_t* entries) {
  std::memset(io->DrvService, 0, sizeof io->DrvService);
  io->DrvServiceCount = 0;
  *entries = 0;
  auto fail = [&]() {
    *entries = 0;
    SayColored(io, kMsgNormal, kColorError, "Get driver service name fail!!!\n");
    return 0;
  };
  if (adapterCount == 0) {
    Say(io, kMsgNormal, "Invalid adapater num %d.\n", 0);
    return fail();
  }
  std::uint32_t n = 0;
  for (std::uint32_t i = 0; i < adapterCount && i < kMaxAdapters; ++i) {
    const char16_t* service = InfoV2(&io->Adapter[i])->ServiceName;
    // Takes at most 31 characters, which leaves room for the terminator written at index len
    // below.
    const std::size_t len = plat::U16Length(service, 31);
    if (len == 0) {
      Say(io, kMsgNormal, "Adapter %d Cannot find driver service name.\n", static_cast<int>(i));
      return fail();
    }
    bool known = false;
    // The stored names are read up to their terminator, so each must be terminated before the next
    // adapter is compared.
    for (std::uint32_t k = 0; k < n && !known; ++k)
      known = std::u16string_view(io->DrvService[k].ServiceName) == std::u16string_view(service, len);
    if (known) continue;
    std::copy(service, service + len, io->DrvService[n].ServiceName);
    io->DrvService[n].ServiceName[len] = 0;
    ++n;
  }
  // Published only after the whole loop succeeded; until then the record's count stays at the zero
  // set on entry.
  io->DrvServiceCount = n;
  *entries = n;
  return 1;
}

// Rebuilds the shared list and copies it out as UTF-8, returning how many names were written.
// Names beyond capacity are dropped, and snprintf cuts a name to 63 bytes plus the terminator.
std::uint32_t DriverServiceNamesForListing(QmIoRequest* io, char (*names)[64], std::uint32_t capacity) {
  std::uint32_t n = 0;
  if (!GetDriverServiceNameEx(io, io->NicCount, &n)) return 0;
  n = std::min(n, capacity);
  for (std::uint32_t i = 0; i < n; ++i) {
    const std::string s = Narrow(io->DrvService[i].ServiceName);
    std::snprintf(names[i], 64, "%s", s.c_str());
  }
  return n;
}

// Sets bit 0 of DrvOption in each driver's service key and in its Parameters subkey. Other OsCode
// values than 6 to 8 return 1 untouched. A failed write or key query stops the run with 0, but
// drivers handled earlier keep their change.
std::uint32_t DisableSelectiveSuspendByDrvOptionEx(QmIoRequest* io) {
  if (io->OsCode < 6 || io->OsCode > 8) return 1;
  std::uint32_t count = 0;
  if (!GetDriverServiceNameEx(io, io->NicCount, &count)) {
    Say(io, kMsgNormal, "Skip disabling Selective Suspend by DrvOption.\n");
    // Without names the loop below does not run and the function returns 1, so a failed lookup is
    // not an error here.
    count = 0;
  }
  Say(io, kMsgTrace, "Count = %d\n", static_cast<int>(count));
  std::uint32_t result = 1;
  for (std::uint32_t i = 0; i < count; ++i) {
    Say(io, kMsgTrace, "i = %d\n", static_cast<int>(i));
    const std::u16string name = io->DrvService[i].ServiceName;
    const std::string narrow = Narrow(name);
    // The search is case-sensitive and matches "cx" anywhere in the name, not just at its start.
    if (name.find(u"cx") != std::u16string::npos) {
      Say(io, kMsgTrace, "ServiceName = %s. Skip disabling SS.\n", narrow.c_str());
      continue;
    }
    const std::u16string path = std::u16string(kServicesKey) + name;
    Say(io, kMsgTrace, "ServiceKey = %s\n", Narrow(path).c_str());
    plat::HKEY key = nullptr;
    long rc = plat::RegOpenKeyExW(plat::HKEY_LOCAL_MACHINE, path.c_str(), &key);
    if (rc != plat::kErrorSuccess) {
      devctl::SayPair(io, kMsgTrace, "Can not Open Driver Service Key!!! i = %d, retCode = %x\n",
                      "Can not Open Driver Service Key!!! i= %d, retCode = %x\n", static_cast<int>(i),
                      static_cast<unsigned>(rc));
      continue;
    }
    int r = DisableByDrvOption(io, key, "Set KeyValue1 = %X\n", &rc);
    if (r < 0) {
      SayColored(io, kMsgNormal, kColorError,
                 "Error Setting DrvOption Value to disable selective suspend!!! i = %d, retCode = %x \n",
                 static_cast<int>(i), static_cast<unsigned>(rc));
      plat::RegCloseKey(key);
      return 0;
    }
    // One change is enough to turn the result to 0; a later unchanged driver does not turn it
    // back.
    if (r == 0) result = 0;
    std::uint32_t subKeys = 0;
    rc = plat::RegQueryInfoKeyW(key, &subKeys, nullptr);
    if (rc != plat::kErrorSuccess) {
      SayColored(io, kMsgNormal, kColorError, "Error Querying Driver Service Key Info!!! i = %d, retCode = %x\n",
                 static_cast<int>(i), static_cast<unsigned>(rc));
      plat::RegCloseKey(key);
      return 0;
    }
    Say(io, kMsgTrace, "cSubKeys = %d\n", static_cast<int>(subKeys));
    plat::HKEY params = nullptr;
    // Parameters is optional: when it is absent or cannot be opened, the service key alone counts.
    if (subKeys > 0 && plat::RegOpenKeyExW(key, u"Parameters", &params) == plat::kErrorSuccess) {
      Say(io, kMsgTrace, "OpenSubKey = %s\n", "Parameters");
      r = DisableByDrvOption(io, params, "Set KeyValue2 = %X\n", &rc);
      plat::RegCloseKey(params);
      if (r < 0) {
        SayColored(io, kMsgNormal, kColorError,
                   "Error Setting DrvOption Value under service Parameters to disable selective suspend!!! i = %d, "
                   "retCode = %x \n",
                   static_cast<int>(i), static_cast<unsigned>(rc));
        plat::RegCloseKey(key);
        return 0;
      }
      if (r == 0) result = 0;
    }
    plat::RegCloseKey(key);
  }
  return result;
}

// Asks WMI for the adapter with this device instance ID. Returns 1 when its state shows it is
// running, and 0 when it is not found, is in another state or a WMI step fails. Each exit releases
// what was acquired so far, in reverse order.
int IsAdapterConnected(QmIoRequest* io, const char16_t* pnpInstanceId) {
  namespace wmi = plat::wmi;
  bool com = false;
  for (int i = 0; i < kComAttempts && !com; ++i) {
    com = wmi::CoInitializeEx() == wmi::kOk;
    if (!com) plat::Sleep(kComRetryMs);
  }
  if (com) {
    bool secured = false;
    for (int i = 0; i < kComAttempts && !secured; ++i) secured = wmi::CoInitializeSecurity() == wmi::kOk;
    if (!secured) {
      wmi::CoUninitialize();
      // COM was just closed here, so the flag is cleared to keep done() from closing it a second
      // time.
      com = false;
    }
  }
  // Interfaces must be released before this is called, since COM may be shut down in it.
  auto done = [&](int result) {
    if (com) wmi::CoUninitialize();
    return result;
  };
  wmi::Locator* locator = nullptr;
  if (wmi::HRESULT hr = wmi::CreateLocator(&locator)) {
    Say(io, kMsgNormal, "Failed to create IWbemLocator object. Err code = 0x%X\n", static_cast<unsigned>(hr));
    return done(0);
  }
  wmi::Services* services = nullptr;
  if (wmi::HRESULT hr = wmi::ConnectServer(locator, u"ROOT\\CIMV2", &services)) {
    Say(io, kMsgNormal, "Could not connect. Error code = 0x%X\n", static_cast<unsigned>(hr));
    wmi::Release(locator);
    return done(0);
  }
  // Sets the security level for calls through this connection; WMI needs it to act on the caller's
  // behalf, so it precedes the query.
  if (wmi::HRESULT hr = wmi::SetProxyBlanket(services)) {
    Say(io, kMsgNormal, "Could not set proxy blanket. Error code = 0x%X\n", static_cast<unsigned>(hr));
    wmi::Release(services);
    wmi::Release(locator);
    return done(0);
  }
  std::u16string escaped;
  // WQL treats a backslash as an escape character, so each one is doubled: USB\VID becomes
  // USB\\VID. The bound reserves room for a doubled character, so the text ends at 499 characters
  // at most and no pair is split.
  for (const char16_t* p = pnpInstanceId; p && *p && escaped.size() + 2 < kEscapedIdChars; ++p) {
    if (*p == u'\\') escaped += u'\\';
    escaped += *p;
  }
  const std::u16string query = u"SELECT * FROM Win32_NetworkAdapter where (PNPDeviceID LIKE \"" + escaped + u"\")";
  wmi::Enumerator* e = nullptr;
  // With these flags the call returns before the results are ready, so the waiting happens in Next
  // below.
  if (wmi::HRESULT hr = wmi::ExecQuery(services, u"WQL", query.c_str(), wmi::kForwardOnly | wmi::kReturnImmediately, &e)) {
    Say(io, kMsgNormal, "Query for operating system name failed. Error code = 0x%X\n", static_cast<unsigned>(hr));
    wmi::Release(services);
    wmi::Release(locator);
    return done(0);
  }
  int result = 0;
  for (;;) {
    wmi::Object* obj = nullptr;
    std::uint32_t returned = 0;
    if (wmi::Next(e, wmi::kInfinite, &obj, &returned) != wmi::kOk || returned == 0) break;
    std::int32_t status = 0;
    const bool got = wmi::GetInt(obj, u"NetConnectionStatus", &status) == wmi::kOk;
    wmi::Release(obj);
    // In NetConnectionStatus 2 means connected and 7 means media disconnected. The second counts
    // too: the adapter is back and working, only without a cable.
    if (got && (status == 2 || status == 7)) {
      result = 1;
      break;
    }
  }
  wmi::Release(e);
  wmi::Release(services);
  wmi::Release(locator);
  return done(result);
}

// Closes the adapter's diagnostic access, then follows the bits of mode: 2 restarts the device, 1
// waits until it is present again, and 3 does both in that order. A restart or wait that does not
// finish in time gives E_PG_WINDOWS_FAILED.
PG_Status ResetQlmAdapter(QmIoRequest* io, PgAdapter* a, std::uint32_t mode) {
  // A close that left diagnostic mode on is the result unless the restart
  // itself fails.
  const PG_Status closed = APIDisQlmDiagEndAPIClose(io, a);
  const char16_t* pnp = devctl::Info(a)->PnpInstanceId;
  const std::u16string id(pnp, plat::U16Length(pnp, 200));
  if (mode & 2) {
    // The @ tells devcon that a device instance ID follows, not a hardware ID pattern. The quotes
    // keep the ID, with its & characters, together as one argument.
    std::u16string parameter = u"restart \"@" + id + u"\"";
    // With an ID of at most 200 characters the text reaches 10 + 200 + 1 = 211 characters, so this
    // limit is not reached.
    if (parameter.size() > kParameterChars) parameter.resize(kParameterChars);
    Say(io, kMsgTrace, "#%d PnpInstanceID = %s\n", Nic(a), Narrow(id).c_str());
    Say(io, kMsgTrace, "#%d Parameter = %s\n", Nic(a), Narrow(parameter).c_str());
    const char16_t* tool = DevconFileName(io->SystemInfo.wProcessorArchitecture);
    plat::SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    // Without this flag no process handle is returned, and the wait below would have nothing to
    // wait on.
    info.fMask = plat::kSeeMaskNoCloseProcess;
    info.lpFile = tool;
    info.lpParameters = parameter.c_str();
    info.nShow = plat::kSwHide;
    if (!plat::ShellExecuteExW(&info)) {
      Say(io, kMsgNormal, "#%d %s ErrorCode = %x\n", Nic(a), Narrow(tool).c_str(),
          static_cast<unsigned>(plat::GetLastError()));
    }
    bool ended = false;
    for (int retry = 1; retry <= kDevconWaits && !ended; ++retry) {
      // When there is no process handle, ended stays false and the failure return below is taken.
      if (info.hProcess && plat::WaitForSingleObject(info.hProcess, kDevconWaitMs) == plat::kWaitObject0) {
        ended = true;
        break;
      }
      Say(io, kMsgNormal, "#%d Waiting for Reset adapter. Retry %d time(s)...\n", Nic(a), retry);
    }
    // The process handle is closed on every path, so the child is reaped.
    if (info.hProcess) plat::CloseHandle(info.hProcess);
    if (!ended) {
      Say(io, kMsgNormal, "#%d Reset adapter error!\n", Nic(a));
      return E_PG_WINDOWS_FAILED;
    }
  }
  if (mode & 1) {
    // Checks once at once, then up to 31 more times with 500 ms between, which adds up to 15.5
    // seconds of sleeping plus the time of the queries.
    bool connected = IsAdapterConnected(io, id.c_str()) == 1;
    for (int i = 0; i < kConnectSleeps && !connected; ++i) {
      plat::Sleep(kConnectGapMs);
      connected = IsAdapterConnected(io, id.c_str()) == 1;
    }
    if (!connected) {
      PrintMsg(io, kMsgNormal, "Enable adapter time out!\n");
      return E_PG_WINDOWS_FAILED;
    }
  }
  return closed;
}

}  // namespace otp

/*
 * Answers questions about the Windows host by running command lines and reading the registry, then
 * parsing the text that comes back. The adapter's device path yields a GUID, which leads either to
 * the connection name quoted into netsh and PowerShell lines, or through the network class key to
 * the device's WDF power values. Statistics and verifier output pass through files in the current
 * directory, so that directory must stay the same between writing and reading. LINEQA.CFG is read
 * afresh on each call that needs it, and nothing is cached between calls.
 */
#include "linkprobe/diag/host_queries.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "linkprobe/diag/registry_values.h"
#include "platform/command.h"
#include "platform/host.h"
#include "platform/registry.h"
#include "platform/system.h"
#include "platform/textfile.h"
#include "platform/utf16.h"

extern "C" {
char IpAddrFromFile[kIpAddrFromFileSize] = "192.168.0.66";
std::int32_t IsDriVerifierEn = 0;
}

namespace lpdiag {
namespace {

constexpr const char* kDefaultAddress = "192.168.0.66";
constexpr const char* kLineqaCfg = "LINEQA.CFG";
constexpr std::size_t kLineqaLineChars = 511;
// Together with the NUL this makes at most 19 bytes, which is what a caller's buffer for
// get_Adapter_Address must hold.
constexpr std::size_t kIpAddressChars = 18;
constexpr std::size_t kDevicePathChars = std::size(Direct_ADAPTER_INFO{}.DevicePath);
// The connection name is read with this limit: 24 characters and the NUL.
constexpr std::uint32_t kConnNameBytes = 50;
constexpr std::size_t kPieceBytes = 1023;
constexpr std::size_t kCurrentDirChars = 259;
constexpr const char16_t* kNetClassKey =
    u"SYSTEM\\CurrentControlSet\\Control\\Class\\{4D36E972-E325-11CE-BFC1-08002BE10318}";
constexpr const char16_t* kNetworkKey =
    u"SYSTEM\\CurrentControlSet\\Control\\Network\\{4D36E972-E325-11CE-BFC1-08002BE10318}\\";
constexpr const char* kNoDriversVerified = "No drivers are currently verified.";

std::u16string Widen(const std::string& s) { return plat::Utf8ToUtf16(s); }

bool EqualsIgnoringCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

std::string Trim(const std::string& s) {
  std::size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

// The adapter's network-configuration GUID in braces: from the first '{' among
// the first 199 characters of the device path to the path's end.
std::u16string GuidText(const Direct_ADAPTER_INFO* adapter) {
  std::size_t length = 0;
  while (length < kDevicePathChars && adapter->DevicePath[length] != 0) ++length;
  for (std::size_t i = 0; i < length && i < kDevicePathChars - 1; ++i) {
    if (adapter->DevicePath[i] == u'{') return std::u16string(adapter->DevicePath + i, length - i);
  }
  return {};
}

// The connection name for a command line. A name that would change the
// command's meaning in the command interpreter (quote, %, &, |, <, >, ^ or a
// control character) is refused as if there were none.
bool CommandConnName(Direct_ADAPTER_INFO* adapter, std::u16string* name) {
  char16_t buf[kConnNameBytes / 2] = {};
  if (!Direct_GetConnName(adapter, buf)) return false;
  name->assign(buf);
  for (char16_t c : *name) {
    if (c < 0x20 || c == 0x7F || std::u16string_view(u"\"%&|<>^").find(c) != std::u16string_view::npos)
      return false;
  }
  return true;
}

// Runs the line; after a nonzero exit code it runs once more after `pauseMs`.
void RunWithRetry(const std::u16string& line, std::uint32_t pauseMs) {
  if (plat::RunCommandLine(line) == 0) return;
  if (pauseMs) plat::Sleep(pauseMs);
  // The exit code of this second run is dropped, so the callers do not learn that a command failed
  // twice.
  plat::RunCommandLine(line);
}

// The WDF power-policy key of the adapter (the last class subkey whose
// NetCfgInstanceId is the GUID text); false when there is none.
bool OpenWdfKey(const Direct_ADAPTER_INFO* adapter, plat::HKEY* wdf) {
  // Two lookups are chained: the class key turns the GUID into a DeviceInstanceID, and that ID
  // names the branch under Enum whose WDF subkey is opened. On success the caller owns *wdf and
  // has to close it.
  const std::u16string guid = GuidText(adapter);
  plat::HKEY cls = nullptr;
  if (plat::RegOpenKeyExW(plat::HKEY_LOCAL_MACHINE, kNetClassKey, &cls) != plat::kErrorSuccess) return false;
  std::u16string instanceId;
  bool found = false;
  for (std::uint32_t index = 0;; ++index) {
    char16_t name[255] = {};
    std::uint32_t chars = 255;
    const long rc = plat::RegEnumKeyExW(cls, index, name, &chars);
    if (rc == plat::kErrorNoMoreItems) break;
    if (rc != plat::kErrorSuccess) continue;
    plat::HKEY sub = nullptr;
    if (plat::RegOpenKeyExW(cls, name, &sub) != plat::kErrorSuccess) continue;
    std::u16string cfgId, id;
    if (ReadText(sub, u"NetCfgInstanceId", &cfgId) && cfgId == guid && ReadText(sub, u"DeviceInstanceID", &id)) {
      instanceId = id;
      found = true;
    }
    plat::RegCloseKey(sub);
  }
  plat::RegCloseKey(cls);
  if (!found) return false;
  const std::u16string path = u"SYSTEM\\CurrentControlSet\\Enum\\" + instanceId + u"\\Device Parameters\\WDF";
  return plat::RegOpenKeyExW(plat::HKEY_LOCAL_MACHINE, path.c_str(), wdf) == plat::kErrorSuccess;
}

// The order is a contract: index 0 pairs with idle and index 1 with wake in the save and restore
// functions.
constexpr const char16_t* kWdfValues[2] = {u"IdleInWorkingState", u"WakeFromSleepState"};

}  // namespace

LineqaSettings ReadLineqaCfg() {
  LineqaSettings settings;
  // Mode r+ asks for write access although nothing is written, and it does not create the file; a
  // read-only LINEQA.CFG therefore counts as not opened and the defaults are returned.
  std::FILE* f = plat::OpenFile(kLineqaCfg, "r+t");
  if (!f) return settings;
  settings.opened = true;
  char line[kLineqaLineChars + 1];
  while (std::fgets(line, sizeof line, f)) {
    std::vector<std::string> tokens;
    std::string token;
    for (const char* p = line;; ++p) {
      const bool cut = *p == 0 || std::strchr(" =\t\r\n", *p) != nullptr;
      if (!cut) {
        token += *p;
        continue;
      }
      // Empty tokens are dropped: "sockport = 5000" gives just sockport and 5000, and key[0] and
      // value[0] below are sure to exist.
      if (!token.empty()) tokens.push_back(token);
      token.clear();
      if (*p == 0) break;
    }
    if (tokens.size() < 2) continue;
    const std::string& key = tokens[0];
    const std::string& value = tokens[1];
    // A comment mark at the start of either token discards the line, so "sockport ;5000" changes
    // nothing.
    if (key[0] == '#' || key[0] == ';' || value[0] == '#' || value[0] == ';') continue;
    if (EqualsIgnoringCase(key, "ipaddr")) {
      settings.ipAddress = value.substr(0, kIpAddressChars);
    } else if (EqualsIgnoringCase(key, "sockport")) {
      // strtol stops at the first character that is no digit: "5000x" stores 5000, while "abc"
      // stores 0 rather than keeping 65501. A later sockport line replaces an earlier one.
      settings.sockPort = static_cast<std::uint32_t>(std::strtol(value.c_str(), nullptr, 10));
    }
  }
  std::fclose(f);
  return settings;
}

std::uint64_t ParseBroadcastStatistics(std::FILE* file) {
  // The text is handled as bytes. A UTF-16LE line feed is 0A 00 and a piece ends at the 0A, so its
  // 00 opens the next piece; each character's low byte then sits at an odd index.
  std::string last;
  bool anyLine = false;
  for (;;) {
    // One piece: up to 1,023 bytes, ending at a line-feed byte.
    std::string piece;
    int c = 0;
    while (piece.size() < kPieceBytes && (c = std::fgetc(file)) != EOF) {
      piece.push_back(static_cast<char>(c));
      if (c == '\n') break;
    }
    if (piece.empty()) break;
    // The first line of a file with a byte order mark starts with FF rather than 0 and is passed
    // over, as is the lone 00 left after the last line feed.
    if (piece.size() >= 2 && piece[0] == 0 && piece[1] != 0) {
      std::string text;
      // The bytes 00 3A 00 20 00 37 become ": 7".
      for (std::size_t i = 1; i < piece.size(); i += 2) text.push_back(piece[i]);
      text = Trim(text);
      const std::size_t colon = text.find(':');
      // The first line with a colon decides; strtoll skips the blanks after it, so
      // "ReceivedBroadcastPackets : 1234" gives 1234.
      if (colon != std::string::npos)
        return static_cast<std::uint64_t>(std::strtoll(text.c_str() + colon + 1, nullptr, 10));
      // Kept for the case that no line has a colon: the last line's leading number is then the
      // answer.
      last = text;
      anyLine = true;
    }
    if (c == EOF) break;
  }
  return anyLine ? static_cast<std::uint64_t>(std::strtoll(last.c_str(), nullptr, 10)) : 0;
}

}  // namespace lpdiag

using lpdiag::CommandConnName;
using lpdiag::RunWithRetry;

extern "C" {

// A stored name that fills the 50 bytes without a terminator is no name.
std::int32_t Direct_GetConnName(Direct_ADAPTER_INFO* adapter, char16_t* name) {
  if (!adapter || !name) return 0;
  const std::u16string path = lpdiag::kNetworkKey + lpdiag::GuidText(adapter) + u"\\Connection";
  plat::HKEY key = nullptr;
  if (plat::RegOpenKeyExW(plat::HKEY_LOCAL_MACHINE, path.c_str(), &key) != plat::kErrorSuccess) return 0;
  std::uint8_t buf[lpdiag::kConnNameBytes] = {};
  std::uint32_t size = sizeof buf;
  std::uint32_t type = 0;
  const long rc = plat::RegQueryValueExW(key, u"name", &type, buf, &size);
  plat::RegCloseKey(key);
  if (rc != plat::kErrorSuccess || type != plat::REG_SZ) return 0;
  std::size_t chars = 0;
  while (chars * 2 + 1 < size && (buf[chars * 2] || buf[chars * 2 + 1])) ++chars;
  if (chars * 2 + 1 >= sizeof buf) return 0;  // no room for the terminator
  for (std::size_t i = 0; i < chars; ++i) name[i] = static_cast<char16_t>(buf[2 * i] | buf[2 * i + 1] << 8);
  name[chars] = 0;
  return 1;
}

std::int32_t del_Adapter_Address(Direct_ADAPTER_INFO* adapter) {
  std::u16string name;
  if (!adapter || !CommandConnName(adapter, &name)) return 0;
  // This removes the built-in default address, whatever LINEQA.CFG says. The quotes keep a
  // connection name with spaces in one piece, and a failed first try waits 3 seconds.
  RunWithRetry(u"netsh interface ip delete address \"" + name + u"\" " + lpdiag::Widen(lpdiag::kDefaultAddress),
               3000);
  return 0;
}

std::int32_t del_Adapter_Address_v2(Direct_ADAPTER_INFO* adapter) {
  std::u16string name;
  if (!adapter || !CommandConnName(adapter, &name)) return 0;
  RunWithRetry(u"netsh interface ip set address \"" + name + u"\" source=dhcp", 0);
  return 0;
}

std::int32_t get_Adapter_Address(Direct_ADAPTER_INFO* adapter, char* address) {
  const lpdiag::LineqaSettings settings = lpdiag::ReadLineqaCfg();
  if (!settings.opened) {
    // Without the file no command runs, yet the caller still gets the default address together
    // with -1.
    if (address) std::strcpy(address, lpdiag::kDefaultAddress);
    return -1;
  }
  std::u16string name;
  if (!adapter || !CommandConnName(adapter, &name)) return 0;
  RunWithRetry(u"netsh interface ip add address \"" + name + u"\" " + lpdiag::Widen(settings.ipAddress), 0);
  // Reached whether or not netsh succeeded, so the text tells what was asked for, not what the
  // adapter now has.
  if (address) std::strcpy(address, settings.ipAddress.c_str());
  return 0;
}

std::uint32_t get_sock_port() {
  const lpdiag::LineqaSettings settings = lpdiag::ReadLineqaCfg();
  return settings.opened ? settings.sockPort : 0xFFFFFFFFu;
}

void SavePowerManagementSetting(Direct_ADAPTER_INFO* adapter, std::uint32_t* idle, std::uint32_t* wake) {
  if (!adapter || !idle || !wake) return;
  plat::HKEY key = nullptr;
  // Without the key both outputs keep what the caller stored; with it both start at 1 before the
  // values are read.
  if (!lpdiag::OpenWdfKey(adapter, &key)) return;
  *idle = 1;
  *wake = 1;
  lpdiag::ReadDword(key, lpdiag::kWdfValues[0], idle);
  lpdiag::ReadDword(key, lpdiag::kWdfValues[1], wake);
  plat::RegCloseKey(key);
}

void RestorePowerManagementSetting(Direct_ADAPTER_INFO* adapter, std::uint32_t idle, std::uint32_t wake) {
  if (!adapter) return;
  plat::HKEY key = nullptr;
  if (!lpdiag::OpenWdfKey(adapter, &key)) return;
  const std::uint32_t wanted[2] = {idle, wake};
  for (int i = 0; i < 2; ++i) {
    std::uint32_t now = 0;
    // Only a value that is present and differs is written: with 1 stored and 0 wanted it is set to
    // 0, but a missing value is not created.
    if (lpdiag::ReadDword(key, lpdiag::kWdfValues[i], &now) && now != wanted[i])
      lpdiag::WriteDword(key, lpdiag::kWdfValues[i], wanted[i]);
  }
  plat::RegCloseKey(key);
}

std::int32_t EnPowerManagementOption1AndOption2(Direct_ADAPTER_INFO* adapter) {
  plat::HKEY key = nullptr;
  if (!adapter || !lpdiag::OpenWdfKey(adapter, &key)) return 1;
  for (const char16_t* value : lpdiag::kWdfValues) lpdiag::WriteDword(key, value, 1);
  plat::RegCloseKey(key);
  return 1;
}

std::uint64_t Direct_GetRxBrdPckNum(Direct_ADAPTER_INFO* adapter) {
  std::u16string name;
  if (!adapter || !CommandConnName(adapter, &name)) return 0;
  // The redirection stands inside the quoted PowerShell command, so PowerShell itself writes the
  // file, as the UTF-16 that ParseBroadcastStatistics expects. The inner quotes are escaped with
  // backslashes to survive the outer ones.
  const std::u16string line = u"powershell -command \"&{Get-NetAdapterStatistics -Name \\\"" + name +
                              u"\\\" |Format-List -Property \\\"ReceivedBroadcastPackets\\\"} > StatisticTmp.txt\"";
  // Stopping here keeps a StatisticTmp.txt of an earlier run from being taken for the new count; 0
  // is also what a true count of zero looks like.
  if (plat::RunCommandLine(line) != 0) return 0;
  std::FILE* f = plat::OpenFile("StatisticTmp.txt", "r");
  if (!f) return 0;
  const std::uint64_t count = lpdiag::ParseBroadcastStatistics(f);
  std::fclose(f);
  return count;
}

// A current directory that cannot be had (or is longer than 259 characters)
// leaves no place for the answer: no command runs, 255.
std::int32_t Driect_IsDriverVerifierEn() {
  std::string cwd;
  if (!plat::GetCurrentDirectory(cwd) || cwd.size() > lpdiag::kCurrentDirChars) return 255;
  // The redirection belongs to verifier alone, so chcp's own message stays out of the file, where
  // it would be taken as the first line of the answer.
  const std::u16string line = u"chcp 437 & verifier /query > \"" + lpdiag::Widen(cwd) + u"\\verTmp.tmp\"";
  if (plat::RunCommandLine(line) != 0) {
    plat::Sleep(500);
    plat::RunCommandLine(line);
  }
  plat::Sleep(500);
  std::FILE* f = plat::OpenFile("verTmp.tmp", "r");
  if (!f) return 255;
  char buf[lpdiag::kPieceBytes + 1];
  std::int32_t result = 255;
  while (std::fgets(buf, sizeof buf, f)) {
    const std::string text = lpdiag::Trim(buf);
    if (text.empty()) continue;
    // The first line with text decides: the exact sentence, in whatever case, gives 0 and other
    // text gives 1. A file of blank lines leaves 255.
    result = lpdiag::EqualsIgnoringCase(text, lpdiag::kNoDriversVerified) ? 0 : 1;
    break;
  }
  std::fclose(f);
  return result;
}

}  // extern "C"

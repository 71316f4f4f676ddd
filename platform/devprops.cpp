/*
 * Turns lists of network devices into the text of the ".netclass" file and back, and derives a
 * device's status and driver key from such a record. Encoder and decoder walk the same key table,
 * so a property added there is both written and read. Lookups work on the decoded record alone and
 * do not read the file again.
 */
#include "platform/devprops.h"

#include <fstream>
#include <sstream>

#include "platform/device_io.h"
#include "platform/registry.h"
#include "platform/utf16.h"

namespace plat {
namespace {

struct Field {
  const char* key;
  std::optional<std::u16string> NetClassDevice::*member;
};

const Field kFields[] = {
    {"friendly", &NetClassDevice::friendlyName}, {"desc", &NetClassDevice::deviceDesc},
    {"instance", &NetClassDevice::instanceId},   {"location", &NetClassDevice::location},
    {"service", &NetClassDevice::service},       {"driver", &NetClassDevice::driverKey},
    {"devnode", &NetClassDevice::devnode},
};

// Escaping TAB and LF keeps a value from splitting its field or line. The backslash is doubled so
// that a literal backslash followed by "t" does not read back as a TAB.
std::string Escape(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      default: out += c;
    }
  }
  return out;
}

std::string Unescape(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\' || i + 1 == s.size()) {
      out += s[i];
      continue;
    }
    char n = s[++i];
    // An unknown escape yields its second character, which is also how a doubled backslash becomes
    // one.
    out += n == 't' ? '\t' : n == 'r' ? '\r' : n == 'n' ? '\n' : n;
  }
  return out;
}

}  // namespace

std::string EncodeNetClassFile(const std::vector<NetClassDevice>& devices) {
  std::string out;
  for (const NetClassDevice& d : devices) {
    std::string line;
    for (const Field& f : kFields) {
      const auto& value = d.*(f.member);
      // Only absent values are skipped; an empty one is written as "key=" and reads back as
      // present but empty.
      if (!value) continue;
      if (!line.empty()) line += '\t';
      line += f.key;
      line += '=';
      line += Escape(Utf16ToUtf8(*value));
    }
    // The decoder skips empty lines, so "-" keeps the device in the list; having no '=', it sets
    // no property.
    out += line.empty() ? "-" : line;  // a device with no readable property at all
    out += '\n';
  }
  return out;
}

std::vector<NetClassDevice> DecodeNetClassFile(const std::string& text) {
  std::vector<NetClassDevice> devices;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    NetClassDevice d;
    std::size_t pos = 0;
    while (pos <= line.size()) {
      std::size_t tab = line.find('\t', pos);
      std::string field = line.substr(pos, tab == std::string::npos ? std::string::npos : tab - pos);
      // Splits at the first '=', so a value may contain more of them.
      std::size_t eq = field.find('=');
      if (eq != std::string::npos) {
        std::string key = field.substr(0, eq);
        for (const Field& f : kFields) {
          if (key == f.key) d.*(f.member) = Utf8ToUtf16(Unescape(field.substr(eq + 1)));
        }
      }
      if (tab == std::string::npos) break;
      pos = tab + 1;
    }
    devices.push_back(std::move(d));
  }
  return devices;
}

std::vector<NetClassDevice> GetPresentNetClassDevices() {
  std::ifstream in(DeviceDirectory() + "/.netclass", std::ios::binary);
  if (!in) return {};
  std::ostringstream text;
  text << in.rdbuf();
  return DecodeNetClassFile(text.str());
}

// "fail" returns before *status is written; "hidden" gives 0x40000008, and any other state
// 0x00000008.
std::uint32_t GetDevNodeStatus(const NetClassDevice& device, std::uint32_t* status) {
  const std::u16string state = device.devnode.value_or(u"ok");
  if (state == u"fail") return kCrNoSuchDevnode;
  *status = kDnStarted | (state == u"hidden" ? kDnNoShowInDm : 0u);
  return kCrSuccess;
}

long OpenDeviceDriverKey(const NetClassDevice& device, HKEY* key) {
  // An empty value would otherwise make the path name the parent Class key.
  if (!device.driverKey || device.driverKey->empty()) return kErrorFileNotFound;
  const std::u16string path = u"SYSTEM\\CurrentControlSet\\Control\\Class\\" + *device.driverKey;
  return RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), key);
}

}  // namespace plat

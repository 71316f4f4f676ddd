// The driver catalog table: per OS code the driver packages whose catalog file
// the installation check looks for, in order, with their dates. Each entry
// says which name variants it has: per host architecture, maker's and
// OEM-signed, Fast Ethernet and gigabit; a combination without a name skips
// the entry for that host and adapter. The names are the project's own.
#include <array>
#include <cstdio>

#include "otpwriter/chip/catalogue.h"
#include "otpwriter/chip/host_checks.h"
#include "platform/host.h"
#include "platform/utf16.h"

namespace otp {
namespace {

// Which architectures have their own name.
enum class Arch : std::uint8_t {
  kOne,           // one name for every host
  kX86X64,        // x64 its own; any other host the x86 name
  kArmX64X86,     // ARM and x64 their own; any other host the x86 name
  kArm64ArmX64X86 // ARM64, ARM and x64 their own; any other host the x86 name
};
enum class Oem : std::uint8_t { kNone, kBoth, kOnly };

struct Entry {
  Arch arch;
  Oem oem;
  bool fe;             // separate Fast Ethernet and gigabit names and dates
  bool skipOnArm;      // skipped on ARM hosts (and ARM64 for OS code 7)
  std::uint8_t judge;  // 0: its own OS code
};

constexpr DriverDate kD2015{4, 27, 2015};
constexpr DriverDate kFeMin{2, 27, 2013};
constexpr DriverDate kFePg{6, 17, 2013};
constexpr DriverDate kGbMin{1, 7, 2013};

struct OsList {
  std::uint32_t osCode;
  DriverDate gigabitPg;  // the programming-mode date of the gigabit names
  std::array<Entry, 12> entries;
  std::size_t count;
};

constexpr Entry E(Arch a, Oem o = Oem::kNone, bool fe = false, bool skipArm = false, std::uint8_t judge = 0) {
  return {a, o, fe, skipArm, judge};
}
constexpr Arch A1 = Arch::kOne, AXX = Arch::kX86X64, AAXX = Arch::kArmX64X86, AAAXX = Arch::kArm64ArmX64X86;

constexpr OsList kLists[] = {
    {4, {6, 20, 2013}, {E(AXX), E(A1), E(AXX, Oem::kNone, true)}, 3},
    {5, {5, 3, 2013}, {E(AXX), E(AXX), E(A1), E(A1), E(AXX, Oem::kNone, true)}, 5},
    {6,
     {4, 16, 2013},
     {E(AAXX, Oem::kBoth), E(AAXX, Oem::kBoth), E(A1), E(A1), E(AXX, Oem::kBoth, true, true),
      E(AXX, Oem::kBoth, false, true, 7), E(AXX, Oem::kBoth, false, true, 7), E(AXX, Oem::kBoth, false, true, 7),
      E(A1, Oem::kNone, false, true, 7), E(A1, Oem::kNone, false, true), E(A1, Oem::kNone, false, true, 7),
      E(AXX, Oem::kOnly, true, true, 7)},
     12},
    {7,
     {4, 16, 2013},
     {E(AAAXX, Oem::kBoth), E(AAAXX, Oem::kBoth), E(AAAXX, Oem::kBoth), E(A1), E(A1), E(A1),
      E(AXX, Oem::kOnly, true, true), E(AXX, Oem::kBoth, false, true, 6), E(AXX, Oem::kBoth, false, true, 6),
      E(A1, Oem::kNone, false, true, 6), E(A1, Oem::kNone, false, true, 6), E(AXX, Oem::kBoth, true, true, 6)},
     12},
};

const char* ArchSuffix(Arch a, std::uint16_t host) {
  switch (a) {
    case Arch::kOne: return "";
    case Arch::kX86X64: return host == plat::kProcessorArchitectureAmd64 ? "x64" : "x86";
    case Arch::kArmX64X86:
      return host == plat::kProcessorArchitectureArm ? "arm" : host == plat::kProcessorArchitectureAmd64 ? "x64" : "x86";
    case Arch::kArm64ArmX64X86:
      return host == plat::kProcessorArchitectureArm64 ? "arm64"
             : host == plat::kProcessorArchitectureArm ? "arm"
             : host == plat::kProcessorArchitectureAmd64 ? "x64"
                                                         : "x86";
  }
  return "";
}

bool ArmHost(std::uint32_t os, std::uint16_t host) {
  if (host == plat::kProcessorArchitectureArm) return true;
  return os == 7 && host == plat::kProcessorArchitectureArm64;
}

}  // namespace

std::size_t DriverCatalogEntries(std::uint32_t osCode) {
  if (osCode == 8) return 1;
  for (const OsList& l : kLists)
    if (l.osCode == osCode) return l.count;
  return 0;
}

std::vector<CatalogCandidate> DriverCatalogCandidates(std::uint32_t osCode, std::uint16_t host, std::uint32_t family,
                                                      bool oem, const std::u16string& serviceName) {
  std::vector<CatalogCandidate> out;
  if (osCode == 8) {
    if (!serviceName.empty()) out.push_back({0, plat::Utf16ToUtf8(serviceName) + ".cat", kD2015, kD2015, 8});
    return out;
  }
  const bool fastEthernet = (family & kFamilyFe) != 0;
  for (const OsList& l : kLists) {
    if (l.osCode != osCode) continue;
    for (std::size_t i = 0; i < l.count; ++i) {
      const Entry& e = l.entries[i];
      if (e.skipOnArm && ArmHost(osCode, host)) continue;
      const bool useOem = oem && e.oem != Oem::kNone;
      if (e.oem == Oem::kOnly && !useOem) continue;
      char name[48];
      std::snprintf(name, sizeof name, "%s%s%uw%02zu%s.cat", useOem ? "oemqm" : "qm",
                    e.fe ? (fastEthernet ? "fe" : "gb") : "nic", osCode, i, ArchSuffix(e.arch, host));
      CatalogCandidate c{i, name, kD2015, kD2015, e.judge ? e.judge : osCode};
      if (e.fe) {
        c.minimum = fastEthernet ? kFeMin : kGbMin;
        c.pgMode = fastEthernet ? kFePg : l.gigabitPg;
      }
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace otp

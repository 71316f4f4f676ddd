// qm-oeminf INF_FOLDER BENCH
//
// Writes into INF_FOLDER the driver packages (OEM<n>.INF) that a line host
// with the vendor driver installed has: for every OS code, the first catalog
// of the tool's driver catalog table for this host, in its maker's and its
// OEM-signed form, and for Windows 11 the catalog named after each driver
// service of the bench's adapters (the simulated driver's defaults included).
// Every package carries a driver date new enough for programming mode.
#include <cctype>
#include <cstdio>
#include <fstream>
#include <set>
#include <string>

#include "otpwriter/chip/catalogue.h"
#include "otpwriter/chip/host_checks.h"
#include "platform/host.h"
#include "platform/utf16.h"

namespace {

constexpr const char* kDriverDate = "06/01/2024,10.1.0.0";

std::string Trim(const std::string& s) {
  std::size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The driver services of the bench's adapters, with the simulated driver's
// defaults for adapters that name none.
std::set<std::string> BenchServices(const std::string& bench) {
  std::set<std::string> out{"qmusbcx", "qmpcie"};
  std::ifstream in(bench);
  std::string line;
  while (std::getline(in, line)) {
    const std::string t = Trim(line);
    if (t.empty() || t[0] == '#' || t[0] == ';') continue;
    const std::size_t eq = t.find('=');
    if (eq == std::string::npos) continue;
    if (Lower(Trim(t.substr(0, eq))) == "service") out.insert(Trim(t.substr(eq + 1)));
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s INF_FOLDER BENCH\n", argv[0]);
    return 2;
  }
  plat::SystemInfo info{};
  plat::GetNativeSystemInfo(&info);
  std::set<std::string> catalogs;
  for (std::uint32_t os = 4; os <= 7; ++os)
    for (bool oem : {false, true}) {
      const auto c = otp::DriverCatalogCandidates(os, info.wProcessorArchitecture, otp::kFamilyGbe, oem, u"");
      if (!c.empty()) catalogs.insert(c.front().name);
    }
  for (const std::string& service : BenchServices(argv[2]))
    for (const auto& c : otp::DriverCatalogCandidates(8, info.wProcessorArchitecture, otp::kFamilyGbe, false,
                                                      plat::Utf8ToUtf16(service)))
      catalogs.insert(c.name);
  int n = 0;
  for (const std::string& catalog : catalogs) {
    const std::string path = std::string(argv[1]) + "/OEM" + std::to_string(n++) + ".INF";
    std::ofstream out(path, std::ios::binary);
    out << "[Version]\r\nSignature=\"$Windows NT$\"\r\nClass=Net\r\nProvider=%QuelMar%\r\nCatalogFile=" << catalog
        << "\r\nDriverVer=" << kDriverDate << "\r\n";
    if (!out) {
      std::fprintf(stderr, "qm-oeminf: cannot write %s\n", path.c_str());
      return 1;
    }
  }
  return 0;
}

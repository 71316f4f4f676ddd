/*
 * Judges whether the driver and the host are fit for programming the adapter. CheckDriverVersion
 * stores the version it reads in io->DriverVersion, and GetDriSuppPGModeVer later compares that
 * stored value with its thresholds, so the version check has to run first. CheckDriverInstall
 * searches the installed INF files for the catalog candidates and records the programming-mode
 * support. GetDrvInternalVarReport likewise has to fill io->DriverReport before CheckFakeChip
 * takes its verdict from it.
 */
#include "otpwriter/chip/host_checks.h"

#include <cstdlib>
#include <cstring>

#include "otpwriter/chip/catalogue.h"
#include "otpwriter/chip/devctl_util.h"
#include "platform/inf.h"
#include "platform/system.h"
#include "platform/utf16.h"

namespace otp {
namespace {

using devctl::Info;
using devctl::InfoV2;
using devctl::Nic;

constexpr std::uint16_t kMakerVendorId = 0x3F1D;
constexpr std::size_t kMaxPathChars = 260;
constexpr std::size_t kReportVerOffset = 0;
constexpr std::size_t kReportFakeChipOffset = 40;
constexpr std::uint32_t kUsableReportVer = 3;

// Assembled byte by byte, lowest first, so neither the alignment of p nor the host's byte order
// matters.
std::uint32_t U32At(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// The adapter's own family wins; the request's family stands in while the adapter's is still 0.
std::uint32_t FamilyOf(const QmIoRequest* io, const PgAdapter* a) {
  return a->ChipFamily ? a->ChipFamily : io->CurChipFamily;
}

// The OEM-signed driver may serve the adapter: the chip allows it and the
// adapter is not under the maker's own vendor ID.
bool OemDriver(const QmIoRequest* io, const PgAdapter* a) {
  return io->Caps.HwSuppOemDriver && AdapterVendorId(a) != kMakerVendorId;
}

// Per OS code, the thresholds of the Fast Ethernet (and DASH-only) and of the
// gigabit families.
struct Thresholds {
  std::uint32_t osCode;
  std::uint32_t fe;
  std::uint32_t gigabit;
};
constexpr Thresholds kMinimum[] = {{4, 0x6000A, 0x60001}, {5, 0x7000A, 0x70001}, {6, 0x80007, 0x80001}};
constexpr Thresholds kPgMode[] = {{4, 0x6000B, 0x60001}, {5, 0x7000B, 0x70001}, {6, 0x8000A, 0x80002}};
constexpr std::uint32_t kModernMinimum = 0xA0001;
constexpr std::uint32_t kOemFeMinimum = 0x8000A;
constexpr std::uint32_t kOemGigabitMinimum = 0x80013;
constexpr std::uint32_t kOemFePgMode = 0x8000A;
constexpr std::uint32_t kOemGigabitPgMode = 0x80002;

enum class Fam { kFe, kGigabit, kDashOnly, kNone };
// Family 2 first, then 4 or 16, then 8 alone.
Fam Classify(std::uint32_t family) {
  if (family & kFamilyFe) return Fam::kFe;
  if (family & (kFamilyGbe | kFamily2500)) return Fam::kGigabit;
  if (family & kFamilyDash) return Fam::kDashOnly;
  return Fam::kNone;
}

// Null means the OS code has no row, which sends the callers on to the separate constants for
// codes 7 and 8.
const Thresholds* Row(const Thresholds* rows, std::size_t n, std::uint32_t os) {
  for (std::size_t i = 0; i < n; ++i)
    if (rows[i].osCode == os) return &rows[i];
  return nullptr;
}

// Reads month/day/year: "04/27/2015" gives 4, 27, 2015. Reading ends at the first character that
// is neither digit nor slash, and by then exactly two slashes and a digit after the second must
// have been seen. Calendar ranges are not checked.
bool ParseDate(const char16_t* text, DriverDate* d) {
  unsigned v[3] = {0, 0, 0};
  int part = 0;
  bool digit = false;
  for (const char16_t* p = text; *p && part < 3; ++p) {
    if (*p >= u'0' && *p <= u'9') {
      // Bounds a part before it is multiplied, so a long run of digits is refused instead of
      // overflowing.
      if (v[part] > 100000) return false;
      v[part] = v[part] * 10 + static_cast<unsigned>(*p - u'0');
      digit = true;
    } else if (*p == u'/') {
      if (!digit) return false;
      ++part;
      // Each part needs a digit of its own, so "4//2015" is refused at the second slash.
      digit = false;
    } else {
      break;
    }
  }
  if (part != 2 || !digit) return false;
  *d = DriverDate{static_cast<std::uint16_t>(v[0]), static_cast<std::uint16_t>(v[1]), static_cast<std::uint16_t>(v[2])};
  return true;
}

bool NotEarlier(const DriverDate& a, const DriverDate& b) {
  if (a.year != b.year) return a.year > b.year;
  if (a.month != b.month) return a.month > b.month;
  // Equal dates pass, so a package dated exactly on the limit is new enough.
  return a.day >= b.day;
}

bool InfField(plat::HINF inf, const char16_t* key, char16_t* out, std::uint32_t size) {
  plat::INFCONTEXT ctx{};
  std::uint32_t need = 0;
  // Field 1 is the first value after the key; field 0 would be the key itself.
  return plat::SetupFindFirstLineW(inf, u"Version", key, &ctx) && plat::SetupGetStringFieldW(&ctx, 1, out, size, &need);
}

}  // namespace

std::uint16_t AdapterVendorId(const PgAdapter* a) {
  const char16_t* id = reinterpret_cast<const Direct_ADAPTER_INFO*>(a->AdapterInfo.bytes)->PnpInstanceId;
  const std::size_t n = plat::U16Length(id, 200);
  const std::u16string text(id, n);
  std::u16string upper;
  // Raising a to z is enough for both the prefix and the hex digits to match in either case.
  for (char16_t c : text) upper += (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c;
  const std::size_t at = upper.find(u"VID_");
  // Four hex digits must follow the prefix: "VID_3F1D" gives 0x3F1D, while a shorter or non-hex
  // tail gives 0.
  if (at == std::u16string::npos || at + 8 > upper.size()) return 0;
  std::uint16_t v = 0;
  for (std::size_t i = at + 4; i < at + 8; ++i) {
    const char16_t c = upper[i];
    const int d = (c >= u'0' && c <= u'9') ? c - u'0' : (c >= u'A' && c <= u'F') ? c - u'A' + 10 : -1;
    if (d < 0) return 0;
    v = static_cast<std::uint16_t>(v << 4 | d);
  }
  return v;
}

std::uint32_t GetWindowsVersionCode(std::uint32_t* osCode) {
  // Tested from newest to oldest because each test means "this version or later"; an older one
  // placed first would catch the newer systems as well.
  if (plat::IsWindowsVersionOrGreater(6, 4)) {
    const plat::OsVersion v = plat::GetOsVersion();
    *osCode = (v.major == 10 && v.minor == 0 && v.build >= 22000) ? 8 : 7;
  } else if (plat::IsWindowsVersionOrGreater(6, 3) || plat::IsWindowsVersionOrGreater(6, 2)) {
    *osCode = 6;
  } else if (plat::IsWindowsVersionOrGreater(6, 1)) {
    *osCode = 5;
  } else {
    *osCode = 4;
  }
  return 1;
}

PG_Status CheckDriverVersion(QmIoRequest* io, PgAdapter* a, std::uint32_t osCode) {
  // Cleared first so that a failed read does not leave an earlier version for GetDriSuppPGModeVer
  // to judge.
  io->DriverVersion = 0;
  std::uint32_t version = 0;
  if (!Direct_API_ReadDriverVer(Info(a), &version)) return E_PG_API_DRIVERVER;
  io->DriverVersion = version;
  const Fam fam = Classify(FamilyOf(io, a));
  // Stays 0 for an OS code outside 4 to 8, and then no version is too low.
  std::uint32_t minimum = 0;
  if (const Thresholds* r = Row(kMinimum, std::size(kMinimum), osCode)) {
    minimum = fam == Fam::kGigabit ? r->gigabit : r->fe;
  } else if (osCode == 7 || osCode == 8) {
    const bool oem = OemDriver(io, a);
    if (fam == Fam::kFe) minimum = oem ? kOemFeMinimum : kModernMinimum;
    else if (fam == Fam::kGigabit) minimum = oem ? kOemGigabitMinimum : kModernMinimum;
    else minimum = kOemFeMinimum;
  }
  // An adapter of no known family is not held to a minimum. For a Fast Ethernet adapter on OS code
  // 6, version 0x80006 fails against 0x80007.
  const PG_Status result = (fam != Fam::kNone && version < minimum) ? E_PG_CHECK_DRIVER_INST : E_PG_SUCCESS;
  Say(io, kMsgTrace, "#%d Driver version = %x\n", Nic(a), version);
  return result;
}

std::uint32_t GetDriSuppPGModeVer(QmIoRequest* io, PgAdapter* a, std::uint32_t osCode, std::uint8_t* level) {
  const std::uint32_t v = io->DriverVersion;
  const Fam fam = Classify(FamilyOf(io, a));
  std::uint8_t l = 0;
  if (const Thresholds* r = Row(kPgMode, std::size(kPgMode), osCode)) {
    if (fam != Fam::kNone) l = v >= (fam == Fam::kGigabit ? r->gigabit : r->fe) ? 1 : 0;
  } else if (osCode == 7 || osCode == 8) {
    // On OS codes 7 and 8 a version from 0xA0001 gives level 2 whatever the family. Below that,
    // level 1 is open to DASH-only adapters and to those that may have the OEM-signed driver; the
    // others stay at 0.
    if (v >= kModernMinimum) l = 2;
    else if (fam == Fam::kDashOnly) l = v >= kOemFePgMode ? 1 : 0;
    else if (OemDriver(io, a) && fam != Fam::kNone)
      l = v >= (fam == Fam::kFe ? kOemFePgMode : kOemGigabitPgMode) ? 1 : 0;
  }
  *level = l;
  Say(io, kMsgTrace, "#%d DriSuppPGModeVer = %x\n", Nic(a), static_cast<unsigned>(l));
  return 1;
}

// Tries the candidates in order and stops after the first one whose catalog an installed INF
// names. Within that candidate, packages older than the minimum are passed over and the scan goes
// on; if none is new enough, dateOk is left as the caller set it.
int CheckDriverInstall(QmIoRequest* io, PgAdapter* a, int* dateOk, std::uint32_t osCode) {
  Say(io, kMsgTrace, "CheckDriverInstall... WindowsVersion = 0x%x\n", osCode);
  const std::u16string service(InfoV2(a)->ServiceName, plat::U16Length(InfoV2(a)->ServiceName, 32));
  const auto candidates = DriverCatalogCandidates(osCode, io->SystemInfo.wProcessorArchitecture, FamilyOf(io, a),
                                                  OemDriver(io, a), service);
  std::uint8_t level = 0;
  bool found = false;
  for (const CatalogCandidate& c : candidates) {
    GetDriSuppPGModeVer(io, a, c.judgeOsCode, &level);
    Say(io, kMsgTrace, " Count = %d, CatalogFile = %s\n", static_cast<int>(c.index), c.name.c_str());
    char16_t pattern[kMaxPathChars] = {};
    const std::uint32_t len = plat::GetWindowsDirectoryW(pattern, kMaxPathChars);
    const std::u16string suffix = u"\\INF\\OEM*.INF";
    // A returned length at or above the buffer size means the path did not fit, and the suffix
    // with its terminator needs room too.
    if (len == 0 || len >= kMaxPathChars || len + suffix.size() >= kMaxPathChars) {
      Say(io, kMsgNormal, " Get Windows Directory failed! \n");
      return 0;
    }
    std::copy(suffix.begin(), suffix.end(), pattern + len);
    pattern[len + suffix.size()] = 0;
    plat::WIN32_FIND_DATAW data{};
    HANDLE find = plat::FindFirstFileW(pattern, &data);
    if (find == INVALID_HANDLE_VALUE) {
      // No driver package at all: as when no catalog of the table is found.
      Say(io, kMsgNormal, " No OEM driver packages on this machine. \n");
      break;
    }
    const std::u16string want = plat::Utf8ToUtf16(c.name);
    do {
      // The name has no path; the setup API looks up such a bare name in the Windows INF folder.
      plat::HINF inf = plat::SetupOpenInfFileW(data.cFileName, nullptr, plat::kInfStyleWin4, nullptr);
      // In a do-while loop, continue goes to the FindNextFileW condition, so an INF that cannot be
      // opened is skipped without ending the scan.
      if (inf == plat::kInvalidInf) continue;
      char16_t catalog[kMaxPathChars] = {};
      char16_t driverVer[kMaxPathChars] = {};
      bool newEnough = false;
      DriverDate date{};
      if (InfField(inf, u"CatalogFile", catalog, kMaxPathChars) && want == catalog) {
        // Set by the name alone: an outdated package still counts as installed and keeps the inbox
        // branch below from running.
        found = true;
        if (InfField(inf, u"DriverVer", driverVer, kMaxPathChars) && ParseDate(driverVer, &date))
          newEnough = NotEarlier(date, c.minimum);
      }
      plat::SetupCloseInfFile(inf);
      if (newEnough) {
        *dateOk = 1;
        // Needs both the later date and a non-zero level. SuppPGMode is only ever set here, so a
        // value from before the call stays.
        if (NotEarlier(date, c.pgMode) && level != 0) io->SuppPGMode = 1;
        break;
      }
    } while (plat::FindNextFileW(find, &data));
    plat::FindClose(find);
    if (found) break;
  }
  devctl::SayPair(io, kMsgTrace, " SuppPGMode = %X\n", " SuppPGMode =%X\n", io->SuppPGMode);
  if (!found) {
    // The last candidate may have been judged with another OS code, so the level is taken again
    // for the host's own. Without a package only level 2 grants programming mode.
    GetDriSuppPGModeVer(io, a, osCode, &level);
    if (level == 2) {
      io->SuppPGMode = 1;
      devctl::SayPair(io, kMsgTrace, " SW SuppPGMode = %X\n", " SW SuppPGMode =%X\n", 1u);
    }
    *dateOk = 1;
    SayColored(io, kMsgNormal, kColorWarning, " Inbox Driver. Please Update Driver! \n");
  }
  io->DriSuppPGModeVer = level;
  return 1;
}

int GetDrvInternalVarReport(QmIoRequest* io, PgAdapter* a) {
  if (!Direct_API_Qlm_DumpDrvInternalVar(Info(a), io->DriverReport, static_cast<std::uint16_t>(kDriverReportSize)))
    return 0;
  const std::uint32_t ver = U32At(io->DriverReport + kReportVerOffset);
  Say(io, kMsgTrace, "#%d ReportVer = %d\n", Nic(a), static_cast<int>(ver));
  return ver < kUsableReportVer ? 0 : 1;
}

int CheckFakeChip(QmIoRequest* io, PgAdapter* a) {
  // FakeChip is set but not cleared here, so a flag raised before the call also fails the check.
  if (U32At(io->DriverReport + kReportFakeChipOffset) != 0) io->FakeChip = 1;
  Say(io, kMsgTrace, "#%d FakeChip = %X\n", Nic(a), io->FakeChip);
  if (!io->FakeChip) return 1;
  SayColored(io, kMsgNormal, kColorError, "#%d Driver check chip ISRAM Fail!!!\n", Nic(a));
  return 0;
}

PG_Status CheckDriverInstallStep(QmIoRequest* io, PgAdapter* a, std::uint32_t osCode, std::uint32_t* dateOk) {
  int ok = 0;  // a package older than its minimum leaves it 0
  const int done = CheckDriverInstall(io, a, &ok, osCode);
  *dateOk = static_cast<std::uint32_t>(ok);
  // An outdated package does not fail this step; it shows only in dateOk, which the caller has to
  // test as well.
  return done ? E_PG_SUCCESS : E_PG_CHECK_DRIVER_INST;
}

PG_Status GetDrvInternalVarReportStep(QmIoRequest* io, PgAdapter* a) {
  return GetDrvInternalVarReport(io, a) ? E_PG_SUCCESS : E_PG_API_NOT_SUPPORT;
}

// Non-zero means genuine here, the opposite sense to the PG_Status steps above.
std::uint32_t CheckFakeChipStep(QmIoRequest* io, PgAdapter* a) { return CheckFakeChip(io, a) ? 1u : 0u; }

}  // namespace otp

// The checks around the adapter's driver and the host: the operating-system
// code, the minimum driver version, the driver's programming-mode level, the
// installed driver package among the Windows folder's OEM INF files, and the
// driver's report of its internal variables with the fake-chip verdict.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "otpwriter/core/run_record.h"

namespace otp {

// 4 Vista, 5 Windows 7, 6 Windows 8/8.1, 7 Windows 10, 8 Windows 11 (10.0 from
// build 22000). Always 1.
std::uint32_t GetWindowsVersionCode(std::uint32_t* osCode);

// 0, 26 (the version cannot be read) or 27 (below the minimum).
PG_Status CheckDriverVersion(QmIoRequest* io, PgAdapter* adapter, std::uint32_t osCode);
// The programming-mode level of the stored driver version; always 1.
std::uint32_t GetDriSuppPGModeVer(QmIoRequest* io, PgAdapter* adapter, std::uint32_t osCode, std::uint8_t* level);
// 1 done, 0 the Windows folder cannot be had. *dateOk becomes 1 when the
// package's date is new enough (or no catalog of the table was found) and is
// left alone otherwise: the caller initialises it.
int CheckDriverInstall(QmIoRequest* io, PgAdapter* adapter, int* dateOk, std::uint32_t osCode);
// 1 a usable report (version 3 or later), 0 none.
int GetDrvInternalVarReport(QmIoRequest* io, PgAdapter* adapter);
// 1 genuine, 0 fake.
int CheckFakeChip(QmIoRequest* io, PgAdapter* adapter);

// The job-step forms of the run (0 passed, else the code the run reports).
PG_Status CheckDriverInstallStep(QmIoRequest* io, PgAdapter* adapter, std::uint32_t osCode, std::uint32_t* dateOk);
PG_Status GetDrvInternalVarReportStep(QmIoRequest* io, PgAdapter* adapter);
std::uint32_t CheckFakeChipStep(QmIoRequest* io, PgAdapter* adapter);

// ---- the driver catalog table ------------------------------------------------
struct DriverDate {
  std::uint16_t month, day, year;
};
struct CatalogCandidate {
  std::size_t index;  // the entry's place in its OS code's list
  std::string name;  // the catalog file the package's INF names
  DriverDate minimum;
  DriverDate pgMode;
  std::uint32_t judgeOsCode;  // the OS code the programming-mode level is judged with
};
// The candidates of an OS code for a host architecture (Windows' numbers), an
// adapter family and OEM status, in the order they are tried. OS code 8: the
// adapter's service name + ".cat" (none for an empty name).
std::vector<CatalogCandidate> DriverCatalogCandidates(std::uint32_t osCode, std::uint16_t hostArch,
                                                      std::uint32_t family, bool oem,
                                                      const std::u16string& serviceName);
// The number of entries of an OS code's list (for every host and adapter).
std::size_t DriverCatalogEntries(std::uint32_t osCode);

// The adapter's USB vendor ID, from its PnP instance ID (0 when absent).
std::uint16_t AdapterVendorId(const PgAdapter* adapter);

}  // namespace otp

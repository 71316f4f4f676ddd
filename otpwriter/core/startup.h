// Entry point of Otpwriter: start-up, UI configuration file, usage text,
// adapter selection and the exit sequence.
#pragma once

#include <cstdint>

#include "otpwriter/core/run_record.h"
#include "otpwriter/core/run_steps.h"

namespace otp {

inline constexpr const char* kLogFileName = "otptool.log";
// Held from start-up to the end of the exit sequence: two instances in one tool
// folder would read the same NODEID and recreate each other's log.
inline constexpr const char* kLockFileName = "otptool.lck";

// The NODEIDs a run enters into the station ledger are also kept in the lock
// file, each on disk before its ledger entry, until the run ends; a run cut
// off (a kill, a power cut) leaves them there. The next run names those the
// ledger holds in its log, so that the NODEIDs a cut run retired are named
// even after its own log is recreated: "NODEID %s was handed out by a run that
// was cut off, it is spent". False when the mark cannot be put on disk.
bool MarkNodeIdOfThisRun(std::uint64_t nodeId);
// An adapter's job has ended in this run: the marks go when the run ends. A
// run that ends no job (a scan, "/s") leaves a cut run's marks to be named
// again by the next run.
void NoteBoardJobEnded();
inline constexpr const char16_t* kToolVersion = u"2.0.22.2";
inline constexpr const char16_t* kToolDate = u"09/27/2023";

// The whole run: argv[0] is the executable's name as started. Returns the
// process exit code. The current folder is the tool's folder during the run and
// is restored at the end.
int OtpwriterMain(int argc, char16_t** argv, const RunSteps& steps);

// Reads GUI_MODE and GUI_DBG_LEV from the UI configuration file; 0, 8 or 14.
PG_Status ParseUiConfiguration(QmIoRequest* io);

// The usage text on the console (paged) and in the log.
void ShowUsage(QmIoRequest* io);

// 0 when NicIndex is below `count`, else the message and 2.
PG_Status CheckNicIndex(QmIoRequest* io, std::uint32_t count);

}  // namespace otp

// Programming mode: the bracket around an adapter's programming job
// (EnterPGMode ... LeavePGMode) and the per-chip control sequences it is made
// of. Every operation takes the run record and the adapter and returns a
// result code unless noted; register accesses go through the register access
// layer.
#pragma once

#include <cstdint>

#include "otpwriter/core/run_record.h"

namespace otp {

struct JobSteps;

// Always 0: the results of its steps are ignored.
PG_Status EnterPGMode(QmIoRequest* io, PgAdapter* adapter);
// The autoload's result when it ran, else 0. Ends with the adapter's reset
// (AutoloadResetAdapter with the run record's job steps).
PG_Status LeavePGMode(QmIoRequest* io, PgAdapter* adapter);

// Ends with the adapter closed: the close's result, or 178 (also closed).
PG_Status SWReset(QmIoRequest* io, PgAdapter* adapter);
PG_Status EnableMcuRegMask(QmIoRequest* io, PgAdapter* adapter);   // 0 / 178
PG_Status DisableMcuRegMask(QmIoRequest* io, PgAdapter* adapter);  // 0 / 178
void DisableU1U2(QmIoRequest* io, PgAdapter* adapter);
void DisableALDPS(QmIoRequest* io, PgAdapter* adapter);
// 1 success, 0 failure.
int DisableTxRx(QmIoRequest* io, PgAdapter* adapter);
PG_Status DisableTxRxFlow(QmIoRequest* io, PgAdapter* adapter);         // 0 / 178
PG_Status DisablePowerSavingMode(QmIoRequest* io, PgAdapter* adapter);  // 0 / 178
PG_Status EnablePowerSavingMode(QmIoRequest* io, PgAdapter* adapter);   // 0 / 178
PG_Status ClearNicDMem(QmIoRequest* io, PgAdapter* adapter);            // 0 / 9 / 185
PG_Status SWAutoload(QmIoRequest* io, PgAdapter* adapter);              // 0 / 160 / 178

}  // namespace otp

// The start of every adapter's job: the run record reset for the adapter, the
// adapter's chip made the current chip, its catalogue fields, CFG defaults and
// file names set, and the command checked against what the chip can do.
#pragma once

#include "otpwriter/core/run_record.h"

namespace otp {

// 0; 19 (no chip code); 194 (the "/nic" family switches exclude the chip; the
// runs skip such an adapter); 3 (the command does not fit the chip).
PG_Status SetupChipForAdapter(QmIoRequest* io, PgAdapter* adapter);
void InitDefaultCfgByChip(QmIoRequest* io, PgAdapter* adapter);
// 0 or 3.
PG_Status CheckCmdForChip(QmIoRequest* io);
void SetChipFileNames(QmIoRequest* io, PgAdapter* adapter);
void DumpToolInternalVariables(QmIoRequest* io);

}  // namespace otp

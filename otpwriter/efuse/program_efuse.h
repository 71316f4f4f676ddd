// The eFuse medium's job: the dispatcher that the serial run calls inside
// programming mode when the run's medium is the eFuse. It brackets the work
// with the PLA configuration switch, reads the fuse into the NIC copy, checks
// the content behind the chain, carries out the one PG action of the command
// line, and ends every action with the same tail: verify what area 0 grew by,
// the programming-version record, the write counter, the remaining room, the
// IO-error status, the fuse's final line.
#pragma once

#include "otpwriter/core/run_record.h"

namespace otp {

// The PG action's result: 0, 2, 64, 66, 68-79, 83, 91, or a code of the steps
// called (the CFG parse, the write-back).
PG_Status ProgramEfuse(QmIoRequest* io, PgAdapter* adapter);
// The fuse into the NIC copy for the comparison between the media: the parse's
// result.
PG_Status SetEfuseOtpTable(QmIoRequest* io, PgAdapter* adapter);
// Chips with the invalid-command patch: blank fuse bytes 30 and 31 become 0x00.
PG_Status WrEfuseInvalidCmdPatch(QmIoRequest* io, PgAdapter* adapter);
// The MAC address registers from the node ID the fuse holds ("/erase" before
// the adapter restart); a fuse without a node ID leaves them. Always 0;
// failures are printed.
PG_Status Update_MAC_NODEID_EFUSE(QmIoRequest* io, PgAdapter* adapter);

}  // namespace otp

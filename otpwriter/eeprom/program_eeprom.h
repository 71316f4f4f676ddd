// The EEPROM medium's job: the dispatcher that the serial run calls inside
// programming mode when the run's medium is the EEPROM.
//
// Opening: the eFuse side first (its external patch file, its items, no
// setting that contradicts the EEPROM, the invalid-command patch, the type
// records), then EEPROM access, the part's status and counter, and the part
// parsed into the NIC copy (with the CFG copy for a program run). Then the one
// PG action of the command line, found in the item-table actions, the register
// and file actions, or here (the program loop of "/w", the dump of "/dump").
// Closing, common to every action: the write counter when the chain grew, the
// room left, the status byte, the EEPROM/eFuse comparison of "/efcpeep"; for a
// program run the eFuse patches and version record, the CFG write-back and the
// live registers; the autoload request; the final verdict.
//
// The PLA configuration is on around the eFuse work and off on every return.
#pragma once

#include "otpwriter/core/run_record.h"

namespace otp {

// 103 without an EEPROM (no message); otherwise the action's result: 0, 2,
// 96, 98, 100, 101, 102, 105, 109, 114, the eFuse codes 66, 67, 68, or the
// code of a step called.
PG_Status ProgramEeprom(QmIoRequest* io, PgAdapter* adapter);

}  // namespace otp

// The EEPROM item writers: the CFG copy written as records on an erased part,
// the single items of the command line, the byte count of a CFG run, and the
// programming-version record. EEPROM access must be open.
//
// Records, by item (D the item's data, registers from the chip's map):
//   NODEID          the node ID words at EepromNodeIdPos (never a group address)
//   VID, PID, BCD   USB records of D, or PLA 0xEA08 with the indirect-write entry
//   strings         USB records of D; more than 32 bytes: 32 at the register and
//                   the rest at register + 32, after a room check
//   flags           USB or PLA records of the chip's on / off values
//   GPHY items      GPHY Access records of D's two bytes
//   VERSION_INFO    PLA at the version register: 16 02 05 04
#pragma once

#include <cstdint>

#include "otpwriter/core/run_record.h"

namespace otp {

// The ID word, then every present CFG item in slot order: 0, 17, 96, 98, 99,
// 100, 106 or a writer's code.
PG_Status WriteCfgToEeprom(QmIoRequest* io, PgAdapter* adapter);
// One command-line item (1 NODEID, 4 VID, 5 PID, 27 BCD_DEVICE) unless the
// EEPROM holds the same: 0, 98, 99, 100, 106, 255.
PG_Status WriteOtpData2Eeprom(QmIoRequest* io, PgAdapter* adapter, std::uint8_t item);
// The bytes a CFG run will append (canned patches, ID word and node ID, items).
std::uint16_t CountEepromProgramBytes(QmIoRequest* io);
// The version record, unless the last one holds this tool's versions: 0, 98,
// 99, 100.
PG_Status WritePGVersionToEeprom(QmIoRequest* io, PgAdapter* adapter);

}  // namespace otp

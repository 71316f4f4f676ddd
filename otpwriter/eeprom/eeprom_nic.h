// The chip side of the EEPROM item table: the dump of the part into the
// EEPROM image, the parser that walks the record chain into the NIC copy (the
// inverse of the item writers), the check of the bytes after the chain, and
// the display of the NIC copy as EEPROM_ lines (which the operator dialog
// reads from the log).
//
// The part's content is untrusted: every record is bounded by the usable end
// and the image, item offsets by the item's data.
#pragma once

#include <cstdint>

#include "otpwriter/core/run_record.h"

namespace otp {

// The image (and with `keepCopy` the image copy) filled with 0xFF, then the
// last three bytes, then the bytes from 0 along the chain to its end marker
// (the whole part for the read, text-dump and dump actions). `show` prints
// the image. 0 or the failing read's code.
PG_Status DumpEeprom(QmIoRequest* io, PgAdapter* adapter, bool show, bool keepCopy);
// Dumps and parses the part into the NIC copy: 0, the dump's code, 96, 107,
// 108 or 115.
PG_Status SetEepromTableFromNic(QmIoRequest* io, PgAdapter* adapter);
// Nothing but 0xFF after the chain's end marker ("/rec" repairs): 0, 100,
// 106 or a read code.
PG_Status CheckNICEepromContent(QmIoRequest* io, PgAdapter* adapter);
// The EEPROM_ lines of the NIC copy and the version line: 0, 102 or 106.
PG_Status ShowNicEepromTable(QmIoRequest* io);
// "EEPROM PG Version(CFG Version) =" with every version record of the image
// copy's chain, or " N/A". True when one was found.
bool ShowEepromPgVersion(QmIoRequest* io);
// The EEPROM's items for the eFuse flows: access opened, both copies of the
// table initialised, the EEPROM external patch file read, the part parsed
// into the NIC copy, access closed. The parse's result.
PG_Status SetEepromOtpTable(QmIoRequest* io, PgAdapter* adapter);

}  // namespace otp

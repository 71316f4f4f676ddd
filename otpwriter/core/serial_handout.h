// The serial numbers the tool's counter ("/cfgsnchg", the dialog's
// "Increment") hands out, remembered in the station's ledger
// (platform/station_ledger.h) with the VID and PID the board gets: two boards
// of one VID and PID with one serial number are one device to the host, and
// a station's CFG files of one product (a model's eFuse and EEPROM files, its
// variants) count each on its own from starts that may be alike, or that an
// operator typed back.
#pragma once

#include <cstdint>

#include "otpwriter/core/run_record.h"

namespace otp {

// After the job's CFG files are read, before anything is written: the serial
// number a "/w /cfgsnchg" job on the eFuse or the EEPROM gives the board from
// the CFG (the board keeps no serial number of its own, or "/wrsn"), unless
// the board's medium, read in this job, holds it already. One the ledger
// holds for the same VID and PID is passed over: the job's CFG copy takes
// the first one from there on that the ledger does not hold, and the console
// says so ("#%d SN %s was handed out by this station before (VID %04X, PID
// %04X), SN %s is written instead"); the write-back then counts on from it.
// The one written is entered into the ledger on disk, its log line first,
// before the job writes anything (7 when it cannot be). When none is left up
// to FF FF FF: "#%d No SN is left after %s for VID %04X, PID %04X, please
// enter a new serial start in %s !!!" and 14, nothing written. Once a job:
// a second parse of the files takes the same serial number.
PG_Status HandOutCfgSn(QmIoRequest* io, PgAdapter* adapter);

}  // namespace otp

// The EEPROM layout and its record chain, read and written on the part:
//
//   bytes 0-1       ID word 0x8129 (0x29, 0x81)
//   bytes 2-7       node ID (EepromNodeIdPos)
//   8 .. E-1        the OTP record chain from EepromSkipByte, ended by 0xFF
//   E .. E+2        no data (E = EepromUsableEnd = EepromSize - 6)
//   E+3             IO-error status byte, active low
//   E+4, E+5        write counter (thermometer: upper 8 runs, first 8 runs)
//
// The part is written in 16-bit words: a record that starts or ends at an odd
// byte shares a word with its neighbour, which is read first and written back
// unchanged. A neighbour that cannot be read stops the record before anything
// is written (98). The part's content is untrusted: no walk or write leaves
// the part or the staging buffer.
#pragma once

#include <cstdint>

#include "otpwriter/core/run_record.h"
#include "otpwriter/eeprom/eeprom_write.h"

namespace otp {

// The walker's answer when a read of the part failed: no position of any part
// (sizes are at most 512), so no caller takes it for "full" or "present";
// callers fail with 98.
inline constexpr std::uint16_t kEepromSeekReadFailed = 0xFFFF;

// The walker. Returns the position of the last record of class `type` whose
// key (register, length as the class has them) matches, when that last record
// holds `data` (any data when null); otherwise the position of the end marker;
// EepromSize when there is neither; kEepromSeekReadFailed when a read failed.
// Class 2 (end of autoload) matches no record: the result is the append
// position. The walk starts at `start` when EepromSkipByte < start < E.
std::uint16_t EepromSeekGphyUphyAndEndOfOtp(QmIoRequest* io, PgAdapter* adapter, int type, std::uint16_t reg,
                                            const std::uint8_t* data, std::uint16_t length, std::uint16_t start);
// The append position (walker, class 2, from EepromSkipByte).
std::uint16_t EepromChainEnd(QmIoRequest* io, PgAdapter* adapter);

// EepromWriteChainBytes (raw chain bytes, noted, the NODEID the board loads
// passed to the station's rule) is the write layer's, eeprom_write.h.

// Appends raw chain bytes (an external patch) at the chain end with the room
// checks of the writers and the messages given (red): 0, 98, 99, 100, 255
// (no EEPROM support, no bytes).
struct EepromAppendText {
  const char* full;       // no end marker inside the record area
  const char* full2;      // not enough room behind the end marker
  const char* dataError;  // a word write failed
};
PG_Status EepromAppendChainBytes(QmIoRequest* io, PgAdapter* adapter, const std::uint8_t* bytes,
                                 std::uint32_t length, const EepromAppendText& text);

// The record writers: 0, 7 (the write's note could not be written), 98 (the
// chain could not be read), 99, 100 (full),
// 255 (no EEPROM support, bad length). Value pairs are low byte first.
PG_Status EepromWritePLA(QmIoRequest* io, PgAdapter* adapter, std::uint16_t reg, std::uint16_t length,
                         const std::uint8_t* data);
PG_Status EepromWriteUSB(QmIoRequest* io, PgAdapter* adapter, std::uint16_t reg, std::uint16_t length,
                         const std::uint8_t* data);
PG_Status EepromWriteGPHY(QmIoRequest* io, PgAdapter* adapter, std::uint16_t reg, const std::uint8_t value[2]);
PG_Status EepromWriteUPHY20(QmIoRequest* io, PgAdapter* adapter, std::uint8_t reg, const std::uint8_t value[1]);
PG_Status EepromWriteUPHY30(QmIoRequest* io, PgAdapter* adapter, std::uint8_t reg, const std::uint8_t value[2]);
PG_Status EepromWriteSWDef(QmIoRequest* io, PgAdapter* adapter, std::uint8_t channel, const std::uint8_t value[2]);

// One byte of the part set to 0xFF (end marker) or 0x00 (invalid command).
PG_Status EepromWriteEndOfAutoload(QmIoRequest* io, PgAdapter* adapter, std::uint16_t position);
PG_Status EepromWriteInvalidCommand(QmIoRequest* io, PgAdapter* adapter, std::uint16_t position);

// The node ID words from EepromNodeIdPos (`length` 6), the NODEID handed out
// by the write layer (EepromWriteNodeIdWords): 0, 99, 255, or the ledger's
// code (nothing written).
PG_Status EepromWriteNODEID(QmIoRequest* io, PgAdapter* adapter, std::uint16_t length, const std::uint8_t* data);

// Status byte and write counter.
PG_Status WrEepromIoErrToNic(QmIoRequest* io, PgAdapter* adapter);
PG_Status CountEepromWritingNum(QmIoRequest* io, PgAdapter* adapter);
void ShowEepromWriteCount(QmIoRequest* io, PgAdapter* adapter);

}  // namespace otp

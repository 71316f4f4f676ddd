// EEPROM access: the chip's EEPROM access engine at PLA 0xDC80 (byte read,
// word read, word write with read-back and retries, erase), the opening and
// closing of access per chip family, and the detection of the part's type and
// size.
//
// Access register PLA 0xDC80 (32 bits): bit 31 read command, bit 30 write
// command (each reads back 1 while it runs), bits 16-23 the word index (byte
// address / 2), bits 0-15 the data word. A command is polled at most 10,000
// reads; the 10,000th read is a time-out whatever it shows.
//
// Access must be opened (EepromConfigEnable) around every sequence of
// accesses and closed (EepromConfigDisable) afterwards. The configuration
// operations answer nonzero for success and 0 for failure; every other
// operation a PG_Status.
//
// A command that never ends leaves the part busy: the rest of the adapter's
// job sends it no further command (reads fail with 98, writes with 99).
//
// A read whose access failed leaves 0xFF / 0xFFFF in its output, so callers
// that do not look at the result (the type probe) behave the same every time.
#pragma once

#include <cstdint>

#include "otpwriter/core/reg_access.h"
#include "otpwriter/core/reg_poll.h"
#include "otpwriter/core/run_record.h"
#include "otpwriter/core/switch_verdict.h"

namespace otp {

inline constexpr std::uint16_t kEepromAccessReg = 0xDC80;
inline constexpr std::uint32_t kEepromReadCmd = 0x80000000u;
inline constexpr std::uint32_t kEepromWriteCmd = 0x40000000u;
inline constexpr std::uint32_t kEepromPollLimit = 10000;
inline constexpr int kEepromWriteTries = 4;  // a first write and three retries
// The access register: command, busy bits (the read and the write command)
// and data in one dword.
inline constexpr BusyReg kEepromAccessEngine = {kAccessPla, kEepromAccessReg, 4, kEepromPollLimit, kCtlEeprom,
                                                kEepromReadCmd | kEepromWriteCmd};

inline constexpr std::uint16_t kEepromIdWord = 0x8129;
inline constexpr std::uint16_t kEepromTrailBytes = 6;  // EepromUsableEnd = EepromSize - 6
inline constexpr std::uint32_t kEepromMinSize = 14;

// EepromType values.
inline constexpr std::uint32_t kEeprom93C46 = 1;
inline constexpr std::uint32_t kEeprom93C56 = 2;
inline constexpr std::uint32_t kEeprom93C66 = 3;
inline constexpr std::uint32_t kEepromTwsi = 4;
inline constexpr std::uint32_t kEepromUserSize = 5;

// EepromIoErrFlags bits.
inline constexpr std::uint32_t kEepromErrPreRead = 1;
inline constexpr std::uint32_t kEepromErrRecovery = 2;
inline constexpr std::uint32_t kEepromErrRetryExceeded = 4;
inline constexpr std::uint32_t kEepromErrErased = 8;

inline constexpr std::uint32_t kPgActionWrite = 7;
inline constexpr std::uint32_t kPgActionEfCompareEeprom = 31;

// The EEPROM target: the dispatcher runs when neither the eFuse nor the flash
// is the target.
bool EepromIsTarget(const QmIoRequest* io);

// ---- word and byte reads: 0, 98 (the writes are the write layer's,
// eeprom_write.h) ----
PG_Status EepromRead(QmIoRequest* io, PgAdapter* adapter, std::uint16_t address, std::uint8_t* value);
PG_Status EepromReadUshort(QmIoRequest* io, PgAdapter* adapter, std::uint16_t index, std::uint16_t* value);
// A command that never ended left the engine hung: it takes no command more
// in this job.
bool EepromEngineHung(const QmIoRequest* io, const PgAdapter* adapter);
// `rc`, with the part marked lost when the adapter is gone.
PG_Status NoteEepromLost(QmIoRequest* io, PG_Status rc);
// Every word kept from the switch check (SwitchByReading keeps the words it
// reads for the job's own reads) forgotten: the write layer calls it before
// each write command, which may change any word (a word beyond the part's
// size is one of its words).
void EepromForgetWordsRead(QmIoRequest* io);

// ---- the three-wire type switch against the part (EepromSwitchCheck, its
// values in core/switch_verdict.h) ----
// The bytes of a three-wire part by its type; 0 for the other types.
std::uint32_t EepromThreeWireSize(std::uint32_t type);
// A part that is not of the switch's size, said like one that is not its
// strapped type: the two lines say what is wrong (the part is there, so no
// line says it does not exist). The switch is contradicted; 103.
PG_Status EepromPartNotOfItsSwitch(QmIoRequest* io);

// ---- opening and closing (nonzero ok, 0 failed) ----
std::uint32_t EepromConfigEnable(QmIoRequest* io, PgAdapter* adapter);
std::uint32_t EepromConfigDisable(QmIoRequest* io, PgAdapter* adapter);
int StorePADMUXSetting(QmIoRequest* io, PgAdapter* adapter);
int WritePADMUXSetting(QmIoRequest* io, PgAdapter* adapter);
int RestorePADMUXSetting(QmIoRequest* io, PgAdapter* adapter);
int SetEepromInterfaceType(QmIoRequest* io, PgAdapter* adapter, std::uint32_t type);
int SetEepromPinSelect(QmIoRequest* io, PgAdapter* adapter, std::uint32_t type);

// ---- type detection ----
int IsTwsiEeprom(QmIoRequest* io, PgAdapter* adapter);
int EepromTypeOptionValid(const QmIoRequest* io);
// 0 with EepromType, EepromSize and EepromUsableEnd set; 96 a type switch is
// needed; 103 no part (or a two-wire type on a chip without two-wire support).
// A three-wire type switch is not probed here: see CheckEepromTypeSwitch.
PG_Status CheckEepromType(QmIoRequest* io, PgAdapter* adapter);
// Before the part is opened, written or sent any command: "/twsi" against
// the board. The straps the chip latched from the board (IsTwsiEeprom) name
// the interface its part is wired to: a three-wire part answers the
// three-wire frames only, a two-wire part only at its two-wire address, so a
// switch the straps contradict could reach no part (or reach a three-wire
// one in its own frames and take it for a two-wire one). 0; 103 with the
// lines "Warning!!! EEPROM type may not be twsi." and "Please check EEPROM
// type." when they do, and every later write of the job is refused. Without
// "/twsi" (or on a chip without two-wire support), 0.
PG_Status CheckTwsiSwitch(QmIoRequest* io, PgAdapter* adapter);
// With access open: the three-wire type switch against a programmed part, by
// reading alone (its ID word and node ID come again where a part of the
// switch's size wraps, and only there). 0, or 103 with the part's warning
// when the part is larger or smaller than the switch says. A part that
// reading cannot tell is measured before the job's first write, which then
// fails with 103 (as every later write of the job) when the part contradicts
// the switch, or with 99 when it kept no measuring word; so a job that only
// reads writes nothing. Without a switch, 0.
PG_Status CheckEepromTypeSwitch(QmIoRequest* io, PgAdapter* adapter);
// SettleEepromTypeSwitch, which may measure the part by writing, is the write
// layer's (eeprom_write.h).
// 0 with *size 128, 256 or 512; 103 with *size 0. A part whose word 0 holds
// the ID word is sized by reading; another is measured by writing only in a
// job that writes the part (JobWritesEeprom): in any other job, 103.
PG_Status CheckTwsiEepromSize(QmIoRequest* io, PgAdapter* adapter, std::uint32_t* size);

}  // namespace otp

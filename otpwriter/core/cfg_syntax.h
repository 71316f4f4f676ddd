// The line syntax of every CFG file and NodeID file.
//
// Lines are read 160 characters at a time (a longer line comes in pieces, each
// treated as a line). A ';' in the first six positions makes the line a comment,
// a later ';' ends it; fewer than five characters of text skip the line. The
// keyword is the text up to the first '=', found by FindCfgKeyword; its values
// follow, separated by blanks or tabs, and each medium's parser fixes how many.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "otpwriter/core/run_record.h"

namespace otp {

inline constexpr int kCfgLineSize = 160;  // 159 characters and the terminator
inline constexpr const char* kCfgVersionText = "1.029";

// One read of at most 159 characters into a zeroed buffer; false at the end.
bool ReadCfgLine(std::FILE* file, char (&line)[kCfgLineSize]);

// The comment and short-line rules. False: the line is skipped. True: the line
// is examined, with a ';' from position 6 on replaced by CR LF (the last token
// or text value keeps the CR).
bool PrepareCfgLine(char* line);

// The keyword (the text before the first '=', leading '=' characters passed
// over) and the values (the text after that '=', nullptr without one). The '='
// is replaced by the terminator.
struct CfgLineParts {
  char* keyword;
  char* values;
};
CfgLineParts SplitCfgLine(char* line);

// Exactly `count` byte values: each the first two characters of its token, both
// hexadecimal digits; nothing may follow the last token (it keeps the line end).
bool ParseCfgHexBytes(const char* values, std::uint8_t* out, std::size_t count);

// VERSION_INFO: its only token compared with "1.029" over five characters.
enum class CfgVersionCheck { Ok, ValueError, Mismatch };
CfgVersionCheck CheckCfgVersionValue(const char* values);

// Handler of one keyword line of a medium's parser: 0 to go on, kCfgValueError
// for a value error (the parse then reports it with the item's name and ends
// with 14), any other value ends the parse with that code.
inline constexpr int kCfgValueError = -1;
using CfgLineHandler = int (*)(void* context, QmIoRequest* io, PgAdapter* adapter, std::uint8_t slot,
                               char* values);

// What a VERSION_INFO line of another version prints after "#%ld Configuration
// Version does not correct!!!\n" (red, with the adapter number): `hint` with
// the adapter number and "1.029", then, for the media whose parsers report
// every failing keyword line, the "hit_num" line naming VERSION_INFO.
struct CfgVersionReport {
  const char* hint;
  bool hitNum;
};
// The eFuse CFG: the hint alone.
inline constexpr CfgVersionReport kCfgVersionHintOnly = {
    "#%ld Please Check CFG file. The Configuration Version = %s .\n", false};
// The flash CFG: the hint, then the "hit_num" line.
inline constexpr CfgVersionReport kCfgVersionHintAndHitNum = {
    "#%ld Please Check CFG file. The Configuration Version = %s .\n", true};
// The EEPROM CFG: its own hint, then the "hit_num" line.
inline constexpr CfgVersionReport kCfgVersionEepromReport = {"#%ld Please Check Configuration Version = %s\n", true};

// Reads a CFG-syntax file: opens it in `openMode` ("Can't open %s !!\n", 8), and for
// every examined line looks the keyword up ("Unknow keyword %s\n" and
// `unknownKeywordCode` when none matches), checks a VERSION_INFO line (slot
// `versionSlot`; a value error 14, another version 15 reported as
// `versionReport` says) and hands every line to `handler`. Without a
// VERSION_INFO line the result is 15 when `requireVersion` is set.
PG_Status ParseCfgFile(QmIoRequest* io, PgAdapter* adapter, const char* fileName, PG_Status unknownKeywordCode,
                       std::uint8_t versionSlot, bool requireVersion, CfgLineHandler handler, void* context,
                       const char* openMode = "r+t", const CfgVersionReport& versionReport = kCfgVersionHintOnly);

// The value-error report: "#%ld Please Check CFG file %s. hit_num = %s\n".
void ReportCfgValueError(QmIoRequest* io, PgAdapter* adapter, const char* fileName, const char* itemName);

}  // namespace otp

// Small text helpers of the CFG parsers and the flash code: hexadecimal pairs
// and file names.
#pragma once

#include <cstdint>

#include "otpwriter/core/run_record.h"

namespace otp {

// 0 to 255 from the first two characters (0-9, A-F, a-f); -1 when the text is
// absent or either character is not a hexadecimal digit.
int AsciiHexToByte(const char* text);

// Two upper-case hexadecimal characters into `out`, the LOW nibble first, then
// the high nibble (the order the CFG writers have always used). Returns 0.
int ByteToAsciiHex(std::uint8_t value, char* out);

// The part of `path` after its last backslash (or slash), the whole path
// without one, nullptr for nullptr. Traces the call.
const char16_t* GetFileName(QmIoRequest* io, PgAdapter* adapter, const char16_t* path);

// The "/dashfw" file against the chip's firmware file name: 1 valid, 0 invalid.
int CheckFirmwareFileName(QmIoRequest* io, PgAdapter* adapter);

}  // namespace otp

// The value forms of the CFG parsers and the item-slot stores that every
// medium's item table shares: flags, hex bytes, text fields, USB string
// descriptors, serial-number digits, and the stores of an item's data and
// decoded value.
#pragma once

#include <cstdint>
#include <string>

#include "otpwriter/core/run_record.h"

namespace otp {

// ---- item stores -------------------------------------------------------------------
// Present 0, data length 0, value length 0 (the data bytes stay).
void ClearItem(ItemSlot& slot);
// Data (clipped to the slot), data length `n`, present.
void Store(ItemSlot& slot, const std::uint8_t* data, std::uint16_t n);
void StoreByte(ItemSlot& slot, std::uint8_t value);
void SetValue(ItemSlot& slot, const std::uint8_t* value, std::uint16_t n);
void SetValueByte(ItemSlot& slot, std::uint8_t value);
inline std::uint16_t U16(const std::uint8_t* d) { return static_cast<std::uint16_t>(d[0] | d[1] << 8); }
inline void PutU16(std::uint8_t* d, std::uint16_t v) {
  d[0] = static_cast<std::uint8_t>(v);
  d[1] = static_cast<std::uint8_t>(v >> 8);
}

// ---- value forms -------------------------------------------------------------------
// The values after leading blanks and tabs.
const char* FirstToken(const char* values);
// Exactly one value "00" or "01".
bool ReadFlag(const char* values, std::uint8_t* flag);
// Exactly one hex byte.
bool ReadByte(const char* values, std::uint8_t* value);
// Exactly one hex byte whose token begins with '0'.
bool ReadByte0x(const char* values, std::uint8_t* value);
// The text after the one leading blank up to a tab or the line end; false
// without the blank.
bool TextField(const char* values, std::string* text);
// Every character printable ASCII (0x20 to 0x7F).
bool PrintableText(const std::string& text);

// NO_REMOTE_WAKEUP's data byte for the flag, by chip code.
std::uint8_t NoRemoteWakeupByte(std::uint32_t chip, bool on);

// A string item's data: the USB string descriptor "L 03 c 00 c 00 ..." with
// `compact` false, "FF L 03 c c ..." with it (L = 2 x (n + 1)). Returns the
// data length; `out` holds at least 3 + 2 x text size bytes.
std::uint16_t EncodeStringItem(const std::string& text, bool compact, std::uint8_t* out);

// The SN line: three tokens whose first two characters (upper-cased) are
// hexadecimal digits, nothing after the third. False otherwise.
bool ReadSnDigits(const char* values, char digits[6]);
// The SN data of serial-number form `format` (1 to 4 and above); the bcdDevice
// characters of forms 3 and above are left zero. Returns the data length
// (at most 13).
std::uint16_t EncodeSnItem(std::uint8_t format, const char digits[6], std::uint8_t out[13]);
// The bcdDevice characters of the serial-number prefix ("4013" for 0x3104).
void BcdSnPrefix(std::uint16_t bcd, char out[4]);

}  // namespace otp

/*
 * Turns the value text of CFG lines into bytes and stores them in item slots. The readers check a
 * value's form and report failure by returning false; the encoders build the byte layouts of
 * string and serial-number items in a buffer the caller provides; the stores copy data or decoded
 * value into a slot, clipped to its fields. Apart from the slot or buffer passed in, the functions
 * keep no state.
 */
#include "otpwriter/core/item_values.h"

#include <algorithm>
#include <cstring>

#include "otpwriter/core/cfg_syntax.h"
#include "otpwriter/core/hex_text.h"
#include "otpwriter/core/text_util.h"
#include "platform/serial_text.h"

namespace otp {

void ClearItem(ItemSlot& s) {
  s.Present = 0;
  s.DataLength = 0;
  s.ValueLength = 0;
}
void Store(ItemSlot& s, const std::uint8_t* data, std::uint16_t n) {
  // The recorded length is the clipped one, so DataLength written here never exceeds the field. A
  // length of zero still marks the item present.
  const std::size_t k = std::min<std::size_t>(n, sizeof s.Data);
  if (k) std::memmove(s.Data, data, k);
  s.DataLength = static_cast<std::uint16_t>(k);
  s.Present = 1;
}
void StoreByte(ItemSlot& s, std::uint8_t v) { Store(s, &v, 1); }
void SetValue(ItemSlot& s, const std::uint8_t* v, std::uint16_t n) {
  const std::size_t k = std::min<std::size_t>(n, sizeof s.Value);
  std::memmove(s.Value, v, k);
  s.ValueLength = static_cast<std::uint16_t>(k);
}
void SetValueByte(ItemSlot& s, std::uint8_t v) { SetValue(s, &v, 1); }

const char* FirstToken(const char* v) {
  while (*v == ' ' || *v == '\t') ++v;
  return v;
}
bool ReadFlag(const char* values, std::uint8_t* flag) {
  std::uint8_t b = 0;
  if (!ParseCfgHexBytes(values, &b, 1)) return false;
  const char* t = FirstToken(values);
  // Tests the text as well as the parsed byte, so a 1 not spelled "01" is refused; `flag` stays
  // untouched on failure.
  if (t[0] != '0' || (t[1] != '0' && t[1] != '1')) return false;
  *flag = b;
  return true;
}
bool ReadByte(const char* values, std::uint8_t* b) { return ParseCfgHexBytes(values, b, 1); }
bool ReadByte0x(const char* values, std::uint8_t* b) { return ReadByte(values, b) && FirstToken(values)[0] == '0'; }

bool TextField(const char* values, std::string* text) {
  // Just one blank is taken off: a second one becomes part of the text, and a leading tab is
  // refused.
  if (values[0] != ' ') return false;
  const char* p = values + 1;
  const char* end = p;
  while (*end && *end != '\t' && *end != '\n') ++end;
  text->assign(p, end);
  return true;
}
bool PrintableText(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](char ch) {
    const unsigned char c = static_cast<unsigned char>(ch);
    return c >= 0x20 && c <= 0x7F;
  });
}

// Bit 0 carries the flag, and the chip decides the bits around it. Chip 0x3002 gives 9 or 0,
// 0x3104 gives 9 or 8, and a code not listed gives 0x89 or 0x88.
std::uint8_t NoRemoteWakeupByte(std::uint32_t chip, bool on) {
  if (chip == 0x1001 || chip == 0x2001 || chip == 0x2002) return on ? 1 : 0;
  if (chip >= 0x3001 && chip <= 0x3004) return on ? 9 : 0;
  if (chip == 0x3005 || (chip >= 0x3101 && chip <= 0x3106) || (chip >= 0x3201 && chip <= 0x3205) ||
      (chip >= 0x4001 && chip <= 0x4003))
    return on ? 9 : 8;
  return on ? 0x89 : 0x88;
}

std::uint16_t EncodeStringItem(const std::string& text, bool compact, std::uint8_t* d) {
  const std::size_t n = text.size();
  std::uint16_t len = 0;
  if (compact) d[len++] = 0xFF;
  // Counts two bytes per character plus the two header bytes, in compact form too, though the zero
  // bytes are not stored there. "AB" becomes 06 03 41 00 42 00, or compact FF 06 03 41 42. The
  // byte can express at most 126 characters.
  d[len++] = static_cast<std::uint8_t>(2 * n + 2);
  d[len++] = 0x03;
  for (unsigned char ch : text) {
    d[len++] = ch;
    if (!compact) d[len++] = 0x00;
  }
  return len;
}

bool ReadSnDigits(const char* values, char digits[6]) { return plat::ReadSerialDigits(values, digits); }

std::uint16_t EncodeSnItem(std::uint8_t f, const char digits[6], std::uint8_t d[13]) {
  std::memset(d, 0, 13);
  std::uint16_t len = 0;
  if (f == 1) {
    for (int i = 0; i < 6; ++i) {
      d[len++] = static_cast<std::uint8_t>(digits[i]);
      d[len++] = 0x00;
    }
    return len;
  }
  const std::uint8_t bcdChars = f == 2 ? 0 : f == 3 ? 3 : 4;
  d[len++] = 0xFF;
  // Again the length of the widened descriptor: 2 x 6 + 2 = 0x0E, with 3 prefix characters 2 x 9 +
  // 2 = 0x14, with 4 of them 2 x 10 + 2 = 0x16. The data returned is 9, 12 or 13 bytes long.
  d[len++] = static_cast<std::uint8_t>(f == 2 ? 0x0E : f == 3 ? 0x14 : 0x16);
  d[len++] = 0x03;
  len = static_cast<std::uint16_t>(len + bcdChars);  // the bcdDevice characters, filled later
  for (int i = 0; i < 6; ++i) d[len++] = static_cast<std::uint8_t>(digits[i]);
  return len;
}

// The low byte goes first, and each byte low nibble first: 0x3104 gives "40" from 0x04, then "13"
// from 0x31. No terminator is written.
void BcdSnPrefix(std::uint16_t bcd, char out[4]) {
  ByteToAsciiHex(static_cast<std::uint8_t>(bcd), out);
  ByteToAsciiHex(static_cast<std::uint8_t>(bcd >> 8), out + 2);
}

}  // namespace otp

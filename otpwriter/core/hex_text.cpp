/*
 * Converts between bytes and pairs of hexadecimal characters, cuts the file name out of a path,
 * and checks the firmware file given for a run against the name held for the chip. The check
 * copies the given path out of the run record, passes it through the name extraction, which also
 * traces what it finds, and compares the result without regard to ASCII case, once as it stands
 * and once with ".bin" added. The hexadecimal conversions share no state with the rest.
 */
#include "otpwriter/core/hex_text.h"

#include "otpwriter/core/print_pair.h"

namespace otp {
namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

char16_t Upper(char16_t c) { return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c; }

// Stops at `limit` as well as at a terminator, so an array filled to its last element is measured
// without reading past it.
std::size_t Length(const char16_t* s, std::size_t limit) {
  std::size_t n = 0;
  while (n < limit && s[n]) ++n;
  return n;
}

bool EqualNoCase(const char16_t* a, std::size_t an, const char16_t* b, std::size_t bn) {
  if (an != bn) return false;
  for (std::size_t i = 0; i < an; ++i)
    if (Upper(a[i]) != Upper(b[i])) return false;
  return true;
}

constexpr std::size_t kMaxFirmwareName = 25;

}  // namespace

int AsciiHexToByte(const char* text) {
  if (!text) return -1;
  const int hi = HexDigit(text[0]);
  if (hi < 0) return -1;
  // The second character is read only after the first proved to be a digit, so an empty text ends
  // the function at its terminator.
  const int lo = HexDigit(text[1]);
  if (lo < 0) return -1;
  return hi * 16 + lo;
}

int ByteToAsciiHex(std::uint8_t value, char* out) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  out[0] = kDigits[value & 0x0F];
  out[1] = kDigits[value >> 4];
  return 0;
}

const char16_t* GetFileName(QmIoRequest* io, PgAdapter* adapter, const char16_t* path) {
  const int nic = adapter ? static_cast<int>(adapter->NicNumber) : 0;
  PrintMsgW(io, kMsgTrace, u"#%d GetFileName....\n", nic);
  PrintMsgToLog(io, kMsgTrace, io ? io->LogStream : nullptr, "#%d GetFileName....\n", nic);
  if (!path) return nullptr;
  // A path that ends in a separator yields an empty name, not nullptr, which is why the caller
  // tests both.
  const char16_t* name = path;
  for (const char16_t* p = path; *p; ++p)
    if (*p == u'\\' || *p == u'/') name = p + 1;
  // A path can be longer than the print buffer: it goes out in pieces.
  PrintMsgW(io, kMsgDetail, u"#%d FullFileStr ", nic);
  PrintMsgToLogW(io, kMsgDetail, io ? io->LogStream : nullptr, u"#%d FullFileStr ", nic);
  constexpr std::size_t kPiece = kPrintBufferSize / 2;
  const std::u16string_view whole(path);
  for (std::size_t at = 0; at < whole.size(); at += kPiece) {
    // The copy gives the piece its own terminator, which %s needs, and substr shortens the last
    // piece to what is left.
    const std::u16string piece(whole.substr(at, kPiece));
    PrintMsgW(io, kMsgDetail, u"%s", piece.c_str());
    PrintMsgToLogW(io, kMsgDetail, io ? io->LogStream : nullptr, u"%s", piece.c_str());
  }
  PrintMsgW(io, kMsgDetail, u"\n");
  PrintMsgToLogW(io, kMsgDetail, io ? io->LogStream : nullptr, u"\n");
  PrintMsgW(io, kMsgDetail, u"#%d FileStr %s\n", nic, name);
  PrintMsgToLogW(io, kMsgDetail, io ? io->LogStream : nullptr, u"#%d FileStr %s\n", nic, name);
  return name;
}

int CheckFirmwareFileName(QmIoRequest* io, PgAdapter* adapter) {
  const char16_t* chipName = io->Files.DashFwFile;
  const std::size_t chipLength = Length(chipName, sizeof io->Files.DashFwFile / sizeof(char16_t));
  bool valid = false;
  // A chip without a firmware name fails the check even when no file was given; with a name, an
  // absent file passes.
  if (chipLength > 0) {
    if (io->FlashDashFwFile[0] == 0) {
      valid = true;
    } else {
      // One element more than can be copied, zeroed, so the path is terminated even at full
      // length; GetFileName runs to the terminator.
      char16_t given[kMaxPath + 1] = {};
      const std::size_t givenLength = Length(io->FlashDashFwFile, kMaxPath);
      for (std::size_t i = 0; i < givenLength; ++i) given[i] = io->FlashDashFwFile[i];
      const char16_t* name = GetFileName(io, adapter, given);
      const std::size_t n = name ? Length(name, kMaxPath) : 0;
      if (name && n > 0 && n <= kMaxFirmwareName) {
        // Holds 25 characters of name, 4 of ".bin" and the terminator, 30 in all, so the length
        // test above must stay ahead of the copy.
        char16_t withBin[kMaxFirmwareName + 5] = {};
        for (std::size_t i = 0; i < n; ++i) withBin[i] = name[i];
        const char16_t* bin = u".bin";
        for (std::size_t i = 0; i < 4; ++i) withBin[n + i] = bin[i];
        // For a chip name "fw1.bin", both "FW1.BIN" and "fw1" match.
        valid = EqualNoCase(name, n, chipName, chipLength) || EqualNoCase(withBin, n + 4, chipName, chipLength);
      }
    }
  }
  if (!valid) {
    const int nic = adapter ? static_cast<int>(adapter->NicNumber) : 0;
    SayColored(io, kMsgNormal, kColorError, "#%d Invalid firmware file name !!!\n", nic);
  }
  return valid ? 1 : 0;
}

}  // namespace otp

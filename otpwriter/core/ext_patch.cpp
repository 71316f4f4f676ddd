/*
 * Turns a text patch file into a table of binary images, one slot per patch bit, and decides which
 * slots get written to or cleared from a chip. A line scanner collects one block at a time; each
 * closed block is checked, built into an image and compared with its CRC before its slot counts as
 * applicable. The set and clear masks are resolved against those slots, so the table has to be
 * loaded first. A second path runs the same scanner over the file to recompute the CRCs and write
 * them back. Failures are printed where they occur and returned as a status.
 */
#include "otpwriter/core/ext_patch.h"

#include <bit>
#include <cstring>
#include <string>
#include <vector>

#include "otpwriter/core/cfg_syntax.h"
#include "otpwriter/core/crc32.h"
#include "otpwriter/core/otp_record.h"
#include "otpwriter/core/print_pair.h"
#include "otpwriter/core/safe_file.h"
#include "otpwriter/core/text_lines.h"
#include "platform/filelock.h"
#include "platform/textfile.h"
#include "platform/utf16.h"

namespace otp {

// ---- image, CRC and ICInfo ------------------------------------------------------

void BuildPatchImage(ExtPatchSlot& slot, const std::uint8_t* icInfo, std::uint32_t number, const std::uint8_t* data,
                     std::uint16_t length) {
  // Longer data is cut to the 512 bytes of the data area, so the trailer ends at offset 52 + 512 +
  // 4 = 568 at the latest.
  if (length > kPatchDataMax) length = kPatchDataMax;
  std::uint8_t* image = slot.Image;
  std::memset(image, 0, kIcInfoSize);
  if (icInfo) std::memcpy(image, icInfo, kIcInfoSize);
  for (int k = 0; k < 4; ++k) image[kPatchNumberOffset + k] = static_cast<std::uint8_t>(number >> (8 * k));
  // The fill covers the data area and the four bytes behind it. It has to come before the data and
  // trailer copies, which overwrite its front part; with 10 data bytes the trailer sits at offsets
  // 62 to 65 and 0xFF follows from 66.
  std::memset(image + kPatchDataOffset, 0xFF, kPatchDataMax + sizeof kPatchTrailer);
  if (data && length) std::memcpy(image + kPatchDataOffset, data, length);
  std::memcpy(image + kPatchDataOffset + length, kPatchTrailer, sizeof kPatchTrailer);
  slot.PatchNumber = number;
  slot.DataLength = length;
  slot.IcInfoGiven = icInfo ? 1 : 0;
}

// The range follows what BuildPatchImage recorded in the slot. With 10 data bytes it covers 52 +
// 10 + 4 = 66 bytes when an ICInfo was given and 4 + 10 + 4 = 18 without one; beta takes 4 off
// either sum. The image must be built before this is called.
std::uint32_t PatchImageCrc(const ExtPatchSlot& slot, bool beta) {
  const std::size_t length = slot.DataLength <= kPatchDataMax ? slot.DataLength : kPatchDataMax;
  const std::size_t trailer = beta ? 0 : sizeof kPatchTrailer;
  if (slot.IcInfoGiven) return Crc32(slot.Image, kPatchDataOffset + length + trailer);
  return Crc32(slot.Image + kPatchNumberOffset, 4 + length + trailer);
}

namespace {

// Little-endian read. The top byte is widened to unsigned before the shift, because shifting a
// value of 0x80 or more by 24 would not fit a signed int.
std::uint32_t Word(const std::uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
void PutWord(std::uint8_t* p, std::uint32_t v) {
  for (int k = 0; k < 4; ++k) p[k] = static_cast<std::uint8_t>(v >> (8 * k));
}

}  // namespace

// Unpacks two little-endian words in which each optional value sits directly above its "given"
// bit. The version and interrupt values are stored without their unused bits, so each is put
// together from two pieces. EncodeIcInfo is the inverse, and both must change together.
IcInfoFields DecodeIcInfo(const std::uint8_t icInfo[kIcInfoSize]) {
  const std::uint32_t w0 = Word(icInfo);
  const std::uint32_t w1 = Word(icInfo + 4);
  IcInfoFields f;
  f.tcrGiven = w0 & 1;
  // Word bits 1-4 return to version bits 4-7 and word bits 5-9 to version bits 10-14. For w0 =
  // 0x2A3 the pieces are 1 and 0x15, which gives 0x10 | 0x5400 = 0x5410.
  f.version = static_cast<std::uint16_t>((((w0 >> 1) & 0x0F) << 4) | (((w0 >> 5) & 0x1F) << 10));
  f.pcrGiven = (w0 >> 10) & 1;
  f.pcrId = static_cast<std::uint8_t>((w0 >> 11) & 0xFF);
  f.intrGiven = (w0 >> 19) & 1;
  // Word bits 20-23 become flag bits 4-7 and word bits 24-30 become flag bits 9-15; flag bits 0-3
  // and 8 have no place in the descriptor and come out as 0.
  f.intrFlag = static_cast<std::uint16_t>((((w0 >> 20) & 0x0F) << 4) | (((w0 >> 24) & 0x7F) << 9));
  f.intrSpGiven = w1 & 1;
  f.intrSpFlag = static_cast<std::uint8_t>((w1 >> 1) & 0xFF);
  f.kxGiven = (w1 >> 9) & 1;
  f.kxIdx = static_cast<std::uint8_t>((w1 >> 10) & 0xFF);
  f.hwInfoRsvd = static_cast<std::uint16_t>((w1 >> 18) & 0x3FFF);
  return f;
}

// A value whose given flag is false leaves its bits zero, whatever the field holds. Bits outside
// the packed ranges are masked off without a report, which is why GenerateExtPatchHwInfo checks
// its values before it calls this.
void EncodeIcInfo(const IcInfoFields& f, std::uint8_t out[kIcInfoSize]) {
  std::uint32_t w0 = 0;
  std::uint32_t w1 = 0;
  // Version 0x5410 splits into 1 (bits 4-7) and 0x15 (bits 10-14), so w0 gets 1 | 0x02 | 0x2A0 =
  // 0x2A3.
  if (f.tcrGiven) w0 |= 1u | (((f.version >> 4) & 0x0Fu) << 1) | (((f.version >> 10) & 0x1Fu) << 5);
  if (f.pcrGiven) w0 |= (1u << 10) | (static_cast<std::uint32_t>(f.pcrId) << 11);
  if (f.intrGiven) w0 |= (1u << 19) | (((f.intrFlag >> 4) & 0x0Fu) << 20) | (((f.intrFlag >> 9) & 0x7Fu) << 24);
  if (f.intrSpGiven) w1 |= 1u | (static_cast<std::uint32_t>(f.intrSpFlag) << 1);
  if (f.kxGiven) w1 |= (1u << 9) | (static_cast<std::uint32_t>(f.kxIdx) << 10);
  // The reserved value has no given bit of its own, so it is written every time and 0 stands for
  // absent.
  w1 |= (static_cast<std::uint32_t>(f.hwInfoRsvd) & 0x3FFFu) << 18;
  std::memset(out, 0, kIcInfoSize);
  PutWord(out, w0);
  PutWord(out + 4, w1);
}

// Each given value must match and values not given are ignored, so a descriptor with no given flag
// applies to every adapter.
bool IcInfoApplies(const IcInfoFields& f, const PgAdapter& a) {
  // A given version of 0 matches no adapter, not even one whose TmpTCR is 0.
  if (f.tcrGiven && (f.version == 0 || f.version != a.TmpTCR)) return false;
  if (f.pcrGiven && f.pcrId != a.PCRID) return false;
  if (f.intrGiven && f.intrFlag != (a.ChipOptionBits & 0xFFFFu)) return false;
  // Here 0 works the other way round from the version: a given flag of 0 accepts any adapter.
  // Other values are compared with the top byte of the option bits.
  if (f.intrSpGiven && f.intrSpFlag != 0 && f.intrSpFlag != (a.ChipOptionBits >> 24)) return false;
  if (f.kxGiven && f.kxIdx != a.IcSubVer) return false;
  return true;
}

// ---- first record of the patch data -----------------------------------------------

PG_Status ComponentGetFirstOtpCommandInfo(QmIoRequest* io, PgAdapter* adapter, std::uint16_t n,
                                          const std::uint8_t* d, std::uint32_t* typeTag, std::uint32_t* addressTag,
                                          std::uint16_t* lengthTag) {
  // The family bits of the request and the adapter are merged, so either one is enough to allow a
  // UPHY record. The adapter may be null.
  const std::uint32_t family = io->CurChipFamily | (adapter ? adapter->ChipFamily : 0);
  PG_Status result = E_PG_SUCCESS;
  std::uint32_t type = 0, address = 0, length = 0;
  if (n == 0 || !d) {
    result = E_PG_WINDOWS_FAILED;
  } else {
    // The class comes from the first byte. Each case then checks that n covers the header bytes it
    // reads before it touches d[1] or d[2]; two-byte addresses are stored high byte first.
    type = GetOtpDataType(io, d[0]);
    switch (type) {
      case kOtpPlaAccess:
      // The low five bits hold the length minus one: a value of 3 there means 4 data bytes.
      case kOtpUsbAccess:
        if (n < 3) result = E_PG_FORMAT_MISMATCH;
        else length = (d[0] & 0x1Fu) + 1, address = (d[1] << 8) | d[2];
        break;
      case kOtpGphyAccess:
        if (n < 3) result = E_PG_FORMAT_MISMATCH;
        else length = 2, address = (d[1] << 8) | d[2];
        break;
      // The low four bits count 4-byte units minus one: a value of 2 gives (2 + 1) * 4 = 12 bytes.
      case kOtpGphyAccess1:
        if (n < 3) result = E_PG_FORMAT_MISMATCH;
        else length = ((d[0] & 0x0Fu) + 1) * 4, address = (d[1] << 8) | d[2];
        break;
      // Address and length need only the first byte, which the n == 0 test above already
      // guarantees, so only the chip family is checked.
      case kOtpUphy2Access:
        if (!(family & (2 | 4 | 16))) result = E_PG_INPUT_ARGS_ERROR;
        else length = 1, address = d[0] & 0x1Fu;
        break;
      case kOtpUphy3Access:
        if (!(family & (4 | 16))) result = E_PG_INPUT_ARGS_ERROR;
        else if (n < 2) result = E_PG_FORMAT_MISMATCH;
        else length = 2, address = d[1];
        break;
      case kOtpSwDefinedAccess:
        if (n < 2) result = E_PG_FORMAT_MISMATCH;
        else length = 2, address = d[0] & 0x1Fu;
        break;
      case kOtpMacIdAccess:
        length = 6, address = 0;
        break;
      // The second byte counts 2-byte units minus one: 3 gives (3 + 1) * 2 = 8 bytes. The address
      // is reported as 0.
      case kOtpGphyAccess2:
        if (n < 2) result = E_PG_FORMAT_MISMATCH;
        else length = (d[1] + 1u) * 2, address = 0;
        break;
      default:
        result = E_PG_FORMAT_MISMATCH;
        break;
    }
  }
  // Address and length go back to 0 on failure, but the type keeps the class that was found, so a
  // caller can still see which record was refused.
  if (result != E_PG_SUCCESS) {
    address = 0;
    length = 0;
    SayColored(io, kMsgNormal, kColorError, "#%d Get First Otp Command Info failed!!!\n",
               adapter ? static_cast<int>(adapter->NicNumber) : 0);
  }
  if (typeTag) *typeTag = type;
  if (addressTag) *addressTag = address;
  if (lengthTag) *lengthTag = static_cast<std::uint16_t>(length);
  return result;
}

// ---- the patch-file scanner ---------------------------------------------------------

namespace {

enum class Kw { None, ExtPatch, Crc32, PatSpFlag, IcInfo, PatchData, ExtCfgNo, MacAddrMask };

// One keyword of the patch file. The hit number is what the error line shows when that keyword's
// line is bad, and maintenanceOnly hides the row from the normal reader, which then treats the
// word as unknown.
struct KeywordRow {
  const char* text;
  Kw kw;
  std::uint32_t hit;
  bool maintenanceOnly;
};
// Matching is by prefix, case-sensitive, and the first row that fits wins. A new keyword that
// begins with an existing one must therefore stand before it.
constexpr KeywordRow kKeywords[] = {
    {"ExtPatch", Kw::ExtPatch, kHitExtPatch, false},       {"CRC32", Kw::Crc32, kHitCrc32, false},
    {"PatSpFlag", Kw::PatSpFlag, kHitPatSpFlag, false},    {"ICInfo", Kw::IcInfo, kHitIcInfo, false},
    {"PatchData", Kw::PatchData, kHitPatchData, false},    {"EXTCFGNO", Kw::ExtCfgNo, kHitExtPatch, true},
    {"MACADDRMASK", Kw::MacAddrMask, kHitMacAddrMask, true},
};

bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }
// Valid only for characters that pass IsHex. Setting bit 0x20 folds upper case to lower: 'A'
// (0x41) becomes 'a' (0x61), which gives 10.
int HexValue(char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; }
bool IsSeparator(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// What has been collected between two markers. The given flags tell a missing line from one that
// holds zeros, and the two lengths are also the positions where continuation lines go on.
struct Block {
  bool numberGiven = false;
  std::uint32_t number = 0;
  bool crcGiven = false;
  std::uint32_t crc = 0;
  std::uint8_t spFlag = 0;
  bool icGiven = false;
  std::uint8_t ic[kIcInfoSize] = {};
  std::uint32_t icLength = 0;
  std::uint8_t data[kPatchDataMax] = {};
  std::uint32_t dataLength = 0;
};

enum class LineKind { Skip, Marker, Content };

// The patch-file line rules, in the order the scan meets them: a line end (CR
// or LF) at positions 0 to 4 skips the line, a ';' at 0 to 5 skips it and a
// later one ends it, "##" starting at 0 to 4 is a block marker.
LineKind PreparePatchLine(char* line) {
  for (int i = 0; i < kCfgLineSize; ++i) {
    const char c = line[i];
    if (c == '\n' || c == '\r' || c == '\0') {
      if (i <= 4) return LineKind::Skip;
      if (c == '\0') return LineKind::Content;  // a last line, or a piece of a long one
      line[i] = '\n';
      if (i + 1 < kCfgLineSize) line[i + 1] = '\0';
      return LineKind::Content;
    }
    if (c == ';') {
      if (i <= 5) return LineKind::Skip;
      line[i] = '\n';
      if (i + 1 < kCfgLineSize) line[i + 1] = '\0';
      return LineKind::Content;
    }
    if (c == '#' && i <= 4 && line[i + 1] == '#') return LineKind::Marker;
  }
  return LineKind::Content;
}

std::uint32_t BigEndian(const std::uint8_t b[4]) {
  return (static_cast<std::uint32_t>(b[0]) << 24) | (b[1] << 16) | (b[2] << 8) | b[3];
}

// State machine fed one line at a time. The same marker opens and closes a block, so the state is
// just a toggle. After Closed the collected block stays readable until the next Opened resets it,
// so the caller must use it before feeding on. The maintenance flag widens the keyword set.
class PatchScanner {
 public:
  enum class Event { None, Opened, Closed, Error };

  explicit PatchScanner(bool maintenance) : maintenance_(maintenance) {}

  Event Feed(char* line) {
    // Reset for each line, so that lastKeyword() never reports a keyword from an earlier line.
    lastKeyword_ = Kw::None;
    switch (PreparePatchLine(line)) {
      case LineKind::Skip:
        return Event::None;
      case LineKind::Marker:
        inBlock_ = !inBlock_;
        if (inBlock_) {
          block_ = Block{};
          return Event::Opened;
        }
        return Event::Closed;
      case LineKind::Content:
        break;
    }
    const char* text = line;
    // Only spaces are skipped, at most 20. A keyword behind a tab is not recognised, and inside a
    // block its '=' then makes the line an unknown-keyword error.
    for (int i = 0; i < kMaxKeywordBlanksInPatch && *text == ' '; ++i) ++text;
    const KeywordRow* row = nullptr;
    for (const KeywordRow& r : kKeywords) {
      if (r.maintenanceOnly && !maintenance_) continue;
      if (std::strncmp(text, r.text, std::strlen(r.text)) == 0) {
        row = &r;
        break;
      }
    }
    const char* equals = std::strchr(line, '=');
    if (!row) {
      if (!inBlock_) return Event::None;  // text between blocks
      if (equals) return Fail(kHitUnknownKeyword);
      // A continuation line: the ICInfo while it is short, else the data.
      if (block_.icGiven && block_.icLength < kIcInfoSize)
        return Append(line, block_.ic, block_.icLength, kIcInfoSize, kHitIcInfo);
      return Append(line, block_.data, block_.dataLength, kPatchDataMax, kHitPatchData);
    }
    // Free text between blocks is ignored, but a known keyword there is an error, as is a keyword
    // line without '='.
    if (!inBlock_ || !equals) return Fail(row->hit);
    lastKeyword_ = row->kw;
    const char* values = equals + 1;
    std::uint8_t b[6];
    switch (row->kw) {
      case Kw::ExtPatch:
      case Kw::ExtCfgNo:
        if (!ParseCfgHexBytes(values, b, 4)) return Fail(row->hit);
        // The file gives the number most significant byte first, so "00 00 00 04" is patch number
        // 4; the image later stores it little-endian.
        block_.number = BigEndian(b);
        block_.numberGiven = true;
        return Event::None;
      case Kw::Crc32:
        if (!ParseCfgHexBytes(values, b, 4)) return Fail(row->hit);
        block_.crc = BigEndian(b);
        block_.crcGiven = true;
        return Event::None;
      case Kw::PatSpFlag:
        if (!ParseCfgHexBytes(values, b, 1)) return Fail(row->hit);
        block_.spFlag = b[0];
        return Event::None;
      case Kw::IcInfo:
        // Set before the bytes are read, so an ICInfo line with nothing after '=' still sends the
        // following lines to the descriptor.
        block_.icGiven = true;
        return Append(values, block_.ic, block_.icLength, kIcInfoSize, kHitIcInfo);
      case Kw::PatchData:
        // The descriptor must be full before data starts. Otherwise the continuation lines of the
        // data would be taken as the rest of the ICInfo.
        if (block_.icGiven && block_.icLength < kIcInfoSize) return Fail(kHitPatchData);
        return Append(values, block_.data, block_.dataLength, kPatchDataMax, kHitPatchData);
      case Kw::MacAddrMask:  // checked when the file is rewritten
      case Kw::None:
        return Event::None;
    }
    return Event::None;
  }

  const Block& block() const { return block_; }
  std::uint32_t hit() const { return hit_; }
  Kw lastKeyword() const { return lastKeyword_; }

 private:
  static constexpr int kMaxKeywordBlanksInPatch = 20;

  Event Fail(std::uint32_t hit) {
    hit_ = hit;
    return Event::Error;
  }

  // Two-digit tokens in order; the first other token ends the line quietly.
  Event Append(const char* p, std::uint8_t* out, std::uint32_t& length, std::size_t max, std::uint32_t hit) {
    for (;;) {
      while (*p && IsSeparator(*p)) ++p;
      if (!*p) return Event::None;
      // The tests run left to right and stop at a terminator, so nothing behind the end of the
      // string is read. From "5A 5A79" only the first 5A is taken, because the second token has
      // more than two digits.
      if (!IsHex(p[0]) || !IsHex(p[1]) || (p[2] && !IsSeparator(p[2]))) return Event::None;
      // Tested before the store: exactly max bytes are accepted and one more is an error, not a
      // silent cut.
      if (length >= max) return Fail(hit);
      out[length++] = static_cast<std::uint8_t>(HexValue(p[0]) * 16 + HexValue(p[1]));
      p += 2;
    }
  }

  bool maintenance_;
  bool inBlock_ = false;
  Block block_;
  std::uint32_t hit_ = 0;
  Kw lastKeyword_ = Kw::None;
};

// The CRC maintenance checks blocks without an adapter, and its messages then carry number 0.
int Nic(const PgAdapter* adapter) { return adapter ? static_cast<int>(adapter->NicNumber) : 0; }

// The callers pass hit 0 when the closed block as a whole was refused rather than one line of it.
void ReportPatchLine(QmIoRequest* io, const char* line, std::uint32_t hit, const char* fileName) {
  SayColored(io, kMsgNormal, kColorError, "txtbuf = %s\n", line);
  SayColored(io, kMsgNormal, kColorError, "hit_num = %X. Please check patch file \"%s\".\n", hit, fileName);
}

// The checks of a closed block: 0 or 14.
PG_Status CheckClosedBlock(QmIoRequest* io, const PgAdapter* adapter, const Block& b) {
  if (b.number == 0) {
    SetConsoleColor(kColorError);
    PrintMsg(io, kMsgNormal, "#%d PatchNumber should greater than 0.\n", Nic(adapter));
    SetConsoleColor(kColorNormal);
    PrintMsgToLog(io, kMsgNormal, io->LogStream, "#%d PatchNumber Should Greater than 0.\n", Nic(adapter));
    return E_PG_CHECK_CFG_FILE;
  }
  if (b.dataLength == 0) {
    SayColored(io, kMsgNormal, kColorError, "#%d Patch Length Should Greater than 0.\n", Nic(adapter));
    return E_PG_CHECK_CFG_FILE;
  }
  // Append already refuses a 49th byte, so what this catches is a descriptor that is too short.
  if (b.icGiven && b.icLength != kIcInfoSize) {
    SayColored(io, kMsgNormal, kColorError, "#%d IcInfo length should be %d bytes.\n", Nic(adapter),
               static_cast<int>(kIcInfoSize));
    return E_PG_CHECK_CFG_FILE;
  }
  return E_PG_SUCCESS;
}

// The lowest set bit of the number picks the slot: 4 goes to slot 2. A number with several bits,
// such as 6, lands in slot 1 but is later refused by SetExtPatchFromCfg, which wants the number to
// equal the slot's bit. A later block with the same lowest bit replaces the earlier one.
ExtPatchSlot& FillSlot(ExtPatchSlot* table, const Block& b) {
  ExtPatchSlot& slot = table[std::countr_zero(b.number)];
  // Clears the tags and the Applies, Write and Clear flags of an earlier block as well, so it must
  // come before the image is built.
  std::memset(&slot, 0, sizeof slot);
  BuildPatchImage(slot, b.icGiven ? b.ic : nullptr, b.number, b.data, static_cast<std::uint16_t>(b.dataLength));
  slot.FileCrc = b.crc;
  slot.PatSpFlag = b.spFlag;
  return slot;
}

// A closed block of the reader: checks, CRC, first record, ICInfo.
PG_Status StoreReaderBlock(QmIoRequest* io, PgAdapter* adapter, ExtPatchSlot* table, const Block& b) {
  if (PG_Status s = CheckClosedBlock(io, adapter, b)) return s;
  ExtPatchSlot& slot = FillSlot(table, b);
  // With this flag set, both a missing and a wrong CRC are let through.
  if (!io->NchkcrcFlag) {
    if (!b.crcGiven) {
      SayColored(io, kMsgNormal, kColorError, "#%d PatchNumber 0x%08X Get CRC32 fail !!!\n", Nic(adapter), b.number);
      return E_PG_FORMAT_MISMATCH;
    }
    // The CRC without trailer counts only if the block declares itself beta and the request allows
    // beta patches. The normal CRC is accepted in either case.
    const bool betaAccepted = (b.spFlag & 1) && io->ChkbetapatFlag;
    if (b.crc != PatchImageCrc(slot, false) && !(betaAccepted && b.crc == PatchImageCrc(slot, true))) {
      SayColored(io, kMsgNormal, kColorError, "#%d  PatchNumber 0x%08X Compare CRC32 fail !!!\n", Nic(adapter),
                 b.number);
      return E_PG_FORMAT_MISMATCH;
    }
  }
  std::uint32_t type = 0, address = 0;
  std::uint16_t lengthTag = 0;
  if (PG_Status s = ComponentGetFirstOtpCommandInfo(io, adapter, slot.DataLength, slot.Image + kPatchDataOffset,
                                                    &type, &address, &lengthTag)) {
    SayColored(io, kMsgNormal, kColorError, "#%d PatchNumber = 0x%08X.\n", Nic(adapter), b.number);
    return s;
  }
  slot.CmdTypeTag = type;
  slot.CmdAddressTag = address;
  slot.CmdLengthTag = lengthTag;
  // A block without ICInfo fits all hardware. One with ICInfo needs an adapter to compare with, so
  // without an adapter it does not apply.
  const bool applies = !b.icGiven || (adapter && IcInfoApplies(DecodeIcInfo(b.ic), *adapter));
  slot.Applies = applies ? 1 : 0;
  if (!applies) Say(io, kMsgNormal | kMsgExtPatch, "#%d Skip PatchNumber = 0x%08X.\n", Nic(adapter), b.number);
  return E_PG_SUCCESS;
}

void PrintAppliedSlots(QmIoRequest* io, const ExtPatchSlot* table) {
  for (std::uint32_t k = 0; k < kExtPatchSlots; ++k) {
    const ExtPatchSlot& s = table[k];
    if (!s.Applies) continue;
    Say(io, kMsgDetail, "Patch = %X, Length = %X\n", k, static_cast<unsigned>(s.DataLength));
    Say(io, kMsgDetail, "PatchNumber = 0x%08X\n", s.PatchNumber);
    Say(io, kMsgDetail, "CmdTypeTag = 0x%08X\n", s.CmdTypeTag);
    Say(io, kMsgDetail, "CmdAddressTag = 0x%08X\n", s.CmdAddressTag);
    Say(io, kMsgDetail, "CmdLengthTag = 0x%04X\n", static_cast<unsigned>(s.CmdLengthTag));
    // Dumps the whole data area plus trailer space, 516 bytes, so the 0xFF fill behind short data
    // shows too.
    for (std::size_t i = 0; i < kPatchDataMax + sizeof kPatchTrailer; ++i) {
      Say(io, kMsgDetail, "%2.2X ", static_cast<unsigned>(s.Image[kPatchDataOffset + i]));
      if (i % 16 == 15) Say(io, kMsgDetail, "\n");
    }
  }
}

}  // namespace

// The first bad line or block ends the scan. Slots filled before that stay in the table while
// ExtPatchFlag remains 0, so a caller must go by the returned status and not by the slots.
PG_Status SetPatchTableFromExtPatchFile(QmIoRequest* io, PgAdapter* adapter, std::uint32_t medium) {
  Say(io, kMsgTrace, "#%d SetPatchTableFromExtPatchFile ====>\n", Nic(adapter));
  // Every exit goes through here, so the trace shows a closing line for each opening one.
  auto leave = [&](PG_Status s) {
    Say(io, kMsgTrace, "#%d <==== SetPatchTableFromExtPatchFile\n", Nic(adapter));
    return s;
  };
  if (medium != kMediumEfuse && medium != kMediumEeprom) return leave(E_PG_NOT_SUPPORT_MODE);
  ExtPatchSlot* table = medium == kMediumEfuse ? io->EfuseExtPatch : io->EepromExtPatch;
  // Cleared before the file is opened, so a missing file leaves no patches from an earlier load
  // behind.
  std::memset(table, 0, sizeof(ExtPatchSlot) * kExtPatchSlots);
  io->ExtPatchFlag = 0;
  const char* fileName = medium == kMediumEfuse ? io->Files.EfuseExtPatchFile : io->Files.EepromExtPatchFile;

  std::FILE* file = fileName[0] ? plat::OpenFile(fileName, "r+t") : nullptr;
  if (!file) {
    const bool required = io->PgAction == 49 || io->PgAction == 50;
    if (required || (io->MsgMask & (kMsgDetail | kMsgTrace)))
      SayColored(io, kMsgAlways, kColorWarning, "Can't open %s !!\n", fileName);
    return leave(required ? E_PG_FILE_NOT_FOUND : E_PG_SUCCESS);
  }

  PatchScanner scanner(false);
  PG_Status result = E_PG_SUCCESS;
  char line[kCfgLineSize];
  while (result == E_PG_SUCCESS && ReadCfgLine(file, line)) {
    // The error lines show the line as scanned: its comment cut at ';'.
    const PatchScanner::Event ev = scanner.Feed(line);
    if (ev == PatchScanner::Event::Error) {
      ReportPatchLine(io, line, scanner.hit(), fileName);
      result = E_PG_CHECK_CFG_FILE;
    } else if (ev == PatchScanner::Event::Closed) {
      result = StoreReaderBlock(io, adapter, table, scanner.block());
      if (result) ReportPatchLine(io, line, 0, fileName);
    }
  }
  std::fclose(file);
  if (result == E_PG_SUCCESS) {
    PrintAppliedSlots(io, table);
    // The numbers are single bits in normal use, so the sum is a bit mask: applicable patches 1
    // and 4 give 5.
    std::uint32_t mask = 0;
    for (std::uint32_t k = 0; k < kExtPatchSlots; ++k)
      if (table[k].Applies) mask |= table[k].PatchNumber;
    io->ExtPatchFlag = mask;
  }
  return leave(result);
}

// ---- EXT_PATCH resolution ---------------------------------------------------------------

PG_Status SetExtPatchFromCfg(QmIoRequest* io, PgAdapter* adapter, std::uint32_t medium) {
  const int nic = Nic(adapter);
  const std::uint32_t set = io->SetExtPatchFlag;
  const std::uint32_t clr = io->ClrExtPatchFlag;
  io->TotalExtPatchNo = static_cast<std::uint32_t>(std::popcount(set));
  io->TotalClrExtPatchNo = static_cast<std::uint32_t>(std::popcount(clr));
  Say(io, kMsgTrace, "#%d ExtPatchFlag = %08X\n", nic, set);
  Say(io, kMsgTrace, "#%d TotalExtPatchNo = %08X\n", nic, io->TotalExtPatchNo);
  Say(io, kMsgTrace, "#%d ClrExtPatchFlag = %08X\n", nic, clr);
  Say(io, kMsgTrace, "#%d TotalClrExtPatchNo = %08X\n", nic, io->TotalClrExtPatchNo);
  // Prints the specific line, if there is one, then the common one. A line passed here must take
  // the adapter number as its only argument.
  auto failed = [&](const char* line) {
    if (line) SayColored(io, kMsgNormal, kColorError, line, nic);
    SayColored(io, kMsgNormal, kColorError, "#%d Failed to get ExtPatch from CFG.\n", nic);
    return E_PG_FORMAT_MISMATCH;
  };
  if (medium != kMediumEfuse && medium != kMediumEeprom) return failed(nullptr);
  if (set & clr) {
    SayColored(io, kMsgNormal, kColorError, "#%d Please do not set and clear the same external patch!!!\n", nic);
    return failed(nullptr);
  }
  const bool efuse = medium == kMediumEfuse;
  ExtPatchSlot* table = efuse ? io->EfuseExtPatch : io->EepromExtPatch;
  const ItemSlot& nicPatch = efuse ? io->EfuseNicTable[0] : io->EepromNicTable[0];
  // Bit mask of the patches already on the medium, taken little-endian from the first item; an
  // absent item means none.
  const std::uint32_t onMedium = nicPatch.Present ? Word(nicPatch.Data) : 0;
  for (std::uint32_t k = 0; k < kExtPatchSlots; ++k) table[k].Write = table[k].Clear = 0;

  std::uint32_t setCount = 0, clrCount = 0;
  for (std::uint32_t k = 0; k < kExtPatchSlots; ++k) {
    const std::uint32_t bit = 1u << k;
    ExtPatchSlot& slot = table[k];
    // The second condition refuses an empty slot and a patch whose number has more than one bit.
    const bool usable = slot.Applies && slot.PatchNumber == bit;
    if (set & bit) {
      if (!usable) return failed(efuse ? "#%d Get Efuse patch failed!!!\n" : "#%d Get EEPROM patch failed!!!\n");
      // A patch already present is not written again: with set = 5 and onMedium = 1, slot 0 gets
      // Write = 0 and slot 2 gets 1. On EEPROM, action 7 writes it regardless.
      slot.Write = (!(onMedium & bit) || (!efuse && io->PgAction == 7)) ? 1 : 0;
      // Counts requests that found a patch, including those that need no write, because the total
      // it is compared with counts the mask bits.
      ++setCount;
    }
    if (clr & bit) {
      if (!usable)
        return failed(efuse ? "#%d Get clr Efuse patch failed!!!\n" : "#%d Get clr EEPROM patch failed!!!\n");
      // On eFuse a clear is marked only for a patch that is there; on EEPROM it is marked whenever
      // it is requested.
      slot.Clear = (!efuse || (onMedium & bit)) ? 1 : 0;
      ++clrCount;
    }
  }
  if (setCount != io->TotalExtPatchNo) {
    SayColored(io, kMsgNormal, kColorError,
               efuse ? "#%d Count Efuse patch number failed!!! TotalExtPatchNo = %d\n"
                     : "#%d Count EEPROM patch number failed!!! TotalExtPatchNo = %d\n",
               nic, static_cast<int>(io->TotalExtPatchNo));
    return E_PG_FORMAT_MISMATCH;
  }
  if (clrCount != io->TotalClrExtPatchNo) {
    SayColored(io, kMsgNormal, kColorError,
               efuse ? "#%d Count clr Efuse patch number failed!!! TotalClrExtPatchNo = %d\n"
                     : "#%d Count clr EEPROM patch number failed!!! TotalClrExtPatchNo = %d\n",
               nic, static_cast<int>(io->TotalClrExtPatchNo));
    return E_PG_FORMAT_MISMATCH;
  }
  return E_PG_SUCCESS;
}

// ---- CRC maintenance ----------------------------------------------------------------------

namespace {

// Ties a computed CRC to the line that will receive it. A block without a CRC32 line keeps npos,
// which matches no line index, so its CRC is printed but not added to the file.
struct StoredBlock {
  std::uint32_t number;
  std::uint32_t crc;
  std::size_t crcLine;  // index of the block's CRC32 line, or npos
};

void PrintNumberAndCrc(QmIoRequest* io, std::uint32_t number, std::uint32_t crc) {
  Say(io, kMsgNormal | kMsgExtPatch, "Number = %2.2X %2.2X %2.2X %2.2X\n", number >> 24, (number >> 16) & 0xFF,
      (number >> 8) & 0xFF, number & 0xFF);
  Say(io, kMsgNormal | kMsgExtPatch, "CRC32 = %2.2X %2.2X %2.2X %2.2X\n", crc >> 24, (crc >> 16) & 0xFF,
      (crc >> 8) & 0xFF, crc & 0xFF);
}

// Skips the same 20 blanks as the scanner, so both agree on which lines carry this keyword.
bool IsMacAddrMaskLine(const char* line) {
  const char* text = line;
  for (int i = 0; i < 20 && *text == ' '; ++i) ++text;
  return std::strncmp(text, "MACADDRMASK", 11) == 0;
}

}  // namespace

// Works in two passes over the same lines: the first scans the blocks and collects CRCs, the
// second builds the new text. In single mode the other blocks are still checked, and an error in
// any of them stops the rewrite.
PG_Status ExtPatchCrcMaintenance(QmIoRequest* io) {
  const std::string fileName =
      plat::Utf16ToUtf8(std::u16string_view(io->ExtPatchFile, plat::U16Length(io->ExtPatchFile, kMaxPath)));
  std::string bytes;
  if (fileName.empty() || !plat::ReadWholeFile(fileName, bytes, kMaxTextFileBytes)) {
    SayColored(io, kMsgNormal, kColorError, "Can't open %s !!\n", fileName.c_str());
    return E_PG_FILE_NOT_FOUND;
  }
  const std::string text = FromTextModeBytes(bytes);
  // The pieces are views into text, which must stay alive and unchanged until the new content has
  // been built.
  const std::vector<std::string_view> lines = SplitLineReads(text, kCfgLineSize);
  const bool all = io->AllExtPatchFlag != 0;
  std::memset(io->MaintExtPatch, 0, sizeof io->MaintExtPatch);

  PatchScanner scanner(true);
  std::vector<StoredBlock> stored;
  std::size_t crcLine = std::string::npos;
  char line[kCfgLineSize];
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // The views carry no terminator, so the zeroed buffer supplies it. The scanner also edits this
    // copy, never the text itself.
    std::memset(line, 0, sizeof line);
    std::memcpy(line, lines[i].data(), lines[i].size());
    const PatchScanner::Event ev = scanner.Feed(line);
    if (ev == PatchScanner::Event::Error) {
      ReportPatchLine(io, line, scanner.hit(), fileName.c_str());
      return E_PG_CHECK_CFG_FILE;
    }
    // Without this reset, a block that lacks a CRC32 line would take over the line index of the
    // block before it.
    if (ev == PatchScanner::Event::Opened) crcLine = std::string::npos;
    if (scanner.lastKeyword() == Kw::Crc32) crcLine = i;
    if (ev == PatchScanner::Event::Closed) {
      const Block& b = scanner.block();
      if (PG_Status s = CheckClosedBlock(io, nullptr, b)) {
        ReportPatchLine(io, line, 0, fileName.c_str());
        return s;
      }
      if (!all && b.number != io->ExtPatchCrcNo) continue;
      ExtPatchSlot& slot = FillSlot(io->MaintExtPatch, b);
      // The CRC is taken at once, so it does not matter if a later block reuses the slot. The beta
      // form depends on the block's own flag alone, whereas the reader accepts it only when beta
      // patches are allowed.
      stored.push_back({b.number, PatchImageCrc(slot, (b.spFlag & 1) != 0), crcLine});
    }
  }

  if (all) {
    for (const StoredBlock& s : stored) PrintNumberAndCrc(io, s.number, s.crc);
  } else if (stored.empty()) {
    SayColored(io, kMsgNormal, kColorError, "Can't find in \"%s\" !!\n", fileName.c_str());
    return E_PG_FORMAT_MISMATCH;
  } else {
    // If several blocks carry the requested number, all their CRC lines are updated but only the
    // last is printed.
    PrintNumberAndCrc(io, stored.back().number, stored.back().crc);
  }

  // The new content is complete in memory before the file is touched, and the
  // file is replaced in one step: a failure at any point leaves it as it was.
  std::string out;
  out.reserve(text.size() + 64);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const StoredBlock* owner = nullptr;
    for (const StoredBlock& s : stored)
      if (s.crcLine == i) owner = &s;
    if (owner) {
      char crcText[48];
      // The line is replaced whole, including indentation and any comment on it. A CRC of
      // 0x1234ABCD becomes "CRC32 = 12 34 AB CD", the byte order in which the scanner reads it
      // back.
      std::snprintf(crcText, sizeof crcText, "CRC32 = %2.2X %2.2X %2.2X %2.2X\n", owner->crc >> 24,
                    (owner->crc >> 16) & 0xFF, (owner->crc >> 8) & 0xFF, owner->crc & 0xFF);
      out += crcText;
      continue;
    }
    std::memset(line, 0, sizeof line);
    std::memcpy(line, lines[i].data(), lines[i].size());
    if (IsMacAddrMaskLine(line)) {
      std::uint8_t mask[6];
      const bool content = PreparePatchLine(line) == LineKind::Content;
      const char* equals = std::strchr(line, '=');
      // The scanner let this line through without looking at its six bytes. A bad mask returns
      // here, after the CRCs were printed but before the file is replaced.
      if (content && (!equals || !ParseCfgHexBytes(equals + 1, mask, 6))) {
        ReportPatchLine(io, line, kHitMacAddrMask, fileName.c_str());
        return E_PG_CHECK_EXT_PATCH_CFG_CONTENT;
      }
    }
    // Appends the original view, not the edited buffer, so comments and spacing on the other lines
    // survive.
    out.append(lines[i]);
  }
  if (!ReplaceFileSafely(fileName, ToTextModeBytes(out))) {
    SayColored(io, kMsgNormal, kColorError, "Can't open %s !!\n", fileName.c_str());
    return E_PG_FILE_NOT_FOUND;
  }
  return E_PG_SUCCESS;
}

// ---- ICInfo generation ---------------------------------------------------------------------

PG_Status GenerateExtPatchHwInfo(QmIoRequest* io) {
  struct Check {
    const char* line;
    std::uint32_t allowed;
  };
  // TcrId, PcrId, IntrFlag, IntrSpFlag, KXIdx, HwInfoRsvd
  static constexpr Check kChecks[6] = {{"Invalid TcrId = %X\n", 0x7CF0},   {"Invalid PcrId = %X\n", 0xFF},
                                       {"Invalid IntrFlag = %X\n", 0xFEF0}, {"Invalid IntrSpFlag = %X\n", 0xFF},
                                       {"Invalid KXIdx = %X\n", 0xFF},      {"Invalid HwInfoRsvd = %X\n", 0x3FFF}};
  for (int i = 0; i < 6; ++i) {
    if (io->IcInfoGiven[i] && (io->IcInfoValue[i] & ~kChecks[i].allowed) != 0) {
      Say(io, kMsgNormal, kChecks[i].line, io->IcInfoValue[i]);
      SayColored(io, kMsgNormal, kColorError, "Generate Ext Patch HwInfo fail!!!\n");
      return E_PG_INPUT_ARGS_ERROR;
    }
  }
  // The checks above make the narrowing casts lossless for given values. A value not given may be
  // cut, but the encoder ignores it.
  IcInfoFields f;
  f.tcrGiven = io->IcInfoGiven[0];
  f.version = static_cast<std::uint16_t>(io->IcInfoValue[0]);
  f.pcrGiven = io->IcInfoGiven[1];
  f.pcrId = static_cast<std::uint8_t>(io->IcInfoValue[1]);
  f.intrGiven = io->IcInfoGiven[2];
  f.intrFlag = static_cast<std::uint16_t>(io->IcInfoValue[2]);
  f.intrSpGiven = io->IcInfoGiven[3];
  f.intrSpFlag = static_cast<std::uint8_t>(io->IcInfoValue[3]);
  f.kxGiven = io->IcInfoGiven[4];
  f.kxIdx = static_cast<std::uint8_t>(io->IcInfoValue[4]);
  // Forced to 0 when absent, because the encoder writes this field without looking at a flag.
  f.hwInfoRsvd = io->IcInfoGiven[5] ? static_cast<std::uint16_t>(io->IcInfoValue[5]) : 0;
  std::uint8_t ic[kIcInfoSize];
  EncodeIcInfo(f, ic);
  const std::uint32_t mask = kMsgNormal | kMsgExtPatch;
  Say(io, mask, "Generate Ext Patch HwInfo:\n");
  Say(io, mask, "\nICInfo =");
  // Three rows of 16 bytes below an empty "ICInfo =" line. The scanner reads exactly this layout
  // as continuation lines, so the output can be pasted into a block.
  for (std::size_t i = 0; i < kIcInfoSize; ++i)
    Say(io, mask, (i % 16 == 0) ? "\n%2.2X" : " %2.2X", static_cast<unsigned>(ic[i]));
  Say(io, mask, "\n");
  return E_PG_SUCCESS;
}

}  // namespace otp

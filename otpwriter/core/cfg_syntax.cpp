/*
 * Reads a CFG-syntax file line by line and passes each recognised keyword line to the caller's
 * handler. ParseCfgFile drives the loop: a line is read, trimmed of its comment, split at '=', and
 * its keyword looked up as a slot in the item table. The steps edit one line buffer in place, so
 * their order matters and the values a handler gets last only until the next read. The first fault
 * prints its message and ends the parse with a status code. The value parsers work on the text
 * after the '=' and only report whether it fits.
 */
#include "otpwriter/core/cfg_syntax.h"

#include <cstdio>
#include <cstring>

#include "otpwriter/core/item_slot.h"
#include "otpwriter/core/print_pair.h"
#include "otpwriter/core/safe_file.h"
#include "platform/textfile.h"

namespace otp {
namespace {

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }
// Expects a character IsHexDigit has accepted; anything else yields a meaningless number ('b'
// gives 11, but 'z' would give 35).
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return c - 'a' + 10;
}
bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The value text after the blanks; the token runs to the next blank or tab or
// the end of the text (the last token keeps the line end).
const char* SkipBlanks(const char* p) {
  while (IsBlank(*p)) ++p;
  return p;
}
const char* TokenEnd(const char* p) {
  while (*p && !IsBlank(*p)) ++p;
  return p;
}
// CR is not an end here: the CR LF left by a cut comment counts as a token when a blank stands
// before it.
bool AtLineEnd(const char* p) { return *p == '\0' || *p == '\n'; }

}  // namespace

bool ReadCfgLine(std::FILE* file, char (&line)[kCfgLineSize]) {
  std::memset(line, 0, sizeof line);
  return std::fgets(line, kCfgLineSize, file) != nullptr;
}

bool PrepareCfgLine(char* line) {
  for (int i = 0; i < kCfgLineSize; ++i) {
    const char c = line[i];
    if (c == ';') {
      // "ABCDE;" has its ';' at 5 and is skipped, while "ABCDE" closed by a line end passes the
      // length test below.
      if (i <= 5) return false;
      // The text is closed with CR LF where the comment began (a text value
      // keeps the CR); at the buffer's end there is room for LF only.
      if (i + 2 < kCfgLineSize) {
        line[i] = '\r';
        line[i + 1] = '\n';
        line[i + 2] = '\0';
      } else {
        // Reached with ';' at 158: LF goes there and the terminator at 159. At 157 all three
        // characters still fit.
        line[i] = '\n';
        if (i + 1 < kCfgLineSize) line[i + 1] = '\0';
      }
      return true;
    }
    // A last line without a line end ends where its text ends.
    if (c == '\n' || c == '\0') return i > 4;
  }
  return true;
}

// "==A=1 2" gives keyword "A" and values "1 2"; "A=" gives empty values, not nullptr.
CfgLineParts SplitCfgLine(char* line) {
  char* keyword = line;
  while (*keyword == '=') ++keyword;
  char* equals = std::strchr(keyword, '=');
  if (!equals) return {keyword, nullptr};
  *equals = '\0';
  return {keyword, equals + 1};
}

// On failure the bytes before the bad token are already in `out`, so the caller must not use them.
bool ParseCfgHexBytes(const char* values, std::uint8_t* out, std::size_t count) {
  if (!values || count == 0) return false;
  const char* p = values;
  for (std::size_t i = 0; i < count; ++i) {
    p = SkipBlanks(p);
    if (AtLineEnd(p)) return false;  // fewer values
    if (!IsHexDigit(p[0]) || !IsHexDigit(p[1])) return false;
    // "3F" gives 3 * 16 + 15 = 63; further characters of the token are ignored, so "3F7" gives 63
    // too.
    out[i] = static_cast<std::uint8_t>(HexDigit(p[0]) * 16 + HexDigit(p[1]));
    p = TokenEnd(p);
    // Values but the last are followed by a blank; the last by nothing at all.
    if (i + 1 < count ? *p == '\0' : *p != '\0') return false;
  }
  return true;
}

CfgVersionCheck CheckCfgVersionValue(const char* values) {
  if (!values) return CfgVersionCheck::ValueError;
  const char* p = SkipBlanks(values);
  if (AtLineEnd(p)) return CfgVersionCheck::ValueError;
  if (*TokenEnd(p) != '\0') return CfgVersionCheck::ValueError;
  // Five characters are compared, so a line end kept in the token does no harm, and "1.0295"
  // passes as well.
  return std::strncmp(p, kCfgVersionText, 5) == 0 ? CfgVersionCheck::Ok : CfgVersionCheck::Mismatch;
}

void ReportCfgValueError(QmIoRequest* io, PgAdapter* adapter, const char* fileName, const char* itemName) {
  const long nic = adapter ? static_cast<long>(adapter->NicNumber) : 0L;
  SayColored(io, kMsgNormal, kColorError, "#%ld Please Check CFG file %s. hit_num = %s\n", nic,
             fileName ? fileName : "", itemName ? itemName : "");
}

namespace {

// `firstLine` takes the adapter number alone; `hint` must take the number and then the version
// text, in that order.
void ReportVersion(QmIoRequest* io, PgAdapter* adapter, const char* firstLine, const char* hint) {
  const long nic = adapter ? static_cast<long>(adapter->NicNumber) : 0L;
  SayColored(io, kMsgNormal, kColorError, firstLine, nic);
  SayColored(io, kMsgNormal, kColorError, hint, nic, kCfgVersionText);
}

}  // namespace

PG_Status ParseCfgFile(QmIoRequest* io, PgAdapter* adapter, const char* fileName, PG_Status unknownKeywordCode,
                       std::uint8_t versionSlot, bool requireVersion, CfgLineHandler handler, void* context,
                       const char* openMode, const CfgVersionReport& versionReport) {
  std::FILE* file = fileName ? plat::OpenFile(fileName, openMode) : nullptr;
  // The write-back reads the file whole, up to kMaxTextFileBytes: a longer
  // file is refused here too, before anything is programmed from it.
  if (file && (std::fseek(file, 0, SEEK_END) != 0 || std::ftell(file) < 0 ||
               static_cast<unsigned long>(std::ftell(file)) > kMaxTextFileBytes || std::fseek(file, 0, SEEK_SET) != 0)) {
    std::fclose(file);
    // From here a file refused for its size takes the same path as one that did not open.
    file = nullptr;
  }
  if (!file) {
    SayColored(io, kMsgNormal, kColorError, "Can't open %s !!\n", fileName ? fileName : "");
    return E_PG_FILE_NOT_FOUND;
  }
  const ItemTable table = LookupItemTable(io);
  bool versionSeen = false;
  PG_Status result = E_PG_SUCCESS;
  char line[kCfgLineSize];
  while (result == E_PG_SUCCESS && ReadCfgLine(file, line)) {
    if (!PrepareCfgLine(line)) continue;
    CfgLineParts parts = SplitCfgLine(line);
    const std::uint8_t slot = FindCfgKeyword(io, parts.keyword);
    // The bound is checked before `slot` indexes table.cfg below.
    if (slot == kNoSlot || slot >= table.count) {
      char* keyword = parts.keyword;
      // Leading blanks are dropped for the message only; the lookup had the keyword with them.
      for (int i = 0; i < kMaxKeywordBlanks && *keyword == ' '; ++i) ++keyword;
      SayColored(io, kMsgNormal, kColorError, "Unknow keyword %s\n", keyword);
      result = unknownKeywordCode;
      break;
    }
    const char* itemName = table.cfg[slot].Name;
    if (slot == versionSlot) {
      versionSeen = true;
      const CfgVersionCheck check = CheckCfgVersionValue(parts.values);
      if (check == CfgVersionCheck::ValueError) {
        ReportCfgValueError(io, adapter, fileName, itemName);
        result = E_PG_CHECK_CFG_FILE;
        break;
      }
      if (check == CfgVersionCheck::Mismatch) {
        ReportVersion(io, adapter, "#%ld Configuration Version does not correct!!!\n", versionReport.hint);
        if (versionReport.hitNum) ReportCfgValueError(io, adapter, fileName, itemName);
        result = E_PG_CONFIG_VERSION_MISMATCH;
        break;
      }
    }
    if (!parts.values) {
      ReportCfgValueError(io, adapter, fileName, itemName);
      result = E_PG_CHECK_CFG_FILE;
      break;
    }
    // Without a handler the file is only checked for keywords, values and version. A version line
    // that passed goes to the handler too.
    const int r = handler ? handler(context, io, adapter, slot, parts.values) : 0;
    // The negative marker is turned into a status here, so callers never see it.
    if (r == kCfgValueError) {
      ReportCfgValueError(io, adapter, fileName, itemName);
      result = E_PG_CHECK_CFG_FILE;
    } else if (r != 0) {
      result = static_cast<PG_Status>(r);
    }
  }
  std::fclose(file);
  // An earlier fault keeps its own code; a missing version is reported only after a parse without
  // faults.
  if (result == E_PG_SUCCESS && requireVersion && !versionSeen) {
    ReportVersion(io, adapter, "#%ld Configuration Version does not exist!!!\n", kCfgVersionHintOnly.hint);
    result = E_PG_CONFIG_VERSION_MISMATCH;
  }
  return result;
}

}  // namespace otp

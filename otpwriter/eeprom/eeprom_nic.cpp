/*
 * Reads the part into a memory image, walks the record chain in it and fills the NIC copy of the
 * item table, then checks and displays the result. The walk works on the image alone, so a repair
 * made on the part before it has to be made in the image too. Patches, cut-off records and the
 * node ID are recognised first, and the rest goes to the decoder shared with the eFuse. Items that
 * depend on several records are derived after the walk, and the version check comes last. The
 * flags in `io` decide whether odd content is skipped, reported or blanked.
 */
#include "otpwriter/eeprom/eeprom_nic.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>

#include "otpwriter/chip/cfg_checks.h"
#include "otpwriter/core/cut_note.h"
#include "otpwriter/core/ext_patch.h"
#include "otpwriter/core/item_values.h"
#include "otpwriter/core/map_file.h"
#include "otpwriter/core/otp_record.h"
#include "otpwriter/core/print_pair.h"
#include "otpwriter/eeprom/eeprom_access.h"
#include "otpwriter/eeprom/eeprom_items.h"
#include "otpwriter/eeprom/eeprom_records.h"
#include "otpwriter/eeprom/eeprom_util.h"
#include "otpwriter/eeprom/eeprom_write.h"
#include "otpwriter/efuse/nic_parser.h"

namespace otp {
namespace {

// Capped to the image buffer, so a position below it can be used as an index without a further
// check.
std::uint32_t PartSize(const QmIoRequest* io) { return std::min<std::uint32_t>(io->EepromSize, kEepromImageSize); }
std::uint32_t UsableEnd(const QmIoRequest* io) { return std::min<std::uint32_t>(io->EepromUsableEnd, PartSize(io)); }
// The actions for which DumpEeprom reads on past the end of the chain to the last byte.
bool WholePartAction(std::uint32_t action) { return action == 6 || action == 14 || action == 30; }
ItemSlot& NicItem(QmIoRequest* io, std::uint8_t slot) { return io->EepromNicTable[slot]; }

// The image as lines of 16 bytes ("%2.2X " on the console and "%02X " in the
// log, the same two digits); every byte of the part, however large.
void ShowImage(QmIoRequest* io) {
  const std::uint32_t size = PartSize(io);
  std::string text;
  char entry[8];
  for (std::uint32_t i = 0; i < size; ++i) {
    // Each group of 16 starts on a new line, except that a single last byte stays on the line
    // before: with 17 bytes, byte 16 does not get its own line.
    if (i % 16 == 0 && i + 1 != size) text += "\n";
    std::snprintf(entry, sizeof entry, "%02X ", io->EepromImage[i]);
    text += entry;
  }
  text += "\n";
  SayLong(io, kMsgNormal, text);
}

// "/swinfo": the record's kind and its bytes.
void ShowRecord(QmIoRequest* io, const OtpRecord& rec, std::uint32_t end) {
  Say(io, kMsgNormal, "OTP Data Type = OTP %s\n", OtpDataTypeName(rec.type));
  std::string line;
  char entry[24];
  std::snprintf(entry, sizeof entry, "EEPROM(%04X) = ", static_cast<unsigned>(rec.pos));
  line = entry;
  const bool wide = rec.type == kOtpPlaAccess || rec.type == kOtpUsbAccess || rec.type == kOtpMacIdAccess;
  // At least one byte, and never past the usable end: a record of 11 bytes that starts 4 bytes
  // before `end` shows 4. The position must lie below `end`, or the subtraction wraps.
  const std::uint32_t length =
      std::min<std::uint32_t>(std::max<std::uint32_t>(rec.length, 1), end - static_cast<std::uint32_t>(rec.pos));
  for (std::uint32_t i = 0; i < length; ++i) {
    if (wide && i % 8 == 0) line += "\n";
    std::snprintf(entry, sizeof entry, "%02X ", io->EepromImage[rec.pos + i]);
    line += entry;
  }
  line += "\n";
  SayLong(io, kMsgNormal, line);
}

// "/rec": `length` bytes from `pos` become 0xFF (the end of the chain); 0 or 108.
PG_Status Blank(QmIoRequest* io, PgAdapter* a, std::uint32_t pos, std::uint32_t length) {
  Say(io, kMsgNormal, "Do recovering...\n");
  // Goes byte by byte and stops at the first failure, leaving the bytes before it already 0xFF.
  // Only the part is changed; the image keeps the old bytes.
  for (std::uint32_t at = pos; at < pos + length; ++at) {
    if (EepromWriteEndOfAutoload(io, a, static_cast<std::uint16_t>(at)) != E_PG_SUCCESS) {
      SayColored(io, kMsgNormal, kColorError, "Recover Fail !!!\n");
      return E_PG_EEPROM_ERASE_FAIL;
    }
    Say(io, kMsgNormal, "Recover 0x%04X to 0xFF Successfully\n", at);
  }
  io->EepromIoErrFlags |= kEepromErrRecovery;
  return E_PG_SUCCESS;
}

// An unknown record: 0 with *next where the walk goes on, or 96 / 108.
PG_Status Unknown(QmIoRequest* io, PgAdapter* a, const OtpRecord& rec, std::uint32_t end, std::uint32_t* next) {
  const std::uint32_t pos = static_cast<std::uint32_t>(rec.pos);
  // A byte of unknown type has no length to trust, so just that byte is taken. A known type keeps
  // its length, cut to the usable end. The position must be below `end`, since clamp needs an
  // upper bound of at least 1.
  const std::uint32_t length =
      rec.type == kOtpUnknownType ? 1 : std::clamp<std::uint32_t>(rec.length, 1, end - pos);
  SayColored(io, kMsgNormal, kColorError, "The content of Eeprom is not recongized!!!\n");
  *next = pos + length;
  // This flag comes before "/rec": with both set the record is stepped over and nothing is
  // blanked.
  if (io->NchkctFlag) return E_PG_SUCCESS;
  if (!io->RecFlag) {
    Say(io, kMsgNormal, "EEPROM(%04X) = 0x%02X\n", pos, io->EepromImage[pos]);
    return E_PG_EEPROM_CONFIG;
  }
  return Blank(io, a, pos, length);
}

// A record this tool's own write cut off (its note, cut_note.h): left out;
// "/rec" blanks it, a write job erases the part and writes it whole. A cut
// version record names no version.
PG_Status CutOff(QmIoRequest* io, PgAdapter* a, const OtpRecord& rec, const CutNote& note) {
  const std::uint32_t pos = static_cast<std::uint32_t>(rec.pos);
  // A version record is four PLA bytes at the version register. The test for 0 keeps a chip
  // without such a register from matching records at address 0.
  const bool version =
      rec.type == kOtpPlaAccess && rec.dataLength == 4 && io->RegMap.VersionInfo != 0 && rec.address == io->RegMap.VersionInfo;
  if (version)
    SayColored(io, kMsgNormal, kColorWarning, "#%d PG version record at 0x%04X is unfinished !!!\n", EepromNic(a), pos);
  else
    SayColored(io, kMsgNormal, kColorWarning, "#%d Record at 0x%04X is unfinished !!!\n", EepromNic(a), pos);
  if (!io->RecFlag) return E_PG_SUCCESS;
  if (const PG_Status rc = Blank(io, a, pos, rec.length)) return rc;
  // The note goes only after every byte is blanked. If the blanking fails it stays, and the next
  // run can still recognise the record as cut off.
  WriteNote(io, a, NoteMedium::kEeprom).Drop(note);
  return E_PG_SUCCESS;
}

// NODEID from the MAC record: the words' bytes swapped back.
void DecodeMacId(QmIoRequest* io, const OtpRecord& rec) {
  ItemSlot& s = NicItem(io, kEeNodeId);
  const std::uint8_t* d = io->EepromImage + rec.pos;
  // d[0] is the record's header. The bytes 34 12 78 56 BC 9A after it give the node ID 12 34 56 78
  // 9A BC. Seven bytes are read, so Walk calls this only for a complete record.
  const std::uint8_t id[6] = {d[2], d[1], d[4], d[3], d[6], d[5]};
  Store(s, id, 6);
  for (int i = 0; i < 6; ++i) s.ByteKnown[i] = 1;
}

// Steps through the chain and lets the first matching rule consume a record: end, invalid byte,
// patch, cut-off record, node ID, ordinary item, and last the unknown ones. The order matters,
// because the decoder would take the records of a patch or the rest of a cut-off record for real
// item values.
PG_Status Walk(QmIoRequest* io, PgAdapter* a, std::uint32_t* patchMask) {
  const std::uint32_t end = UsableEnd(io);
  const std::span<const std::uint8_t> image(io->EepromImage, kEepromImageSize);
  const std::uint8_t otpVer = io->Fuse.HwSuppOtpVer;
  // Lives outside the loop because the decoder carries it from one record to the next.
  std::uint8_t channel = 0;
  std::uint32_t p = io->Caps.EepromSkipByte;
  // A map load this tool cut off on this board (its note): the record the
  // cut lies in is a cut one, which the same load run again writes whole.
  std::size_t mapCut = 0;
  CutNote mapNote;
  const bool mapCutOff = EepromMapLoadCutOff(io, a, image, &mapCut, &mapNote);
  while (p < end) {
    OtpRecord rec;
    // A position where no record can be read ends the walk without an error.
    if (!ReadOtpRecordAt(otpVer, image, p, end, rec)) break;
    if (io->SwinfoFlag) ShowRecord(io, rec, end);
    if (rec.type == kOtpEndOfAutoload) break;
    if (rec.type == kOtpInvalidCommand) {
      ++p;
      continue;
    }
    if (rec.type != kOtpUnknownType) {
      Say(io, kMsgTrace, "#%d SetEfuseTableExtPatchFromNIC ====>\n", EepromNic(a));
      std::uint32_t slot = 0;
      // A patch is compared as a whole from this record on, which is why the walk then jumps over
      // its full DataLength and not over one record.
      const ExtPatchSlot* patch = FindPatchIn(io->EepromExtPatch, image, end, rec, slot);
      Say(io, kMsgTrace, "#%d <==== SetEfuseTableExtPatchFromNIC\n", EepromNic(a));
      if (patch) {
        Say(io, kMsgDetail, "#%d HitPatchNum = %d\n", EepromNic(a), static_cast<int>(slot));
        *patchMask |= patch->PatchNumber;
        if (io->SwinfoFlag) {
          Say(io, kMsgNormal, "ExtPatch Number = 0x%08X\n", patch->PatchNumber);
          Say(io, kMsgNormal, "ExtPatch Length = %dByte(s)\n", static_cast<int>(patch->DataLength));
        }
        p += patch->DataLength;
        continue;
      }
      // True for the one record whose bytes include the cut: a record of 7 bytes at 0x40 covers
      // 0x40 to 0x46, so a cut at 0x47 belongs to the next. A length of 0 counts as 1.
      if (mapCutOff && rec.pos <= mapCut && mapCut < rec.pos + std::max<std::size_t>(rec.length, 1)) {
        if (const PG_Status rc = CutOff(io, a, rec, mapNote)) return rc;
        p += std::max<std::uint32_t>(static_cast<std::uint32_t>(rec.length), 1);
        continue;
      }
      if (CutNote note; RecordCutByThisTool(io, a, NoteMedium::kEeprom, image, rec, &note)) {
        if (const PG_Status rc = CutOff(io, a, rec, note)) return rc;
        p += rec.length;
        continue;
      }
      if (rec.complete && rec.type == kOtpMacIdAccess) {
        DecodeMacId(io, rec);
        p += rec.length;
        continue;
      }
      // A false return means the decoder does not know the record, which then falls through to
      // Unknown.
      if (DecodeNicRecord(io, a, true, io->EepromImage, rec, &channel)) {
        p += rec.length;
        continue;
      }
    }
    // Unknown sets the real position; it goes past at least one byte, so the loop always moves on.
    std::uint32_t next = p + 1;
    if (const PG_Status rc = Unknown(io, a, rec, end, &next)) return rc;
    p = next;
  }
  return E_PG_SUCCESS;
}

// The chain's last version record when it may be a cut one (its note gone).
bool TornLookingEepromVersionRecord(QmIoRequest* io, OtpRecord* out, bool* atEnd) {
  return TornLookingVersionRecord(io, std::span<const std::uint8_t>(io->EepromImage, kEepromImageSize),
                                  io->Caps.EepromSkipByte, UsableEnd(io), out, atEnd);
}

// "/rec", before the walk: a version record the write refuses as newer that
// may be a cut one (unless "/nchkver" lets the write take it), where it is
// the chain's last record, is blanked and named. 0, or 108.
PG_Status ClearTornVersionRecord(QmIoRequest* io, PgAdapter* a) {
  OtpRecord rec;
  bool atEnd = false;
  // `atEnd` is filled by the call before it, so the order of the tests counts. In the middle of
  // the chain the record is left alone, since 0xFF there would end the chain and hide the records
  // behind it.
  if (io->NchkverFlag || !TornLookingEepromVersionRecord(io, &rec, &atEnd) || !atEnd) return E_PG_SUCCESS;
  const std::uint32_t pos = static_cast<std::uint32_t>(rec.pos);
  if (const PG_Status rc = Blank(io, a, pos, rec.length)) return rc;
  // Blank changed only the part. Without this the walk would still find the record in the image
  // and take its versions.
  std::fill(io->EepromImage + pos, io->EepromImage + pos + rec.length, std::uint8_t{0xFF});
  SayTornVersionRecordCleared(io, a, pos);
  return E_PG_SUCCESS;
}

// Only a newer CFG version sets the failure code, and "/nchkver" lifts that; a newer PG version is
// merely advised about.
void CheckVersions(QmIoRequest* io, PgAdapter* a, PG_Status* result) {
  // A version record that may be a cut one names no newer tool.
  OtpRecord torn;
  bool atEnd = false;
  if (io->NicCfgVersion > kToolCfgVersion && !io->NchkverFlag && TornLookingEepromVersionRecord(io, &torn, &atEnd)) {
    SayTornVersionRecord(io, a, static_cast<std::uint32_t>(torn.pos), atEnd);
    *result = E_PG_EEPROM_VERSION_NEWER;
    return;
  }
  if (io->NicCfgVersion > kToolCfgVersion) {
    // Console and log differ in wording, so they are printed by separate calls.
    PrintMsg(io, kMsgNormal, "Nic CFG verion  = %4.4d, Otptool CFG verion  = %4.4d\n", io->NicCfgVersion,
             kToolCfgVersion);
    PrintMsgToLog(io, kMsgNormal, io->LogStream, "Nic CFG version = %4.4d, Otptool CFG verion  = %4.4d\n",
                  io->NicCfgVersion, kToolCfgVersion);
    Say(io, kMsgNormal, "CFG file version older than in chip version\n");
    SayColored(io, kMsgNormal, kColorError, "Please update Otptool !!!\n");
    if (io->NchkverFlag)
      Say(io, kMsgTrace, "Skip PG Configuration version check from EEPROM!!!\n");
    else
      *result = E_PG_EEPROM_VERSION_NEWER;
  }
  // Major decides first, then minor as a number: for a tool at 2.22, versions 2.23 and 3.0 are
  // newer and 2.9 is not.
  if (io->NicPgVersionMajor > kToolPgMajor ||
      (io->NicPgVersionMajor == kToolPgMajor && io->NicPgVersionMinor > kToolPgMinor)) {
    PrintMsg(io, kMsgNormal, "Nic PG verion  = %d.%d, OtpTool PG verion  = %d.%d\n", io->NicPgVersionMajor,
             io->NicPgVersionMinor, kToolPgMajor, kToolPgMinor);
    PrintMsgToLog(io, kMsgNormal, io->LogStream, "Nic PG version = %d.%d, OtpTool PG verion  = %d.%d\n",
                  io->NicPgVersionMajor, io->NicPgVersionMinor, kToolPgMajor, kToolPgMinor);
    Say(io, kMsgNormal, "Otptool version older than in chip version\n");
    SayColored(io, kMsgNormal, kColorWarning, "Prefer to update Otptool !!!\n");
  }
  if (io->SwinfoFlag) {
    PrintMsg(io, kMsgNormal, "Nic PG verion = %d.%d\n", io->NicPgVersionMajor, io->NicPgVersionMinor);
    PrintMsgToLog(io, kMsgNormal, io->LogStream, "Nic PG version = %d.%d\n", io->NicPgVersionMajor,
                  io->NicPgVersionMinor);
    PrintMsg(io, kMsgNormal, "Nic CFG verion = %4.4d\n", io->NicCfgVersion);
    PrintMsgToLog(io, kMsgNormal, io->LogStream, "Nic CFG version = %4.4d\n", io->NicCfgVersion);
  }
}

// ---- display ------------------------------------------------------------------------

using Show = NicShow;
// Indexed by slot, so the rows must stay in the order of EepromSlot; one row too many or too few
// shifts the display of all that follow. The second field hides a row unless ShincfgFlag is set:
// slot 6, NIC_DEV_ID_PRODUCT, is such a row.
constexpr NicShowRow kShow[kEepromItemSlots] = {
    {Show::kExtPatch, false},  {Show::kNodeId, false},      {Show::kNothing, false}, {Show::kNothing, false},
    {Show::kValue16, false},   {Show::kValue16, false},     {Show::kHighLow, true},  {Show::kHighLow, true},
    {Show::kByte, false},      {Show::kNothing, false},     {Show::kLed, false},     {Show::kValue, false},
    {Show::kByte, false},      {Show::kString, false},      {Show::kString, false},  {Show::kNothing, false},
    {Show::kByte, false},      {Show::kByte, true},         {Show::kByte, false},    {Show::kByte, false},
    {Show::kByte, false},      {Show::kByte, true},         {Show::kByte, false},    {Show::kValue, false},
    {Show::kSn, false},        {Show::kByte, false},        {Show::kFlowCtrl, false}, {Show::kValue16, false},
    {Show::kNothing, false},   {Show::kHighLow, true},      {Show::kByte, false},    {Show::kByte, false},
    {Show::kByte, false},      {Show::kByte, false},        {Show::kByte, true},     {Show::kCtapShort, false},
    {Show::kByte, false},      {Show::kMacAsSn, true},      {Show::kByte, false},    {Show::kByte, false},
    {Show::kByte, false},      {Show::kValue, false},       {Show::kValue, false},   {Show::kValue, false},
    {Show::kValue, false},     {Show::kValue, false},       {Show::kByte, true},     {Show::kSecureBoot, false},
    {Show::kSecureBoot1, true}, {Show::kNothing, false},    {Show::kNothing, false}, {Show::kNothing, false},
    {Show::kByte, false},      {Show::kByte, false},        {Show::kByte, false},    {Show::kNothing, false},
};

// Prints every `step`-th byte as a character. With from 2 and step 2 the data 08 03 41 00 42 00
// print "AB": the two leading bytes and the high halves are passed over. Data no longer than
// `from` give an empty line.
void SayChars(QmIoRequest* io, const ItemSlot& s, std::uint32_t from, std::uint32_t step) {
  std::string text;
  const std::uint32_t to = std::min<std::uint32_t>(s.DataLength, sizeof s.Data);
  for (std::uint32_t i = from; i < to; i += step) text += static_cast<char>(s.Data[i]);
  text += "\n";
  SayLong(io, kMsgNormal, text);
}

// The SN line: 0, or 106 when the data are no serial number of the chip's form.
PG_Status ShowSn(QmIoRequest* io, const ItemSlot& s) {
  const std::uint8_t* d = s.Data;
  const std::uint8_t f = io->Caps.HwSuppSnFormatVer;
  if (CheckSnFormat(io, d)) {
    std::string line = "EEPROM_SN = ";
    char text[48];
    if (f == 1) {
      // Version 1 keeps the six characters at the even offsets, with another byte after each.
      std::snprintf(text, sizeof text, "%c%c %c%c %c%c", d[0], d[2], d[4], d[6], d[8], d[10]);
    } else {
      // The six characters follow a prefix whose length depends on the version: 7 bytes from
      // version 4 on, 6 for version 3, else 3.
      const std::uint8_t* c = d + (f >= 4 ? 7 : f == 3 ? 6 : 3);
      std::snprintf(text, sizeof text, "%c%c %c%c %c%c", c[0], c[1], c[2], c[3], c[4], c[5]);
    }
    line += text;
    // The bytes shown here are the part of the prefix just before the characters: offsets 3 to 6
    // from version 4 on, 3 to 5 for version 3.
    if (io->ShincfgFlag && f >= 4) {
      std::snprintf(text, sizeof text, "(EEPROM_SN_INT = %2.2X %2.2X %2.2X %2.2X)", d[3], d[4], d[5], d[6]);
      line += text;
    } else if (io->ShincfgFlag && f == 3) {
      std::snprintf(text, sizeof text, "(EEPROM_SN_INT = %2.2X %2.2X %2.2X)", d[3], d[4], d[5]);
      line += text;
    }
    Say(io, kMsgNormal, "%s\n", line.c_str());
    return E_PG_SUCCESS;
  }
  std::string line = "EEPROM_SN = ";
  // The count covers the prefix and the six characters (7 + 6, 6 + 6, 3 + 6), and for version 1
  // six pairs, so a bad number is shown whole.
  const int count = f >= 4 ? 13 : f == 3 ? 12 : f == 2 ? 9 : 12;
  char entry[8];
  for (int i = 0; i < count; ++i) {
    std::snprintf(entry, sizeof entry, "%2.2X ", d[i]);
    line += entry;
  }
  Say(io, kMsgNormal, "%s\n", line.c_str());
  SayColored(io, kMsgNormal, kColorError, "EEPROM SN Error!!!\n");
  return E_PG_EEPROM_CONTENT_ERROR;
}

PG_Status ShowItem(QmIoRequest* io, std::uint32_t slot) {
  const ItemSlot& s = io->EepromNicTable[slot];
  const NicShowRow row = kShow[slot];
  if (!s.Present || row.form == Show::kNothing || (row.hidden && !io->ShincfgFlag)) return E_PG_SUCCESS;
  const char* name = EepromItemKeyword(slot);
  // The forms common to both media are printed by the shared function; a false return leaves the
  // forms below, which need the chip's capabilities or a layout of their own.
  if (ShowNicItemLine(io, "EEPROM", name, row.form, s)) return E_PG_SUCCESS;
  const std::uint8_t* d = s.Data;
  switch (row.form) {
    case Show::kString:
      Say(io, kMsgNormal, "EEPROM_%s = ", name);
      if (io->Caps.HwSuppStrDescVer < 2)
        SayChars(io, s, 2, 2);
      else
        SayChars(io, s, 3, 1);
      break;
    case Show::kSn: return ShowSn(io, s);
    case Show::kCtapShort:
      // Shown as 01 only if bit 6 of the low byte is set and the high byte is exactly 0x08: the
      // data 40 08 give 01, and the second line prints them as 08 40.
      Say(io, kMsgNormal, ((d[0] & 0x40) && d[1] == 0x08) ? "EEPROM_CTAPSHORT = 01\n" : "EEPROM_CTAPSHORT = 00\n");
      if (io->ShincfgFlag) Say(io, kMsgNormal, "EEPROM_CTAPSHORT = %2.2X %2.2X\n", d[1], d[0]);
      break;
    default: break;
  }
  return E_PG_SUCCESS;
}

}  // namespace

// Reads the part from position 0 and follows the record headers on the way, so that it can stop at
// the end of the chain and spare the slow rest. Positions it does not reach stay 0xFF, which reads
// as erased.
PG_Status DumpEeprom(QmIoRequest* io, PgAdapter* a, bool show, bool keepCopy) {
  EepromTrace trace(io, a, "DumpEeprom");
  std::memset(io->EepromImage, 0xFF, kEepromImageSize);
  if (keepCopy) std::memset(io->EepromImageCopy, 0xFF, kEepromImageSize);
  const std::uint32_t size = PartSize(io);
  auto read = [&](std::uint32_t pos) {
    std::uint8_t b = 0xFF;
    const PG_Status rc = EepromRead(io, a, static_cast<std::uint16_t>(pos), &b);
    io->EepromImage[pos] = b;
    if (keepCopy) io->EepromImageCopy[pos] = b;
    return rc;
  };
  // The last three bytes are fetched first, because the main loop usually stops long before them.
  // A failure here only ends this small loop.
  for (std::uint32_t k = 1; k <= 3 && k <= size; ++k)
    if (read(size - k) != E_PG_SUCCESS) break;  // step 3 decides the result
  const bool whole = WholePartAction(io->PgAction);
  PG_Status rc = E_PG_SUCCESS;
  std::uint32_t next = io->Caps.EepromSkipByte;  // the next record start
  bool ended = false;
  for (std::uint32_t pos = 0; pos < size; ++pos) {
    if ((rc = read(pos)) != E_PG_SUCCESS) return rc;
    if (pos != next || ended) continue;
    const std::uint8_t header = io->EepromImage[pos];
    const std::uint8_t type = GetOtpDataType(io, header);
    if (type == kOtpEndOfAutoload) {
      // For a whole-part action the reading goes on, but `ended` stops the bytes behind the chain
      // from being taken for headers.
      if (!whole) break;
      ended = true;
      continue;
    }
    const std::uint32_t start = pos;
    std::uint8_t following = 0;
    // This type keeps its length in the second byte. The loop position moves on with that read, so
    // the next start is reckoned from `start` and not from `pos`.
    if (type == kOtpGphyAccess2 && pos + 1 < size) {
      // The record's length byte, read before it is used.
      if ((rc = read(++pos)) != E_PG_SUCCESS) return rc;
      following = io->EepromImage[pos];
    }
    // At least one byte further, otherwise `next` would stay at a position already passed and no
    // later header, not even the end, would be noticed.
    next = start + std::max<std::uint32_t>(OtpRecordLength(type, header, following), 1);
  }
  if (show) ShowImage(io);
  return rc;
}

PG_Status SetEepromTableFromNic(QmIoRequest* io, PgAdapter* a) {
  Say(io, kMsgTrace, "#%d SetEepromTableFromNic ====>\n", EepromNic(a));
  if (const PG_Status rc = DumpEeprom(io, a, false, true)) return rc;
  for (ItemSlot& s : io->EepromNicTable) s.Present = 0;
  if (io->Fuse.HwSuppOtpVer != 0) {
    ItemSlot& id = NicItem(io, kEeNodeId);
    // Held back so that six bytes always fit in the image. On these chips the node ID sits at a
    // fixed place; a MAC record met in the walk replaces it.
    const std::uint32_t at = std::min<std::uint32_t>(io->Caps.EepromNodeIdPos, kEepromImageSize - 6);
    Store(id, io->EepromImage + at, 6);
    for (int i = 0; i < 6; ++i) id.ByteKnown[i] = 1;
  }
  // Returns from here on go through this, so the closing trace line is printed on failures too.
  auto leave = [&](PG_Status rc) {
    Say(io, kMsgTrace, "#%d <==== SetEepromTableFromNic\n", EepromNic(a));
    return rc;
  };
  // The versions are the part's own: none until the walk finds a version
  // record.
  io->NicPgVersionMajor = 0;
  io->NicPgVersionMinor = 0;
  io->NicCfgVersion = 0;
  if (io->RecFlag)
    if (const PG_Status rc = ClearTornVersionRecord(io, a)) return leave(rc);
  std::uint32_t patchMask = 0;
  if (const PG_Status rc = Walk(io, a, &patchMask)) return leave(rc);
  if (const PG_Status rc = DeriveNicLinkItems(io, a, true)) return leave(rc);
  ItemSlot& sn = NicItem(io, kEeSn);
  // On these versions a serial number counts only if every one of its HwSuppSnLen bytes was found
  // in some record; a single unknown byte clears the whole item.
  if (io->Caps.HwSuppSnFormatVer >= 3 && sn.Present) {
    for (std::uint32_t i = 0; i < io->Caps.HwSuppSnLen && i < kEepromImageSize; ++i) {
      if (sn.ByteKnown[i]) continue;
      ClearItem(sn);
      break;
    }
  }
  if (patchMask) {
    // The patch numbers are gathered as bits and stored low byte first: 0x00000105 becomes 05 01
    // 00 00.
    const std::uint8_t mask[4] = {static_cast<std::uint8_t>(patchMask), static_cast<std::uint8_t>(patchMask >> 8),
                                  static_cast<std::uint8_t>(patchMask >> 16),
                                  static_cast<std::uint8_t>(patchMask >> 24)};
    Store(NicItem(io, kEeExtPatch), mask, 4);
  }
  const ItemSlot& bcd = NicItem(io, kEeBcdDevice);
  if (bcd.Present) {
    const std::uint16_t b = U16(bcd.Value);
    const ItemSlot& vid = NicItem(io, kEeVid);
    const std::uint16_t v = vid.Present ? U16(vid.Value) : io->DefaultCfg.Vid;
    // A BCD_DEVICE of 0x31F0 gives WU_EN 1 and FACTORY_MODE_EN 0; the second also needs the
    // matching VID. Both are set after the walk, when the last BCD_DEVICE and VID records have
    // been seen.
    StoreByte(NicItem(io, kEeWuEn), (b & 0xF0) == 0xF0 ? 1 : 0);
    StoreByte(NicItem(io, kEeFactoryModeEn), v == kQuelMarVid && (b & 0x0F) == 0x0F ? 1 : 0);
  }
  PG_Status result = E_PG_SUCCESS;
  // Runs last, so the table is already filled when a newer version is reported.
  CheckVersions(io, a, &result);
  return leave(result);
}

PG_Status CheckNICEepromContent(QmIoRequest* io, PgAdapter* a) {
  EepromTrace trace(io, a, "CheckNICEepromContent");
  const std::uint16_t end = EepromChainEnd(io, a);
  PG_Status result = E_PG_SUCCESS;
  if (end == kEepromSeekReadFailed) {
    result = E_PG_EEPROM_READ_FAIL;
  } else if (end > io->EepromUsableEnd) {
    SayColored(io, kMsgNormal, kColorError, "Chk Eeprom is full!!!\n");
    result = E_PG_EEPROM_FULL;
  } else {
    // The scan includes `last`, so it is held to the final byte of the part. If the chain ends
    // behind it the loop does not run and the check succeeds.
    const std::uint32_t last = std::min<std::uint32_t>(io->EepromUsableEnd, PartSize(io) - 1);
    for (std::uint32_t pos = end; pos <= last; ++pos) {
      std::uint8_t b = 0xFF;
      const PG_Status rc = EepromRead(io, a, static_cast<std::uint16_t>(pos), &b);
      result = rc;
      // A byte that cannot be read is neither stray content nor repairable:
      // the scan ends with the read's code.
      if (rc != E_PG_SUCCESS) break;
      if (b == 0xFF) continue;
      // Without "/rec" the first stray byte is reported and ends the scan; with it each one is set
      // to 0xFF and the scan goes on.
      if (!io->RecFlag) {
        Say(io, kMsgNormal, "NIC EEPROM Content Byte(0x%lX)=0x%lX\n", static_cast<unsigned long>(pos),
            static_cast<unsigned long>(b));
        result = E_PG_EEPROM_CONTENT_ERROR;
        break;
      }
      Say(io, kMsgNormal, "EEPROM(%04X) = 0x%02X\n", pos, b);
      if (EepromWriteEndOfAutoload(io, a, static_cast<std::uint16_t>(pos)) != E_PG_SUCCESS) {
        SayColored(io, kMsgNormal, kColorError, "Recover Fail !!!\n");
        result = E_PG_EEPROM_CONTENT_ERROR;
        break;
      }
      Say(io, kMsgNormal, "Recover offset - 0x%lX to 0xFF Successfully\n", static_cast<unsigned long>(pos));
      io->EepromIoErrFlags |= kEepromErrRecovery;
      result = E_PG_SUCCESS;
    }
  }
  // Printed after any failure, including an unreadable chain end and a full part.
  if (result != E_PG_SUCCESS) SayColored(io, kMsgNormal, kColorError, "Remainder NIC EEPROM Content error !!! \n");
  return result;
}

bool ShowEepromPgVersion(QmIoRequest* io) {
  // Uses the copy kept by the parse, because a later dump without `keepCopy` refills EepromImage
  // but not this one.
  const std::span<const std::uint8_t> image(io->EepromImageCopy, kEepromImageSize);
  return ShowPgVersionLine(io, "EEPROM PG Version(CFG Version)", image, io->Caps.EepromSkipByte, UsableEnd(io));
}

PG_Status ShowNicEepromTable(QmIoRequest* io) {
  // A bad item does not stop the display; its code is kept and returned unless one of the ID
  // checks below returns its own.
  PG_Status result = E_PG_SUCCESS;
  for (std::uint32_t slot = 0; slot < kEepromItemSlots; ++slot)
    if (const PG_Status rc = ShowItem(io, slot)) result = rc;
  ShowEepromPgVersion(io);
  const ItemSlot* nic = io->EepromNicTable;
  // Only a PID on the part can disagree: NIC_DEV_ID_PRODUCT must then be present and hold the same
  // two bytes.
  if (io->Caps.HwSuppNicDevIdProduct && nic[kEePid].Present &&
      (!nic[kEeNicDevIdProduct].Present || std::memcmp(nic[kEeNicDevIdProduct].Data, nic[kEePid].Data, 2) != 0)) {
    Say(io, kMsgNormal, "NIC_DEV_ID_PRODUCT should be the same with NIC PID.\n");
    return E_PG_EEPROM_VIDPID;
  }
  if (io->Caps.HwSuppClrNicDevPid && nic[kEeClrNicDevPid].Present && !nic[kEePid].Present) {
    Say(io, kMsgNormal, "Please clear old PID command from EEPROM.\n");
    return E_PG_EEPROM_VIDPID;
  }
  return result;
}

PG_Status SetEepromOtpTable(QmIoRequest* io, PgAdapter* a) {
  EepromTrace trace(io, a, "SetEepromOtpTable");
  EepromConfigEnable(io, a);
  InitEepromItemTable(io);
  // The patch table has to be loaded before the parse, since the walk finds patches by comparing
  // the image with it. Access is closed again whatever the parse returns.
  SetPatchTableFromExtPatchFile(io, a, kMediumEeprom);
  const PG_Status rc = SetEepromTableFromNic(io, a);
  EepromConfigDisable(io, a);
  return rc;
}

}  // namespace otp

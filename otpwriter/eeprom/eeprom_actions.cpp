/*
 * Carries out the EEPROM commands that work on a single byte, on registers or on the whole part.
 * The caller looks up the action number in kActions through FindEepromAction and gets the function
 * to run, plus whether a version record has to follow. The handlers take their arguments from the
 * run record, check them, and pass the work to the EEPROM access and write layers. Register writes
 * then print the bytes and a result line. Whole-part transfers go through a buffer, so a short
 * dump never replaces a file and a malformed map never reaches the part.
 */
#include "otpwriter/eeprom/eeprom_actions.h"

#include <cstdio>
#include <cstring>
#include <span>
#include <string>

#include "otpwriter/chip/catalogue.h"
#include "otpwriter/core/cfg_writeback.h"
#include "otpwriter/core/map_file.h"
#include "otpwriter/core/medium_ops.h"
#include "otpwriter/core/otp_record.h"
#include "otpwriter/core/print.h"
#include "otpwriter/core/reg_access.h"
#include "otpwriter/core/safe_file.h"
#include "otpwriter/eeprom/eeprom_access.h"
#include "otpwriter/eeprom/eeprom_clear.h"
#include "otpwriter/eeprom/eeprom_patch.h"
#include "otpwriter/eeprom/eeprom_records.h"
#include "otpwriter/eeprom/eeprom_util.h"
#include "otpwriter/eeprom/eeprom_write.h"
#include "platform/filelock.h"

namespace otp {
namespace {

constexpr std::uint8_t kNodeIdItem = 1;
constexpr std::uint16_t kMacRegister = 0xC000;
constexpr std::uint16_t kGuardedUsbRegister = 0xD81A;  // its reserved bits follow the adapter's options
constexpr std::uint16_t kGuardedGphyRegister = 0xA5D4;  // chip 0x4103
constexpr std::uint32_t kMaxRegister5 = 0x1F;           // UPHY 2.0 registers and SW-defined channels

// A part larger than the image buffer counts as size 0. Byte offsets are then all refused and the
// dump and load loops run zero times, so EepromImage is never indexed past its end.
std::uint32_t PartSize(const QmIoRequest* io) { return io->EepromSize <= kEepromImageSize ? io->EepromSize : 0; }

void Red(QmIoRequest* io, const char* text) { SayColored(io, kMsgNormal, kColorError, "%s", text); }

// The line of a single-register write: 0x%02X per byte, `lineBreaks` before
// bytes 0, 8, 16, ...; then the line's end.
void ShowValue(QmIoRequest* io, const char* title, std::uint32_t reg, const std::uint8_t* bytes, std::uint32_t n,
               bool lineBreaks) {
  // The title is itself the format string, so it must hold exactly one conversion for the register
  // number.
  Say(io, kMsgNormal, title, reg);
  Say(io, kMsgNormal, " Value = ");
  for (std::uint32_t i = 0; i < n; ++i) {
    if (lineBreaks && i % 8 == 0) Say(io, kMsgNormal, "\n");
    Say(io, kMsgNormal, "0x%02X ", bytes[i]);
  }
  Say(io, kMsgNormal, "\n");
}

// Hands the code back unchanged, so a handler can print the outcome and return it in one
// statement.
PG_Status ResultLine(QmIoRequest* io, PG_Status rc) {
  if (rc == E_PG_SUCCESS) SayColored(io, kMsgNormal, kColorSuccess, "Write Successfully\n");
  else Red(io, "Write Failed\n");
  return rc;
}

// Refused input: "Write Failed", 2, nothing written.
PG_Status Refused(QmIoRequest* io) { return ResultLine(io, E_PG_INPUT_ARGS_ERROR); }

// Zero is refused as well as too many: a register write needs at least one byte, and the data
// arrays in the run record bound the upper end.
bool CountOk(std::uint32_t n) { return n >= 1 && n <= kPlaUsbWriteMax; }

bool GbeOr2500(QmIoRequest* io, PgAdapter* a) { return (EepromFamily(io, a) & (kFamilyGbe | kFamily2500)) != 0; }

// ---- single bytes and registers ----

// "/c": one byte of the record area.
PG_Status WriteByte(QmIoRequest* io, PgAdapter* a) {
  // The offset has to lie inside both the usable area and the buffered part size. With PartSize 0
  // the second test refuses every offset.
  const std::uint32_t offset = io->CompareOffset;
  if (offset >= io->EepromUsableEnd || offset >= PartSize(io)) {
    Red(io, "Write Failed - Invalid EEPROM offset!\n");
    return E_PG_INPUT_ARGS_ERROR;
  }
  if (io->CompareValue > 0xFF) {
    Red(io, "Write Failed - Invalid EEPROM value!\n");
    return E_PG_INPUT_ARGS_ERROR;
  }
  // A failed dump ends the command here, while the part is still unchanged.
  if (const PG_Status rc = MediumOpsOf(io).DumpEeprom(io, a, false, true)) return rc;
  // The part is written in 16-bit words, so the word holding the byte is read, one half is
  // replaced, and the word goes back with its other half intact.
  const auto index = static_cast<std::uint16_t>(offset / 2);
  std::uint16_t word = 0xFFFF;
  if (const PG_Status rc = EepromReadUshort(io, a, index, &word)) return rc;
  const auto value = static_cast<std::uint16_t>(io->CompareValue);
  // An odd offset is the high byte of its word. Offset 5 with value 0xAB is word 2: 0x1234 becomes
  // 0xAB34. Offset 4 would give 0x12AB instead.
  word = offset & 1 ? static_cast<std::uint16_t>((word & 0x00FF) | value << 8)
                    : static_cast<std::uint16_t>((word & 0xFF00) | value);
  if (const PG_Status rc = EepromWriteUshort(io, a, index, word)) return rc;
  SayColored(io, kMsgNormal, kColorSuccess, "Write 0x%02lX to offset 0x%02lX Successfully.\n",
             static_cast<unsigned long>(value), static_cast<unsigned long>(offset));
  return E_PG_SUCCESS;
}

PG_Status WritePla(QmIoRequest* io, PgAdapter* a) {
  const std::uint32_t n = io->PlaWriteCount;
  if (!CountOk(n)) return Refused(io);
  const auto reg = static_cast<std::uint16_t>(io->PlaWriteAddress);
  // A record that writes an address register sets the NODEID the board
  // loads: the write layer's chain write hands it to the station's rule.
  const PG_Status rc = EepromWritePLA(io, a, reg, static_cast<std::uint16_t>(n), io->PlaWriteData);
  // The bytes are shown whether or not the write succeeded; the result line below tells which.
  ShowValue(io, "PLAMACOCP access - Offset 0x%02X\n", reg, io->PlaWriteData, n, true);
  return ResultLine(io, rc);
}

PG_Status WriteUsb(QmIoRequest* io, PgAdapter* a) {
  const std::uint32_t n = io->UsbWriteCount;
  if (!CountOk(n)) return Refused(io);
  const auto reg = static_cast<std::uint16_t>(io->UsbWriteAddress);
  const std::uint8_t* d = io->UsbWriteData;
  // In this register the reserved bits must match the adapter's options, so a write of up to four
  // bytes that would change one of them is refused before the part is touched.
  if (GbeOr2500(io, a) && reg == kGuardedUsbRegister) {
    const std::uint32_t options = a->PCRID;
    // XOR leaves a 1 where the typed bits differ from the options, and the mask keeps the reserved
    // ones: bits 4 to 7 for one byte, also bits 9 to 15 for two to four. With options 0x0010,
    // bytes 13 01 give 0x0103, masked 0, and pass; bytes 23 01 give 0x0133, masked 0x0030, and are
    // refused.
    const bool reserved = n == 1   ? ((d[0] ^ options) & 0xF0) != 0
                          : n <= 4 ? (((d[0] | d[1] << 8) ^ options) & 0xFEF0) != 0
                                   : false;
    if (reserved) {
      SayColored(io, kMsgNormal, kColorError, "Can not modify reserved bit for USBMACOCP access - Offset 0x%02X\n",
                 reg);
      return E_PG_INPUT_ARGS_ERROR;
    }
  }
  const PG_Status rc = EepromWriteUSB(io, a, reg, static_cast<std::uint16_t>(n), d);
  ShowValue(io, "USBMACOCP access - Offset 0x%02X\n", reg, d, n, true);
  return ResultLine(io, rc);
}

PG_Status WriteGphy(QmIoRequest* io, PgAdapter* a) {
  const auto reg = static_cast<std::uint16_t>(io->GphyWriteRegister);
  if (EepromChip(io, a) == 0x4103 && reg == kGuardedGphyRegister) {
    SayColored(io, kMsgNormal, kColorError, "Can not modify reserved bit for GPHY OTP access - Offset 0x%02X\n", reg);
    return E_PG_INPUT_ARGS_ERROR;
  }
  const std::uint16_t v = io->GphyWriteValue;
  // The write layer gets the low byte first, while the display has the high byte first so that it
  // reads like the typed number: 0x1234 is written as 34 12 and shown as 0x12 0x34.
  const std::uint8_t value[2] = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)};
  const std::uint8_t shown[2] = {value[1], value[0]};
  const PG_Status rc = EepromWriteGPHY(io, a, reg, value);
  ShowValue(io, "GPHY access - Offset 0x%02X\n", reg, shown, 2, false);
  return ResultLine(io, rc);
}

PG_Status WriteUphy(QmIoRequest* io, PgAdapter* a) {
  const std::uint32_t family = EepromFamily(io, a);
  const std::uint32_t reg = io->UphyWriteRegister;
  const std::uint16_t v = io->UphyWriteValue;
  // Kind 0 is a one-byte write, so a value above 0xFF is refused rather than cut. A request that
  // fails one of these tests cannot match the kind 1 branch either and ends in Refused.
  if (io->UphyWriteKind == 0 && (family & (kFamilyFe | kFamilyGbe | kFamily2500)) && reg <= kMaxRegister5 &&
      v <= 0xFF) {
    const std::uint8_t value[1] = {static_cast<std::uint8_t>(v)};
    const PG_Status rc = EepromWriteUPHY20(io, a, static_cast<std::uint8_t>(reg), value);
    ShowValue(io, "UPHY 2.0 access - Offset 0x%02X\n", reg, value, 1, false);
    return ResultLine(io, rc);
  }
  // Kind 1 takes a full 16-bit value but a register of 8 bits at most, and the FE family is not
  // accepted here.
  if (io->UphyWriteKind == 1 && GbeOr2500(io, a) && reg <= 0xFF) {
    const std::uint8_t value[2] = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)};
    const std::uint8_t shown[2] = {value[1], value[0]};
    const PG_Status rc = EepromWriteUPHY30(io, a, static_cast<std::uint8_t>(reg), value);
    ShowValue(io, "UPHY 3.0 access - Offset 0x%02X\n", reg, shown, 2, false);
    return ResultLine(io, rc);
  }
  return Refused(io);
}

PG_Status WriteSwDef(QmIoRequest* io, PgAdapter* a) {
  const std::uint32_t channel = io->SwDefChannel;
  // The check comes before the cast to eight bits; otherwise channel 0x101 would be written as
  // channel 1.
  if (channel > kMaxRegister5) return Refused(io);
  const PG_Status rc = EepromWriteSWDef(io, a, static_cast<std::uint8_t>(channel), io->SwDefData);
  ShowValue(io, "SW define type access - channel type 0x%02X\n", channel, io->SwDefData, 2, false);
  return ResultLine(io, rc);
}

// ---- whole-part files ----

// The file is made (as the temporary file of its replacement) before the part
// is read, and replaced only by a complete dump.
PG_Status DumpToFile(QmIoRequest* io, PgAdapter* a, const char* fileName, bool text, const char* failure) {
  Say(io, kMsgNormal, "Dump EEPROM content to %s\n", fileName);
  SafeFileWriter writer;
  // The failure text is a format that takes the file name. The same line and code serve a file
  // that cannot be begun and one that cannot be committed.
  auto failed = [&] {
    SayColored(io, kMsgNormal, kColorError, failure, fileName);
    return PG_Status{E_PG_FILE_OPEN_ERROR};
  };
  if (!fileName[0] || !writer.Begin(fileName)) return failed();
  const std::uint32_t words = PartSize(io) / 2;
  std::string bytes;
  for (std::uint32_t i = 0; i < words; ++i) {
    std::uint16_t w = 0xFFFF;
    // A read error returns without Commit, so the existing file is not replaced by a partial dump.
    if (const PG_Status rc = EepromReadUshort(io, a, static_cast<std::uint16_t>(i), &w)) return rc;
    bytes += static_cast<char>(w & 0xFF);
    bytes += static_cast<char>(w >> 8);
  }
  if (!text) return writer.Commit(bytes) ? PG_Status{E_PG_SUCCESS} : failed();
  std::string lines;
  char entry[8];
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // The break goes in front of bytes 16, 32 and so on, which leaves the last line without one.
    if (i % 16 == 0 && i != 0) lines += "\n";
    // The cast through uint8_t stops sign extension: where char is signed, byte 0x81 would
    // otherwise print as FFFFFF81 and overflow the intended two digits.
    std::snprintf(entry, sizeof entry, "%2.2X ", static_cast<unsigned>(static_cast<std::uint8_t>(bytes[i])));
    lines += entry;
  }
  return writer.Commit(ToTextModeBytes(lines)) ? PG_Status{E_PG_SUCCESS} : failed();
}

PG_Status DumpMap(QmIoRequest* io, PgAdapter* a) {
  return DumpToFile(io, a, io->Files.MapFile, true, "Error: Failed to open the file, %s.\n");
}
PG_Status DumpBin(QmIoRequest* io, PgAdapter* a) {
  return DumpToFile(io, a, io->Files.BinFile, false, "Error: Failed to open the file, %s\n");
}

PG_Status LoadMap(QmIoRequest* io, PgAdapter* a) {
  Say(io, kMsgNormal, "Load EEPROM content from %s\n", io->Files.MapFile);
  return LoadEepromMap(io, a, io->Files.MapFile);
}

PG_Status Erase(QmIoRequest* io, PgAdapter* a) {
  Say(io, kMsgNormal, "Erase EEPROM.\n");
  return EepromEraseAll(io, a);
}

PG_Status ClearPara(QmIoRequest* io, PgAdapter* a) {
  // The closing's walk starts from the chain end as the clear finds it.
  const std::uint16_t end = EepromChainEnd(io, a);
  // The end is stored in the run record before the clear changes the chain; a failed seek leaves
  // the previous value there.
  if (end == kEepromSeekReadFailed) return E_PG_EEPROM_READ_FAIL;
  io->EepromChainEnd = end;
  if (const PG_Status rc = MediumOpsOf(io).DumpEeprom(io, a, false, true)) return rc;
  // Whatever code the clear fails with, the caller sees E_PG_EEPROM_CLEAR_PARA.
  return EepromClearPara(io, a, io->ClrParaTypeMask) ? E_PG_EEPROM_CLEAR_PARA : E_PG_SUCCESS;
}

// Gives actions 31 and 38 a row in the table, so they succeed without work here instead of being
// taken for unsupported commands.
PG_Status Nothing(QmIoRequest*, PgAdapter*) { return E_PG_SUCCESS; }

// ---- the compatibility patch ----

constexpr std::uint16_t kCodeRegister = 0xF800;
constexpr std::uint16_t kCodeBytes = 32;

PG_Status PatchFailed(QmIoRequest* io, PG_Status rc) {
  Red(io, "Write Patch to Eeprom failed!!!\n");
  return rc;
}

PG_Status Compat(QmIoRequest* io, PgAdapter* a) {
  const std::span<const std::uint8_t> chain = EepromPatchChain(EepromChain::kCompat);
  const std::uint32_t end = io->EepromUsableEnd;
  const std::uint16_t m = EepromChainEnd(io, a);
  // The seek compares the 32 code bytes, which start at the fourth byte of the chain, behind its
  // three leading bytes.
  const std::uint16_t f = EepromSeekGphyUphyAndEndOfOtp(io, a, kOtpUsbAccess, kCodeRegister, chain.data() + 3,
                                                        kCodeBytes, io->Caps.EepromSkipByte);
  if (m == kEepromSeekReadFailed || f == kEepromSeekReadFailed) return E_PG_EEPROM_READ_FAIL;
  // An offset below the chain end means the record was found. The bounds are tested before memcmp
  // so that the comparison stays inside the image, and the comparison covers the whole chain, not
  // just the 32 bytes the seek matched.
  const bool same = f < m && f + chain.size() <= end && f + chain.size() <= kEepromImageSize &&
                    std::memcmp(io->EepromImage + f, chain.data(), chain.size()) == 0;
  if (same) {
    SayColored(io, kMsgNormal, kColorSuccess, "Same patch exist!!!\n");
  } else {
    // The test m > end must come first because the subtraction is unsigned: with end 0x80 and m
    // 0x90 it would wrap to a huge number and look like plenty of room.
    if (m > end || end - m < chain.size()) {
      // Console and log get differently worded lines, so the colour is set and restored by hand
      // around the console one.
      SetConsoleColor(kColorError);
      PrintMsg(io, kMsgNormal, "Can not Write the patch. Eeprom is full!!\n");
      PrintMsgToLog(io, kMsgNormal, io->LogStream, "Can not Write the patch, Eeprom is full!!!\n");
      SetConsoleColor(kColorNormal);
      return E_PG_EEPROM_FULL;
    }
    if (const PG_Status rc = EepromWriteChainBytes(io, a, m, chain.data(), static_cast<std::uint32_t>(chain.size())))
      return PatchFailed(io, rc);
  }
  // The node ID the chip runs with goes to the EEPROM; an unreadable MAC
  // register stops before anything of the node ID is written.
  for (std::uint16_t i = 0; i < 6; ++i) {
    std::uint32_t v = 0;
    if (!DirectReadValue(io, a, kAccessPla, static_cast<std::uint16_t>(kMacRegister + i), 1, &v))
      return PatchFailed(io, PG_STATUS_REG_ACCESS);
    io->NodeId[i] = static_cast<std::uint8_t>(v);
  }
  if (const PG_Status rc = MediumOpsOf(io).WriteOtpData2Eeprom(io, a, kNodeIdItem)) return PatchFailed(io, rc);
  SayColored(io, kMsgNormal, kColorSuccess, "Write Patch to Eeprom Successfully!!!\n");
  return E_PG_SUCCESS;
}

// The third field asks the dispatcher for a version record after success. The rows that write or
// clear records set it; dumps, the map load, the erase and the two empty actions do not.
constexpr EepromAction kActions[] = {
    {8, WriteByte, true},   {9, WritePla, true},   {10, WriteUsb, true},  {11, WriteGphy, true},
    {12, WriteUphy, true},  {13, WriteSwDef, true}, {14, DumpMap, false},  {15, LoadMap, false},
    {16, DumpBin, false},   {23, Erase, false},     {31, Nothing, false},  {38, Nothing, false},
    {39, ClearPara, true},  {44, Compat, true},
};

}  // namespace

// The returned row has static storage, so the pointer stays valid for the whole run. Null is the
// caller's cue for EepromActionNotSupported.
const EepromAction* FindEepromAction(std::uint32_t pgAction) {
  for (const EepromAction& e : kActions)
    if (e.pgAction == pgAction) return &e;
  return nullptr;
}

PG_Status EepromActionNotSupported(QmIoRequest* io, PgAdapter*) {
  Say(io, kMsgNormal, "Not-Supported Command in EEPROM Mode.\n");
  PrintMsg(io, kMsgNormal, "Please Type \"/h\" for more information.\n");
  return E_PG_INPUT_ARGS_ERROR;
}

PG_Status LoadEepromMap(QmIoRequest* io, PgAdapter* adapter, const char* fileName) {
  std::string bytes;
  if (!fileName || !fileName[0] || !plat::ReadWholeFile(fileName, bytes, kMaxTextFileBytes)) {
    SayColored(io, kMsgNormal, kColorError, "Error: Failed to open the file, %s.\n", fileName ? fileName : "");
    return E_PG_FILE_OPEN_ERROR;
  }
  const std::string text = FromTextModeBytes(bytes);
  NumberReader reader(text);
  const std::uint32_t size = PartSize(io);
  // Values collect in this local buffer first, so a bad number halfway through leaves the run
  // record's image as it was.
  std::uint8_t image[kEepromImageSize];
  std::uint32_t value = 0;
  for (std::uint32_t i = 0; i < size; ++i) {
    // The file must supply a number for each byte of the part; running out early is a format error
    // just like a value above 0xFF. Numbers beyond the part size are not read.
    if (!reader.Next(value) || value > 0xFF) {
      Say(io, kMsgNormal, "data %X\n", value);
      Red(io, "Error: Error file format.\n");
      return E_PG_FORMAT_MISMATCH;
    }
    image[i] = static_cast<std::uint8_t>(value);
  }
  std::memcpy(io->EepromImage, image, size);
  // A wrong ID code is reported but does not stop the load. The two bytes are corrected in the
  // image, so the first word written is 0x8129.
  if (size >= 2 && (image[0] != 0x29 || image[1] != 0x81)) {
    Red(io, "Error: ID Code in map file mismatch.\n");
    io->EepromImage[0] = 0x29;
    io->EepromImage[1] = 0x81;
  }
  // The status byte and the write counter are not written; "/manchg" keeps
  // the part's node ID.
  const std::uint32_t words = std::min(io->EepromUsableEnd, size) / 2;
  std::uint16_t image16[kEepromImageSize / 2];
  for (std::uint32_t w = 0; w < words; ++w)
    image16[w] = static_cast<std::uint16_t>(io->EepromImage[2 * w] | io->EepromImage[2 * w + 1] << 8);
  // The map is one write: the NODEID the board then loads (the map's chain
  // either way, a record of the address registers in it counting; with
  // "/manchg" the part's own node ID words, which are not written) meets the
  // station's rule once, before its first word.
  const std::uint16_t keepFirst = io->ManchgFlag ? 1 : 0;
  // With "/manchg" words 1 to 3 are left out, which are bytes 2 to 7, the six node ID bytes behind
  // the ID code. Without it the range 0 to 0 is empty and all the words are written.
  const std::uint16_t keepEnd = io->ManchgFlag ? 4 : 0;
  const PG_Status rc = EepromWriteWordsAround(io, adapter, 0, image16, words, keepFirst, keepEnd);
  // A refusal by the ledger returns its code without this extra failure line.
  if (rc != E_PG_SUCCESS && !EepromWriteRefusedByLedger(rc)) Red(io, "Write EEPROM Failed !!!\n");
  return rc;
}

}  // namespace otp

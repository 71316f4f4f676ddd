/*
 * Turns the command line into settings of the run record. ParseArguments sets the defaults, looks
 * each argument up in a constant table, checks the entry against the actions already chosen,
 * stores its action numbers and runs its handler. Handlers take their values through a shared
 * cursor, so a value they consume is not looked up as a switch afterwards. Once the line is read,
 * CheckCombination judges the settings as a whole and fills in the default action and target,
 * which depend on switches that may come in different orders. The first failure ends the parse and
 * leaves the record partly filled.
 */
#include "otpwriter/core/args.h"

#include <array>
#include <cstring>

#include "otpwriter/core/print.h"
#include "otpwriter/core/text_util.h"
#include "platform/utf16.h"

namespace otp {

// The position in the argument list, shared by the main loop and the handlers. `index` stays on
// the last argument consumed, and the loop's own increment then moves to the next switch. The main
// loop initialises it by position, so the order of the members matters.
struct ArgCursor {
  int argc;
  char16_t** argv;
  int index;  // the argument being handled

  // The next argument, whatever it holds; nullptr after the last one.
  char16_t* Next() { return index + 1 < argc ? argv[++index] : nullptr; }
  // The next argument when it is no switch (does not begin with '/').
  char16_t* NextOptional() {
    // A null entry or a switch leaves `index` where it is, so the main loop still sees that
    // argument. In "/clrpara 3 /all" the "/all" is not taken as the register.
    if (index + 1 < argc && argv[index + 1] && argv[index + 1][0] != u'/') return argv[++index];
    return nullptr;
  }
  // Only looks ahead and consumes nothing; a following switch counts as well.
  bool AnyFollows() const { return index + 1 < argc; }
  bool writeGiven = false;  // "/w" was seen
};

namespace {

// ---- value readers -------------------------------------------------------------

// A hexadecimal value of at most `max`; `missing` is the code when there is none.
PG_Status ReadHex(ArgCursor& c, std::uint32_t max, std::uint32_t& out, PG_Status missing = E_PG_FORMAT_MISMATCH) {
  // The next argument is taken even when it begins with '/', so a forgotten value makes the
  // following switch the text to be parsed.
  char16_t* text = c.Next();
  // `missing` covers only the end of the line. A value that is there but malformed or above `max`
  // gives E_PG_FORMAT_MISMATCH whatever the caller passed.
  if (!text) return missing;
  // Upper-cases the argument in place, so argv itself is changed.
  WStrToUpper(text);
  std::uint32_t v = 0;
  if (!ParseHexU32(text, v) || v > max) return E_PG_FORMAT_MISMATCH;
  // Written only after both checks, so a refused value leaves the record's field as it was.
  out = v;
  return E_PG_SUCCESS;
}

// The decimal counterpart of ReadHex, without an upper limit; a caller with a range, such as
// FlashSize, checks it itself.
PG_Status ReadDec(ArgCursor& c, std::uint32_t& out) {
  char16_t* text = c.Next();
  std::uint32_t v = 0;
  if (!text || !ParseDecU32(text, v)) return E_PG_FORMAT_MISMATCH;
  out = v;
  return E_PG_SUCCESS;
}

// A file name into a fixed field of the record; a name that does not fit is refused.
PG_Status StoreFileName(const char16_t* text, char16_t (&field)[kMaxPath]) {
  if (!text || !text[0]) return E_PG_FORMAT_MISMATCH;
  // The longest accepted name has kMaxPath - 1 characters, which leaves room for the terminator.
  if (plat::U16Length(text, kMaxPath) >= kMaxPath) return E_PG_FORMAT_MISMATCH;
  if (!plat::CopyToField(field, kMaxPath, text)) return E_PG_FORMAT_MISMATCH;
  return E_PG_SUCCESS;
}

PG_Status ReadFileName(ArgCursor& c, char16_t (&field)[kMaxPath]) { return StoreFileName(c.Next(), field); }

// Exactly `length` 8-bit characters as narrow text (upper-cased).
bool ReadFixedText(const char16_t* text, std::size_t length, char* out) {
  // Counting up to length + 1 is enough to tell a longer text from one that fits. `out` must hold
  // length + 1 characters because the terminator is written behind the text.
  if (!text || plat::U16Length(text, length + 1) != length) return false;
  for (std::size_t i = 0; i < length; ++i) {
    if (text[i] == 0 || text[i] > 0x7F) return false;
    char ch = static_cast<char>(text[i]);
    // Lower-case ASCII letters lie 32 above their capitals: 'a' is 97 and becomes 65, 'A'.
    out[i] = (ch >= 'a' && ch <= 'z') ? static_cast<char>(ch - 32) : ch;
  }
  out[length] = '\0';
  return true;
}

// Hexadecimal byte text for a buffer of `capacity` bytes: exactly two characters
// a byte, at least one byte. The pairs are counted against the buffer before
// any byte is converted.
PG_Status ReadHexBytes(char16_t* text, std::uint8_t* out, std::size_t capacity, std::uint32_t& count) {
  if (!text) return E_PG_FORMAT_MISMATCH;
  WStrToUpper(text);
  std::uint16_t pairs = 0;
  // With no output buffer this call only checks the text and counts its pairs; the second call
  // below does the conversion.
  if (!WHexStrToBytes(text, nullptr, &pairs)) return E_PG_FORMAT_MISMATCH;
  std::size_t length = plat::U16Length(text, kMaxHexBytesText + 1);
  // "0A1B" has 4 characters and 2 pairs and passes for a capacity of 2 or more. "ABC" fails on its
  // odd length, an empty text on its pair count.
  if (length % 2 != 0 || pairs == 0 || pairs > capacity) return E_PG_FORMAT_MISMATCH;
  if (!WHexStrToBytes(text, out, &pairs)) return E_PG_FORMAT_MISMATCH;
  count = pairs;
  return E_PG_SUCCESS;
}

// ---- handlers --------------------------------------------------------------------

PG_Status Nothing(ArgCursor&, QmIoRequest*) { return E_PG_SUCCESS; }

// The field is a template argument, so one template serves all plain on/off switches, and each
// instance has the signature the table needs.
template <std::uint32_t QmIoRequest::*Field>
PG_Status SetFlag(ArgCursor&, QmIoRequest* io) {
  io->*Field = 1;
  return E_PG_SUCCESS;
}

// Like SetFlag, but the value stored is part of the instance too.
template <std::uint32_t QmIoRequest::*Field, std::uint32_t Value>
PG_Status SetValue(ArgCursor&, QmIoRequest* io) {
  io->*Field = Value;
  return E_PG_SUCCESS;
}

// Reads the offset, then the value. A missing one is reported as an action conflict, a malformed
// one as a format mismatch.
PG_Status Compare(ArgCursor& c, QmIoRequest* io) {
  if (PG_Status s = ReadHex(c, 0xFFFFFFFFu, io->CompareOffset, E_PG_ACTION_CONFLICT)) return s;
  return ReadHex(c, 0xFFFFFFFFu, io->CompareValue, E_PG_ACTION_CONFLICT);
}

// Expects an address and then the bytes as one run of hexadecimal digits; the byte count comes
// from the text and is not given separately.
PG_Status WritePla(ArgCursor& c, QmIoRequest* io) {
  if (PG_Status s = ReadHex(c, 0xFFFF, io->PlaWriteAddress)) return s;
  return ReadHexBytes(c.Next(), io->PlaWriteData, kPlaUsbWriteMax, io->PlaWriteCount);
}

PG_Status WriteUsb(ArgCursor& c, QmIoRequest* io) {
  if (PG_Status s = ReadHex(c, 0xFFFF, io->UsbWriteAddress)) return s;
  return ReadHexBytes(c.Next(), io->UsbWriteData, kPlaUsbWriteMax, io->UsbWriteCount);
}

// The value goes through a 32-bit local because ReadHex writes 32 bits; the limit of 0xFFFF makes
// the narrowing cast lossless.
PG_Status WriteGphy(ArgCursor& c, QmIoRequest* io) {
  std::uint32_t value = 0;
  if (PG_Status s = ReadHex(c, 0xFFFF, io->GphyWriteRegister)) return s;
  if (PG_Status s = ReadHex(c, 0xFFFF, value)) return s;
  io->GphyWriteValue = static_cast<std::uint16_t>(value);
  return E_PG_SUCCESS;
}

PG_Status WriteUphy(ArgCursor& c, QmIoRequest* io) {
  std::uint32_t value = 0;
  if (PG_Status s = ReadHex(c, 1, io->UphyWriteKind)) return s;
  if (PG_Status s = ReadHex(c, 0xFF, io->UphyWriteRegister)) return s;
  // The limit depends on the kind read first: kind 1 takes a value up to 0xFFFF, kind 0 up to
  // 0xFF. Reading the kind later would apply the wrong limit.
  if (PG_Status s = ReadHex(c, io->UphyWriteKind == 1 ? 0xFFFFu : 0xFFu, value)) return s;
  io->UphyWriteValue = static_cast<std::uint16_t>(value);
  return E_PG_SUCCESS;
}

PG_Status WriteSwDef(ArgCursor& c, QmIoRequest* io) {
  if (PG_Status s = ReadHex(c, 0xFFFFFFFFu, io->SwDefChannel)) return s;
  char16_t* data = c.Next();
  // Exactly four characters, so two bytes. The count ReadHexBytes returns is therefore known and
  // is dropped.
  if (!data || plat::U16Length(data, 5) != 4) return E_PG_FORMAT_MISMATCH;
  std::uint32_t count = 0;
  return ReadHexBytes(data, io->SwDefData, sizeof io->SwDefData, count);
}

// Shares its action numbers with "/erase"; this flag is what tells the two apart later.
PG_Status EraseAll(ArgCursor&, QmIoRequest* io) {
  io->EepromEraseWhole = 1;
  return E_PG_SUCCESS;
}

PG_Status IcInfo(ArgCursor&, QmIoRequest* io) {
  // The switch brings its own target. Adding "/eeprom" or "/flash" to it is then refused in
  // CheckCombination.
  io->PgTarget |= kTargetEfuse;
  io->IcinfoFlag = 1;
  return E_PG_SUCCESS;
}

// Serves both "/nodeid" and "/barmac". A missing value is an action conflict, a text that is no
// address a format mismatch.
PG_Status NodeId(ArgCursor& c, QmIoRequest* io) {
  char16_t* text = c.Next();
  if (!text) return E_PG_ACTION_CONFLICT;
  WStrToUpper(text);
  return WHexStrToMac(text, io->NodeId) ? E_PG_SUCCESS : E_PG_FORMAT_MISMATCH;
}

// Takes both arguments before checking either. Each must have exactly four ASCII characters, and
// they are kept as text; whether they are hexadecimal digits is not tested here.
PG_Status VidPid(ArgCursor& c, QmIoRequest* io) {
  char16_t* vid = c.Next();
  char16_t* pid = c.Next();
  WStrToUpper(vid);
  WStrToUpper(pid);
  if (!ReadFixedText(vid, 4, io->VidText) || !ReadFixedText(pid, 4, io->PidText)) return E_PG_ACTION_CONFLICT;
  return E_PG_SUCCESS;
}

PG_Status BcdDev(ArgCursor& c, QmIoRequest* io) {
  char16_t* text = c.Next();
  WStrToUpper(text);
  return ReadFixedText(text, 4, io->BcdDevText) ? E_PG_SUCCESS : E_PG_ACTION_CONFLICT;
}

PG_Status CpCfg(ArgCursor& c, QmIoRequest* io) { return ReadFileName(c, io->CpCfgFileName); }

PG_Status ClrPara(ArgCursor& c, QmIoRequest* io) {
  if (PG_Status s = ReadHex(c, 0xFFFFFFFFu, io->ClrParaTypeMask)) return s;
  // Without a register the request covers all of them. The flag is cleared only after a given
  // register has parsed, so "/clrpara 3 10" ends with register 0x10 and the flag at 0.
  io->ClrParaAllRegisters = 1;
  if (char16_t* reg = c.NextOptional()) {
    WStrToUpper(reg);
    if (!ParseHexU32(reg, io->ClrParaRegister)) return E_PG_FORMAT_MISMATCH;
    io->ClrParaAllRegisters = 0;
  }
  return E_PG_SUCCESS;
}

// Stores a fixed value in the field that "/extrst" fills from the command line. Both switches
// conflict with an action already set, so one cannot overwrite the other's value.
PG_Status HardReset(ArgCursor&, QmIoRequest* io) {
  io->ResetFlagValue = 4;
  return E_PG_SUCCESS;
}

PG_Status ExtReset(ArgCursor& c, QmIoRequest* io) { return ReadHex(c, 0xFFFFFFFFu, io->ResetFlagValue); }

// Access types 0 to 7 are the ones the register layer defines.
constexpr std::uint32_t kMaxAccessType = 7;

// The common part of "/rreg" and "/wreg": access type, address and length, in this order. The
// length is hexadecimal, so "10" means 16 bytes, and its limit of kRegDataSize bounds the fill in
// WriteReg.
PG_Status RegisterRequest(ArgCursor& c, QmIoRequest* io) {
  if (PG_Status s = ReadHex(c, kMaxAccessType, io->RegAccessType)) return s;
  if (PG_Status s = ReadHex(c, 0xFFFF, io->RegAddress)) return s;
  return ReadHex(c, kRegDataSize, io->RegLength);
}

PG_Status ReadReg(ArgCursor& c, QmIoRequest* io) { return RegisterRequest(c, io); }

PG_Status WriteReg(ArgCursor& c, QmIoRequest* io) {
  if (PG_Status s = RegisterRequest(c, io)) return s;
  char16_t* bytes = c.NextOptional();
  // With no data on the line the whole length is filled with 0xFF. A following switch counts as no
  // data and is left for the main loop.
  if (!bytes) {
    std::memset(io->RegData, 0xFF, io->RegLength);
    return E_PG_SUCCESS;
  }
  WStrToUpper(bytes);
  std::uint16_t pairs = 0;
  // The number of bytes must equal the length given before: a length of 4 needs eight digits. This
  // is checked before anything is written to RegData.
  if (!WHexStrToBytes(bytes, nullptr, &pairs) || pairs != io->RegLength) return E_PG_FORMAT_MISMATCH;
  return WHexStrToBytes(bytes, io->RegData, &pairs) ? E_PG_SUCCESS : E_PG_FORMAT_MISMATCH;
}

PG_Status ReadRegPhy(ArgCursor& c, QmIoRequest* io) {
  if (PG_Status s = ReadHex(c, 0xFFFF, io->PhyBase)) return s;
  return ReadHex(c, 0xFFFF, io->PhyOffset);
}

// Reuses the reader of "/rregphy" for base and offset, then takes the value, so both switches
// share one argument order.
PG_Status WriteRegPhy(ArgCursor& c, QmIoRequest* io) {
  if (PG_Status s = ReadRegPhy(c, io)) return s;
  return ReadHex(c, 0xFFFF, io->PhyValue);
}

PG_Status ProdStr(ArgCursor& c, QmIoRequest* io) {
  const char16_t* text = c.Next();
  if (!text) return E_PG_ACTION_CONFLICT;
  // The limit of kProductTextMax + 1 lets a text that is too long be noticed without counting it
  // to its end. An empty text is accepted and stores only the terminator.
  std::size_t length = plat::U16Length(text, kProductTextMax + 1);
  if (length > kProductTextMax) return E_PG_ACTION_CONFLICT;
  for (std::size_t i = 0; i < length; ++i) {
    // The record keeps one byte a character, so a code above 0xFF would be cut by the cast. It is
    // refused instead.
    if (text[i] > 0xFF) return E_PG_ACTION_CONFLICT;
    io->ProductText[i] = static_cast<char>(text[i]);
  }
  io->ProductText[length] = '\0';
  return E_PG_SUCCESS;
}

// A patch number is its slot's bit (slot k holds number 1 << k), so the value
// is the mask of patches the dispatchers write or clear.
PG_Status WrExtPat(ArgCursor& c, QmIoRequest* io) {
  // The value 5, for example, selects slots 0 and 2.
  return ReadHex(c, 0xFFFFFFFFu, io->ExtPatchFlagFromCmd, E_PG_ACTION_CONFLICT);
}

PG_Status ClrExtPat(ArgCursor& c, QmIoRequest* io) {
  return ReadHex(c, 0xFFFFFFFFu, io->ClrExtPatchFlagFromCmd, E_PG_ACTION_CONFLICT);
}

PG_Status ExtPatCrc(ArgCursor& c, QmIoRequest* io) {
  if (PG_Status s = ReadFileName(c, io->ExtPatchFile)) return s;
  return ReadHex(c, 0xFFFFFFFFu, io->ExtPatchCrcNo);
}

// Has the same action number as "/extpatcrc" but takes no patch number; the flag set here stands
// in its place.
PG_Status AllExtPatCrc(ArgCursor& c, QmIoRequest* io) {
  if (PG_Status s = ReadFileName(c, io->ExtPatchFile)) return s;
  io->AllExtPatchFlag = 1;
  return E_PG_SUCCESS;
}

// "/wr" and "/verify": some argument must follow; when it is no switch it names
// the image file.
PG_Status ImageAction(ArgCursor& c, QmIoRequest* io) {
  // "/wr" as the last argument fails, while "/wr /flash" passes without a file name, since the
  // following switch satisfies this test and is then left for the main loop.
  if (!c.AnyFollows()) return E_PG_FORMAT_MISMATCH;
  if (char16_t* file = c.NextOptional()) {
    if (PG_Status s = StoreFileName(file, io->FlashImageFile)) return s;
    io->FlashImageFlags |= kImageFile;
  }
  return E_PG_SUCCESS;
}

// Chooses no action itself. CheckCombination refuses the flag set here when no flash action is on
// the line.
PG_Status DashFw(ArgCursor& c, QmIoRequest* io) {
  io->FlashImageFlags |= kImageDashFw;
  if (char16_t* file = c.NextOptional()) return StoreFileName(file, io->FlashDashFwFile);
  return E_PG_SUCCESS;
}

// Writes the same file field and flag as "/wr FILE", so when both are given the later name wins.
PG_Status MscIso(ArgCursor& c, QmIoRequest* io) {
  if (PG_Status s = ReadFileName(c, io->FlashImageFile)) return s;
  io->FlashImageFlags |= kImageFile;
  return E_PG_SUCCESS;
}

PG_Status Sector(ArgCursor& c, QmIoRequest* io) { return ReadDec(c, io->FlashSectorNumber); }
PG_Status Block(ArgCursor& c, QmIoRequest* io) { return ReadDec(c, io->FlashBlockNumber); }

// The sector number comes before the file name, and both are mandatory, unlike the optional name
// after "/wr".
PG_Status SectorFile(ArgCursor& c, QmIoRequest* io) {
  if (PG_Status s = ReadDec(c, io->FlashSectorNumber)) return s;
  if (PG_Status s = ReadFileName(c, io->FlashImageFile)) return s;
  io->FlashImageFlags |= kImageFile;
  return E_PG_SUCCESS;
}

PG_Status BlockFile(ArgCursor& c, QmIoRequest* io) {
  if (PG_Status s = ReadDec(c, io->FlashBlockNumber)) return s;
  if (PG_Status s = ReadFileName(c, io->FlashImageFile)) return s;
  io->FlashImageFlags |= kImageFile;
  return E_PG_SUCCESS;
}

PG_Status AsfTable(ArgCursor& c, QmIoRequest* io) {
  if (char16_t* file = c.NextOptional()) return StoreFileName(file, io->FlashAsfTableFile);
  return E_PG_SUCCESS;
}

constexpr std::uint32_t kMinFlashSizeKb = 512;
// A larger part would need flash addresses past 24 bits and block numbers past
// the engine packet's one byte.
constexpr std::uint32_t kMaxFlashSizeKb = 16384;

PG_Status FlashSize(ArgCursor& c, QmIoRequest* io) {
  std::uint32_t kb = 0;
  if (PG_Status s = ReadDec(c, kb)) return s;
  // Both ends are allowed. The upper one is 16384 * 1024 = 16777216 bytes, so the last address is
  // 0xFFFFFF and still fits 24 bits.
  if (kb < kMinFlashSizeKb || kb > kMaxFlashSizeKb) return E_PG_FORMAT_MISMATCH;
  io->FlashSizeKb = kb;
  io->FlashSizeGiven = 1;
  return E_PG_SUCCESS;
}

// Targets add up as bits, so "/efuse /eeprom" sets both. Whether a mix is allowed is decided in
// CheckCombination, after all switches are read.
template <std::uint32_t Bit>
PG_Status Target(ArgCursor&, QmIoRequest* io) {
  io->PgTarget |= Bit;
  return E_PG_SUCCESS;
}

// The separate flag keeps "/# 0" apart from a line without "/#"; the index alone could not show
// the difference.
PG_Status NicNumber(ArgCursor& c, QmIoRequest* io) {
  if (PG_Status s = ReadDec(c, io->NicIndex)) return s;
  io->NicIndexGiven = 1;
  return E_PG_SUCCESS;
}

PG_Status DbgMsg(ArgCursor& c, QmIoRequest* io) {
  if (PG_Status s = ReadHex(c, 0xFFFFFFFFu, io->DbgMsgLev)) return s;
  io->DbgMsgGiven = 1;
  return E_PG_SUCCESS;
}

PG_Status LanCfg(ArgCursor& c, QmIoRequest* io) {
  std::uint32_t value = 0;
  if (PG_Status s = ReadHex(c, 0xFFFFFFFFu, value, E_PG_ACTION_CONFLICT)) return s;
  // Bit 31 is split off as a flag of its own: 80000003 gives LanCfgVal 3 and LanCfgClrVal 1.
  io->LanCfgVal = value & 0x7FFFFFFFu;
  io->LanCfgClrVal = value >> 31;
  io->LancfgFlag = 1;
  // Tested after the split, so 80000000 is refused just like 0.
  if (io->LanCfgVal == 0) {
    PrintMsg(io, kMsgNormal, "For cmd /LanCfg, Please Assign a Value And This Value Should Greater than 0\n");
    PrintMsgToLog(io, kMsgNormal, io->LogStream,
                  "For cmd /LanCfg, Please Assign a Value And This Value Should Greater than 0\n");
    return E_PG_FORMAT_MISMATCH;
  }
  return E_PG_SUCCESS;
}

// The EEPROM image and the 8-bit word index of the access engine reach 512
// bytes. The layout needs 14 bytes at least: the ID word and the node ID before
// the record chain (8 bytes) and the six bytes at the end that hold the status
// byte and the write counter.
constexpr std::uint32_t kMinEepromSize = 14;

PG_Status EepSize(ArgCursor& c, QmIoRequest* io) {
  char16_t* text = c.Next();
  if (!text) return E_PG_FORMAT_MISMATCH;
  WStrToUpper(text);
  bool valid = false;
  // The size is hexadecimal and counts bytes: "80" means 128, and the smallest accepted text is
  // "E". `valid` is needed because a returned number alone would not show a failed conversion.
  std::uint32_t size = WHexStrToInt(text, &valid);
  if (!valid || size < kMinEepromSize || size > kEepromImageSize) return E_PG_FORMAT_MISMATCH;
  io->EepromUserSize = size;
  // Type 5 marks a size given by the user, next to types 1 to 4 of the named switches. A later
  // "/93c46" replaces the type but leaves EepromUserSize set.
  io->EepromType = 5;
  io->EepromTypeGiven = 1;
  return E_PG_SUCCESS;
}

template <std::uint32_t Type>
PG_Status EepromType(ArgCursor&, QmIoRequest* io) {
  io->EepromType = Type;
  io->EepromTypeGiven = 1;
  return E_PG_SUCCESS;
}

PG_Status SwChipType(ArgCursor& c, QmIoRequest* io) {
  if (PG_Status s = ReadHex(c, 0xFFFFFFFFu, io->SwChipType)) return s;
  io->SwChipTypeGiven = 1;
  return E_PG_SUCCESS;
}

// The bits are combined, so "/nic7350 /nic7320" gives a mask of 6.
template <std::uint32_t Bit>
PG_Status NicFamily(ArgCursor&, QmIoRequest* io) {
  io->NicFamilyMask |= Bit;
  return E_PG_SUCCESS;
}

// The index ties a value to its "given" mark, so a value of 0 from the command line still counts
// as given.
template <int Index>
PG_Status IcInfoValue(ArgCursor& c, QmIoRequest* io) {
  if (PG_Status s = ReadHex(c, 0xFFFFFFFFu, io->IcInfoValue[Index])) return s;
  io->IcInfoGiven[Index] = 1;
  return E_PG_SUCCESS;
}

PG_Status LegacyWf(ArgCursor&, QmIoRequest* io) {
  io->LegacywfFlag = 1;
  io->FlashSwWaveform = 1;
  // Overrides the default of 1 set at the start of ParseArguments. "/swwf" also selects the
  // software waveform but leaves this field alone.
  io->FlashWaveformHw = 0;
  return E_PG_SUCCESS;
}

PG_Status SwWf(ArgCursor&, QmIoRequest* io) {
  io->SwwfFlag = 1;
  io->FlashSwWaveform = 1;
  return E_PG_SUCCESS;
}

PG_Status NewChip(ArgCursor&, QmIoRequest* io) {
  io->NewchipFlag = 1;
  io->TestmodeFlag = 1;
  return E_PG_SUCCESS;
}

PG_Status UsbIf(ArgCursor&, QmIoRequest* io) {
  io->UsbifFlag = 1;
  io->UsbifNoAutoload = 1;
  return E_PG_SUCCESS;
}

// Turns off a check that ParseArguments switches on by default, hence a handler of its own instead
// of SetFlag, which can only store 1.
PG_Status NoCheckSelectiveSuspend(ArgCursor&, QmIoRequest* io) {
  io->ChkSelectiveSuspend = 0;
  return E_PG_SUCCESS;
}

using C = Conflict;
using R = QmIoRequest;

// The columns are name, PgAction, FlashAction, conflict rule and handler; an action of 0 leaves
// the one already chosen. The array size must follow the number of rows: too small does not
// compile, too large adds blank entries that FindSwitch would also walk through. Names are matched
// without regard to case, and the first match wins.
constexpr std::array<SwitchEntry, 136> kSwitches = {{
    // actions and values
    {u"/h", 1, 0, C::Pg, Nothing},
    {u"/?", 1, 0, C::Pg, Nothing},
    {u"/r", 6, 6, C::PgOrFlash, Nothing},
    // "/effreep" and "/eepfref" may come first and also set 7; a second "/w"
    // conflicts like any second action.
    {u"/w", 7, 0, C::Write, Nothing},
    {u"/c", 8, 0, C::Pg, Compare},
    {u"/wpla", 9, 0, C::Pg, WritePla},
    {u"/wusb", 10, 0, C::Pg, WriteUsb},
    {u"/wgphy", 11, 0, C::Pg, WriteGphy},
    {u"/wuphy", 12, 0, C::Pg, WriteUphy},
    {u"/wswdef", 13, 0, C::Pg, WriteSwDef},
    {u"/d", 14, 0, C::Pg, Nothing},
    {u"/l", 15, 0, C::Pg, Nothing},
    {u"/b", 16, 16, C::Pg, Nothing},
    // The erase and dump switches set both actions, so they refuse either one
    // already set, like every other switch that sets both.
    {u"/erase", 23, 23, C::PgOrFlash, Nothing},
    {u"/eraseall", 23, 23, C::PgOrFlash, EraseAll},
    {u"/dump", 30, 26, C::PgOrFlash, Nothing},
    {u"/de", 30, 26, C::PgOrFlash, Nothing},
    {u"/icinfo", 30, 0, C::Pg, IcInfo},
    {u"/efcpeep", 31, 0, C::Pg, Nothing},
    {u"/nodeid", 32, 32, C::PgOrFlash, NodeId},
    {u"/barmac", 32, 32, C::PgOrFlash, NodeId},
    {u"/mapmac", 32, 0, C::Pg, SetFlag<&R::MapmacFlag>},
    {u"/fmac", 32, 0, C::Pg, SetFlag<&R::FmacFlag>},
    {u"/vidpid", 33, 33, C::PgOrFlash, VidPid},
    {u"/bcddev", 34, 0, C::Pg, BcdDev},
    {u"/cpcfg", 35, 0, C::Pg, CpCfg},
    {u"/v", 36, 0, C::Pg, Nothing},
    {u"/vMAC", 37, 0, C::Pg, Nothing},
    {u"/rec", 38, 0, C::Pg, SetFlag<&R::RecFlag>},
    {u"/clrpara", 39, 0, C::Pg, ClrPara},
    {u"/effreep", 7, 0, C::PgUnlessWrite, SetFlag<&R::EffreepFlag>},
    {u"/eepfref", 7, 0, C::PgUnlessWrite, SetFlag<&R::EepfrefFlag>},
    {u"/s", 40, 0, C::Pg, Nothing},
    {u"/rst", 41, 0, C::Pg, Nothing},
    {u"/rest", 42, 0, C::Pg, Nothing},
    {u"/idnt", 43, 0, C::Pg, Nothing},
    {u"/compat", 44, 0, C::Pg, Nothing},
    {u"/qlmdbg", 45, 0, C::Pg, Nothing},
    {u"/hardrst", 46, 0, C::Pg, HardReset},
    {u"/extrst", 47, 0, C::Pg, ExtReset},
    {u"/rreg", 2, 0, C::Pg, ReadReg},
    {u"/wreg", 3, 0, C::Pg, WriteReg},
    {u"/rregphy", 4, 0, C::Pg, ReadRegPhy},
    {u"/wregphy", 5, 0, C::Pg, WriteRegPhy},
    {u"/prodstr", 48, 48, C::PgOrFlash, ProdStr},
    {u"/wrextpat", 49, 0, C::Pg, WrExtPat},
    {u"/clrextpat", 50, 0, C::Pg, ClrExtPat},
    {u"/extpatcrc", 51, 0, C::Pg, ExtPatCrc},
    {u"/allextpatcrc", 51, 0, C::Pg, AllExtPatCrc},
    {u"/extpatinfo", 52, 0, C::Pg, Nothing},
    {u"/drvsrvkey", 53, 0, C::Pg, Nothing},
    {u"/wr", 0, 18, C::Flash, ImageAction},
    {u"/dashfw", 0, 0, C::None, DashFw},
    {u"/msciso", 0, 0, C::None, MscIso},
    {u"/rd", 0, 19, C::Flash, Sector},
    {u"/rdb", 0, 20, C::Flash, Block},
    {u"/wrs", 0, 21, C::Flash, SectorFile},
    {u"/wrb", 0, 22, C::Flash, BlockFile},
    {u"/er", 0, 24, C::Flash, Sector},
    {u"/erb", 0, 25, C::Flash, Block},
    {u"/verify", 0, 27, C::Flash, ImageAction},
    {u"/info", 0, 28, C::Flash, Nothing},
    {u"/update_asftable", 0, 29, C::Flash, AsfTable},
    {u"/fhsize", 0, 0, C::None, FlashSize},
    {u"/efuse", 0, 0, C::None, Target<kTargetEfuse>},
    {u"/eeprom", 0, 0, C::None, Target<kTargetEeprom>},
    {u"/flash", 0, 0, C::None, Target<kTargetFlash>},
    {u"/#", 0, 0, C::None, NicNumber},
    {u"/all", 0, 0, C::None, SetFlag<&R::AllNics>},
    {u"/log", 0, 0, C::None, SetFlag<&R::LogResults>},
    {u"/dbgmsg", 0, 0, C::None, DbgMsg},
    {u"/lancfg", 0, 0, C::None, LanCfg},
    {u"/eepsize", 0, 0, C::None, EepSize},
    {u"/93c46", 0, 0, C::None, EepromType<1>},
    {u"/93c56", 0, 0, C::None, EepromType<2>},
    {u"/93c66", 0, 0, C::None, EepromType<3>},
    {u"/twsi", 0, 0, C::None, EepromType<4>},
    {u"/swchiptype", 0, 0, C::None, SwChipType},
    {u"/nic7350", 0, 0, C::None, NicFamily<2>},
    {u"/nic7320", 0, 0, C::None, NicFamily<4>},
    {u"/chiptcrid", 0, 0, C::None, IcInfoValue<0>},
    {u"/chippcrid", 0, 0, C::None, IcInfoValue<1>},
    {u"/chipintrflag", 0, 0, C::None, IcInfoValue<2>},
    {u"/chipintrspflag", 0, 0, C::None, IcInfoValue<3>},
    {u"/chiprlidx", 0, 0, C::None, IcInfoValue<4>},
    {u"/chiphwrsvd", 0, 0, C::None, IcInfoValue<5>},
    // on/off switches
    {u"/cfgnchg", 0, 0, C::None, SetFlag<&R::CfgnchgFlag>},
    {u"/manchg", 0, 0, C::None, SetFlag<&R::ManchgFlag>},
    {u"/nicmac", 0, 0, C::None, SetFlag<&R::NicmacFlag>},
    {u"/cfgname", 0, 0, C::None, SetFlag<&R::CfgnameFlag>},
    {u"/cfgsnchg", 0, 0, C::None, SetFlag<&R::CfgsnchgFlag>},
    {u"/wrsn", 0, 0, C::None, SetFlag<&R::WrsnFlag>},
    {u"/mgmtmac", 0, 0, C::None, SetFlag<&R::MgmtmacFlag>},
    {u"/nchkac", 0, 0, C::None, SetFlag<&R::NchkacFlag>},
    {u"/nchkct", 0, 0, C::None, SetFlag<&R::NchkctFlag>},
    {u"/nchkcs", 0, 0, C::None, SetFlag<&R::NchkcsFlag>},
    {u"/nchkver", 0, 0, C::None, SetFlag<&R::NchkverFlag>},
    {u"/nchkcrc", 0, 0, C::None, SetFlag<&R::NchkcrcFlag>},
    {u"/nchkbcd", 0, 0, C::None, SetFlag<&R::NchkbcdFlag>},
    {u"/nchkdss", 0, 0, C::None, NoCheckSelectiveSuspend},
    {u"/swrc", 0, 0, C::None, SetFlag<&R::SwrcFlag>},
    {u"/hdrst", 0, 0, C::None, SetFlag<&R::HdrstFlag>},
    {u"/legacywf", 0, 0, C::None, LegacyWf},
    {u"/swwf", 0, 0, C::None, SwWf},
    {u"/intrbl", 0, 0, C::None, SetFlag<&R::IntrblFlag>},
    {u"/testmode", 0, 0, C::None, SetFlag<&R::TestmodeFlag>},
    {u"/newchip", 0, 0, C::None, NewChip},
    {u"/rdicver", 0, 0, C::None, SetFlag<&R::RdicverFlag>},
    {u"/swinfo", 0, 0, C::None, SetFlag<&R::SwinfoFlag>},
    {u"/dbginfo", 0, 0, C::None, SetFlag<&R::DbginfoFlag>},
    {u"/shincfg", 0, 0, C::None, SetFlag<&R::ShincfgFlag>},
    {u"/usbif", 0, 0, C::None, UsbIf},
    {u"/clrif", 0, 0, C::None, SetFlag<&R::ClrifFlag>},
    {u"/iftypec", 0, 0, C::None, SetFlag<&R::IftypecFlag>},
    {u"/wreepfss", 0, 0, C::None, SetFlag<&R::WreepfssFlag>},
    {u"/wreffss", 0, 0, C::None, SetFlag<&R::WreffssFlag>},
    {u"/wreffhs", 0, 0, C::None, SetFlag<&R::WreffhsFlag>},
    {u"/noburst", 0, 0, C::None, SetFlag<&R::NoburstFlag>},
    {u"/noefpat", 0, 0, C::None, SetFlag<&R::NoefpatFlag>},
    {u"/pacdrom", 0, 0, C::None, SetFlag<&R::PacdromFlag>},
    {u"/dpresus", 0, 0, C::None, SetFlag<&R::DpresusFlag>},
    {u"/u2undev", 0, 0, C::None, SetFlag<&R::U2undevFlag>},
    {u"/aplitn", 0, 0, C::None, SetFlag<&R::AplitnFlag>},
    {u"/macassn", 0, 0, C::None, SetFlag<&R::MacassnFlag>},
    {u"/du2sphy", 0, 0, C::None, SetFlag<&R::Du2sphyFlag>},
    {u"/gptlow", 0, 0, C::None, SetFlag<&R::GptlowFlag>},
    {u"/npacode", 0, 0, C::None, SetFlag<&R::NpacodeFlag>},
    {u"/chkfkic", 0, 0, C::None, SetFlag<&R::ChkfkicFlag>},
    {u"/rtrnfail", 0, 0, C::None, SetFlag<&R::RtrnfailFlag>},
    {u"/chkft", 0, 0, C::None, SetFlag<&R::ChkftFlag>},
    {u"/nefmgr", 0, 0, C::None, SetFlag<&R::NefmgrFlag>},
    {u"/pgcomptm", 0, 0, C::None, SetFlag<&R::PgcomptmFlag>},
    {u"/erallregn", 0, 0, C::None, SetFlag<&R::ErallregnFlag>},
    {u"/chkbetapat", 0, 0, C::None, SetFlag<&R::ChkbetapatFlag>},
    // accepted without effect
    {u"/na", 0, 0, C::None, Nothing},
    {u"/atlpat", 0, 0, C::None, Nothing},
}};

// Judges the new switch by the actions set so far, so it must run before the switch's own numbers
// are stored.
bool Conflicts(Conflict conflict, const QmIoRequest* io, const ArgCursor& cursor) {
  switch (conflict) {
    case Conflict::None: return false;
    case Conflict::Pg: return io->PgAction != 0;
    case Conflict::Flash: return io->FlashAction != 0;
    case Conflict::PgOrFlash: return io->PgAction != 0 || io->FlashAction != 0;
    // Lets "/effreep" or "/eepfref" follow "/w", since all three stand for action 7.
    case Conflict::PgUnlessWrite: return io->PgAction != 0 && io->PgAction != 7;
    case Conflict::Write:
      // "/effreep /w" passes: the action is already 7, the flag is set and no "/w" was seen. "/w
      // /w" fails on writeGiven, "/r /w" on the action 6.
      return io->PgAction != 0 && (cursor.writeGiven || io->PgAction != 7 || !(io->EffreepFlag || io->EepfrefFlag));
  }
  return true;
}

bool OneOf(std::uint32_t value, std::initializer_list<std::uint32_t> set) {
  for (std::uint32_t v : set)
    if (v == value) return true;
  return false;
}

// Reports on screen and in the log. The message is passed as an argument of "%s", so a percent
// sign in it would not be read as a format.
PG_Status Refuse(QmIoRequest* io, const char* message) {
  PrintMsg(io, kMsgNormal, "%s", message);
  PrintMsgToLog(io, kMsgNormal, io->LogStream, "%s", message);
  return E_PG_COMMAND_INVALID;
}

// The checks of the combination, in their order. `flashOnly`: a switch of a
// flash action alone was given.
PG_Status CheckCombination(QmIoRequest* io, bool flashOnly) {
  // These are the register, reset, "/idnt" and "/qlmdbg" actions. They have no default adapter, so
  // "/#" or "/all" must be on the line.
  if (OneOf(io->PgAction, {2, 3, 4, 5, 41, 42, 43, 45, 46, 47})) {
    if (!io->NicIndexGiven && !io->AllNics) {
      PrintMsg(io, kMsgNormal, "Please select one NIC adapter.\n");
      PrintMsgToLog(io, kMsgNormal, io->LogStream, "Please select one NIC adapter.\n");
      return E_PG_INPUT_ARGS_ERROR;
    }
    io->NicCommand = 1;
  }
  if (io->NicIndexGiven && io->AllNics) return E_PG_INPUT_ARGS_ERROR;
  // The sum works as a count because SetFlag stores nothing but 1: any two of the three switches
  // give 2 and are refused.
  if (io->WreepfssFlag + io->WreffssFlag + io->WreffhsFlag > 1) return E_PG_INPUT_ARGS_ERROR;
  if (io->UsbifFlag && io->ClrifFlag) return E_PG_INPUT_ARGS_ERROR;
  // The flash CFG parser indexes its 16-row table with the slot numbers of the
  // other media: a flash run never shares the target with them.
  if ((io->PgTarget & kTargetFlash) && (io->PgTarget & (kTargetEfuse | kTargetEeprom))) return E_PG_INPUT_ARGS_ERROR;
  // Catches "/dashfw" or "/msciso" without an action that would use the image.
  if (io->FlashImageFlags && io->FlashAction == 0) return E_PG_INPUT_ARGS_ERROR;
  // A flash-only action without the flash target ("/wr FILE /all" with
  // "/flash" forgotten) would become the program action on the EEPROM and
  // rewrite every adapter's EEPROM: refused before any adapter is touched.
  if (flashOnly && !(io->PgTarget & kTargetFlash)) return E_PG_INPUT_ARGS_ERROR;

  if (io->PgTarget & kTargetFlash) {
    // A program action such as "/w" sets no flash action, so "/flash /w" ends here.
    if (io->FlashAction == 0) return E_PG_NOT_SUPPORT_MODE;
    if (io->AllNics) {
      // "/b" is refused for all adapters, while the program, erase and verify actions in the next
      // list are marked for a parallel run.
      if (io->FlashAction == 16) return E_PG_INPUT_ARGS_ERROR;
      if (OneOf(io->FlashAction, {18, 21, 22, 23, 24, 25, 27})) io->ParallelRun = 1;
    }
    if (io->PgAction == 32 && io->AllNics) return E_PG_INPUT_ARGS_ERROR;
    // "/r", "/b" and "/info" are marked as read-only in both fields; outside the flash target only
    // ReadOnlyAction is set.
    if (OneOf(io->FlashAction, {6, 16, 28})) {
      io->ReadOnlyAction = 1;
      io->ReadOnlyFlash = 1;
    }
  } else {
    // With no action given the run becomes a write, and the next step makes the EEPROM its target.
    // Even a command line without switches ends as action 7 on the EEPROM.
    if (io->PgAction == 0) io->PgAction = 7;
    if (io->PgTarget == 0 && !OneOf(io->PgAction, {1, 2, 3, 40, 41, 42, 43, 45, 46, 47, 51, 52}))
      io->PgTarget = kTargetEeprom;
    // Not allowed for all adapters at once. Among them is setting the node ID, where one address
    // would go to every adapter.
    if (OneOf(io->PgAction, {14, 15, 16, 32, 35}) && io->AllNics) return E_PG_INPUT_ARGS_ERROR;
    // "/v" and "/vMAC" fall back to all adapters. This has to come after the test that refuses
    // "/#" together with "/all", and it leaves a given "/#" in force.
    if (OneOf(io->PgAction, {36, 37}) && !io->NicIndexGiven) io->AllNics = 1;
    // Sets the same flags as "/nchkver" and "/nchkct" would, so these actions behave as if the
    // user had added those switches.
    if (OneOf(io->PgAction, {6, 8, 14, 16, 23, 30, 39})) io->NchkverFlag = 1;
    if (OneOf(io->PgAction, {6, 14, 30})) io->NchkctFlag = 1;
    if (OneOf(io->PgAction, {6, 16, 30})) io->ReadOnlyAction = 1;
  }

  // The target tests are separate and not exclusive: with "/efuse /eeprom" both lists apply, and a
  // switch refused by either one stops the run.
  if (io->PgTarget & kTargetEfuse) {
    if (io->EepfrefFlag || io->LegacywfFlag || io->FlashSizeGiven || io->EepromTypeGiven)
      return Refuse(io, "Command is not supported for PG EFUSE.\n");
    io->ParallelRun = 0;
  }
  if (io->PgTarget & kTargetEeprom) {
    if (io->EffreepFlag || io->LegacywfFlag || io->IntrblFlag || io->IcinfoFlag || io->FlashSizeGiven)
      return Refuse(io, "Command is not supported for PG EEPROM.\n");
    io->ParallelRun = 0;
  }
  if (io->PgTarget & kTargetFlash) {
    if (io->EepromTypeGiven || io->CfgnchgFlag || io->ManchgFlag || io->CfgsnchgFlag || io->WrsnFlag ||
        io->CfgnameFlag || io->IntrblFlag || io->UsbifFlag || io->WreepfssFlag || io->WreffssFlag ||
        io->WreffhsFlag)
      return Refuse(io, "Command is not supported for PG FLASH.\n");
  }
  return E_PG_SUCCESS;
}

}  // namespace

std::span<const SwitchEntry> SwitchTable() { return kSwitches; }

// Returns nullptr for a null argument, for text that does not begin with '/' and for an unknown
// switch; ParseArguments reports all three as an unknown command.
const SwitchEntry* FindSwitch(const char16_t* argument) {
  if (!argument || argument[0] != u'/') return nullptr;
  for (const SwitchEntry& entry : kSwitches)
    if (EqualsIgnoreCase(argument, entry.name)) return &entry;
  return nullptr;
}

PG_Status ParseArguments(int argc, char16_t** argv, QmIoRequest* io) {
  // The defaults must be in place before the loop, because "/nchkdss" and "/legacywf" clear two of
  // them.
  io->ChkSelectiveSuspend = 1;
  io->MpBuild = 1;
  io->MaxRegSizeRW = 4096;
  io->FlashWaveformHw = 1;
  io->FlashBlockUnit = 1;
  if (PG_Status s = SelectBrandByExeName(io, argc > 0 && argv ? argv[0] : nullptr)) return s;

  // Starts at 1 to skip the program name, which was used for the brand just above.
  ArgCursor cursor{argc, argv, 1, false};
  bool flashOnly = false;
  // The increment steps over the last argument a handler consumed. In "/rd 5 /flash" the handler
  // moves the index to "5", and the loop goes on with "/flash".
  for (; cursor.index < argc; ++cursor.index) {
    const SwitchEntry* entry = FindSwitch(argv[cursor.index]);
    if (!entry) return E_PG_COMMAND_UNKNOWN;
    // Comes before the actions are stored; afterwards a switch such as "/r" would find its own
    // number and conflict with itself.
    if (Conflicts(entry->conflict, io, cursor)) return E_PG_ACTION_CONFLICT;
    if (entry->conflict == Conflict::Write) cursor.writeGiven = true;
    // Remembers that an action of the flash group was used, for the check that "/flash" is also
    // given. That can be tested only at the end, since "/flash" may come later on the line.
    if (entry->conflict == Conflict::Flash) flashOnly = true;
    if (entry->pgAction) io->PgAction = entry->pgAction;
    if (entry->flashAction) io->FlashAction = entry->flashAction;
    // The handler runs after the action numbers are stored. Its error ends the parse, and the
    // later arguments are not looked at.
    if (PG_Status s = entry->handler(cursor, io)) return s;
  }
  return CheckCombination(io, flashOnly);
}

}  // namespace otp

/*
 * Builds the CFG copy of the eFuse item table from the configuration text and checks it against
 * the NIC copy, which holds what the fuse already contains. SetEFuseTableFromCfg seeds the two LAN
 * bit masks and calls ParseFiles, whose reader hands lines to CfgLine for dispatch by slot. After
 * a successful parse, Derive fills in items computed from others and runs the cross-item checks.
 * Line handlers and derivation steps share the CFG copy, LanCfgSetBits, LanCfgClearBits and
 * ParseState. The NIC copy must be filled beforehand, because many rules fall back to it or
 * compare with it.
 */
#include "otpwriter/efuse/efuse_cfg.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "otpwriter/chip/cfg_checks.h"
#include "otpwriter/chip/cfg_item_rules.h"
#include "otpwriter/core/cfg_syntax.h"
#include "otpwriter/core/cfg_writeback.h"
#include "otpwriter/core/crc32.h"
#include "otpwriter/core/hex_text.h"
#include "otpwriter/core/item_slot.h"
#include "otpwriter/core/item_values.h"
#include "otpwriter/core/print_pair.h"
#include "otpwriter/core/reg_access.h"
#include "otpwriter/core/text_util.h"
#include "otpwriter/efuse/item_table.h"
#include "otpwriter/efuse/key_region.h"
#include "platform/utf16.h"

namespace otp {
namespace {

constexpr std::uint32_t kFamilyGbe = 0x04;
constexpr std::uint32_t kFamily2500 = 0x10;
constexpr std::size_t kCpCfgNameMax = 256;

// LAN configuration bits.
constexpr std::uint32_t kLanDisBit = 0x01;
constexpr std::uint32_t kLinkOkBit = 0x04;
constexpr std::uint32_t kSpiFlashBit = 0x08;
constexpr std::uint32_t kLanWakeBit = 0x10;

int Nic(const PgAdapter* a) { return static_cast<int>(a->NicNumber); }
// The adapter's own family wins; 0 there means not set, and the request's current family is used
// instead.
std::uint32_t Family(const QmIoRequest* io, const PgAdapter* a) {
  return a->ChipFamily ? a->ChipFamily : io->CurChipFamily;
}
// Versions 2 and 4 share one rule set, in which the SPI flash and LAN wake bits join the LAN
// masks. Version 1 works with the LAN disable and link OK bits alone.
bool LanCfg24(const QmIoRequest* io) { return io->Caps.HwSuppLanCfgVer == 2 || io->Caps.HwSuppLanCfgVer == 4; }
void Red(QmIoRequest* io, const char* text) { SayColored(io, kMsgNormal, kColorError, "%s", text); }

// What one parse remembers besides the CFG copy.
struct ParseState : CfgFilePass {
  // A line that asks for 0 leaves no bit in LanCfgSetBits, so the mask alone cannot tell "set to
  // 0" from "not mentioned". These flags keep that difference for DeriveLanCfg, which clears a
  // fuse bit on the strength of a line that was really there.
  bool lanDisSeen = false;
  bool linkOkSeen = false;
  bool spiFlashSeen = false;
  bool lanWakeSeen = false;  // on LAN configuration version 2 or 4 only
};

ItemSlot& CfgItem(QmIoRequest* io, std::uint8_t slot) { return io->EfuseCfgTable[slot]; }
const ItemSlot& NicItem(const QmIoRequest* io, std::uint8_t slot) { return io->EfuseNicTable[slot]; }
CfgMedium Medium(QmIoRequest* io) { return EfuseCfgMedium(io); }

// ---- the lines ------------------------------------------------------------------

constexpr int kPassOver = 0;

int RangeError(QmIoRequest* io, PgAdapter* a, const ParseState& ps, std::uint8_t slot, const char* second) {
  Red(io, "Failed: Current NODEID wrap the\n");
  Red(io, second);
  ReportCfgValueError(io, a, ps.fileName, CfgItem(io, slot).Name);
  return E_PG_FORMAT_MISMATCH;
}

int NodeIdLine(QmIoRequest* io, const ParseState& ps, const char* values) {
  // With MgmtmacFlag set, a node ID counts only when it comes from the node ID file. Passing over
  // returns 0, the same value as success, so the skipped line does not fail the parse.
  if (io->MgmtmacFlag && !ps.nodeIdFile) return kPassOver;
  ItemSlot& s = CfgItem(io, kEfNodeId);
  // The ID already in the fuse replaces the one in the file. The line's text is not parsed in this
  // case, so even malformed bytes are accepted here.
  if (io->ManchgFlag && NicItem(io, kEfNodeId).Present) {
    Store(s, NicItem(io, kEfNodeId).Data, 6);
    io->ManchgKeptNodeId = 1;
    return 0;
  }
  std::uint8_t id[6];
  if (!ParseCfgHexBytes(values, id, 6)) return kCfgValueError;
  Store(s, id, 6);
  return 0;
}

// Checks one end of the permitted node ID range against the node ID in the CFG copy. The NODEID
// must therefore be stored before the STARTID or ENDID line is read; an all-zero ID is taken as
// missing and refused.
int BoundLine(QmIoRequest* io, PgAdapter* a, const ParseState& ps, std::uint8_t slot, const char* values) {
  if (io->MgmtmacFlag && !ps.nodeIdFile) return kPassOver;
  const std::uint8_t* id = CfgItem(io, kEfNodeId).Data;
  if (std::all_of(id, id + 6, [](std::uint8_t b) { return b == 0; })) {
    Say(io, kMsgNormal, "The NODEID is empty !!\n");
    ReportCfgValueError(io, a, ps.fileName, CfgItem(io, slot).Name);
    return E_PG_FORMAT_MISMATCH;
  }
  std::uint8_t bound[6];
  if (!ParseCfgHexBytes(values, bound, 6)) return kCfgValueError;
  // The end ID is recorded before the range check, so CfgEndIdGiven is set even when the check
  // below fails.
  if (slot == kEfEndId) {
    std::memcpy(io->CfgEndId, bound, 6);
    io->CfgEndIdGiven = 1;
  }
  // The IDs compare as big-endian numbers, so the first differing byte decides and the loop stops
  // there. With NODEID 00 11 22 33 44 55 and STARTID 00 11 22 33 45 00, byte 4 has 0x45 > 0x44 and
  // the line fails, although byte 5 is smaller. A bound equal to the ID passes.
  for (int i = 0; i < 6; ++i) {
    if (bound[i] == id[i]) continue;
    if (slot == kEfStartId && bound[i] > id[i])
      return RangeError(io, a, ps, slot, "STARTID's boundary - Please check the STARTID\n");
    if (slot == kEfEndId && bound[i] < id[i])
      return RangeError(io, a, ps, slot, "ENDID's boundary - Please check the ENDID\n");
    break;
  }
  return 0;
}

int StringLine(QmIoRequest* io, std::uint8_t slot, const char* values) {
  std::string text;
  if (!TextField(values, &text)) return kCfgValueError;
  if (!PrintableText(text)) return kCfgValueError;
  const bool manufacture = slot == kEfManufacture;
  const char* def = manufacture ? io->DefaultCfg.Manufacture : io->DefaultCfg.Product;
  const std::size_t defSize = manufacture ? sizeof io->DefaultCfg.Manufacture : sizeof io->DefaultCfg.Product;
  // strnlen stops at the field size, so a default that fills its array without a terminating zero
  // is still read within bounds.
  const bool same = text == std::string(def, strnlen(def, defSize));
  const ChipCapabilities& c = io->Caps;
  const std::uint32_t limit = manufacture ? (io->NchkcsFlag ? c.HwSuppManufactureMaxLen : c.HwSuppManufactureLen)
                                          : (io->NchkcsFlag ? c.HwSuppProductMaxLen : c.HwSuppProductLen);
  const std::size_t n = text.size();
  // The limit counts descriptor bytes: a two-byte header plus two bytes per character. A limit of
  // 32 admits 15 characters (2 * 15 + 2 = 32) and refuses 16. The check comes before the default
  // comparison, so a default text that is too long is refused as well.
  if (2 * n + 2 > limit) {
    Red(io, manufacture ? "Failed: Manufacture name too long\n" : "Failed: Product name too long\n");
    Say(io, kMsgNormal, "Maximum length allowed - %d characters\n", static_cast<int>((limit - 2) / 2));
    return kCfgValueError;
  }
  if (!KeepUnlessDefault(Medium(io), slot, same)) return 0;
  std::uint8_t d[sizeof(ItemSlot::Data)] = {};
  const std::uint16_t len = EncodeStringItem(text, c.HwSuppStrDescVer >= 2, d);
  Store(CfgItem(io, slot), d, len);
  return 0;
}

int SpiFlashLine(QmIoRequest* io, ParseState& ps, const char* values) {
  if (io->Caps.HwSuppNoSpiFlashEn) return kPassOver;
  std::uint8_t flag = 0;
  if (!ReadFlag(values, &flag)) return kCfgValueError;
  // The LAN mask follows the flag only when StoreCfgFlag reports true, and only on versions 2 and
  // 4. spiFlashSeen is set either way, because DeriveLanCfg needs to know that the line existed.
  if (StoreCfgFlag(Medium(io), kEfSpiFlashEn, flag) && LanCfg24(io)) {
    if (flag)
      io->LanCfgSetBits |= kSpiFlashBit;
    else
      io->LanCfgSetBits &= ~kSpiFlashBit;
  }
  ps.spiFlashSeen = true;
  return 0;
}

int LanWakeLine(QmIoRequest* io, ParseState& ps, const char* values) {
  // On versions 2 and 4 "/lancfg" already supplies the wake bit, so the line must not change the
  // masks.
  if (LanCfg24(io) && io->LancfgFlag) return kPassOver;
  std::uint8_t flag = 0;
  if (!ReadFlag(values, &flag)) return kCfgValueError;
  // Other versions store the item directly. On versions 2 and 4 the line changes only the mask,
  // and DeriveLanCfg stores the item from it later.
  if (!LanCfg24(io)) {
    StoreCfgFlag(Medium(io), kEfLanWakeEn, flag);
    return 0;
  }
  if (flag != io->DefaultCfg.LanWakeEn)
    io->LanCfgSetBits |= kLanWakeBit;
  else
    io->LanCfgSetBits &= ~kLanWakeBit;
  ps.lanWakeSeen = true;
  return 0;
}

int ExtPatchLine(QmIoRequest* io, const char* values) {
  // Both masks are reset first, so a malformed line, or one dropped as equal to the default,
  // leaves no patch bits from an earlier parse.
  io->SetExtPatchFlag = 0;
  io->ClrExtPatchFlag = 0;
  std::uint8_t b[4];
  if (!ParseCfgHexBytes(values, b, 4)) return kCfgValueError;
  // The text has the most significant byte first, while the item is stored least significant byte
  // first. The cast on b[0] keeps the shift by 24 out of the sign bit of an int.
  const std::uint32_t typed = static_cast<std::uint32_t>(b[0]) << 24 | b[1] << 16 | b[2] << 8 | b[3];
  if (!KeepUnlessDefault(Medium(io), kEfExtPatch, typed == io->DefaultCfg.ExtPatch)) return 0;
  const std::uint32_t applies = io->ExtPatchFlag;
  // Bits outside ExtPatchFlag are dropped from both masks. With typed 0x5 and applies 0x6, the set
  // mask is 0x4, the stored data is 04 00 00 00, and the clear mask is 0x2.
  const std::uint32_t mask = typed & applies;
  const std::uint8_t d[4] = {static_cast<std::uint8_t>(mask), static_cast<std::uint8_t>(mask >> 8),
                             static_cast<std::uint8_t>(mask >> 16), static_cast<std::uint8_t>(mask >> 24)};
  Store(CfgItem(io, kEfExtPatch), d, 4);
  io->SetExtPatchFlag = mask;
  if (const std::uint32_t clear = applies & ~typed; clear != 0) io->ClrExtPatchFlag = clear;
  return 0;
}

// Builds the key item only if the fuse reports at most one used key, so the new key gets number 1
// or 2. The checks that go through fail() also report the item's name and the file; the default
// comparison comes last, so an invalid key is refused before it can be dropped as a default.
int KeyLine(QmIoRequest* io, PgAdapter* a, const ParseState& ps, const char* values) {
  auto fail = [&](int code) {
    ReportCfgValueError(io, a, ps.fileName, CfgItem(io, kEfKey).Name);
    return code;
  };
  if (!io->Caps.HwSuppDashFw) return fail(E_PG_INPUT_ARGS_ERROR);
  std::uint8_t used = 0;
  if (const PG_Status r = EfuseGetNumberOfKey(io, a, &used); r != E_PG_SUCCESS) return fail(r);
  if (used > 1) {
    Say(io, kMsgNormal, "#%d Can not PG Efuse Key!!! NumOfKey = %d\n", Nic(a), static_cast<int>(used));
    return fail(E_PG_CHECK_CFG_FILE);
  }
  std::string key;
  if (!TextField(values, &key)) return kCfgValueError;
  const std::size_t n = key.size();
  if (n < 4 || n > 16) {
    Say(io, kMsgNormal, "#%d Input Key length allowed is between %d with %d characters!!!\n", Nic(a), 4, 16);
    return fail(E_PG_CHECK_CFG_FILE);
  }
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char ch = static_cast<unsigned char>(key[i]);
    // Accepts '!' to '~'; a space (0x20) is refused along with control and non-ASCII bytes.
    if (ch < 0x21 || ch > 0x7E) {
      Say(io, kMsgNormal, "#%d Number %d is illegal charactor. data = %2.2X\n", Nic(a), static_cast<int>(i),
          static_cast<unsigned>(ch));
      return fail(E_PG_CHECK_CFG_FILE);
    }
  }
  const char* def = io->DefaultCfg.Key;
  if (!KeepUnlessDefault(Medium(io), kEfKey, key == std::string(def, strnlen(def, sizeof io->DefaultCfg.Key)))) return 0;
  // Layout: byte 0 is the key number, bytes 1 to 4 the CRC with its low byte first, byte 5 the
  // length, and the text starts at byte 6. The CRC covers the length byte and the text, but not
  // the key number.
  std::uint8_t d[32] = {};
  d[0] = static_cast<std::uint8_t>(used + 1);
  std::uint8_t crcInput[17];
  crcInput[0] = static_cast<std::uint8_t>(n);
  std::memcpy(crcInput + 1, key.data(), n);
  const std::uint32_t crc = Crc32(crcInput, n + 1);
  for (int i = 0; i < 4; ++i) d[1 + i] = static_cast<std::uint8_t>(crc >> (8 * i));
  d[5] = static_cast<std::uint8_t>(n);
  std::memcpy(d + 6, key.data(), n);
  std::uint16_t len = static_cast<std::uint16_t>(n + 6);
  // Pads with the zeros already in d until the length plus three is a multiple of four. A
  // 4-character key gives 10, padded to 13; the longest, 16 characters, gives 22, padded to 25,
  // which still fits the 32-byte buffer.
  if (io->Fuse.EfuseDwordOnly)
    while ((len + 3) % 4 != 0) ++len;
  Store(CfgItem(io, kEfKey), d, len);
  return 0;
}

// Callback for the file reader; context must point to the ParseState of this parse. While the node
// ID file is being read, slots other than the node ID and its two bounds are ignored, so that file
// cannot change further items.
int CfgLine(void* context, QmIoRequest* io, PgAdapter* a, std::uint8_t slot, char* values) {
  ParseState& ps = *static_cast<ParseState*>(context);
  if (ps.nodeIdFile && slot != kEfNodeId && slot != kEfStartId && slot != kEfEndId) return kPassOver;
  switch (slot) {
    case kEfExtPatch: return ExtPatchLine(io, values);
    case kEfNodeId: return NodeIdLine(io, ps, values);
    case kEfStartId:
    case kEfEndId: return BoundLine(io, a, ps, slot, values);
    case kEfVid:
    case kEfPid:
    case kEfBcdDevice: return CfgIdLine(Medium(io), a, slot, values);
    case kEfLedSelCfg: return CfgLedLine(Medium(io), values);
    case kEfManufacture:
    case kEfProduct: return StringLine(io, slot, values);
    case kEfLanDis:
    case kEfLinkOk: return CfgLanBitLine(Medium(io), slot, values, slot == kEfLanDis ? &ps.lanDisSeen : &ps.linkOkSeen);
    case kEfSpiFlashEn: return SpiFlashLine(io, ps, values);
    case kEfLanWakeEn: return LanWakeLine(io, ps, values);
    case kEfSnStringIndex: return CfgSnIndexLine(Medium(io), values);
    case kEfSn: return CfgSnLine(Medium(io), a, ps, false, values);
    case kEfLinkCapa: return CfgLinkCapaLine(Medium(io), a, io->CurChipType, values);
    case kEfTxPolSwap:
    case kEfUsbArchMode:
    case kEfSecureBoot:
    case kEfEepromType:
    case kEfNcmOptFeatureEn: return CfgMappedByteLine(Medium(io), slot, values);
    case kEfKey: return KeyLine(io, a, ps, values);
    case kEfNoRemoteWakeup: return CfgNoRemoteWakeupLine(Medium(io), io->CurChipType, values);
    default: break;
  }
  // CfgFlagLine returns its result and reports separately whether it has a rule for the slot, so a
  // slot without one cannot fail the parse through r.
  bool known = false;
  const int r = CfgFlagLine(Medium(io), slot, values, &known);
  // Without a rule: VERSION_INFO (checked by the line reader) and the derived items.
  return known ? r : kPassOver;
}

// ---- after the last line --------------------------------------------------------

// The value of an item from the CFG copy, else the NIC copy, else the default.
std::uint16_t Value16(const QmIoRequest* io, std::uint8_t slot, std::uint16_t def) {
  const ItemSlot& c = io->EfuseCfgTable[slot];
  if (c.Present) return U16(c.Value);
  const ItemSlot& n = io->EfuseNicTable[slot];
  if (n.Present) return U16(n.Value);
  return def;
}
std::uint8_t Value8(const QmIoRequest* io, std::uint8_t slot, std::uint8_t def) {
  const ItemSlot& c = io->EfuseCfgTable[slot];
  if (c.Present) return c.Value[0];
  const ItemSlot& n = io->EfuseNicTable[slot];
  if (n.Present) return n.Value[0];
  return def;
}
// Data byte 0 of the CFG copy when present, else the default.
std::uint8_t CfgByteOr(const QmIoRequest* io, std::uint8_t slot, std::uint8_t def) {
  const ItemSlot& c = io->EfuseCfgTable[slot];
  return c.Present ? c.Data[0] : def;
}
void ClearToZero(ItemSlot& s) {
  ClearItem(s);
  s.Data[0] = 0;
}
// An item absent from the fuse counts as off, the same as one that is present with 0.
bool NicOn(const QmIoRequest* io, std::uint8_t slot) {
  const ItemSlot& n = io->EfuseNicTable[slot];
  return n.Present && n.Data[0] != 0;
}

constexpr ModelBcd kModelBcd[] = {{0x4001, 0x4003, 0x402, 0x402, 0x3004},
                                  {0x3101, 0x3102, 0x207, 0x209, 0x3104},
                                  {0x4101, 0x4102, 0x502, 0x502, 0x3104},
                                  {0x4101, 0x4102, 0x508, 0x508, 0x3104}};

// Decides whether the serial number in the CFG copy may stay. When the USB architecture mode is
// not 1, it needs string index 6: an index from the file wins, then the fuse's, then the default.
// A file index of 3, for example, drops the serial number.
PG_Status DeriveSnIndex(QmIoRequest* io, PgAdapter* a) {
  if (!io->Caps.HwSuppSnIndex) return E_PG_SUCCESS;
  const std::uint8_t arch = Value8(io, kEfUsbArchMode, io->DefaultCfg.UsbArchMode);
  ItemSlot& sn = CfgItem(io, kEfSn);
  const ItemSlot& cfgIndex = CfgItem(io, kEfSnStringIndex);
  const ItemSlot& nicIndex = NicItem(io, kEfSnStringIndex);
  if (arch != 1) {
    std::uint8_t index = 0;
    bool checkOnly = false;
    if (cfgIndex.Present) {
      index = cfgIndex.Value[0];
    } else if (nicIndex.Present) {
      // The fuse's index is compared without its top bit. If it is not 6 and the file brings a
      // serial number, the user has to state the index explicitly; otherwise the serial number is
      // left as it is.
      if ((nicIndex.Data[0] & 0x7F) != 6 && sn.Present) {
        SayColored(io, kMsgNormal, kColorError, "#%d Please set USER PG SN_STRING_INDEX in configuration file!!!\n",
                   Nic(a));
        return E_PG_FORMAT_MISMATCH;
      }
      checkOnly = true;
    } else {
      index = io->DefaultCfg.SnStringIndex;
    }
    if (!checkOnly && index != 6) ClearItem(sn);
  }
  // Runs for all architecture modes, and sees the serial number as absent if it was dropped above.
  const std::uint8_t index = Value8(io, kEfSnStringIndex, io->DefaultCfg.SnStringIndex);
  if (!CheckCFGSnStringIndex(io, a, arch, index, sn.Present != 0, NicItem(io, kEfSn).Present != 0))
    return E_PG_FORMAT_MISMATCH;
  return E_PG_SUCCESS;
}

void DeriveSn(QmIoRequest* io) {
  if (io->Caps.HwSuppSnFormatVer == 0) return;
  if (io->MacassnFlag && DeriveMacAsSn(Medium(io), io->CurChipType)) return;
  const int count = DeriveSnPrefix(Medium(io));
  if (count == 0) return;
  const ItemSlot& sn = CfgItem(io, kEfSn);
  const ItemSlot& nicSn = NicItem(io, kEfSn);
  // The prefix item is needed only when the fuse already holds a serial number whose prefix
  // differs from the new one. WrsnFlag suppresses it. Both sides skip the first three data bytes.
  if (nicSn.Present && !io->WrsnFlag && std::memcmp(sn.Data + 3, nicSn.Data + 3, count) != 0)
    Store(CfgItem(io, kEfBcdToSnNum), sn.Data + 3, static_cast<std::uint16_t>(count));
}

// Adds `bit` to a one-byte derived item, making it present.
void OrItemBit(ItemSlot& s, std::uint8_t bit) {
  const std::uint8_t had = s.Present ? s.Data[0] : 0;
  StoreByte(s, static_cast<std::uint8_t>(had | bit));
}
// False when either copy lacks the item, since there are not two values to compare.
bool DiffersInBoth(const QmIoRequest* io, std::uint8_t slot) {
  const ItemSlot& c = io->EfuseCfgTable[slot];
  const ItemSlot& n = io->EfuseNicTable[slot];
  return c.Present && n.Present && c.Data[0] != n.Data[0];
}

// Turns the LAN masks into items and works out which fuse bits have to be cleared. s and c are
// references into the request, so changes made here remain visible to SetEfuseClearLanCfg and
// CheckLanCfg, which are called further down.
PG_Status DeriveLanCfg(QmIoRequest* io, PgAdapter* a, const ParseState& ps) {
  const std::uint8_t v = io->Caps.HwSuppLanCfgVer;
  if (v == 0) return E_PG_SUCCESS;
  const bool v24 = LanCfg24(io);
  const std::uint32_t m = io->Caps.HwSuppLanCfgMask;
  std::uint32_t& s = io->LanCfgSetBits;
  std::uint32_t& c = io->LanCfgClearBits;
  if (v24) {
    const bool wake = ps.lanWakeSeen || ((s | c) & kLanWakeBit);
    // The SPI flash and LAN wake settings have to be given together. Wake from a line or from
    // "/lancfg" without an SPI_FLASH_EN line fails, and so does an SPI_FLASH_EN line alone when
    // the chip's mask includes wake and "/lancfg" was not used.
    if ((wake && !ps.spiFlashSeen) || (!wake && ps.spiFlashSeen && !io->LancfgFlag && (m & kLanWakeBit))) {
      SayColored(io, kMsgNormal, kColorError,
                 "#%d Please check SPI_LASH_EN and LAN_WAKE_EN in configuration file!!!\n", Nic(a));
      return E_PG_CHECK_CFG_FILE;
    }
  }
  const bool gpioRule = v == 1 && io->Caps.HwSuppLanDisRecord;
  ItemSlot& gpio = CfgItem(io, kEfGpioPatch);
  static constexpr std::uint8_t kGpioPatch[8] = {0x00, 0x00, 0x00, 0x00, 0x00, 0xD8, 0x84, 0x00};
  if (s == 0) {
    if (gpioRule && io->GptlowFlag) Store(gpio, kGpioPatch, 8);
  } else {
    if (s & kLanDisBit) StoreByte(CfgItem(io, kEfLanDis), 1);
    if (s & kLinkOkBit) StoreByte(CfgItem(io, kEfLinkOk), 1);
    if (s & kLanWakeBit) StoreByte(CfgItem(io, kEfLanWakeEn), 1);
    if (gpioRule) {
      // Without a GPIO patch in the fuse, LAN disable and link OK bits that are already on there
      // are marked for clearing before the patch is stored.
      if (!NicItem(io, kEfGpioPatch).Present) {
        if (NicOn(io, kEfLanDis)) c |= kLanDisBit;
        if (NicOn(io, kEfLinkOk)) c |= kLinkOkBit;
      }
      Store(gpio, kGpioPatch, 8);
    }
  }
  if (v24) {
    // These bits are mirrored in combined items. OrItemBit keeps bits already stored there, so
    // wake and SPI flash together add 0x02 | 0x08 = 0x0A to the same byte.
    if (s & kLanDisBit) OrItemBit(CfgItem(io, kEfLanDisEepType), 0x02);
    if (s & kLanWakeBit) OrItemBit(CfgItem(io, kEfSpiFlashLanWakeEn), 0x02);
    if (s & kSpiFlashBit) OrItemBit(CfgItem(io, kEfSpiFlashLanWakeEn), 0x08);
    if (DiffersInBoth(io, kEfLanDisEepType)) c |= kLanDisBit;
    if (DiffersInBoth(io, kEfSpiFlashEn)) c |= kSpiFlashBit;
    if (DiffersInBoth(io, kEfLanWakeEn)) c |= kLanWakeBit;
  }
  // A line was given but left its bit unset, while the fuse has it on: the fuse bit must be
  // cleared. A link OK line of 0 against a fuse value of 1 adds 0x04 to the clear mask.
  if (ps.lanDisSeen && !(s & kLanDisBit) && NicOn(io, kEfLanDis)) c |= kLanDisBit;
  if (ps.linkOkSeen && !(s & kLinkOkBit) && NicOn(io, kEfLinkOk)) c |= kLinkOkBit;
  if (ps.lanWakeSeen && !(s & kLanWakeBit) && NicOn(io, kEfLanWakeEn)) c |= kLanWakeBit;
  // When "/lancfg" names the bits to clear, the conflicts found by SetEfuseClearLanCfg are not
  // added to them.
  if (!(io->LancfgFlag && io->LanCfgClrVal)) {
    std::uint32_t r = 0;
    SetEfuseClearLanCfg(io, a, &r);
    c |= r;
  }
  if (s || c) {
    if (const PG_Status r = CheckLanCfg(io, a); r != E_PG_SUCCESS) return r;
  }
  // x holds the LAN functions active after the write: the bits being set or, if there are none,
  // the fuse's bits minus those being cleared. If any remain, the EEPROM enable item is stored as
  // 0. Wake counts only below packaging version 4: s = 0x10 gives 0x10 on version 3 but 0 on
  // version 4. The SPI flash bit does not count.
  if (v24) {
    const bool p4 = io->CurChipPackagingVer < 4;
    std::uint32_t x = 0;
    if (s != 0) {
      x = s & (p4 ? 0x15u : 0x05u);
    } else {
      std::uint32_t y = 0;
      if (NicOn(io, kEfLanDis)) y |= kLanDisBit;
      if (NicOn(io, kEfLinkOk)) y |= kLinkOkBit;
      if (p4 && NicOn(io, kEfLanWakeEn)) y |= kLanWakeBit;
      x = m & y & ~c;
    }
    if (x) StoreByte(CfgItem(io, kEfEepromEn), 0);
  }
  return E_PG_SUCCESS;
}

// Checks an item only if the CFG copy contains it, but against the values that will apply
// together: CFG copy, then fuse, then default. A file that changes just the PID is thus checked
// with the VID already in the fuse. The first failed check ends the run.
PG_Status DeriveChecks(QmIoRequest* io, PgAdapter* a) {
  const DefaultCfgRecord& d = io->DefaultCfg;
  const std::uint16_t vid = Value16(io, kEfVid, d.Vid);
  const std::uint16_t pid = Value16(io, kEfPid, d.Pid);
  const std::uint16_t bcd = Value16(io, kEfBcdDevice, d.BcdDevice);
  const std::uint8_t arch = Value8(io, kEfUsbArchMode, d.UsbArchMode);
  if (CfgItem(io, kEfPid).Present && !CheckCFGPID(io, a, vid, U16(CfgItem(io, kEfPid).Value)))
    return E_PG_FORMAT_MISMATCH;
  // The two enable flags passed here come from the CFG copy or the defaults; unlike vid and arch,
  // they do not fall back to the fuse.
  if (CfgItem(io, kEfBcdDevice).Present &&
      !CheckCFGBCD(io, a, vid, U16(CfgItem(io, kEfBcdDevice).Value), arch, CfgByteOr(io, kEfWuEn, d.WuEn),
                   CfgByteOr(io, kEfFactoryModeEn, d.FactoryModeEn)))
    return E_PG_FORMAT_MISMATCH;
  if (CfgItem(io, kEfUsbArchGpioEn).Present && !CheckCFGUsbArchGPIOEnable(io, a, CfgItem(io, kEfUsbArchGpioEn).Data[0]))
    return E_PG_FORMAT_MISMATCH;
  if (CfgItem(io, kEfUsbArchMode).Present) {
    const std::uint8_t mode = CfgItem(io, kEfUsbArchMode).Value[0];
    if (!CheckCFGUsbArchMode(io, a, bcd, mode) || !CheckCFGUsbArchModeAndPid(io, a, vid, pid, mode))
      return E_PG_FORMAT_MISMATCH;
  }
  if (CfgItem(io, kEfWuEn).Present && !CheckCFGWindowsUpdateEnable(io, a, vid, bcd, CfgItem(io, kEfWuEn).Data[0]))
    return E_PG_FORMAT_MISMATCH;
  if (CfgItem(io, kEfFactoryModeEn).Present &&
      !CheckCFGFactoryModeEnable(io, a, vid, bcd, CfgItem(io, kEfFactoryModeEn).Data[0]))
    return E_PG_FORMAT_MISMATCH;
  return E_PG_SUCCESS;
}

void DeriveLastItems(QmIoRequest* io, PgAdapter* a) {
  const ChipCapabilities& c = io->Caps;
  DeriveIdItems(Medium(io), a);
  // Removes everything but VID, PID and version info, including items stored by earlier steps. The
  // secure boot and EEPROM type items go too, so the blocks below that depend on them add nothing
  // back.
  if (c.HwSuppVidPidOnly) {
    for (std::uint8_t i = 0; i < kEfuseItemSlots; ++i) {
      if (i == kEfVid || i == kEfPid || i == kEfVersionInfo) continue;
      CfgItem(io, i).Present = 0;
      CfgItem(io, i).DataLength = 0;
    }
  }
  if (c.HwSuppDashFw && CfgItem(io, kEfSecureBoot).Present) {
    ItemSlot& s1 = CfgItem(io, kEfSecureBoot1);
    // Bit 14 of the previous high word survives; the rest is fixed. A previous 0x4000 gives
    // 0xC002, and 0 gives 0x8002.
    const std::uint16_t high = static_cast<std::uint16_t>(0x8002 | (U16(s1.Data + 2) & 0x4000));
    std::uint8_t d[4];
    PutU16(d, 0x1138);
    PutU16(d + 2, high);
    Store(s1, d, 4);
  }
  if (!c.HwSuppDockDetFlowCtrl) ClearToZero(CfgItem(io, kEfDockDetFlowCtrl));
  if (!c.HwSuppDockDetIpReset) ClearToZero(CfgItem(io, kEfDockDetIpReset));
  ItemSlot& type = CfgItem(io, kEfEepromType);
  // The EEPROM type survives on a chip with an EEPROM and type detection level 2 or higher, or on
  // either of the two families tested here.
  if ((!c.EepromPresent || c.HwSuppEepromTypeDetect < 2) && !(Family(io, a) & (kFamilyGbe | kFamily2500))) {
    ClearToZero(type);
    type.Value[0] = 0;
  }
  const std::uint32_t chip = io->CurChipType;
  if (((chip >= 0x3103 && chip <= 0x3106) || (chip >= 0x3202 && chip <= 0x3205)) && type.Present &&
      type.Value[0] == 2) {
    ItemSlot& cfg = CfgItem(io, kEfEepromConfig);
    // Data and Value differ here: the data byte is 0x50, while the item's value is 1.
    StoreByte(cfg, 0x50);
    SetValueByte(cfg, 1);
  }
}

// The order matters. DeriveSnIndex may drop the serial number that DeriveSn then reads, and
// DeriveLastItems must come last because it can discard what the other steps stored. A failure
// returns at once and leaves the CFG copy partly derived.
PG_Status Derive(QmIoRequest* io, PgAdapter* a, const ParseState& ps) {
  static constexpr std::uint8_t kVersionData[4] = {0x16, 0x02, 0x05, 0x04};
  Store(CfgItem(io, kEfVersionInfo), kVersionData, 4);
  if (io->NicmacFlag) {
    if (const PG_Status r = DeriveNodeIdFromChip(Medium(io), a); r != E_PG_SUCCESS) return r;
  }
  if (const PG_Status r = DeriveSwFeature(Medium(io), a, true); r != E_PG_SUCCESS) return r;
  DeriveLinkCapa(Medium(io), a);
  DeriveUsbFeatureOption(Medium(io));
  DeriveModelBcd(Medium(io), io->CurChipType, kModelBcd);
  if (const PG_Status r = DeriveSnIndex(io, a); r != E_PG_SUCCESS) return r;
  DeriveSn(io);
  DeriveAppleLightning(Medium(io));
  DeriveSpiLanWake(Medium(io), io->CurChipType);
  if (io->Du2sphyFlag && io->Caps.HwSuppDisableU2SusPhy) StoreByte(CfgItem(io, kEfDisableU2SusPhy), 1);
  if (const PG_Status r = DeriveLanCfg(io, a, ps); r != E_PG_SUCCESS) return r;
  if (const PG_Status r = DeriveChecks(io, a); r != E_PG_SUCCESS) return r;
  DeriveLastItems(io, a);
  return E_PG_SUCCESS;
}

// The "/cpcfg" name as 8-bit text; false when it does not fit.
bool CpCfgName(const QmIoRequest* io, std::string* name) {
  std::u16string_view wide(io->CpCfgFileName, std::char_traits<char16_t>::length(io->CpCfgFileName));
  *name = plat::Utf16ToUtf8(wide);
  // The limit applies to UTF-8 bytes, not UTF-16 units: 100 characters of three bytes each make
  // 300 and are refused. The name is filled in even then, so the caller can print it.
  return name->size() <= kCpCfgNameMax;
}

PG_Status ParseFiles(QmIoRequest* io, PgAdapter* a, ParseState& ps) {
  std::string cfgName = io->Files.CfgFile;
  std::string nodeIdName = io->Files.NodeIdCfgFile;
  if (io->PgAction == 35) {
    if (!CpCfgName(io, &cfgName)) {
      // A longer name is refused rather than cut down to another file's name.
      SayColored(io, kMsgNormal, kColorError, "Can't open %s !!\n", cfgName.c_str());
      return E_PG_FILE_NOT_FOUND;
    }
    // The compare reads the backups where the write-back keeps them.
    cfgName = CompareFileOf(io, cfgName);
    nodeIdName = BackupFileOf(io->Files.NodeIdCfgFile, io->Files.NodeIdBakFile);
  }
  // ps is passed twice, as the reader's CfgFilePass and as the context of CfgLine, so both work
  // with the same fileName and nodeIdFile.
  const PG_Status r =
      ParseNodeIdAndCfgFiles(io, a, cfgName, nodeIdName, E_PG_EFUSE_UNKNOWN_KEYWORD, kEfVersionInfo,
                             kCfgVersionHintOnly, ps, CfgLine, &ps);
  if (r != E_PG_SUCCESS) return r;
  return Derive(io, a, ps);
}

}  // namespace

// Counts the leading bytes of a node ID or serial number that the fuse already holds with the
// wanted value. It stops at the first unknown or different byte: 00 11 22 33 44 55 against 00 11
// 22 99 44 55 gives 3, even though later bytes match again. Other slots give 0.
int CountSameIdPrefix(const QmIoRequest* io, std::uint8_t slot) {
  int n = 0;
  if (slot == kEfNodeId)
    n = 6;
  else if (slot == kEfSn)
    n = io->Caps.HwSuppSnLen;
  else
    return 0;
  const ItemSlot& nic = io->EfuseNicTable[slot];
  const ItemSlot& cfg = io->EfuseCfgTable[slot];
  int same = 0;
  // The serial number length comes from the chip capabilities, so the size of Data bounds the loop
  // as well.
  while (same < n && same < static_cast<int>(sizeof nic.Data) && nic.ByteKnown[same] &&
         nic.Data[same] == cfg.Data[same])
    ++same;
  return same;
}

// Collects the bits that are on in the fuse and conflict with those about to be set. LanCfgSetBits
// must be final by then. On version 2, setting LAN disable (0x01) while the fuse has link OK and
// SPI flash on gives 0x0C; if wake is on too and the packaging version is below 4, it gives 0x1C.
PG_Status SetEfuseClearLanCfg(QmIoRequest* io, PgAdapter* a, std::uint32_t* clearMask) {
  Say(io, kMsgTrace, "#%d SetEfuseClearLanCfg ====>\n", Nic(a));
  const std::uint8_t v = io->Caps.HwSuppLanCfgVer;
  const std::uint32_t s = io->LanCfgSetBits;
  std::uint32_t r = 0;
  const bool lanDis = NicOn(io, kEfLanDis);
  const bool linkOk = NicOn(io, kEfLinkOk);
  const bool spi = NicOn(io, kEfSpiFlashEn);
  if (v == 2 || v == 4) {
    const bool p4 = io->CurChipPackagingVer < 4;
    // This plain assignment has to stay ahead of the |= lines, or it would discard the bits they
    // collect.
    if ((s & (kLanDisBit | kLinkOkBit | kSpiFlashBit)) && p4 && NicItem(io, kEfLanWakeEn).Present)
      r = NicOn(io, kEfLanWakeEn) ? kLanWakeBit : 0;
    if ((s & kLanWakeBit) && p4) r |= (lanDis ? kLanDisBit : 0) | (linkOk ? kLinkOkBit : 0) | (spi ? kSpiFlashBit : 0);
    if (s & kLanDisBit) r |= (linkOk ? kLinkOkBit : 0) | (spi ? kSpiFlashBit : 0);
    if (s & kLinkOkBit) r |= (lanDis ? kLanDisBit : 0) | (spi ? kSpiFlashBit : 0);
    if (s & kSpiFlashBit) r |= (lanDis ? kLanDisBit : 0) | (linkOk ? kLinkOkBit : 0);
  } else if (v == 1) {
    // On version 1, LAN disable and link OK exclude each other, so setting one clears the other if
    // the fuse has it on.
    if ((s & kLanDisBit) && NicItem(io, kEfLinkOk).Present) r = linkOk ? kLinkOkBit : 0;
    if ((s & kLinkOkBit) && lanDis) r |= kLanDisBit;
  }
  Say(io, kMsgTrace, "#%d ClrFlag = %X\n", Nic(a), r);
  Say(io, kMsgTrace, "#%d <==== SetEfuseClearLanCfg\n", Nic(a));
  *clearMask = r;
  return E_PG_SUCCESS;
}

// Refuses to run unless the eFuse is among the programming targets. Both LAN masks are set afresh
// before parsing, so bits from an earlier parse do not carry over.
PG_Status SetEFuseTableFromCfg(QmIoRequest* io, PgAdapter* a) {
  Say(io, kMsgTrace, "#%d SetEFuseTableFromCfg ====>\n", Nic(a));
  PG_Status result = E_PG_SUCCESS;
  if (!(io->PgTarget & kTargetEfuse)) {
    Red(io, "Write CFG to EFuse Failed - Test PG mode Fail!!!\n");
    result = E_PG_NOT_SUPPORT_MODE;
  } else {
    // The LAN configuration bits start from "/lancfg".
    io->LanCfgSetBits = io->LancfgFlag && !io->LanCfgClrVal ? io->LanCfgVal : 0;
    // The "/lancfg" value goes entirely into one mask: 0x05 gives set 0x05 and clear 0, or the
    // reverse when LanCfgClrVal is set.
    io->LanCfgClearBits = io->LancfgFlag && io->LanCfgClrVal ? io->LanCfgVal : 0;
    ParseState ps;
    result = ParseFiles(io, a, ps);
  }
  Say(io, kMsgTrace, "#%d <==== SetEFuseTableFromCfg\n", Nic(a));
  return result;
}

}  // namespace otp

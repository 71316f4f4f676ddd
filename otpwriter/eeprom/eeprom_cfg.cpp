// The EEPROM CFG parser and the copy of the eFuse items into the CFG copy.
#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "otpwriter/chip/cfg_checks.h"
#include "otpwriter/chip/cfg_item_rules.h"
#include "otpwriter/core/cfg_syntax.h"
#include "otpwriter/core/cfg_writeback.h"
#include "otpwriter/core/item_slot.h"
#include "otpwriter/core/item_values.h"
#include "otpwriter/core/print_pair.h"
#include "otpwriter/core/reg_access.h"
#include "otpwriter/eeprom/eeprom_access.h"
#include "otpwriter/eeprom/eeprom_items.h"
#include "otpwriter/eeprom/eeprom_util.h"
#include "otpwriter/efuse/item_table.h"
#include "platform/utf16.h"

namespace otp {
namespace {

// The position is the EEPROM slot number, and InitEepromItemTable copies these names into both
// item tables, so the order must follow the kEe slot constants. Empty strings hold the place of
// unnamed slots 9 and 49 to 51.
constexpr std::array<const char*, kEepromItemSlots> kKeywords = {
    "EXT_PATCH",          "NODEID",           "STARTID",            "ENDID",
    "VID",                "PID",              "NIC_DEV_ID_PRODUCT", "CLR_NIC_DEV_PID",
    "LPM_BESL_EN",        "",                 "LED_SEL_CFG",        "NO_REMOTE_WAKEUP",
    "BOS_DESC_SUPERSPEED", "MANUFACTURE",     "PRODUCT",            "GPIO_PATCH",
    "LAN_DIS",            "LAN_DIS_EEP_TYPE", "LINK_OK",            "SPI_FLASH_EN",
    "LAN_WAKE_EN",        "SPI_FLASH_LAN_WAKE_EN", "DOCKING",       "SN_STRING_INDEX",
    "SN",                 "ECM_FLOW_CTRL",    "GPHY_FLOW_CTRL",     "BCD_DEVICE",
    "SW_FEATURE",         "GPHY_GBCR",        "LINK_CAPA",          "SELF_POWER",
    "LPM_EN",             "MAC_CLONE",        "AUX_MAC_CLONE",      "CTAPSHORT",
    "APPLE_LIGHTNING",    "MAC_AS_SN",        "DISABLE_U2SUSPHY",   "MDISWAP",
    "TXPOLSWAP",          "DOCK_DET_FLOW_CTRL", "DOCK_DET_IP_RESET", "UPS_USB_DISCONNECT",
    "USB_ARCH_GPIO_EN",   "USB_ARCH_MODE",    "USB_FEATURE_OPTION", "SECUREBOOT",
    "SECUREBOOT_1",       "",                 "",                   "",
    "NCM_OPT_FEATURE_EN", "WU_EN",            "FACTORY_MODE_EN",    "VERSION_INFO",
};
// Too few initialisers would silently leave null pointers at the end of the array. Pinning the
// count makes a change in the number of slots stop the build here until the list is brought into
// line.
static_assert(kEepromItemSlots == 56);

constexpr std::size_t kCpCfgNameMax = 255;

// LAN configuration bits.
constexpr std::uint32_t kLanDisBit = 0x01;
constexpr std::uint32_t kLinkOkBit = 0x04;
constexpr std::uint32_t kSpiFlashBit = 0x08;
constexpr std::uint32_t kLanWakeBit = 0x10;

// With configuration versions 2 and 4, LAN wake and SPI flash are also tracked as bits in
// LanCfgSetBits; with other versions they are plain items.
bool LanCfg24(const QmIoRequest* io) { return io->Caps.HwSuppLanCfgVer == 2 || io->Caps.HwSuppLanCfgVer == 4; }
void Red(QmIoRequest* io, const char* text) { SayColored(io, kMsgNormal, kColorError, "%s", text); }

ItemSlot& CfgItem(QmIoRequest* io, std::uint8_t slot) { return io->EepromCfgTable[slot]; }
const ItemSlot& NicItem(const QmIoRequest* io, std::uint8_t slot) { return io->EepromNicTable[slot]; }
// Tells whether the EEPROM's own record switches the feature on; a record that is present but
// holds 0 counts as off.
bool NicOn(const QmIoRequest* io, std::uint8_t slot) {
  const ItemSlot& n = NicItem(io, slot);
  return n.Present && n.Data[0] != 0;
}

// What one parse remembers besides the CFG copy.
struct ParseState : CfgFilePass {
  // The flags below record that a line was met at all. DeriveLanCfg needs that to tell a line that
  // says 0 from a line that is missing.
  bool manchgKept = false;  // "/manchg" found a MAC address in the EEPROM
  bool lanDisSeen = false;
  bool linkOkSeen = false;
  bool spiFlashSeen = false;
  bool lanWakeSeen = false;
};

CfgMedium Medium(QmIoRequest* io) { return EepromCfgMedium(io); }
// The drop rule of the shared rules, by the EEPROM's slot.
bool KeepUnlessDefault(QmIoRequest* io, std::uint8_t slot, bool equalsDefault) {
  // The shared rules count in eFuse slots, so the number is translated first: MAC_CLONE, 33 here,
  // is passed on as 34.
  return KeepUnlessDefault(Medium(io), EepromToEfuseSlot(slot), equalsDefault);
}

// ---- the lines ------------------------------------------------------------------

constexpr int kPassOver = 0;

// A rule failure with its own code: the "Please Check" line, then the code.
int Fail(QmIoRequest* io, PgAdapter* a, const ParseState& ps, std::uint8_t slot, int code) {
  ReportCfgValueError(io, a, ps.fileName, CfgItem(io, slot).Name);
  return code;
}

int NodeIdLine(QmIoRequest* io, PgAdapter* a, ParseState& ps, const char* values) {
  // With the management MAC switch, addresses count only when they come from the node ID file; the
  // same line in the CFG file has no effect.
  if (io->MgmtmacFlag && !ps.nodeIdFile) return kPassOver;
  ItemSlot& s = CfgItem(io, kEeNodeId);
  if (io->ManchgFlag) {
    // Once an address has been kept, later NODEID lines skip the read and leave the stored item
    // alone.
    if (!ps.manchgKept) {
      std::uint8_t id[6];
      for (std::uint16_t i = 0; i < 6; ++i) {
        // An unreadable address must not be taken for an erased one.
        if (const PG_Status r = EepromRead(io, a, static_cast<std::uint16_t>(io->Caps.EepromNodeIdPos + i), id + i))
          return Fail(io, a, ps, kEeNodeId, r);
      }
      // Six bytes of 0xFF are an erased address. One byte that differs is enough to keep the
      // part's own, so an address of all zeros is kept too.
      ps.manchgKept = std::any_of(id, id + 6, [](std::uint8_t b) { return b != 0xFF; });
      if (ps.manchgKept) Store(s, id, 6);
    }
    if (ps.manchgKept) {
      io->ManchgKeptNodeId = 1;
      return 0;
    }
    // The EEPROM had no address to keep, so the typed one below is used as if the switch were off.
    std::memset(s.Data, 0, 6);
  }
  std::uint8_t id[6];
  if (!ParseCfgHexBytes(values, id, 6)) return kCfgValueError;
  Store(s, id, 6);
  return 0;
}

// STARTID and ENDID: token by token against the NODEID, the first differing
// byte decides.
int BoundLine(QmIoRequest* io, PgAdapter* a, const ParseState& ps, std::uint8_t slot, const char* values) {
  if (io->MgmtmacFlag && !ps.nodeIdFile) return kPassOver;
  // The bounds are compared with the NODEID item as it stands now, so a NODEID line has to be
  // handled before its STARTID and ENDID lines. Six zero bytes mean that has not happened.
  const std::uint8_t* id = CfgItem(io, kEeNodeId).Data;
  if (std::all_of(id, id + 6, [](std::uint8_t b) { return b == 0; })) {
    Say(io, kMsgNormal, "The NODEID is empty !!!\n");
    return Fail(io, a, ps, slot, E_PG_FORMAT_MISMATCH);
  }
  // What a refused NODEID's line names as the end of the range.
  if (std::uint8_t end[6]; slot == kEeEndId && ParseCfgHexBytes(values, end, 6)) {
    std::memcpy(io->CfgEndId, end, 6);
    io->CfgEndIdGiven = 1;
  }
  const char* p = values;
  // The highest byte comes first, so the first difference settles the order. For NODEID 00 11 22
  // 33 44 55, ENDID 00 11 22 33 45 00 is decided at the fifth byte, 44 below 45, and the last
  // token is not parsed. Six equal bytes also pass, so both bounds are inclusive.
  for (int i = 0; i < 6; ++i) {
    p = FirstToken(p);
    std::uint8_t b = 0;
    if (!ParseCfgHexBytes(std::string(p, std::strcspn(p, " \t")).c_str(), &b, 1)) return kCfgValueError;
    p += std::strcspn(p, " \t");
    if (b == id[i]) continue;
    // The NODEID must lie above the start or below the end at the deciding byte.
    const bool inside = slot == kEeStartId ? id[i] > b : id[i] < b;
    if (inside) return 0;
    Red(io, "Failed: Current NODEID wrap the\n");
    Red(io, slot == kEeStartId ? "STARTID's boundary - Please check the STARTID\n"
                               : "ENDID's boundary - Please check the ENDID\n");
    return Fail(io, a, ps, slot, E_PG_FORMAT_MISMATCH);
  }
  return 0;
}

int StringLine(QmIoRequest* io, std::uint8_t slot, const char* values) {
  std::string text;
  if (!TextField(values, &text) || !PrintableText(text)) return kCfgValueError;
  const bool manufacture = slot == kEeManufacture;
  const char* def = manufacture ? io->DefaultCfg.Manufacture : io->DefaultCfg.Product;
  const std::size_t defSize = manufacture ? sizeof io->DefaultCfg.Manufacture : sizeof io->DefaultCfg.Product;
  // A fixed-size default may fill its array without a terminator, hence strnlen. Text the drop
  // rule does not keep ends here, before the length check.
  if (!KeepUnlessDefault(io, slot, text == std::string(def, strnlen(def, defSize)))) return 0;
  const ChipCapabilities& c = io->Caps;
  // The "/nchkcs" style flag in the run record selects the larger of two capability fields, the
  // MaxLen one, in place of the normal limit.
  const std::uint32_t limit = manufacture ? (io->NchkcsFlag ? c.HwSuppManufactureMaxLen : c.HwSuppManufactureLen)
                                          : (io->NchkcsFlag ? c.HwSuppProductMaxLen : c.HwSuppProductLen);
  // The limit counts descriptor bytes: two of header plus two per character. A limit of 34 allows
  // 16 characters, 2 * 16 + 2 = 34, while 17 need 36 and are refused.
  if (2 * text.size() + 2 > limit) {
    Red(io, manufacture ? "Failed: Manufacture name too long\n" : "Failed: Product name too long\n");
    Say(io, kMsgNormal, "Maximum length allowed - %d characters\n", static_cast<int>((limit - 2) / 2));
    return kCfgValueError;
  }
  std::uint8_t d[sizeof(ItemSlot::Data)] = {};
  Store(CfgItem(io, slot), d, EncodeStringItem(text, c.HwSuppStrDescVer >= 2, d));
  return 0;
}

int SpiFlashLine(QmIoRequest* io, ParseState& ps, const char* values) {
  if (io->Caps.HwSuppNoSpiFlashEn) return kPassOver;
  std::uint8_t flag = 0;
  if (!ReadFlag(values, &flag)) return kCfgValueError;
  ItemSlot& s = CfgItem(io, kEeSpiFlashEn);
  s.Data[0] = flag;
  // A value equal to the default is still stored when the EEPROM already has the item, because the
  // old record would otherwise stay in force.
  if (flag != io->DefaultCfg.SpiFlashEn || NicItem(io, kEeSpiFlashEn).Present) {
    StoreByte(s, flag);
    if (LanCfg24(io)) io->LanCfgSetBits = flag ? io->LanCfgSetBits | kSpiFlashBit : io->LanCfgSetBits & ~kSpiFlashBit;
  } else {
    ClearItem(s);
  }
  // Set even when the item was dropped as a default, since DeriveLanCfg asks whether the line was
  // there, not what it said.
  ps.spiFlashSeen = true;
  return 0;
}

int LanWakeLine(QmIoRequest* io, ParseState& ps, const char* values) {
  // With versions 2 and 4 the LAN configuration given for the run takes precedence, and the line
  // is passed over without even being checked.
  if (LanCfg24(io) && io->LancfgFlag) return kPassOver;
  std::uint8_t flag = 0;
  if (!ReadFlag(values, &flag)) return kCfgValueError;
  if (!LanCfg24(io)) {
    StoreCfgFlag(Medium(io), kEfLanWakeEn, flag);
    return 0;
  }
  // No item is stored yet. The bit carries the choice to DeriveLanCfg, which creates the items
  // from it after the last line.
  CfgItem(io, kEeLanWakeEn).Data[0] = flag;
  io->LanCfgSetBits =
      flag != io->DefaultCfg.LanWakeEn ? io->LanCfgSetBits | kLanWakeBit : io->LanCfgSetBits & ~kLanWakeBit;
  ps.lanWakeSeen = true;
  return 0;
}

int ExtPatchLine(QmIoRequest* io, const char* values) {
  // Both masks start at zero, so a line with the default value, or a second EXT_PATCH line, leaves
  // nothing behind from before.
  io->SetExtPatchFlag = 0;
  io->ClrExtPatchFlag = 0;
  std::uint8_t b[4];
  if (!ParseCfgHexBytes(values, b, 4)) return kCfgValueError;
  // The typed bytes run from the highest to the lowest, while the item keeps the lowest first: "01
  // 02 03 04" is 0x01020304 and is stored as 04 03 02 01.
  const std::uint32_t typed = static_cast<std::uint32_t>(b[0]) << 24 | b[1] << 16 | b[2] << 8 | b[3];
  if (!KeepUnlessDefault(io, kEeExtPatch, typed == io->DefaultCfg.ExtPatch)) return 0;
  const std::uint32_t d32 = typed;
  const std::uint8_t d[4] = {static_cast<std::uint8_t>(d32), static_cast<std::uint8_t>(d32 >> 8),
                             static_cast<std::uint8_t>(d32 >> 16), static_cast<std::uint8_t>(d32 >> 24)};
  Store(CfgItem(io, kEeExtPatch), d, 4);
  const std::uint32_t loaded = io->ExtPatchFlag;
  // Patches that are loaded and asked for are set; loaded but not asked for are cleared. With
  // typed 0x5 and loaded 0x6, set becomes 0x4 and clear becomes 0x2; bit 0 is ignored because no
  // such patch is loaded.
  io->SetExtPatchFlag = typed & loaded;
  if (const std::uint32_t clear = loaded & ~typed; clear != 0) io->ClrExtPatchFlag = clear;
  return 0;
}

int CfgLine(void* context, QmIoRequest* io, PgAdapter* a, std::uint8_t slot, char* values) {
  // The reader calls this for each item line and hands back the pointer given in ParseFiles, which
  // must therefore point to a ParseState.
  ParseState& ps = *static_cast<ParseState*>(context);
  // A node ID file contributes the address and its two bounds; its other lines are skipped without
  // an error.
  if (ps.nodeIdFile && slot != kEeNodeId && slot != kEeStartId && slot != kEeEndId) return kPassOver;
  switch (slot) {
    case kEeExtPatch: return ExtPatchLine(io, values);
    case kEeNodeId: return NodeIdLine(io, a, ps, values);
    case kEeStartId:
    case kEeEndId: return BoundLine(io, a, ps, slot, values);
    case kEeVid:
    case kEePid:
    case kEeBcdDevice: return CfgIdLine(Medium(io), a, EepromToEfuseSlot(slot), values);
    case kEeLedSelCfg: return CfgLedLine(Medium(io), values);
    case kEeManufacture:
    case kEeProduct: return StringLine(io, slot, values);
    case kEeLanDis:
    case kEeLinkOk:
      return CfgLanBitLine(Medium(io), EepromToEfuseSlot(slot), values,
                           slot == kEeLanDis ? &ps.lanDisSeen : &ps.linkOkSeen);
    case kEeSpiFlashEn: return SpiFlashLine(io, ps, values);
    case kEeLanWakeEn: return LanWakeLine(io, ps, values);
    case kEeSnStringIndex: return CfgSnIndexLine(Medium(io), values);
    case kEeSn: return CfgSnLine(Medium(io), a, ps, true, values);
    case kEeLinkCapa: return CfgLinkCapaLine(Medium(io), a, EepromChip(io, a), values);
    case kEeTxPolSwap:
    case kEeUsbArchMode:
    case kEeSecureBoot:
    case kEeNcmOptFeatureEn: return CfgMappedByteLine(Medium(io), EepromToEfuseSlot(slot), values);
    case kEeNoRemoteWakeup: return CfgNoRemoteWakeupLine(Medium(io), EepromChip(io, a), values);
    default: break;
  }
  // Slots without a case above go to the shared flag rule, which reports through known whether it
  // has one for them.
  bool known = false;
  const int r = CfgFlagLine(Medium(io), EepromToEfuseSlot(slot), values, &known);
  // Without a rule: VERSION_INFO (checked by the line reader) and the derived items.
  return known ? r : kPassOver;
}

// ---- after the last line --------------------------------------------------------

std::uint16_t CfgValue16(const QmIoRequest* io, std::uint8_t slot, std::uint16_t def) {
  // These three helpers fall back to the default when the CFG has no such item. CfgValue16 and
  // CfgValue8 read the item's Value, CfgByteOr its Data, so they are not interchangeable.
  const ItemSlot& c = io->EepromCfgTable[slot];
  return c.Present ? U16(c.Value) : def;
}
std::uint8_t CfgValue8(const QmIoRequest* io, std::uint8_t slot, std::uint8_t def) {
  const ItemSlot& c = io->EepromCfgTable[slot];
  return c.Present ? c.Value[0] : def;
}
std::uint8_t CfgByteOr(const QmIoRequest* io, std::uint8_t slot, std::uint8_t def) {
  const ItemSlot& c = io->EepromCfgTable[slot];
  return c.Present ? c.Data[0] : def;
}
void OrItemBit(ItemSlot& s, std::uint8_t bit) {
  // An absent item counts as 0, so successive calls add up: 0x02 and then 0x08 leave 0x0A.
  const std::uint8_t had = s.Present ? s.Data[0] : 0;
  StoreByte(s, static_cast<std::uint8_t>(had | bit));
}

constexpr ModelBcd kModelBcd[] = {{0x4001, 0x4003, 0x402, 0x402, 0x3004},
                                  {0x3101, 0x3102, 0x207, 0x209, 0x3104},
                                  {0x4101, 0x4102, 0x502, 0x502, 0x3104},
                                  {0x4101, 0x4102, 0x508, 0x508, 0x3100}};

PG_Status DeriveSnIndex(QmIoRequest* io, PgAdapter* a) {
  if (!io->Caps.HwSuppSnIndex) return E_PG_SUCCESS;
  const std::uint8_t arch = CfgValue8(io, kEeUsbArchMode, io->DefaultCfg.UsbArchMode);
  ItemSlot& sn = CfgItem(io, kEeSn);
  const ItemSlot& cfgIndex = CfgItem(io, kEeSnStringIndex);
  const ItemSlot& nicIndex = NicItem(io, kEeSnStringIndex);
  if (arch != 1) {
    // The EEPROM has an index and the CFG does not name one. A serial number in the CFG is then
    // accepted only if the EEPROM's index is 6 with bit 7 ignored, so 0x86 passes as well as 0x06.
    if (!cfgIndex.Present && nicIndex.Present) {
      if ((nicIndex.Data[0] & 0x7F) != 6 && sn.Present) {
        SayColored(io, kMsgNormal, kColorError, "#%d Please set USER PG SN_STRING_INDEX in configuration file!!!\n",
                   EepromNic(a));
        return E_PG_FORMAT_MISMATCH;
      }
    } else {
      const std::uint8_t index = cfgIndex.Present ? cfgIndex.Value[0] : io->DefaultCfg.SnStringIndex;
      // With any index but 6 the serial number item is dropped, so the check below sees it as
      // absent.
      if (index != 6) ClearItem(sn);
    }
  }
  // This is the CFG's index or the default; the EEPROM's own index plays no part in the final
  // check.
  const std::uint8_t index = CfgValue8(io, kEeSnStringIndex, io->DefaultCfg.SnStringIndex);
  if (!CheckCFGSnStringIndex(io, a, arch, index, sn.Present != 0, false)) return E_PG_FORMAT_MISMATCH;
  return E_PG_SUCCESS;
}

void DeriveSn(QmIoRequest* io, PgAdapter* a) {
  // The prefix step is skipped only when the switch is set and the MAC-based serial number was
  // really derived.
  if (io->MacassnFlag && DeriveMacAsSn(Medium(io), EepromChip(io, a))) return;
  DeriveSnPrefix(Medium(io));
}

PG_Status DeriveLanCfg(QmIoRequest* io, PgAdapter* a, const ParseState& ps) {
  const std::uint8_t v = io->Caps.HwSuppLanCfgVer;
  if (v == 0) return E_PG_SUCCESS;
  const bool v24 = LanCfg24(io);
  // These are references into the run record, so bits added below remain visible to the steps that
  // follow.
  std::uint32_t& s = io->LanCfgSetBits;
  std::uint32_t& c = io->LanCfgClearBits;
  if (v24 && io->CurChipPackagingVer > 3) {
    // On these packages the two settings must come as a pair. LAN wake, from its line or from a
    // mask bit, needs an SPI flash line. An SPI flash line needs LAN wake too, unless the LAN
    // configuration was given for the run or the chip's mask lacks the wake bit.
    const bool wake = ps.lanWakeSeen || ((s | c) & kLanWakeBit);
    if ((wake && !ps.spiFlashSeen) ||
        (!wake && ps.spiFlashSeen && !io->LancfgFlag && (io->Caps.HwSuppLanCfgMask & kLanWakeBit))) {
      SayColored(io, kMsgNormal, kColorError,
                 "#%d Please check SPI_LASH_EN and LAN_WAKE_EN in configuration file!!!\n", EepromNic(a));
      return E_PG_CHECK_CFG_FILE;
    }
  }
  if (s & kLanDisBit) StoreByte(CfgItem(io, kEeLanDis), 1);
  if (s & kLinkOkBit) StoreByte(CfgItem(io, kEeLinkOk), 1);
  if (s & kLanWakeBit) StoreByte(CfgItem(io, kEeLanWakeEn), 1);
  if (v24) {
    // The combined item collects both choices in one byte: wake alone gives 0x02, SPI flash alone
    // 0x08, both 0x0A.
    if (s & kLanWakeBit) OrItemBit(CfgItem(io, kEeSpiFlashLanWakeEn), 0x02);
    if (s & kSpiFlashBit) OrItemBit(CfgItem(io, kEeSpiFlashLanWakeEn), 0x08);
  }
  if (v == 1 && io->Caps.HwSuppLanDisRecord && (s != 0 || io->GptlowFlag)) {
    static constexpr std::uint8_t kGpioPatch[8] = {0x00, 0x00, 0x00, 0x00, 0x00, 0xD8, 0x84, 0x00};
    Store(CfgItem(io, kEeGpioPatch), kGpioPatch, 8);
  }
  // A line that left its bit unset while the EEPROM holds the feature switched on must clear it
  // there. LAN_DIS at 0 against a stored 1 adds 0x01 to the clear mask; without a line the
  // EEPROM's setting is left alone.
  if (ps.lanDisSeen && !(s & kLanDisBit) && NicOn(io, kEeLanDis)) c |= kLanDisBit;
  if (ps.linkOkSeen && !(s & kLinkOkBit) && NicOn(io, kEeLinkOk)) c |= kLinkOkBit;
  if (v24 && ps.lanWakeSeen && !(s & kLanWakeBit) && NicOn(io, kEeLanWakeEn)) c |= kLanWakeBit;
  if (s || c) return CheckLanCfg(io, a);
  return E_PG_SUCCESS;
}

PG_Status DeriveChecks(QmIoRequest* io, PgAdapter* a) {
  const DefaultCfgRecord& d = io->DefaultCfg;
  // The rules look at combinations, so items the CFG leaves out are filled in with their defaults.
  // Each check still runs only when the item it is about is in the CFG copy.
  const std::uint16_t vid = CfgValue16(io, kEeVid, d.Vid);
  const std::uint16_t pid = CfgValue16(io, kEePid, d.Pid);
  const std::uint16_t bcd = CfgValue16(io, kEeBcdDevice, d.BcdDevice);
  const std::uint8_t arch = CfgValue8(io, kEeUsbArchMode, d.UsbArchMode);
  if (CfgItem(io, kEePid).Present && !CheckCFGPID(io, a, vid, pid)) return E_PG_FORMAT_MISMATCH;
  if (CfgItem(io, kEeBcdDevice).Present &&
      !CheckCFGBCD(io, a, vid, bcd, arch, CfgByteOr(io, kEeWuEn, d.WuEn), CfgByteOr(io, kEeFactoryModeEn, d.FactoryModeEn)))
    return E_PG_FORMAT_MISMATCH;
  if (CfgItem(io, kEeUsbArchGpioEn).Present && !CheckCFGUsbArchGPIOEnable(io, a, CfgItem(io, kEeUsbArchGpioEn).Data[0]))
    return E_PG_FORMAT_MISMATCH;
  if (CfgItem(io, kEeUsbArchMode).Present &&
      (!CheckCFGUsbArchMode(io, a, bcd, arch) || !CheckCFGUsbArchModeAndPid(io, a, vid, pid, arch)))
    return E_PG_FORMAT_MISMATCH;
  if (CfgItem(io, kEeWuEn).Present && !CheckCFGWindowsUpdateEnable(io, a, vid, bcd, CfgItem(io, kEeWuEn).Data[0]))
    return E_PG_FORMAT_MISMATCH;
  if (CfgItem(io, kEeFactoryModeEn).Present &&
      !CheckCFGFactoryModeEnable(io, a, vid, bcd, CfgItem(io, kEeFactoryModeEn).Data[0]))
    return E_PG_FORMAT_MISMATCH;
  return E_PG_SUCCESS;
}

void DeriveLastItems(QmIoRequest* io, PgAdapter* a) {
  const ChipCapabilities& c = io->Caps;
  DeriveIdItems(Medium(io), a);
  if (c.HwSuppVidPidOnly) {
    // Models that take only IDs keep four slots. This has to follow the other derivations, or
    // items they add afterwards would survive. The node ID is then set to zeros.
    for (std::uint8_t i = 0; i < kEepromItemSlots; ++i)
      if (i != kEeNodeId && i != kEeVid && i != kEePid && i != kEeVersionInfo) ClearItem(CfgItem(io, i));
    static constexpr std::uint8_t kZero[6] = {};
    Store(CfgItem(io, kEeNodeId), kZero, 6);
  }
  // SECUREBOOT_1 is written together with SECUREBOOT. On an ID-only model the loop above has
  // already cleared SECUREBOOT, so this does not apply there.
  if (c.HwSuppDashFw && CfgItem(io, kEeSecureBoot).Present) {
    static constexpr std::uint8_t kSecureBoot1[4] = {0x38, 0x11, 0x02, 0x80};
    Store(CfgItem(io, kEeSecureBoot1), kSecureBoot1, 4);
  }
  if (!c.HwSuppDockDetFlowCtrl) ClearItem(CfgItem(io, kEeDockDetFlowCtrl));
  if (!c.HwSuppDockDetIpReset) ClearItem(CfgItem(io, kEeDockDetIpReset));
}

PG_Status Derive(QmIoRequest* io, PgAdapter* a, const ParseState& ps) {
  // The order of the steps below matters. The index step may drop the serial number before
  // DeriveSn works on it, the LAN step uses what the lines recorded, the checks see derived
  // values, and the last step clears what the chip does not support. The first failure ends the
  // sequence.
  if (!io->Caps.HwSuppVidPidOnly) {
    static constexpr std::uint8_t kVersionData[4] = {0x16, 0x02, 0x05, 0x04};
    Store(CfgItem(io, kEeVersionInfo), kVersionData, 4);
  }
  if (io->NicmacFlag) {
    if (const PG_Status r = DeriveNodeIdFromChip(Medium(io), a)) return r;
  }
  if (const PG_Status r = DeriveSwFeature(Medium(io), a, false)) return r;
  DeriveLinkCapa(Medium(io), a);
  DeriveUsbFeatureOption(Medium(io));
  DeriveModelBcd(Medium(io), EepromChip(io, a), kModelBcd);
  if (const PG_Status r = DeriveSnIndex(io, a)) return r;
  DeriveSn(io, a);
  DeriveAppleLightning(Medium(io));
  DeriveSpiLanWake(Medium(io), EepromChip(io, a));
  if (io->Du2sphyFlag && io->Caps.HwSuppDisableU2SusPhy) StoreByte(CfgItem(io, kEeDisableU2SusPhy), 1);
  if (const PG_Status r = DeriveLanCfg(io, a, ps)) return r;
  if (const PG_Status r = DeriveChecks(io, a)) return r;
  DeriveLastItems(io, a);
  return E_PG_SUCCESS;
}

PG_Status ParseFiles(QmIoRequest* io, PgAdapter* a, ParseState& ps) {
  std::string cfgName = io->Files.CfgFile;
  std::string nodeIdName = io->Files.NodeIdCfgFile;
  if (io->PgAction == 35) {
    const std::u16string_view wide(io->CpCfgFileName, std::char_traits<char16_t>::length(io->CpCfgFileName));
    cfgName = plat::Utf16ToUtf8(wide);
    // Converting back and comparing shows whether the name survived the trip; an unpaired
    // surrogate, for example, would not. Names above 255 UTF-8 bytes are refused as well.
    const bool converted = plat::Utf8ToUtf16(cfgName) == wide;
    if (!converted || cfgName.size() > kCpCfgNameMax) {
      // Refused rather than cut down to another file's name.
      SayColored(io, kMsgNormal, kColorError, "Can't open %s !!\n", cfgName.c_str());
      return E_PG_FILE_NOT_FOUND;
    }
    // The compare reads the backups where the write-back keeps them.
    cfgName = CompareFileOf(io, cfgName);
    nodeIdName = BackupFileOf(io->Files.NodeIdCfgFile, io->Files.NodeIdBakFile);
  }
  // The same object is passed twice: as the pass state that tells which file is being read, and as
  // the context that CfgLine gets back.
  const PG_Status r = ParseNodeIdAndCfgFiles(io, a, cfgName, nodeIdName, E_PG_EEPROM_UNKNOWN_KEYWORD, kEeVersionInfo,
                                             kCfgVersionEepromReport, ps, CfgLine, &ps);
  if (r != E_PG_SUCCESS) return r;
  return Derive(io, a, ps);
}

// ---- the copy from the eFuse -------------------------------------------------------

enum class Copy : std::uint8_t { Whole, Byte, Pair, ByteAndValue, Four };
// States how much of an eFuse item is copied: its full DataLength, a fixed one, two or four bytes,
// or one data byte together with the first byte of Value.
struct CopyRule {
  std::uint8_t slot;
  Copy how;
};
// EXT_PATCH, NODEID, SN and SECUREBOOT_1 are missing here because FromEfuse picks their source by
// rules of its own. A slot added here must have an eFuse counterpart, since the translated number
// is used as an index unchecked.
constexpr CopyRule kCopyRules[] = {
    {kEeVid, Copy::Whole},           {kEePid, Copy::Whole},           {kEeNicDevIdProduct, Copy::Whole},
    {kEeLedSelCfg, Copy::Whole},     {kEeManufacture, Copy::Whole},   {kEeProduct, Copy::Whole},
    {kEeBcdDevice, Copy::Whole},     {kEeLpmBeslEn, Copy::Byte},      {kEeBosDescSuperspeed, Copy::Byte},
    {kEeLanDis, Copy::Byte},         {kEeLanDisEepType, Copy::Byte},  {kEeLinkOk, Copy::Byte},
    {kEeSpiFlashEn, Copy::Byte},     {kEeLanWakeEn, Copy::Byte},      {kEeSpiFlashLanWakeEn, Copy::Byte},
    {kEeEcmFlowCtrl, Copy::Byte},    {kEeSwFeature, Copy::Byte},      {kEeLinkCapa, Copy::Byte},
    {kEeLpmEn, Copy::Byte},          {kEeAppleLightning, Copy::Byte}, {kEeDisableU2SusPhy, Copy::Byte},
    {kEeMdiSwap, Copy::Byte},        {kEeTxPolSwap, Copy::Byte},      {kEeUsbFeatureOption, Copy::Byte},
    {kEeNcmOptFeatureEn, Copy::Byte}, {kEeWuEn, Copy::Byte},          {kEeFactoryModeEn, Copy::Byte},
    {kEeGphyFlowCtrl, Copy::Pair},   {kEeGphyGbcr, Copy::Pair},       {kEeCtapShort, Copy::Pair},
    {kEeMacAsSn, Copy::Pair},        {kEeNoRemoteWakeup, Copy::ByteAndValue},
    {kEeSnStringIndex, Copy::ByteAndValue}, {kEeDockDetFlowCtrl, Copy::ByteAndValue},
    {kEeDockDetIpReset, Copy::ByteAndValue}, {kEeUpsUsbDisconnect, Copy::ByteAndValue},
    {kEeUsbArchGpioEn, Copy::ByteAndValue}, {kEeUsbArchMode, Copy::ByteAndValue},
    {kEeSecureBoot, Copy::ByteAndValue}, {kEeVersionInfo, Copy::Four},
};

PG_Status FromEfuse(QmIoRequest* io, PgAdapter* a) {
  const ItemSlot* ef = io->EfuseNicTable;
  auto efItem = [&](std::uint8_t eeSlot) -> const ItemSlot& { return ef[EepromToEfuseSlot(eeSlot)]; };
  if (const ItemSlot& e = efItem(kEeExtPatch); e.Present) {
    Store(CfgItem(io, kEeExtPatch), e.Data, 4);
    // The lowest byte comes first, so 05 00 00 00 is the mask 0x5.
    const std::uint32_t mask = static_cast<std::uint32_t>(e.Data[0] | e.Data[1] << 8 | e.Data[2] << 16) |
                               static_cast<std::uint32_t>(e.Data[3]) << 24;
    io->SetExtPatchFlag = mask;
    // Patches that apply on the EEPROM but are absent from the fuse's mask are marked for
    // clearing. Nothing to clear leaves the clear mask as it was.
    std::uint32_t loaded = 0;
    for (const ExtPatchSlot& p : io->EepromExtPatch)
      if (p.Applies) loaded |= p.PatchNumber;
    if (const std::uint32_t clear = loaded & ~mask; clear != 0) io->ClrExtPatchFlag = clear;
    for (std::size_t i = 0; i < kExtPatchSlots; ++i) {
      // Bit i stands for patch slot i in both tables. Each selected patch must agree in number,
      // length and the entire image buffer, because the mask alone does not show that both sides
      // hold the same patch.
      if (!(mask & (1u << i))) continue;
      const ExtPatchSlot& fp = io->EfuseExtPatch[i];
      const ExtPatchSlot& ep = io->EepromExtPatch[i];
      if (fp.PatchNumber != ep.PatchNumber || fp.DataLength != ep.DataLength ||
          std::memcmp(fp.Image, ep.Image, sizeof fp.Image) != 0)
        return E_PG_CHECK_EXTEND_PATCH_CONTENT;
    }
  }
  // NODEID: with "/manchg" the EEPROM's own address; without one there (or
  // without the switch) the eFuse's; without either the item is left out.
  const ItemSlot& nicId = NicItem(io, kEeNodeId);
  const ItemSlot& efId = efItem(kEeNodeId);
  if (io->ManchgFlag && nicId.Present)
    Store(CfgItem(io, kEeNodeId), nicId.Data, 6);
  else if (efId.Present)
    Store(CfgItem(io, kEeNodeId), efId.Data, 6);
  // This has to come before the SW_FEATURE split further down, which reads the byte copied here.
  for (const CopyRule& r : kCopyRules) {
    const ItemSlot& e = efItem(r.slot);
    // An item the fuse lacks is left out of the copy instead of being stored as zeros.
    if (!e.Present) continue;
    ItemSlot& s = CfgItem(io, r.slot);
    switch (r.how) {
      case Copy::Whole: Store(s, e.Data, e.DataLength); break;
      case Copy::Byte: Store(s, e.Data, 1); break;
      case Copy::Pair: Store(s, e.Data, 2); break;
      case Copy::Four: Store(s, e.Data, 4); break;
      case Copy::ByteAndValue:
        Store(s, e.Data, 1);
        // CfgValue8 and the index rules read Value rather than Data, so for these items both
        // fields have to be filled.
        SetValueByte(s, e.Value[0]);
        break;
    }
  }
  const ItemSlot& nicSn = NicItem(io, kEeSn);
  // The EEPROM's own serial number is kept unless the run asks for a new one; in the other cases
  // the fuse's is used if it has one.
  if (nicSn.Present && !io->WrsnFlag)
    Store(CfgItem(io, kEeSn), nicSn.Data, nicSn.DataLength);
  else if (efItem(kEeSn).Present)
    Store(CfgItem(io, kEeSn), efItem(kEeSn).Data, efItem(kEeSn).DataLength);
  if (efItem(kEeSecureBoot).Present)
    Store(CfgItem(io, kEeSecureBoot1), efItem(kEeSecureBoot1).Data, efItem(kEeSecureBoot1).DataLength);
  const std::uint8_t f = io->Caps.HwSuppSwFeatureVer;
  const ItemSlot& sw = CfgItem(io, kEeSwFeature);
  if (f != 0 && sw.Present) {
    const std::uint8_t b = sw.Data[0];
    // SW_FEATURE packs several switches into one byte, and their places depend on the feature
    // version. 0x06 means self power and MAC clone in version 1, docking and self power in version
    // 2, and docking and auxiliary MAC clone in later ones. Switches that are off are stored as 0,
    // not left out.
    auto put = [&](std::uint8_t slot, std::uint8_t bit) { StoreByte(CfgItem(io, slot), (b & bit) ? 1 : 0); };
    if (f == 1) {
      put(kEeDocking, 0x01), put(kEeSelfPower, 0x02), put(kEeMacClone, 0x04);
    } else if (f == 2) {
      put(kEeDocking, 0x04), put(kEeSelfPower, 0x02), put(kEeMacClone, 0x01);
    } else {
      put(kEeDocking, 0x04), put(kEeMacClone, 0x01), put(kEeAuxMacClone, 0x02);
    }
  }
  // The masks come from the run as they stand; this path does not reset them.
  if (io->LanCfgSetBits || io->LanCfgClearBits) return CheckLanCfg(io, a);
  return E_PG_SUCCESS;
}

}  // namespace

// An out-of-range slot gives the same empty string as an unnamed one, so callers never receive
// null.
const char* EepromItemKeyword(std::uint32_t slot) { return slot < kKeywords.size() ? kKeywords[slot] : ""; }

std::uint8_t EepromToEfuseSlot(std::uint8_t slot) {
  // The eFuse numbering has one extra slot before MAC_CLONE, so numbers from there on move up by
  // one: 32 stays 32, 33 becomes 34, 48 becomes 49 and 55 becomes 56.
  if (slot < kEeMacClone) return slot;
  if (slot <= kEeSecureBoot1) return static_cast<std::uint8_t>(slot + 1);
  if (slot >= kEeNcmOptFeatureEn) return static_cast<std::uint8_t>(slot + 1);
  return kNoSlot;  // the unnamed slots 49 to 51
}

void InitEepromItemTable(QmIoRequest* io) {
  for (std::uint32_t i = 0; i < kEepromItemSlots; ++i) {
    // Both tables need their names before a parse, since Fail prints the name held in the CFG
    // table's slot.
    SetItemSlotName(io->EepromCfgTable[i], kKeywords[i]);
    SetItemSlotName(io->EepromNicTable[i], kKeywords[i]);
  }
}

PG_Status SetEepromTableFromCfg(QmIoRequest* io, PgAdapter* a) {
  EepromTrace trace(io, a, "SetEepromTableFromCfg");
  if (!(io->PgTarget & kTargetEeprom)) {
    Red(io, "Write CFG to EEPROM Failed - Test PG mode Fail!!!\n");
    return E_PG_NOT_SUPPORT_MODE;
  }
  // The LAN configuration value given for the run goes into exactly one of the two masks and the
  // other becomes 0. This must happen before parsing, because the line handlers add and remove
  // bits in the same masks.
  io->LanCfgSetBits = io->LancfgFlag && !io->LanCfgClrVal ? io->LanCfgVal : 0;
  io->LanCfgClearBits = io->LancfgFlag && io->LanCfgClrVal ? io->LanCfgVal : 0;
  ParseState ps;
  return ParseFiles(io, a, ps);
}

PG_Status SetEepromTableFromEFuse(QmIoRequest* io, PgAdapter* a) {
  EepromTrace trace(io, a, "SetEepromTableFromEFuse");
  return FromEfuse(io, a);
}

}  // namespace otp

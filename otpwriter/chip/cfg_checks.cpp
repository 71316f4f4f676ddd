/*
 * Judges single configuration values against what the current chip allows and prints the reason
 * for a refusal. The checks read the run record's capabilities, default CFG record and command
 * flags and change none of them, so they can be called again for the same value. CheckLanCfg
 * answers with a result code, the others with 1 or 0. The rules on bcdDevice, PID, architecture
 * mode and the two enable flags overlap, and NchkbcdFlag switches off those that depend on
 * bcdDevice. Chip-specific exceptions sit in the variant table and in the PID lists near the top.
 */
#include "otpwriter/chip/cfg_checks.h"

#include <array>
#include <initializer_list>

#include "otpwriter/chip/catalogue.h"
#include "otpwriter/core/print_pair.h"
#include "otpwriter/efuse/chain_ends.h"

namespace otp {
namespace {

// Gives 0 without an adapter, so the message prefix still works when a value is checked with no
// NIC at hand.
int Nic(const PgAdapter* a) { return a ? static_cast<int>(a->NicNumber) : 0; }
// The adapter's own family wins when it is set; a null adapter or a family of 0 falls back to the
// run's current chip.
std::uint32_t Family(const QmIoRequest* io, const PgAdapter* a) {
  return (a && a->ChipFamily) ? a->ChipFamily : io->CurChipFamily;
}

// A refusal line: red on the console, then the log.
template <typename... A>
void Refuse(const QmIoRequest* io, const char* format, A... args) {
  SayColored(io, kMsgNormal, kColorError, format, args...);
}

bool OneOf(std::uint32_t v, std::initializer_list<std::uint32_t> list) {
  for (std::uint32_t x : list)
    if (v == x) return true;
  return false;
}

// Which models may carry a variant nibble (bits 4-7 of the bcdDevice) of 1, 2
// or 3: any model, no model, or one of up to two model codes.
struct NibbleRule {
  // The models array is read for kModels alone, and a 0 in its second place means there is no
  // second model.
  enum Kind : std::uint8_t { kAny, kNone, kModels } kind;
  std::uint16_t models[2];
};
constexpr NibbleRule kAnyModel{NibbleRule::kAny, {0, 0}};
constexpr NibbleRule kNoModel{NibbleRule::kNone, {0, 0}};
constexpr NibbleRule M(std::uint16_t a, std::uint16_t b = 0) { return {NibbleRule::kModels, {a, b}}; }

struct VariantRow {
  std::uint32_t firstChip, lastChip;
  NibbleRule nibble[3];  // nibbles 1, 2, 3
};
// The first row whose inclusive chip range holds the chip decides. For chip 0x3102, nibble 1 goes
// with models 0x0204 and 0x0206, nibble 2 with 0x020B and nibble 3 with 0x0205.
constexpr VariantRow kVariants[] = {
    {0x3003, 0x3003, {M(0x0105), kAnyModel, M(0x0106)}},
    {0x3004, 0x3004, {M(0x010A), kAnyModel, M(0x010B)}},
    {0x3005, 0x3005, {kNoModel, kAnyModel, M(0x0110)}},
    {0x3102, 0x3102, {M(0x0204, 0x0206), M(0x020B), M(0x0205)}},
    {0x3103, 0x3104, {M(0x020E, 0x0210), M(0x0215), kNoModel}},
    {0x3105, 0x3106, {M(0x0218, 0x021A), M(0x021F), kNoModel}},
    {0x3201, 0x3201, {kNoModel, kNoModel, M(0x0804)}},
    {0x3202, 0x3203, {kNoModel, kNoModel, M(0x080A)}},
    {0x3204, 0x3205, {kNoModel, kNoModel, M(0x0810)}},
    {0x4101, 0x4102, {M(0x0505), M(0x0507), M(0x0506, 0x0508)}},
    {0x4103, 0x4103, {M(0x0903), kNoModel, kNoModel}},
};

bool VariantAllowed(std::uint32_t chip, std::uint32_t model, std::uint32_t nibble) {
  // Other nibbles have no rule in the table. This test must stay ahead of the lookup, because
  // nibble - 1 is used as the index into three entries.
  if (nibble < 1 || nibble > 3) return true;
  for (const VariantRow& r : kVariants) {
    if (chip < r.firstChip || chip > r.lastChip) continue;
    const NibbleRule& rule = r.nibble[nibble - 1];
    if (rule.kind == NibbleRule::kAny) return true;
    if (rule.kind == NibbleRule::kNone) return false;
    // The second code counts when it is nonzero, so a model code of 0 cannot match the empty place
    // of a one-model rule.
    return model == rule.models[0] || (rule.models[1] != 0 && model == rule.models[1]);
  }
  return true;  // other chips: any model
}

// PIDs of the other families that a chip must not take with the maker's VID.
bool ForeignPid(std::uint32_t chip, std::uint32_t family, std::uint16_t pid) {
  // Each list leaves out the one PID of the four that is the chip's own: 0x1001 may take 0x7380
  // but not 0x7350, 0x7320 or 0x7330. The order matters for 0x4103, which must reach the gigabit
  // list before the 2500 family test.
  if (chip == 0x1001) return OneOf(pid, {0x7350, 0x7320, 0x7330});
  if (chip == 0x2001 || chip == 0x2002) return OneOf(pid, {0x7380, 0x7320, 0x7330});
  if ((family & kFamilyGbe) || chip == 0x4103) return OneOf(pid, {0x7380, 0x7350, 0x7330});
  if (family & kFamily2500) return OneOf(pid, {0x7380, 0x7350, 0x7320});
  return false;
}

// The flag a bcdDevice nibble of 0xF asks for: set exactly when the nibble is
// 0xF with the maker's VID ("/nchkbcd" accepts anything).
std::uint32_t CheckFlagByNibble(QmIoRequest* io, PgAdapter* a, std::uint16_t vid, std::uint16_t bcd,
                                std::uint8_t flag, unsigned shift, const char* name, const char* area) {
  if (io->NchkbcdFlag) return 1;
  // The flag must agree with the nibble in both directions. With VID 0x3F1D, bcdDevice 0x31F0 and
  // shift 4 the nibble is 0xF, so the flag must be nonzero; with another VID or another nibble it
  // must be 0.
  const bool required = vid == kQuelMarVid && ((bcd >> shift) & 0xF) == 0xF;
  if (required == (flag != 0)) return 1;
  Refuse(io, "#%d CfgVID = 0x%04X, CfgBCD = 0x%04X. %s cannot be 0x%2.2X.\n", Nic(a), vid, bcd, name, flag);
  Refuse(io, "#%d Please check %s configuration!!!\n", Nic(a), area);
  return 0;
}

}  // namespace

// Runs from general to specific: first whether the chip has LAN configuration at all, then whether
// the bits fit its masks, then which bits exclude each other. The first failed test ends the
// check, so just one reason is reported. By the messages, bit 0x01 is LAN disable, 0x04 link ok,
// 0x08 SPI_FLASH_EN and 0x10 LAN wake.
PG_Status CheckLanCfg(QmIoRequest* io, PgAdapter* a) {
  const std::uint32_t s = io->LanCfgSetBits;
  const std::uint32_t c = io->LanCfgClearBits;
  const std::uint32_t m = io->Caps.HwSuppLanCfgMask;
  const std::uint32_t v = io->Caps.HwSuppLanCfgVer;
  // Packaging codes 0 to 3 add restrictions on the LAN wake bit 0x10; above 3 that bit combines
  // freely with the others.
  const bool smallPackage = io->CurChipPackagingVer <= 3;
  Say(io, kMsgTrace, "#%d LanCfgClrVal = %x, LanCfgVal = %x\n", Nic(a), c, s);
  if (v == 0) {
    Say(io, kMsgNormal, "This Ethernet Controller Dose Not Support Command /LanCfg\n");
    return E_PG_COMMAND_INVALID;
  }
  // The raw command value has a mask of its own and is tested only if the command was given; the
  // merged set and clear bits are tested below against the hardware mask.
  if (io->LancfgFlag && (io->LanCfgVal & ~io->Caps.HwSuppCmdLanCfgMask) != 0) {
    Say(io, kMsgNormal, "This Ethernet Controller Dose Not Support Flags Set In /LanCfg\n");
    Say(io, kMsgNormal, "LanCfgCmdVal = 0x%08lX\n", io->LanCfgVal);
    Say(io, kMsgNormal, "HwSuppCmdLanCfgMask = 0x%08lX\n", io->Caps.HwSuppCmdLanCfgMask);
    return E_PG_FORMAT_MISMATCH;
  }
  if (s & ~m) {
    Say(io, kMsgNormal, "This Ethernet Controller Dose Not Support Flags Set In /LanCfg\n");
    Say(io, kMsgNormal, "Lan Cfg Val = 0x%08lX\n", s);
    Say(io, kMsgNormal, "Lan Cfg HW Support = 0x%08lX\n", m);
    return E_PG_FORMAT_MISMATCH;
  }
  if (c & ~m) {
    Say(io, kMsgNormal, "This Ethernet Controller Dose Not Support Flags Set In /LanCfg\n");
    Say(io, kMsgNormal, "Clr Lan Cfg Val = 0x%08lX\n", c);
    Say(io, kMsgNormal, "Clr Lan Cfg HW Support = 0x%08lX\n", m);
    return E_PG_FORMAT_MISMATCH;
  }
  // Versions 2 and 4 carry the EEPROM, SPI_FLASH_EN and LAN wake rules. The other nonzero versions
  // are done after the LAN disable and link ok test.
  const bool newLayout = v == 2 || v == 4;
  if (newLayout && (io->PgTarget & kTargetEeprom)) {
    const char* why = nullptr;
    if (s & 0x01) why = "Not support PG LAN Disable to EEPROM!!!\n";
    else if (s & 0x04) why = "Not support PG Link ok to EEPROM!!!\n";
    else if (smallPackage && (s & 0x10)) why = "Not support PG LAN Wake enable to EEPROM!!!\n";
    if (why) {
      Refuse(io, "%s", why);
      return E_PG_INPUT_ARGS_ERROR;
    }
  }
  // Applies to every version: both bits must be set to be refused, so 0x05 and 0x07 fail while
  // 0x04 alone passes.
  if ((s & 0x05) == 0x05) {
    Refuse(io, "Not support LAN disable and Link ok together\n");
    return E_PG_INPUT_ARGS_ERROR;
  }
  if (!newLayout) return E_PG_SUCCESS;
  if ((s & 0x09) == 0x09) {
    Refuse(io, "Not support LAN disable and SPI_FLASH_EN together\n");
    return E_PG_INPUT_ARGS_ERROR;
  }
  if ((s & 0x0C) == 0x0C) {
    Refuse(io, "Not support Link ok and SPI_FLASH_EN together\n");
    return E_PG_INPUT_ARGS_ERROR;
  }
  // Names the first partner that conflicts with LAN wake; bit 0x10 alone falls through with a null
  // reason and is accepted.
  if (smallPackage && (s & 0x10)) {
    const char* why = (s & 0x01)   ? "Not support LAN Wake enable and LAN disable together\n"
                      : (s & 0x04) ? "Not support LAN Wake enable and Link ok together\n"
                      : (s & 0x08) ? "Not support LAN Wake enable and SPI_FLASH_EN together\n"
                                   : nullptr;
    if (why) {
      Refuse(io, "%s", why);
      return E_PG_INPUT_ARGS_ERROR;
    }
  }
  // The bits barred here are the same ones that are refused above when the EEPROM itself is the
  // target.
  if (io->WreepfssFlag && ((s & 0x05) || (smallPackage && (s & 0x10)))) {
    Refuse(io, "Not support PG GPIO feature and patch to EEPROM together\n");
    return E_PG_INPUT_ARGS_ERROR;
  }
  return E_PG_SUCCESS;
}

std::uint32_t CheckSnFormat(const QmIoRequest* io, const std::uint8_t* data) {
  return IsSnOfChipForm(io, data) ? 1 : 0;
}

// Limits PIDs under the maker's VID alone; with any other VID every PID passes.
std::uint32_t CheckCFGPID(QmIoRequest* io, PgAdapter* a, std::uint16_t vid, std::uint16_t pid) {
  if (vid != kQuelMarVid || !ForeignPid(io->CurChipType, Family(io, a), pid)) return 1;
  Refuse(io, "#%d Invalid PID!!!\n", Nic(a));
  Refuse(io, "#%d This chip can not set 0x%04X as device PID!!!\n", Nic(a), pid);
  return 0;
}

// Checks bcdDevice nibble by nibble: the top two against the chip's default, the third against
// windows update or the model, the lowest against factory mode. The default CFG record must
// already be filled for the current chip, since it supplies the expected top nibbles.
std::uint32_t CheckCFGBCD(QmIoRequest* io, PgAdapter* a, std::uint16_t vid, std::uint16_t b, std::uint8_t mode,
                          std::uint8_t wuEn, std::uint8_t factoryModeEn) {
  const int nic = Nic(a);
  Say(io, kMsgTrace,
      "#%d CfgVID = 0x%04X, CfgBCD = 0x%04X, ArchMode = 0x%2.2X, WindowsUpdateEN = 0x%2.2X, FactoryModeEN = 0x%2.2X\n",
      nic, vid, b, mode, wuEn, factoryModeEn);
  if (io->NchkbcdFlag) return 1;
  // A top nibble of 0xF is accepted at once, whatever the remaining digits and flags are.
  if ((b & 0xF000) == 0xF000) return 1;
  const std::uint16_t d = io->DefaultCfg.BcdDevice;
  auto refuse = [&] {
    Refuse(io, "#%d This chip can not set 0x%04X as BCD device number!!!\n", nic, b);
    return 0u;
  };
  // With a default of 0x3000 the value must start with 3, or with E when the chip supports
  // architecture modes and mode 1 is chosen. The second nibble must match the default in both
  // cases.
  const bool highOk = (b & 0xF000) == (d & 0xF000) ||
                      ((b & 0xF000) == 0xE000 && io->Caps.HwSuppUsbArchMode && mode == 1);
  if (!highOk || (b & 0x0F00) != (d & 0x0F00)) return refuse();
  const std::uint16_t g = b & 0xF0;
  // Under a foreign VID the third nibble may be anything but 0xF, and neither the model table nor
  // the factory mode rule is applied.
  if (vid != kQuelMarVid) return g != 0xF0 ? 1u : refuse();
  bool checkVariant = false;
  // Windows update and a third nibble of 0xF need each other. When both are there, absent flash
  // gives a warning but does not refuse the value.
  if (wuEn && g != 0xF0) {
    Refuse(io, "#%d Windows update is enabled.\n", nic);
    return refuse();
  } else if (wuEn) {
    if (!io->Flash.FlashPresent)
      SayColored(io, kMsgNormal, kColorWarning, "#%d It is recommended that the existence of flash should be confirmed.\n",
                 nic);
  } else if (g == 0xF0) {
    Refuse(io, "#%d Windows update is disabled.\n", nic);
    return refuse();
  } else {
    checkVariant = true;
  }
  // Reached with windows update off, where the third nibble names a variant that has to suit the
  // model.
  if (checkVariant && !VariantAllowed(io->CurChipType, io->CurChipName, g >> 4)) return refuse();
  // The lowest nibble is 0xF exactly when factory mode is on: 0x310F needs the flag and 0x3100
  // must not have it.
  if (((b & 0x0F) == 0x0F) != (factoryModeEn != 0)) return refuse();
  return 1;
}

std::uint32_t CheckCFGUsbArchMode(QmIoRequest* io, PgAdapter* a, std::uint16_t b, std::uint8_t m) {
  Say(io, kMsgTrace, "#%d CfgBCD = 0x%04X, ArchMode = 0x%2.2X\n", Nic(a), b, m);
  if (io->NchkbcdFlag) return 1;
  const std::uint16_t e = b & 0xF000;
  const bool arch = io->Caps.HwSuppUsbArchMode != 0;
  bool ok = false;
  // A top nibble of 0xF goes with any mode. Otherwise mode 1 needs 0xE, modes 0 and 2 need the
  // default's top nibble, and higher modes are refused. Without HwSuppUsbArchMode no branch can
  // succeed, not even for mode 0.
  if (e == 0xF000) ok = arch;
  else if (m == 1) ok = arch && e == 0xE000;
  else if (m == 0 || m == 2) ok = arch && e == (io->DefaultCfg.BcdDevice & 0xF000);
  if (ok) return 1;
  Refuse(io, "#%d This chip can not set 0x%2.2X as Usb Architecture Mode!!!\n", Nic(a), m);
  return 0;
}

std::uint32_t CheckCFGUsbArchModeAndPid(QmIoRequest* io, PgAdapter* a, std::uint16_t vid, std::uint16_t pid,
                                        std::uint8_t m) {
  Say(io, kMsgTrace, "#%d CfgVid = 0x%04X, CfgPid = 0x%04X, ArchMode = 0x%2.2X\n", Nic(a), vid, pid, m);
  // Modes other than 1 put no condition on the PID.
  if (m != 1) return 1;
  const std::uint32_t f = Family(io, a);
  bool ok = io->Caps.HwSuppUsbArchMode && (f & (kFamilyFe | kFamilyGbe | kFamily2500));
  if (ok && vid == kQuelMarVid) {
    // Mode 1 has one fixed PID per family under the maker's VID. Chip 0x4103 shares the gigabit
    // PID here, the same exception as in ForeignPid.
    const std::uint16_t want = (f & kFamilyFe)                                  ? 0x7384
                               : ((f & kFamilyGbe) || io->CurChipType == 0x4103) ? 0x7385
                                                                                 : 0x7387;
    if (pid != want) {
      Refuse(io, "#%d NIC PID should be 0x%04X !!!\n", Nic(a), want);
      ok = false;
    }
  }
  if (ok) return 1;
  Refuse(io, "#%d This chip can not set 0x%2.2X as Usb Architecture Mode!!!\n", Nic(a), m);
  return 0;
}

std::uint32_t CheckCFGUsbArchGPIOEnable(QmIoRequest* io, PgAdapter* a, std::uint8_t value) {
  Say(io, kMsgTrace, "#%d ArchGpioEn = 0x%2.2X\n", Nic(a), value);
  // Zero is the one value accepted, on every chip.
  if (value == 0) return 1;
  Refuse(io, "#%d This chip can not set 0x%2.2X as Usb Architecture GPIO Enable Mode!!!\n", Nic(a), value);
  return 0;
}

std::uint32_t CheckCFGWindowsUpdateEnable(QmIoRequest* io, PgAdapter* a, std::uint16_t vid, std::uint16_t bcd,
                                          std::uint8_t wuEn) {
  Say(io, kMsgTrace, "#%d CheckCFGWindowsUpdateEnable...\n", Nic(a));
  // Shift 4 selects bits 4-7 of bcdDevice, the nibble that CheckCFGBCD also ties to windows
  // update.
  return CheckFlagByNibble(io, a, vid, bcd, wuEn, 4, "WU_EN", "windows update");
}

std::uint32_t CheckCFGFactoryModeEnable(QmIoRequest* io, PgAdapter* a, std::uint16_t vid, std::uint16_t bcd,
                                        std::uint8_t factoryModeEn) {
  Say(io, kMsgTrace, "#%d CheckCFGFactoryModeEnable...\n", Nic(a));
  // Shift 0 selects the lowest nibble, the one CheckCFGBCD ties to factory mode.
  return CheckFlagByNibble(io, a, vid, bcd, factoryModeEn, 0, "FACTORY_MODE_EN", "factory mode");
}

std::uint32_t CheckCFGSnStringIndex(QmIoRequest* io, PgAdapter* a, std::uint8_t mode, std::uint8_t index,
                                    bool snInCfg, bool snOnChip) {
  if (!io->Caps.HwSuppSnIndex) return 1;
  const int nic = Nic(a);
  // A serial number counts whether the file brings it or the chip already holds it.
  const bool haveSn = snInCfg || snOnChip;
  // Outside mode 1 only index 6 needs a serial number. In mode 1 the index must be 7 and a serial
  // number must exist, so index 6 is refused there even when one is present.
  if (mode != 1) {
    if (index != 6 || haveSn) return 1;
    Refuse(io, "#%d Serial number not found. Cannot set SN_STRING_INDEX to %2.2X in configuration file!!!\n", nic, 6);
  } else if (index == 7) {
    if (haveSn) return 1;
    Refuse(io, "#%d Please set serial number in configuration file.\n", nic);
  } else {
    Refuse(io, "#%d Please set SN_STRING_INDEX to %2.2X in configuration file.\n", nic, 7);
  }
  Refuse(io, "#%d Please check Serial Number configuration!!! ArchMode = %2.2X.\n", nic, mode);
  return 0;
}

}  // namespace otp

// The catalogue against a second transcription of its tables, written field by
// field as the tables state them (chip ranges, model exceptions, packaging
// rules), so that a slip in either shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "otpwriter/chip/catalogue.h"
#include "otpwriter/chip/setup.h"
#include "otpwriter/core/adapters.h"
#include "otpwriter/core/run_record.h"
#include "otpwriter/core/tests/test_util.h"

namespace {

using namespace otp;

// Catalogue order: a range "a-b" means the codes from a to b in this order.
const std::vector<std::uint32_t> kOrder = {0x0201, 0x1001, 0x2001, 0x2002, 0x3001, 0x3002, 0x3003, 0x3004, 0x3005,
                                           0x3101, 0x3102, 0x3103, 0x3104, 0x3105, 0x3106, 0x3201, 0x3202, 0x3203,
                                           0x3204, 0x3205, 0x4001, 0x4002, 0x4003, 0x4101, 0x4102, 0x4103};

// Gives the place of a chip in kOrder, which the range tests compare instead of the raw codes; an
// unlisted code gives -1.
int Pos(std::uint32_t chip) {
  for (std::size_t i = 0; i < kOrder.size(); ++i)
    if (kOrder[i] == chip) return static_cast<int>(i);
  return -1;
}

// One inclusive span of chips, named by its first and last code.
struct R {
  std::uint32_t a, b;
};
// chip lies in one of the ranges (single codes as {c, c}).
bool In(std::uint32_t chip, std::initializer_list<R> ranges) {
  // Both ends count. For example {0x4001, 0x4103} covers positions 20 to 25, six chips, so it
  // takes in 0x4101 to 0x4103 as well as 0x4001 to 0x4003.
  for (R r : ranges)
    if (Pos(chip) >= Pos(r.a) && Pos(chip) <= Pos(r.b)) return true;
  return false;
}
// Exact membership without any ordering; the expectations use it for model codes and for chip
// codes alike.
bool Is(std::uint32_t model, std::initializer_list<std::uint32_t> models) {
  for (std::uint32_t m : models)
    if (m == model) return true;
  return false;
}

// The three inputs that the expected values are computed from. The fixture copies the same three
// into the run record before the catalogue fill.
struct Case {
  std::uint32_t chip, model;
  std::uint8_t pkg;
};

// Models that identification can give each chip, and 0.
std::vector<std::uint32_t> ModelsOf(std::uint32_t chip) {
  // The group is the high byte of the model codes that belong to the chip. The conditions are
  // tried from top to bottom, so 0x0201 must come before the chip < 0x3000 test, which would
  // otherwise give it group 0x00. As examples, 0x3204 gives 0x08, 0x4102 gives 0x05 and 0x4103
  // gives 0x09.
  const std::uint32_t group = chip == 0x0201                 ? 0x03
                              : chip == 0x1001 || chip < 0x3000 ? 0x00
                              : chip < 0x3100                 ? 0x01
                              : chip < 0x3200                 ? 0x02
                              : chip < 0x4000                 ? 0x08
                              : chip < 0x4100                 ? 0x04
                              : chip == 0x4103                ? 0x09
                                                              : 0x05;
  // Model 0 matches none of the model exceptions, so each chip is also checked with its plain chip
  // values.
  std::vector<std::uint32_t> out{0};
  // Shifting out the low byte leaves the group: 0x020C becomes 0x02 and is tried on the chips
  // 0x3101 to 0x3106.
  for (const ModelInfo& m : ModelTable())
    if ((m.code >> 8) == group) out.push_back(m.code);
  return out;
}

// One row of the comparison. The actual side reads a filled run record, while the expected side
// sees just the case, so the two cannot share a mistake through the record.
struct Field {
  const char* name;
  std::function<std::uint32_t(const QmIoRequest&)> actual;
  std::function<std::uint32_t(const Case&)> expected;
};

// Each macro pastes a member name into a lambda without captures and widens the value to 32 bits.
// Members of different widths then share one function type, and a mismatch prints as a number.
#define CAP(f) [](const QmIoRequest& io) { return static_cast<std::uint32_t>(io.Caps.f); }
#define FUSE(f) [](const QmIoRequest& io) { return static_cast<std::uint32_t>(io.Fuse.f); }
#define MAP(f) [](const QmIoRequest& io) { return static_cast<std::uint32_t>(io.RegMap.f); }

// Builds the second transcription. Each expected lambda is a chain of early returns, so the order
// of its tests matters, and its last return covers the chips no earlier line has taken.
std::vector<Field> Fields() {
  using C = const Case&;
  return {
      {"MaxRegSizeRW", [](const QmIoRequest& io) { return std::uint32_t{io.MaxRegSizeRW}; }, [](C) { return 4096u; }},
      {"GphyReadByBlock", [](const QmIoRequest& io) { return io.GphyReadByBlock; },
       [](C c) { return In(c.chip, {{0x3005, 0x3005}, {0x3101, 0x3106}, {0x3201, 0x3205}, {0x4001, 0x4003}, {0x4101, 0x4103}}) ? 1u : 0u; }},
      // OTP format and geometry: by column
      {"HwSuppOtpVer", FUSE(HwSuppOtpVer), [](C c) -> std::uint32_t {
         // Chip 0x0201 has no fuse here: this version and the sizes and positions below are 0 for
         // it.
         if (c.chip == 0x0201) return 0;
         if (In(c.chip, {{0x1001, 0x2002}})) return 1;
         if (In(c.chip, {{0x3001, 0x3005}, {0x3101, 0x3102}, {0x3201, 0x3201}})) return 2;
         if (In(c.chip, {{0x3103, 0x3104}, {0x3202, 0x3203}})) return 5;
         if (In(c.chip, {{0x3105, 0x3106}, {0x3204, 0x3205}})) return 6;
         if (In(c.chip, {{0x4001, 0x4003}})) return 3;
         // What remains at this point is 0x4101 to 0x4103.
         return 4;
       }},
      {"HwSuppInternalEfuseVer", FUSE(HwSuppInternalEfuseVer), [](C c) -> std::uint32_t {
         if (c.chip == 0x0201) return 0;
         if (In(c.chip, {{0x1001, 0x3005}, {0x3101, 0x3102}, {0x3201, 0x3201}})) return 1;
         if (In(c.chip, {{0x3103, 0x3104}, {0x3202, 0x3203}})) return 3;
         if (In(c.chip, {{0x3105, 0x3106}, {0x3204, 0x3205}})) return 5;
         if (In(c.chip, {{0x4001, 0x4002}})) return 2;
         // Chip 0x4003 parts from its two neighbours here, although all three share one OTP
         // version.
         if (c.chip == 0x4003) return 4;
         // Left over are 0x4101 to 0x4103, which share version 3 with 0x3103 and 0x3202 but have a
         // skip length of their own.
         return 3;
       }},
      {"EfuseAccessVer", FUSE(EfuseAccessVer), [](C c) -> std::uint32_t {
         if (c.chip == 0x0201) return 0;
         if (In(c.chip, {{0x1001, 0x3005}, {0x3101, 0x3102}, {0x3201, 0x3201}})) return 1;
         if (In(c.chip, {{0x3105, 0x3106}, {0x3204, 0x3205}})) return 3;
         // Reached by 0x3103, 0x3104, 0x3202, 0x3203 and the whole 0x40xx and 0x41xx groups.
         return 2;
       }},
      {"EfuseSuppPMR", FUSE(EfuseSuppPMR),
       [](C c) { return In(c.chip, {{0x3103, 0x3104}, {0x3202, 0x3203}, {0x4101, 0x4103}}) ? 1u : 0u; }},
      {"EfuseDwordOnly", FUSE(EfuseDwordOnly), [](C c) { return In(c.chip, {{0x4001, 0x4003}}) ? 1u : 0u; }},
      {"EfuseDualBlock", FUSE(EfuseDualBlock), [](C c) { return In(c.chip, {{0x4001, 0x4003}}) ? 1u : 0u; }},
      {"EfuseSkipByte", FUSE(EfuseSkipByte), [](C c) { return c.chip == 0x1001 ? 32u : 0u; }},
      {"EfuseHideByte", FUSE(EfuseHideByte), [](C c) { return c.chip == 0x1001 ? 32u : 0u; }},
      {"EfuseBlock1StartPos", FUSE(EfuseBlock1StartPos), [](C c) { return In(c.chip, {{0x4001, 0x4003}}) ? 1024u : 0u; }},
      {"InternalEfuseSkipByte", FUSE(InternalEfuseSkipByte), [](C c) -> std::uint32_t {
         // Chip 0x3201 goes with 0x3101 and 0x3102 throughout the fuse geometry, not with the
         // later 0x32xx chips.
         if (c.chip == 0x0201) return 0;
         if (In(c.chip, {{0x1001, 0x3005}, {0x3101, 0x3102}, {0x3201, 0x3201}})) return 8;
         if (In(c.chip, {{0x3103, 0x3104}, {0x3202, 0x3203}})) return 16;
         if (In(c.chip, {{0x3105, 0x3106}, {0x3204, 0x3205}})) return 10;
         if (In(c.chip, {{0x4001, 0x4002}})) return 128;
         if (c.chip == 0x4003) return 208;
         return 80;
       }},
      {"InternalEfuseSkipLastOfByte", FUSE(InternalEfuseSkipLastOfByte), [](C c) -> std::uint32_t {
         // The range stops at 0x3004, since 0x3005 keeps 7 bytes back at the end while the chips
         // before it keep none.
         if (In(c.chip, {{0x0201, 0x3004}})) return 0;
         if (In(c.chip, {{0x3005, 0x3005}, {0x3101, 0x3102}, {0x3201, 0x3201}})) return 7;
         if (In(c.chip, {{0x3105, 0x3106}, {0x3204, 0x3205}})) return 12;
         return 32;
       }},
      {"EfuseTotalSize", FUSE(EfuseTotalSize), [](C c) -> std::uint32_t {
         // The size bounds the positions below. With 256 bytes the last address is 255, and the
         // internal area of 0x1001 to 0x3004 ends exactly there.
         if (c.chip == 0x0201) return 0;
         if (In(c.chip, {{0x1001, 0x3005}, {0x3101, 0x3102}, {0x3201, 0x3201}})) return 256;
         if (In(c.chip, {{0x3103, 0x3104}, {0x3202, 0x3203}, {0x4101, 0x4103}})) return 2048;
         if (In(c.chip, {{0x3105, 0x3106}, {0x3204, 0x3205}})) return 320;
         return 1024;
       }},
      {"EfuseAutoloadEnd", FUSE(EfuseAutoloadEnd), [](C c) -> std::uint32_t {
         if (c.chip == 0x0201) return 0;
         if (In(c.chip, {{0x1001, 0x3005}, {0x3101, 0x3102}, {0x3201, 0x3201}})) return 186;
         if (In(c.chip, {{0x3103, 0x3104}, {0x3202, 0x3203}, {0x4101, 0x4103}})) return 1288;
         if (In(c.chip, {{0x3105, 0x3106}, {0x3204, 0x3205}})) return 202;
         // Chips 0x4001 to 0x4003 arrive here; 0x4003 ends its autoload area 80 bytes earlier than
         // the other two.
         return c.chip == 0x4003 ? 380 : 460;
       }},
      {"InternalEfuseStart", FUSE(InternalEfuseStart), [](C c) -> std::uint32_t {
         // The numbers fit together: take the byte after EfuseAutoloadEnd, round up to a multiple
         // of 8 and add InternalEfuseSkipByte. For 0x3105 that is 203, then 208, then 218; for
         // 0x4003 it is 381, then 384, then 592. A change to one of the three fields should be
         // checked against the other two.
         if (c.chip == 0x0201) return 0;
         if (In(c.chip, {{0x1001, 0x3005}, {0x3101, 0x3102}, {0x3201, 0x3201}})) return 200;
         if (In(c.chip, {{0x3103, 0x3104}, {0x3202, 0x3203}})) return 1312;
         if (In(c.chip, {{0x3105, 0x3106}, {0x3204, 0x3205}})) return 218;
         if (In(c.chip, {{0x4001, 0x4003}})) return 592;
         return 1376;
       }},
      {"InternalEfuseEnd", FUSE(InternalEfuseEnd), [](C c) -> std::uint32_t {
         // For chips with a fuse the value equals EfuseTotalSize - 1 -
         // InternalEfuseSkipLastOfByte. Chip 0x3005 gives 256 - 1 - 7 = 248, and 0x3103 gives 2048
         // - 1 - 32 = 2015.
         if (c.chip == 0x0201) return 0;
         if (In(c.chip, {{0x1001, 0x3004}})) return 255;
         if (In(c.chip, {{0x3005, 0x3005}, {0x3101, 0x3102}, {0x3201, 0x3201}})) return 248;
         if (In(c.chip, {{0x3103, 0x3104}, {0x3202, 0x3203}, {0x4101, 0x4103}})) return 2015;
         if (In(c.chip, {{0x3105, 0x3106}, {0x3204, 0x3205}})) return 307;
         return 991;
       }},
      // patching and record details
      {"HwSuppZeroInvalidCmd", CAP(HwSuppZeroInvalidCmd), [](C) { return 1u; }},
      {"HwSuppInvalidCmdPatch", CAP(HwSuppInvalidCmdPatch), [](C c) { return c.chip == 0x1001 ? 1u : 0u; }},
      {"HwSuppEfusePatchVer", CAP(HwSuppEfusePatchVer), [](C c) -> std::uint32_t {
         // Chip 0x0201 and the 0x40xx and 0x41xx chips match neither range and end at 0.
         if (In(c.chip, {{0x1001, 0x2002}})) return 1;
         if (In(c.chip, {{0x3001, 0x3005}, {0x3101, 0x3106}, {0x3201, 0x3205}})) return 2;
         return 0;
       }},
      {"HwSuppSkipPhyPatch", CAP(HwSuppSkipPhyPatch), [](C c) { return Is(c.model, {0x0104, 0x0108, 0x020A}) ? 1u : 0u; }},
      {"HwSuppDD92Patch", CAP(HwSuppDD92Patch), [](C c) { return Is(c.model, {0x0103, 0x0109, 0x0203}) ? 1u : 0u; }},
      {"HwSuppDashFw", CAP(HwSuppDashFw), [](C c) { return c.chip == 0x4003 ? 1u : 0u; }},
      // EEPROM
      {"HwSuppInternalEepromVer", CAP(HwSuppInternalEepromVer), [](C) { return 0u; }},
      {"EepromSkipByte", CAP(EepromSkipByte), [](C c) { return c.chip == 0x0201 ? 0u : 8u; }},
      {"EepromNodeIdPos", CAP(EepromNodeIdPos), [](C c) { return c.chip == 0x0201 ? 0u : 2u; }},
      {"HwSuppEepromTypeDetect", CAP(HwSuppEepromTypeDetect), [](C c) -> std::uint32_t {
         // CheckCmdForChip treats 1 and 2 alike: any nonzero value refuses an explicitly given
         // EEPROM type 5.
         if (In(c.chip, {{0x3001, 0x3005}, {0x3101, 0x3102}})) return 1;
         if (In(c.chip, {{0x3103, 0x3106}, {0x3201, 0x3205}, {0x4101, 0x4103}})) return 2;
         return 0;
       }},
      {"EepromPresent", CAP(EepromPresent), [](C c) -> std::uint32_t {
         if (Is(c.chip, {0x0201, 0x2001, 0x3103, 0x3104, 0x3202, 0x3203})) return 0;
         // On these chips the package decides. Packaging 2 has no EEPROM and packaging 3 has one,
         // which is why the main test tries both values.
         if (Is(c.chip, {0x3101, 0x3102, 0x3105, 0x3106, 0x3201, 0x3204, 0x3205})) return c.pkg <= 2 ? 0 : 1;
         return 1;
       }},
      {"HwSuppTwsiEeprom", CAP(HwSuppTwsiEeprom), [](C c) -> std::uint32_t {
         if (In(c.chip, {{0x1001, 0x2002}, {0x3001, 0x3005}, {0x4001, 0x4003}, {0x4101, 0x4103}})) return 1;
         // Chips 0x3101 and 0x3102 are not in this list: they can have an EEPROM from packaging 3
         // on, yet report no two-wire support at any packaging.
         if (Is(c.chip, {0x3105, 0x3106, 0x3201, 0x3204, 0x3205})) return c.pkg >= 3 ? 1 : 0;
         return 0;
       }},
      // LAN configuration
      {"HwSuppLanCfgMask", CAP(HwSuppLanCfgMask), [](C c) -> std::uint32_t {
         if (In(c.chip, {{0x3101, 0x3106}, {0x3201, 0x3205}})) {
           // These models lose bit 0x04 of the full mask 0x1D, which leaves 0x19.
           if (Is(c.model, {0x0206, 0x0210, 0x021A})) return 0x19;
           // Model and packaging must both match: 0x0804 with packaging 3 loses bit 0x10, while
           // with packaging 4 it keeps the full 0x1D.
           if (c.model == 0x0804 && c.pkg == 3) return 0x0D;
           return 0x1D;
         }
         return c.chip == 0x0201 ? 0 : 0x05;
       }},
      {"HwSuppCmdLanCfgMask", CAP(HwSuppCmdLanCfgMask), [](C c) -> std::uint32_t {
         // The command mask is the mask above without bit 0x08: 0x1D becomes 0x15, 0x19 becomes
         // 0x11 and 0x0D becomes 0x05. The plain 0x05 has no such bit and stays the same.
         if (c.chip == 0x0201) return 0;
         if (In(c.chip, {{0x3101, 0x3106}, {0x3201, 0x3205}})) {
           if (Is(c.model, {0x0206, 0x0210, 0x021A})) return 0x11;
           if (c.model == 0x0804 && c.pkg == 3) return 0x05;
           return 0x15;
         }
         return 0x05;
       }},
      {"HwSuppLanCfgVer", CAP(HwSuppLanCfgVer), [](C c) -> std::uint32_t {
         if (c.chip == 0x0201) return 0;
         if (In(c.chip, {{0x1001, 0x2002}, {0x3001, 0x3005}})) return 1;
         if (In(c.chip, {{0x3101, 0x3102}})) return 2;
         if (In(c.chip, {{0x4001, 0x4003}, {0x4101, 0x4103}})) return 3;
         // This takes 0x3103 to 0x3106 and the whole 0x32xx group. Here 0x3201 goes with its own
         // group, unlike in the fuse geometry.
         return 4;
       }},
      // strings and serial number
      {"HwSuppSnFormatVer", CAP(HwSuppSnFormatVer), [](C c) -> std::uint32_t {
         // The lengths in the next field follow these versions: version 0 has length 0, versions 1
         // and 3 have 12, version 2 has 9 and version 4 has 13.
         if (In(c.chip, {{0x0201, 0x3002}})) return 0;
         if (c.chip == 0x3003) return 1;
         if (c.chip == 0x3004) return 2;
         if (In(c.chip, {{0x3101, 0x3102}, {0x3201, 0x3201}, {0x4001, 0x4003}})) return 3;
         return 4;
       }},
      {"HwSuppSnLen", CAP(HwSuppSnLen), [](C c) -> std::uint32_t {
         // Length 0 goes with the chips whose SN register is 0 in the map below.
         if (In(c.chip, {{0x0201, 0x3002}})) return 0;
         if (In(c.chip, {{0x3003, 0x3003}, {0x3101, 0x3102}, {0x3201, 0x3201}, {0x4001, 0x4003}})) return 12;
         if (c.chip == 0x3004) return 9;
         return 13;
       }},
      {"HwSuppSnIndex", CAP(HwSuppSnIndex),
       [](C c) { return In(c.chip, {{0x3103, 0x3106}, {0x3201, 0x3205}, {0x4101, 0x4103}}) ? 1u : 0u; }},
      {"HwSuppStrDescVer", CAP(HwSuppStrDescVer), [](C c) -> std::uint32_t {
         if (c.chip == 0x0201) return 0;
         if (In(c.chip, {{0x1001, 0x3003}})) return 1;
         if (In(c.chip, {{0x3004, 0x3005}, {0x3101, 0x3106}, {0x3201, 0x3205}})) return 2;
         if (In(c.chip, {{0x4001, 0x4003}})) return 3;
         return 4;
       }},
      {"HwSuppManufactureLen", CAP(HwSuppManufactureLen), [](C c) -> std::uint32_t {
         if (c.chip == 0x0201) return 0;
         // The range ends at 0x3003, the same border at which the string descriptor version
         // changes from 1 to 2.
         return In(c.chip, {{0x1001, 0x3003}}) ? 22 : 20;
       }},
      {"HwSuppProductLen", CAP(HwSuppProductLen), [](C c) -> std::uint32_t {
         if (c.chip == 0x0201) return 0;
         // Chip 0x1001 must be taken out before the range test, which starts at 0x2001; without
         // this line it would fall through to 46.
         if (c.chip == 0x1001) return 30;
         return In(c.chip, {{0x2001, 0x3205}}) ? 40 : 46;
       }},
      {"HwSuppManufactureMaxLen", CAP(HwSuppManufactureMaxLen), [](C c) -> std::uint32_t {
         if (c.chip == 0x0201) return 0;
         // The maximum is at least the default length on each chip. Chips 0x1001 to 0x2002 leave
         // room, 36 against 22, while from 0x3001 on both lengths are equal.
         if (In(c.chip, {{0x1001, 0x2002}})) return 36;
         return In(c.chip, {{0x3001, 0x3003}}) ? 22 : 20;
       }},
      {"HwSuppProductMaxLen", CAP(HwSuppProductMaxLen), [](C c) -> std::uint32_t {
         if (c.chip == 0x0201) return 0;
         // The product string keeps the same rule, for example 62 against 30 on 0x1001 and 56
         // against 46 on 0x4001.
         if (In(c.chip, {{0x1001, 0x2002}})) return 62;
         return In(c.chip, {{0x3001, 0x3003}}) ? 58 : 56;
       }},
      // CFG item support
      {"HwSuppAppleLightning", CAP(HwSuppAppleLightning), [](C c) -> std::uint32_t {
         // Value 1 goes with HwSuppAplitn and value 2 with HwSuppAppleLightningCfg. As
         // CheckCmdForChip wants both HwSuppAppleLightning and HwSuppAplitn for AplitnFlag, just
         // 0x3004 and 0x3005 can pass it.
         if (In(c.chip, {{0x3004, 0x3005}})) return 1;
         if (In(c.chip, {{0x3101, 0x3102}, {0x4001, 0x4003}})) return 2;
         return 0;
       }},
      {"HwSuppAplitn", CAP(HwSuppAplitn), [](C c) { return In(c.chip, {{0x3004, 0x3005}}) ? 1u : 0u; }},
      {"HwSuppAppleLightningCfg", CAP(HwSuppAppleLightningCfg),
       [](C c) { return In(c.chip, {{0x3101, 0x3102}, {0x4001, 0x4003}}) ? 1u : 0u; }},
      {"HwSuppVidPidOnly", CAP(HwSuppVidPidOnly), [](C c) { return c.model == 0x0006 ? 1u : 0u; }},
      {"HwSuppVidPidMailbox", CAP(HwSuppVidPidMailbox), [](C c) { return c.model == 0x0006 ? 1u : 0u; }},
      {"HwSuppLpmEnNic", CAP(HwSuppLpmEnNic), [](C c) { return c.model == 0x0006 ? 0u : 1u; }},
      {"HwSuppAutoloadReset", CAP(HwSuppAutoloadReset), [](C c) { return c.model == 0x0006 ? 0u : 1u; }},
      {"HwSuppSwFeatureVer", CAP(HwSuppSwFeatureVer), [](C c) -> std::uint32_t {
         if (c.chip == 0x0201) return 0;
         if (In(c.chip, {{0x1001, 0x2002}})) return 1;
         if (In(c.chip, {{0x3001, 0x3005}, {0x3105, 0x3106}, {0x3204, 0x3205}})) return 2;
         // Reached by 0x3101 to 0x3104, 0x3201 to 0x3203 and the 0x40xx and 0x41xx chips.
         return 3;
       }},
      {"HwSuppSpiLanWakeReg", CAP(HwSuppSpiLanWakeReg),
       [](C c) { return In(c.chip, {{0x3005, 0x3005}, {0x3101, 0x3106}, {0x3201, 0x3205}, {0x4001, 0x4103}}) ? 1u : 0u; }},
      {"HwSuppDocking", CAP(HwSuppDocking), [](C c) { return In(c.chip, {{0x1001, 0x2002}}) ? 1u : 0u; }},
      {"HwSuppMacClone", CAP(HwSuppMacClone), [](C c) -> std::uint32_t {
         // These chips have the value 1 with any model, including model 0; the chips below depend
         // on the model.
         if (In(c.chip, {{0x3001, 0x3005}, {0x3101, 0x3101}, {0x4003, 0x4003}})) return 1;
         // The bool result becomes 1 or 0 on return. Model 0 is in none of these lists, so the
         // plain chip gives 0 here.
         if (c.chip == 0x3102) return Is(c.model, {0x0202, 0x0203, 0x0207});
         // For example, 0x3103 gives 1 with model 0x020C and 0 with 0x0214.
         if (In(c.chip, {{0x3103, 0x3104}})) return c.model == 0x020C;
         if (In(c.chip, {{0x3105, 0x3106}})) return c.model == 0x0216;
         if (c.chip == 0x3201) return c.model == 0x0801;
         if (In(c.chip, {{0x3202, 0x3203}})) return c.model == 0x0807;
         if (In(c.chip, {{0x3204, 0x3205}})) return c.model == 0x080D;
         if (In(c.chip, {{0x4001, 0x4002}})) return Is(c.model, {0x0401, 0x0402});
         if (In(c.chip, {{0x4101, 0x4102}})) return Is(c.model, {0x0501, 0x0502});
         if (c.chip == 0x4103) return c.model == 0x0901;
         return 0;
       }},
      {"HwSuppMacCloneForced", CAP(HwSuppMacCloneForced), [](C c) { return Is(c.model, {0x0105, 0x010A, 0x010B}) ? 1u : 0u; }},
      {"HwSuppAuxMacClone", CAP(HwSuppAuxMacClone), [](C c) { return c.model == 0x0505 ? 1u : 0u; }},
      {"HwSuppLpmEnCfg", CAP(HwSuppLpmEnCfg), [](C c) { return c.chip == 0x2002 ? 1u : 0u; }},
      {"HwSuppDisableU2SusPhy", CAP(HwSuppDisableU2SusPhy), [](C c) -> std::uint32_t {
         if (Is(c.chip, {0x3001, 0x3002})) return 1;
         // Both chips are on by default, and the two named models switch the value off; the same
         // two are excepted for HwSuppFssCmd.
         if (Is(c.chip, {0x3003, 0x3004})) return Is(c.model, {0x0104, 0x0108}) ? 0 : 1;
         return 0;
       }},
      {"HwSuppLanDisRecord", CAP(HwSuppLanDisRecord), [](C c) { return In(c.chip, {{0x1001, 0x3004}}) ? 1u : 0u; }},
      {"HwSuppNoSpiFlashEn", CAP(HwSuppNoSpiFlashEn), [](C c) { return c.chip == 0x4003 ? 1u : 0u; }},
      {"HwSuppNoGphyFlowCtrl", CAP(HwSuppNoGphyFlowCtrl), [](C c) { return In(c.chip, {{0x4001, 0x4103}}) ? 1u : 0u; }},
      {"HwSuppNoLinkCapa", CAP(HwSuppNoLinkCapa), [](C c) { return In(c.chip, {{0x4001, 0x4103}}) ? 1u : 0u; }},
      {"HwSuppNicDevIdProduct", CAP(HwSuppNicDevIdProduct),
       [](C c) { return In(c.chip, {{0x3004, 0x3004}, {0x4001, 0x4003}}) ? 1u : 0u; }},
      {"HwSuppClrNicDevPid", CAP(HwSuppClrNicDevPid),
       [](C c) { return In(c.chip, {{0x3005, 0x3005}, {0x3103, 0x3104}, {0x3201, 0x3203}}) ? 1u : 0u; }},
      {"HwSuppUsbArchMode", CAP(HwSuppUsbArchMode), [](C c) { return In(c.chip, {{0x4101, 0x4103}}) ? 1u : 0u; }},
      {"HwSuppLedCfgVer", CAP(HwSuppLedCfgVer), [](C c) -> std::uint32_t {
         if (c.chip == 0x0201) return 0;
         return In(c.chip, {{0x4001, 0x4103}}) ? 2 : 1;
       }},
      {"HwSuppDockDetFlowCtrl", CAP(HwSuppDockDetFlowCtrl), [](C c) -> std::uint32_t {
         if (In(c.chip, {{0x4101, 0x4103}})) return 1;
         // The border lies between packaging 3 and 4, one step above the EEPROM border.
         if (In(c.chip, {{0x3103, 0x3106}, {0x3201, 0x3205}})) return c.pkg >= 4 ? 1 : 0;
         return 0;
       }},
      {"HwSuppDockDetIpReset", CAP(HwSuppDockDetIpReset), [](C c) -> std::uint32_t {
         if (In(c.chip, {{0x4101, 0x4103}})) return 1;
         // Kept as its own row although the rule equals the one above, so that a slip in either
         // catalogue field is reported under its own name.
         if (In(c.chip, {{0x3103, 0x3106}, {0x3201, 0x3205}})) return c.pkg >= 4 ? 1 : 0;
         return 0;
       }},
      // checks and device control
      {"HwSuppFt2Pattern", CAP(HwSuppFt2Pattern), [](C c) -> std::uint32_t {
         // The zeros are not one range: 0x1001 to 0x2002 lie between these chips and have the
         // value 1.
         if (Is(c.chip, {0x0201, 0x3001, 0x3002})) return 0;
         if (In(c.chip, {{0x3005, 0x3005}, {0x3103, 0x3106}, {0x3202, 0x3205}})) return 2;
         return 1;
       }},
      {"HwSuppFssCmd", CAP(HwSuppFssCmd), [](C c) -> std::uint32_t {
         if (Is(c.chip, {0x3003, 0x3004})) return Is(c.model, {0x0104, 0x0108}) ? 0 : 1;
         // Model 0x020A turns the command off, where the other models of these two chips get
         // version 2.
         if (Is(c.chip, {0x3101, 0x3102})) return c.model == 0x020A ? 0 : 2;
         return 0;
       }},
      {"HwSuppFhsCmd", CAP(HwSuppFhsCmd), [](C c) { return Is(c.chip, {0x3001, 0x3002}) ? 1u : 0u; }},
      {"HwSuppOemDriver", CAP(HwSuppOemDriver),
       [](C c) { return Is(c.model, {0x0003, 0x0004, 0x0103, 0x0109, 0x0203}) ? 1u : 0u; }},
      {"HwSuppUsbIsramPatch", CAP(HwSuppUsbIsramPatch), [](C c) { return c.chip == 0x3003 ? 1u : 0u; }},
      {"HwSuppBsffVer", CAP(HwSuppBsffVer), [](C c) -> std::uint32_t {
         if (c.chip == 0x0201) return 0;
         if (In(c.chip, {{0x1001, 0x3003}})) return 1;
         if (c.chip == 0x3004) return 2;
         if (In(c.chip, {{0x3005, 0x3005}, {0x3101, 0x3106}, {0x3201, 0x3205}})) return 3;
         // Just the 0x40xx and 0x41xx chips are left here.
         return 4;
       }},
      {"HwSuppFlash", CAP(HwSuppFlash), [](C c) { return c.model == 0x0006 ? 0u : 1u; }},
      {"HwSuppE84CBit4", CAP(HwSuppE84CBit4),
       [](C c) { return In(c.chip, {{0x3005, 0x3005}, {0x3101, 0x3106}, {0x3201, 0x3205}, {0x4001, 0x4103}}) ? 1u : 0u; }},
      {"FlashBlockUnit", [](const QmIoRequest& io) { return io.FlashBlockUnit; }, [](C c) { return c.chip == 0x0201 ? 0u : 1u; }},
      {"FlashEraseAllRegions", CAP(FlashEraseAllRegions), [](C c) { return c.chip == 0x4003 ? 0u : 1u; }},
      {"MaxFlashWrSize", [](const QmIoRequest& io) { return io.MaxFlashWrSize; }, [](C) { return 8192u; }},
      {"MaxFlashRdSize", [](const QmIoRequest& io) { return io.MaxFlashRdSize; }, [](C) { return 512u; }},
      // register map, by the map table's columns
      {"VID", MAP(Vid), [](C c) -> std::uint32_t {
         if (c.chip == 0x0201) return 0;
         // This range runs across the border between the 0x40xx and 0x41xx groups and covers both.
         return In(c.chip, {{0x4001, 0x4103}}) ? 0xC008 : 0xC050;
       }},
      {"PID", MAP(Pid), [](C c) -> std::uint32_t {
         if (c.chip == 0x0201) return 0;
         // On these chips 0xC05C is not the product ID; on several of them it is the
         // NIC_DEV_ID_PRODUCT address.
         if (In(c.chip, {{0x1001, 0x3004}, {0x3101, 0x3102}})) return 0xC052;
         if (In(c.chip, {{0x4001, 0x4003}})) return 0xC00A;
         if (In(c.chip, {{0x4101, 0x4103}})) return 0xC014;
         // The chips left over are 0x3005, 0x3103 to 0x3106 and the 0x32xx group. Some of them
         // also have 0xC052 as the patch address in the next row.
         return 0xC05C;
       }},
      {"PID patch", MAP(PidPatch),
       [](C c) { return In(c.chip, {{0x3005, 0x3005}, {0x3103, 0x3104}, {0x3201, 0x3203}}) ? 0xC052u : 0u; }},
      {"BCD_DEVICE", MAP(BcdDevice), [](C c) -> std::uint32_t {
         if (c.chip == 0x0201) return 0;
         // The address lies 4 above VID in both layouts: 0xC050 + 4 = 0xC054 and 0xC008 + 4 =
         // 0xC00C.
         return In(c.chip, {{0x4001, 0x4103}}) ? 0xC00C : 0xC054;
       }},
      {"NIC_DEV_ID_PRODUCT", MAP(NicDevIdProduct), [](C c) -> std::uint32_t {
         if (In(c.chip, {{0x3001, 0x3004}, {0x3101, 0x3102}})) return 0xC05C;
         // The same address 0xC014 is the PID on 0x4101 to 0x4103, so an address has to be read
         // together with its chip.
         if (In(c.chip, {{0x4001, 0x4003}})) return 0xC014;
         return 0;
       }},
      {"PRODUCT", MAP(Product), [](C c) -> std::uint32_t {
         if (c.chip == 0x0201) return 0;
         // The product string starts 36 bytes after the manufacturer string here (0xC100 - 0xC0DC)
         // and 48 bytes after it in the later layouts.
         if (In(c.chip, {{0x1001, 0x3003}})) return 0xC100;
         if (In(c.chip, {{0x4001, 0x4003}})) return 0xC430;
         if (In(c.chip, {{0x4101, 0x4103}})) return 0xC930;
         return 0xC428;
       }},
      {"MANUFACTURE", MAP(Manufacture), [](C c) -> std::uint32_t {
         if (c.chip == 0x0201) return 0;
         // The border at 0x3003 must agree with the one for PRODUCT, or the distance between the
         // two strings would be wrong.
         if (In(c.chip, {{0x1001, 0x3003}})) return 0xC0DC;
         if (In(c.chip, {{0x4001, 0x4003}})) return 0xC400;
         if (In(c.chip, {{0x4101, 0x4103}})) return 0xC900;
         return 0xC3F8;
       }},
      {"SN", MAP(Sn), [](C c) -> std::uint32_t {
         if (In(c.chip, {{0x0201, 0x3002}})) return 0;
         // Chip 0x3003 has a place of its own. In the later layouts the serial number starts 0x90
         // after the product string, as in 0xC4B8 - 0xC428.
         if (c.chip == 0x3003) return 0xC026;
         if (In(c.chip, {{0x4001, 0x4003}})) return 0xC4C0;
         if (In(c.chip, {{0x4101, 0x4103}})) return 0xC9C0;
         return 0xC4B8;
       }},
      {"SN_STRING_INDEX", MAP(SnStringIndex), [](C c) -> std::uint32_t {
         // The address is nonzero on exactly the chips whose HwSuppSnIndex is 1.
         if (In(c.chip, {{0x3103, 0x3106}, {0x3201, 0x3205}})) return 0xC05A;
         if (In(c.chip, {{0x4101, 0x4103}})) return 0xC012;
         return 0;
       }},
      {"NO_REMOTE_WAKEUP", MAP(NoRemoteWakeup), [](C c) -> std::uint32_t {
         if (c.chip == 0x0201) return 0;
         return In(c.chip, {{0x1001, 0x2002}}) ? 0xD801 : 0xD80A;
       }},
      {"SW_FEATURE", MAP(SwFeature), [](C c) -> std::uint32_t {
         if (c.chip == 0x0201) return 0;
         return In(c.chip, {{0x1001, 0x2002}}) ? 0xC2E5 : 0xCFDB;
       }},
      {"VERSION_INFO", MAP(VersionInfo), [](C c) -> std::uint32_t {
         if (c.chip == 0x0201) return 0;
         return In(c.chip, {{0x4001, 0x4103}}) ? 0xD3A0 : 0xE818;
       }},
      {"DOCK_DET_FLOW_CTRL", MAP(DockDetFlowCtrl), [](C c) -> std::uint32_t {
         if (In(c.chip, {{0x4101, 0x4103}})) return 0xDC6B;
         // The packaging test belongs to this line alone; 0x4101 to 0x4103 have returned above
         // with an address for any packaging.
         if (In(c.chip, {{0x3103, 0x3106}, {0x3201, 0x3205}}) && c.pkg >= 4) return 0xDC6A;
         return 0;
       }},
      {"DOCK_DET_IP_RESET", MAP(DockDetIpReset), [](C c) -> std::uint32_t {
         if (In(c.chip, {{0x4101, 0x4103}})) return 0xD3AC;
         // The address is present under the same condition as HwSuppDockDetIpReset, so flag and
         // register go together.
         if (In(c.chip, {{0x3103, 0x3106}, {0x3201, 0x3205}}) && c.pkg >= 4) return 0xD3B2;
         return 0;
       }},
      {"flash buffer A", MAP(FlashBufferA), [](C c) -> std::uint32_t {
         if (c.chip == 0x0201) return 0;
         return In(c.chip, {{0x4001, 0x4103}}) ? 0x2000 : 0x6000;
       }},
      {"flash buffer B", MAP(FlashBufferB), [](C c) -> std::uint32_t {
         if (c.chip == 0x0201) return 0;
         // Buffer B starts 0x1000, or 4096 bytes, after buffer A in both layouts.
         return In(c.chip, {{0x4001, 0x4103}}) ? 0x3000 : 0x7000;
       }},
  };
}

// Holds one run record per test. Within a test the same record is filled again and again, so
// values left over from an earlier chip can show up as failures.
class CatalogueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The zeroed memory means switches such as SwwfFlag are off until a test sets them.
    io_.reset(static_cast<QmIoRequest*>(std::calloc(1, sizeof(QmIoRequest))));
    io_->MsgMask = kDefaultMsgMask;
  }
  // The per-adapter reset, then the catalogue for the chip.
  void Fill(const Case& c) {
    // The reset comes before the chip fields, in the order SetupChipForAdapter uses. A switch that
    // must reach the catalogue is set before this call and has to survive the reset.
    ResetIoRequest(io_.get());
    io_->CurChipType = c.chip;
    io_->CurChipName = c.model;
    io_->CurChipPackagingVer = c.pkg;
    InitHwParaByChip(io_.get());
  }
  // Memory from calloc must go back through std::free, not through the delete that unique_ptr
  // would use by default.
  struct Free {
    void operator()(QmIoRequest* p) const { std::free(p); }
  };
  std::unique_ptr<QmIoRequest, Free> io_;
};

TEST_F(CatalogueTest, EveryFieldOfEveryChipModelAndPackagingMatchesTheSecondTranscription) {
  // The two sizes tie the catalogue to the lists in this test: a chip or model added there stops
  // the test here until it has been transcribed too.
  ASSERT_EQ(ChipTable().size(), 26u);
  ASSERT_EQ(ModelTable().size(), 62u);
  const std::vector<Field> fields = Fields();
  int checked = 0;
  for (std::uint32_t chip : kOrder) {
    for (std::uint32_t model : ModelsOf(chip)) {
      // The values stand on both sides of the packaging borders: 2 and 3 for the EEPROM, 3 and 4
      // for the dock detection, and 3 alone for the LAN mask of model 0x0804.
      for (std::uint8_t pkg : {0, 2, 3, 4, 5, 8}) {
        const Case c{chip, model, pkg};
        Fill(c);
        for (const Field& f : fields) {
          // EXPECT rather than ASSERT lets the loops go on, so one run lists each mismatch with
          // its chip, model and packaging.
          EXPECT_EQ(f.actual(*io_), f.expected(c))
              << f.name << " chip " << std::hex << chip << " model " << model << " pkg " << int(pkg);
          ++checked;
        }
      }
    }
  }
  // A floor of 12480 comparisons, which is 26 chips, 6 packagings and 80 fields with one model
  // each. It fails if a loop or the field list shrinks unnoticed.
  EXPECT_GT(checked, 26 * 6 * 80);
}

// Without these switches the sizes are 8192 for writing and 512 for reading, as the field table
// states.
TEST_F(CatalogueTest, SoftwareWaveformLowersBothFlashChunksOnEveryChip) {
  for (std::uint32_t chip : kOrder) {
    io_->SwwfFlag = 1;
    Fill({chip, 0, 0});
    EXPECT_EQ(io_->MaxFlashWrSize, 64u);
    EXPECT_EQ(io_->MaxFlashRdSize, 64u);
    // Cleared before the second half, so that the 64 found there can come from LegacywfFlag alone.
    io_->SwwfFlag = 0;
    io_->LegacywfFlag = 1;
    Fill({chip, 0, 0});
    EXPECT_EQ(io_->MaxFlashWrSize, 64u);
    io_->LegacywfFlag = 0;
  }
}

TEST_F(CatalogueTest, EraseAllRegionsSwitchKeepsTheFlagOnTheDashFirmwareChip) {
  // Without the switch this field is 0 on 0x4003 and 1 on the other chips, so 0x4003 is the chip
  // on which the switch makes a difference.
  io_->ErallregnFlag = 1;
  Fill({0x4003, 0x0404, 8});
  EXPECT_EQ(io_->Caps.FlashEraseAllRegions, 1u);
}

TEST_F(CatalogueTest, AplitnOfOneChipDoesNotLeakIntoTheNextAdapter) {
  // The first chip must really set the field, or the 0 expected after the second fill would prove
  // nothing.
  Fill({0x3004, 0x0107, 4});
  EXPECT_EQ(io_->Caps.HwSuppAplitn, 1u);
  Fill({0x3101, 0x0201, 4});
  EXPECT_EQ(io_->Caps.HwSuppAplitn, 0u);
}

// The set-up of each adapter starts from the per-adapter reset: what the
// previous adapter's job left in the register access and fuse state is gone,
// and the chip's own fuse geometry and GPHY read mode are in place.
TEST_F(CatalogueTest, SetupOfEachAdapterStartsFromTheResetStateWithItsChipsGeometry) {
  // One adapter's chip and model with the GPHY read mode, fuse size and dword rule expected after
  // its set-up.
  struct Step {
    std::uint32_t chip, model;
    std::uint32_t gphyByBlock, fuseSize, dwordOnly;
  };
  // Neighbouring steps differ in GPHY mode and fuse size, and the first alone is dword-only. A
  // value carried over from the step before would therefore fail.
  const Step steps[] = {{0x4001, 0x0401, 1, 1024, 1}, {0x2001, 0x0001, 0, 256, 0}, {0x3105, 0x0216, 1, 320, 0}};
  for (const Step& s : steps) {
    SCOPED_TRACE(s.chip);
    // what a failed job of the previous adapter leaves behind
    io_->HwLost = 1;
    io_->MaxRegSizeRW = 64;
    // The pattern 0x5A is neither 0x00 nor the 0xFF expected after the reset, so an image left
    // untouched is noticed.
    std::memset(io_->EfuseImage, 0x5A, sizeof io_->EfuseImage);
    std::memset(io_->EfuseImageCopy, 0x5A, sizeof io_->EfuseImageCopy);
    std::memset(io_->EfuseBlockImage, 0x5A, sizeof io_->EfuseBlockImage);
    io_->Fuse.EfuseLastEndByte = 77;
    io_->EfuseAccessLost = 1;
    io_->EfuseRetryCount = 3;
    // Set to the opposite of the expected value, so the check passes only if the set-up writes the
    // field.
    io_->GphyReadByBlock = s.gphyByBlock ? 0 : 1;
    PgAdapter a{};
    a.USBNicChipType = s.chip;
    a.ChipName = s.model;
    // Dereferenced without a null check, so a chip used here must be in the chip table.
    a.ChipFamily = FindChip(s.chip)->family;
    // A zero-filled adapter carries an IdentifyStatus of 0, which set-up takes as finished
    // identification.
    ASSERT_EQ(SetupChipForAdapter(io_.get(), &a), 0u);
    EXPECT_EQ(io_->HwLost, 0u);
    EXPECT_EQ(io_->MaxRegSizeRW, 4096u);
    const auto allFF = [](const std::uint8_t* p, std::size_t n) { return std::all_of(p, p + n, [](std::uint8_t b) { return b == 0xFF; }); };
    EXPECT_TRUE(allFF(io_->EfuseImage, sizeof io_->EfuseImage));
    EXPECT_TRUE(allFF(io_->EfuseImageCopy, sizeof io_->EfuseImageCopy));
    // The block images form an array of arrays, so the check starts at the first byte and runs
    // over the whole size.
    EXPECT_TRUE(allFF(&io_->EfuseBlockImage[0][0], sizeof io_->EfuseBlockImage));
    EXPECT_EQ(io_->Fuse.EfuseLastEndByte, 0u);
    EXPECT_EQ(io_->EfuseAccessLost, 0u);
    EXPECT_EQ(io_->EfuseRetryCount, 0u);
    EXPECT_EQ(io_->GphyReadByBlock, s.gphyByBlock);
    EXPECT_EQ(io_->Fuse.EfuseTotalSize, s.fuseSize);
    EXPECT_EQ(io_->Fuse.EfuseDwordOnly, s.dwordOnly);
  }
}

// The command against what the chip can do, and the family exclusion.
TEST_F(CatalogueTest, CommandsTheChipCannotCarryAreRefused) {
  // One command against one chip: the adapter's identity, the command's settings in the record and
  // the code that set-up must return.
  struct Row {
    std::uint32_t chip, model;
    std::uint8_t pkg;
    std::uint32_t eepromType;  // 0: none given
    std::uint32_t familyMask, target, action;
    PG_Status want;
  };
  // Most refusals stand beside a row that passes. Two-wire type 4, for instance, fails on 0x3103
  // and is accepted on 0x3105 with packaging 3.
  const Row rows[] = {
      {0x3103, 0x020C, 0, 4, 0, kTargetEeprom, 7, E_PG_COMMAND_INVALID},  // "/twsi" without two-wire support
      {0x3105, 0x0216, 3, 4, 0, kTargetEeprom, 7, 0},
      {0x3001, 0x0101, 4, 5, 0, kTargetEeprom, 7, E_PG_COMMAND_INVALID},  // "/eepsize" with type detection
      {0x2002, 0x0002, 4, 5, 0, kTargetEeprom, 7, 0},
      {0x2001, 0x0001, 1, 0, 0, kTargetEfuse, 31, E_PG_COMMAND_INVALID},  // the compare on chip 0x2001
      {0x0201, 0x0301, 0, 0, 0, kTargetEfuse, 7, E_PG_COMMAND_INVALID},   // no fuse on the DASH chip
      {0x0201, 0x0301, 0, 0, 0, kTargetFlash, 18, 0},
      {0x4101, 0x0501, 4, 0, kFamilyFe, kTargetEfuse, 7, PG_STATUS_ADAPTER_SKIPPED},  // "/nic7350"
      {0x4101, 0x0501, 4, 0, kFamily2500, kTargetEfuse, 7, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.chip);
    // Type 0 in a row means no type was given, so CheckCmdForChip leaves out both EEPROM type
    // tests.
    io_->EepromTypeGiven = r.eepromType != 0;
    io_->EepromType = r.eepromType;
    // Each row sets all five command fields again, because the record is shared and the values of
    // the row before would otherwise still be in force.
    io_->NicFamilyMask = r.familyMask;
    io_->PgTarget = r.target;
    io_->PgAction = r.action;
    PgAdapter a{};
    a.USBNicChipType = r.chip;
    a.ChipName = r.model;
    a.ChipPackagingVer = r.pkg;
    a.ChipFamily = FindChip(r.chip)->family;
    // The family mask is tested before the command, so the skipped row returns its own code
    // without reaching CheckCmdForChip.
    EXPECT_EQ(SetupChipForAdapter(io_.get(), &a), r.want);
  }
}

// The names of the files a job reads and writes, by target and model.
TEST_F(CatalogueTest, FileNamesByTargetAndModel) {
  // The expected names for one chip, model and target; an empty string means that the name must
  // stay unset.
  struct Row {
    std::uint32_t chip, model, target;
    const char *cfg, *bak, *bin, *nodeCfg, *nodeBak, *efPatch, *eePatch;
    const char16_t* dashFw;
  };
  // The rows cover the flash target with and without the 0x4003 extras, fuse and EEPROM together,
  // where EF wins, and the EEPROM alone. The two patch names are present in each row.
  const Row rows[] = {
      {0x4003, 0x0404, kTargetFlash, "7330APFL.cfg", "", "FH7330AP.bin", "FHNodeID.cfg", "FHNodeID.bak", "EF7330AP.dat",
       "EE7330AP.dat", u"7330APFL.bin"},
      {0x3102, 0x0207, kTargetFlash, "", "", "FH7360vA.bin", "FHNodeID.cfg", "FHNodeID.bak", "EF7360vA.dat",
       "EE7360vA.dat", u""},
      {0x3101, 0x0201, kTargetEfuse | kTargetEeprom, "EF7320BvA.cfg", "EF7320BvA.bak", "EF7320BvA.bin", "EFNodeID.cfg",
       "EFNodeID.bak", "EF7320BvA.dat", "EE7320BvA.dat", u""},
      {0x3004, 0x0108, kTargetEeprom, "EE7370vB.cfg", "EE7370vB.bak", "EE7370vB.bin", "EENodeID.cfg", "EENodeID.bak",
       "EF7370vB.dat", "EE7370vB.dat", u""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.model);
    io_->PgTarget = r.target;
    // The names depend on the target, not on the action; both values merely keep clear of action
    // 31, which the command check can refuse.
    io_->PgAction = r.target == kTargetFlash ? 18 : 7;
    PgAdapter a{};
    a.USBNicChipType = r.chip;
    a.ChipName = r.model;
    a.ChipPackagingVer = 8;
    a.ChipFamily = FindChip(r.chip)->family;
    ASSERT_EQ(SetupChipForAdapter(io_.get(), &a), 0u);
    const ChipFileNames& n = io_->Files;
    EXPECT_STREQ(n.CfgFile, r.cfg);
    EXPECT_STREQ(n.BakFile, r.bak);
    EXPECT_STREQ(n.BinFile, r.bin);
    EXPECT_STREQ(n.NodeIdCfgFile, r.nodeCfg);
    EXPECT_STREQ(n.NodeIdBakFile, r.nodeBak);
    EXPECT_STREQ(n.EfuseExtPatchFile, r.efPatch);
    EXPECT_STREQ(n.EepromExtPatchFile, r.eePatch);
    // Wrapped in u16string so that the text is compared, as the gtest string macros do not take
    // char16_t.
    EXPECT_EQ(std::u16string(n.DashFwFile), std::u16string(r.dashFw));
  }
  // the OEM model's own USB IDs among the defaults
  PgAdapter a{};
  a.USBNicChipType = 0x4101;
  a.ChipFamily = FindChip(0x4101)->family;
  io_->PgTarget = kTargetEfuse;
  // Chip and target stay the same for both models, so a difference in the IDs can come from the
  // model alone.
  for (auto [model, vid, pid] : {std::tuple{0x0503u, 0x3F2Bu, 0x7B40u}, std::tuple{0x0501u, 0x3F1Du, 0x7330u}}) {
    a.ChipName = model;
    ASSERT_EQ(SetupChipForAdapter(io_.get(), &a), 0u);
    EXPECT_EQ(io_->DefaultCfg.Vid, vid) << std::hex << model;
    EXPECT_EQ(io_->DefaultCfg.Pid, pid) << std::hex << model;
  }
}

// "/swinfo": the catalogue fields as set for the chip, on the console and in the log.
TEST_F(CatalogueTest, InternalVariablesDumpOnConsoleAndLog) {
  // The capture starts before the dump, so its console pass can be read back as text.
  otptest::CapturedConsole console;
  std::FILE* log = std::tmpfile();
  io_->LogStream = log;
  Fill({0x4001, 0x0401, 0});
  DumpToolInternalVariables(io_.get());
  const std::string want =
      "Dump Tool Internal Variables \nHwSuppOtpVer = 3 \nHwSuppZeroInvalidCmd = ";
  // rfind with position 0 looks at the start alone, so this checks that the dump begins with the
  // wanted text.
  EXPECT_EQ(console.Text().rfind(want, 0), 0u) << console.Text();
  // These values are printed in hexadecimal: 80 is the 128 and 20 the 32 that the field table
  // gives for 0x4001.
  EXPECT_NE(console.Text().find("InternalEfuseSkipByte = 80 \nInternalEfuseSkipLastOfByte = 20 \n"), std::string::npos);
  EXPECT_NE(console.Text().find("MaxRegSizeRW = 4096 \nMaxFlashRdSize = 512 \nMaxFlashWrSize = 8192 \n"
                                "Otptool CFG verion  = 1029\nOtpTool PG verion  = 2.22\n\n"),
            std::string::npos)
      << console.Text();
  // The same stream is written and then read, which C allows only after a flush or a repositioning
  // in between.
  std::fflush(log);
  std::rewind(log);
  std::string logged;
  // The character is kept as an int, so that EOF stays different from the byte 0xFF.
  for (int c; (c = std::fgetc(log)) != EOF;) logged += static_cast<char>(c);
  std::fclose(log);
  // The record must not keep a pointer to the stream that has just been closed.
  io_->LogStream = nullptr;
  EXPECT_NE(logged.find("Dump Tool Internal Variables \nHwSuppOtpVer = 3 \n"), std::string::npos) << logged;
  // The log form has a tab before the equals sign where the console form has spaces, so the two
  // passes need separate expectations.
  EXPECT_NE(logged.find("Otptool CFG verion\t= 1029\nOtpTool PG verion  = 2.22\n"), std::string::npos) << logged;
}

// Model names and IC code names, transcribed from the name lists.
TEST(ModelNames, EveryCodeHasItsExactNameAndOthersAreUnknown) {
  // Names are not unique: 0x020C, 0x0218, 0x021A and 0x021F share one, so a name cannot be turned
  // back into a code.
  const std::vector<std::pair<std::uint32_t, std::string>> names = {
      {0x0001, "QML7350B"},       {0x0002, "QML7350BN"},       {0x0003, "QML7350BM"},     {0x0004, "QML7350BNM"},
      {0x0005, "QML7310B"},       {0x0006, "QML7350BPU"},      {0x0101, "QML7320vA"},     {0x0102, "QML7320vBSeries"},
      {0x0103, "QML7320AM"},      {0x0104, "QML7370vA"},       {0x0105, "QML7320AD"},     {0x0106, "QML7320AH"},
      {0x0107, "QML7320vC"},      {0x0108, "QML7370vB"},       {0x0109, "QML7320AMvB"},   {0x010A, "QML7320ADvB"},
      {0x010B, "QML7320AHvB"},    {0x010C, "QML7320vD"},       {0x0110, "QML7320vD"},     {0x0201, "QML7320BvA"},
      {0x0202, "QML7320BvB"},     {0x0203, "QML7320BM"},       {0x0204, "QML7320BDvA"},   {0x0205, "QML7320BHvA"},
      {0x0206, "QML7320BND"},     {0x0207, "QML7360vA"},       {0x0208, "QML7360AHvA"},   {0x0209, "QML7360vASeries"},
      {0x020A, "QML7370BvB"},     {0x020B, "QML7320BLvA"},     {0x020C, "QML7320BvC"},    {0x020E, "QML7320BDvB"},
      {0x0210, "QML7320BNDvB"},   {0x0214, "QML7370BvC"},      {0x0215, "QML7320BLvB"},   {0x0216, "QML7320E"},
      {0x0218, "QML7320BvC"},     {0x021A, "QML7320BvC"},      {0x021E, "QML7370BvC"},    {0x021F, "QML7320BvC"},
      {0x0301, "QML7410EPU"},     {0x0401, "QML7330"},         {0x0402, "QML7330AG"},     {0x0403, "J7500U"},
      {0x0404, "QML7330AP"},      {0x0501, "QML7330B"},        {0x0502, "QML7330BG"},     {0x0503, "J7600U"},
      {0x0504, "QML7330BM"},      {0x0505, "QML7330BD"},       {0x0506, "QML7330B"},      {0x0507, "QML7330BL"},
      {0x0508, "QML7330BGH"},     {0x0801, "QML7320CvA"},      {0x0804, "QML7320CHvA"},   {0x0805, "QML7370CvA"},
      {0x0807, "QML7320CvB"},     {0x080A, "QML7320CHvB"},     {0x080D, "QML7320CvB"},    {0x0810, "QML7320CHvB"},
      {0x0901, "QML7320DvA"},     {0x0903, "QML7320DDvA"},
  };
  // The same count is required of ModelTable in the first test, so a model missing from this list
  // cannot pass unnoticed.
  ASSERT_EQ(names.size(), 62u);
  for (const auto& [code, name] : names) EXPECT_EQ(ModelName(code), name) << std::hex << code;
  // Besides 0, these codes are gaps inside known groups, such as 0x010D between 0x010C and 0x0110,
  // and 0x0600, whose group has no models at all.
  for (std::uint32_t code : {0x0000u, 0x0007u, 0x010Du, 0x0211u, 0x0302u, 0x0600u, 0x0902u})
    EXPECT_STREQ(ModelName(code), "UNKNOWN");
  // The second argument can change the name for one chip: 0x4102 gives KX2260B with 0 and KX2260E
  // with 7.
  EXPECT_STREQ(IcCodeName(0x4102, 0), "KX2260B");
  EXPECT_STREQ(IcCodeName(0x4103, 1), "KX2260C");
  EXPECT_STREQ(IcCodeName(0x4102, 7), "KX2260E");
  EXPECT_STREQ(IcCodeName(0x3203, 0), "KX2290B");
  EXPECT_STREQ(IcCodeName(0x0201, 0), "KX2230B");
  EXPECT_STREQ(IcCodeName(0x5000, 0), "KXUnkown");
}

// Stems and file names, transcribed from the stem table.
TEST(FileStems, ChipStemsAndModelExceptions) {
  // One chip and model with the stem from which SetChipFileNames builds names, so 7350B becomes
  // EF7350B.cfg for a fuse target.
  struct S {
    std::uint32_t chip, model;
    const char* stem;
  };
  // Stems follow the chip unless the model has an exception. On 0x3102, model 0x0205 takes
  // 7320BvB, the models 0x0207 to 0x0209 share 7360vA and 0x020A has 7370BvB.
  const S stems[] = {
      {0x1001, 0x0005, "7310B"},   {0x2001, 0x0001, "7350B"},   {0x2002, 0x0006, "7350BPU"}, {0x3001, 0x0101, "7320vA"},
      {0x3002, 0x0101, "7320vA"},  {0x3003, 0x0102, "7320vB"},  {0x3003, 0x0104, "7370vA"},  {0x3004, 0x0107, "7320vC"},
      {0x3004, 0x0108, "7370vB"},  {0x3005, 0x0110, "7320vD"},  {0x3101, 0x0201, "7320BvA"}, {0x3102, 0x0205, "7320BvB"},
      {0x3102, 0x0207, "7360vA"},  {0x3102, 0x0208, "7360vA"},  {0x3102, 0x0209, "7360vA"},  {0x3102, 0x020A, "7370BvB"},
      {0x3103, 0x020C, "7320BvC"}, {0x3104, 0x0214, "7370BvC"}, {0x3105, 0x0218, "7320BvC"}, {0x3106, 0x0216, "7320E"},
      {0x3105, 0x021E, "7370BvC"}, {0x3201, 0x0801, "7320CvA"}, {0x3201, 0x0805, "7370CvA"}, {0x3204, 0x080D, "7320CvB"},
      {0x4001, 0x0401, "7330"},    {0x4002, 0x0402, "7330AG"},  {0x4001, 0x0403, "J7500U"},  {0x4003, 0x0404, "7330AP"},
      {0x4101, 0x0501, "7330B"},   {0x4102, 0x0502, "7330BG"},  {0x4102, 0x0508, "7330BG"},  {0x4101, 0x0503, "J7600U"},
      {0x4103, 0x0901, "7320DvA"},
  };
  for (const S& s : stems) EXPECT_STREQ(ChipFileStem(s.chip, s.model), s.stem) << std::hex << s.chip << " " << s.model;
  // Null is a normal answer here: SetChipFileNames then leaves the names built from a stem empty
  // and sets at most the node ID names.
  EXPECT_EQ(ChipFileStem(0x0201, 0x0301), nullptr);
}

}  // namespace

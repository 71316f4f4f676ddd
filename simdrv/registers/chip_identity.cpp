/*
 * Turns bench keys into the register and fuse contents by which a chip is identified. Two tables
 * drive it: a model row names its chip row and the option values that go with it. SetChip stores
 * the chip code in identityChip, and the keys that depend on the chip find their row again through
 * that code, so `model` or `chip_code` has to come before them. The Load functions copy the stored
 * serial text and bcdDevice into registers whose address depends on the chip, and a hook repeats
 * the bcdDevice copy at each autoload request.
 */
#include "simdrv/registers/chip_identity.h"

#include <cstdio>

#include "simdrv/transport/device.h"
#include "simdrv/transport/util.h"

namespace simdrv {
namespace {

// Chooses how SetPackaging encodes a packaging code: the register, the bits in it and the codes
// that exist.
enum class Pcr : std::uint8_t { kNone, kFe, kGbe3x, kGbe31, kLine40, kLine41 };

// One chip code: what identification reads to find it.
struct ChipId {
  std::uint32_t code;
  std::uint16_t bcdDevice;
  std::uint16_t version;  // PLA 0xE612 (0 for the DASH chip)
  // Where SetChip writes subVersion; 0 means that it writes none.
  std::uint16_t subRegister;
  std::uint8_t subVersion;
  Pcr pcr;
  // For this register and the next, 0 means the chip has none, and `sn_index` or `chip_sn` is
  // refused.
  std::uint16_t snIndexRegister;
  std::uint16_t snTextRegister;
  // Address of the upper of the counter's two fuse bytes; counting continues in the byte one
  // address below.
  std::uint16_t fuseCounterTop;  // 0: no counter
};

// Rows may share bcdDevice and version. Chips 0x3103 to 0x3106 all have 0x3100 and 0x6010 and
// differ in the sub-version, while 0x4002 and 0x4003 have equal rows apart from the code and are
// told apart by the extra write to PLA 0xDC48 that SetChip makes for 0x4003.
constexpr ChipId kChipIds[] = {
    {0x0201, 0x0200, 0x0000, 0, 0, Pcr::kNone, 0, 0, 0},
    {0x1001, 0x2000, 0x4800, 0, 0, Pcr::kFe, 0, 0, 191},
    {0x2001, 0x2000, 0x4C00, 0, 0, Pcr::kFe, 0, 0, 191},
    {0x2002, 0x2000, 0x4C10, 0, 0, Pcr::kFe, 0, 0, 191},
    {0x3001, 0x3000, 0x5C00, 0xCD14, 0, Pcr::kGbe3x, 0, 0, 191},
    {0x3002, 0x3000, 0x5C10, 0xCD14, 0, Pcr::kGbe3x, 0, 0, 191},
    {0x3003, 0x3000, 0x5C20, 0xCD14, 0, Pcr::kGbe3x, 0, 0, 191},
    {0x3004, 0x3000, 0x5C30, 0xCD14, 0, Pcr::kGbe3x, 0, 0, 191},
    {0x3005, 0x3000, 0x5C30, 0xCD14, 1, Pcr::kGbe3x, 0xC05A, 0xC02E, 191},
    {0x3101, 0x3100, 0x6000, 0xCD14, 0, Pcr::kGbe31, 0, 0xC02C, 191},
    {0x3102, 0x3100, 0x6010, 0xCD14, 0, Pcr::kGbe31, 0, 0xC02C, 191},
    {0x3103, 0x3100, 0x6010, 0xCD14, 0x01, Pcr::kGbe31, 0xC05A, 0xC02E, 1295},
    {0x3104, 0x3100, 0x6010, 0xCD14, 0x11, Pcr::kGbe31, 0xC05A, 0xC02E, 1295},
    {0x3105, 0x3100, 0x6010, 0xCD14, 0x02, Pcr::kGbe31, 0xC05A, 0xC02E, 207},
    {0x3106, 0x3100, 0x6010, 0xCD14, 0x12, Pcr::kGbe31, 0xC05A, 0xC02E, 207},
    {0x3201, 0x3200, 0x6400, 0xCD14, 0, Pcr::kGbe31, 0xC05A, 0xC02C, 191},
    {0x3202, 0x3200, 0x6400, 0xCD14, 0x01, Pcr::kGbe31, 0xC05A, 0xC02E, 1295},
    {0x3203, 0x3200, 0x6400, 0xCD14, 0x11, Pcr::kGbe31, 0xC05A, 0xC02E, 1295},
    {0x3204, 0x3200, 0x6400, 0xCD14, 0x02, Pcr::kGbe31, 0xC05A, 0xC02E, 207},
    {0x3205, 0x3200, 0x6400, 0xCD14, 0x12, Pcr::kGbe31, 0xC05A, 0xC02E, 207},
    {0x4001, 0x3000, 0x7020, 0, 0, Pcr::kLine40, 0, 0xC048, 0},
    {0x4002, 0x3000, 0x7030, 0, 0, Pcr::kLine40, 0, 0xC048, 0},
    {0x4003, 0x3000, 0x7030, 0, 0, Pcr::kLine40, 0, 0xC048, 0},
    {0x4101, 0x3100, 0x7400, 0xD8A0, 0, Pcr::kLine41, 0xC012, 0xC04A, 1295},
    {0x4102, 0x3100, 0x7410, 0xD8A0, 0, Pcr::kLine41, 0xC012, 0xC04A, 1295},
    {0x4103, 0x3300, 0x7420, 0xD8A0, 0, Pcr::kLine41, 0xC012, 0xC04A, 1295},
};

// One model: its chip and the option values that select it. Fast Ethernet:
// `a` is USB 0xC2AC and `b` = g*2 + h (PLA 0xDC00 bit 3, USB 0xC340 bit 0);
// the other lines: `a` is USB 0xD81A and `b` USB 0xD81E.
struct ModelId {
  std::uint32_t code;
  const char* name;
  std::uint32_t chip;
  // For a Fast Ethernet row, b = 2 means PLA 0xDC00 bit 3 set and USB 0xC340 bit 0 clear.
  std::uint16_t a, b;
};

// Codes are unique but names are not: QML7320BvC stands in several rows, so the order of the rows
// decides which one a name selects.
constexpr ModelId kModelIds[] = {
    {0x0001, "QML7350B", 0x2001, 0, 2},          {0x0002, "QML7350BN", 0x2002, 0, 0},
    {0x0003, "QML7350BM", 0x2001, 0, 3},         {0x0004, "QML7350BNM", 0x2002, 0, 1},
    {0x0005, "QML7310B", 0x1001, 0, 0},          {0x0006, "QML7350BPU", 0x2002, 0x3000, 0},
    {0x0101, "QML7320vA", 0x3001, 0, 0},         {0x0102, "QML7320vBSeries", 0x3003, 0, 0},
    {0x0103, "QML7320AM", 0x3003, 0x10, 0},      {0x0104, "QML7370vA", 0x3003, 0x200, 0},
    {0x0105, "QML7320AD", 0x3003, 0x1000, 0},    {0x0107, "QML7320vC", 0x3004, 0, 0},
    {0x0108, "QML7370vB", 0x3004, 0x200, 0},     {0x0109, "QML7320AMvB", 0x3004, 0x10, 0},
    {0x010A, "QML7320ADvB", 0x3004, 0x1000, 0},  {0x010B, "QML7320AHvB", 0x3004, 0x2000, 0},
    {0x010C, "QML7320vD", 0x3005, 0, 0},         {0x0110, "QML7320vD", 0x3005, 0, 0x200},
    {0x0201, "QML7320BvA", 0x3101, 0, 0},        {0x0202, "QML7320BvB", 0x3102, 0, 0},
    {0x0203, "QML7320BM", 0x3102, 0x10, 0},      {0x0204, "QML7320BDvA", 0x3102, 0, 0x100},
    {0x0205, "QML7320BHvA", 0x3102, 0, 0x200},   {0x0206, "QML7320BND", 0x3102, 0, 0x400},
    {0x0207, "QML7360vA", 0x3102, 0x1000, 0},    {0x0208, "QML7360AHvA", 0x3102, 0x1000, 0x200},
    {0x0209, "QML7360vASeries", 0x3102, 0x2000, 0},  // always flagged
    {0x020A, "QML7370BvB", 0x3102, 0x200, 0},    {0x020B, "QML7320BLvA", 0x3102, 0, 0x800},
    {0x020C, "QML7320BvC", 0x3103, 0, 0},        {0x020E, "QML7320BDvB", 0x3103, 0, 0x100},
    {0x0210, "QML7320BNDvB", 0x3104, 0, 0x400},  {0x0214, "QML7370BvC", 0x3104, 0x200, 0},
    {0x0215, "QML7320BLvB", 0x3103, 0, 0x800},   {0x0216, "QML7320E", 0x3105, 0, 0},
    {0x0218, "QML7320BvC", 0x3105, 0, 0x100},    {0x021A, "QML7320BvC", 0x3106, 0, 0x400},
    {0x021E, "QML7370BvC", 0x3106, 0x200, 0},    {0x021F, "QML7320BvC", 0x3105, 0, 0x800},
    {0x0301, "QML7410EPU", 0x0201, 0, 0},        {0x0401, "QML7330", 0x4001, 0, 0},
    {0x0402, "QML7330AG", 0x4002, 0x1000, 0},    {0x0403, "J7500U", 0x4001, 0, 0x8042},
    {0x0404, "QML7330AP", 0x4003, 0, 0},         {0x0501, "QML7330B", 0x4101, 0, 0},
    {0x0502, "QML7330BG", 0x4102, 0x1000, 0},    {0x0503, "J7600U", 0x4101, 0, 0x8042},
    {0x0504, "QML7330BM", 0x4102, 0x10, 0},      {0x0505, "QML7330BD", 0x4101, 0, 0x100},
    {0x0506, "QML7330B", 0x4102, 0, 0x200},      {0x0507, "QML7330BL", 0x4101, 0, 0x800},
    {0x0508, "QML7330BGH", 0x4102, 0x1000, 0x200},
    {0x0801, "QML7320CvA", 0x3201, 0, 0},        {0x0804, "QML7320CHvA", 0x3201, 0, 0x200},
    {0x0805, "QML7370CvA", 0x3201, 0x200, 0},    {0x0807, "QML7320CvB", 0x3202, 0, 0},
    {0x080A, "QML7320CHvB", 0x3203, 0, 0x200},   {0x080D, "QML7320CvB", 0x3204, 0, 0},
    {0x0810, "QML7320CHvB", 0x3205, 0, 0x200},   {0x0901, "QML7320DvA", 0x4103, 0, 0},
    {0x0903, "QML7320DDvA", 0x4103, 0, 0x100},
};

const ChipId* FindChipId(std::uint32_t code) {
  for (const ChipId& c : kChipIds)
    if (c.code == code) return &c;
  return nullptr;
}

// A value that parses as a number is looked up as a code only. Otherwise the names are compared in
// lower case and the first match wins, so QML7320BvC gives 0x020C, and 0x0218 with the same name
// can be reached only by its code.
const ModelId* FindModelId(const std::string& value) {
  if (auto code = ParseNumber(value, 0xFFFF)) {
    for (const ModelId& m : kModelIds)
      if (m.code == *code) return &m;
    return nullptr;
  }
  for (const ModelId& m : kModelIds)
    if (Lower(m.name) == Lower(value)) return &m;
  return nullptr;
}

bool IsFe(const ChipId& c) { return c.pcr == Pcr::kFe; }

// The chip's identity registers; the option registers are left alone.
void SetChip(Device& d, const ChipId& c) {
  ChipModel& m = d.chip;
  m.bcdDevice = c.bcdDevice;
  d.chip.identityChip = c.code;
  // The DASH chip shows its version in USB dword 0x40, so the PLA version, sub-version and fuse
  // steps below do not apply to it.
  if (c.code == 0x0201) {
    m.usb.Poke(0x40, 4, 0x50000000u);
    return;
  }
  m.pla.Poke(0xE612, 2, c.version);
  if (c.subRegister) m.usb.Poke(c.subRegister, 1, c.subVersion);
  // The field starts at bit 1, so 3 is stored as 0x0006. SetPackaging writes the same field for
  // the other chips of this line.
  if (c.code == 0x4003) m.pla.Poke(0xDC48, 2, 3u << 1);  // option bits 3: the DASH-firmware part
  std::string ignored;
  char code[8];
  std::snprintf(code, sizeof code, "0x%04X", c.code);
  // The fuse model takes the chip code as text through its own key, so the number is formatted
  // first: six characters and the terminator fit the buffer.
  m.fuse.ApplyKey("fuse_chip", code, &ignored);
}

void SetOptions(Device& d, const ChipId& c, const ModelId& model) {
  ChipModel& m = d.chip;
  if (IsFe(c)) {
    m.usb.Poke(0xC2AC, 2, model.a);
    const std::uint32_t dc00 = m.pla.Peek(0xDC00, 1);
    // Only bit 3 changes and the rest of the byte is kept. SetPackaging uses the same bit for
    // these chips, so choosing a model also chooses the packaging code: 1 when the bit is set, 4
    // when it is clear.
    m.pla.Poke(0xDC00, 1, (model.b & 2) ? (dc00 | 0x08) : (dc00 & ~0x08u));
    m.usb.Poke(0xC340, 1, model.b & 1);
  } else if (c.code != 0x0201) {
    m.usb.Poke(0xD81A, 2, model.a);
    m.usb.Poke(0xD81E, 2, model.b);
  }
}

// Accepts only the codes the chip's line can show. A refused code sets the error and writes
// nothing, because each case checks the code before its Poke.
bool SetPackaging(Device& d, const ChipId& c, std::uint64_t code, std::string* error) {
  RegSpace& pla = d.chip.pla;
  auto bad = [&] {
    *error = "packaging: code " + std::to_string(code) + " does not exist on this chip";
    return false;
  };
  switch (c.pcr) {
    case Pcr::kFe:
      if (code != 1 && code != 4) return bad();
      pla.Poke(0xDC00, 1, code == 1 ? (pla.Peek(0xDC00, 1) | 0x08) : (pla.Peek(0xDC00, 1) & ~0x08u));
      return true;
    case Pcr::kGbe3x:
      if (code != 4 && code != 5) return bad();
      pla.Poke(0xDC00, 1, code == 5 ? (pla.Peek(0xDC00, 1) | 0x08) : (pla.Peek(0xDC00, 1) & ~0x08u));
      return true;
    case Pcr::kGbe31: {
      // Codes 4, 3 and 2 each have one bit and code 0 has none. The value 0x100 lies outside the
      // byte, so it can mark a code that does not exist.
      const std::uint32_t bits = code == 4 ? 0x80 : code == 3 ? 0x40 : code == 2 ? 0x20 : code == 0 ? 0 : 0x100;
      if (bits == 0x100) return bad();
      // Clears bits 5 to 7 before setting the new one, so two codes are never shown together: code
      // 3 turns 0xFF into 0x5F.
      pla.Poke(0xDC00, 1, (pla.Peek(0xDC00, 1) & ~0xE0u) | bits);
      return true;
    }
    case Pcr::kLine40: {
      // SetChip has already filled the field for this chip, so code 8 is accepted without a write.
      if (c.code == 0x4003) return code == 8 ? true : bad();
      // Code 7 becomes field value 2, written as 0x0004; 8 marks a code that does not exist.
      const std::uint32_t p = code == 7 ? 2 : code == 0 ? 0 : 8;
      if (p == 8) return bad();
      pla.Poke(0xDC48, 2, p << 1);
      return true;
    }
    case Pcr::kLine41:
      if (code != 4 && code != 5) return bad();
      pla.Poke(0xDD1C, 1, code == 5 ? 1 : 0);
      return true;
    case Pcr::kNone:
      return code == 0 ? true : bad();
  }
  return bad();
}

// Finds the row of the chip chosen last. It returns null with the error set when the stored code
// has no row, and callers must then stop.
const ChipId* CurrentChip(const Device& d, const std::string& key, std::string* error) {
  const ChipId* c = FindChipId(d.chip.identityChip);
  if (!c) *error = key + ": needs `model` or `chip_code` first";
  return c;
}

}  // namespace

// Returns nullopt for a key that is not handled here, false with the error filled in for a value
// that is refused, and true once the value is applied.
std::optional<bool> ApplyChipIdentityKey(Device& d, const std::string& key, const std::string& value,
                                         std::string* error) {
  ChipModel& m = d.chip;
  if (key == "model") {
    const ModelId* model = FindModelId(value);
    if (!model) {
      *error = "model: '" + value + "' is not a model identification can give";
      return false;
    }
    // The result is used without a null check, which holds because each chip named in kModelIds
    // has a row in kChipIds. A new model on a new chip needs both rows.
    const ChipId* c = FindChipId(model->chip);
    SetChip(d, *c);
    SetOptions(d, *c, *model);
    return true;
  }
  if (key == "chip_code") {
    auto code = ParseNumber(value, 0xFFFF);
    const ChipId* c = code ? FindChipId(static_cast<std::uint32_t>(*code)) : nullptr;
    if (!c) {
      *error = "chip_code: not a chip code of the catalogue";
      return false;
    }
    SetChip(d, *c);
    return true;
  }
  if (key == "packaging") {
    const ChipId* c = CurrentChip(d, key, error);
    auto code = ParseNumber(value, 255);
    if (!c) return false;
    if (!code) {
      *error = "packaging: expected a number";
      return false;
    }
    return SetPackaging(d, *c, *code, error);
  }
  if (key == "sub_ver" || key == "newer_rev" || key == "chip_sn" || key == "sn_index" || key == "feature_opt" ||
      key == "fuse_wrcnt") {
    const ChipId* c = CurrentChip(d, key, error);
    if (!c) return false;
    if (key == "chip_sn") {
      if (value.size() != 6 || !c->snTextRegister) {
        *error = c->snTextRegister ? "chip_sn: expected six characters" : "chip_sn: this chip has no serial text";
        return false;
      }
      // Each character takes two bytes, low byte first: A becomes 0x41, 0x00, and six characters
      // fill twelve bytes.
      for (std::size_t i = 0; i < 6; ++i) {
        m.presetSnText[2 * i] = static_cast<std::uint8_t>(value[i]);
        m.presetSnText[2 * i + 1] = 0;
      }
      // Copies the text to the register at once, so that a change at run time shows without
      // another power-up load.
      LoadSerialTextRegister(d);
      return true;
    }
    // The write counter has two bytes with one bit for each run, hence the limit of 16.
    auto v = ParseNumber(value, key == "fuse_wrcnt" ? 16 : 0xFF);
    if (!v) {
      *error = key + ": bad number '" + value + "'";
      return false;
    }
    const auto n = static_cast<std::uint32_t>(*v);
    if (key == "sub_ver") {
      // Chips without a sub-version register in their row still take the key, at USB 0xCD14.
      m.usb.Poke(c->subRegister ? c->subRegister : 0xCD14, 1, n);
    } else if (key == "newer_rev") {
      // Zero restores the known revision. Any other number keeps the version's upper bits and
      // replaces the revision: 0x6010 & 0x7C00 is 0x6000, and with 0xF0 it becomes 0x60F0.
      if (c->code == 0x0201) m.usb.Poke(0x40, 4, n ? 0x50F00000u : 0x50000000u);
      else m.pla.Poke(0xE612, 2, n ? ((c->version & 0x7C00) | 0xF0) : c->version);
    } else if (key == "sn_index") {
      if (!c->snIndexRegister) {
        *error = "sn_index: this chip has no serial-number string index";
        return false;
      }
      m.usb.Poke(c->snIndexRegister, 1, n);
    } else if (key == "feature_opt") {
      m.usb.Poke(0xD334, 1, n);
    } else {
      if (!c->fuseCounterTop) {
        *error = "fuse_wrcnt: this chip has no write counter";
        return false;
      }
      // One bit per run, from bit 0 of the top byte into the byte below it.
      const std::uint8_t top = n < 8 ? static_cast<std::uint8_t>(0xFF << n) : 0;
      // Counted runs are cleared bits: 3 runs give top 0xF8 and below 0xFF, 10 runs give 0x00 and
      // 0xFC, and 16 runs clear both bytes.
      const std::uint8_t below = n < 8 ? 0xFF : n < 16 ? static_cast<std::uint8_t>(0xFF << (n - 8)) : 0;
      char k[16];
      std::string why;
      // The address in the key is hexadecimal, so 191 becomes fuse.BF and the byte below it
      // fuse.BE, while the byte value is passed in decimal.
      std::snprintf(k, sizeof k, "fuse.%X", c->fuseCounterTop);
      if (!m.fuse.ApplyKey(k, std::to_string(top), &why).value_or(false)) {
        *error = "fuse_wrcnt: " + why;
        return false;
      }
      std::snprintf(k, sizeof k, "fuse.%X", c->fuseCounterTop - 1u);
      m.fuse.ApplyKey(k, std::to_string(below), &why);
    }
    return true;
  }
  return std::nullopt;
}

namespace {
constexpr std::uint32_t kAutoloadDword = 0xCFFC;  // USB 0xCFFE bit 1 (byte 2 of the dword)
std::uint32_t BcdDeviceRegister(const Device& d) {
  const std::uint32_t chip = d.chip.identityChip;
  // The range spans the chips of the kLine40 and kLine41 rows.
  return chip >= 0x4001 && chip <= 0x4103 ? 0xC00C : 0xC054;
}
}  // namespace

void LoadSerialTextRegister(Device& d) {
  const ChipId* c = FindChipId(d.chip.identityChip);
  // Does nothing for an adapter that is not USB, for a chip code without a row or for a chip
  // without a serial text register, so it can be called before a chip is chosen.
  if (!d.usb() || !c || !c->snTextRegister) return;
  for (std::uint32_t k = 0; k < d.chip.presetSnText.size(); ++k)
    d.chip.usb.Poke(c->snTextRegister + k, 1, d.chip.presetSnText[k]);
}

void LoadBcdDeviceRegister(Device& d) {
  if (d.usb()) d.chip.usb.Poke(BcdDeviceRegister(d), 2, d.chip.bcdDevice);
}

// The hook keeps a reference to the device, so the device has to outlive the register space's use
// of it.
void AttachBcdDeviceReload(Device& d) {
  if (!d.usb()) return;
  d.chip.usb.AttachHook(
      kAutoloadDword,
      [&d](std::uint32_t value, std::uint8_t*) {
        // Byte 2 of the dword starts at bit 16, so the shift brings bit 1 of 0xCFFE into place for
        // the test.
        if ((value >> 16) & 0x02) LoadBcdDeviceRegister(d);
      },
      nullptr);
}

// Only `chip_code` can be read back here; the other identity keys give nullopt.
std::optional<std::string> GetChipIdentityKey(const Device& d, const std::string& key) {
  if (key == "chip_code") {
    char buf[8];
    std::snprintf(buf, sizeof buf, "0x%04X", d.chip.identityChip);
    return std::string(buf);
  }
  return std::nullopt;
}

}  // namespace simdrv

#include "otpwriter/eeprom/eeprom_compare.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "otpwriter/core/print_pair.h"
#include "otpwriter/eeprom/eeprom_items.h"
#include "otpwriter/eeprom/eeprom_nic.h"
#include "otpwriter/efuse/program_efuse.h"

namespace otp {
namespace {

// How an item's value is shown; the bytes compared follow the row.
enum class Form : std::uint8_t {
  kBytes,      // "%2.2X " for each compared byte, first to last
  kHighLow,    // "%2.2X " for the second compared byte, then the first
  kValue,      // "%2.2X " with the decoded value's low byte
  kExtPatch,   // the patch mask, high byte first
  kString,     // the descriptor's characters
  kSn,         // the serial number's six characters in three pairs
  kFlowCtrl,   // "01 " / "00 " from the advertisement's pause bits
  kCtapShort,  // "01 " / "00 " from the short-cable setting
  kVersion,    // "V2.22(1.029)"
};

// When a row is compared at all.
enum class When : std::uint8_t { kAlways, kPidToNicDevId, kShincfg, kSecureBoot };

struct CompareRow {
  std::uint8_t slot;   // EEPROM slot; the eFuse slot is EepromToEfuseSlot(slot)
  Form form;
  std::uint8_t count;  // bytes compared (strings and SN: the EEPROM item's length)
  bool indirectId;     // from data[2] on chips with the indirect ID write
  When when;
};

// The compared items in output order (the eFuse table's order).
constexpr CompareRow kRows[] = {
    {kEeExtPatch, Form::kExtPatch, 4, false, When::kAlways},
    {kEeNodeId, Form::kBytes, 6, false, When::kAlways},
    {kEeVid, Form::kHighLow, 2, false, When::kAlways},
    {kEePid, Form::kHighLow, 2, true, When::kAlways},
    {kEeNicDevIdProduct, Form::kHighLow, 2, true, When::kPidToNicDevId},
    {kEeLpmBeslEn, Form::kBytes, 1, false, When::kAlways},
    {kEeLedSelCfg, Form::kBytes, 2, false, When::kAlways},
    {kEeNoRemoteWakeup, Form::kValue, 1, false, When::kAlways},
    {kEeBosDescSuperspeed, Form::kBytes, 1, false, When::kAlways},
    {kEeManufacture, Form::kString, 0, false, When::kAlways},
    {kEeProduct, Form::kString, 0, false, When::kAlways},
    {kEeLanDis, Form::kBytes, 1, false, When::kAlways},
    {kEeLinkOk, Form::kBytes, 1, false, When::kAlways},
    {kEeSpiFlashEn, Form::kBytes, 1, false, When::kAlways},
    {kEeLanWakeEn, Form::kBytes, 1, false, When::kAlways},
    {kEeDocking, Form::kBytes, 1, false, When::kAlways},
    {kEeSn, Form::kSn, 0, false, When::kAlways},
    {kEeEcmFlowCtrl, Form::kBytes, 1, false, When::kAlways},
    {kEeGphyFlowCtrl, Form::kFlowCtrl, 2, false, When::kAlways},
    {kEeBcdDevice, Form::kHighLow, 2, false, When::kAlways},
    {kEeGphyGbcr, Form::kHighLow, 2, false, When::kShincfg},
    {kEeLinkCapa, Form::kBytes, 1, false, When::kAlways},
    {kEeSelfPower, Form::kBytes, 1, false, When::kAlways},
    {kEeLpmEn, Form::kBytes, 1, false, When::kAlways},
    {kEeMacClone, Form::kBytes, 1, false, When::kAlways},
    {kEeCtapShort, Form::kCtapShort, 2, false, When::kAlways},
    {kEeAppleLightning, Form::kBytes, 1, false, When::kAlways},
    {kEeDisableU2SusPhy, Form::kBytes, 1, false, When::kAlways},
    {kEeMdiSwap, Form::kBytes, 1, false, When::kAlways},
    {kEeTxPolSwap, Form::kBytes, 1, false, When::kAlways},
    {kEeDockDetFlowCtrl, Form::kValue, 1, false, When::kAlways},
    {kEeDockDetIpReset, Form::kValue, 1, false, When::kAlways},
    {kEeUpsUsbDisconnect, Form::kValue, 1, false, When::kAlways},
    {kEeUsbArchGpioEn, Form::kValue, 1, false, When::kAlways},
    {kEeUsbArchMode, Form::kBytes, 1, false, When::kAlways},
    {kEeSecureBoot, Form::kBytes, 1, false, When::kSecureBoot},
    {kEeNcmOptFeatureEn, Form::kBytes, 1, false, When::kAlways},
    {kEeVersionInfo, Form::kVersion, 4, false, When::kAlways},
};

constexpr std::size_t kDataSize = sizeof(ItemSlot{}.Data);
// The rows' fixed reads (up to data[3] of the ID rows, data[12] of the SN)
// stay inside an item's data buffer; the strings are bounded where read.
static_assert(kDataSize > 12);

bool Applies(const QmIoRequest* io, When when) {
  switch (when) {
    case When::kAlways: return true;
    case When::kPidToNicDevId: return io->Caps.HwSuppNicDevIdProduct != 0;
    case When::kShincfg: return io->ShincfgFlag != 0;
    case When::kSecureBoot: return io->Caps.HwSuppDashFw != 0;
  }
  return false;
}

std::uint32_t FirstByte(const QmIoRequest* io, const CompareRow& row) {
  return row.indirectId && io->Caps.HwSuppVidPidMailbox ? 2 : 0;
}

// Characters as "%c" prints them into a text buffer: a zero byte adds nothing.
void AddChar(std::string& text, std::uint8_t c) {
  if (c != 0) text += static_cast<char>(c);
}

std::string Hex(std::uint8_t b) {
  char two[4];
  std::snprintf(two, sizeof two, "%2.2X ", b);
  return two;
}

// The data bytes of a string descriptor from its first character on.
std::string StringChars(const QmIoRequest* io, const ItemSlot& s) {
  std::string text;
  const std::size_t end = std::min<std::size_t>(s.DataLength, kDataSize);
  for (std::size_t i = io->Caps.HwSuppStrDescVer < 2 ? 2 : 3; i < end; ++i) AddChar(text, s.Data[i]);
  return text;
}

// The six serial-number characters by the chip's SN form, a blank before the
// second and the third pair.
std::string SnChars(const QmIoRequest* io, const ItemSlot& s) {
  static constexpr std::uint8_t kOldForm[6] = {0, 2, 4, 6, 8, 10};
  const std::uint8_t f = io->Caps.HwSuppSnFormatVer;
  const std::uint32_t first = f >= 4 ? 7 : f == 3 ? 6 : 3;
  std::string text;
  for (std::uint32_t k = 0; k < 6; ++k) {
    if (k == 2 || k == 4) text += ' ';
    AddChar(text, s.Data[f < 2 ? kOldForm[k] : first + k]);
  }
  return text;
}

std::string Shown(const QmIoRequest* io, const CompareRow& row, const ItemSlot& s) {
  if (!s.Present) return "N/A";
  const std::uint8_t* d = s.Data;
  const std::uint32_t o = FirstByte(io, row);
  char text[48];
  switch (row.form) {
    case Form::kBytes: {
      std::string out;
      for (std::uint32_t i = 0; i < row.count; ++i) out += Hex(d[i]);
      return out;
    }
    case Form::kHighLow: return Hex(d[o + 1]) + Hex(d[o]);
    case Form::kValue: return Hex(s.Value[0]);
    case Form::kExtPatch:
      std::snprintf(text, sizeof text, "%2.2X %2.2X %2.2X %2.2X", d[3], d[2], d[1], d[0]);
      return text;
    case Form::kString: return StringChars(io, s);
    case Form::kSn: return SnChars(io, s);
    case Form::kFlowCtrl:
    case Form::kCtapShort: {
      const bool on = row.form == Form::kFlowCtrl ? (d[1] & 0x0C) == 0x0C : (d[0] & 0x40) && d[1] == 0x08;
      std::string out = on ? "01 " : "00 ";
      if (io->ShincfgFlag) {
        std::snprintf(text, sizeof text, "(Data: %2.2X %2.2X)", d[1], d[0]);
        out += text;
      }
      return out;
    }
    case Form::kVersion: {
      const unsigned cfg = static_cast<unsigned>(d[2] | d[3] << 8);
      std::snprintf(text, sizeof text, "V%d.%02d(%d.%03d)", d[1], d[0], cfg / 1000, cfg % 1000);
      return text;
    }
  }
  return {};
}

// Both present: the compared bytes agree.
bool SameBytes(const QmIoRequest* io, const CompareRow& row, const ItemSlot& ee, const ItemSlot& ef) {
  std::size_t from = FirstByte(io, row);
  std::size_t count = row.count;
  if (row.form == Form::kString || row.form == Form::kSn) {
    from = 0;
    count = std::min<std::size_t>(ee.DataLength, kDataSize);
  }
  return std::memcmp(ee.Data + from, ef.Data + from, count) == 0;
}

void SayItem(const QmIoRequest* io, const char* key, const std::string& value, const char* medium) {
  Say(io, kMsgNormal, "%s = ", key);
  SayLong(io, kMsgNormal, value);
  Say(io, kMsgNormal, "  %s\n", medium);
}

PG_Status Verdict(const QmIoRequest* io, bool failed) {
  if (failed) {
    SayColored(io, kMsgNormal, kColorError, "Content Compare Failed !!!\n");
    return E_PG_EEPROM_COMPARE_FAIL;
  }
  SayColored(io, kMsgNormal, kColorSuccess, "Content Compare Pass!!!\n");
  return E_PG_SUCCESS;
}

}  // namespace

PG_Status CompareNicCopies(QmIoRequest* io) {
  bool failed = false;
  for (const CompareRow& row : kRows) {
    if (!Applies(io, row.when)) continue;
    const char* key = EepromItemKeyword(row.slot);
    const ItemSlot& ee = io->EepromNicTable[row.slot];
    const ItemSlot& ef = io->EfuseNicTable[EepromToEfuseSlot(row.slot)];
    SayItem(io, key, Shown(io, row, ee), "EEPROM");
    SayItem(io, key, Shown(io, row, ef), "EFUSE");
    const bool pass = ee.Present && ef.Present ? SameBytes(io, row, ee, ef) : !ee.Present && !ef.Present;
    if (pass) {
      SayColored(io, kMsgNormal, kColorSuccess, "  Pass!!!\n");
    } else {
      SayColored(io, kMsgNormal, kColorError, "  Fail!!!\n");
      failed = true;
    }
  }
  return Verdict(io, failed);
}

PG_Status CompareEepromEfuse(QmIoRequest* io, PgAdapter* a) {
  PrintMsg(io, kMsgNormal, "\n");
  PrintMsg(io, kMsgNormal, "Compare EEPROM and Efuse content ...\n");
  if (io->Caps.EepromPresent == 0) {
    Say(io, kMsgNormal, "This chip does not support EEPROM.\n");
    return Verdict(io, true);
  }
  // Set by the presence check when an EEPROM answered.
  if (io->EepromFound == 0) return Verdict(io, true);
  PG_Status rc = SetEfuseOtpTable(io, a);
  if (rc == E_PG_SUCCESS) rc = SetEepromOtpTable(io, a);
  if (rc != E_PG_SUCCESS) {
    Verdict(io, true);
    return rc;
  }
  return CompareNicCopies(io);
}

}  // namespace otp

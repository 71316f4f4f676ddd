/*
 * Gives the diagnostics tests their shared steps: reading counters, setting driver values,
 * checking the link speed, waiting for USB transmit and receive, and reporting. Queries, checks
 * and waits signal failure by returning false, and those handed a Report write their failure line
 * through it. Report sends its formatted lines through Emit, which picks console, log or both. Its
 * log handle lives from OpenCounterLog until a close, and the destructor closes one still open.
 */
#include <cstring>

#include "linkprobe/diag/diag_internal.h"
#include "platform/random.h"
#include "platform/system.h"
#include "platform/textfile.h"
#include "platform/utf16.h"

namespace linkprobe::diag {

namespace {
// 4,200,000,000 is a multiple of 256 and of 1000, among others, so a remainder by such a divisor
// is evenly spread.
constexpr std::uint32_t kRejectFrom = 4'200'000'000u;
}

bool Cancelled() { return g_QmlLqaExit.load(); }

bool InTypes(int chipType, std::initializer_list<std::pair<int, int>> ranges) {
  // Both ends of a range belong to it, so {79, 80} matches exactly 79 and 80.
  for (auto [lo, hi] : ranges)
    if (chipType >= lo && chipType <= hi) return true;
  return false;
}

std::uint32_t DrawBelowRejection() {
  std::uint32_t r;
  do {
    r = plat::CryptoRandom32();
  } while (r >= kRejectFrom);
  return r;
}

bool Counter64(const Direct_ADAPTER_INFO* adapter, std::uint32_t oid, std::uint64_t* value) {
  std::uint8_t payload[8] = {};
  // On failure *value keeps what the caller had in it.
  if (!Query(adapter, oid, payload, sizeof payload)) return false;
  *value = static_cast<std::uint64_t>(GetU32(payload)) | static_cast<std::uint64_t>(GetU32(payload + 4)) << 32;
  return true;
}

bool SetOne(Direct_ADAPTER_INFO* adapter, std::uint32_t oid, std::uint32_t value) {
  std::uint8_t payload[4];
  PutU32(payload, value);
  return Direct_API_SetOID(HandleOf(adapter), oid, payload, sizeof payload) == 1;
}

std::string MacDigits(const Direct_ADAPTER_INFO* adapter) {
  char text[16];
  const std::uint8_t* m = adapter->MacAddress;
  std::snprintf(text, sizeof text, "%02X%02X%02X%02X%02X%02X", m[0], m[1], m[2], m[3], m[4], m[5]);
  return text;
}

bool ReadCounter(const Direct_ADAPTER_INFO* adapter, Report& report, const CounterName& c, std::uint64_t* value) {
  if (Counter64(adapter, c.oid, value)) return true;
  report.Line("Get OID Failed: %s\n", c.name);
  return false;
}

bool LinkAtSpeed(Direct_ADAPTER_INFO* adapter, int chipType, std::uint32_t linkSpeed, Report& report) {
  std::uint32_t current = 0;
  Direct_CheckLinkSpeed_V3(adapter, linkSpeed, &current, 1);
  if (current == linkSpeed || chipType == 19) return true;
  report.ConsoleOnly("Wrong link speed : %d\n", static_cast<int>(current));
  Direct_API_NWAYReStart(adapter);
  return false;
}

bool EnableTxRx(Direct_ADAPTER_INFO* adapter, int chipType, Report& report, const TxRxEnables& e) {
  constexpr int kPolls = 1000;
  if (adapter->BusType != qmdrv::kBusUsb || chipType == 88) return true;
  const bool setFirst = InTypes(chipType, {{79, 80}, {85, 86}, {89, 94}});
  for (int attempt = 0; attempt < kPolls; ++attempt) {
    // True here does not prove the enables are on; a caller that must know checks Cancelled()
    // itself.
    if (Cancelled()) return true;
    if (setFirst) {
      std::uint8_t value[2] = {};
      // Without modify, value stays zero and the write below clears the other bits. With it, bits
      // 0x0C over a register at 0x01 give 0x0D.
      if (e.modify) Direct_GetMacReg(adapter, e.reg, e.width, value);
      PutU16(value, static_cast<std::uint16_t>(GetU16(value) | e.bits));
      Direct_WriteMacReg(adapter, e.reg, e.width, value);
    }
    std::uint8_t now[2] = {};
    if (Direct_GetMacReg(adapter, e.reg, e.width, now) == 1) {
      const std::uint16_t v = GetU16(now);
      // With bits 0x0C, a reading of 0x0D passes the mask test but fails the exact one.
      if (e.exact ? v == e.bits : (v & e.bits) == e.bits) return true;
    }
    // 1,000 rounds of 10 ms give up after roughly ten seconds.
    plat::Sleep(10);
  }
  report.Line("Driver TxRx Enable Failed\n");
  return false;
}

void Report::Line(const char* format, ...) {
  if (!logOn_) return;
  va_list args;
  va_start(args, format);
  Emit(true, true, format, args);
  va_end(args);
}

void Report::ConsoleOnly(const char* format, ...) {
  if (!logOn_) return;
  va_list args;
  va_start(args, format);
  Emit(true, false, format, args);
  va_end(args);
}

void Report::LogOnly(const char* format, ...) {
  // Unlike Line, this ignores logOn_, so the header lines reach an open log even in a quiet run.
  va_list args;
  va_start(args, format);
  Emit(false, true, format, args);
  va_end(args);
}

void Report::Failure(const char* consoleText, const char* logText) {
  std::fputs(consoleText, stdout);
  if (log_) std::fputs(logText, log_);
}

bool Report::OpenCounterLog(const Direct_ADAPTER_INFO* adapter) {
  const std::string digits = MacDigits(adapter);
  // Mode "w" empties an earlier log of the same adapter.
  log_ = plat::OpenFile("counter_MAC" + digits + ".log", "w");
  if (!log_) return false;
  // The length search is bounded by the array's size in char16_t units, not bytes.
  const std::u16string pnp(adapter->PnpInstanceId,
                           plat::U16Length(adapter->PnpInstanceId, sizeof adapter->PnpInstanceId / sizeof(char16_t)));
  LogOnly("MAC: %s  IoBase: 0x%04X\n", digits.c_str(), static_cast<unsigned>(adapter->Location.IoBase));
  // The host's ANSI code page is UTF-8.
  LogOnly("PnP ID: %s\n\n", plat::Utf16ToUtf8(pnp).c_str());
  return true;
}

void Report::CloseCounterLog(const Direct_ADAPTER_INFO* adapter, bool failed, int loopIndex,
                             std::uint32_t linkSpeed) {
  if (!log_) return;
  // Closing first flushes the text and releases the file before it is renamed.
  Close();
  if (!failed) return;
  const std::string digits = MacDigits(adapter);
  char moved[96];
  std::snprintf(moved, sizeof moved, "counter_Mac%s_loop%d_speed%d.log", digits.c_str(), loopIndex,
                static_cast<int>(linkSpeed));
  // An older log of that loop keeps its name; this one stays as it is.
  plat::MoveFileNoReplace("counter_MAC" + digits + ".log", moved);
}

void Report::Close() {
  if (!log_) return;
  std::fflush(log_);
  std::fclose(log_);
  // The null handle makes a second Close, such as the destructor's, do nothing.
  log_ = nullptr;
}

void Report::Emit(bool console, bool log, const char* format, va_list args) {
  // vprintf uses up args, so the log needs its own copy.
  va_list copy;
  va_copy(copy, args);
  if (console) std::vprintf(format, args);
  if (log && log_) std::vfprintf(log_, format, copy);
  va_end(copy);
}

}  // namespace linkprobe::diag

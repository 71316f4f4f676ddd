// Pieces the diagnostics tests share; nothing here is exported.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <utility>

#include "linkprobe/access/internal.h"
#include "linkprobe/diag/diag.h"

namespace linkprobe::diag {

bool Cancelled();
bool InTypes(int chipType, std::initializer_list<std::pair<int, int>> ranges);

// A 32-bit draw below 4,200,000,000 (larger draws are drawn again).
std::uint32_t DrawBelowRejection();
// A 64-bit counter; the buffer is zeroed before every query.
bool Counter64(const Direct_ADAPTER_INFO* adapter, std::uint32_t oid, std::uint64_t* value);
bool SetOne(Direct_ADAPTER_INFO* adapter, std::uint32_t oid, std::uint32_t value);

// An NDIS counter and the name its failure line gives.
struct CounterName {
  std::uint32_t oid;
  const char* name;
};
inline constexpr CounterName kTxErrorCounter{qmdrv::kOidGenXmitError, "OID_GEN_XMIT_ERROR"};
inline constexpr CounterName kRxErrorCounter{qmdrv::kOidGenRcvError, "OID_GEN_RCV_ERROR"};
inline constexpr CounterName kCrcErrorCounter{qmdrv::kOidGenRcvCrcError, "OID_GEN_RCV_CRC_ERROR"};

// The adapter's address as twelve hex digits.
std::string MacDigits(const Direct_ADAPTER_INFO* adapter);

// Result lines of a test and its counter log "counter_MAC<digits>.log".
class Report {
 public:
  explicit Report(bool logOn) : logOn_(logOn) {}
  ~Report() { Close(); }
  Report(const Report&) = delete;
  Report& operator=(const Report&) = delete;

  // Console and log, when the caller asked for lines.
  void Line(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void ConsoleOnly(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void LogOnly(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // Always on the console, in the log when it is open.
  void Failure(const char* consoleText, const char* logText);
  void Failure(const char* text) { Failure(text, text); }

  // Creates the counter log and writes its two header lines.
  bool OpenCounterLog(const Direct_ADAPTER_INFO* adapter);
  bool open() const { return log_ != nullptr; }
  // Closes the log; a failed run's log is moved to
  // "counter_Mac<digits>_loop<loop>_speed<speed>.log" unless that name exists.
  void CloseCounterLog(const Direct_ADAPTER_INFO* adapter, bool failed, int loopIndex, std::uint32_t linkSpeed);
  void Close();

 private:
  void Emit(bool console, bool log, const char* format, va_list args);

  bool logOn_;
  std::FILE* log_ = nullptr;
};

// A 64-bit counter; a failed query prints "Get OID Failed: NAME".
bool ReadCounter(const Direct_ADAPTER_INFO* adapter, Report& report, const CounterName& c, std::uint64_t* value);

// The link check before a test: false (after "Wrong link speed : N", console
// only, and an auto-negotiation restart) when the link runs at another speed,
// ChipType 19 excepted.
bool LinkAtSpeed(Direct_ADAPTER_INFO* adapter, int chipType, std::uint32_t linkSpeed, Report& report);

// The driver's transmit and receive enables of a USB adapter (ChipType 88
// and PCIe adapters need none): up to 1,000 reads 10 ms apart until `reg`
// shows `bits` (all of them, or exactly them with `exact`); ChipTypes 79, 80,
// 85, 86 and 89 to 94 write them first (a read-modify-write with `modify`,
// else the bits alone). A set cancel flag ends the wait as done. False, after
// "Driver TxRx Enable Failed", when they never came on.
struct TxRxEnables {
  std::uint16_t reg;
  std::uint16_t width;  // 1 or 2 bytes
  std::uint16_t bits;
  bool exact;
  bool modify;
};
bool EnableTxRx(Direct_ADAPTER_INFO* adapter, int chipType, Report& report, const TxRxEnables& enables);

}  // namespace linkprobe::diag

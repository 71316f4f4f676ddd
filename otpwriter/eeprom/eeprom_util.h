// Small helpers shared by the EEPROM code: the adapter number of the traces,
// the current chip's family and code, and the entry and exit trace lines.
#pragma once

#include <cstdint>

#include "otpwriter/core/print_pair.h"
#include "otpwriter/core/run_record.h"

namespace otp {

inline int EepromNic(const PgAdapter* adapter) { return static_cast<int>(adapter->NicNumber); }

inline std::uint32_t EepromFamily(const QmIoRequest* io, const PgAdapter* adapter) {
  return adapter->ChipFamily ? adapter->ChipFamily : io->CurChipFamily;
}

inline std::uint32_t EepromChip(const QmIoRequest* io, const PgAdapter* adapter) {
  return adapter->USBNicChipType ? adapter->USBNicChipType : io->CurChipType;
}

// "#%d NAME ====>" now and "#%d <==== NAME" when the scope ends (mask 8).
class EepromTrace {
 public:
  EepromTrace(QmIoRequest* io, const PgAdapter* adapter, const char* name) : io_(io), adapter_(adapter), name_(name) {
    Say(io_, kMsgTrace, "#%d %s ====>\n", EepromNic(adapter_), name_);
  }
  ~EepromTrace() { Say(io_, kMsgTrace, "#%d <==== %s\n", EepromNic(adapter_), name_); }
  EepromTrace(const EepromTrace&) = delete;
  EepromTrace& operator=(const EepromTrace&) = delete;

 private:
  QmIoRequest* io_;
  const PgAdapter* adapter_;
  const char* name_;
};

}  // namespace otp

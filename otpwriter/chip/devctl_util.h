// Small helpers shared by the device-control operations: chip-code ranges,
// sized register reads and writes in the PLA or USB space, and the adapter's
// number and records.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "linkprobe/access/linkprobe.h"
#include "otpwriter/core/print_pair.h"
#include "otpwriter/core/reg_access.h"
#include "otpwriter/core/run_record.h"

namespace otp::devctl {

enum class Space { kPla, kUsb };

inline int Nic(const PgAdapter* a) { return static_cast<int>(a->NicNumber); }
inline Direct_ADAPTER_INFO* Info(PgAdapter* a) { return reinterpret_cast<Direct_ADAPTER_INFO*>(a->AdapterInfo.bytes); }
inline const Direct_ADAPTER_INFO_V2* InfoV2(const PgAdapter* a) {
  return reinterpret_cast<const Direct_ADAPTER_INFO_V2*>(a->AdapterInfoV2.bytes);
}

// A chip-code range, both ends included.
struct ChipRange {
  std::uint32_t first;
  std::uint32_t last;
};
inline bool InRanges(std::uint32_t chip, std::initializer_list<ChipRange> ranges) {
  for (const ChipRange& r : ranges)
    if (chip >= r.first && chip <= r.last) return true;
  return false;
}

// A read of 1, 2 or 4 bytes (access type 1 PLA / 0 USB, with their read
// attempts); a failure runs the presence check. True on success.
inline bool ReadReg(QmIoRequest* io, PgAdapter* a, Space s, std::uint16_t address, std::uint16_t width,
                    std::uint32_t* value) {
  return DirectReadValue(io, a, s == Space::kPla ? kAccessPla : kAccessUsb, address, width, value) == 1;
}

// A write of 1, 2 or 4 bytes; the sized writers run the presence check.
inline bool WriteReg(QmIoRequest* io, PgAdapter* a, Space s, std::uint16_t address, std::uint16_t width,
                     std::uint32_t value) {
  const std::uint8_t type = s == Space::kPla ? kAccessPla : kAccessUsb;
  switch (width) {
    case 1: return DirectWriteUchar(io, a, type, address, static_cast<std::uint8_t>(value)) != 0;
    case 2: return DirectWriteUshort(io, a, type, address, static_cast<std::uint16_t>(value)) != 0;
    default: return DirectWriteUlong(io, a, type, address, value) != 0;
  }
}

// Read, (value AND keep) OR set, write back.
inline bool Modify(QmIoRequest* io, PgAdapter* a, Space s, std::uint16_t address, std::uint16_t width,
                   std::uint32_t keep, std::uint32_t set) {
  std::uint32_t v = 0;
  if (!ReadReg(io, a, s, address, width, &v)) return false;
  return WriteReg(io, a, s, address, width, (v & keep) | set);
}
inline bool SetBits(QmIoRequest* io, PgAdapter* a, Space s, std::uint16_t address, std::uint16_t width,
                    std::uint32_t bits) {
  return Modify(io, a, s, address, width, 0xFFFFFFFFu, bits);
}
inline bool ClearBits(QmIoRequest* io, PgAdapter* a, Space s, std::uint16_t address, std::uint16_t width,
                      std::uint32_t bits) {
  return Modify(io, a, s, address, width, ~bits, 0);
}

// The console and log texts of a message that differs between the two.
template <typename... A>
void SayPair(const QmIoRequest* io, std::uint32_t mask, const char* console, const char* log, A... args) {
  PrintMsg(io, mask, console, args...);
  PrintMsgToLog(io, mask, io->LogStream, log, args...);
}
template <typename... A>
void SayPairColored(const QmIoRequest* io, std::uint32_t mask, std::uint16_t color, const char* console,
                    const char* log, A... args) {
  SetConsoleColor(color);
  PrintMsg(io, mask, console, args...);
  SetConsoleColor(kColorNormal);
  PrintMsgToLog(io, mask, io->LogStream, log, args...);
}

}  // namespace otp::devctl

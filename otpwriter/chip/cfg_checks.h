// The CFG value checks: predicates on one value each that the CFG parsers, the
// chip-side parsers and the item encoders call. Each prints its own reason and
// returns whether the value is acceptable (1) or not (0); the caller turns a
// refusal into its own result code. CheckLanCfg returns a result code itself.
#pragma once

#include <cstdint>

#include "otpwriter/core/run_record.h"

namespace otp {

inline constexpr std::uint16_t kQuelMarVid = 0x3F1D;

// The LAN configuration bits of the run (LanCfgSetBits, LanCfgClearBits and the
// "/lancfg" value) against what the chip can do: 0, 2, 3 or 6.
PG_Status CheckLanCfg(QmIoRequest* io, PgAdapter* adapter);
// The serial-number data bytes (HwSuppSnLen of them) by HwSuppSnFormatVer.
std::uint32_t CheckSnFormat(const QmIoRequest* io, const std::uint8_t* data);
std::uint32_t CheckCFGPID(QmIoRequest* io, PgAdapter* adapter, std::uint16_t vid, std::uint16_t pid);
std::uint32_t CheckCFGBCD(QmIoRequest* io, PgAdapter* adapter, std::uint16_t vid, std::uint16_t bcd,
                          std::uint8_t archMode, std::uint8_t wuEn, std::uint8_t factoryModeEn);
std::uint32_t CheckCFGUsbArchMode(QmIoRequest* io, PgAdapter* adapter, std::uint16_t bcd, std::uint8_t archMode);
std::uint32_t CheckCFGUsbArchModeAndPid(QmIoRequest* io, PgAdapter* adapter, std::uint16_t vid, std::uint16_t pid,
                                        std::uint8_t archMode);
std::uint32_t CheckCFGUsbArchGPIOEnable(QmIoRequest* io, PgAdapter* adapter, std::uint8_t value);
std::uint32_t CheckCFGWindowsUpdateEnable(QmIoRequest* io, PgAdapter* adapter, std::uint16_t vid,
                                          std::uint16_t bcd, std::uint8_t wuEn);
std::uint32_t CheckCFGFactoryModeEnable(QmIoRequest* io, PgAdapter* adapter, std::uint16_t vid, std::uint16_t bcd,
                                        std::uint8_t factoryModeEn);
std::uint32_t CheckCFGSnStringIndex(QmIoRequest* io, PgAdapter* adapter, std::uint8_t archMode, std::uint8_t index,
                                    bool snInCfg, bool snOnChip);

}  // namespace otp

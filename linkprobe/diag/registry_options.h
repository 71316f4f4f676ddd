// Registry options of an adapter's network driver for a production-line test
// client: the hardware option and mode words of the adapter's driver key, two
// words of the driver service's Parameters key, and the adapter's power-saving
// keywords switched off and restored. The operations change the registry only;
// the client keeps the state records between a change and its undo.
#pragma once

#include <cstddef>
#include <cstdint>

#include "linkprobe/access/linkprobe.h"

// The client's record of the hardware option change.
struct HwOptionState {
  std::uint8_t Reserved[8];   // never read or written here
  std::uint32_t HwOption;     // the value read (enable) or written (disable)
  std::uint8_t Changed;
};
static_assert(offsetof(HwOptionState, HwOption) == 8);
static_assert(offsetof(HwOptionState, Changed) == 12);
static_assert(sizeof(HwOptionState) == 16);

// Slot states of the power keywords.
inline constexpr std::uint8_t kPowerSlotWasZero = 0;   // "0" or another value
inline constexpr std::uint8_t kPowerSlotWasOne = 1;    // "1" (*IdleRestriction: not "0")
inline constexpr std::uint8_t kPowerSlotAbsent = 2;    // no keyword of the slot exists
inline constexpr int kPowerSlots = 7;

struct PowerFuncState {
  std::uint8_t Slot[kPowerSlots];
  std::uint8_t Unused;
  std::uint32_t Word;         // set to 0 by the power-off
  std::uint8_t Changed;
};
static_assert(offsetof(PowerFuncState, Unused) == 7);
static_assert(offsetof(PowerFuncState, Word) == 8);
static_assert(offsetof(PowerFuncState, Changed) == 12);
static_assert(sizeof(PowerFuncState) == 16);

extern "C" {

// 1 when a matching adapter's values were written, else 0.
LINKPROBE_API std::int32_t Direct_API_SetHWOption(std::uint8_t enable, Direct_ADAPTER_INFO* adapter,
                                                  HwOptionState* state);
LINKPROBE_API std::int32_t Direct_API_SetHWMode(std::uint8_t enable, Direct_ADAPTER_INFO* adapter);
// Parameters key of the service `serviceName`; always 0.
LINKPROBE_API std::int32_t Direct_API_DisSS(std::uint8_t flag, const char16_t* serviceName);
LINKPROBE_API std::int32_t Direct_API_SetDrvMode(std::uint8_t enable, const char16_t* serviceName,
                                                 HwOptionState* state);
// 1 when a matching adapter was found and handled, else 0.
LINKPROBE_API std::int32_t Direct_API_PowerFuncOffLineqaOn(Direct_ADAPTER_INFO* adapter, PowerFuncState* state);
LINKPROBE_API std::int32_t Direct_API_RestorePowerFuncLineqaOff(Direct_ADAPTER_INFO* adapter,
                                                                PowerFuncState* state);

}  // extern "C"

// Selective suspend switched off in the registry before the adapter search,
// the adapters' driver service names, the restart of an adapter through the
// device console, and the connection-status query that tells when it is back.
#pragma once

#include <cstdint>

#include "otpwriter/core/run_record.h"

namespace otp {

// 1 nothing was changed, 0 a setting was changed or the registry failed.
std::uint32_t DisableSelectiveSuspendOld(QmIoRequest* io);
std::uint32_t DisableSelectiveSuspendByDrvOptionEx(QmIoRequest* io);
// Fills the run record's DrvService list with the distinct service names of
// adapters 0 .. count-1. 1 / 0 (then *entries is 0).
int GetDriverServiceNameEx(QmIoRequest* io, std::uint32_t adapterCount, std::uint32_t* entries);
// The run-step form for the service listing: the names as 8-bit text.
std::uint32_t DriverServiceNamesForListing(QmIoRequest* io, char (*names)[64], std::uint32_t capacity);
// Mode bit 1: restart through the device console; bit 0: wait until the host
// shows the adapter connected. 0 / 255; the adapter is left closed.
PG_Status ResetQlmAdapter(QmIoRequest* io, PgAdapter* adapter, std::uint32_t mode);
// 1 the adapter is connected or media-disconnected, 0 otherwise.
int IsAdapterConnected(QmIoRequest* io, const char16_t* pnpInstanceId);

// The device console of a host architecture (Windows' numbers).
const char16_t* DevconFileName(std::uint16_t hostArch);
// The USB hardware IDs whose adapters' selective suspend is switched off.
std::size_t SelectiveSuspendIdCount();
const char16_t* SelectiveSuspendId(std::size_t index);

}  // namespace otp

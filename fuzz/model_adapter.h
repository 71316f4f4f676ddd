// The run record's adapter 0 on the harness's model backend: opened by its
// object name, switched to diagnostic mode and set up as the tool's
// identification leaves it for `chip`. Shared by the harnesses that run the
// tool's media code against the chip model.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz/fuzz_support.h"
#include "linkprobe/access/linkprobe.h"
#include "otpwriter/core/run_record.h"

namespace qmfuzz {

inline otp::PgAdapter& OpenModelAdapter(ModelBackend& model, otp::QmIoRequest* io, std::uint32_t chip,
                                        std::uint16_t tcr) {
  Direct_ADAPTER_INFO adapter{};
  const std::u16string path = u"\\\\.\\" + model.ObjectName(0);
  std::copy(path.begin(), path.end(), adapter.DevicePath);
  adapter.BusType = 2;
  adapter.DeviceHandle = Direct_API_Open(adapter.DevicePath);
  if (adapter.DeviceHandle == INVALID_HANDLE_VALUE) __builtin_trap();
  Direct_API_EnableQLMDiag(&adapter);
  otp::PgAdapter& a = io->Adapter[0];
  std::memcpy(a.AdapterInfo.bytes, &adapter, sizeof adapter);
  a.BcdDevID = 0x3000;
  a.TmpTCR = tcr;
  a.USBNicChipType = chip;
  a.ChipFamily = io->CurChipFamily;
  return a;
}

// Leaves diagnostic mode and closes the adapter OpenModelAdapter opened.
inline void CloseModelAdapter(otp::PgAdapter& a) {
  Direct_ADAPTER_INFO adapter{};
  std::memcpy(&adapter, a.AdapterInfo.bytes, sizeof adapter);
  Direct_API_DisableQLMDiag(&adapter);
  Direct_API_Close(adapter.DeviceHandle);
}

}  // namespace qmfuzz

// The one channel to the adapter's driver: OID requests in a buffer of OID,
// reserved word and payload, one overlapped I/O control request each, and the
// diagnostic-mode switch and bracket requests built on them.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "linkprobe/access/internal.h"
#include "platform/device_io.h"

namespace linkprobe {
namespace {

using qmdrv::kOidHeaderSize;

constexpr char kSetOidName[] = "Direct_API_SetOID";
// The bounded wait of a pending request goes in slices of this many ms.
constexpr std::uint32_t kWaitSliceMs = 100;

bool IsPseudoOid(std::uint32_t oid) {
  return oid == qmdrv::kOidDirectXmitBytes || oid == qmdrv::kOidDirectRcvBytes;
}

bool TakesLinkMarker(std::uint32_t oid) {
  return oid == qmdrv::kOidGenLinkSpeed || oid == qmdrv::kOidGenMediaConnectStatus;
}

// An event handle that is closed on every path out of a request.
class Event {
 public:
  explicit Event(bool manualReset) : handle_(plat::CreateEventW(manualReset, false)) {}
  ~Event() {
    if (handle_) plat::CloseHandle(handle_);
  }
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

// One query, or one set, with a 4-byte payload.
int OidRequest(Direct_ADAPTER_INFO* adapter, std::uint32_t oid, std::uint32_t value) {
  std::uint8_t payload[4];
  PutU32(payload, value);
  return Direct_API_GetOID(HandleOf(adapter), oid, payload, 4, nullptr);
}

int SetRequest(Direct_ADAPTER_INFO* adapter, std::uint32_t oid, std::uint32_t value) {
  std::uint8_t payload[4];
  PutU32(payload, value);
  return Direct_API_SetOID(HandleOf(adapter), oid, payload, 4);
}

int DiagRequest(Direct_ADAPTER_INFO* adapter, std::uint32_t code) {
  if (!adapter) return 0;
  std::uint32_t oid = IsUsb(adapter) ? qmdrv::kOidUsbDiagMode : qmdrv::kOidPcieDiagMode;
  return OidRequest(adapter, oid, code);
}

}  // namespace

IoResult SendRequest(HANDLE device, std::uint32_t code, std::uint8_t* buffer, std::uint32_t length,
                     bool manualResetEvent) {
  Event event(manualResetEvent);
  plat::OVERLAPPED overlapped{};
  overlapped.hEvent = event.get();
  IoResult result;
  std::uint32_t bytes = 0;
  if (plat::DeviceIoControl(device, code, buffer, length, buffer, length, &bytes, &overlapped)) {
    result.kind = IoResult::kCompleted;
    result.bytes = bytes;
    return result;
  }
  std::uint32_t error = plat::GetLastError();
  if (error != winerr::kIoPending) {
    result.kind = IoResult::kFailedAtOnce;
    result.error = error;
    return result;
  }
  // The wait is bounded: a request that has not completed within the time
  // limit is cancelled and fails as a lost adapter (a wedged driver fails the
  // board; it must not freeze the line). The limit counts the time waited.
  const std::uint32_t limit = plat::RequestTimeLimitMs();
  std::uint32_t waited = 0;
  for (;;) {
    bytes = 0;
    const std::uint32_t slice = std::min(kWaitSliceMs, limit - waited);
    if (plat::GetOverlappedResultEx(device, &overlapped, &bytes, slice)) {
      result.kind = IoResult::kCompleted;
      result.bytes = bytes;
      return result;
    }
    error = plat::GetLastError();
    if (error == winerr::kIoIncomplete) continue;
    if (error == winerr::kWaitTimeout) {
      waited += slice;
      if (waited < limit) continue;
      error = winerr::kDeviceNotConnected;
    }
    // The buffer must outlive the request: cancel it before the caller frees it.
    plat::CancelIo(device);
    plat::SetLastError(error);
    result.kind = IoResult::kWaitFailed;
    result.error = error;
    result.bytes = bytes;
    return result;
  }
}

bool Query(const Direct_ADAPTER_INFO* adapter, std::uint32_t oid, std::uint8_t* payload, int length) {
  return Direct_API_GetOID(HandleOf(adapter), oid, payload, length, nullptr) == 1;
}

bool DiagOn(const Direct_ADAPTER_INFO* adapter, std::uint8_t payload[4]) {
  if (!adapter) return false;
  PutU32(payload, qmdrv::BuildDiagModeOnCode());
  std::uint32_t oid = IsUsb(adapter) ? qmdrv::kOidUsbDiagMode : qmdrv::kOidPcieDiagMode;
  return Query(adapter, oid, payload, 4);
}

bool DiagOn(const Direct_ADAPTER_INFO* adapter) {
  std::uint8_t payload[4];
  return DiagOn(adapter, payload);
}

}  // namespace linkprobe

using namespace linkprobe;

extern "C" {

int Direct_API_GetOID(HANDLE device, std::uint32_t oid, void* payload, int payloadLength,
                      std::uint32_t* bytesReturned) {
  if (device == INVALID_HANDLE_VALUE) return 0;
  if (payloadLength < 0 || (payloadLength > 0 && !payload)) return 0;
  const bool pseudo = IsPseudoOid(oid);
  // A pseudo OID is answered from the statistics record; nothing beyond it exists.
  if (pseudo && static_cast<std::size_t>(payloadLength) > qmdrv::kNdisStatisticsSize) return 0;

  const std::size_t length = pseudo ? kOidHeaderSize + qmdrv::kNdisStatisticsSize
                                    : kOidHeaderSize + static_cast<std::size_t>(payloadLength);
  std::vector<std::uint8_t> request(length, 0);
  PutU32(request.data(), pseudo ? qmdrv::kOidGenStatistics : oid);
  if (payloadLength > 0) std::memcpy(request.data() + kOidHeaderSize, payload, static_cast<std::size_t>(payloadLength));
  // The driver looks for 'y' in the first payload byte of the link queries; an
  // empty payload has no byte to mark.
  if (TakesLinkMarker(oid) && payloadLength > 0) request[kOidHeaderSize] = 'y';

  IoResult r = SendRequest(device, qmdrv::kIoctlQueryOid, request.data(), static_cast<std::uint32_t>(length), false);
  if (r.kind == IoResult::kFailedAtOnce) {
    if (r.error == winerr::kGenFailure) std::printf("0x1F: Driver retrun STATUS_UNSUCCESSFUL\n");
    return 0;
  }
  if (r.kind == IoResult::kWaitFailed) return 0;

  if (bytesReturned) *bytesReturned = r.bytes >= kOidHeaderSize ? r.bytes - kOidHeaderSize : 0;
  std::size_t from = kOidHeaderSize;
  std::size_t available = static_cast<std::size_t>(payloadLength);
  if (pseudo) {
    std::size_t offset = oid == qmdrv::kOidDirectXmitBytes ? qmdrv::kStatXmitBytesOffset : qmdrv::kStatRcvBytesOffset;
    from = kOidHeaderSize + offset;
    available = std::min(available, qmdrv::kNdisStatisticsSize - offset);
  }
  // An answer that stops short of the bytes the caller asked for is a failed
  // query: the rest of the buffer still holds the request, not an answer, and
  // must never reach the caller as register values.
  if (r.bytes < from + available) return 0;
  if (available > 0) std::memcpy(payload, request.data() + from, available);
  return 1;
}

int Direct_API_SetOID(HANDLE device, std::uint32_t oid, void* payload, int payloadLength) {
  if (device == INVALID_HANDLE_VALUE) return 0;
  if (payloadLength < 0 || (payloadLength > 0 && !payload)) return 0;
  const std::size_t length = kOidHeaderSize + static_cast<std::size_t>(payloadLength);
  std::vector<std::uint8_t> request(length, 0);
  PutU32(request.data(), oid);
  if (payloadLength > 0) std::memcpy(request.data() + kOidHeaderSize, payload, static_cast<std::size_t>(payloadLength));

  IoResult r = SendRequest(device, qmdrv::kIoctlSetOid, request.data(), static_cast<std::uint32_t>(length), false);
  if (r.kind != IoResult::kCompleted) {
    std::printf("%s: ErrorCode=%d\n", kSetOidName, static_cast<int>(r.error));
    plat::SetLastError(r.error);
    return 0;
  }
  return 1;
}

int Direct_API_EnableQLMDiag(Direct_ADAPTER_INFO* adapter) {
  return DiagRequest(adapter, qmdrv::BuildDiagModeOnCode());
}

int Direct_API_DisableQLMDiag(Direct_ADAPTER_INFO* adapter) {
  return DiagRequest(adapter, qmdrv::BuildDiagModeOffCode());
}

int Direct_IsUsbDevice(Direct_ADAPTER_INFO* adapter) {
  return OidRequest(adapter, qmdrv::kOidUsbDiagMode, qmdrv::BuildDiagModeOnCode());
}

int Direct_API_PHYDiagStart(Direct_ADAPTER_INFO* adapter) { return OidRequest(adapter, qmdrv::kOidPhyDiagStart, 0); }
int Direct_API_PHYDiagEnd(Direct_ADAPTER_INFO* adapter) { return OidRequest(adapter, qmdrv::kOidPhyDiagEnd, 0); }
int Direct_API_PHYAccessStart(Direct_ADAPTER_INFO* adapter) {
  return OidRequest(adapter, qmdrv::kOidPhyAccessStart, 0);
}
int Direct_API_PHYAccessEnd(Direct_ADAPTER_INFO* adapter) { return OidRequest(adapter, qmdrv::kOidPhyAccessEnd, 0); }
int Direct_API_ERIAccessStart(Direct_ADAPTER_INFO* adapter) {
  return OidRequest(adapter, qmdrv::kOidEriAccessStart, 0);
}
int Direct_API_ERIAccessEnd(Direct_ADAPTER_INFO* adapter) { return OidRequest(adapter, qmdrv::kOidEriAccessEnd, 0); }

int Direct_API_Usb_EnterPGMode(Direct_ADAPTER_INFO* adapter) {
  return SetRequest(adapter, qmdrv::kOidUsbEnterPgMode, 0);
}
int Direct_API_Usb_LeavePGMode(Direct_ADAPTER_INFO* adapter) {
  return SetRequest(adapter, qmdrv::kOidUsbLeavePgMode, 0);
}

int Direct_API_UsbExtDbgFlag(Direct_ADAPTER_INFO* adapter, std::uint32_t value) {
  return SetRequest(adapter, qmdrv::kOidUsbExtDbgFlag, value);
}

}  // extern "C"

// Device objects and I/O control, shaped after the Windows calls the adapter
// library makes (CreateFileW, DeviceIoControl with an OVERLAPPED record,
// GetOverlappedResult, CancelIo, CloseHandle), over a replaceable backend.
//
// Semantics kept from Windows because callers rely on them:
//  - one buffer in and out; a request completes with a byte count, fails at
//    once with an error code, or is pending (error 997) until a wait or cancel;
//  - the answer of a pending request is written into the output buffer only by
//    the wait that completes it; a cancelled request never writes anywhere;
//  - adapters open exclusively; handles are never 0 nor INVALID_HANDLE_VALUE;
//  - a device that goes away fails requests and waits, it never hangs them.
// Nothing here takes a lock shared between handles.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/win_types.h"

namespace plat {

struct OVERLAPPED {
  HANDLE hEvent = nullptr;
  // Where the pending request's answer goes when a wait completes it.
  void* pendingOutput = nullptr;
  std::uint32_t pendingOutputLength = 0;
};

std::uint32_t GetLastError();
void SetLastError(std::uint32_t code);

// Events exist so the callers read like the Windows code they mirror; waits are
// made on the device itself.
HANDLE CreateEventW(bool manualReset, bool initialState);

// Opens "\\.\NAME" (or "\\?\NAME", or a bare NAME) as the device object NAME.
// Returns INVALID_HANDLE_VALUE with the last error set on failure.
HANDLE CreateFileW(const char16_t* path);

bool CloseHandle(HANDLE h);

bool DeviceIoControl(HANDLE device, std::uint32_t code, const void* in, std::uint32_t inLength, void* out,
                     std::uint32_t outLength, std::uint32_t* bytesReturned, OVERLAPPED* overlapped);

bool GetOverlappedResult(HANDLE device, OVERLAPPED* overlapped, std::uint32_t* bytesTransferred, bool wait);
// As GetOverlappedResultEx: waits at most `milliseconds` (real time, as the
// Windows wait does); a request still outstanding then fails the call with
// error 258 (WAIT_TIMEOUT) and stays outstanding. The CancelIo that follows a
// time-out waits a moment for the cancellation; a request that does not
// complete even then leaves the device object unusable (its requests fail
// with 1167, as a device that went away).
bool GetOverlappedResultEx(HANDLE device, OVERLAPPED* overlapped, std::uint32_t* bytesTransferred,
                           std::uint32_t milliseconds);

// How long a driver request may stay pending before it is given up: 30 s,
// or $QM_REQUEST_TIMEOUT_MS (tests lower it).
std::uint32_t RequestTimeLimitMs();

bool CancelIo(HANDLE device);

// ---- backend seam -------------------------------------------------------

struct IoOutcome {
  bool pending = false;        // the request will complete through Wait()
  std::uint32_t status = 0;    // Windows error code; 0 = success
  std::uint32_t bytes = 0;     // byte count on success
};

// One open device object. Used by one thread at a time, like a Windows handle
// that the caller does not share.
class DeviceConnection {
 public:
  virtual ~DeviceConnection() = default;
  // Sends the request. A completed request has written its answer (at most
  // outLength bytes) into `out`; a pending one writes it during Wait().
  virtual IoOutcome Submit(std::uint32_t code, const std::uint8_t* in, std::uint32_t inLength, std::uint8_t* out,
                           std::uint32_t outLength) = 0;
  // Waits for the outstanding request and writes its answer into `out`.
  virtual IoOutcome Wait(std::uint8_t* out, std::uint32_t outLength) = 0;
  // Cancels the outstanding request; its answer is discarded.
  virtual void Cancel() = 0;
  // Wait with a bound in milliseconds: *timedOut set (and nothing taken) when
  // the request is still outstanding then. Backends without a bound wait.
  virtual IoOutcome WaitFor(std::uint8_t* out, std::uint32_t outLength, std::uint32_t milliseconds, bool* timedOut) {
    (void)milliseconds;
    *timedOut = false;
    return Wait(out, outLength);
  }
  // Cancels a request that outlived its time limit; one that does not
  // complete within a moment breaks the connection.
  virtual void Abandon() { Cancel(); }
};

class DeviceBackend {
 public:
  virtual ~DeviceBackend() = default;
  // `name` is the object name without any "\\.\" prefix. Sets *error on failure.
  virtual std::unique_ptr<DeviceConnection> Open(std::u16string_view name, std::uint32_t* error) = 0;
};

// The backend that reaches the simulated driver through the sockets in the
// device directory.
DeviceBackend& SocketBackend();
// Replaces the backend for tests; nullptr restores the socket backend.
void SetDeviceBackend(DeviceBackend* backend);

// Folder that holds the device objects: $QM_DEVICE_DIR, else "/tmp/qm-device".
std::string DeviceDirectory();

}  // namespace plat

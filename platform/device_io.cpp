#include "platform/device_io.h"
#include "platform/process.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

#include "platform/system.h"
#include "platform/utf16.h"
#include "platform/wire.h"

namespace plat {
namespace {

thread_local std::uint32_t t_lastError = 0;

// Every handle points at one of these; the magic tells events from devices and
// catches handles that were never ours.
struct KernelObject {
  static constexpr std::uint32_t kEventMagic = 0x45564E54;   // "EVNT"
  static constexpr std::uint32_t kDeviceMagic = 0x44455643;  // "DEVC"
  explicit KernelObject(std::uint32_t m) : magic(m) {}
  virtual ~KernelObject() { magic = 0; }
  std::uint32_t magic;
};

struct EventObject : KernelObject {
  EventObject() : KernelObject(kEventMagic) {}
};

struct DeviceObject : KernelObject {
  DeviceObject() : KernelObject(kDeviceMagic) {}
  std::unique_ptr<DeviceConnection> connection;
  bool outstanding = false;
  bool timedOut = false;  // the outstanding request outlived a bounded wait
};

DeviceObject* AsDevice(HANDLE h) {
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return nullptr;
  auto* obj = static_cast<KernelObject*>(h);
  if (obj->magic != KernelObject::kDeviceMagic) return nullptr;
  return static_cast<DeviceObject*>(obj);
}

// ---- socket backend -----------------------------------------------------

class SocketConnection final : public DeviceConnection {
 public:
  explicit SocketConnection(int fd) : fd_(fd), reader_(fd) {}
  ~SocketConnection() override {
    // Hands the adapter back before the socket goes, so that it can be opened
    // again as soon as this returns. Whatever is still in flight is dropped.
    wire::Header h;
    h.kind = wire::kClose;
    if (wire::WriteFrame(fd_, h, nullptr)) {
      wire::Header reply;
      const std::uint8_t* data = nullptr;
      while (NextFrame(&reply, &data) && reply.kind != wire::kClosed) {
      }
    }
    ::close(fd_);
  }

  IoOutcome Submit(std::uint32_t code, const std::uint8_t* in, std::uint32_t inLength, std::uint8_t* out,
                   std::uint32_t outLength) override {
    wire::Header h;
    h.kind = wire::kIoctl;
    h.code = code;
    h.length = inLength;
    h.clockUs = ClockMicroseconds();
    h.status = VirtualClock() ? 0 : wire::kClockHost;
    if (inLength > wire::kMaxData) return {false, winerr::kInvalidParameter, 0};
    request_ = in;
    requestLength_ = inLength;
    if (!wire::WriteFrame(fd_, h, in)) return Gone();
    wire::Header reply;
    const std::uint8_t* data = nullptr;
    if (!NextFrame(&reply, &data)) return Gone();
    if (reply.kind == wire::kPending) {
      if (reply.length != 0) return Gone();
      return {true, winerr::kIoPending, 0};
    }
    return Done(reply, data, out, outLength);
  }

  IoOutcome Wait(std::uint8_t* out, std::uint32_t outLength) override {
    wire::Header reply;
    const std::uint8_t* data = nullptr;
    if (!NextFrame(&reply, &data)) return Gone();
    return Done(reply, data, out, outLength);
  }

  IoOutcome WaitFor(std::uint8_t* out, std::uint32_t outLength, std::uint32_t milliseconds, bool* timedOut) override {
    *timedOut = !Readable(milliseconds);
    if (*timedOut) return {true, winerr::kWaitTimeout, 0};
    return Wait(out, outLength);
  }

  void Abandon() override {
    wire::Header h;
    h.kind = wire::kCancel;
    if (wire::WriteFrame(fd_, h, nullptr) && Readable(kCancelGraceMs)) {
      wire::Header reply;
      const std::uint8_t* data = nullptr;
      if (NextFrame(&reply, &data)) return;
    }
    // The driver keeps the request: the connection is given up, and with it
    // the request (the driver drops what a closed connection asked for).
    ::shutdown(fd_, SHUT_RDWR);
  }

  void Cancel() override {
    wire::Header h;
    h.kind = wire::kCancel;
    if (!wire::WriteFrame(fd_, h, nullptr)) return;
    // The completion (cancelled or not) still arrives; swallow it so the
    // stream stays in step and nothing reaches the caller's buffer.
    wire::Header reply;
    const std::uint8_t* data = nullptr;
    NextFrame(&reply, &data);
  }

 private:
  static constexpr int kCancelGraceMs = 200;

  IoOutcome Gone() { return {false, winerr::kDeviceNotConnected, 0}; }

  // A frame (or the end of the connection) can be read within `ms`.
  bool Readable(std::uint32_t ms) {
    if (reader_.Buffered()) return true;
    pollfd p{fd_, POLLIN, 0};
    for (;;) {
      const int r = ::poll(&p, 1, static_cast<int>(std::min<std::uint32_t>(ms, 0x7FFFFFFF)));
      if (r < 0 && errno == EINTR) continue;
      return r != 0;
    }
  }

  bool NextFrame(wire::Header* h, const std::uint8_t** data) { return reader_.Next(h, data); }

  IoOutcome Done(const wire::Header& reply, const std::uint8_t* data, std::uint8_t* out, std::uint32_t outLength) {
    if (reply.kind != wire::kDone) return Gone();
    if (reply.code > reply.length) return Gone();
    CatchUpClock(reply.clockUs);
    const std::uint32_t answerLength = reply.length - reply.code;
    if (reply.status == 0 && reply.code) Scatter(data + answerLength, reply.code);
    request_ = nullptr;
    requestLength_ = 0;
    if (reply.status != 0) return {false, reply.status, 0};
    // As the I/O manager does for a buffered request: only the byte count the
    // driver reports reaches the caller's buffer, never more than it holds;
    // the rest of the buffer keeps what the caller put there.
    std::uint32_t bytes = std::min({reply.bytes, answerLength, outLength});
    if (bytes) std::memcpy(out, data, bytes);
    return {false, 0, bytes};
  }

  // Writes each scatter entry to the buffer address that the request holds at
  // the entry's offset, never more than kScatterMax bytes per buffer; entries
  // that do not fit the list or the request are ignored.
  void Scatter(const std::uint8_t* list, std::uint32_t size) {
    std::uint32_t at = 0;
    while (size - at >= wire::kScatterEntryHeader) {
      const std::uint32_t offset = wire::GetU32(list + at);
      const std::uint32_t length = wire::GetU32(list + at + 4);
      at += wire::kScatterEntryHeader;
      if (length > size - at) return;
      const std::uint8_t* bytes = list + at;
      at += length;
      if (length > wire::kScatterMax || !request_ || offset > requestLength_ || requestLength_ - offset < 8) continue;
      std::uint64_t address = 0;
      for (int i = 7; i >= 0; --i) address = address << 8 | request_[offset + static_cast<std::uint32_t>(i)];
      if (address == 0 || length == 0) continue;
      std::memcpy(reinterpret_cast<void*>(static_cast<std::uintptr_t>(address)), bytes, length);
    }
  }

  int fd_;
  wire::FrameReader reader_;
  // The request in flight as the caller sent it (valid until it completes).
  const std::uint8_t* request_ = nullptr;
  std::uint32_t requestLength_ = 0;
};

class SocketDeviceBackend final : public DeviceBackend {
 public:
  std::unique_ptr<DeviceConnection> Open(std::u16string_view name, std::uint32_t* error) override {
    std::string path = DeviceDirectory() + "/" + Utf16ToUtf8(name);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (name.empty() || path.size() >= sizeof addr.sun_path || name.find(u'/') != std::u16string_view::npos) {
      *error = winerr::kFileNotFound;
      return nullptr;
    }
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      *error = winerr::kNotEnoughMemory;
      return nullptr;
    }
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(fd);
      *error = winerr::kFileNotFound;
      return nullptr;
    }
    wire::Header h;
    h.kind = wire::kOpen;
    wire::Header reply;
    if (!wire::WriteFrame(fd, h, nullptr) || !wire::ReadHeader(fd, &reply) || reply.kind != wire::kOpened ||
        reply.length != 0) {
      ::close(fd);
      *error = winerr::kFileNotFound;
      return nullptr;
    }
    if (reply.status != 0) {
      ::close(fd);
      *error = reply.status;
      return nullptr;
    }
    return std::make_unique<SocketConnection>(fd);
  }
};

std::atomic<DeviceBackend*> g_backend{nullptr};

DeviceBackend& Backend() {
  DeviceBackend* b = g_backend.load(std::memory_order_acquire);
  return b ? *b : SocketBackend();
}

std::u16string_view StripDevicePrefix(std::u16string_view path) {
  for (std::u16string_view prefix : {std::u16string_view(u"\\\\.\\"), std::u16string_view(u"\\\\?\\"),
                                     std::u16string_view(u"\\Device\\")}) {
    if (path.substr(0, prefix.size()) != prefix) continue;
    path.remove_prefix(prefix.size());
    // Win32 path parsing folds the doubled separator of "\\.\\NAME" (the form
    // device discovery writes) into one.
    if (prefix[2] == u'.') {
      while (!path.empty() && path.front() == u'\\') path.remove_prefix(1);
    }
    return path;
  }
  return path;
}

}  // namespace

std::uint32_t GetLastError() { return t_lastError; }
void SetLastError(std::uint32_t code) { t_lastError = code; }

DeviceBackend& SocketBackend() {
  static SocketDeviceBackend backend;
  return backend;
}

void SetDeviceBackend(DeviceBackend* backend) { g_backend.store(backend, std::memory_order_release); }

std::string DeviceDirectory() {
  const char* dir = std::getenv("QM_DEVICE_DIR");
  return (dir && *dir) ? std::string(dir) : std::string("/tmp/qm-device");
}

HANDLE CreateEventW(bool, bool) { return new EventObject(); }

HANDLE CreateFileW(const char16_t* path) {
  if (!path) {
    SetLastError(winerr::kInvalidParameter);
    return INVALID_HANDLE_VALUE;
  }
  std::u16string_view name = StripDevicePrefix(std::u16string_view(path, U16Length(path, 32768)));
  std::uint32_t error = winerr::kFileNotFound;
  std::unique_ptr<DeviceConnection> conn = Backend().Open(name, &error);
  if (!conn) {
    SetLastError(error ? error : winerr::kFileNotFound);
    return INVALID_HANDLE_VALUE;
  }
  auto* dev = new DeviceObject();
  dev->connection = std::move(conn);
  return dev;
}

bool CloseHandle(HANDLE h) {
  if (h == nullptr || h == INVALID_HANDLE_VALUE) {
    SetLastError(winerr::kInvalidHandle);
    return false;
  }
  if (detail::CloseProcessHandle(h)) return true;
  auto* obj = static_cast<KernelObject*>(h);
  if (obj->magic != KernelObject::kEventMagic && obj->magic != KernelObject::kDeviceMagic) {
    SetLastError(winerr::kInvalidHandle);
    return false;
  }
  if (auto* dev = AsDevice(h); dev && dev->outstanding) dev->connection->Cancel();
  delete obj;
  return true;
}

bool DeviceIoControl(HANDLE device, std::uint32_t code, const void* in, std::uint32_t inLength, void* out,
                     std::uint32_t outLength, std::uint32_t* bytesReturned, OVERLAPPED* overlapped) {
  DeviceObject* dev = AsDevice(device);
  if (!dev) {
    SetLastError(winerr::kInvalidHandle);
    return false;
  }
  if (dev->outstanding) dev->connection->Cancel();  // a caller that forgot its last request
  dev->outstanding = false;
  if (bytesReturned) *bytesReturned = 0;
  IoOutcome r = dev->connection->Submit(code, static_cast<const std::uint8_t*>(in), in ? inLength : 0,
                                        static_cast<std::uint8_t*>(out), out ? outLength : 0);
  if (r.pending) {
    if (!overlapped) {
      // A synchronous caller waits here.
      r = dev->connection->Wait(static_cast<std::uint8_t*>(out), out ? outLength : 0);
    } else {
      dev->outstanding = true;
      overlapped->pendingOutput = out;
      overlapped->pendingOutputLength = out ? outLength : 0;
      SetLastError(winerr::kIoPending);
      return false;
    }
  }
  if (r.status != 0) {
    SetLastError(r.status);
    return false;
  }
  if (bytesReturned) *bytesReturned = r.bytes;
  return true;
}

namespace {

// The outstanding request's answer: waits for it (for ever, or `milliseconds`
// when `limited`); a wait that runs out leaves the request outstanding.
bool CompleteRequest(HANDLE device, OVERLAPPED* overlapped, std::uint32_t* bytesTransferred, bool wait,
                     bool limited, std::uint32_t milliseconds) {
  DeviceObject* dev = AsDevice(device);
  if (!dev || !overlapped) {
    SetLastError(winerr::kInvalidHandle);
    return false;
  }
  if (bytesTransferred) *bytesTransferred = 0;
  if (!dev->outstanding) {
    SetLastError(winerr::kInvalidParameter);
    return false;
  }
  if (!wait) {
    SetLastError(winerr::kIoIncomplete);
    return false;
  }
  auto* out = static_cast<std::uint8_t*>(overlapped->pendingOutput);
  const std::uint32_t outLength = overlapped->pendingOutputLength;
  IoOutcome r;
  if (limited) {
    bool timedOut = false;
    r = dev->connection->WaitFor(out, outLength, milliseconds, &timedOut);
    if (timedOut) {
      dev->timedOut = true;
      SetLastError(winerr::kWaitTimeout);
      return false;
    }
  } else {
    r = dev->connection->Wait(out, outLength);
  }
  dev->outstanding = false;
  dev->timedOut = false;
  overlapped->pendingOutput = nullptr;
  overlapped->pendingOutputLength = 0;
  if (r.status != 0) {
    SetLastError(r.status);
    return false;
  }
  if (bytesTransferred) *bytesTransferred = r.bytes;
  return true;
}

}  // namespace

bool GetOverlappedResult(HANDLE device, OVERLAPPED* overlapped, std::uint32_t* bytesTransferred, bool wait) {
  return CompleteRequest(device, overlapped, bytesTransferred, wait, false, 0);
}

bool GetOverlappedResultEx(HANDLE device, OVERLAPPED* overlapped, std::uint32_t* bytesTransferred,
                           std::uint32_t milliseconds) {
  return CompleteRequest(device, overlapped, bytesTransferred, true, true, milliseconds);
}

bool CancelIo(HANDLE device) {
  DeviceObject* dev = AsDevice(device);
  if (!dev) {
    SetLastError(winerr::kInvalidHandle);
    return false;
  }
  if (dev->outstanding) {
    if (dev->timedOut) dev->connection->Abandon();
    else dev->connection->Cancel();
  }
  dev->outstanding = false;
  dev->timedOut = false;
  return true;
}

std::uint32_t RequestTimeLimitMs() {
  if (const char* env = std::getenv("QM_REQUEST_TIMEOUT_MS"); env && *env) {
    char* end = nullptr;
    const unsigned long v = std::strtoul(env, &end, 10);
    if (end && *end == '\0' && v > 0 && v <= 3600000) return static_cast<std::uint32_t>(v);
  }
  return 30000;
}

}  // namespace plat

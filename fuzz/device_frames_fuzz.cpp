// Device-client frames: a device object whose driver end sends the input as
// its frames. The platform's device I/O opens it, sends requests, waits,
// cancels and closes through whatever comes back; the frame reader that both
// ends use also reads the input on its own.
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/device_io.h"
#include "platform/wire.h"

namespace {

constexpr std::size_t kMaxInput = 64 * 1024;  // stays below the socket buffers

int Listener() {
  static const int fd = [] {
    const std::string dir = qmfuzz::ScratchDir() + "/dev";
    ::mkdir(dir.c_str(), 0755);
    ::setenv("QM_DEVICE_DIR", dir.c_str(), 1);
    const std::string path = dir + "/FuzzCard";
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ::unlink(path.c_str());
    if (s < 0 || ::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(s, 4) != 0) {
      __builtin_trap();
    }
    return s;
  }();
  return fd;
}

// Sends the bytes, or as many as the peer takes.
void SendAll(int fd, const std::uint8_t* data, std::size_t size) {
  std::size_t sent = 0;
  while (sent < size) {
    ssize_t n = ::send(fd, data + sent, size - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
}

// Sends the bytes as the driver's side of one connection, then drains what
// the client sends until it closes.
void Serve(int listener, const std::uint8_t* data, std::size_t size) {
  int c = ::accept(listener, nullptr, nullptr);
  if (c < 0) return;
  SendAll(c, data, size);
  ::shutdown(c, SHUT_WR);
  char sink[256];
  while (::recv(c, sink, sizeof sink, 0) > 0) {
  }
  ::close(c);
}

void ReadFramesAlone(const std::uint8_t* data, std::size_t size) {
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return;
  SendAll(pair[1], data, size);
  ::close(pair[1]);
  // The reading that does not wait, as the driver's loops read, first; then
  // the waiting one must take the same frames from the same bytes.
  std::vector<std::pair<wire::Header, std::vector<std::uint8_t>>> taken;
  {
    wire::FrameReader reader(pair[0]);
    for (;;) {
      wire::Header h;
      const std::uint8_t* frame = nullptr;
      const auto take = reader.TakeBuffered(&h, &frame);
      if (take == wire::FrameReader::Take::kFrame) {
        if (h.length > wire::kMaxData) __builtin_trap();
        taken.emplace_back(h, std::vector<std::uint8_t>(frame, frame + h.length));
        continue;
      }
      if (take == wire::FrameReader::Take::kBroken) break;
      bool drained = false;
      if (reader.ReceiveSome(&drained) <= 0) break;
    }
    ::close(pair[0]);
  }
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return;
  std::thread writer([&] {
    SendAll(pair[1], data, size);
    ::close(pair[1]);
  });
  wire::FrameReader reader(pair[0]);
  wire::Header h;
  const std::uint8_t* frame = nullptr;
  std::size_t index = 0;
  while (reader.Next(&h, &frame)) {
    if (h.length > wire::kMaxData) __builtin_trap();
    if (index >= taken.size() || taken[index].first.kind != h.kind ||
        taken[index].second != std::vector<std::uint8_t>(frame, frame + h.length))
      __builtin_trap();
    ++index;
  }
  if (index != taken.size()) __builtin_trap();
  writer.join();
  ::close(pair[0]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > kMaxInput) return 0;
  ReadFramesAlone(data, size);
  const int listener = Listener();
  std::thread driver(Serve, listener, data, size);
  HANDLE h = plat::CreateFileW(u"\\\\.\\FuzzCard");
  if (h != INVALID_HANDLE_VALUE) {
    std::uint8_t buffer[64];
    for (int round = 0; round < 4; ++round) {
      std::memset(buffer, 0xA5, sizeof buffer);
      plat::OVERLAPPED ov;
      std::uint32_t bytes = 0;
      bool ok = plat::DeviceIoControl(h, 0x12C818, buffer, sizeof buffer, buffer, sizeof buffer, &bytes, &ov);
      if (!ok && plat::GetLastError() == winerr::kIoPending) {
        if (round == 2) {
          plat::CancelIo(h);
        } else {
          ok = plat::GetOverlappedResult(h, &ov, &bytes, true);
        }
      }
      if (ok && bytes > sizeof buffer) __builtin_trap();
    }
    plat::CloseHandle(h);
  }
  driver.join();
  return 0;
}

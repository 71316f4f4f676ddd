// The frame format spoken between the device I/O layer and the simulated driver
// over a device object's Unix-domain socket. Both sides include this header, so
// the format has one definition.
//
// Every frame is a 28-byte little-endian header followed by `length` bytes.
//
//   client -> driver                       driver -> client
//   kOpen    (no data)                     kOpened  status = 0 or a Windows error
//   kIoctl   code, data = request buffer   kDone    status, bytes = byte count,
//                                                   data = answer (<= request size)
//                                          kPending the request completes later
//                                                   with a kDone frame
//   kCancel  (no data)                     kDone    status 995 for a held request
//   kClose   (no data)                     kClosed  the device is free again
//
// Scatter list (stands in for the kernel writing into the caller's memory): a
// kDone frame whose `code` is nonzero ends with that many bytes of entries
// {u32 offset, u32 length, length bytes}, after the answer. `offset` names an
// 8-byte buffer address inside the request as the client sent it; the client
// copies the entry's bytes to that address (a null address is skipped). An
// entry never holds more than kScatterMax bytes.
//
// Clock: a kIoctl frame carries the caller's clock in microseconds
// (plat::ClockMicroseconds; 0: none), and the adapter's model moves its own
// clock on to it when it is later; the kDone frame carries the model's clock
// back, so that on the virtual clock the caller's waits age the part and the
// part's time ages the caller (plat::CatchUpClock). A kIoctl frame's `status`
// says which clock the caller's is: kClockHost for the host's monotonic clock
// (the real clock; the part then keeps the host's time), 0 for the virtual one.
//
// A connection carries at most one outstanding request. A closed connection
// means the device is gone: the client fails the request and every wait.
// Closing a handle waits for kClosed, so that the adapter can be opened again
// at once, as after CloseHandle on Windows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace wire {

enum Kind : std::uint32_t {
  kOpen = 1,
  kIoctl = 2,
  kCancel = 3,
  kClose = 4,
  kOpened = 0x81,
  kDone = 0x82,
  kPending = 0x83,
  kClosed = 0x84,
};

inline constexpr std::size_t kHeaderSize = 28;
// `status` of a kIoctl frame whose clock is the host's.
inline constexpr std::uint32_t kClockHost = 1;
// The largest buffer any request of the suite sends (adapter information V2 is
// 1,632 bytes, a register block 4,110); anything beyond this is a broken peer.
inline constexpr std::uint32_t kMaxData = 64 * 1024;

inline constexpr std::uint32_t kScatterMax = 2000;
inline constexpr std::size_t kScatterEntryHeader = 8;

struct Header {
  std::uint32_t kind = 0;
  std::uint32_t code = 0;    // I/O control code of a kIoctl frame; scatter bytes of a kDone frame
  std::uint32_t status = 0;  // Windows error code of a reply; 0 = success
  std::uint32_t bytes = 0;   // driver byte count of a kDone frame
  std::uint32_t length = 0;  // data bytes that follow the header
  std::uint64_t clockUs = 0; // the caller's clock (kIoctl), the model's (kDone)
};

inline void PutU32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
  p[2] = static_cast<std::uint8_t>(v >> 16);
  p[3] = static_cast<std::uint8_t>(v >> 24);
}
inline std::uint32_t GetU32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

inline void Encode(const Header& h, std::uint8_t out[kHeaderSize]) {
  PutU32(out + 0, h.kind);
  PutU32(out + 4, h.code);
  PutU32(out + 8, h.status);
  PutU32(out + 12, h.bytes);
  PutU32(out + 16, h.length);
  PutU32(out + 20, static_cast<std::uint32_t>(h.clockUs));
  PutU32(out + 24, static_cast<std::uint32_t>(h.clockUs >> 32));
}
inline Header Decode(const std::uint8_t in[kHeaderSize]) {
  Header h;
  h.kind = GetU32(in + 0);
  h.code = GetU32(in + 4);
  h.status = GetU32(in + 8);
  h.bytes = GetU32(in + 12);
  h.length = GetU32(in + 16);
  h.clockUs = static_cast<std::uint64_t>(GetU32(in + 24)) << 32 | GetU32(in + 20);
  return h;
}

// Blocking helpers on a connected stream socket. They retry on EINTR and short
// transfers, and return false when the peer is gone.
bool WriteFrame(int fd, const Header& h, const void* data);
bool WriteAll(int fd, const void* data, std::size_t len);
bool ReadExact(int fd, void* buf, std::size_t len);
// Reads one header and validates its length against kMaxData.
bool ReadHeader(int fd, Header* h);

// Reads whole frames through one buffer, so a frame (header and data) usually
// costs one recv(2) instead of two. Both ends of a connection use it.
class FrameReader {
 public:
  explicit FrameReader(int fd);
  // The next frame; `data` points into the reader's buffer and stays valid
  // until the next call. False when the peer is gone or sends a broken frame.
  bool Next(Header* h, const std::uint8_t** data);
  // Bytes received and not yet taken by Next.
  bool Buffered() const { return end_ > pos_; }

  // Without blocking, for a server that serves many connections from one
  // thread. TakeBuffered: the next frame when the buffer holds it whole.
  enum class Take { kFrame, kMore, kBroken };
  Take TakeBuffered(Header* h, const std::uint8_t** data);
  // One recv(2) that does not wait, into the room after the buffered bytes:
  // the bytes received, 0 when the peer is gone, -1 with errno (EAGAIN: none
  // waiting). `drained`: whether the socket had no more than that to give.
  long ReceiveSome(bool* drained);

 private:
  bool Fill(std::size_t need);
  void Compact();  // moves the bytes not yet taken to the buffer's start

  int fd_;
  std::vector<std::uint8_t> buf_;
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
};

}  // namespace wire

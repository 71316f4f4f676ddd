#include "platform/wire.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

namespace wire {

bool WriteFrame(int fd, const Header& h, const void* data) {
  std::uint8_t head[kHeaderSize];
  Encode(h, head);
  iovec iov[2];
  iov[0].iov_base = head;
  iov[0].iov_len = kHeaderSize;
  iov[1].iov_base = const_cast<void*>(data);
  iov[1].iov_len = data ? h.length : 0;
  int count = (data && h.length) ? 2 : 1;
  std::size_t total = kHeaderSize + (count == 2 ? h.length : 0);
  std::size_t sent = 0;
  while (sent < total) {
    msghdr msg{};
    // Skip what has already gone out.
    iovec rest[2];
    int n = 0;
    std::size_t skip = sent;
    for (int i = 0; i < count; ++i) {
      if (skip >= iov[i].iov_len) {
        skip -= iov[i].iov_len;
        continue;
      }
      rest[n].iov_base = static_cast<std::uint8_t*>(iov[i].iov_base) + skip;
      rest[n].iov_len = iov[i].iov_len - skip;
      skip = 0;
      ++n;
    }
    msg.msg_iov = rest;
    msg.msg_iovlen = static_cast<std::size_t>(n);
    ssize_t r = ::sendmsg(fd, &msg, MSG_NOSIGNAL);
    if (r < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    sent += static_cast<std::size_t>(r);
  }
  return true;
}

bool WriteAll(int fd, const void* data, std::size_t len) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  while (len > 0) {
    const ssize_t r = ::send(fd, p, len, MSG_NOSIGNAL);
    if (r < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (r == 0) return false;
    p += r;
    len -= static_cast<std::size_t>(r);
  }
  return true;
}

bool ReadExact(int fd, void* buf, std::size_t len) {
  auto* p = static_cast<std::uint8_t*>(buf);
  while (len > 0) {
    ssize_t r = ::recv(fd, p, len, 0);
    if (r < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (r == 0) return false;
    p += r;
    len -= static_cast<std::size_t>(r);
  }
  return true;
}

bool ReadHeader(int fd, Header* h) {
  std::uint8_t head[kHeaderSize];
  if (!ReadExact(fd, head, kHeaderSize)) return false;
  *h = Decode(head);
  return h->length <= kMaxData;
}

FrameReader::FrameReader(int fd) : fd_(fd), buf_(kHeaderSize + kMaxData) {}

bool FrameReader::Next(Header* h, const std::uint8_t** data) {
  for (;;) {
    switch (TakeBuffered(h, data)) {
      case Take::kFrame:
        return true;
      case Take::kBroken:  // a broken peer
        return false;
      case Take::kMore:
        if (!Fill(end_ - pos_ + 1)) return false;
        break;
    }
  }
}

FrameReader::Take FrameReader::TakeBuffered(Header* h, const std::uint8_t** data) {
  if (end_ - pos_ < kHeaderSize) return Take::kMore;
  *h = Decode(&buf_[pos_]);
  if (h->length > kMaxData) return Take::kBroken;
  if (end_ - pos_ < kHeaderSize + h->length) return Take::kMore;
  *data = &buf_[pos_ + kHeaderSize];
  pos_ += kHeaderSize + h->length;
  return Take::kFrame;
}

long FrameReader::ReceiveSome(bool* drained) {
  Compact();
  const std::size_t room = buf_.size() - end_;
  ssize_t n = ::recv(fd_, buf_.data() + end_, room, MSG_DONTWAIT);
  // The buffer holds a whole frame of the largest size, so a frame is never
  // cut off for want of room; a full buffer only means more may be waiting.
  if (n > 0) end_ += static_cast<std::size_t>(n);
  *drained = n < 0 || static_cast<std::size_t>(n) < room;
  return static_cast<long>(n);
}

void FrameReader::Compact() {
  if (pos_ == 0) return;
  std::memmove(buf_.data(), buf_.data() + pos_, end_ - pos_);
  end_ -= pos_;
  pos_ = 0;
}

bool FrameReader::Fill(std::size_t need) {
  if (end_ - pos_ >= need) return true;
  Compact();
  while (end_ < need) {
    // The wait is poll(2)'s, not recv(2)'s: a thread asleep in recv on a Unix
    // socket is woken each time the peer takes in what the thread sent (the
    // socket's room to write comes back), only to sleep again, and that is a
    // second wake-up for every request; poll sleeps until there is something
    // to read.
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, -1) < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    ssize_t n = ::recv(fd_, buf_.data() + end_, buf_.size() - end_, MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (n <= 0) return false;
    end_ += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace wire

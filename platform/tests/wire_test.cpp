// The frame reader both ends of a device connection use: its waiting read and
// the read that does not wait must take the same frames from the same bytes,
// and a reader waiting for an answer is woken by the answer alone.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/wire.h"

namespace {

struct Frame {
  std::uint32_t kind;
  std::vector<std::uint8_t> data;
};

std::vector<std::uint8_t> Encoded(const std::vector<Frame>& frames) {
  std::vector<std::uint8_t> out;
  for (const Frame& f : frames) {
    wire::Header h;
    h.kind = f.kind;
    h.length = static_cast<std::uint32_t>(f.data.size());
    std::uint8_t head[wire::kHeaderSize];
    wire::Encode(h, head);
    out.insert(out.end(), head, head + wire::kHeaderSize);
    out.insert(out.end(), f.data.begin(), f.data.end());
  }
  return out;
}

struct Pair {
  Pair() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fd), 0); }
  ~Pair() {
    for (int f : fd)
      if (f >= 0) ::close(f);
  }
  void Send(const std::uint8_t* p, std::size_t n) const { ASSERT_EQ(::send(fd[1], p, n, MSG_NOSIGNAL), static_cast<ssize_t>(n)); }
  void CloseWriter() {
    ::close(fd[1]);
    fd[1] = -1;
  }
  int fd[2] = {-1, -1};
};

// The frames TakeBuffered and ReceiveSome give for `bytes` sent in pieces of
// `piece` bytes, and how the reading ended: "gone" (the peer closed), "broken"
// (a length past the bound) or "waiting" (a frame not yet whole).
std::string ReadWithoutWaiting(const std::vector<std::uint8_t>& bytes, std::size_t piece, bool closeAfter,
                               std::vector<Frame>* frames) {
  Pair p;
  wire::FrameReader reader(p.fd[0]);
  std::size_t sent = 0;
  for (;;) {
    wire::Header h;
    const std::uint8_t* data = nullptr;
    const auto take = reader.TakeBuffered(&h, &data);
    if (take == wire::FrameReader::Take::kFrame) {
      frames->push_back({h.kind, std::vector<std::uint8_t>(data, data + h.length)});
      continue;
    }
    if (take == wire::FrameReader::Take::kBroken) return "broken";
    bool drained = false;
    const long n = reader.ReceiveSome(&drained);
    if (n > 0) continue;
    if (n == 0) return "gone";
    if (errno != EAGAIN && errno != EWOULDBLOCK) return "error";
    if (!drained) return "not drained on EAGAIN";
    if (sent < bytes.size()) {
      const std::size_t n2 = std::min(piece, bytes.size() - sent);
      p.Send(bytes.data() + sent, n2);
      sent += n2;
    } else if (closeAfter) {
      p.CloseWriter();
    } else {
      return "waiting";
    }
  }
}

TEST(FrameReader, ReadingWithoutWaitingTakesTheFramesNextTakes) {
  const std::vector<std::uint8_t> big(wire::kMaxData, 0x5A);
  const std::vector<Frame> frames = {{wire::kOpen, {}}, {wire::kIoctl, {1, 2, 3, 4, 5}}, {wire::kIoctl, big}, {wire::kClose, {}}};
  const std::vector<std::uint8_t> bytes = Encoded(frames);
  std::vector<std::uint8_t> overlong = Encoded({{wire::kIoctl, {}}});
  wire::PutU32(overlong.data() + 16, wire::kMaxData + 1);
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::size_t piece;
    bool close;
    std::size_t frames;
    const char* end;
  };
  const Case cases[] = {
      {"whole, then closed", bytes, bytes.size(), true, frames.size(), "gone"},
      {"a byte at a time", std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 80), 1, true, 2, "gone"},
      {"split inside the header and the data", bytes, 17, true, frames.size(), "gone"},
      {"cut inside a frame, still open", std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 40), 40, false, 1, "waiting"},
      {"a length past the bound", overlong, overlong.size(), true, 0, "broken"},
  };
  for (const Case& c : cases) {
    std::vector<Frame> got;
    EXPECT_EQ(ReadWithoutWaiting(c.bytes, c.piece, c.close, &got), c.end) << c.name;
    ASSERT_EQ(got.size(), c.frames) << c.name;
    // The same frames, byte for byte, as the waiting reader takes.
    Pair p;
    std::thread writer([&] {
      p.Send(c.bytes.data(), c.bytes.size());
      p.CloseWriter();
    });
    wire::FrameReader reader(p.fd[0]);
    for (const Frame& f : got) {
      wire::Header h;
      const std::uint8_t* data = nullptr;
      ASSERT_TRUE(reader.Next(&h, &data)) << c.name;
      EXPECT_EQ(h.kind, f.kind) << c.name;
      EXPECT_EQ(std::vector<std::uint8_t>(data, data + h.length), f.data) << c.name;
    }
    writer.join();
  }
}

// The state letter of a thread of this process ('S': asleep).
char ThreadState(long tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::size_t close = text.rfind(')');
  return close == std::string::npos || close + 2 >= text.size() ? '?' : text[close + 2];
}

void WaitAsleep(long tid) {
  while (ThreadState(tid) != 'S') std::this_thread::yield();
}

// A client that sends a request and waits for its answer sleeps until the
// answer comes. Its peer taking the request in gives the client's socket its
// room to write back, and a client asleep in recv(2) is woken by that too,
// only to sleep again: a second wake-up for each request, which many adapters
// in parallel pay for. Here the peer takes each request in while the client
// sleeps, and answers once it sleeps again.
TEST(FrameReader, AReaderWaitingForAnAnswerIsWokenByTheAnswerAlone) {
  constexpr int kRequests = 40;
  Pair p;
  std::atomic<long> clientTid{0};
  long switches = 0;
  std::thread client([&] {
    clientTid = static_cast<long>(::syscall(SYS_gettid));
    wire::FrameReader reader(p.fd[1]);
    rusage before{};
    getrusage(RUSAGE_THREAD, &before);
    for (int i = 0; i < kRequests; ++i) {
      wire::Header h;
      h.kind = wire::kIoctl;
      const std::uint8_t* data = nullptr;
      if (!wire::WriteFrame(p.fd[1], h, nullptr) || !reader.Next(&h, &data)) return;
    }
    rusage after{};
    getrusage(RUSAGE_THREAD, &after);
    switches = after.ru_nvcsw - before.ru_nvcsw;
  });
  while (clientTid == 0) std::this_thread::yield();
  wire::FrameReader server(p.fd[0]);
  for (int i = 0; i < kRequests; ++i) {
    wire::Header h;
    const std::uint8_t* data = nullptr;
    WaitAsleep(clientTid);  // the request is out and the client waits
    ASSERT_TRUE(server.Next(&h, &data));
    WaitAsleep(clientTid);  // asleep again, or still
    h.kind = wire::kDone;
    ASSERT_TRUE(wire::WriteFrame(p.fd[0], h, nullptr));
  }
  client.join();
  // One sleep per answer; a few to spare for the scheduler's own.
  EXPECT_LE(switches, kRequests + kRequests / 4);
  EXPECT_GE(switches, kRequests / 2);
}

}  // namespace

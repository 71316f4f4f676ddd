#include "simdrv/transport/serve_loop.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace simdrv {
namespace {

constexpr int kMaxEvents = 64;

timespec Duration(Nanoseconds ns) {
  return timespec{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
}

}  // namespace

Driver::Loop::~Loop() {
  if (epoll_ >= 0) ::close(epoll_);
  if (wake_ >= 0) ::close(wake_);
}

bool Driver::Loop::Start(std::string* error) {
  epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
  wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.ptr = nullptr;
  if (epoll_ < 0 || wake_ < 0 || ::epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_, &ev) != 0) {
    *error = std::string("serving loop: ") + std::strerror(errno);
    return false;
  }
  thread_ = std::thread([this] { Run(); });
  return true;
}

std::unique_ptr<Driver::Connection> Driver::Loop::Adopt(std::unique_ptr<Connection> c) {
  {
    std::lock_guard<std::mutex> lock(inboxMu_);
    if (stopped_) return c;
    inbox_.push_back(std::move(c));
  }
  const std::uint64_t one = 1;
  ssize_t n = ::write(wake_, &one, sizeof one);
  (void)n;
  return nullptr;
}

void Driver::Loop::Stop() {
  if (!thread_.joinable()) return;
  stop_.store(true);
  const std::uint64_t one = 1;
  ssize_t n = ::write(wake_, &one, sizeof one);
  (void)n;
  thread_.join();
}

void Driver::Loop::TakeInbox(std::vector<Connection*>* adopted) {
  std::uint64_t count = 0;
  ssize_t n = ::read(wake_, &count, sizeof count);
  (void)n;
  std::vector<std::unique_ptr<Connection>> taken;
  {
    std::lock_guard<std::mutex> lock(inboxMu_);
    taken.swap(inbox_);
  }
  for (auto& c : taken) {
    epoll_event ev{};
    // Edge-triggered: the loop receives until the socket is drained, and a
    // request's arrival while another of the connection is in hand is noted
    // in `readable` for when that one has been answered.
    ev.events = EPOLLIN | EPOLLRDHUP | EPOLLET;
    ev.data.ptr = c.get();
    c->readable = true;  // it may have sent before it was registered
    if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, c->fd, &ev) != 0) {
      driver_.Finish(std::move(c), false);
      continue;
    }
    adopted->push_back(c.get());
    connections_.push_back(std::move(c));
  }
}

std::unique_ptr<Driver::Connection> Driver::Loop::Detach(Connection* c) {
  ::epoll_ctl(epoll_, EPOLL_CTL_DEL, c->fd, nullptr);
  auto it = std::find_if(connections_.begin(), connections_.end(),
                         [c](const std::unique_ptr<Connection>& p) { return p.get() == c; });
  std::unique_ptr<Connection> owned = std::move(*it);
  connections_.erase(it);
  return owned;
}

void Driver::Loop::End(Connection* c, bool closing) { driver_.Finish(Detach(c), closing); }

bool Driver::Loop::Serve(Connection* c) {
  c->waiting = false;
  std::uint64_t epoch = 0;
  switch (driver_.ServeDue(*c, &epoch)) {
    case Served::kAnswered:
      return true;
    case Served::kEnded:
      End(c, false);
      return false;
    case Served::kHeld: {
      Connection* held = Detach(c).release();
      driver_.Spawn([this, held, epoch] { driver_.ServeHeld(std::unique_ptr<Connection>(held), epoch); });
      return false;
    }
  }
  return false;
}

void Driver::Loop::Pump(Connection* c, Nanoseconds seen) {
  // When the request now taken in had arrived by: `seen` covers what the
  // first receive finds; anything received after that, or without a look,
  // counts from the receive that brought it.
  Nanoseconds arrived = seen;
  bool looked = seen != 0;
  while (!c->waiting) {
    wire::Header h;
    const std::uint8_t* data = nullptr;
    switch (c->reader.TakeBuffered(&h, &data)) {
      case wire::FrameReader::Take::kFrame:
        // Every request has been answered by the time a cancel can arrive, so
        // there is nothing to cancel; the client swallows the earlier answer.
        if (h.kind == wire::kCancel) continue;
        if (h.kind != wire::kIoctl) {
          End(c, h.kind == wire::kClose);
          return;
        }
        // Taken in hand; it is answered in the loop's next pass over the
        // requests that are due, with every other that has arrived meanwhile.
        driver_.Arrive(*c, h, data, arrived != 0 ? arrived : LatencyNowNs());
        c->waiting = true;
        return;
      case wire::FrameReader::Take::kBroken:
        End(c, false);
        return;
      case wire::FrameReader::Take::kMore:
        break;
    }
    if (!c->readable) return;
    bool drained = false;
    const long n = c->reader.ReceiveSome(&drained);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      c->readable = false;
      return;
    }
    if (n <= 0) {
      End(c, false);
      return;
    }
    if (drained) c->readable = false;
    if (!looked) arrived = LatencyNowNs();
    looked = false;
  }
}

void Driver::Loop::Run() {
  DeadlineSpin::TightenTimerSlack();
  epoll_event events[kMaxEvents];
  std::vector<Connection*> due;
  std::vector<Connection*> touched;
  std::vector<Connection*> adopted;
  while (!stop_.load()) {
    // The requests whose latency has passed are answered, in one pass.
    const Nanoseconds now = LatencyNowNs();
    Nanoseconds next = std::numeric_limits<Nanoseconds>::max();
    std::size_t waiting = 0;
    due.clear();
    for (const auto& c : connections_) {
      if (!c->waiting) continue;
      ++waiting;
      if (c->deadline <= now) due.push_back(c.get());
      else next = std::min(next, c->deadline);
    }
    // Earliest deadline first.
    std::sort(due.begin(), due.end(), [](const Connection* a, const Connection* b) { return a->deadline < b->deadline; });
    for (Connection* c : due)
      if (Serve(c)) Pump(c, 0);
    if (!due.empty()) continue;

    // Then a wait for the next deadline, or for whatever arrives first. With
    // requests of several connections in hand the loop polls: the next
    // arrival or deadline comes within a fraction of the latency, and the
    // wake-up of a sleeping loop, which each client's request would
    // otherwise cost, is dearer for the host than the poll. With one, it
    // sleeps to the deadline, its last microseconds spun (DeadlineSpin).
    timespec timeout{};
    const timespec* bound = nullptr;
    bool adapt = false;
    if (waiting > 0) {
      const std::uint32_t inFlight = driver_.inFlight_.load(std::memory_order_relaxed);
      Nanoseconds wakeAt = next;
      if (waiting > 1 && pollWithMany_) wakeAt = now;
      else if (MaySpin(inFlight > 0 ? inFlight - 1 : 0)) wakeAt = spin_.WakeAt(next);
      timeout = Duration(std::max<Nanoseconds>(0, wakeAt - now));
      bound = &timeout;
      adapt = wakeAt > now && wakeAt < next;
    }
    const int n = ::epoll_pwait2(epoll_, events, kMaxEvents, bound, nullptr);
    if (n < 0) {
      if (errno == EINTR) continue;
      std::perror("qm-simdrv: epoll_pwait2");
      break;
    }
    const Nanoseconds seen = LatencyNowNs();
    if (n == 0 && adapt) spin_.Woke(seen, next);
    touched.clear();
    adopted.clear();
    for (int i = 0; i < n; ++i) {
      auto* c = static_cast<Connection*>(events[i].data.ptr);
      if (!c) {
        TakeInbox(&adopted);
        continue;
      }
      c->readable = true;
      touched.push_back(c);
    }
    // Each connection is in the list once, and only its own turn can take it
    // out of the loop. A connection with an event had what it sent by
    // `seen` (it sends one request at a time, and none of them was answered
    // since); one just adopted has no look of its own.
    for (Connection* c : touched) Pump(c, seen);
    for (Connection* c : adopted) Pump(c, 0);
  }
  {
    std::lock_guard<std::mutex> lock(inboxMu_);
    stopped_ = true;
  }
  std::vector<Connection*> rest;
  TakeInbox(&rest);
  while (!connections_.empty()) End(connections_.back().get(), false);
}

}  // namespace simdrv

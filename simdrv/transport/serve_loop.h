// One of the driver's serving loops: one thread that serves the open
// connections of its devices from one epoll set. A request that arrives waits
// out its device's latency in the loop's own timetable, not on a thread of its
// own; the loop sleeps to the earliest deadline (spinning its last
// microseconds while few requests are in flight, latency.h) and answers
// every request that is due when it wakes. A held request leaves the
// loop for a thread of its own (Driver::ServeHeld) and comes back answered.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "simdrv/transport/latency.h"
#include "simdrv/transport/server.h"

namespace simdrv {

class Driver::Loop {
 public:
  // `pollWithMany`: whether the loop may poll rather than sleep while it
  // holds requests of several connections (the host has CPUs to spare).
  Loop(Driver& driver, bool pollWithMany) : driver_(driver), pollWithMany_(pollWithMany) {}
  ~Loop();
  Loop(const Loop&) = delete;
  Loop& operator=(const Loop&) = delete;

  bool Start(std::string* error);
  // From any thread. Gives `c` back when the loop has stopped.
  std::unique_ptr<Connection> Adopt(std::unique_ptr<Connection> c);
  // Ends every connection the loop serves, then its thread.
  void Stop();

 private:
  void Run();
  void TakeInbox(std::vector<Connection*>* adopted);
  // Receives what `c` has sent and takes its next request in hand, when no
  // request of it is in hand already. The request's latency counts from
  // when it had arrived: by `seen` (the loop's look at its sockets, 0 for
  // none) for what the first receive finds, so that the loop's own turns do
  // not add to it; else from the receive that brought it.
  void Pump(Connection* c, Nanoseconds seen);
  // Serves the request in hand once it is due; false when `c` has left the loop.
  bool Serve(Connection* c);
  std::unique_ptr<Connection> Detach(Connection* c);
  void End(Connection* c, bool closing);

  Driver& driver_;
  const bool pollWithMany_;
  int epoll_ = -1;
  int wake_ = -1;  // eventfd: the inbox or a stop
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::mutex inboxMu_;
  std::vector<std::unique_ptr<Connection>> inbox_;  // inboxMu_
  bool stopped_ = false;                            // inboxMu_
  // Loop thread only.
  std::vector<std::unique_ptr<Connection>> connections_;
  DeadlineSpin spin_;
};

}  // namespace simdrv

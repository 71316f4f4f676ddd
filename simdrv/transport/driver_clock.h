// The driver's clock: each adapter's model keeps its own time in
// microseconds, which moves on by the time a request takes on the bus
// (`request_us` of the bench's [driver] section, default 125) for every
// request the driver serves that crosses the bus to the chip: the
// register-block reads and writes. Every request also carries its caller's
// clock (platform/wire.h), and the model moves on to it when it is later:
// what the caller slept has passed for the chip too (on the real clock the
// caller's clock is the host's monotonic clock). Requests the driver answers
// from its own state (diagnostic mode, counters, adapter information),
// requests a fault fails at once and other adapters' requests do not move it
// beyond that. A chip's busy states are durations on this clock, so
// how many polls a command stays busy for follows from the tool's request
// pattern, as on a chip, and stays the same from run to run.
//
// A caller on the real clock (the request says so, platform/wire.h): the
// part's time is the host's. The request starts at the caller's clock as
// above and ends when the driver serves it, at that moment of the host's
// monotonic clock, whatever `request_us` says (the bus's real time is the
// driver's latency, already spent by then): the part never runs ahead of the
// host, however fast the requests come, and a busy time of D ms is D ms of
// the host's.
//
// Reading of the timing: a request sees the chip as it is at the request's
// start; what it starts on the chip (a fuse or EEPROM command, a flash program
// or erase, a flash engine packet) begins at its end, when the write has
// crossed the bus. A command of duration D started by
// the request at time t is busy until t + request_us + D: with D given as N
// requests' worth, a tool that polls back to back sees N busy polls, one
// that sends another request between its polls sees half as many.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace simdrv {

inline constexpr std::uint32_t kDefaultRequestUs = 125;

class DriverClock {
 public:
  std::uint64_t now() const { return nowUs_; }
  std::uint32_t requestUs() const { return requestUs_; }
  void SetRequestUs(std::uint32_t us) { requestUs_ = us; }
  // A served request has taken its time on the bus.
  void Advance() { nowUs_ = RequestEnd(); }
  // A request carries its caller's clock: the model takes the later of the
  // two, so that the time the caller slept has passed for the chip as well.
  void CatchUp(std::uint64_t callerUs) {
    if (callerUs > nowUs_) nowUs_ = callerUs;
  }
  // The request about to be served: its caller's clock, and with a caller on
  // the real clock the host's time now (`hostNowUs`), when it is served.
  void BeginRequest(std::uint64_t callerUs, std::optional<std::uint64_t> hostNowUs) {
    CatchUp(callerUs);
    hostEndUs_ = hostNowUs ? std::optional<std::uint64_t>(*hostNowUs > nowUs_ ? *hostNowUs : nowUs_) : std::nullopt;
  }
  // The request now being served takes `extraUs` more before it ends (a
  // request a test holds for a time, on the virtual clock; on the real clock
  // the hold's time has passed on the host by the time it is served).
  void Lengthen(std::uint64_t extraUs) {
    if (!hostEndUs_) nowUs_ += extraUs;
  }
  // When the request now being served has crossed the bus.
  std::uint64_t RequestEnd() const { return hostEndUs_ ? *hostEndUs_ : nowUs_ + requestUs_; }

 private:
  std::uint64_t nowUs_ = 0;
  std::uint32_t requestUs_ = kDefaultRequestUs;
  // Set while a request of a caller on the real clock is served: its end on
  // the host's clock.
  std::optional<std::uint64_t> hostEndUs_;
};

// A busy duration as a bench key gives it: "N" is N requests' worth of time
// (N x request_us, the short-hand the poll counts of older benches keep:
// N polls of a tool that polls back to back), "Nus" or "Nms" a time, "never"
// a command that never ends.
struct BusyTime {
  enum class Unit : std::uint8_t { kRequests, kMicroseconds, kNever };
  Unit unit = Unit::kRequests;
  std::uint64_t value = 0;

  static std::optional<BusyTime> Parse(const std::string& text);
  std::string Text() const;
  bool never() const { return unit == Unit::kNever; }
  // No time at all: the command is over when it starts.
  bool zero() const { return unit != Unit::kNever && value == 0; }
  // The duration in microseconds on `clock` (not for never).
  std::uint64_t Us(const DriverClock& clock) const {
    return unit == Unit::kRequests ? value * clock.requestUs() : value;
  }
};

// One command's busy span on the clock.
class BusySpan {
 public:
  // The command starts at the end of the request being served, or `laterUs`
  // after it (a command an engine sends once its earlier ones are done).
  void Start(const DriverClock& clock, const BusyTime& duration, std::uint64_t laterUs = 0);
  bool Busy(const DriverClock& clock) const { return never_ || clock.now() < doneAt_; }
  bool never() const { return never_; }
  // Time from the end of the request being served until the command is done
  // (0 when it is done by then; not for never).
  std::uint64_t LeftAfterRequest(const DriverClock& clock) const {
    return doneAt_ > clock.RequestEnd() ? doneAt_ - clock.RequestEnd() : 0;
  }

 private:
  std::uint64_t doneAt_ = 0;
  bool never_ = false;
};

}  // namespace simdrv

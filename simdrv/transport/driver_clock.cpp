/*
 * Parses and prints the bench's busy durations, and fixes on an adapter's clock the moment a
 * started command ends.
 */
#include "simdrv/transport/driver_clock.h"

#include "simdrv/transport/util.h"

namespace simdrv {

namespace {
// Durations up to an hour: a bound for the bench's numbers, not for the chip.
constexpr std::uint64_t kMaxBusyUs = 3'600'000'000ull;
constexpr std::uint64_t kMaxBusyRequests = 100'000'000ull;
}  // namespace

std::optional<BusyTime> BusyTime::Parse(const std::string& text) {
  const std::string t = Lower(Trim(text));
  if (t == "never") return BusyTime{Unit::kNever, 0};
  auto suffixed = [&](std::string_view suffix, std::uint64_t scale) -> std::optional<BusyTime> {
    // Dividing the bound by the scale before parsing keeps the product within an hour: "ms" takes
    // numbers up to 3,600,000.
    const std::string_view number = std::string_view(t).substr(0, t.size() - suffix.size());
    auto v = ParseNumber(number, kMaxBusyUs / scale);
    if (!v) return std::nullopt;
    return BusyTime{Unit::kMicroseconds, *v * scale};
  };
  if (t.size() > 2 && t.ends_with("us")) return suffixed("us", 1);
  if (t.size() > 2 && t.ends_with("ms")) return suffixed("ms", 1000);
  auto v = ParseNumber(t, kMaxBusyRequests);
  if (!v) return std::nullopt;
  return BusyTime{Unit::kRequests, *v};
}

std::string BusyTime::Text() const {
  switch (unit) {
    case Unit::kNever: return "never";
    case Unit::kMicroseconds: return std::to_string(value) + "us";
    case Unit::kRequests: break;
  }
  return std::to_string(value);
}

void BusySpan::Start(const DriverClock& clock, const BusyTime& duration, std::uint64_t laterUs) {
  never_ = duration.never();
  // On the virtual clock at 1000, with 125 us per request and a duration of 3 requests, the end is
  // 1000 + 125 + 375 = 1500: polls at 1125, 1250 and 1375 are busy, one at 1500 is not.
  doneAt_ = clock.RequestEnd() + laterUs + (never_ ? 0 : duration.Us(clock));
}

}  // namespace simdrv

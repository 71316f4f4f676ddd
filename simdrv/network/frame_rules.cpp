/*
 * Applies the size limits and the address filter to single frames, without keeping any state.
 */
#include "simdrv/network/frame_rules.h"

#include <algorithm>

namespace simdrv {

std::vector<std::uint8_t> OnTheWire(std::span<const std::uint8_t> frame) {
  std::vector<std::uint8_t> out(frame.begin(), frame.end());
  if (out.size() < kWireMinFrame) out.resize(kWireMinFrame, 0);
  return out;
}

// The limit itself still passes: without jumbo, 1,514 bytes are accepted and 1,515 are not.
bool Giant(const ReceiveSide& rx, std::size_t length) { return length > (rx.jumbo ? kJumboMaxFrame : kMaxFrame); }

bool Admitted(const ReceiveSide& rx, std::span<const std::uint8_t> frame) {
  if (frame.size() < 6) return false;
  if (rx.packetFilter & kFilterPromiscuous) return true;
  const std::span<const std::uint8_t> to = frame.first(6);
  if (std::equal(to.begin(), to.end(), rx.address.begin())) return (rx.packetFilter & kFilterDirected) != 0;
  if (std::all_of(to.begin(), to.end(), [](std::uint8_t b) { return b == 0xFF; }))
    return (rx.packetFilter & kFilterBroadcast) != 0;
  // Broadcast also has this group bit set, so it has to be decided above; otherwise it would need
  // the all-multicast bit.
  if (to[0] & 1) return (rx.packetFilter & kFilterAllMulticast) != 0;
  return false;
}

}  // namespace simdrv

// Link state as the driver reports it.
#include "linkprobe/access/internal.h"

namespace {
constexpr std::uint32_t kMediaDisconnected = 1;
}  // namespace

using namespace linkprobe;

extern "C" {

// Returns whether the query worked, not whether the link is up; on failure `*state` keeps the
// caller's value.
int Direct_IsLink(Direct_ADAPTER_INFO* adapter, std::uint32_t* state) {
  if (!state) return 0;
  std::uint8_t payload[4] = {'y', 0, 0, 0};
  if (!Query(adapter, qmdrv::kOidGenMediaConnectStatus, payload, 4)) return 0;
  *state = GetU32(payload);
  return 1;
}

// A failed query and a disconnected link both give 0; any state other than 1, such as 0, gives 1.
int Direct_API_IsLink(Direct_ADAPTER_INFO* adapter) {
  std::uint32_t state = kMediaDisconnected;
  return (Direct_IsLink(adapter, &state) == 1 && state != kMediaDisconnected) ? 1 : 0;
}

}  // extern "C"

// The driver's OID requests: one table entry per OID with the request kind it
// accepts, the buses that know it, whether the diagnostic mode must be on, the
// smallest payload it needs and its handler. Later chip functions add rows.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace simdrv {

struct Device;

// Windows status codes the driver answers with.
inline constexpr std::uint32_t kErrorInvalidFunction = 1;
inline constexpr std::uint32_t kErrorAccessDenied = 5;
inline constexpr std::uint32_t kErrorGenFailure = 31;        // STATUS_UNSUCCESSFUL
inline constexpr std::uint32_t kErrorNotSupported = 50;
inline constexpr std::uint32_t kErrorInvalidParameter = 87;
inline constexpr std::uint32_t kErrorInsufficientBuffer = 122;

enum class OidDirection : std::uint8_t { kQuery, kSet };
enum OidBus : std::uint8_t { kOnUsb = 1, kOnPcie = 2, kOnAnyBus = 3 };

// A handler answers in place into `payload` and returns the Windows status.
using OidHandler = std::uint32_t (*)(Device& device, std::span<std::uint8_t> payload);

struct OidEntry {
  std::uint32_t oid;
  OidDirection direction;
  std::uint8_t buses;
  bool needsDiag;
  std::uint32_t minPayload;
  OidHandler handler;
};

const OidEntry* FindOid(std::uint32_t oid);
// Runs one query or set request: `buffer` is OID, reserved word, payload.
std::uint32_t DispatchOid(Device& device, OidDirection direction, std::vector<std::uint8_t>& buffer);

}  // namespace simdrv

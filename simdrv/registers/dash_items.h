// The item store of the management controller of family-8 chips (chip code
// 0x0201): the driver carries a DASH item request on a register block at
// address 0x7350 in register space 0 whose byte-enable byte holds the item
// code. A read answers the item's first `length` bytes; a write stores the
// first `length` bytes (the rest of the item stays).
//
// Items: 1 firmware version (20 bytes: four u32 LE numbers and the build
// date), 2 NODEID (6, the adapter's MAC address until written), 3 VID and
// 4 PID (2, little-endian), 5 PRODUCT (a 64-byte USB string descriptor).
// Keys: `dash_item.N = HEX` (the item's bytes, zero-filled to its size),
// `dash_item_fail = N[:read|:write],...|none` (requests of item N fail with
// the driver's general failure). The model's reading of what the controller
// refuses: an item code outside 1-5 or a length past the item, counted as a
// protocol fault of the request.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "simdrv/transport/violations.h"

namespace simdrv {

inline constexpr std::uint32_t kDashItemChip = 0x0201;

class DashItemStore {
 public:
  std::optional<bool> ApplyKey(const std::string& key, const std::string& value, std::string* error);
  std::optional<std::string> Get(const std::string& key) const;
  // A request of item `code` over `data` (its length is the request's); the
  // driver's status. `mac` is the adapter's address, item 2 until written.
  std::uint32_t Request(bool write, std::uint8_t code, std::span<std::uint8_t> data,
                        const std::array<std::uint8_t, 6>& mac, Violations* violations);

 private:
  static std::size_t SizeOf(std::uint8_t code);
  std::vector<std::uint8_t>& Item(std::uint8_t code, const std::array<std::uint8_t, 6>& mac);

  std::array<std::vector<std::uint8_t>, 6> items_;  // by code; empty: not set yet
  std::set<std::uint8_t> failRead_;
  std::set<std::uint8_t> failWrite_;
  std::uint64_t reads_ = 0;
  std::uint64_t writes_ = 0;
};

}  // namespace simdrv

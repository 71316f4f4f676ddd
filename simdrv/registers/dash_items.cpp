/*
 * Holds the bytes of five management-controller items and answers read and write requests on them.
 * Bench keys fill items and choose which requests fail; Request checks code and length first, then
 * the chosen failures, and only then touches the bytes. An empty vector marks an item as not set,
 * and Item fills it on the first request that gets that far.
 */
#include "simdrv/registers/dash_items.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "simdrv/transport/oid_dispatch.h"
#include "simdrv/transport/util.h"

namespace simdrv {

std::size_t DashItemStore::SizeOf(std::uint8_t code) {
  static constexpr std::size_t kSizes[6] = {0, 20, 6, 2, 2, 64};
  return code >= 1 && code <= 5 ? kSizes[code] : 0;
}

// The code indexes items_ unchecked, so callers must have seen a nonzero SizeOf first. Item 2
// copies the MAC address once, on first use; a later change of the adapter's address does not show
// in it.
std::vector<std::uint8_t>& DashItemStore::Item(std::uint8_t code, const std::array<std::uint8_t, 6>& mac) {
  std::vector<std::uint8_t>& item = items_[code];
  if (item.empty()) {
    item.assign(SizeOf(code), 0);
    if (code == 2) std::copy(mac.begin(), mac.end(), item.begin());
  }
  return item;
}

std::optional<bool> DashItemStore::ApplyKey(const std::string& key, const std::string& value, std::string* error) {
  if (key.rfind("dash_item.", 0) == 0) {
    auto code = ParseNumber(key.substr(10), 5);
    auto bytes = ParseHexBytes(Trim(value));
    if (!code || *code == 0 || !bytes || bytes->size() > SizeOf(static_cast<std::uint8_t>(*code))) {
      *error = key + ": expected dash_item.N (1-5) = HEX within the item's size";
      return false;
    }
    std::vector<std::uint8_t>& item = items_[*code];
    // Zeroing first drops the old tail: `dash_item.3 = 34` leaves 34 00 whatever was there before.
    // A write request, by contrast, keeps the tail.
    item.assign(SizeOf(static_cast<std::uint8_t>(*code)), 0);
    std::copy(bytes->begin(), bytes->end(), item.begin());
    return true;
  }
  if (key == "dash_item_fail") {
    // Both lists are built aside and stored at the end, so a bad entry leaves the old ones in
    // force. A good value replaces them whole: "1:read,3" gives reads {1, 3} and writes {3}.
    std::set<std::uint8_t> reads, writes;
    if (Trim(value) != "none") {
      for (std::string word : SplitWords(std::string(value.begin(), value.end()))) {
        std::replace(word.begin(), word.end(), ',', ' ');
        for (const std::string& one : SplitWords(word)) {
          const std::size_t colon = one.find(':');
          auto code = ParseNumber(one.substr(0, colon), 5);
          const std::string kind = colon == std::string::npos ? "" : one.substr(colon + 1);
          if (!code || *code == 0 || (kind != "" && kind != "read" && kind != "write")) {
            *error = "dash_item_fail: expected N[:read|:write],... or none";
            return false;
          }
          if (kind != "write") reads.insert(static_cast<std::uint8_t>(*code));
          if (kind != "read") writes.insert(static_cast<std::uint8_t>(*code));
        }
      }
    }
    failRead_ = reads;
    failWrite_ = writes;
    return true;
  }
  return std::nullopt;
}

std::optional<std::string> DashItemStore::Get(const std::string& key) const {
  if (key == "dash_item_reads") return std::to_string(reads_);
  if (key == "dash_item_writes") return std::to_string(writes_);
  if (key.rfind("dash_item.", 0) == 0) {
    auto code = ParseNumber(key.substr(10), 5);
    if (!code || *code == 0) return std::nullopt;
    // Reading the key does not create the item, so item 2 shows no MAC address before its first
    // request.
    return HexUpper(items_[*code]);
  }
  return std::nullopt;
}

std::uint32_t DashItemStore::Request(bool write, std::uint8_t code, std::span<std::uint8_t> data,
                                     const std::array<std::uint8_t, 6>& mac, Violations* violations) {
  const std::size_t size = SizeOf(code);
  if (size == 0 || data.size() > size) {
    char text[96];
    std::snprintf(text, sizeof text, "DASH item %s of item %u, length %zu: %s", write ? "write" : "read", code,
                  data.size(), size == 0 ? "no such item" : "past the item");
    violations->Count(ViolationKind::kBlock, text);
    return kErrorInvalidParameter;
  }
  // A chosen failure neither counts as a read or write nor creates the item. Bad codes and lengths
  // were refused above, so they count as violations even for an item set to fail.
  if ((write ? failWrite_ : failRead_).count(code)) return kErrorGenFailure;
  std::vector<std::uint8_t>& item = Item(code, mac);
  if (write) {
    ++writes_;
    std::copy(data.begin(), data.end(), item.begin());
  } else {
    ++reads_;
    std::copy(item.begin(), item.begin() + static_cast<std::ptrdiff_t>(data.size()), data.begin());
  }
  return 0;  // success
}

}  // namespace simdrv

/*
 * Makes one byte of the instruction SRAM range read back inverted, and serves the key that sets
 * this up. ApplyIsramKey parses the value, builds the fake and attaches its byte as a one-byte
 * window of the chosen register space. Load and Store then share the held byte.
 */
#include "simdrv/registers/isram.h"

#include <cstdio>

#include "simdrv/transport/device.h"
#include "simdrv/transport/util.h"

namespace simdrv {

void FakeIsramByte::Load(std::uint32_t, std::uint32_t, std::uint8_t* bytes) {
  // With no store yet, the byte passed in counts as the written one. Holding it keeps repeated
  // loads alike: 0x12 reads as 0xED each time.
  if (!held_) held_ = bytes[0];
  bytes[0] = static_cast<std::uint8_t>(~*held_);
}

void FakeIsramByte::Store(std::uint32_t, std::uint32_t, const std::uint8_t* bytes, const std::vector<bool>& written) {
  if (!written.empty() && written[0]) held_ = bytes[0];
}

std::optional<bool> ApplyIsramKey(Device& d, const std::string& key, const std::string& value, std::string* error) {
  if (key != "isram_fake") return std::nullopt;
  if (!d.usb()) {
    *error = "isram_fake: only USB chips have the instruction SRAM";
    return false;
  }
  if (d.chip.isramFake) {
    *error = "isram_fake: one fake byte per adapter";
    return false;
  }
  const std::string v = Lower(value);
  const std::size_t colon = v.find(':');
  const std::string space = v.substr(0, colon);
  std::optional<std::uint64_t> offset = 0;
  // The largest offset is 0xFC4A - 1 - 0xF800 = 0x449.
  if (colon != std::string::npos) offset = ParseNumber(v.substr(colon + 1), kIsramEnd - 1 - kIsramBegin);
  if ((space != "pla" && space != "usb") || !offset) {
    *error = "isram_fake: expected pla or usb, with :OFFSET below 0x44A";
    return false;
  }
  auto fake = std::make_unique<FakeIsram>();
  fake->usb = space == "usb";
  fake->offset = static_cast<std::uint32_t>(*offset);
  RegSpace& s = fake->usb ? d.chip.usb : d.chip.pla;
  // The window keeps a pointer into the heap object, which stays put when the unique_ptr is moved
  // below.
  s.AttachWindow(kIsramBegin + fake->offset, 1, &fake->byte);
  d.chip.isramFake = std::move(fake);
  return true;
}

std::optional<std::string> GetIsramKey(const Device& d, const std::string& key) {
  if (key != "isram_fake") return std::nullopt;
  const FakeIsram* f = d.chip.isramFake.get();
  if (!f) return std::string("none");
  char buf[32];
  std::snprintf(buf, sizeof buf, "%s:0x%X", f->usb ? "usb" : "pla", f->offset);
  return std::string(buf);
}

}  // namespace simdrv

/*
 * Holds a register space as one flat byte array and lays hooks, windows and read-only bits over it
 * as address lists that each driver access scans. A read runs the read hooks, then loads the
 * windows, then takes the bytes, so both can still change what the reader gets. A write stores its
 * bytes, puts the read-only bits back, hands the result to the windows and runs the write hooks
 * last, so windows and hooks see the dword as it settled. Peek and Poke work on the array alone.
 */
#include "simdrv/registers/regspace.h"

#include <algorithm>

#include "simdrv/transport/util.h"

namespace simdrv {

BlockCheck CheckBlock(std::uint32_t address, std::uint32_t length) {
  if (length == 0 || length > kMaxBlock) return BlockCheck::kBadLength;
  if (address % 4 != 0) return BlockCheck::kUnaligned;
  // Added in 64 bits: in 32 bits 0xFFFFFFFC + 4 would wrap to 0 and pass. A block that ends
  // exactly at 0x10000 is accepted.
  if (static_cast<std::uint64_t>(address) + length > kRegSpaceSize) return BlockCheck::kPastEnd;
  return BlockCheck::kOk;
}

bool ByteEnabled(std::uint32_t length, std::uint8_t mask, std::uint32_t index) {
  if (index >= length) return false;
  // With length 10 and mask 0x3C the last dword is 2: bits 2 and 3 let bytes 2 and 3 through,
  // bytes 4 to 7 pass whole, and bits 4 and 5 let bytes 8 and 9 through.
  std::uint32_t lastDword = (length - 1) / 4;
  std::uint32_t dword = index / 4;
  std::uint32_t lane = index % 4;
  if (dword == 0) return (mask >> lane) & 1;
  if (dword == lastDword) return (mask >> (4 + lane)) & 1;
  return true;
}

bool EnablesPastLength(std::uint32_t length, std::uint8_t mask) {
  if (length == 0) return false;
  const std::uint32_t lastDword = (length - 1) / 4;
  for (std::uint32_t lane = 0; lane < 4; ++lane) {
    const bool low = (mask >> lane) & 1, high = (mask >> (4 + lane)) & 1;
    if (low && lane >= length) return true;
    // With length 6 the last dword starts at byte 4, so mask 0x3F fits, while 0xFF enables lane 2
    // there, byte 6, and is reported. A one-dword block skips this test because its high nibble is
    // unused.
    if (high && lastDword > 0 && lastDword * 4 + lane >= length) return true;
  }
  return false;
}

// The array keeps this size for good, so the dword pointers given to hooks and windows stay valid
// during their calls.
RegSpace::RegSpace() : bytes_(kRegSpaceSize, 0) {}

void RegSpace::AttachHook(std::uint32_t dwordAddress, RegisterHook* hook) {
  // Rounded down to the dword, so 0x43 attaches at 0x40. Hooks that share a dword all run, in the
  // order they were attached.
  hooks_.push_back({dwordAddress & ~3u, hook});
}

namespace {
class HandlerHook final : public RegisterHook {
 public:
  HandlerHook(RegSpace::WriteHandler onWrite, RegSpace::ReadHandler onRead)
      : onWrite_(std::move(onWrite)), onRead_(std::move(onRead)) {}
  void OnWrite(std::uint32_t value, std::uint8_t* dword) override {
    if (onWrite_) onWrite_(value, dword);
  }
  void OnRead(std::uint8_t* dword) override {
    if (onRead_) onRead_(dword);
  }

 private:
  RegSpace::WriteHandler onWrite_;
  RegSpace::ReadHandler onRead_;
};
}  // namespace

void RegSpace::AttachHook(std::uint32_t dwordAddress, WriteHandler onWrite, ReadHandler onRead) {
  // The list holds pointers, so the raw pointer registered below survives the list's growth.
  ownedHooks_.push_back(std::make_unique<HandlerHook>(std::move(onWrite), std::move(onRead)));
  AttachHook(dwordAddress, ownedHooks_.back().get());
}

void RegSpace::SetReadOnlyBits(std::uint32_t dwordAddress, std::uint32_t mask) {
  readOnly_.emplace_back(dwordAddress, mask);
}

std::vector<std::pair<std::uint32_t, std::uint32_t>> RegSpace::SaveReadOnly(std::uint32_t address,
                                                                            std::uint32_t length) const {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> saved;
  // A dword counts as touched when one byte overlaps: a one-byte write at 0x42 saves all of 0x40.
  // This has to run before the new bytes are stored.
  for (const auto& [dword, mask] : readOnly_)
    if (dword + 4 > address && dword < address + length) saved.emplace_back(dword, Peek(dword, 4));
  return saved;
}

void RegSpace::RestoreReadOnly(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& saved) {
  for (const auto& [dword, before] : saved) {
    // With mask 0xFF00, a dword that held 0x1234 and was written as 0xABCD ends as 0x12CD. Several
    // masks on one dword add up.
    for (const auto& [address, mask] : readOnly_)
      if (address == dword) Poke(dword, 4, (Peek(dword, 4) & ~mask) | (before & mask));
  }
}

void RegSpace::AttachWindow(std::uint32_t begin, std::uint32_t size, RegisterWindow* window) {
  windows_.push_back({begin, size, window});
}

void RegSpace::LoadWindows(std::uint32_t address, std::uint32_t length) {
  for (const Windowed& w : windows_) {
    // Clips the access to the window: 8 bytes at 0x10C over a window of 0x10 bytes at 0x100 load
    // offsets 0xC to 0x10.
    const std::uint32_t from = std::max(address, w.begin), to = std::min(address + length, w.begin + w.size);
    if (from < to) w.window->Load(from - w.begin, to - w.begin, &bytes_[w.begin]);
  }
}

void RegSpace::StoreWindows(std::uint32_t address, std::uint32_t length, const std::vector<bool>& written) {
  for (const Windowed& w : windows_) {
    const std::uint32_t from = std::max(address, w.begin), to = std::min(address + length, w.begin + w.size);
    if (from >= to) continue;
    // The flags count from the start of the access; the slice makes index 0 the first byte inside
    // the window.
    std::vector<bool> part(written.begin() + (from - address), written.begin() + (to - address));
    w.window->Store(from - w.begin, to - w.begin, &bytes_[w.begin], part);
  }
}

void RegSpace::RunReadHooks(std::uint32_t address, std::uint32_t length) {
  for (const Hooked& h : hooks_) {
    if (h.address + 4 > address && h.address < address + length) h.hook->OnRead(&bytes_[h.address]);
  }
}

void RegSpace::RunWriteHooks(std::uint32_t address, std::uint32_t length, const std::vector<bool>* written) {
  for (const Hooked& h : hooks_) {
    std::uint8_t lanes = 0;
    for (std::uint32_t a = h.address; a < h.address + 4; ++a) {
      if (a < address || a >= address + length) continue;
      // Null flags mean that the whole range was written. A two-byte write at 0x42 gives lanes
      // 0x0C for the hook at 0x40.
      if (!written || (*written)[a - address]) lanes = static_cast<std::uint8_t>(lanes | 1u << (a - h.address));
    }
    // Skips dwords outside the access and those whose bytes were all masked off. A byte rewritten
    // with its old value still counts as written.
    if (!lanes) continue;
    writtenLanes_ = lanes;
    // The value is read afresh for each hook, so a later hook on the same dword sees what an
    // earlier one rewrote.
    h.hook->OnWrite(GetU32(&bytes_[h.address]), &bytes_[h.address]);
    writtenLanes_ = 0;
  }
}

void RegSpace::ReadBlock(std::uint32_t address, std::span<std::uint8_t> out) {
  if (address >= kRegSpaceSize) return;
  std::size_t n = out.size();
  // Bytes of the buffer past the end of the space are left as the caller had them.
  if (address + n > kRegSpaceSize) n = kRegSpaceSize - address;
  RunReadHooks(address, static_cast<std::uint32_t>(n));
  LoadWindows(address, static_cast<std::uint32_t>(n));
  for (std::size_t i = 0; i < n; ++i) out[i] = bytes_[address + i];
}

void RegSpace::WriteBlock(std::uint32_t address, std::span<const std::uint8_t> data, std::uint8_t mask) {
  if (address >= kRegSpaceSize) return;
  std::uint32_t length = static_cast<std::uint32_t>(data.size());
  if (address + length > kRegSpaceSize) length = static_cast<std::uint32_t>(kRegSpaceSize - address);
  std::vector<bool> written(length, false);
  const auto readOnly = SaveReadOnly(address, length);
  for (std::uint32_t i = 0; i < length; ++i) {
    if (!ByteEnabled(length, mask, i)) continue;
    bytes_[address + i] = data[i];
    written[i] = true;
  }
  RestoreReadOnly(readOnly);
  StoreWindows(address, length, written);
  RunWriteHooks(address, length, &written);
}

bool RegSpace::Read(std::uint32_t address, std::uint32_t width, std::uint32_t* value) {
  if (width != 1 && width != 2 && width != 4) return false;
  // A refused read returns before any hook runs and leaves the caller's value alone.
  if (static_cast<std::uint64_t>(address) + width > kRegSpaceSize) return false;
  RunReadHooks(address, width);
  LoadWindows(address, width);
  *value = Peek(address, width);
  return true;
}

bool RegSpace::Write(std::uint32_t address, std::uint32_t width, std::uint32_t value) {
  if (width != 1 && width != 2 && width != 4) return false;
  if (static_cast<std::uint64_t>(address) + width > kRegSpaceSize) return false;
  const auto readOnly = SaveReadOnly(address, width);
  Poke(address, width, value);
  RestoreReadOnly(readOnly);
  StoreWindows(address, width, std::vector<bool>(width, true));
  RunWriteHooks(address, width, nullptr);
  return true;
}

void RegSpace::Poke(std::uint32_t address, std::uint32_t width, std::uint32_t value) {
  for (std::uint32_t i = 0; i < width && address + i < kRegSpaceSize; ++i)
    bytes_[address + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::uint32_t RegSpace::Peek(std::uint32_t address, std::uint32_t width) const {
  std::uint32_t v = 0;
  // Bytes past the end of the space read as zero: at 0xFFFE a width of 4 yields just the two low
  // bytes.
  for (std::uint32_t i = 0; i < width && i < 4 && address + i < kRegSpaceSize; ++i)
    v |= static_cast<std::uint32_t>(bytes_[address + i]) << (8 * i);
  return v;
}

}  // namespace simdrv

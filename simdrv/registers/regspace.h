// A 64 KiB register space (the PLA and USB spaces of a USB controller, the MAC
// register file of a PCIe controller) with the block rules of the driver's
// register-block request: byte-enable masks on the first and last dword, blocks
// of 1 to 4,096 bytes that never run past 0xFFFF.
//
// A space can carry register hooks: a hook owns one dword and sees every write
// that touched it and every read that covers it (the OCP windows use this to
// start commands and to count polls).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

namespace simdrv {

inline constexpr std::size_t kRegSpaceSize = 0x10000;
inline constexpr std::size_t kMaxBlock = 4096;

class RegisterHook {
 public:
  virtual ~RegisterHook() = default;
  // Called after a write that changed at least one byte of the dword; `value`
  // is the dword as it now stands. The hook may rewrite the dword.
  virtual void OnWrite(std::uint32_t value, std::uint8_t* dword) = 0;
  // Called before a read that covers any byte of the dword.
  virtual void OnRead(std::uint8_t* dword) = 0;
};

// A range of the space whose bytes another store holds (the USB chip's window
// to the PHY): every access that covers bytes of the range loads them from the
// store first, and every write hands the bytes it wrote on. `bytes` points at
// the range's first byte in the space; offsets count from there.
class RegisterWindow {
 public:
  virtual ~RegisterWindow() = default;
  // Before a read of the bytes [from, to).
  virtual void Load(std::uint32_t from, std::uint32_t to, std::uint8_t* bytes) = 0;
  // After a write; written[k - from] tells whether byte k of [from, to) was written.
  virtual void Store(std::uint32_t from, std::uint32_t to, const std::uint8_t* bytes, const std::vector<bool>& written) = 0;
};

// Why a block request is refused (0 = accepted).
enum class BlockCheck { kOk, kBadLength, kUnaligned, kPastEnd };
BlockCheck CheckBlock(std::uint32_t address, std::uint32_t length);

// Which bytes of a block the byte-enable mask lets through: the low nibble
// picks bytes of the first dword, the high nibble bytes of the last dword,
// every dword in between is written whole. A block of one dword uses the low
// nibble only. Bytes at or past `length` are never written.
bool ByteEnabled(std::uint32_t length, std::uint8_t mask, std::uint32_t index);
// True when the mask enables a byte lane at or past `length` (a lane of the
// low nibble beyond a one-dword block, a lane of the high nibble beyond the
// block's last byte).
bool EnablesPastLength(std::uint32_t length, std::uint8_t mask);

class RegSpace {
 public:
  RegSpace();

  // Block access; the caller has checked the block with CheckBlock.
  void ReadBlock(std::uint32_t address, std::span<std::uint8_t> out);
  void WriteBlock(std::uint32_t address, std::span<const std::uint8_t> data, std::uint8_t mask);

  // Little-endian access of width 1, 2 or 4 bytes (registers of one request).
  // False when the access would run past the space.
  bool Read(std::uint32_t address, std::uint32_t width, std::uint32_t* value);
  bool Write(std::uint32_t address, std::uint32_t width, std::uint32_t value);

  // Presets and inspection: no hooks run.
  void Poke(std::uint32_t address, std::uint32_t width, std::uint32_t value);
  std::uint32_t Peek(std::uint32_t address, std::uint32_t width) const;

  // While a hook's OnWrite runs: the byte lanes of its dword the write
  // touched (bit k = byte k).
  std::uint8_t WrittenLanes() const { return writtenLanes_; }

  // The hook stays owned by the caller and must outlive the space.
  void AttachHook(std::uint32_t dwordAddress, RegisterHook* hook);
  // A hook made of two handlers (either may be empty), owned by the space.
  using WriteHandler = std::function<void(std::uint32_t value, std::uint8_t* dword)>;
  using ReadHandler = std::function<void(std::uint8_t* dword)>;
  void AttachHook(std::uint32_t dwordAddress, WriteHandler onWrite, ReadHandler onRead);
  // A window over [begin, begin + size); owned by the caller, outlives the space.
  void AttachWindow(std::uint32_t begin, std::uint32_t size, RegisterWindow* window);
  // Bits of a dword that the driver's writes cannot change (presets can).
  void SetReadOnlyBits(std::uint32_t dwordAddress, std::uint32_t mask);

 private:
  // The read-only bits of the dwords that [address, address + length) touches,
  // as they stand; Restore puts them back after a write.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> SaveReadOnly(std::uint32_t address, std::uint32_t length) const;
  void RestoreReadOnly(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& saved);
  void RunReadHooks(std::uint32_t address, std::uint32_t length);
  void RunWriteHooks(std::uint32_t address, std::uint32_t length, const std::vector<bool>* written);
  void LoadWindows(std::uint32_t address, std::uint32_t length);
  void StoreWindows(std::uint32_t address, std::uint32_t length, const std::vector<bool>& written);

  struct Hooked {
    std::uint32_t address;
    RegisterHook* hook;
  };
  std::vector<std::uint8_t> bytes_;
  std::vector<Hooked> hooks_;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> readOnly_;  // dword address, mask
  struct Windowed {
    std::uint32_t begin, size;
    RegisterWindow* window;
  };
  std::vector<Windowed> windows_;
  std::vector<std::unique_ptr<RegisterHook>> ownedHooks_;
  std::uint8_t writtenLanes_ = 0;
};

}  // namespace simdrv

// The cable behind a PCIe chip's PHY and the PHY's cable test.
//
// The cable has four wire pairs, each good or with a fault (open, short). A
// chip family's test is a layout, chosen by the bench key cable_layout (chip
// presets set it): the PHY register whose write starts a test, the status
// register that shows the done bit after `busy` reads of it, and where the
// result of each pair appears. Layouts (page / register):
//
//   fe_r0          start: page 2 r0 with bit 3; status page 2 r0, done bit 6;
//                  result (r0 & 0x180): good 0x080
//   fe_r28         start: page 2 r16 with bits 14-15; status page 2 r28, done
//                  bit 12; result (r28 & 0xE00): good 0xA00
//   giga_r28       start: page 3 r0 with bit 15, pair = low nibble (0x11 x p);
//                  status page 3 r28, done bit 15; result (r28 & 0x3000): good
//                  0x2000 for even pairs, 0x1000 for odd ones
//   giga_r28_wide  as giga_r28 with result (r28 & 0x6000): good 0x4000 / 0x2000
//   giga_r29       start as giga_r28; status page 3 r29, done bit 12; result
//                  (r29 & 0xC00): good 0x800 / 0x400
//   giga_word      start: page 0x0A42 r17 with bits 0xF1 (all pairs at once);
//                  status page 0x0A42 r17, done bit 15; result of pair p in page
//                  0x0A43 r20 after r19 = 0x802A + 4p: good 0x0048
//
// A fault shows as 0 in the result field (open) or as the whole field (short);
// the result words of a fault are 0x0060 (open) and 0x0050 (short). The
// fast-Ethernet layouts test pairs 0 and 1 together and show the first faulty
// one. A write of the start register without the start bits stops the test.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace simdrv {

struct Device;

enum class PairState : std::uint8_t { kGood, kOpen, kShort };

struct CableLayout;
const CableLayout* FindCableLayout(const std::string& name);

class Cable {
 public:
  static constexpr std::uint32_t kNever = 0xFFFFFFFFu;
  static constexpr int kPairs = 4;

  void set_layout(const CableLayout* layout);
  const CableLayout* layout() const { return layout_; }
  std::string layout_name() const;
  void set_pair(int pair, PairState state) { pairs_[static_cast<std::size_t>(pair)] = state; }
  PairState pair(int pair) const { return pairs_[static_cast<std::size_t>(pair)]; }
  void set_busy(std::uint32_t reads) { busy_ = reads; }
  std::uint32_t busy() const { return busy_; }
  std::uint32_t tests() const { return tests_; }

  // A PHY write or read of (page, reg); the word may be changed.
  void OnWrite(std::uint16_t page, std::uint16_t reg, std::uint16_t& word);
  void OnRead(std::uint16_t page, std::uint16_t reg, std::uint16_t selectWord, std::uint16_t& word);

 private:
  std::uint16_t Result(int pair) const;
  std::uint16_t FieldOf(PairState state, int pair) const;

  const CableLayout* layout_ = nullptr;
  std::array<PairState, kPairs> pairs_{};
  std::uint32_t busy_ = 3;
  bool running_ = false;
  bool done_ = false;
  int pair_ = 0;
  std::uint32_t readsLeft_ = 0;
  std::uint32_t tests_ = 0;
};

// The cable test's hooks on the PHY registers of every layout.
void AttachCableHooks(Device& device);
// Model keys of the cable (bench and `set`): nullopt when the key is not one.
std::optional<bool> ApplyCableKey(Device& device, const std::string& key, const std::string& value,
                                  std::string* error);
std::optional<std::string> GetCableKey(const Device& device, const std::string& key);

}  // namespace simdrv

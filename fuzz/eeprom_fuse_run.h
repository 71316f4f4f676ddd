// One run of the EEPROM's eFuse records and the EEPROM/eFuse comparison on
// fuse and EEPROM contents taken from an input: shared by the libFuzzer
// program eeprom_fuse_fuzz and the test that checks its seeds reach the
// parsers (eeprom_fuse_seeds_test).
//
// Input layout (every field from the front; a short input reads 0 past its
// end, see qmfuzz::Input):
//   u8   chip         index into kEepromFuseChips (modulo its size)
//   u8   part         index into kEepromFuseParts (modulo its size)
//   u8   switches     bit 0 program action (7, "P") else action 6; bit 1
//                     "/noefpat"; bit 2 "/shincfg"
//   u8   cfgPresent   bits 0-3: the EEPROM CFG carries NO_REMOTE_WAKEUP,
//                     SPI_FLASH_EN, SN_STRING_INDEX, ECM_FLOW_CTRL
//   u8 x4 cfgValues   their values, in that order
//   u16  fuseLength   bytes of fuse that follow (capped at what lies between
//                     the skipped head and the end of the fuse)
//   ...  fuse         logical fuse bytes from the chip's skipped head on
//                     (area 0's records first); the rest of the fuse is blank
//   ...  eeprom       the part's bytes (up to its size; the rest 0xFF)
//
// The run checks, and traps on a break: no fuse byte changes outside the
// fuse's areas (both blocks on dual-block chips), the type records add at
// most two records, the conflict clear only invalidates (bytes become 0x00),
// the comparison writes neither medium, every result is one the operation
// documents, a run that returned 0 leaves a state a second run finds nothing
// to change in, every NIC-copy item stays within its buffer, and the chip
// counted no protocol fault.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qmfuzz {

struct EepromFuseChip {
  std::uint32_t code;
  std::uint8_t packaging;
};
// FE, GbE of every LAN-configuration scheme, the two-wire timing chips, the
// dual-block dword-only fuse.
inline constexpr EepromFuseChip kEepromFuseChips[] = {
    {0x2002, 0}, {0x3001, 0}, {0x3003, 0}, {0x3005, 0}, {0x3101, 3}, {0x3103, 0},
    {0x3105, 3}, {0x3204, 3}, {0x4001, 0}, {0x4101, 0}, {0x1001, 0},
};

struct EepromFusePart {
  const char* model;     // the simulated part
  std::uint32_t type;    // the tool's EEPROM type (0: none known, 5: a user size)
  std::uint16_t size;
};
inline constexpr EepromFusePart kEepromFuseParts[] = {
    {"93c46", 1, 128}, {"93c56", 2, 256}, {"93c66", 3, 512}, {"twsi256", 4, 256}, {"93c56", 0, 256}, {"93c56", 5, 256},
};

// What a run saw and did, for the seed test.
struct EepromFuseOutcome {
  std::uint32_t chip = 0;
  int typeResult = -1;
  int clearResult = -1;
  int compareResult = -1;
  std::uint32_t fuseItems = 0;     // items the fuse parse found (the fuse was read)
  std::uint32_t typeBytes = 0;     // fuse bytes the type records changed
  std::uint32_t clearBytes = 0;    // fuse bytes the conflict clear changed
  bool requestA = false, requestB = false;
};

// Runs the input; traps (__builtin_trap) when a check breaks. With `show` the
// tool prints its normal lines (to the console stream), otherwise
// nothing.
EepromFuseOutcome RunEepromFuse(const std::uint8_t* data, std::size_t size, bool show = false);

}  // namespace qmfuzz

// The SPI flash state of the current adapter's job, kept in the run record (so
// each parallel worker's copy carries its own): the transport's ping-pong
// position and fatal flag, the part's identity and geometry, the page
// programmer's staging area. The per-adapter reset puts it back to its start
// values (ResetFlashJobState).
#pragma once

#include <cstdint>
#include <cstring>

namespace otp {

inline constexpr std::uint32_t kFlashPageSize = 256;
inline constexpr std::uint32_t kFlashSectorSize = 4096;
inline constexpr std::uint32_t kFlashBlockSize = 65536;
inline constexpr std::uint32_t kFlashPagePacket = 264;  // a full page's engine packet, filler included
inline constexpr std::uint32_t kFlashStagedMax = 15;
inline constexpr std::uint32_t kFlashStagingSize = kFlashStagedMax * kFlashPagePacket + 4;

struct FlashJobState {
  // transport
  std::uint8_t FlashBufSelect;   // engine buffer or window that received data last
  std::uint32_t FlashFatal;      // a transport routine failed with the adapter gone
  std::uint32_t CarriedFailures;  // failed enables and port accesses (the routines carry on)
  std::uint32_t PortTorn;         // a port access failed: nothing more to the port until the next enable
  std::uint32_t PortHeld;         // a deselect did not take: CS# may still be low
  std::uint32_t FlashPartHung;    // a wait on the part ran out: no further command this job
  std::uint32_t FlashIdleSeen;    // the part was seen idle before the job's first command
  // part identification
  std::uint16_t FlashMakerId;
  std::uint16_t FlashDeviceId;
  std::uint32_t FlashSectorCount;
  std::uint32_t FlashBlockCount;
  std::uint32_t FlashFirstSector;
  std::uint32_t FlashLastSector;
  std::uint32_t FlashFirstBlock;
  std::uint32_t FlashLastBlock;
  std::uint32_t DashCfgSector;
  std::uint32_t DashFirstBlock;
  std::uint32_t DashLastSector;
  std::uint32_t DashLastBlock;
  std::uint32_t FlashSectorEraseOk;
  std::uint32_t FlashSizeKB;
  std::uint32_t FlashPresent;  // part identification succeeded
  // page programmer
  std::uint32_t FlashCfgEnablePending;
  std::uint32_t FlashPageFlush;
  std::uint8_t FlashStagedPages;
  std::uint8_t FlashStaging[kFlashStagingSize];
  // image writers
  std::uint32_t FlashRetryCount;
  std::uint32_t SingleFWSize;
};
static_assert(sizeof(FlashJobState::FlashStaging) == 3964);

inline void ResetFlashJobState(FlashJobState* s) {
  std::memset(s, 0, sizeof *s);
  s->FlashBufSelect = 1;
  s->FlashSectorEraseOk = 1;
  s->FlashCfgEnablePending = 1;
}

}  // namespace otp

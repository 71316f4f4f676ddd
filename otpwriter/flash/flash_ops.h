// SPI flash operations on top of the transport: part identification from the
// JEDEC ID (the part table), sector, block and chip erase, page, sector and
// block reads, the page programmer with its staging of engine packets, and the
// sector and block writers with erase-and-retry. Each runs in the style the run
// record names: HW command engine (default), SW waveform ("/swwf") or bit-bang
// ("/legacywf"); reads use the read engine unless bit-banged.
//
// Geometry: page 256 bytes, sector 4,096, block 65,536; the flash address of
// page p of sector s of block b is b * 65,536 + s * 4,096 + p * 256.
#pragma once

#include <cstdint>
#include <span>

#include "otpwriter/core/run_record.h"

namespace otp {

// One row of the part table: a maker, and a device of it (device value =
// memory type * 256 + capacity), or the maker line alone (part == nullptr).
struct FlashPartRow {
  std::uint8_t maker;
  const char* makerLine;
  std::uint16_t device;  // memory type * 256 + capacity
  bool anyCapacity;      // the device value's capacity byte is not compared
  const char* partLine;
  std::uint32_t sectors;
  std::uint32_t blocks;
  bool noSectorErase;
};
std::span<const FlashPartRow> FlashPartTable();

inline std::uint32_t FlashAddress(std::uint32_t block, std::uint32_t sector, std::uint32_t page) {
  return (block * 65536u + sector * 4096u + page * 256u) & 0xFFFFFFu;
}

PG_Status GetFlashInfo(QmIoRequest* io, PgAdapter* adapter);

PG_Status FlashEraseSector(QmIoRequest* io, PgAdapter* adapter, std::uint32_t sector);
PG_Status FlashEraseBlock(QmIoRequest* io, PgAdapter* adapter, std::uint32_t block);
PG_Status FlashErase(QmIoRequest* io, PgAdapter* adapter);

PG_Status FlashReadPage(QmIoRequest* io, PgAdapter* adapter, std::uint32_t block, std::uint32_t sector,
                        std::uint32_t page, std::uint8_t* dest, std::uint32_t length);
PG_Status FlashReadSector(QmIoRequest* io, PgAdapter* adapter, std::uint32_t block, std::uint32_t sector,
                          std::uint8_t* dest);
PG_Status FlashReadBlock(QmIoRequest* io, PgAdapter* adapter, std::uint32_t block, std::uint8_t* dest,
                         std::uint32_t length);

PG_Status FlashWritePage(QmIoRequest* io, PgAdapter* adapter, std::uint32_t block, std::uint32_t sector,
                         std::uint32_t page, const std::uint8_t* data, std::uint32_t length);
PG_Status FlashWriteSector(QmIoRequest* io, PgAdapter* adapter, std::uint8_t eraseFirst, std::uint32_t block,
                           std::uint32_t sector, const std::uint8_t* data, std::uint32_t length);
PG_Status FlashWriteBlock(QmIoRequest* io, PgAdapter* adapter, std::uint8_t eraseFirst, std::uint32_t block,
                          const std::uint8_t* data, std::uint32_t length);

// "#%d FlashSize for use = ..." in MBytes above 0xFFFFF bytes, else KBytes. 0.
PG_Status DispNicFlashSize(QmIoRequest* io, PgAdapter* adapter, std::uint32_t size);
// The console progress line of step k of n (not in a parallel run).
void FlashProgress(const QmIoRequest* io, std::uint32_t step, std::uint32_t steps);

}  // namespace otp

// SPI flash transport: the flash interface switched on and off, and the three
// ways of putting SPI transactions on the wire through chip registers:
//   - the bit-bang port PLA 0xE81D (bit 7 always 1, bit 6 CS#, bit 5 SCK,
//     bit 4 MOSI; bit 3 of a read is MISO), one clock level per write;
//   - the SW waveform: one byte per SPI clock (0x62 data 1, 0x40 data 0, 0x00
//     select, 0x88 deselect) shipped through the two 64-byte windows 0xD300 and
//     0xD340 with their flags 0xD380 and 0xD384 (0x80 idle, 0 starts);
//   - the HW command engine: packets of bit-reversed SPI bytes in the chip's
//     two engine buffers, started by their length registers (0xD390/0xD394
//     below engine generation 3, else 0xD380/0xD384);
// and the HW read engine (0xDF00-0xDF07, data through a USB-space window).
//
// Every access goes through the register access layer; a failed access runs
// the presence check. The bit-bang and frame routines carry on after a failed
// access (a failed port read counts as MISO 1); the engine routines return
// their code and set FlashFatal when the adapter is gone.
#pragma once

#include <cstdint>

#include "otpwriter/core/run_record.h"

namespace otp {

// Waveform bytes.
inline constexpr std::uint8_t kWaveOne = 0x62;
inline constexpr std::uint8_t kWaveZero = 0x40;
inline constexpr std::uint8_t kWaveSelect = 0x00;
inline constexpr std::uint8_t kWaveDeselect = 0x88;
// Chip-select levels of FlashChipSelect.
inline constexpr std::uint8_t kCsSelect = 0x00;
inline constexpr std::uint8_t kCsDeselect = 0x40;

inline constexpr std::uint32_t kFlashPollRounds = 1000000;
inline constexpr std::uint32_t kMaxEnginePacket = 4096;

// The bound of every busy poll of the flash code in reads (1,000,000). Tests
// lower it to reach the bound quickly; nothing else changes it.
std::uint32_t FlashPollLimit();
void SetFlashPollLimitForTest(std::uint32_t rounds);

// Time bounds of the flash waits on the platform clock: what the parts' data
// sheets allow for the operation, with margin. A chip erase gets its bound per
// MiB of the part (at least kFlashChipEraseMinMs). A window played, an engine
// packet (up to 15 pages) or a read through the read engine get
// kFlashTransferWaitMs.
inline constexpr std::uint32_t kFlashPageWaitMs = 20;
inline constexpr std::uint32_t kFlashSectorWaitMs = 2000;
inline constexpr std::uint32_t kFlashBlockWaitMs = 8000;
inline constexpr std::uint32_t kFlashChipEraseMsPerMiB = 40000;
inline constexpr std::uint32_t kFlashChipEraseMinMs = 20000;
inline constexpr std::uint32_t kFlashTransferWaitMs = 1000;
// The bound of a chip erase of the identified part.
std::uint32_t FlashChipEraseWaitMs(const QmIoRequest* io);

// One bounded wait: the first kQuickPolls reads follow each other at once (a
// page is done within a few), then the reads are spaced by sleeps on the
// platform clock that grow from 1 ms to 64 ms. The wait's time is the time it
// slept, so waits of parallel workers do not shorten each other. Next() is
// false once the time bound or the poll limit is reached.
class FlashWait {
 public:
  static constexpr std::uint32_t kQuickPolls = 8;
  explicit FlashWait(std::uint32_t boundMs) : bound_(boundMs) {}
  bool Next();

 private:
  std::uint32_t bound_;
  std::uint32_t polls_ = 0;
  std::uint32_t slept_ = 0;
  std::uint32_t step_ = 1;
};

// A wait on the part ran out: the part is taken as busy for the rest of the
// job; no further command reaches it and the writers do not retry.
void NoteFlashPartHung(QmIoRequest* io);

void FlashConfigEnable(QmIoRequest* io, PgAdapter* adapter, std::uint8_t full);
void FlashConfigDisable(QmIoRequest* io, PgAdapter* adapter, std::uint8_t full);
// The light disable that the reads and the ID read end with.
void FlashConfigDisableLight(QmIoRequest* io, PgAdapter* adapter);

// Frame builders: with `waveform` nonzero they write waveform bytes into `out`
// (1, 8, 24 and 8 per data byte), else they drive the bit-bang port at once.
void FlashChipSelect(QmIoRequest* io, PgAdapter* adapter, std::uint8_t* out, std::uint8_t level,
                     std::uint32_t waveform);
void FlashSetCommand(QmIoRequest* io, PgAdapter* adapter, std::uint8_t* out, std::uint8_t opcode,
                     std::uint32_t waveform);
void FlashSetAddress(QmIoRequest* io, PgAdapter* adapter, std::uint8_t* out, std::uint32_t address,
                     std::uint32_t waveform);
void FlashSetData(QmIoRequest* io, PgAdapter* adapter, std::uint8_t* out, const std::uint8_t* data,
                  std::uint32_t count, std::uint32_t waveform);
// Receives `count` bytes on the bit-bang port.
void FlashGetData(QmIoRequest* io, PgAdapter* adapter, std::uint8_t* dest, std::uint32_t count);

// JEDEC ID (0x9F) on the bit-bang port, interface enabled and disabled around
// it: maker byte, memory type in the low and capacity in the high byte. 1.
int FlashReadDID(QmIoRequest* io, PgAdapter* adapter, std::uint8_t* maker, std::uint16_t* device);
// Status register (0x05) on the bit-bang port; the interface must be on.
void FlashReadStatus(QmIoRequest* io, PgAdapter* adapter, std::uint8_t* status);
// Waits for the status register's WIP bit on the bit-bang port, at most
// `boundMs` on the platform clock (and the poll bound), given up when the
// adapter is gone. A part that stays busy takes no further command this job.
bool FlashWaitNotBusy(QmIoRequest* io, PgAdapter* adapter, std::uint32_t boundMs);

// Waits until both engine buffers (`engine` nonzero) or both windows are
// idle, at most `boundMs` on the platform clock. 0 or 34.
PG_Status ReadCompleteFlag(QmIoRequest* io, PgAdapter* adapter, std::uint8_t engine,
                           std::uint32_t boundMs = kFlashTransferWaitMs);
// Ships one piece of a waveform frame. 0, 34, 39.
PG_Status FlashWriteRegisterSW(QmIoRequest* io, PgAdapter* adapter, const std::uint8_t* piece, std::uint32_t length);
// Ships one engine packet. 0, 34, 39.
PG_Status FlashWriteRegisterHW(QmIoRequest* io, PgAdapter* adapter, const std::uint8_t* packet, std::uint32_t length);
// Reads at most MaxFlashRdSize bytes through the read engine. 0, 33, 39.
PG_Status FlashReadRegister(QmIoRequest* io, PgAdapter* adapter, std::uint32_t address, std::uint8_t* dest,
                            std::uint32_t length);

// The engine's bit order: bit 7 becomes bit 0.
std::uint8_t ReverseBits(std::uint8_t b);

}  // namespace otp

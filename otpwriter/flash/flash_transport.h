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
// access (a failed port read counts as MISO 1), but after a failed port
// access the bit-bang port drives no further edge (only the deselect) until
// the next enable, so that no bits reach the part out of place; the engine
// routines return their code and set FlashFatal when the adapter is gone.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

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
// packet or a read through the read engine get kFlashTransferWaitMs; the wait
// after a sector's flushed page covers its packet and the packet of 15 pages
// before it, so the engine's page bound is per 16 pages. Where the window and
// bit-bang styles wait for a page or an erase, the bound runs from when the
// part can have started (FlashStart: the request that ends the command, the
// deselect on the port or the frame's last piece, whose window raises CS#) to
// the request of a status read that has the part take its status; every
// other bound runs from its wait's first read.
inline constexpr std::uint32_t kFlashPageWaitMs = 20;
inline constexpr std::uint32_t kFlashSectorWaitMs = 2000;
inline constexpr std::uint32_t kFlashBlockWaitMs = 8000;
inline constexpr std::uint32_t kFlashChipEraseMsPerMiB = 40000;
inline constexpr std::uint32_t kFlashChipEraseMinMs = 20000;
inline constexpr std::uint32_t kFlashTransferWaitMs = 1000;
// The bound of a chip erase of the identified part.
std::uint32_t FlashChipEraseWaitMs(const QmIoRequest* io);

// When the part can have started what a wait waits for, on the platform
// clock: no earlier than `earliestUs` (read before the request that ends the
// command was sent) and no later than `latestUs` (read once it was answered).
// A host stalled between a clock reading and its request widens the two
// apart; the wait decides only on what holds anywhere between them.
struct FlashStart {
  std::uint64_t earliestUs = 0;
  std::uint64_t latestUs = 0;
};

// The one bounded wait of the flash code, in every style (the status on the
// port, the windows' flags, the engine's length registers): a read sampled
// the part somewhere between a clock reading before its request and one after
// its answer (Sampled; else between the read's start and the next call).
// What is certain decides:
// - a read that found the part done passes when it sampled the part certainly
//   within the bound of its earliest start (Done() true);
// - a read that found it busy fails the wait when it sampled the part
//   certainly at or past the bound of its latest start (Next() false);
// - while neither is certain the part is read again, up to the second bound:
//   the bound counted from the latest start, at which every busy read is
//   certain. A part seen done stays done, so a later read cannot tell more of
//   a done read that was not certain: that part passes on the second bound
//   (Done() false; the caller names a page or an erase in the log).
// So a part of 0.9 times the bound passes whatever the host's stalls, and one
// of 1.25 times fails wherever the stalls around the command's end and the
// read that samples the part as the bound is reached are shorter than a
// quarter of the bound together (less the millisecond the sleeps are counted
// in, and a read's time up to its sample).
//
// Pacing: the first kQuickPolls reads follow each other at once (a page is
// done within a few), then the reads are spaced by sleeps on the platform
// clock that grow from 1 ms to 64 ms; a read that would leave the next one
// sampling the part more than a read's time past the bound waits instead, to
// sample it as the bound is reached. A read's time and the time from its
// start to its sample are taken as the shortest seen (a stall of one read is
// not expected of the next). The wait's start is the calling thread's clock
// at its first read, or the given FlashStart (on the virtual clock each
// thread has its own, so waits of parallel workers do not shorten each
// other). Next() is also false at the poll limit.
class FlashWait {
 public:
  static constexpr std::uint32_t kQuickPolls = 8;
  explicit FlashWait(std::uint32_t boundMs, std::optional<FlashStart> start = std::nullopt)
      : bound_(boundMs), start_(start) {}
  bool Next();
  // The read now made took the part's state no earlier than `fromUs` (the
  // clock read before the request that samples it) and no later than `toUs`
  // (read once that request was answered).
  void Sampled(std::uint64_t fromUs, std::uint64_t toUs) {
    sampledFromUs_ = fromUs;
    sampledToUs_ = toUs;
  }
  // The read now made found the part done: true when certainly within the
  // bound, false when it passes only on the second bound.
  bool Done();

 private:
  std::uint32_t bound_;
  std::optional<FlashStart> start_;
  std::uint32_t polls_ = 0;
  std::uint64_t earliestUs_ = 0;
  std::uint64_t latestUs_ = 0;
  std::uint64_t beganUs_ = 0;        // when the last read began
  std::uint64_t sampledFromUs_ = 0;  // when it sampled the part, at the earliest
  std::optional<std::uint64_t> sampledToUs_;  // ... and at the latest, when given
  std::uint64_t leadUs_ = ~std::uint64_t{0};    // shortest time from a read's start to its sample
  std::uint64_t periodUs_ = ~std::uint64_t{0};  // shortest read
  std::uint32_t step_ = 1;
};

// What a page or an erase that passed only on the second bound is named as in
// the log (nothing for the other waits).
struct FlashWaitFor {
  const char* what;  // "page" or "erase"
  std::uint32_t address;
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
// it: maker byte, memory type in the low and capacity in the high byte. A
// failed enable or port access with the adapter still there has the read made
// again from the enable on (at most three times in all); an ID read that never
// went through clean reads FF FF FF, which the identification refuses as no
// part. Always 1: the ID bytes tell a failed read.
int FlashReadDID(QmIoRequest* io, PgAdapter* adapter, std::uint8_t* maker, std::uint16_t* device);
// Status register (0x05) on the bit-bang port; the interface must be on.
// `sampledFromUs`, `sampledToUs` (when given): the platform clock's time
// before the request whose falling clock has the part take the status it
// sends, and once that request was answered.
void FlashReadStatus(QmIoRequest* io, PgAdapter* adapter, std::uint8_t* status, std::uint64_t* sampledFromUs = nullptr,
                     std::uint64_t* sampledToUs = nullptr);
// Waits for the status register's WIP bit on the bit-bang port (FlashWait),
// at most `boundMs` on the platform clock (and the poll bound) from `start`,
// when the command whose end it waits for can have started (else from its
// first read), given up when the adapter is gone or a failed port access tore
// the port. A part that stays busy takes no further command this job. With
// `named`, a part that passed only on the second bound is named in the log.
bool FlashWaitNotBusy(QmIoRequest* io, PgAdapter* adapter, std::uint32_t boundMs,
                      std::optional<FlashStart> start = std::nullopt, std::optional<FlashWaitFor> named = std::nullopt);

// Before a job drives the port (FlashPortFree): a packet of an earlier job
// may still play and hold the pins. Waits until both engine buffers are idle,
// at most `boundMs` on the platform clock, without touching the job's buffer
// choice. Only reads. False (the part taken as busy, the busy text printed)
// when they stay busy; a failed read is left to the port's own accesses.
bool FlashEngineIdle(QmIoRequest* io, PgAdapter* adapter, std::uint32_t boundMs);

// Before a job drives the port in any style: a waveform window of an earlier
// job may still play and hold the pins. Where the flag registers show the
// windows (`*shown`: always on chips before the third engine generation; on
// the others while the interface is on with the windows selected: a window
// stops when that way closes), waits until both flags show idle, at most
// `boundMs` on the platform clock. Only reads: nothing is written under a
// window. False (the part taken as busy,
// the busy text printed) when they stay busy; a failed read is left to the
// port's own accesses.
bool FlashWindowsIdle(QmIoRequest* io, PgAdapter* adapter, std::uint32_t boundMs, bool* shown);

// The job's first use of the port, in every style: a window or an engine
// packet of an earlier job (killed, or one whose wait ran out) may still play
// and hold the pins, whichever style that job used. Waits, writing nothing,
// for the windows (FlashWindowsIdle, bounded as a transfer) and then for the
// engine (FlashEngineIdle, bounded as a chip erase: a packet waits out the
// part). False (the part taken as busy, the busy text printed) when either
// stays busy.
bool FlashPortFree(QmIoRequest* io, PgAdapter* adapter);

// Waits until both engine buffers (`engine` nonzero) or both windows are
// idle, at most `boundMs` on the platform clock (FlashWait). With `named`, an
// engine's page or erase that passed only on the second bound is named in
// the log. 0 or 34.
PG_Status ReadCompleteFlag(QmIoRequest* io, PgAdapter* adapter, std::uint8_t engine,
                           std::uint32_t boundMs = kFlashTransferWaitMs,
                           std::optional<FlashWaitFor> named = std::nullopt);
// Ships one piece of a waveform frame. 0, 34, 39.
PG_Status FlashWriteRegisterSW(QmIoRequest* io, PgAdapter* adapter, const std::uint8_t* piece, std::uint32_t length);
// Ships one engine packet. 0, 34, 39.
PG_Status FlashWriteRegisterHW(QmIoRequest* io, PgAdapter* adapter, const std::uint8_t* packet, std::uint32_t length);
// Reads at most MaxFlashRdSize bytes through the read engine. 0, 33, 39.
PG_Status FlashReadRegister(QmIoRequest* io, PgAdapter* adapter, std::uint32_t address, std::uint8_t* dest,
                            std::uint32_t length);

// The engine's bit order: bit 7 becomes bit 0. A flash write reverses every
// byte it ships, so the reversal is a lookup: entry b is b with its bits in the
// opposite order.
inline constexpr std::array<std::uint8_t, 256> kReversedBits{{
    0x00, 0x80, 0x40, 0xC0, 0x20, 0xA0, 0x60, 0xE0, 0x10, 0x90, 0x50, 0xD0, 0x30, 0xB0, 0x70, 0xF0,
    0x08, 0x88, 0x48, 0xC8, 0x28, 0xA8, 0x68, 0xE8, 0x18, 0x98, 0x58, 0xD8, 0x38, 0xB8, 0x78, 0xF8,
    0x04, 0x84, 0x44, 0xC4, 0x24, 0xA4, 0x64, 0xE4, 0x14, 0x94, 0x54, 0xD4, 0x34, 0xB4, 0x74, 0xF4,
    0x0C, 0x8C, 0x4C, 0xCC, 0x2C, 0xAC, 0x6C, 0xEC, 0x1C, 0x9C, 0x5C, 0xDC, 0x3C, 0xBC, 0x7C, 0xFC,
    0x02, 0x82, 0x42, 0xC2, 0x22, 0xA2, 0x62, 0xE2, 0x12, 0x92, 0x52, 0xD2, 0x32, 0xB2, 0x72, 0xF2,
    0x0A, 0x8A, 0x4A, 0xCA, 0x2A, 0xAA, 0x6A, 0xEA, 0x1A, 0x9A, 0x5A, 0xDA, 0x3A, 0xBA, 0x7A, 0xFA,
    0x06, 0x86, 0x46, 0xC6, 0x26, 0xA6, 0x66, 0xE6, 0x16, 0x96, 0x56, 0xD6, 0x36, 0xB6, 0x76, 0xF6,
    0x0E, 0x8E, 0x4E, 0xCE, 0x2E, 0xAE, 0x6E, 0xEE, 0x1E, 0x9E, 0x5E, 0xDE, 0x3E, 0xBE, 0x7E, 0xFE,
    0x01, 0x81, 0x41, 0xC1, 0x21, 0xA1, 0x61, 0xE1, 0x11, 0x91, 0x51, 0xD1, 0x31, 0xB1, 0x71, 0xF1,
    0x09, 0x89, 0x49, 0xC9, 0x29, 0xA9, 0x69, 0xE9, 0x19, 0x99, 0x59, 0xD9, 0x39, 0xB9, 0x79, 0xF9,
    0x05, 0x85, 0x45, 0xC5, 0x25, 0xA5, 0x65, 0xE5, 0x15, 0x95, 0x55, 0xD5, 0x35, 0xB5, 0x75, 0xF5,
    0x0D, 0x8D, 0x4D, 0xCD, 0x2D, 0xAD, 0x6D, 0xED, 0x1D, 0x9D, 0x5D, 0xDD, 0x3D, 0xBD, 0x7D, 0xFD,
    0x03, 0x83, 0x43, 0xC3, 0x23, 0xA3, 0x63, 0xE3, 0x13, 0x93, 0x53, 0xD3, 0x33, 0xB3, 0x73, 0xF3,
    0x0B, 0x8B, 0x4B, 0xCB, 0x2B, 0xAB, 0x6B, 0xEB, 0x1B, 0x9B, 0x5B, 0xDB, 0x3B, 0xBB, 0x7B, 0xFB,
    0x07, 0x87, 0x47, 0xC7, 0x27, 0xA7, 0x67, 0xE7, 0x17, 0x97, 0x57, 0xD7, 0x37, 0xB7, 0x77, 0xF7,
    0x0F, 0x8F, 0x4F, 0xCF, 0x2F, 0xAF, 0x6F, 0xEF, 0x1F, 0x9F, 0x5F, 0xDF, 0x3F, 0xBF, 0x7F, 0xFF,
}};
static_assert(sizeof kReversedBits == 256);
inline std::uint8_t ReverseBits(std::uint8_t b) { return kReversedBits[b]; }

}  // namespace otp

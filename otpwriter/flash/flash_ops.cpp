#include "otpwriter/flash/flash_ops.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "otpwriter/chip/devctl_util.h"
#include "otpwriter/core/print_pair.h"
#include "otpwriter/core/progress.h"
#include "otpwriter/flash/flash_transport.h"
#include "platform/system.h"

namespace otp {
namespace {

using devctl::Nic;

constexpr std::uint8_t kWriteEnable = 0x06;
constexpr std::uint8_t kSectorErase = 0x20;
constexpr std::uint8_t kBlockErase = 0xD8;
constexpr std::uint8_t kPageProgram = 0x02;
constexpr std::uint8_t kRead = 0x03;
constexpr std::uint8_t kIssiMaker = 0x7F;
constexpr std::uint8_t kIssiMemoryType = 0x9D;
constexpr int kWriteAttempts = 4;

// The part table. A maker's first row carries its line; a row without a part
// line is a maker without parts of its own.
constexpr FlashPartRow kParts[] = {
    {0x01, "#%d SPANSION\n", 0x4013, false, "#%d  Flash ID : S25FL204K\n", 128, 8, false},
    {0x01, "#%d SPANSION\n", 0x4014, false, "#%d  Flash ID : S25FL208K\n", 256, 16, false},
    {0x01, "#%d SPANSION\n", 0x4015, false, "#%d  Flash ID : S25FL216K\n", 512, 32, false},
    {0x0B, "#%d XTX\n", 0x4014, false, "#%d  Flash ID : XT25F08B\n", 256, 16, false},
    {0x0B, "#%d XTX\n", 0x4015, false, "#%d  Flash ID : XT25F16B\n", 512, 32, false},
    {0x1C, "#%d EON\n", 0x7015, false, "#%d  Flash ID : EN25QH16/EN25QH16B\n", 512, 32, false},
    {0x1F, "#%d ATMEL\n", 0x4501, false, "#%d  Flash ID : AT26DF081A\n", 256, 16, false},
    {0x20, "#%d Numonyx(Micron)\n", 0x2013, false, "#%d  Flash ID : M25P40\n", 128, 8, true},
    {0x20, "#%d Numonyx(Micron)\n", 0x7114, false, "#%d  Flash ID : M25PX80\n", 256, 16, false},
    {0x20, "#%d Numonyx(Micron)\n", 0x7115, false, "#%d  Flash ID : M25PX16\n", 512, 32, false},
    {0x51, "#%d GigaDevice\n", 0x4014, false, "#%d  Flash ID : MD25D80\n", 256, 16, false},
    {0x51, "#%d GigaDevice\n", 0x4015, false, "#%d  Flash ID : MD25D16\n", 512, 32, false},
    {0x68, "#%d HUAHONG\n", 0x4014, false, "#%d  Flash ID : BH25D80A\n", 256, 16, false},
    {0x68, "#%d HUAHONG\n", 0x4015, false, "#%d  Flash ID : BH25D16A\n", 512, 32, false},
    {0x85, "#%d PUYA\n", 0x6014, false, "#%d  Flash ID : P25Q80H\n", 256, 16, false},
    {0x85, "#%d PUYA\n", 0x6015, false, "#%d  Flash ID : P25Q16H\n", 512, 32, false},
    {0xA1, "#%d SHANGHAI_FUDAN\n", 0x3113, false, "#%d  Flash ID : FMF2504\n", 128, 8, false},
    {0xA1, "#%d SHANGHAI_FUDAN\n", 0x4014, false, "#%d  Flash ID : FM25Q08A\n", 256, 16, false},
    {0xBF, "#%d SST\n", 0x8E00, true, "#%d  Flash ID : SST25VF080B\n", 256, 16, false},
    {0xC2, "#%d MXIC\n", 0x2013, false, "#%d  Flash ID : MX25L4006E\n", 128, 8, false},
    {0xC2, "#%d MXIC\n", 0x2014, false, "#%d  Flash ID : MX25L8006E\n", 256, 16, false},
    {0xC2, "#%d MXIC\n", 0x2015, false, "#%d  Flash ID : MX25L1606E\n", 512, 32, false},
    {0xC2, "#%d MXIC\n", 0x2016, false, "#%d  Flash ID : MX25L3205D\n", 1024, 64, false},
    {0xC2, "#%d MXIC\n", 0x2017, false, "#%d  Flash ID : MX25L6405D\n", 2048, 128, false},
    {0xC2, "#%d MXIC\n", 0x2018, false, "#%d  Flash ID : MX25L12833F\n", 4096, 256, false},
    {0xC2, "#%d MXIC\n", 0x2314, false, "#%d  Flash ID : MX25V8035F\n", 256, 16, false},
    {0xC2, "#%d MXIC\n", 0x2315, false, "#%d  Flash ID : MX25V1635F\n", 512, 32, false},
    {0xC2, "#%d MXIC\n", 0x5E16, false, "#%d  Flash ID : MX25L3236D\n", 1024, 64, false},
    {0xC8, "#%d GigaDevice\n", 0x4014, false, "#%d  Flash ID : GD25Q80B\n", 256, 16, false},
    {0xC8, "#%d GigaDevice\n", 0x4015, false, "#%d  Flash ID : GD25Q16B\n", 512, 32, false},
    {0xC8, "#%d GigaDevice\n", 0x4016, false, "#%d  Flash ID : GD25Q32B\n", 1024, 64, false},
    {0xE0, "#%d BOYA\n", 0x4015, false, "#%d  Flash ID : BY25Q16A\n", 512, 32, false},
    {0xEF, "#%d Winbond\n", 0x3013, false, "#%d  Flash ID : W25X40CV\n", 128, 8, false},
    {0xEF, "#%d Winbond\n", 0x3014, false, "#%d  Flash ID : W25X80A\n", 256, 16, false},
    {0xEF, "#%d Winbond\n", 0x3015, false, "#%d  Flash ID : W25X16\n", 512, 32, false},
    {0xEF, "#%d Winbond\n", 0x4013, false, "#%d  Flash ID : W25Q40BV\n", 128, 8, false},
    {0xEF, "#%d Winbond\n", 0x4014, false, "#%d  Flash ID : W25Q80BV\n", 256, 16, false},
    {0xEF, "#%d Winbond\n", 0x4015, false, "#%d  Flash ID : W25Q16CV/W25Q16JV\n", 512, 32, false},
    {0xEF, "#%d Winbond\n", 0x4016, false, "#%d  Flash ID : W25Q32BV\n", 1024, 64, false},
    {kIssiMaker, "#%d ISSI\n", 0x9D46, false, "#%d  Flash ID : Pm25LQ032C\n", 1024, 64, false},
};
static_assert(std::size(kParts) == 40);

bool DeviceMatches(const FlashPartRow& r, std::uint16_t device) {
  return r.anyCapacity ? (device >> 8) == (r.device >> 8) : device == r.device;
}

// The ways a write or erase goes out.
bool BitBang(const QmIoRequest* io) { return io->FlashSwWaveform && !io->FlashWaveformHw; }

void Trace(QmIoRequest* io, PgAdapter* a, const char* name, bool entry) {
  if (entry) Say(io, kMsgTrace, "#%d %s ====>\n", Nic(a), name);
  else Say(io, kMsgTrace, "#%d <==== %s\n", Nic(a), name);
}

bool WaitNotBusy(QmIoRequest* io, PgAdapter* a, std::uint32_t boundMs, std::optional<FlashStart> start = std::nullopt,
                 std::optional<FlashWaitFor> named = std::nullopt) {
  return FlashWaitNotBusy(io, a, boundMs, start, named);
}

// The end of a command in the window and bit-bang styles: its closing
// deselect written at `last` of the window frame that begins at `frame`,
// which then goes out in pieces of `piece` bytes, or (`frame` null) sent on
// the port. The part's program or erase starts as CS# goes high, which the
// request that ends the command does (the deselect on the port, or the
// frame's last piece, whose window plays the deselect). *start: the platform
// clock read before that request (the deselect, or the last piece's first
// request) was sent, and once it was answered; a stall of the host around it
// is not taken from the part's time. 0 or the windows' code.
PG_Status EndCommand(QmIoRequest* io, PgAdapter* a, const std::uint8_t* frame, std::uint8_t* last, std::uint32_t piece,
                     FlashStart* start) {
  if (!frame) start->earliestUs = plat::ClockMicroseconds();
  FlashChipSelect(io, a, last, kCsDeselect, frame ? 1 : 0);
  if (frame) {
    const std::size_t length = static_cast<std::size_t>(last + 1 - frame);
    for (std::size_t at = 0; at < length; at += piece) {
      const std::uint32_t len = static_cast<std::uint32_t>(length - at < piece ? length - at : piece);
      start->earliestUs = plat::ClockMicroseconds();
      if (PG_Status s = FlashWriteRegisterSW(io, a, frame + at, len)) return s;
    }
  }
  start->latestUs = plat::ClockMicroseconds();
  return E_PG_SUCCESS;
}

// The bound of an erase by its opcode.
std::uint32_t EraseWaitMs(const QmIoRequest* io, std::uint8_t opcode) {
  switch (opcode) {
    case kSectorErase: return kFlashSectorWaitMs;
    case kBlockErase: return kFlashBlockWaitMs;
    default: return FlashChipEraseWaitMs(io);
  }
}

// Before the job's first command to the part, and never to a part that
// stayed busy: a command of an earlier run (killed, or cut off by a power
// loss) may still run in it. The interface must be on. False: no command may
// be sent.
bool PartReady(QmIoRequest* io, PgAdapter* a) {
  if (io->Flash.FlashPartHung) return false;
  if (io->Flash.FlashIdleSeen) return true;
  // The command engine waits out the part's busy time after each command it
  // sends: an idle engine is an idle part.
  const bool idle = !io->FlashSwWaveform ? ReadCompleteFlag(io, a, 1, FlashChipEraseWaitMs(io)) == E_PG_SUCCESS
                                         : WaitNotBusy(io, a, FlashChipEraseWaitMs(io));
  if (idle) io->Flash.FlashIdleSeen = 1;
  return idle;
}

// One engine sub-command of `count` SPI bytes: header count, reversed bytes.
std::size_t PutSubCommand(std::uint8_t* out, const std::uint8_t* spi, std::size_t count) {
  out[0] = static_cast<std::uint8_t>(count);
  for (std::size_t i = 0; i < count; ++i) out[1 + i] = ReverseBits(spi[i]);
  return 1 + count;
}

// Length of a packet of `bytes` sub-command bytes: the 00 00 end, rounded up
// to a multiple of 4.
std::uint32_t ShippedLength(std::uint32_t bytes) { return (bytes + 2 + 3) / 4 * 4; }

// The erase transaction in the run's style: write enable, then the opcode with
// its address (erases with one).
PG_Status Erase(QmIoRequest* io, PgAdapter* a, std::uint8_t opcode, std::uint32_t address, bool withAddress) {
  const std::uint32_t carried = io->Flash.CarriedFailures;
  FlashConfigEnable(io, a, 1);
  // Without the interface nothing reaches the part, and its status would read
  // busy for good.
  PG_Status s = io->Flash.CarriedFailures != carried ? static_cast<PG_Status>(E_PG_FLASH_ERASE_FAIL)
                                                      : static_cast<PG_Status>(E_PG_SUCCESS);
  if (s == E_PG_SUCCESS && !PartReady(io, a)) s = E_PG_FLASH_ERASE_FAIL;
  if (s == E_PG_SUCCESS && io->FlashSwWaveform) {
    const std::uint32_t wf = BitBang(io) ? 0 : 1;
    std::uint8_t frame[44];
    std::uint8_t* p = frame;
    FlashChipSelect(io, a, p++, kCsSelect, wf);
    FlashSetCommand(io, a, p, kWriteEnable, wf);
    p += wf ? 8 : 0;
    FlashChipSelect(io, a, p++, kCsDeselect, wf);
    FlashChipSelect(io, a, p++, kCsSelect, wf);
    FlashSetCommand(io, a, p, opcode, wf);
    p += wf ? 8 : 0;
    if (withAddress) {
      FlashSetAddress(io, a, p, address, wf);
      p += wf ? 24 : 0;
    }
    FlashStart start;
    s = EndCommand(io, a, wf ? frame : nullptr, p, sizeof frame, &start);
    // The windows hold the pins until they have played: the status is read on
    // the port only after both flags show idle.
    if (s == E_PG_SUCCESS && wf && ReadCompleteFlag(io, a, 0) != E_PG_SUCCESS) s = E_PG_FLASH_ERASE_FAIL;
    if (s == E_PG_SUCCESS && !WaitNotBusy(io, a, EraseWaitMs(io, opcode), start, FlashWaitFor{"erase", address}))
      s = E_PG_FLASH_ERASE_FAIL;
    // A window whose answer failed may have played: the part may be erasing.
    if (s != E_PG_SUCCESS) io->Flash.FlashIdleSeen = 0;
  } else if (s == E_PG_SUCCESS) {
    std::uint8_t packet[12] = {};
    const std::uint8_t wren = kWriteEnable;
    std::size_t n = PutSubCommand(packet, &wren, 1);
    const std::uint8_t spi[4] = {opcode, static_cast<std::uint8_t>(address >> 16),
                                 static_cast<std::uint8_t>(address >> 8), static_cast<std::uint8_t>(address)};
    n += PutSubCommand(packet + n, spi, withAddress ? 4 : 1);
    s = FlashWriteRegisterHW(io, a, packet, ShippedLength(static_cast<std::uint32_t>(n)));
    // The engine waits out the erase: an engine still busy is an erase that
    // did not end.
    if (s == E_PG_SUCCESS &&
        ReadCompleteFlag(io, a, 1, EraseWaitMs(io, opcode), FlashWaitFor{"erase", address}) != E_PG_SUCCESS)
      s = E_PG_FLASH_ERASE_FAIL;
  }
  // A failed enable or port access may have kept the transaction off the wire.
  if (s == E_PG_SUCCESS && io->Flash.CarriedFailures != carried) s = E_PG_FLASH_ERASE_FAIL;
  // The interface is switched off on every way out.
  FlashConfigDisable(io, a, 1);
  return s;
}

PG_Status Read(QmIoRequest* io, PgAdapter* a, std::uint32_t address, std::uint8_t* dest, std::uint32_t length) {
  const std::uint32_t carried = io->Flash.CarriedFailures;
  FlashConfigEnable(io, a, 0);
  PG_Status s = io->Flash.CarriedFailures != carried ? static_cast<PG_Status>(E_PG_FLASH_READ_FAIL)
                                                      : static_cast<PG_Status>(E_PG_SUCCESS);
  if (s == E_PG_SUCCESS && !PartReady(io, a)) s = E_PG_FLASH_READ_FAIL;
  if (s == E_PG_SUCCESS && io->FlashWaveformHw) {
    const std::uint32_t chunk = io->MaxFlashRdSize;
    for (std::uint32_t done = 0; done < length && s == E_PG_SUCCESS;) {
      const std::uint32_t n = length - done < chunk ? length - done : chunk;
      s = FlashReadRegister(io, a, (address + done) & 0xFFFFFF, dest + done, n);
      done += n;
    }
  } else if (s == E_PG_SUCCESS) {
    FlashChipSelect(io, a, nullptr, kCsSelect, 0);
    FlashSetCommand(io, a, nullptr, kRead, 0);
    FlashSetAddress(io, a, nullptr, address, 0);
    FlashGetData(io, a, dest, length);
    FlashChipSelect(io, a, nullptr, kCsDeselect, 0);
  }
  // Bytes behind a failed enable or port access are not the flash's.
  if (s == E_PG_SUCCESS && io->Flash.CarriedFailures != carried) s = E_PG_FLASH_READ_FAIL;
  FlashConfigDisableLight(io, a);
  return s;
}

// Staging emptied and the next page enabling the interface again.
void ClearStaging(QmIoRequest* io) {
  std::memset(io->Flash.FlashStaging, 0, sizeof io->Flash.FlashStaging);
  io->Flash.FlashStagedPages = 0;
  io->Flash.FlashCfgEnablePending = 1;
}

// Where the page program's opcode begins in its window frame: after the write
// enable's 10 bytes and the select, padded with selects to a multiple of 8.
// The windows are 64 bytes long, so that each of them holds whole SPI bytes:
// CS# rising after any window of the frame rises between two bytes.
constexpr std::size_t kFrameCommandAt = 16;
static_assert(kFrameCommandAt % 8 == 0 && 64 % 8 == 0 && kFrameCommandAt >= 11);

// A piece of a page's window frame failed: whether its window played is not
// known. The windows are let play out, then a window of deselects ends the
// frame (every window of it holds whole bytes, so CS# rises between two
// bytes: the part takes the program of the bytes it has, or none). The part
// may be programming now: the next command waits for it to be idle.
void EndTornFrame(QmIoRequest* io, PgAdapter* a) {
  io->Flash.FlashIdleSeen = 0;
  if (io->HwLost || io->Flash.FlashFatal) return;
  if (ReadCompleteFlag(io, a, 0) != E_PG_SUCCESS) return;
  const std::uint8_t deselect = kWaveDeselect;
  if (FlashWriteRegisterSW(io, a, &deselect, 1) == E_PG_SUCCESS) ReadCompleteFlag(io, a, 0);
}

// A page write that failed: nothing stays staged and the interface is off.
PG_Status PageFailed(QmIoRequest* io, PgAdapter* a, PG_Status code) {
  ClearStaging(io);
  io->Flash.FlashPageFlush = 0;
  FlashConfigDisable(io, a, 1);
  return code;
}

// The end of a flushed page at `address`: wait, then the interface off until
// the next page. The engine's wait is the part's (its packet waits out each
// page); the windows' only that they played.
PG_Status EndFlushedPage(QmIoRequest* io, PgAdapter* a, std::uint8_t engine, std::uint32_t address) {
  const std::optional<FlashWaitFor> named =
      engine ? std::optional<FlashWaitFor>(FlashWaitFor{"page", address}) : std::nullopt;
  if (PG_Status s = ReadCompleteFlag(io, a, engine, kFlashTransferWaitMs, named)) return PageFailed(io, a, s);
  io->Flash.FlashPageFlush = 0;
  io->Flash.FlashCfgEnablePending = 1;
  FlashConfigDisable(io, a, 1);
  return E_PG_SUCCESS;
}

}  // namespace

std::span<const FlashPartRow> FlashPartTable() { return kParts; }

PG_Status GetFlashInfo(QmIoRequest* io, PgAdapter* a) {
  Say(io, kMsgTrace, "#%d GetFlashInfo...\n", Nic(a));
  FlashJobState& f = io->Flash;
  std::uint8_t maker = 0;
  std::uint16_t id = 0;
  // The ID is read on the port: the job's first use of it.
  if (!io->Flash.FlashIdleSeen && !FlashPortFree(io, a)) return E_PG_FLASH_READ_FAIL;
  FlashReadDID(io, a, &maker, &id);
  const std::uint8_t memoryType = static_cast<std::uint8_t>(id);
  const std::uint8_t capacity = static_cast<std::uint8_t>(id >> 8);
  const std::uint16_t device = static_cast<std::uint16_t>(memoryType << 8 | capacity);
  Say(io, kMsgNormal, "#%d  Flash Manufacturer : \n", Nic(a));
  const bool issi = maker == kIssiMaker;
  const FlashPartRow* makerRow = nullptr;
  const FlashPartRow* part = nullptr;
  for (const FlashPartRow& r : kParts) {
    if (r.maker != maker || (issi && memoryType != kIssiMemoryType)) continue;
    if (!makerRow) makerRow = &r;
    if (!part && DeviceMatches(r, device)) part = &r;
  }
  std::uint16_t makerValue = maker;
  std::uint16_t deviceValue = device;
  if (makerRow) {
    Say(io, kMsgNormal, makerRow->makerLine, Nic(a));
    if (part) Say(io, kMsgNormal, part->partLine, Nic(a));
    else Say(io, kMsgNormal, "#%d  Flash ID : Unknown Device\n", Nic(a));
    if (issi) {
      makerValue = static_cast<std::uint16_t>(memoryType << 8 | maker);
      deviceValue = capacity;
    }
  } else {
    SayColored(io, kMsgNormal, kColorWarning, "#%d Unknown Manufacturer\n", Nic(a));
    makerValue = static_cast<std::uint16_t>(memoryType << 8 | maker);
    deviceValue = capacity;
  }
  Say(io, kMsgNormal, "#%d  Flash Manufacturer ID : 0x%hX\n", Nic(a), makerValue);
  Say(io, kMsgNormal, "#%d  Flash Device ID : 0x%hX\n", Nic(a), deviceValue);
  if ((makerValue == 0 && deviceValue == 0) || (maker == 0xFF && id == 0xFFFF)) return E_PG_FLASH_NOT_SUPPORT;
  f.FlashMakerId = makerValue;
  f.FlashDeviceId = deviceValue;
  if (part) {
    f.FlashSectorCount = part->sectors;
    f.FlashBlockCount = part->blocks;
    if (part->noSectorErase) f.FlashSectorEraseOk = 0;
    if (io->FlashSizeGiven) Say(io, kMsgNormal, "#%d Use flash size as OtpTool assigned.\n", Nic(a));
  } else if (io->FlashSizeGiven) {
    Say(io, kMsgTrace, "#%d Input FlashSize = %d KBytes\n", Nic(a), static_cast<int>(io->FlashSizeKb));
    f.FlashSizeKB = io->FlashSizeKb / 4 * 4;
    f.FlashSectorCount = f.FlashSizeKB / 4;
    f.FlashBlockCount = f.FlashSizeKB / 64;
  } else {
    f.FlashSectorCount = 128;
    f.FlashBlockCount = 8;
  }
  f.FlashFirstSector = 0;
  f.FlashLastSector = f.FlashSectorCount - 1;
  f.FlashFirstBlock = 0;
  f.FlashLastBlock = f.FlashBlockCount - 1;
  if (io->Caps.DashLayout) {
    f.DashCfgSector = 32;
    f.DashFirstBlock = 2;
    f.DashLastSector = f.FlashSectorCount - 1;
    f.DashLastBlock = f.FlashBlockCount - 1;
  }
  f.FlashPresent = 1;
  return E_PG_SUCCESS;
}

PG_Status FlashEraseSector(QmIoRequest* io, PgAdapter* a, std::uint32_t sector) {
  Trace(io, a, "FlashEraseSector", true);
  PG_Status s = E_PG_FLASH_ERASE_FAIL;
  if (!io->Flash.FlashSectorEraseOk) SayColored(io, kMsgNormal, kColorError, "#%d Not support EraseSector(SE:20H)\n", Nic(a));
  else s = Erase(io, a, kSectorErase, FlashAddress(0, sector, 0), true);
  Trace(io, a, "FlashEraseSector", false);
  return s;
}

PG_Status FlashEraseBlock(QmIoRequest* io, PgAdapter* a, std::uint32_t block) {
  Trace(io, a, "FlashEraseBlock", true);
  const PG_Status s = Erase(io, a, kBlockErase, FlashAddress(block, 0, 0), true);
  Trace(io, a, "FlashEraseBlock", false);
  return s;
}

PG_Status FlashErase(QmIoRequest* io, PgAdapter* a) {
  Trace(io, a, "FlashErase", true);
  const std::uint16_t m = io->Flash.FlashMakerId;
  const bool c7 = io->FlashSwWaveform ? m == 0x20 : (m == 0x20 || m == 0x01);
  const PG_Status s = Erase(io, a, c7 ? 0xC7 : 0x60, 0, false);
  Trace(io, a, "FlashErase", false);
  return s;
}

PG_Status FlashReadPage(QmIoRequest* io, PgAdapter* a, std::uint32_t block, std::uint32_t sector, std::uint32_t page,
                        std::uint8_t* dest, std::uint32_t length) {
  Trace(io, a, "FlashReadPage", true);
  PG_Status s = length > kFlashPageSize ? static_cast<PG_Status>(E_PG_FLASH_RWSIZE_MISMATCH)
                                        : Read(io, a, FlashAddress(block, sector, page), dest, length);
  Trace(io, a, "FlashReadPage", false);
  return s;
}

PG_Status FlashReadSector(QmIoRequest* io, PgAdapter* a, std::uint32_t block, std::uint32_t sector,
                          std::uint8_t* dest) {
  Trace(io, a, "FlashReadSector", true);
  const PG_Status s = Read(io, a, FlashAddress(block, sector, 0), dest, kFlashSectorSize);
  Trace(io, a, "FlashReadSector", false);
  return s;
}

PG_Status FlashReadBlock(QmIoRequest* io, PgAdapter* a, std::uint32_t block, std::uint8_t* dest,
                         std::uint32_t length) {
  Trace(io, a, "FlashReadBlock", true);
  PG_Status s = length > kFlashBlockSize ? static_cast<PG_Status>(E_PG_FLASH_RWSIZE_MISMATCH)
                                         : Read(io, a, FlashAddress(block, 0, 0), dest, length);
  Trace(io, a, "FlashReadBlock", false);
  return s;
}

namespace {

PG_Status WritePage(QmIoRequest* io, PgAdapter* a, std::uint32_t address, const std::uint8_t* data,
                    std::uint32_t n) {
  FlashJobState& f = io->Flash;
  if (n > kFlashPageSize || n == 0) {
    Say(io, kMsgNormal, "#%d Page program length mismatch !!!\n", Nic(a));
    return E_PG_FLASH_RWSIZE_MISMATCH;
  }
  const std::uint32_t carried = f.CarriedFailures;
  if (f.FlashCfgEnablePending) {
    FlashConfigEnable(io, a, 1);
    f.FlashCfgEnablePending = 0;
    if (f.CarriedFailures != carried) return PageFailed(io, a, E_PG_FLASH_PROGRAM_FAILED);
  }
  if (!PartReady(io, a)) return PageFailed(io, a, E_PG_FLASH_PROGRAM_FAILED);
  if (io->FlashSwWaveform) {
    const std::uint32_t wf = BitBang(io) ? 0 : 1;
    std::vector<std::uint8_t> frame(wf ? kFrameCommandAt + 32 + 8 * n + 1 : 0);
    std::uint8_t* p = frame.data();
    auto advance = [&](std::size_t k) {
      if (wf) p += k;
    };
    FlashChipSelect(io, a, p, kCsSelect, wf);
    advance(1);
    FlashSetCommand(io, a, p, kWriteEnable, wf);
    advance(8);
    FlashChipSelect(io, a, p, kCsDeselect, wf);
    advance(1);
    FlashChipSelect(io, a, p, kCsSelect, wf);
    advance(1);
    if (wf) {
      // Selects without a clock up to the command, so that its bytes begin on
      // a multiple of 8 and every window of the frame holds whole bytes.
      std::memset(p, kWaveSelect, frame.data() + kFrameCommandAt - p);
      p = frame.data() + kFrameCommandAt;
    }
    FlashSetCommand(io, a, p, kPageProgram, wf);
    advance(8);
    FlashSetAddress(io, a, p, address, wf);
    advance(24);
    FlashSetData(io, a, p, data, n, wf);
    advance(8 * n);
    FlashStart start;
    if (PG_Status s = EndCommand(io, a, wf ? frame.data() : nullptr, p, io->MaxFlashWrSize, &start)) {
      if (wf) EndTornFrame(io, a);
      return PageFailed(io, a, s);
    }
    // The status read on the port waits for the windows to have played.
    if (wf)
      if (PG_Status s = ReadCompleteFlag(io, a, 0)) return PageFailed(io, a, s);
    if (!WaitNotBusy(io, a, kFlashPageWaitMs, start, FlashWaitFor{"page", address}) || f.CarriedFailures != carried)
      return PageFailed(io, a, E_PG_FLASH_PROGRAM_FAILED);
    if (f.FlashPageFlush) return EndFlushedPage(io, a, 0, address);
    return E_PG_SUCCESS;
  }
  // The engine's page packet, staged behind the pages before it.
  std::uint8_t* packet = f.FlashStaging + f.FlashStagedPages * kFlashPagePacket;
  std::uint32_t k = 0;
  packet[k++] = 0x01;
  packet[k++] = ReverseBits(kWriteEnable);
  packet[k++] = static_cast<std::uint8_t>(n - 1);
  packet[k++] = ReverseBits(kPageProgram);
  packet[k++] = ReverseBits(static_cast<std::uint8_t>(address >> 16));
  packet[k++] = ReverseBits(static_cast<std::uint8_t>(address >> 8));
  packet[k++] = ReverseBits(static_cast<std::uint8_t>(address));
  for (std::uint32_t i = 0; i < n; ++i) packet[k++] = ReverseBits(data[i]);
  if (n % 2 == 0) packet[k++] = 0xFF;
  std::uint32_t length = 0;
  if (n == kFlashPageSize) {
    ++f.FlashStagedPages;
    if (f.FlashStagedPages == kFlashStagedMax) length = kFlashStagingSize;
    else if (!f.FlashPageFlush) return E_PG_SUCCESS;
    else length = ShippedLength(f.FlashStagedPages * kFlashPagePacket);
  } else {
    length = ShippedLength(f.FlashStagedPages * kFlashPagePacket + k);
  }
  if (PG_Status s = FlashWriteRegisterHW(io, a, f.FlashStaging, length)) return PageFailed(io, a, s);
  std::memset(f.FlashStaging, 0, sizeof f.FlashStaging);
  f.FlashStagedPages = 0;
  if (f.FlashPageFlush) return EndFlushedPage(io, a, 1, address);
  return E_PG_SUCCESS;
}

// Every attempt of a sector starts with nothing staged and enables again.
PG_Status WriteSectorOnce(QmIoRequest* io, PgAdapter* a, std::uint32_t block, std::uint32_t sector,
                          const std::uint8_t* data, std::uint32_t length) {
  ClearStaging(io);
  const std::uint32_t pages = length / kFlashPageSize;
  const std::uint32_t rest = length % kFlashPageSize;
  for (std::uint32_t i = 0; i < pages; ++i) {
    if (i + 1 == pages && rest == 0) io->Flash.FlashPageFlush = 1;
    if (PG_Status s = FlashWritePage(io, a, block, sector, i, data + kFlashPageSize * i, kFlashPageSize)) return s;
  }
  if (rest) {
    io->Flash.FlashPageFlush = 1;
    if (PG_Status s = FlashWritePage(io, a, block, sector, pages, data + kFlashPageSize * pages, rest)) return s;
  }
  return E_PG_SUCCESS;
}

}  // namespace

PG_Status FlashWritePage(QmIoRequest* io, PgAdapter* a, std::uint32_t block, std::uint32_t sector,
                         std::uint32_t page, const std::uint8_t* data, std::uint32_t length) {
  Trace(io, a, "FlashWritePage", true);
  const PG_Status s = WritePage(io, a, FlashAddress(block, sector, page), data, length);
  Trace(io, a, "FlashWritePage", false);
  return s;
}

// Writes one unit ("sector" or "block"); after a failure the unit is erased
// and written again, up to kWriteAttempts writes. A failure `noRetry` names,
// or one after the flash was found unusable or stayed busy, is returned at once.
template <typename Write, typename Erase, typename NoRetry>
PG_Status WriteWithRetries(QmIoRequest* io, PgAdapter* a, const char* unit, Write write, Erase erase,
                           NoRetry noRetry) {
  for (int attempt = 1;; ++attempt) {
    const PG_Status s = write();
    if (s == E_PG_SUCCESS || noRetry() || io->Flash.FlashFatal || io->Flash.FlashPartHung) return s;
    if (attempt == kWriteAttempts) {
      SayColored(io, kMsgNormal, kColorError, "#%d Write %s Failed !!! retry times exceed\n", Nic(a), unit);
      return E_PG_FLASH_RETRY_EXCEED;
    }
    PrintMsg(io, kMsgNormal, "#%d Write %s Failed !!! retry %d-times start...\n", Nic(a), unit, attempt);
    PrintMsg(io, kMsgNormal, "#%d Do Flash erase...\n", Nic(a));
    if (erase() != E_PG_SUCCESS) return E_PG_FLASH_ERASE_FAIL;
  }
}

PG_Status FlashWriteSector(QmIoRequest* io, PgAdapter* a, std::uint8_t eraseFirst, std::uint32_t block,
                           std::uint32_t sector, const std::uint8_t* data, std::uint32_t length) {
  Trace(io, a, "FlashWriteSector", true);
  PG_Status s = E_PG_SUCCESS;
  const std::uint32_t absolute = block * 16 + sector;
  if (length > kFlashSectorSize) {
    Say(io, kMsgNormal, "#%d Page program length mismatch !!!\n", Nic(a));
    s = E_PG_FLASH_RWSIZE_MISMATCH;
  } else if (eraseFirst && FlashEraseSector(io, a, absolute) != E_PG_SUCCESS) {
    s = E_PG_FLASH_ERASE_FAIL;
  } else {
    // A block writer retries the whole block itself: its sectors are not retried.
    s = WriteWithRetries(
        io, a, "sector", [&] { return WriteSectorOnce(io, a, block, sector, data, length); },
        [&] { return FlashEraseSector(io, a, absolute); }, [&] { return io->FlashBlockUnit != 0; });
  }
  Trace(io, a, "FlashWriteSector", false);
  return s;
}

PG_Status FlashWriteBlock(QmIoRequest* io, PgAdapter* a, std::uint8_t eraseFirst, std::uint32_t block,
                          const std::uint8_t* data, std::uint32_t length) {
  Trace(io, a, "FlashWriteBlock", true);
  PG_Status s = E_PG_SUCCESS;
  if (length > kFlashBlockSize) {
    Say(io, kMsgNormal, "#%d Page program length mismatch !!!\n", Nic(a));
    s = E_PG_FLASH_RWSIZE_MISMATCH;
  } else if (eraseFirst && FlashEraseBlock(io, a, block) != E_PG_SUCCESS) {
    s = E_PG_FLASH_ERASE_FAIL;
  } else {
    const std::uint32_t sectors = length / kFlashSectorSize;
    const std::uint32_t rest = length % kFlashSectorSize;
    const auto writeSectors = [&] {
      PG_Status w = E_PG_SUCCESS;
      for (std::uint32_t j = 0; j <= sectors && w == E_PG_SUCCESS; ++j) {
        const std::uint32_t len = j < sectors ? kFlashSectorSize : rest;
        if (len) w = FlashWriteSector(io, a, 0, block, j, data + kFlashSectorSize * j, len);
      }
      return w;
    };
    s = WriteWithRetries(io, a, "block", writeSectors, [&] { return FlashEraseBlock(io, a, block); },
                         [] { return false; });
  }
  Trace(io, a, "FlashWriteBlock", false);
  return s;
}

PG_Status DispNicFlashSize(QmIoRequest* io, PgAdapter* a, std::uint32_t size) {
  Say(io, kMsgTrace, "#%d DispNicFlashSize...\n", Nic(a));
  if (size > 0xFFFFF) Say(io, kMsgNormal, "#%d FlashSize for use = %dMBytes\n", Nic(a), static_cast<int>(size / 1048576));
  else Say(io, kMsgNormal, "#%d FlashSize for use = %dKBytes\n", Nic(a), static_cast<int>(size / 1024));
  return E_PG_SUCCESS;
}

void FlashProgress(const QmIoRequest* io, std::uint32_t step, std::uint32_t steps) {
  if (io->ParallelRun || steps == 0) return;
  // A sequence starts at its 0 % line, or at step 1 when it shows no 0 %;
  // its first line turns '/'. Only a serial run prints, one job at a time on
  // its thread.
  thread_local std::uint32_t line = 0;
  thread_local std::uint32_t lastStep = 1;
  if (step == 0 || (step == 1 && lastStep != 0)) line = 0;
  lastStep = step;
  std::fprintf(ConsoleStream(), " %c Proceeding.....%2d%%\r", ProgressSpin(line++),
               static_cast<int>(step * 100 / steps));
  std::fflush(ConsoleStream());
}

}  // namespace otp

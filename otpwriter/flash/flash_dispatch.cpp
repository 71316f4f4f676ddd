#include "otpwriter/flash/flash_dispatch.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "otpwriter/chip/catalogue.h"
#include "otpwriter/chip/devctl_util.h"
#include "otpwriter/core/cfg_writeback.h"
#include "otpwriter/core/print_pair.h"
#include "otpwriter/core/reg_access.h"
#include "otpwriter/core/runs.h"
#include "otpwriter/core/safe_file.h"
#include "otpwriter/flash/flash_dash.h"
#include "otpwriter/flash/flash_iso.h"
#include "otpwriter/flash/flash_items.h"
#include "otpwriter/flash/flash_ops.h"

namespace otp {
namespace {

using devctl::Nic;

enum FlashAction : std::uint32_t {
  kRead = 6,
  kBinDump = 16,
  kWriteImage = 18,
  kDumpSector = 19,
  kDumpBlock = 20,
  kWriteSector = 21,
  kWriteBlock = 22,
  kErase = 23,
  kEraseSector = 24,
  kEraseBlock = 25,
  kDump = 26,
  kVerify = 27,
  kInfo = 28,
  kAsfTable = 29,
  kNodeId = 32,
  kVidPid = 33,
  kProduct = 48,
};

std::unique_ptr<std::uint8_t[]> Allocate(std::size_t size) {
  return std::unique_ptr<std::uint8_t[]>(new (std::nothrow) std::uint8_t[size]);
}

// The texts and sizes of the two hex dumps.
struct DumpKind {
  std::uint32_t size;
  const char* head;
  const char* tooLarge;
  const char* title;
  const char* ok;
  const char* failed;
};
constexpr DumpKind kSectorDump = {kFlashSectorSize,
                                  "--- Dump Flash Sector(%d) ---\n",
                                  "The Sector number is larger than flash sector size !!!\n",
                                  "Flash sector = %d\n",
                                  " Dump Flash Sector(%d) OK !!!\n",
                                  " Dump Flash Sector(%d) ---- Failed !!! \n"};
constexpr DumpKind kBlockDump = {kFlashBlockSize,
                                 "--- Dump Flash Block(%d) ---\n",
                                 "The Block number is larger than flash block size !!!\n",
                                 "Flash block = %d\n",
                                 " Dump Flash Block(%d) OK !!!\n",
                                 " Dump Flash Block(%d) ---- Failed !!! \n"};

bool FlashAbsent(const QmIoRequest* io) { return !io->Flash.FlashPresent; }

// The clear screen of the console pause: what "cls" does to the console.
void ClearConsole() {
  std::fputs("\x1b[2J\x1b[H", ConsoleStream());
  std::fflush(ConsoleStream());
}

// Every byte as "%02X ", 16 to a line; the console copy with `echo`, with a
// pause after every 4,096 bytes when an operator reads it.
void HexDump(QmIoRequest* io, const std::uint8_t* bytes, std::uint32_t length, bool echo, bool pause) {
  char line[16 * 3 + 2];
  for (std::uint32_t at = 0; at < length; at += 16) {
    int k = 0;
    for (std::uint32_t i = at; i < at + 16 && i < length; ++i) k += std::snprintf(line + k, 4, "%02X ", bytes[i]);
    line[k++] = '\n';
    line[k] = 0;
    PrintMsgToLog(io, kMsgNormal, io->LogStream, "%s", line);
    if (!echo) continue;
    PrintMsg(io, kMsgNormal, "%s", line);
    if (pause && (at + 16) % 4096 == 0 && at + 16 < length) {
      PrintMsg(io, kMsgNormal, "\nPress ENTER to continue...\n");
      std::getchar();
      ClearConsole();
      PrintMsg(io, kMsgNormal, "\n\n");
    }
  }
}

PG_Status DumpUnit(QmIoRequest* io, PgAdapter* a, const DumpKind& kind, std::uint32_t number, std::uint8_t echo,
                   bool block) {
  if (echo) Say(io, kMsgNormal, kind.head, static_cast<int>(number));
  PG_Status s = E_PG_SUCCESS;
  auto buffer = Allocate(kind.size);
  const std::uint32_t count = block ? io->Flash.FlashBlockCount : io->Flash.FlashSectorCount;
  if (!buffer) {
    SayColored(io, kMsgNormal, kColorError, "Allocate memory Failed\n");
    s = E_PG_OUT_OF_MEMORY;
  } else if (count == 0 && FlashAbsent(io)) {
    SayColored(io, kMsgNormal, kColorError, "Flash does not exist !!!\n");
    s = E_PG_FLASH_NOT_SUPPORT;
  } else if (number >= count) {
    SayColored(io, kMsgNormal, kColorError, kind.tooLarge);
    s = E_PG_FLASH_SIZE_MISMATCH;
  } else {
    s = block ? FlashReadBlock(io, a, number, buffer.get(), kind.size)
              : FlashReadSector(io, a, 0, number, buffer.get());
  }
  if (s == E_PG_SUCCESS) {
    PrintMsgToLog(io, kMsgNormal, io->LogStream, kind.title, static_cast<int>(number));
    const bool pause = block && echo && !io->GuiMode && (io->MsgMask & kMsgNormal);
    HexDump(io, buffer.get(), kind.size, echo != 0, pause);
    if (echo) SayColored(io, kMsgNormal, kColorSuccess, kind.ok, static_cast<int>(number));
    return s;
  }
  SayColored(io, kMsgNormal, kColorError, kind.failed, static_cast<int>(number));
  return s;
}

// Erase of a sector or block number the part has; 38 with the dump's text
// otherwise (a number past the part would wrap onto its start).
PG_Status EraseNumbered(QmIoRequest* io, PgAdapter* a, std::uint32_t number, bool block) {
  const char* refusal = block ? "#%d Not support Flash EraseBlock !!!\n" : "#%d Not support Flash EraseSector !!!\n";
  if (io->Caps.DashLayout) {
    SayColored(io, kMsgNormal, kColorError, refusal, Nic(a));
    return E_PG_COMMAND_INVALID;
  }
  const std::uint32_t count = block ? io->Flash.FlashBlockCount : io->Flash.FlashSectorCount;
  if (count == 0 && FlashAbsent(io)) {
    SayColored(io, kMsgNormal, kColorError, "Flash does not exist !!!\n");
    return E_PG_FLASH_NOT_SUPPORT;
  }
  if (number >= count) {
    SayColored(io, kMsgNormal, kColorError, block ? kBlockDump.tooLarge : kSectorDump.tooLarge);
    return E_PG_FLASH_SIZE_MISMATCH;
  }
  return block ? FlashEraseBlock(io, a, number) : FlashEraseSector(io, a, number);
}

// The blank check after a chip erase, over the usable blocks or sectors.
PG_Status BlankCheck(QmIoRequest* io, PgAdapter* a) {
  const FlashJobState& f = io->Flash;
  const bool blocks = io->FlashBlockUnit != 0;
  const std::uint32_t first = blocks ? f.FlashFirstBlock : f.FlashFirstSector;
  const std::uint32_t last = blocks ? f.FlashLastBlock : f.FlashLastSector;
  const std::uint32_t size = blocks ? kFlashBlockSize : kFlashSectorSize;
  DispNicFlashSize(io, a, (last - first + 1) * size);
  auto data = Allocate(size);
  auto blank = Allocate(size);
  if (!data || !blank) {
    SayColored(io, kMsgNormal, kColorError, "#%d Allocate memory Failed\n", Nic(a));
    return E_PG_OUT_OF_MEMORY;
  }
  std::memset(blank.get(), 0xFF, size);
  for (std::uint32_t n = first; n <= last; ++n) {
    const PG_Status s = blocks ? FlashReadBlock(io, a, n, data.get(), size) : FlashReadSector(io, a, 0, n, data.get());
    const bool equal = s == E_PG_SUCCESS && std::memcmp(data.get(), blank.get(), size) == 0;
    if (!equal) {
      SayColored(io, kMsgNormal, kColorError,
                 blocks ? "#%d Verify flash data, block = %d, result = %d\n"
                        : "#%d Verify flash data, sector = %d, result = %d\n",
                 Nic(a), static_cast<int>(n), 0);
      SayColored(io, kMsgNormal, kColorError, "#%d Flash verify Failed !!!\n", Nic(a));
      return E_PG_FLASH_ERASE_FAIL;
    }
    FlashProgress(io, n - first + 1, last - first + 1);
  }
  return E_PG_SUCCESS;
}

// "/wr": the install packet, then the DASH firmware. The first step that
// fails ends the action: a refused install packet is not made good by the
// firmware write after it.
PG_Status WriteImages(QmIoRequest* io, PgAdapter* a) {
  if (!(io->FlashImageFlags & (kImageFile | kImageDashFw))) {
    SayColored(io, kMsgNormal, kColorError, "#%d Unknown flash mode to program !!!\n", Nic(a));
    return E_PG_NOT_SUPPORT_MODE;
  }
  if (io->FlashImageFlags & kImageFile)
    if (PG_Status s = SPIFlashWrite(io, a)) return s;
  if (!(io->FlashImageFlags & kImageDashFw)) return E_PG_SUCCESS;
  // Without the DASH layout (or a part) the writer refuses before any flash
  // CFG is looked for.
  if (!io->Caps.DashLayout || !io->Flash.FlashPresent) return SPIFlashWriteDash(io, a);
  if (PG_Status s = SetFlashTableFromCfg(io, a)) return s;
  const PG_Status s = SPIFlashWriteDash(io, a);
  // The NIC copy shows what the flash now holds; the action's result is the write's.
  SetFlashTableFromNic(io, a);
  return s;
}

// "/verify": the install packet, then the DASH firmware; the first failure ends it.
PG_Status VerifyImages(QmIoRequest* io, PgAdapter* a) {
  if (!(io->FlashImageFlags & (kImageFile | kImageDashFw))) {
    SayColored(io, kMsgNormal, kColorError, "#%d Unknown flash mode to verify !!!\n", Nic(a));
    return E_PG_NOT_SUPPORT_MODE;
  }
  if (io->FlashImageFlags & kImageFile)
    if (PG_Status s = SPIFlashVerify(io, a)) return s;
  return (io->FlashImageFlags & kImageDashFw) ? SPIFlashVerifyDash(io, a) : PG_Status{E_PG_SUCCESS};
}

// The node ID through the management controller, then into the MAC registers.
// On the DASH chip (the only family that gets here) the management
// controller's item 2 holds the adapter's address ("/nicmac" reads the
// current address from it). The chip has no register map,
// so Update_MAC_NODEID changes no register here; the item write above, read
// back and compared by DashDirWrite, is the update. The PLA configuration
// bracket stays as the steps go.
PG_Status WriteNodeId(QmIoRequest* io, PgAdapter* a) {
  // The item's writer (WriteDashItem) passes the NODEID to the station's
  // rule before the flash: a NODEID handed out before is refused, a new one
  // entered in the station's ledger.
  if (WriteOtpData2Flash(io, a, kFlashRowNodeId) != E_PG_SUCCESS) {
    SayColored(io, kMsgNormal, kColorError, "Write Mac Address To FLASH is Failed !!!\n");
    return static_cast<PG_Status>(44);
  }
  SetConsoleColor(kColorSuccess);
  // The registers are a live copy of the item written above and take writes
  // only with the configuration access open: a switch that fails is a failed
  // register write, reported by the register layer, the result kept.
  if (PLAConfigEnable(io, a)) Update_MAC_NODEID(io, a);
  PLAConfigDisable(io, a);
  Say(io, kMsgNormal, "Write Mac Address = ");
  for (int i = 0; i < 6; ++i) Say(io, kMsgNormal, " %2.2X", io->NodeId[i]);
  Say(io, kMsgNormal, " Successfully\n");
  SetConsoleColor(kColorNormal);
  return E_PG_SUCCESS;
}

// VID, then PID; a failed VID alone still writes the PID and fails the action.
PG_Status WriteVidPid(QmIoRequest* io, PgAdapter* a) {
  const bool vidOk = WriteOtpData2Flash(io, a, kFlashRowVid) == E_PG_SUCCESS;
  if (vidOk) SayColored(io, kMsgNormal, kColorSuccess, "Write VID Successfully.\n");
  else SayColored(io, kMsgNormal, kColorError, "Failed to write VID.\n");
  if (WriteOtpData2Flash(io, a, kFlashRowPid) != E_PG_SUCCESS) {
    SayColored(io, kMsgNormal, kColorError, "Failed to write PID.\n");
    return static_cast<PG_Status>(46);
  }
  SayColored(io, kMsgNormal, kColorSuccess, "Write PID Successfully.\n");
  return vidOk ? PG_Status{E_PG_SUCCESS} : static_cast<PG_Status>(46);
}

PG_Status WriteProduct(QmIoRequest* io, PgAdapter* a) {
  if (WriteOtpData2Flash(io, a, kFlashRowProduct) != E_PG_SUCCESS) {
    SayColored(io, kMsgNormal, kColorError, "Failed to write PRODUCT.\n");
    return static_cast<PG_Status>(47);
  }
  SayColored(io, kMsgNormal, kColorSuccess, "Write PRODUCT Successfully.\n");
  return E_PG_SUCCESS;
}

PG_Status RunAction(QmIoRequest* io, PgAdapter* a) {
  switch (io->FlashAction) {
    case kBinDump: {
      PrintMsg(io, kMsgNormal, "Dump Flash content to %s\n", io->Files.BinFile);
      PrintMsgToLog(io, kMsgNormal, io->LogStream, "Dump Flash content to %s\n", io->Files.BinFile);
      const PG_Status s = DumpBinFlash(io, a, io->Files.BinFile);
      if (s != E_PG_SUCCESS || !io->Caps.DashLayout) return s;
      return DispNicFlashInfo(io, a);
    }
    case kDumpSector:
      return SPIFlashDumpSector(io, a, io->FlashSectorNumber, 1);
    case kDumpBlock:
      return SPIFlashDumpBlock(io, a, io->FlashBlockNumber, 1);
    case kErase:
      return SPIFlashErase(io, a);
    case kEraseSector:
      return EraseNumbered(io, a, io->FlashSectorNumber, false);
    case kEraseBlock:
      return EraseNumbered(io, a, io->FlashBlockNumber, true);
    case kDump:
      return SPIFlashDump(io, a);
    // Only the management controller's chips carry these; other families
    // succeed doing nothing.
    case kNodeId:
      if (a->ChipFamily & kFamilyDash) return WriteNodeId(io, a);
      // Said, so that the success line after it is not taken for a MAC written.
      SayColored(io, kMsgNormal, kColorWarning, "#%d This chip keeps no NODEID in its flash, no NODEID is written.\n",
                 Nic(a));
      return E_PG_SUCCESS;
    case kVidPid:
      return (a->ChipFamily & kFamilyDash) ? WriteVidPid(io, a) : PG_Status{E_PG_SUCCESS};
    case kProduct:
      return (a->ChipFamily & kFamilyDash) ? WriteProduct(io, a) : PG_Status{E_PG_SUCCESS};
    case kWriteImage:
      return WriteImages(io, a);
    case kWriteSector:
      return SPIFlashWriteSector(io, a, io->FlashSectorNumber);
    case kWriteBlock:
      return SPIFlashWriteBlock(io, a, io->FlashBlockNumber);
    case kVerify:
      return VerifyImages(io, a);
    case kAsfTable:
      if (io->Caps.DashLayout) return SPIFlashWriteASFTable(io, a);
      SayColored(io, kMsgNormal, kColorError, "#%d This chip does not support ASF table updated.\n", Nic(a));
      return E_PG_NOT_SUPPORT_MODE;
    case kRead:
    case kInfo:
      return DispNicFlashInfo(io, a);
    default:
      Say(io, kMsgNormal, "#%d Not-Supported Command in Flash Mode.\n", Nic(a));
      PrintMsg(io, kMsgNormal, "#%d Please Type \"/h\" for more information.\n", Nic(a));
      return E_PG_INPUT_ARGS_ERROR;
  }
}

}  // namespace

PG_Status SPIFlashDumpSector(QmIoRequest* io, PgAdapter* a, std::uint32_t sector, std::uint8_t echo) {
  Say(io, kMsgTrace, "#%d SPIFlashDumpSector ====>\n", Nic(a));
  const PG_Status s = DumpUnit(io, a, kSectorDump, sector, echo, false);
  Say(io, kMsgTrace, "#%d <==== SPIFlashDumpSector\n", Nic(a));
  return s;
}

PG_Status SPIFlashDumpBlock(QmIoRequest* io, PgAdapter* a, std::uint32_t block, std::uint8_t echo) {
  Say(io, kMsgTrace, "#%d SPIFlashDumpBlock ====>\n", Nic(a));
  const PG_Status s = DumpUnit(io, a, kBlockDump, block, echo, true);
  Say(io, kMsgTrace, "#%d <==== SPIFlashDumpBlock\n", Nic(a));
  return s;
}

PG_Status SPIFlashDump(QmIoRequest* io, PgAdapter* a) {
  Say(io, kMsgTrace, "#%d SPIFlashDump ====>\n", Nic(a));
  Say(io, kMsgNormal, "--- Dump Flash --- \n");
  PG_Status s = E_PG_SUCCESS;
  if (FlashAbsent(io)) {
    SayColored(io, kMsgNormal, kColorError, "Flash does not exist !!!\n");
    s = E_PG_FLASH_NOT_SUPPORT;
  } else {
    const bool blocks = io->FlashBlockUnit != 0;
    const std::uint32_t count = blocks ? io->Flash.FlashBlockCount : io->Flash.FlashSectorCount;
    DispNicFlashSize(io, a, count * (blocks ? kFlashBlockSize : kFlashSectorSize));
    for (std::uint32_t n = 0; n < count && s == E_PG_SUCCESS; ++n) {
      s = blocks ? SPIFlashDumpBlock(io, a, n, 0) : SPIFlashDumpSector(io, a, n, 0);
      if (s == E_PG_SUCCESS) FlashProgress(io, n + 1, count);
    }
  }
  if (s == E_PG_SUCCESS) SayColored(io, kMsgNormal, kColorSuccess, " Dump Flash OK !!!\n");
  else SayColored(io, kMsgNormal, kColorError, " Dump Flash ---- Failed !!! \n");
  Say(io, kMsgTrace, "#%d <==== SPIFlashDump\n", Nic(a));
  return s;
}

PG_Status SPIFlashErase(QmIoRequest* io, PgAdapter* a) {
  Say(io, kMsgTrace, "#%d SPIFlashErase ====>\n", Nic(a));
  Say(io, kMsgNormal, "#%d --- Erase Flash --- \n", Nic(a));
  PG_Status s = E_PG_SUCCESS;
  if (FlashAbsent(io)) {
    SayColored(io, kMsgNormal, kColorError, "#%d Flash does not exist !!!\n", Nic(a));
    s = E_PG_FLASH_NOT_SUPPORT;
  } else if (io->Caps.DashLayout) {
    SayColored(io, kMsgNormal, kColorError, "#%d Not support Flash erase !!!\n", Nic(a));
    s = E_PG_COMMAND_INVALID;
  } else {
    PrintMsg(io, kMsgNormal, "#%d Do Flash erase...\n", Nic(a));
    if (FlashErase(io, a) != E_PG_SUCCESS) {
      SayColored(io, kMsgNormal, kColorError, "#%d Flash erase is Failed !!!\n", Nic(a));
      s = E_PG_FLASH_ERASE_FAIL;
    } else {
      Say(io, kMsgNormal, "#%d Flash erase finished\n", Nic(a));
      PrintMsg(io, kMsgNormal, "#%d Start Verify...\n", Nic(a));
      s = BlankCheck(io, a);
    }
  }
  if (s == E_PG_SUCCESS)
    SayColored(io, kMsgNormal, kColorSuccess, "#%d  Erase Flash OK !!! Verify----Succeed!\n", Nic(a));
  else
    SayColored(io, kMsgNormal, kColorError, "#%d  Erase Flash ---- Failed !!! \n", Nic(a));
  Say(io, kMsgTrace, "#%d <==== SPIFlashErase\n", Nic(a));
  return s;
}

PG_Status DumpBinFlash(QmIoRequest* io, PgAdapter* a, const char* fileName) {
  Say(io, kMsgTrace, "#%d DumpBinFlash ====>\n", Nic(a));
  Say(io, kMsgNormal, "--- Dump Flash to bin --- \n");
  PG_Status s = E_PG_SUCCESS;
  // The output is created before the part is read: a name that cannot be
  // written costs no read of the whole part. The bytes go to a temporary file
  // that takes the dump's name only once every unit was read, so a failed
  // dump never leaves a short file under that name.
  SafeFileWriter out;
  if (!out.Begin(fileName)) {
    Say(io, kMsgNormal, "Error: Failed to open the file, %s\n", fileName);
    s = E_PG_FILE_OPEN_ERROR;
  } else if (FlashAbsent(io)) {
    SayColored(io, kMsgNormal, kColorError, "Flash does not exist !!!\n");
    s = E_PG_FLASH_NOT_SUPPORT;
  } else {
    const bool blocks = io->FlashBlockUnit != 0;
    const std::uint32_t count = blocks ? io->Flash.FlashBlockCount : io->Flash.FlashSectorCount;
    const std::uint32_t size = blocks ? kFlashBlockSize : kFlashSectorSize;
    std::string content;
    try {
      content.reserve(static_cast<std::size_t>(count) * size);
    } catch (const std::bad_alloc&) {
      SayColored(io, kMsgNormal, kColorError, "Allocate memory Failed\n");
      s = E_PG_OUT_OF_MEMORY;
    }
    auto buffer = Allocate(size);
    if (s == E_PG_SUCCESS && !buffer) {
      SayColored(io, kMsgNormal, kColorError, "Allocate memory Failed\n");
      s = E_PG_OUT_OF_MEMORY;
    }
    if (s == E_PG_SUCCESS) DispNicFlashSize(io, a, count * size);
    for (std::uint32_t n = 0; n < count && s == E_PG_SUCCESS; ++n) {
      s = blocks ? FlashReadBlock(io, a, n, buffer.get(), size) : FlashReadSector(io, a, 0, n, buffer.get());
      if (s != E_PG_SUCCESS) break;
      content.append(reinterpret_cast<const char*>(buffer.get()), size);
      FlashProgress(io, n + 1, count);
    }
    if (s == E_PG_SUCCESS && !out.Commit(content)) {
      Say(io, kMsgNormal, "Error: Failed to write the file, %s\n", fileName);
      s = E_PG_FILE_OPEN_ERROR;
    }
  }
  if (s == E_PG_SUCCESS) SayColored(io, kMsgNormal, kColorSuccess, " Dump Flash to bin OK !!!\n");
  else SayColored(io, kMsgNormal, kColorError, " Dump Flash to bin ---- Failed !!! \n");
  Say(io, kMsgTrace, "#%d <==== DumpBinFlash\n", Nic(a));
  return s;
}

PG_Status PgFlash(QmIoRequest* io, PgAdapter* a) {
  Say(io, kMsgTrace, "#%d PgFlash ====>\n", Nic(a));
  Say(io, kMsgNormal, "#%d --- Program Flash --- \n", Nic(a));
  PrintMsg(io, kMsgNormal, "#%d ", Nic(a));
  if (io->FlashWaveformHw == 0) SayColored(io, kMsgNormal, kColorWarning, " Legacy waveform mode,");
  if (io->FlashSwWaveform) SayColored(io, kMsgNormal, kColorWarning, " SW waveform gen,");
  if (io->FlashBlockUnit) SayColored(io, kMsgNormal, kColorWarning, " Use block unit,");
  Say(io, kMsgNormal, "\n");
  PG_Status s = E_PG_SUCCESS;
  if (io->Caps.DashLayout) s = GetFlashFWSigConfigInfo(io, a);
  if (s == E_PG_SUCCESS) {
    InitFlashTable(io, a);
    s = SetFlashTableFromNic(io, a);
  }
  if (s == E_PG_SUCCESS) s = RunAction(io, a);
  if (s == E_PG_SUCCESS) {
    SayColored(io, kMsgNormal, kColorSuccess, "#%d  PG Flash is Successful!!!\n", Nic(a));
  } else {
    SayColored(io, kMsgNormal, kColorError, "#%d  PG Flash is Failed!!!\n", Nic(a));
    JobStepsOf(io).BlinkLED(io, a);
  }
  Say(io, kMsgTrace, "#%d <==== PgFlash\n", Nic(a));
  return s;
}

}  // namespace otp

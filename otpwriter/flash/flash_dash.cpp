#include "otpwriter/flash/flash_dash.h"

#include <cstring>
#include <strings.h>

#include "otpwriter/chip/devctl_util.h"
#include "otpwriter/core/hex_text.h"
#include "otpwriter/core/print_pair.h"
#include "otpwriter/flash/flash_image.h"
#include "otpwriter/flash/flash_ops.h"
#include "platform/utf16.h"

namespace otp {
namespace {

using devctl::Nic;

constexpr std::uint32_t kAsfSectorAfterCfg = 8;
constexpr std::uint32_t kAsfMaxBytes = kFlashSectorSize;
// The code of an ASF table above 4 KiB; it has no name and no result text.
constexpr PG_Status kAsfTableTooLarge = 48;

const RetryWording kAsfWording = {"#%d PG ASF table to Flash Failed !!! retry times exceed\n",
                                  "#%d PG ASF table to Flash Failed !!! Not retry \n",
                                  "#%d PG ASF table to Flash Failed !!! retry %d-times start...\n"};

// The ASF table file: 0 with `table` holding it (0xFF after its end), or the
// code with its lines printed.
PG_Status LoadAsfTable(QmIoRequest* io, PgAdapter* a, std::uint8_t* table) {
  std::string name = "asf.tab";
  if (io->FlashAsfTableFile[0] != 0) {
    const char16_t* part = GetFileName(io, a, io->FlashAsfTableFile);
    const std::string file = part ? NarrowFileName(part) : std::string();
    if (::strcasecmp(file.c_str(), "asf.tab") != 0 && ::strcasecmp(file.c_str(), "asf") != 0) {
      SayColored(io, kMsgNormal, kColorError, "#%d Invalid firmware ASF file name !!!\n", Nic(a));
      return E_PG_FILE_NOT_FOUND;
    }
    name = NarrowFileName(io->FlashAsfTableFile);
  }
  plat::ReadOnlyFile file;
  std::string tried;
  if (!OpenImageFile(name, ".tab", file, &tried)) {
    SayColored(io, kMsgNormal, kColorError, "#%d Open file %s Failed !!!\n", Nic(a), tried.c_str());
    Say(io, kMsgNormal, "#%d ASF-Table information miss , please execute qmASf.exe first.\n", Nic(a));
    return E_PG_FILE_OPEN_ERROR;
  }
  const std::uint64_t size = file.Size();
  if (size == 0) {
    Say(io, kMsgNormal, "#%d There is no ASF table.\n", Nic(a));
    return E_PG_FILE_OPEN_ERROR;
  }
  if (size > kAsfMaxBytes) {
    Say(io, kMsgNormal, "#%d ASF table size is more than %dKBytes.\n", Nic(a), static_cast<int>(kAsfMaxBytes / 1024));
    return kAsfTableTooLarge;
  }
  Say(io, kMsgNormal, "#%d FileSize = %dBytes\n", Nic(a), static_cast<int>(size));
  std::memset(table, 0xFF, kFlashSectorSize);
  if (!file.ReadAt(0, table, static_cast<std::size_t>(size))) {
    Say(io, kMsgNormal, "#%d Read datas From file ---- Failed\n", Nic(a));
    return E_PG_FILE_OPEN_ERROR;
  }
  return E_PG_SUCCESS;
}

PG_Status WriteAsfTable(QmIoRequest* io, PgAdapter* a) {
  if (!io->Flash.FlashPresent) {
    SayColored(io, kMsgNormal, kColorError, "#%d Flash does not exist !!!\n", Nic(a));
    return E_PG_FLASH_NOT_SUPPORT;
  }
  ImageBuffer table = AllocateImageBuffer(kFlashSectorSize);
  ImageBuffer back = AllocateImageBuffer(kFlashSectorSize);
  if (!table || !back) {
    SayColored(io, kMsgNormal, kColorError, "#%d Allocate memory Failed\n", Nic(a));
    return E_PG_OUT_OF_MEMORY;
  }
  if (PG_Status s = LoadAsfTable(io, a, table.get())) return s;
  const std::uint32_t sector = io->Flash.DashCfgSector + kAsfSectorAfterCfg;
  for (;;) {
    if (FlashEraseSector(io, a, sector) != E_PG_SUCCESS) {
      SayColored(io, kMsgNormal, kColorError, "#%d Flash sector 0x%X erase is Failed !!!\n", Nic(a), sector);
      return E_PG_FLASH_ERASE_FAIL;
    }
    Say(io, kMsgNormal, "#%d Flash sector 0x%X erase finished\n", Nic(a), sector);
    std::memset(back.get(), 0xFF, kFlashSectorSize);
    bool transferred = FlashWriteSector(io, a, 0, 0, sector, table.get(), kFlashSectorSize) == E_PG_SUCCESS;
    transferred = transferred && FlashReadSector(io, a, 0, sector, back.get()) == E_PG_SUCCESS;
    if (transferred && std::memcmp(table.get(), back.get(), kFlashSectorSize) == 0) {
      SayColored(io, kMsgNormal, kColorSuccess, "#%d Update ASF Table Success\n", Nic(a));
      return E_PG_SUCCESS;
    }
    Say(io, kMsgNormal, "#%d Start verify ASF Table, sector = %d, result = %d\n", Nic(a), static_cast<int>(sector),
        transferred ? 0 : 1);
    Say(io, kMsgNormal, "#%d ASF Table verify Failed !!!\n", Nic(a));
    if (PG_Status s = CountFlashRetry(io, a, kAsfWording, true)) return s;
  }
}

}  // namespace

PG_Status SPIFlashWriteASFTable(QmIoRequest* io, PgAdapter* a) {
  Say(io, kMsgTrace, "#%d SPIFlashWriteASFTable ====>\n", Nic(a));
  const PG_Status s = WriteAsfTable(io, a);
  if (s != E_PG_SUCCESS) SayColored(io, kMsgNormal, kColorError, "#%d Update ASF Table Fail\n", Nic(a));
  Say(io, kMsgTrace, "#%d <==== SPIFlashWriteASFTable\n", Nic(a));
  return s;
}

}  // namespace otp

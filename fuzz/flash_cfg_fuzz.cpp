// The flash CFG file: the input as the chip's flash CFG (and, with "/mgmtmac",
// as the NodeID file) through the flash item table's reader, in each chip
// kind's layout and with the switches the first byte picks; then the CFG copy
// into a user-information sector image. A reader that accepted a file leaves
// only rows of the table with their data inside the slot.
#include <cstring>
#include <string>
#include <unistd.h>

#include "fuzz/fuzz_support.h"
#include "otpwriter/chip/catalogue.h"
#include "otpwriter/core/run_record.h"
#include "otpwriter/flash/flash_items.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qmfuzz::QuietConsole();
  static const bool inScratch = ::chdir(qmfuzz::ScratchDir().c_str()) == 0;
  (void)inScratch;
  if (size == 0) return 0;
  static otp::QmIoRequest* io = new otp::QmIoRequest{};
  std::memset(io, 0, sizeof *io);
  const std::uint8_t mode = data[0];
  const bool dash = mode & 1;
  io->PgTarget = otp::kTargetFlash;
  io->CurChipType = dash ? 0x4003 : 0x0201;
  io->Caps.DashLayout = dash ? 1 : 0;
  io->Flash.DashCfgSector = dash ? 32 : 0;
  io->MgmtmacFlag = (mode & 2) ? 1 : 0;
  io->ManchgFlag = (mode & 4) ? 1 : 0;
  io->PgAction = (mode & 8) ? 35 : 0;
  const std::u16string cp = u"CP.cfg";
  std::memcpy(io->CpCfgFileName, cp.c_str(), (cp.size() + 1) * sizeof(char16_t));
  std::strcpy(io->Files.CfgFile, "7330APFL.cfg");
  otp::PgAdapter adapter{};
  adapter.ChipFamily = dash ? otp::kFamily2500 : otp::kFamilyDash;
  otp::InitFlashTable(io, &adapter);
  if (io->ManchgFlag) {
    otp::ItemSlot& nic = io->FlashNicTable[otp::kFlashRowNodeId];
    nic.Present = 1;
    nic.DataLength = 6;
  }

  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  qmfuzz::WriteScratchFile(io->PgAction == 35 ? "CP.cfg" : "7330APFL.cfg", text);
  qmfuzz::WriteScratchFile(io->PgAction == 35 ? "FHNodeID.bak" : "FHNodeID.cfg", text);
  const PG_Status s = otp::SetFlashTableFromCfg(io, &adapter);
  for (const otp::ItemSlot& slot : io->FlashCfgTable) {
    if (slot.DataLength > sizeof slot.Data) qmfuzz::Fatal("a row's data length past its slot");
  }
  if (s == E_PG_SUCCESS) {
    std::uint8_t image[4096];
    std::memset(image, 0xFF, sizeof image);
    otp::UpdateProfileFromCfg(io, &adapter, image);
  }
  return 0;
}

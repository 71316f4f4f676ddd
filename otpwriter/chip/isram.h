// Instruction-SRAM patching and flash borrowing: the MCU's breakpoints saved or
// cleared, a constant patch image written into the chip's instruction SRAM at
// 0xF800 (PLA or USB space) in chunks of MaxRegSizeRW bytes, the breakpoints
// pointed at it, every write read back with "/chkfkic"; and before SPI flash
// programming the flash taken from the MCU.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "otpwriter/core/run_record.h"

namespace otp {

PG_Status QM_ISRAM_SubmitPatchCode(QmIoRequest* io, PgAdapter* adapter);       // 0 / the failing step's code
PG_Status QM_ISRAM_BackupBP(QmIoRequest* io, PgAdapter* adapter);              // 0 / 178
PG_Status QM_ISRAM_DisableBP(QmIoRequest* io, PgAdapter* adapter);             // 0 / 255 / 178
PG_Status QM_ISRAM_ClearPatchCodeVersion(QmIoRequest* io, PgAdapter* adapter); // 0 / 178
PG_Status QM_ISRAM_RestoreBP(QmIoRequest* io, PgAdapter* adapter);             // 0 / 255
PG_Status QM_USB_ISRAM_SubmitPatchCode(QmIoRequest* io, PgAdapter* adapter);   // 0 / 9 / 180 / 255
PG_Status QM_PLA_ISRAM_SubmitPatchCode(QmIoRequest* io, PgAdapter* adapter);   // 0 / 9 / 180 / 255
PG_Status QM_USB_ISRAM_ConfigBP(QmIoRequest* io, PgAdapter* adapter);          // 0 / 180 / 255
PG_Status QM_PLA_ISRAM_ConfigBP(QmIoRequest* io, PgAdapter* adapter);          // 0 / 180 / 255
PG_Status QM_PLA_ISRAM_EnableBP(QmIoRequest* io, PgAdapter* adapter);          // 0 / 180 / 255
PG_Status QM_ISRAM_PatchPGFlash(QmIoRequest* io, PgAdapter* adapter);          // always 0
void BeforeBSFF(QmIoRequest* io, PgAdapter* adapter);
void BorrowSFF(QmIoRequest* io, PgAdapter* adapter);

// The patch image of a chip in one space (empty when it has none).
std::span<const std::uint8_t> IsramImage(std::uint32_t chipCode, bool usbSpace);

}  // namespace otp

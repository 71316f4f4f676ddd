#include "otpwriter/core/medium_ops.h"

#include "otpwriter/core/print.h"
#include "otpwriter/core/print_pair.h"

namespace otp {
namespace {

int Nic(const PgAdapter* a) { return a ? static_cast<int>(a->NicNumber) : 0; }

PG_Status NoEeprom(QmIoRequest* io, PgAdapter*) {
  SayColored(io, kMsgNormal, kColorWarning, "EEPROM does not exist!!!\n");
  return E_PG_EEPROM_NOT_SUPPORT;
}

PG_Status NothingToPatch(QmIoRequest* io, PgAdapter* a) {
  Say(io, kMsgTrace, "#%d PatchEepromType ====>\n", Nic(a));
  Say(io, kMsgTrace, "#%d Skip PatchEepromType\n", Nic(a));
  Say(io, kMsgTrace, "#%d <==== PatchEepromType\n", Nic(a));
  return E_PG_SUCCESS;
}

PG_Status NoDump(QmIoRequest* io, PgAdapter* a, bool, bool) { return NoEeprom(io, a); }
PG_Status NoItemWrite(QmIoRequest* io, PgAdapter* a, std::uint8_t) { return NoEeprom(io, a); }

std::uint32_t NoInterface(QmIoRequest*, PgAdapter*) { return 1; }

PG_Status NoFlash(QmIoRequest* io, PgAdapter* a) {
  Say(io, kMsgTrace, "#%d GetFlashInfo...\n", Nic(a));
  return E_PG_FLASH_NOT_SUPPORT;
}

PG_Status NoSwitchToCheck(QmIoRequest*, PgAdapter*) { return E_PG_SUCCESS; }

const MediumOps kDefaultMediumOps = {NoEeprom,    NoEeprom,    NoEeprom,    NothingToPatch, NoDump,
                                     NoItemWrite, NoInterface, NoInterface, NoFlash,        NoSwitchToCheck};

constexpr std::uint32_t kActionWrite = 7;
constexpr std::uint32_t kActionCompareWithEeprom = 31;
// "/rec" (38) is none of them: it sets the records it does not recognise to
// 0xFF.
constexpr std::uint32_t kEepromReadActions[] = {6, 14, 16, 30, 31, 35, 36, 37};

}  // namespace

const MediumOps& DefaultMediumOps() { return kDefaultMediumOps; }
const MediumOps& MediumOpsOf(const QmIoRequest* io) {
  return io->MediumOpsTable ? *io->MediumOpsTable : kDefaultMediumOps;
}

bool JobTouchesEeprom(const QmIoRequest* io) {
  if (io->PgTarget & kTargetFlash) return false;
  if (io->PgTarget & kTargetEfuse) return io->PgAction == kActionWrite || io->PgAction == kActionCompareWithEeprom;
  return true;
}

bool JobWritesEeprom(const QmIoRequest* io) {
  if (!JobTouchesEeprom(io)) return false;
  // The eFuse write brings a part in use in line after the fuse: its steps
  // find the ID word, which reading finds too. Only "/wreepfss" writes its
  // patch to the part whatever it holds.
  if (io->PgTarget & kTargetEfuse) return io->PgAction == kActionWrite && io->WreepfssFlag;
  for (const std::uint32_t action : kEepromReadActions)
    if (io->PgAction == action) return false;
  return true;
}

}  // namespace otp

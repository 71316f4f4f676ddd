// Fuse and EEPROM contents through the EEPROM's records in the eFuse and the
// EEPROM/eFuse comparison: the input's bytes stand in the fuse and the part
// of the simulated chip, and the tool removes and adds the EEPROM type-select
// records (PatchEepromType), invalidates the fuse settings an EEPROM CFG
// takes over (ClearEepromConflictParaInEfuse) and compares the two media
// (CompareEepromEfuse). The input layout and the checks are in
// eeprom_fuse_run.h.
#include "fuzz/eeprom_fuse_run.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qmfuzz::QuietConsole();
  qmfuzz::RunEepromFuse(data, size);
  return 0;
}

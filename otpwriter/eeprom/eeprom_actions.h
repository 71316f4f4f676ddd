// The actions of the EEPROM dispatcher that work on single registers, bytes
// and whole-part files rather than on the item table: "/c", "/wpla", "/wusb",
// "/wgphy", "/wuphy", "/wswdef", "/d", "/l", "/b", "/erase", "/clrpara",
// "/compat", and the refusal of an action the EEPROM does not have.
//
// Each runs with EEPROM access open, after the dispatcher's opening, and
// returns the action's result; the dispatcher appends the version record
// after the actions whose row says so (`versionStep`) and runs its closing.
// The dump and the node-ID write belong to the item table and are reached
// through the run record's medium operations.
//
// Files: "/d" writes the map file (every byte as "%2.2X ", a word's low byte
// first, 16 bytes a line, no line break after the last), "/b" the binary dump,
// "/l" reads the map file; dumps read the whole part first and replace the
// file only when it is complete.
#pragma once

#include <cstdint>

#include "otpwriter/core/run_record.h"

namespace otp {

struct EepromAction {
  std::uint32_t pgAction;
  PG_Status (*run)(QmIoRequest* io, PgAdapter* adapter);
  bool versionStep;  // a successful action is followed by the version record
};

// The action of a PG action among those above; null for any other.
const EepromAction* FindEepromAction(std::uint32_t pgAction);

// "Not-Supported Command in EEPROM Mode." (and the hint on the console): 2.
PG_Status EepromActionNotSupported(QmIoRequest* io, PgAdapter* adapter);

// The map file into the part: 0, 6 (format), 7 (no file) or the failing word
// write's code. Nothing is written unless the whole file is good.
PG_Status LoadEepromMap(QmIoRequest* io, PgAdapter* adapter, const char* fileName);

}  // namespace otp

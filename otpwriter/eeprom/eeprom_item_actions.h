// The actions of the EEPROM dispatcher that work on the item table: "/r",
// "/nodeid", "/vidpid", "/bcddev", "/cpcfg", "/v", "/vMAC", "/wrextpat" and
// "/clrextpat". They run like the register and file actions of
// eeprom_actions.h: with EEPROM access open, after the dispatcher's opening
// (which has parsed the part into the NIC copy), returning the action's
// result; `versionStep` marks the rows followed by the version record.
#pragma once

#include <cstdint>

#include "otpwriter/eeprom/eeprom_actions.h"

namespace otp {

// The item-table action of a PG action; null for any other.
const EepromAction* FindEepromItemAction(std::uint32_t pgAction);

}  // namespace otp

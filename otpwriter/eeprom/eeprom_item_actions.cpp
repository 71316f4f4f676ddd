#include "otpwriter/eeprom/eeprom_item_actions.h"

namespace otp {

const EepromAction* FindEepromItemAction(std::uint32_t /*pgAction*/) {
  // The item-table actions join this table as they are built.
  return nullptr;
}

}  // namespace otp

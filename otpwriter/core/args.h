// The command line of Otpwriter.
#pragma once

#include <cstdint>
#include <span>

#include "otpwriter/core/run_record.h"

namespace otp {

// How a switch conflicts with an action set before it.
enum class Conflict : std::uint8_t {
  None,
  Pg,          // PgAction already set
  Flash,       // FlashAction already set
  PgOrFlash,   // either already set
  PgUnlessWrite,  // PgAction already set to another action than 7
  Write,       // PgAction already set, unless only by "/effreep" or "/eepfref"
};

struct ArgCursor;
using SwitchHandler = PG_Status (*)(ArgCursor& cursor, QmIoRequest* io);

// One switch: its name (matched without regard to case), the PG and flash actions
// it sets (0: none), its conflict class and the handler that reads its values
// and sets its fields.
struct SwitchEntry {
  const char16_t* name;
  std::uint8_t pgAction;
  std::uint8_t flashAction;
  Conflict conflict;
  SwitchHandler handler;
};

std::span<const SwitchEntry> SwitchTable();
const SwitchEntry* FindSwitch(const char16_t* argument);

// Parses argv[1..argc-1] into the run record (argv[0] gives the build and
// brand). Values that are hexadecimal are turned to upper case in place.
// Result 0, or 1, 2, 3, 4, 6 or 17 at the first fault.
PG_Status ParseArguments(int argc, char16_t** argv, QmIoRequest* io);

// Takes the build and brand from the executable's name (argv[0]); result 0.
PG_Status SelectBrandByExeName(QmIoRequest* io, const char16_t* firstArgument);

}  // namespace otp

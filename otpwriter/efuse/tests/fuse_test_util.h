// Fuse tests: an adapter with the fuse of a chip on the simulated driver, the
// run record set up for that chip, and the request shapes of each protocol step
// (with the controller busy at the first poll and done at the second, as it is
// by default).
#pragma once

#include <string>
#include <vector>

#include "otpwriter/chip/fuse_geometry.h"
#include "otpwriter/core/tests/sim_tool.h"
#include "otpwriter/efuse/fuse_access.h"

namespace otptest {

using Seq = std::vector<std::string>;

inline Seq operator+(Seq a, const Seq& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Write enable: read 0xE85B, write it back.
inline const Seq kEnable = {"R1:E858/4/00", "W1:E858/4/08"};
inline const Seq kDisable = kEnable;
// Versions 1 and 3: command to 0xDD00, two polls, the result.
inline const Seq kDd00Command = {"W1:DD00/4/0F", "R1:DD00/4/00", "R1:DD00/4/00"};
inline const Seq kDd00Read = kDd00Command + Seq{"R1:DD00/4/00"};
// Version 3 eLDO switch: read, write back, two polls.
inline const Seq kEldo = {"R1:DD00/4/00", "W1:DD00/4/0F", "R1:DD00/4/00", "R1:DD00/4/00"};
// Version 2: command to 0xDD04, two polls, the data register.
inline const Seq kDwRead = {"W1:DD04/4/03", "R1:DD04/2/00", "R1:DD04/2/00", "R1:DD00/4/00"};
inline const Seq kBlockCopies = {"R1:DD10/6/00", "R1:DD14/6/00"};
inline const Seq kDwProgram = {"W1:DD00/4/0F", "W1:DD04/4/03", "R1:DD04/2/00", "R1:DD04/2/00"};

inline constexpr std::uint16_t kTcr = 0x5C10;

class FuseSim : public SimTool {
 protected:
  void StartChip(std::uint32_t chip, const std::string& extra = "", int adapters = 1, bool trace = true) {
    std::string one = "[adapter]\npla.E610 = 0x5C100000\nfuse_chip = " + std::to_string(chip) + "\n" + extra + "\n";
    std::string bench;
    for (int i = 0; i < adapters; ++i) bench += one;
    ASSERT_NO_FATAL_FAILURE(Start(bench, adapters, trace));
    for (int i = 0; i < adapters; ++i) A(i)->TmpTCR = kTcr;
    // The fuse's callers open the PLA configuration first; the controller
    // refuses every command without it.
    for (int i = 0; i < adapters; ++i) otp::PLAConfigEnable(io_.get(), A(i));
    otp::ResetFuseState(io_.get());
    ASSERT_TRUE(otp::SetFuseGeometryForChip(&io_->Fuse, chip));
  }
};

}  // namespace otptest

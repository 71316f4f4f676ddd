// Tests of the checks before programming and the eFuse flow: an adapter of a
// chip on the simulated driver, and the run record as the per-adapter set-up
// leaves it for that chip and model (capabilities, register map, fuse
// geometry, CFG defaults, file names), for the mass-production build.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "otpwriter/chip/catalogue.h"
#include "otpwriter/chip/setup.h"
#include "otpwriter/core/adapters.h"
#include "otpwriter/efuse/tests/record_test_util.h"

namespace otptest {

// The "/swinfo" lines of a GPHY Access 2 record at `at` of the medium named
// `medium` ("Efuse", "EEPROM"): its type line, then every byte.
inline std::string SwinfoGphyLines(const char* medium, std::uint32_t at, const Bytes& rec) {
  char head[32];
  std::snprintf(head, sizeof head, "%s(%04X) = ", medium, static_cast<unsigned>(at));
  std::string line = std::string("OTP Data Type = OTP GPHY Access 2\n") + head;
  char entry[8];
  for (std::uint8_t b : rec) {
    std::snprintf(entry, sizeof entry, "%02X ", b);
    line += entry;
  }
  return line + "\n";
}

// A fresh folder made the working folder for the life of the object: the tool
// reads and writes its CFG, NodeID and backup files there.
class ScratchFolder {
 public:
  ScratchFolder() {
    char tmpl[] = "/tmp/qm-media-XXXXXX";
    if (mkdtemp(tmpl) == nullptr || getcwd(cwd_, sizeof cwd_) == nullptr) return;
    path_ = tmpl;
    ok_ = chdir(path_.c_str()) == 0;
  }
  ~ScratchFolder() {
    if (path_.empty()) return;
    if (ok_) (void)!chdir(cwd_);
    std::filesystem::remove_all(path_);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  bool ok() const { return ok_; }

 private:
  std::string path_;
  char cwd_[4096] = {};
  bool ok_ = false;
};

// One chip of each patch class, for the patch step's first and second run
// (the tests' checks and the figures of its requests).
struct PatchStepChip {
  const char* what;
  std::uint32_t chip;
  std::uint32_t model;
};
inline constexpr PatchStepChip kPatchStepChips[] = {{"FE 0x2002 (RMA fix)", 0x2002, 0},
                                                    {"GbE 0x3002 (calibration)", 0x3002, 0},
                                                    {"GbE 0x3003 (five slots)", 0x3003, 0x0102},
                                                    {"GbE 0x3101 (two slots)", 0x3101, 0},
                                                    {"2.5G 0x4001 (104-byte area-1 chain, dwords)", 0x4001, 0},
                                                    {"2.5G 0x4101 (69-byte area-1 chain)", 0x4101, 0}};

inline otp::FuseGeometry GeometryOfChip(std::uint32_t chip) {
  otp::FuseGeometry g{};
  otp::SetFuseGeometryForChip(&g, chip);
  return g;
}

class MediaSim : public RecordSim {
 protected:
  void SetupChip(std::uint32_t chip, const std::string& extra = "", std::uint32_t model = 0,
                 std::uint8_t packaging = 0) {
    ASSERT_NO_FATAL_FAILURE(SetUpChip(chip, extra));
    otp::QmIoRequest* io = io_.get();
    otp::PgAdapter* a = A();
    a->ChipName = model;
    a->ChipPackagingVer = packaging;
    otp::ResetIoRequest(io);
    // As after the job's idle check of the fuse and EEPROM controllers (the
    // check has tests of its own).
    io->CommandIdleSeen = otp::kCtlFuse | otp::kCtlEeprom;
    io->CurChipType = chip;
    io->CurChipName = model;
    io->CurChipFamily = a->ChipFamily;
    io->CurChipPackagingVer = packaging;
    otp::InitHwParaByChip(io);
    io->PgTarget = otp::kTargetEfuse;
    otp::InitDefaultCfgByChip(io, a);
    otp::SetChipFileNames(io, a);
    io->MpBuild = 1;
    io->GuiMode = 1;
    console_.Clear();
  }
  std::string Console() { return console_.Text(); }
  // For tests of many thousand polls: the chip without the request trace.
  void StartChipUntraced(std::uint32_t chip, const std::string& extra) {
    ASSERT_NO_FATAL_FAILURE(StartBench(
        "[adapter]\npla.E610 = 0x5C100000\nfuse_chip = " + std::to_string(chip) + "\n" + extra + "\n", chip, false));
  }
  // A bench of one adapter of `chip` (its identity or its fuse given by the
  // bench) and the run record of its job.
  void StartBench(const std::string& bench, std::uint32_t chip, bool trace) {
    ASSERT_NO_FATAL_FAILURE(Start(bench, 1, trace));
    A()->TmpTCR = kTcr;
    const otp::ChipInfo* info = otp::FindChip(chip);
    ASSERT_NE(info, nullptr);
    A()->USBNicChipType = chip;
    A()->ChipFamily = info->family;
    otp::ResetIoRequest(io_.get());
    io_->CommandIdleSeen = otp::kCtlFuse | otp::kCtlEeprom;
    io_->CurChipType = chip;
    io_->CurChipFamily = info->family;
    otp::InitHwParaByChip(io_.get());
    io_->PgTarget = otp::kTargetEfuse;
    otp::InitDefaultCfgByChip(io_.get(), A());
    otp::SetChipFileNames(io_.get(), A());
    io_->MpBuild = 1;
    io_->GuiMode = 1;
    console_.Clear();
  }
};

}  // namespace otptest

// Figures of the EEPROM code on the simulated part (the tests' fixture,
// otpwriter/eeprom/tests/eeprom_test_util.h): a whole-part erase and a "/d"
// of a 93C66, without driver latency and at 125 us a request.
#include <cstring>
#include <filesystem>
#include <string>

#include "otpwriter/eeprom/eeprom_access.h"
#include "otpwriter/eeprom/eeprom_write.h"
#include "otpwriter/eeprom/eeprom_actions.h"
#include "otpwriter/eeprom/tests/eeprom_test_util.h"
#include "perf/eeprom_figures.h"

namespace {

using namespace otp;
using namespace otptest;
using eeprom_figures::kLatencies;
using eeprom_figures::Measure;

class PartFigures : public EepromSim {
 public:
  using EepromSim::Ctl;
  using EepromSim::DriverRequests;

 protected:
  void TearDown() override {
    StopSim();
    if (!old_.empty()) std::filesystem::current_path(old_);
  }
  // A 93C66 on 0x3001 whose chain is 100 records of 4 bytes, with its map
  // file in a scratch folder.
  void FullPart() {
    ASSERT_NO_FATAL_FAILURE(SetUpPart(0x3001, "93c66", "", false));
    Sized(kEeprom93C66, 512);
    io_->Caps.EepromPresent = 1;
    old_ = std::filesystem::current_path();
    std::filesystem::current_path(sim_.Root());
    std::strcpy(io_->Files.MapFile, "EEfig.map");
    Bytes chain = {0x29, 0x81, 1, 2, 3, 4, 5, 6};
    for (std::size_t i = 0; i + 1 < 100; ++i) chain = chain + Bytes{0x20, 0xE0, static_cast<std::uint8_t>(i), 0x01};
    chain = chain + Bytes{0x40, 0xD8, 0x02, 0x01};
    Put(0, chain);
    ASSERT_NE(EepromConfigEnable(io_.get(), A()), 0);
  }
  std::filesystem::path old_;
};

TEST_F(PartFigures, EraseOfA93C66) {
  ASSERT_NO_FATAL_FAILURE(SetUpPart(0x3001, "93c66", "eeprom_straps = 2", false));
  Sized(kEeprom93C66, 512);
  io_->PgAction = kPgActionWrite;
  ASSERT_NE(EepromConfigEnable(io_.get(), A()), 0);
  for (int latency : kLatencies)
    Measure(*this, "erase of a 93C66", latency, [&] { return EepromEraseAll(io_.get(), A()); });
}

TEST_F(PartFigures, DumpOfA93C66) {
  ASSERT_NO_FATAL_FAILURE(FullPart());
  for (int latency : kLatencies)
    Measure(*this, "/d of a 93C66", latency, [&] { return FindEepromAction(14)->run(io_.get(), A()); });
}

}  // namespace

// Figures of the EEPROM item table on the simulated part (the tests'
// fixture, otpwriter/eeprom/tests/eeprom_items_util.h): the parse of a full
// 93C66 and a 30-item CFG write, without driver latency and at 125 us a
// request.
#include "otpwriter/eeprom/eeprom_item_writers.h"
#include "otpwriter/eeprom/eeprom_nic.h"
#include "otpwriter/eeprom/tests/eeprom_items_util.h"
#include "perf/eeprom_figures.h"

namespace {

using namespace otp;
using namespace otptest;
using eeprom_figures::kLatencies;
using eeprom_figures::Measure;

class ItemFigures : public EepromItems {
 public:
  using EepromItems::Ctl;
  using EepromItems::DriverRequests;
};

TEST_F(ItemFigures, ParseOfAFullPartAndACfgWrite) {
  ASSERT_NO_FATAL_FAILURE(Chip(0x3101, 0, 4, "93c66"));
  io_->MsgMask &= ~kMsgTrace;
  ASSERT_NO_FATAL_FAILURE(HoldsAFullChain());
  for (int latency : kLatencies)
    Measure(*this, "parse of a full 93C66", latency, [&] { return SetEepromTableFromNic(io_.get(), A()); });
  StoreThirtyItems();
  // The item writers alone, as the request count test measures them: the
  // fixture's CFG copy comes from no file, so spending its NODEID would run a
  // write-back of a CFG that is not there.
  io_->CfgnchgFlag = 1;
  for (int latency : kLatencies) {
    Put(0, Bytes(512, 0xFF));
    Measure(*this, "30-item CFG write", latency, [&] { return WriteCfgToEeprom(io_.get(), A()); });
  }
  Clean();
}

}  // namespace

// What the EEPROM item operations cost in register and driver requests: the
// parse of a full 93C66 and a 30-item CFG write. Their wall time at a driver
// latency is a figure: perf/eeprom_figures.
#include <gtest/gtest.h>

#include "otpwriter/eeprom/eeprom_item_writers.h"
#include "otpwriter/eeprom/eeprom_nic.h"
#include "otpwriter/eeprom/tests/eeprom_items_util.h"

namespace {

using namespace otp;
using namespace otptest;

class ItemRequests : public EepromItems {
 protected:
  struct Cost {
    std::size_t registers;
    std::size_t driver;
  };
  template <typename F>
  Cost Measure(F&& run) {
    Mark();
    const std::size_t before = DriverRequests();
    EXPECT_EQ(run(), E_PG_SUCCESS) << Console();
    return {Since().size(), DriverRequests() - before};
  }
};

// Each operation twice: the second run makes the same driver requests.
TEST_F(ItemRequests, ParseOfAFullPartAndACfgWrite) {
  ASSERT_NO_FATAL_FAILURE(Chip(0x3101, 0, 4, "93c66"));
  io_->MsgMask &= ~kMsgTrace;
  ASSERT_NO_FATAL_FAILURE(HoldsAFullChain());
  const Cost parse = Measure([&] { return SetEepromTableFromNic(io_.get(), A()); });
  const Cost parseAgain = Measure([&] { return SetEepromTableFromNic(io_.get(), A()); });
  EXPECT_EQ(parse.driver, parseAgain.driver);
  // The last three bytes, then bytes 0 to the end marker at 506: 510 reads
  // of 3 register requests.
  EXPECT_EQ(parse.registers, 510u * 3u);

  // 30 items on an erased part.
  Put(0, Bytes(512, 0xFF));
  StoreThirtyItems();
  std::size_t items = 0;
  for (const ItemSlot& s : io_->EepromCfgTable) items += s.Present;
  EXPECT_EQ(items, 30u);
  // The item writers' requests alone: the CFG write-back that spending the
  // NODEID runs is not part of them.
  io_->CfgnchgFlag = 1;
  const Cost write = Measure([&] { return WriteCfgToEeprom(io_.get(), A()); });
  Put(0, Bytes(512, 0xFF));
  const Cost writeAgain = Measure([&] { return WriteCfgToEeprom(io_.get(), A()); });
  EXPECT_EQ(write.driver, writeAgain.driver);
  Clean();
}

}  // namespace

// What the EEPROM item operations cost: register and driver requests and the
// wall time of the parse of a full 93C66 and of a 30-item CFG write, without
// driver latency and with 125 us per request. Printed and recorded as test
// properties.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>

#include "otpwriter/eeprom/eeprom_item_writers.h"
#include "otpwriter/eeprom/eeprom_nic.h"
#include "otpwriter/eeprom/tests/eeprom_items_util.h"

namespace {

using namespace otp;
using namespace otptest;
using Clock = std::chrono::steady_clock;

// Runs the parse and the CFG write of one simulated adapter through the same measuring helper,
// each once at full speed and once with a delay on every driver request. The fast run gives the
// request counts and the slow run the time a user would wait, so the two must make equal driver
// requests for the figures to belong together. The part's content is set again before the second
// write, because a write changes what the next one finds.
class ItemFigures : public EepromItems {
 protected:
  struct Cost {
    std::size_t registers;
    std::size_t driver;
    double ms;
  };
  // Counts are differences against a mark and a counter read just before the run, so earlier setup
  // does not enter them. The result is checked with EXPECT because ASSERT cannot be used in a
  // function that returns a value; a failed run still yields a Cost.
  template <typename F>
  Cost Measure(F&& run) {
    Mark();
    const std::size_t before = DriverRequests();
    const auto t0 = Clock::now();
    EXPECT_EQ(run(), E_PG_SUCCESS) << Console();
    return {Since().size(), DriverRequests() - before,
            std::chrono::duration<double, std::milli>(Clock::now() - t0).count()};
  }
};

TEST_F(ItemFigures, ParseOfAFullPartAndACfgWrite) {
  ASSERT_NO_FATAL_FAILURE(Chip(0x3101, 0, 4, "93c66"));
  // Chip() switches tracing on; it is cleared here so that trace output adds nothing to the times.
  io_->MsgMask &= ~kMsgTrace;
  // A chain of known 2-byte USB records from 8 to the usable end (506).
  Bytes chain;
  while (chain.size() + 5 <= 498) chain = chain + Bytes{0x41, 0xD4, 0x1A, 0x01, 0x02};
  // The loop stops at 99 records of 5 bytes, 495 in all, as a further one would make 500. Three
  // zero bytes fill the rest, so no 0xFF ends the chain early.
  chain = chain + Bytes(498 - chain.size(), 0x00);
  Put(0, Bytes{0x29, 0x81, 0, 0xE0, 0x4C, 1, 2, 3} + chain);
  const Cost parse = Measure([&] { return SetEepromTableFromNic(io_.get(), A()); });
  ASSERT_EQ(Ctl("latency 125"), "ok");
  const Cost parseSlow = Measure([&] { return SetEepromTableFromNic(io_.get(), A()); });
  ASSERT_EQ(Ctl("latency 0"), "ok");
  EXPECT_EQ(parse.driver, parseSlow.driver);
  // Only a lower bound holds: 1000 driver requests take at least 125 ms, and the host may add
  // more.
  EXPECT_GE(parseSlow.ms, parse.driver * 0.125);
  // The last three bytes, then bytes 0 to the end marker at 506: 510 reads
  // of 3 register requests.
  EXPECT_EQ(parse.registers, 510u * 3u);

  // 30 items on an erased part.
  Put(0, Bytes(512, 0xFF));
  const std::uint8_t flags[] = {kEeLpmBeslEn,   kEeNoRemoteWakeup, kEeBosDescSuperspeed, kEeLanDisEepType,
                                kEeLinkOk,      kEeSpiFlashLanWakeEn, kEeEcmFlowCtrl,    kEeSwFeature,
                                kEeLpmEn,       kEeAppleLightning, kEeDisableU2SusPhy,   kEeMdiSwap,
                                kEeTxPolSwap,   kEeUsbFeatureOption, kEeNcmOptFeatureEn, kEeSecureBoot};
  for (std::uint8_t s : flags) StoreByte(io_->EepromCfgTable[s], 1);
  const Bytes pairs[] = {{0x34, 0x12}, {0x78, 0x56}, {0xE1, 0x0D}, {0x00, 0x02}, {0x40, 0x08}, {0xEF, 0xFE}};
  const std::uint8_t pairSlots[] = {kEeVid, kEePid, kEeGphyFlowCtrl, kEeGphyGbcr, kEeCtapShort, kEeMacAsSn};
  // The two arrays run in parallel, so a pair and its slot must keep the same index.
  for (std::size_t i = 0; i < 6; ++i) Store(io_->EepromCfgTable[pairSlots[i]], pairs[i].data(), 2);
  const Bytes text = {0xFF, 0x0A, 0x03, 'A', 'c', 'm', 'e'};
  Store(io_->EepromCfgTable[kEeManufacture], text.data(), 7);
  Store(io_->EepromCfgTable[kEeProduct], text.data(), 7);
  const Bytes id = {0x00, 0xE0, 0x4C, 0x11, 0x22, 0x33};
  Store(io_->EepromCfgTable[kEeNodeId], id.data(), 6);
  const Bytes led = {0x0C, 0xA9};
  Store(io_->EepromCfgTable[kEeLedSelCfg], led.data(), 2);
  const Bytes bcd = {0x04, 0x31};
  Store(io_->EepromCfgTable[kEeBcdDevice], bcd.data(), 2);
  const Bytes gpio = {0x00, 0x00, 0x00, 0x00, 0x00, 0xD8, 0x84, 0x00};
  Store(io_->EepromCfgTable[kEeGpioPatch], gpio.data(), 8);
  const Bytes secure = {0x38, 0x11, 0x02, 0x80};
  Store(io_->EepromCfgTable[kEeSecureBoot1], secure.data(), 4);
  const Bytes version = {0x16, 0x02, 0x05, 0x04};
  Store(io_->EepromCfgTable[kEeVersionInfo], version.data(), 4);
  std::size_t items = 0;
  // 16 switches, 6 pairs, 2 strings and 6 single items make 30; a slot named twice would lower the
  // sum.
  for (const ItemSlot& s : io_->EepromCfgTable) items += s.Present;
  EXPECT_EQ(items, 30u);
  const Cost write = Measure([&] { return WriteCfgToEeprom(io_.get(), A()); });
  Put(0, Bytes(512, 0xFF));
  ASSERT_EQ(Ctl("latency 125"), "ok");
  const Cost writeSlow = Measure([&] { return WriteCfgToEeprom(io_.get(), A()); });
  EXPECT_EQ(write.driver, writeSlow.driver);
  std::printf("parse of a full 93C66: %zu register requests (%zu driver), %.1f ms, %.0f ms at latency_us = 125\n",
              parse.registers, parse.driver, parse.ms, parseSlow.ms);
  std::printf("30-item CFG write: %zu register requests (%zu driver), %.1f ms, %.0f ms at latency_us = 125\n",
              write.registers, write.driver, write.ms, writeSlow.ms);
  RecordProperty("parse_registers", static_cast<int>(parse.registers));
  // The cast drops the fraction, so 210.9 ms is recorded as 210.
  RecordProperty("parse_ms_at_125us", static_cast<int>(parseSlow.ms));
  RecordProperty("write_registers", static_cast<int>(write.registers));
  RecordProperty("write_ms_at_125us", static_cast<int>(writeSlow.ms));
  Clean();
}

}  // namespace

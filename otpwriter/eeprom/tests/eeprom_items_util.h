// Tests of the EEPROM item table: an adapter of a chip with an EEPROM part on
// the simulated driver and the run record of an EEPROM job for that chip
// (capabilities, register map, CFG defaults, file names), in a scratch folder
// for the CFG and NodeID files.
#pragma once

#include <cstdio>
#include <string>

#include "otpwriter/core/item_slot.h"
#include "otpwriter/core/item_values.h"
#include "otpwriter/eeprom/eeprom_access.h"
#include "otpwriter/eeprom/eeprom_items.h"
#include "otpwriter/efuse/tests/media_test_util.h"
#include "platform/testing/hex_text.h"
#include "platform/textfile.h"

namespace otptest {

using plat::testing::HexText;

inline const std::string kEeHead = "; EEPROM configuration\nNODEID = 00 E0 4C 11 22 33\n";
inline const std::string kEeTail = "VERSION_INFO = 1.029\n";

class EepromItems : public MediaSim {
 protected:
  // `chip` with a 93C56 part (256 bytes) whose access is open; `extra`: more
  // bench lines (fuse presets).
  void Chip(std::uint32_t chip, std::uint32_t model = 0, std::uint8_t packaging = 4,
            const std::string& part = "93c56", const std::string& extra = "") {
    ASSERT_TRUE(folder_.ok());
    ASSERT_NO_FATAL_FAILURE(SetupChip(
        chip, "eeprom = " + part + "\neeprom_chip = " + std::to_string(chip) + "\n" + extra, model, packaging));
    io_->PgTarget = otp::kTargetEeprom;
    otp::SetChipFileNames(io_.get(), A());
    io_->PgAction = 7;
    io_->MsgMask |= otp::kMsgTrace;
    const std::uint32_t size = part == "93c46" ? 128 : part == "93c66" ? 512 : 256;
    io_->EepromType = size == 128 ? otp::kEeprom93C46 : size == 256 ? otp::kEeprom93C56 : otp::kEeprom93C66;
    io_->EepromSize = static_cast<std::uint16_t>(size);
    io_->EepromUsableEnd = static_cast<std::uint16_t>(size - 6);
    io_->Caps.EepromPresent = 1;
    otp::InitEepromItemTable(io_.get());
    ASSERT_NE(otp::EepromConfigEnable(io_.get(), A()), 0u);
  }
  // A fresh CFG copy (the NIC copy stays) parsed from `text`, written with
  // CR LF line ends unless `raw`.
  PG_Status ParseFile(const std::string& text, bool raw = false) {
    EXPECT_TRUE(plat::WriteFileAtomically(io_->Files.CfgFile, text, !raw));
    for (std::uint32_t i = 0; i < otp::kEepromItemSlots; ++i)
      otp::SetItemSlotName(io_->EepromCfgTable[i], otp::EepromItemKeyword(i));
    console_.Clear();
    return otp::SetEepromTableFromCfg(io_.get(), A());
  }
  PG_Status Parse(const std::string& body) { return ParseFile(kEeHead + body + kEeTail); }
  Bytes Data(std::uint8_t slot) const { return DataOf(io_->EepromCfgTable[slot]); }
  Bytes NicData(std::uint8_t slot) const { return DataOf(io_->EepromNicTable[slot]); }
  static Bytes DataOf(const otp::ItemSlot& s) {
    if (!s.Present) return {};
    return Bytes(s.Data, s.Data + s.DataLength);
  }
  void NicHas(std::uint8_t slot, const Bytes& data) {
    otp::ItemSlot& s = io_->EepromNicTable[slot];
    otp::Store(s, data.data(), static_cast<std::uint16_t>(data.size()));
    for (std::size_t i = 0; i < data.size(); ++i) s.ByteKnown[i] = 1;
  }
  void Put(std::uint32_t pos, const Bytes& bytes) {
    ASSERT_EQ(Ctl("media-write 0 eeprom " + std::to_string(pos) + " " + HexText(bytes)), "ok");
  }
  Bytes Part(std::uint32_t pos, std::uint32_t count) {
    std::string r = Ctl("media-read 0 eeprom " + std::to_string(pos) + " " + std::to_string(count));
    EXPECT_EQ(r.rfind("ok ", 0), 0u) << r;
    return r.size() > 3 ? FromHex(r, 3, count) : Bytes{};
  }
  // The part holds the ID word, `id` and `chain` from byte 8.
  void Holds(const Bytes& chain, const Bytes& id = {0x00, 0xE0, 0x4C, 0x01, 0x02, 0x03}) {
    Put(0, Bytes{0x29, 0x81} + id + chain + Bytes{0xFF});
  }
  // The whole image of a part that Holds(chain, id): what a write's note
  // takes as the bytes before it.
  static Bytes PartHolding(const Bytes& chain, const Bytes& id = {0x00, 0xE0, 0x4C, 0x01, 0x02, 0x03}) {
    Bytes image = Bytes{0x29, 0x81} + id + chain;
    image.resize(otp::kEepromImageSize, 0xFF);
    return image;
  }
  // A 93C66 whose chain is known 2-byte USB records from 8 to the usable end
  // (506), the whole part for the chain parse to read.
  void HoldsAFullChain() {
    Bytes chain;
    while (chain.size() + 5 <= 498) chain = chain + Bytes{0x41, 0xD4, 0x1A, 0x01, 0x02};
    chain = chain + Bytes(498 - chain.size(), 0x00);
    Put(0, Bytes{0x29, 0x81, 0, 0xE0, 0x4C, 1, 2, 3} + chain);
  }
  // Thirty items of the CFG copy: sixteen switches, six pairs, the strings,
  // node ID, LED, BCD, GPIO patch, secure boot and version.
  void StoreThirtyItems() {
    using namespace otp;
    const std::uint8_t flags[] = {kEeLpmBeslEn,   kEeNoRemoteWakeup, kEeBosDescSuperspeed, kEeLanDisEepType,
                                  kEeLinkOk,      kEeSpiFlashLanWakeEn, kEeEcmFlowCtrl,    kEeSwFeature,
                                  kEeLpmEn,       kEeAppleLightning, kEeDisableU2SusPhy,   kEeMdiSwap,
                                  kEeTxPolSwap,   kEeUsbFeatureOption, kEeNcmOptFeatureEn, kEeSecureBoot};
    for (std::uint8_t s : flags) StoreByte(io_->EepromCfgTable[s], 1);
    const Bytes pairs[] = {{0x34, 0x12}, {0x78, 0x56}, {0xE1, 0x0D}, {0x00, 0x02}, {0x40, 0x08}, {0xEF, 0xFE}};
    const std::uint8_t pairSlots[] = {kEeVid, kEePid, kEeGphyFlowCtrl, kEeGphyGbcr, kEeCtapShort, kEeMacAsSn};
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
  }
  void Clean() {
    EXPECT_EQ(sim_.Violations(), "");
    EXPECT_EQ(Get("eeprom_blocked"), "0");
  }
  ScratchFolder folder_;
};

}  // namespace otptest

// Fuse contents the tool did not write: record chains cut anywhere, records
// announcing more bytes than the area holds, stray bytes, no end marker. For
// deterministic random contents on every kind of fuse, the walker answers a
// position inside its area (or "full"), and the writers, the clearing
// routines, the "/rec" repair and the patch invalidation change no byte
// outside the area they work on. Run under AddressSanitizer, this also shows
// that nothing reads past an image or a buffer.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>

#include "otpwriter/core/ext_patch.h"
#include "otpwriter/core/otp_record.h"
#include "otpwriter/efuse/fuse_dump.h"
#include "otpwriter/efuse/fuse_ext_patch.h"
#include "otpwriter/efuse/fuse_records.h"
#include "otpwriter/efuse/tests/record_test_util.h"
#include "platform/testing/table_share.h"

namespace {

using namespace otp;
using namespace otptest;

class Fuzz : public RecordSim {
 protected:
  // Random contents on the fuse of `chip`, and every operation on them.
  void Run(std::uint32_t chip, int images);
  // The fuse as its reads show it, decoded from the storage in one request of
  // the control channel.
  Bytes Snapshot() {
    const std::string reply = Ctl("media-read 0 efuse 0 " + std::to_string(StorageSize()));
    EXPECT_EQ(reply.rfind("ok ", 0), 0u) << reply;
    const Bytes raw = reply.size() > 3 ? FromHex(reply, 3, (reply.size() - 3) / 2) : Bytes{};
    auto u32 = [&](std::size_t at) {
      return at + 4 <= raw.size() ? raw[at] | raw[at + 1] << 8 | raw[at + 2] << 16 | static_cast<std::uint32_t>(raw[at + 3]) << 24
                                  : 0xFFFFFFFFu;
    };
    const FuseGeometry& g = io_->Fuse;
    Bytes out(g.EfuseTotalSize, 0xFF);
    for (std::uint32_t p = 0; p < out.size(); ++p) {
      switch (g.EfuseAccessVer) {
        case kFuseAccessWord: {
          const std::uint32_t i = p / 2;
          const std::uint16_t w = WordFromRow(u32(4 * i) & 0x1FFFF, SpareBitOfWord(i));
          out[p] = static_cast<std::uint8_t>(p % 2 ? w >> 8 : w);
          break;
        }
        case kFuseAccessByte: out[p] = p < raw.size() ? raw[p] : 0xFF; break;
        default: {
          std::uint32_t dw = u32(4 * (p / 4));
          if (g.EfuseDualBlock && p < kDualBlockOffset) dw &= u32(4 * (p / 4) + kDualBlockOffset);
          out[p] = static_cast<std::uint8_t>(dw >> (8 * (p % 4)));
        }
      }
    }
    return out;
  }
  std::size_t StorageSize() const {
    switch (io_->Fuse.EfuseAccessVer) {
      case kFuseAccessWord: return 128 * 4;
      case kFuseAccessByte: return 160 * 2;
      default: return 512 * 4;
    }
  }
  // Every changed byte lies in [from, to).
  void ExpectChangesWithin(const Bytes& before, std::uint32_t from, std::uint32_t to, const char* what) {
    const Bytes after = Snapshot();
    for (std::uint32_t p = 0; p < after.size(); ++p) {
      if (after[p] != before[p]) {
        EXPECT_TRUE(p >= from && p < to) << what << ": byte " << p << " changed";
      }
    }
  }
};

// A chain-like image: records of every class with random headers and
// lengths, runs of 0x00, stray bytes and holes of 0xFF, then random tails.
Bytes RandomFuse(std::mt19937& rng, std::uint32_t size) {
  auto pick = [&](std::uint32_t n) { return static_cast<std::uint32_t>(rng() % n); };
  Bytes out;
  const std::uint32_t chainLength = pick(size);
  while (out.size() < chainLength) {
    switch (pick(8)) {
      case 0: out.push_back(0x00); break;
      case 1: out.push_back(static_cast<std::uint8_t>(rng())); break;  // anything, 0xFF included
      default: {
        static const std::uint8_t kHeaders[] = {0x20, 0x3F, 0x40, 0x5F, 0x60, 0x80, 0x83, 0x90,
                                                0x9F, 0xA5, 0xC3, 0xE0, 0x23, 0x41, 0x8F, 0x01};
        const std::uint8_t h = static_cast<std::uint8_t>(kHeaders[pick(sizeof kHeaders)] | (pick(4) == 0 ? pick(32) : 0));
        out.push_back(h);
        const std::uint32_t body = pick(4) == 0 ? pick(600) : pick(12);
        for (std::uint32_t i = 0; i < body; ++i) out.push_back(static_cast<std::uint8_t>(pick(3) == 0 ? 0x00 : rng()));
      }
    }
  }
  out.resize(size, 0xFF);
  // Sometimes no end marker at all in the first part.
  if (pick(4) == 0)
    for (std::uint32_t i = 0; i < size / 2; ++i)
      if (out[i] == 0xFF) out[i] = 0x00;
  return out;
}

std::string PresetAll(const Bytes& image) {
  std::string out;
  char line[40];
  for (std::size_t p = 0; p < image.size(); ++p) {
    if (image[p] == 0xFF) continue;
    std::snprintf(line, sizeof line, "fuse.%X = 0x%02X\n", static_cast<unsigned>(p), image[p]);
    out += line;
  }
  return out;
}

void Fuzz::Run(std::uint32_t chip, int images) {
  std::mt19937 rng(0x5EEDF00D ^ chip);
  auto pick = [&](std::uint32_t n) { return static_cast<std::uint32_t>(rng() % n); };
  {
    for (int n = 0; n < images; ++n) {
      if (!plat::testing::TableShareKeeps(static_cast<std::size_t>(n))) continue;
      SCOPED_TRACE(Hex4(chip) + " image " + std::to_string(n));
      FuseGeometry g{};
      SetFuseGeometryForChip(&g, chip);
      const Bytes image = RandomFuse(rng, g.EfuseTotalSize);
      ASSERT_NO_FATAL_FAILURE(SetUpChip(chip, PresetAll(image), pick(g.EfuseAutoloadEnd + 8)));
      io_->Fuse.InternalEfuseLastEndByte = static_cast<std::uint16_t>(pick(g.EfuseTotalSize));
      io_->MsgMask = 0;  // quiet; the checks are on the fuse
      ASSERT_EQ(Snapshot(), image);  // the decoding of the storage is right

      // The walker, every class, both areas, any start.
      for (int k = 0; k < 12; ++k) {
        const std::uint8_t area = static_cast<std::uint8_t>(pick(2));
        const std::uint32_t lo = area ? g.InternalEfuseStart : g.EfuseSkipByte;
        const std::uint32_t hi = area ? g.InternalEfuseEnd : g.EfuseAutoloadEnd;
        Bytes data(600);
        for (auto& b : data) b = static_cast<std::uint8_t>(rng());
        const std::uint16_t length = static_cast<std::uint16_t>(1 + pick(k % 3 == 0 ? 514 : 32));
        const std::uint16_t r = EfuseSeekGphyUphyAndEndOfOtp(io_.get(), A(), k, static_cast<int>(pick(0x10000)),
                                                             pick(2) ? data.data() : nullptr, length, area,
                                                             static_cast<std::uint16_t>(pick(2048)));
        EXPECT_TRUE(r == g.EfuseTotalSize || (r >= lo && r <= hi)) << "class " << k << " area " << int(area) << ": " << r;
      }

      // One writer.
      Bytes before = Snapshot();
      {
        const std::uint8_t area = static_cast<std::uint8_t>(pick(2));
        std::uint8_t data[32];
        for (auto& b : data) b = static_cast<std::uint8_t>(rng());
        const std::uint16_t reg = static_cast<std::uint16_t>(rng());
        std::uint8_t usedArea = area;
        switch (pick(6)) {
          case 0: EfuseWritePLA(io_.get(), A(), reg, static_cast<std::uint16_t>(1 + pick(32)), data, area); break;
          case 1: EfuseWriteUSB(io_.get(), A(), reg, static_cast<std::uint16_t>(1 + pick(32)), data, area); break;
          case 2: EfuseWriteGPHY(io_.get(), A(), reg, data); usedArea = 0; break;
          case 3: EfuseWriteUPHY20(io_.get(), A(), static_cast<std::uint8_t>(pick(32)), data[0], area); break;
          case 4: EfuseWriteUPHY30(io_.get(), A(), static_cast<std::uint8_t>(reg), data, area); break;
          default: EfuseWriteSWDef(io_.get(), A(), static_cast<std::uint8_t>(pick(32)), data); usedArea = 0; break;
        }
        // A UPHY writer in area 0 may also invalidate older area-0 records.
        if (usedArea) {
          ExpectChangesWithin(before, g.InternalEfuseStart, g.InternalEfuseEnd, "area-1 writer");
        } else {
          ExpectChangesWithin(before, g.EfuseSkipByte, g.EfuseAutoloadEnd, "area-0 writer");
        }
      }

      // Clearing by type and by range.
      before = Snapshot();
      io_->ClrParaTypeMask = 0xFF;
      io_->ClrParaAllRegisters = pick(2);
      io_->ClrParaRegister = pick(0x10000);
      EfuseClearPara(io_.get(), A(), pick(256));
      io_->ClrParaAllRegisters = 0;
      const std::uint32_t from = pick(0x10000);
      EfuseClearParaFromRegToReg(io_.get(), A(), from, from + pick(64));
      ExpectChangesWithin(before, g.EfuseSkipByte, g.EfuseAutoloadEnd, "clear");

      // The repair behind the chain, from what a dump read.
      before = Snapshot();
      io_->PgAction = pick(2) ? 7 : 14;
      io_->IntrblFlag = pick(2);
      ASSERT_EQ(DumpEFuse(io_.get(), A(), false, true), 0u);
      io_->RecFlag = 1;
      CheckNICEfuseContent(io_.get(), A());
      ExpectChangesWithin(before, g.EfuseSkipByte, g.EfuseAutoloadEnd + 1, "repair");

      // A patch cut out of the chain as read, invalidated again.
      before = Snapshot();
      ASSERT_EQ(DumpEFuse(io_.get(), A(), false, true), 0u);
      const std::uint32_t at = g.EfuseSkipByte + pick(g.EfuseAutoloadEnd - g.EfuseSkipByte);
      const std::uint32_t len = 1 + pick(std::min<std::uint32_t>(512, g.EfuseTotalSize - at));
      ExtPatchSlot slot{};
      BuildPatchImage(slot, nullptr, 1, ReadFuseImage(io_.get()) + at, static_cast<std::uint16_t>(len));
      std::uint32_t type = 0, address = 0;
      std::uint16_t lengthTag = 0;
      ComponentGetFirstOtpCommandInfo(io_.get(), A(), slot.DataLength, slot.Image + kPatchDataOffset, &type, &address,
                                      &lengthTag);
      slot.CmdTypeTag = type;
      slot.CmdAddressTag = address;
      slot.CmdLengthTag = lengthTag;
      ComponentClearExternalPatch(io_.get(), A(), kMediumEfuse, &slot);
      ExpectChangesWithin(before, g.EfuseSkipByte, g.EfuseAutoloadEnd, "patch clear");
      StopSim();
    }
  }
}

// One fuse of each kind: v1 with and without a skipped head, v3, the
// dual-block dword-only fuse, and the 2 KiB fuse of format version 5 with its
// long GPHY records.
TEST_F(Fuzz, Version1Fuse) { Run(0x2001, 6); }
TEST_F(Fuzz, Version1FuseWithSkippedHead) { Run(0x1001, 3); }
TEST_F(Fuzz, Version3Fuse) { Run(0x3105, 4); }
TEST_F(Fuzz, DualBlockFuse) { Run(0x4003, 2); }
TEST_F(Fuzz, TwoKilobyteFuse) { Run(0x3103, 2); }

// The patch invalidation walks an image in memory: any image, any slot, no
// read outside the image (the writes it would do need a fuse that matches).
TEST(FuzzImage, PatchClearWalkOnAnyImage) {
  std::mt19937 rng(7);
  auto io = std::make_unique<QmIoRequest>();
  PgAdapter adapter{};
  adapter.ChipFamily = kFamilyFe;
  for (std::uint32_t chip : {0x2001u, 0x3103u, 0x4003u}) {
    SetFuseGeometryForChip(&io->Fuse, chip);
    for (int n = 0; n < 200; ++n) {
      const Bytes image = RandomFuse(rng, kEfuseImageSize);
      std::copy(image.begin(), image.end(), ReadFuseImage(io.get()));
      ExtPatchSlot slot{};
      Bytes data(1 + rng() % 512);
      for (auto& b : data) b = static_cast<std::uint8_t>(rng());
      BuildPatchImage(slot, nullptr, 1, data.data(), static_cast<std::uint16_t>(data.size()));
      slot.CmdTypeTag = rng() % 12;
      slot.CmdAddressTag = rng() % 0x10000;
      slot.CmdLengthTag = static_cast<std::uint16_t>(rng() % 600);
      const PG_Status rc = ComponentClearExternalPatch(io.get(), &adapter, kMediumEfuse, &slot);
      EXPECT_TRUE(rc == 0 || rc == E_PG_INPUT_ARGS_ERROR) << rc;
    }
  }
}

}  // namespace

// External patches on the simulated fuse: appended to the chain with the
// writers' checks and retries, and every copy invalidated again.
#include <gtest/gtest.h>

#include "otpwriter/core/ext_patch.h"
#include "otpwriter/efuse/fuse_dump.h"
#include "otpwriter/efuse/fuse_ext_patch.h"
#include "otpwriter/efuse/fuse_records.h"
#include "otpwriter/efuse/tests/record_test_util.h"

namespace {

using namespace otp;
using namespace otptest;

// The self-power disable chain of chip 0x2002 as a patch: four USB records.
const Bytes kChain = {0x41, 0xC0, 0x67, 0xA0, 0x32, 0x41, 0xC1, 0x87, 0x80, 0x32,
                      0x41, 0xC2, 0x07, 0xA0, 0x32, 0x41, 0xFC, 0x26, 0x00, 0xA0};

class Patches : public RecordSim {
 protected:
  // A slot as the patch file reader leaves it: image and first-command tags.
  ExtPatchSlot Slot(const Bytes& data, std::uint32_t number = 1) {
    ExtPatchSlot s{};
    BuildPatchImage(s, nullptr, number, data.data(), static_cast<std::uint16_t>(data.size()));
    std::uint32_t type = 0, address = 0;
    std::uint16_t length = 0;
    EXPECT_EQ(ComponentGetFirstOtpCommandInfo(io_.get(), A(), s.DataLength, s.Image + 52, &type, &address, &length),
              0u);
    s.CmdTypeTag = type;
    s.CmdAddressTag = address;
    s.CmdLengthTag = length;
    s.Applies = 1;
    return s;
  }
  PG_Status Write(const Bytes& data) {
    return ComponentWriteExternalPatch(io_.get(), A(), kMediumEfuse, static_cast<std::uint16_t>(data.size()),
                                       data.data());
  }
};

// Written twice with a record of its own between the copies; the clear
// invalidates both copies and nothing else.
TEST_F(Patches, WriteAndClearEveryCopy) {
  ASSERT_NO_FATAL_FAILURE(SetUpChip(0x2002, Zeros(0, 0x10), 0x10));
  ASSERT_EQ(Write(kChain), 0u);
  const std::uint8_t d = 0x5A;
  ASSERT_EQ(EfuseWritePLA(io_.get(), A(), 0xDC26, 1, &d, kEfuseArea0), 0u);
  ASSERT_EQ(Write(kChain), 0u);
  const Bytes pla = {0x20, 0xDC, 0x26, 0x5A};
  EXPECT_EQ(Fuse(0x10, 45), kChain + pla + kChain + Bytes{0xFF});
  EXPECT_EQ(console_.Text(), "");

  ASSERT_EQ(DumpEFuse(io_.get(), A(), false, true), 0u);
  const ExtPatchSlot slot = Slot(kChain);
  EXPECT_EQ(slot.CmdTypeTag, 4u);
  EXPECT_EQ(slot.CmdAddressTag, 0xC067u);
  EXPECT_EQ(slot.CmdLengthTag, 2u);
  ASSERT_EQ(ComponentClearExternalPatch(io_.get(), A(), kMediumEfuse, &slot), 0u);
  EXPECT_EQ(Fuse(0x10, 45), Bytes(20, 0x00) + pla + Bytes(20, 0x00) + Bytes{0xFF});
}

// A patch whose first record stands alone, or whose bytes differ further on,
// is not the patch.
TEST_F(Patches, OnlyWholeCopiesAreCleared) {
  Bytes changed = kChain;
  changed[19] = 0xA1;
  ASSERT_NO_FATAL_FAILURE(SetUpChip(0x2002, Zeros(0, 0x10) + Preset(0x10, Bytes(kChain.begin(), kChain.begin() + 5)) +
                                             Preset(0x15, changed)));
  ASSERT_EQ(DumpEFuse(io_.get(), A(), false, true), 0u);
  const ExtPatchSlot slot = Slot(kChain);
  Mark();
  ASSERT_EQ(ComponentClearExternalPatch(io_.get(), A(), kMediumEfuse, &slot), 0u);
  EXPECT_EQ(ProgramCommands(), 0u);
}

TEST_F(Patches, MediaAndArguments) {
  ASSERT_NO_FATAL_FAILURE(SetUpChip(0x2002));
  const ExtPatchSlot slot = Slot(kChain);
  Mark();
  EXPECT_EQ(ComponentClearExternalPatch(io_.get(), A(), kMediumFlash, &slot), kExtPatchMediumUnsupported);
  EXPECT_EQ(console_.Text(), "#0 Clear External Patch does Not support for PG Flash.\n");
  EXPECT_EQ(ComponentWriteExternalPatch(io_.get(), A(), 3, 20, kChain.data()), kExtPatchMediumUnsupported);
  EXPECT_EQ(ComponentWriteExternalPatch(io_.get(), A(), kMediumEfuse, 0, kChain.data()), E_PG_WINDOWS_FAILED);
  EXPECT_EQ(ComponentWriteExternalPatch(io_.get(), A(), kMediumEfuse, 513, kChain.data()), E_PG_WINDOWS_FAILED);
  EXPECT_EQ(ComponentWriteExternalPatch(io_.get(), A(), kMediumEfuse, 20, nullptr), E_PG_WINDOWS_FAILED);
  console_.Clear();
  EXPECT_EQ(ComponentClearExternalPatch(io_.get(), A(), kMediumEfuse, nullptr), E_PG_INPUT_ARGS_ERROR);
  ExtPatchSlot empty = slot;
  empty.DataLength = 0;
  EXPECT_EQ(ComponentClearExternalPatch(io_.get(), A(), kMediumEfuse, &empty), E_PG_INPUT_ARGS_ERROR);
  EXPECT_EQ(console_.Text(), "#0 pExtPatchTable = NULL.\n#0 Invalid Patch Length = 0.\n");
  EXPECT_EQ(Requests(), 0u);
}

TEST_F(Patches, RoomAlignmentAndRetries) {
  // Too little room behind the end marker.
  ASSERT_NO_FATAL_FAILURE(SetUpChip(0x2002, Zeros(0, 170), 170));
  Mark();
  EXPECT_EQ(Write(kChain), E_PG_EFUSE_FULL);
  EXPECT_EQ(console_.Text(), "Wr EXTPATCH 2 Efuse is full!!!\n");
  EXPECT_EQ(ProgramCommands(), 0u);
  StopSim();
  // A dword-only chip takes whole dwords only.
  ASSERT_NO_FATAL_FAILURE(SetUpChip(0x4003, Zeros(0, 0x10), 0x10));
  EXPECT_EQ(Write(Bytes(kChain.begin(), kChain.begin() + 10)), E_PG_EFUSE_NOT_DW_ALIGN);
  EXPECT_NE(console_.Text().find("Wr EXTPATCH failed!!!\n"), std::string::npos);
  console_.Clear();
  ASSERT_EQ(Write(kChain), 0u);
  EXPECT_EQ(Fuse(0x10, 21), kChain + Bytes{0xFF});
  StopSim();
  // A write that does not take is zeroed and written again behind it.
  ASSERT_NO_FATAL_FAILURE(SetUpChip(0x2002, Zeros(0, 0x10), 0x10));
  ASSERT_EQ(Ctl("set 0 fuse_dropped_programs 1"), "ok");
  ASSERT_EQ(Write(kChain), 0u);
  EXPECT_EQ(Fuse(0x10, 41), Bytes(20, 0x00) + kChain + Bytes{0xFF});
  EXPECT_EQ(io_->EfuseRetryCount, 1u);
  EXPECT_EQ(io_->EfuseIoErrFlags, kEfuseErrRecovery);
  EXPECT_NE(console_.Text().find("Efuse External Patch write data error!!!\nDo Efuse erase...\n"
                                 "Write Efuse Failed !!! retry 1-times start...\n"),
            std::string::npos);
}

TEST_F(Patches, FailedInvalidationNamesThePosition) {
  ASSERT_NO_FATAL_FAILURE(SetUpChip(0x2002, Zeros(0, 0x10) + Preset(0x10, kChain) + "fuse_stuck = 0x13:5\n"));
  ASSERT_EQ(DumpEFuse(io_.get(), A(), false, true), 0u);
  const ExtPatchSlot slot = Slot(kChain, 0x40);
  EXPECT_EQ(ComponentClearExternalPatch(io_.get(), A(), kMediumEfuse, &slot), E_PG_EFUSE_RETRY_EXCEED);
  EXPECT_NE(console_.Text().find("#0 Clear Efuse External Patch Fail, PatchNumber = 0x40 Reg = 0x13\n"),
            std::string::npos);
  EXPECT_EQ(Fuse(0x10, 4), (Bytes{0x00, 0x00, 0x00, 0x20}));
}

}  // namespace

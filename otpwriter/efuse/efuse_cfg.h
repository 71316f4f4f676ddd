// The eFuse CFG parser: the NodeID file and the chip's CFG file read into the
// CFG copy of the eFuse item table, every line by the rule of its slot, then
// the derived items and the cross-item checks that make the CFG copy final.
// The caller has cleared the table and parsed the fuse into the NIC copy
// first: several rules look at what the fuse already holds.
#pragma once

#include <cstdint>

#include "otpwriter/core/run_record.h"

namespace otp {

// Fills the CFG copy from the NodeID file ("/mgmtmac" only) and the CFG file
// ("/cpcfg": the named file and the NodeID backup), then derives and checks.
// 0, 2, 6, 8, 14, 15, 17, 65, 178 (a register read for a derived item failed),
// or the code of the key count or of the LAN configuration check.
PG_Status SetEFuseTableFromCfg(QmIoRequest* io, PgAdapter* adapter);

// Leading NODEID (slot 1) or serial-number (slot 24) data bytes in which the
// NIC copy and the CFG copy agree, counting only bytes the fuse is known to
// hold; 0 for any other slot.
int CountSameIdPrefix(const QmIoRequest* io, std::uint8_t slot);

// The LAN configuration settings in the fuse that the set bits of the run
// (LanCfgSetBits) contradict: the mask to clear. Always 0.
PG_Status SetEfuseClearLanCfg(QmIoRequest* io, PgAdapter* adapter, std::uint32_t* clearMask);

}  // namespace otp

// The fuse's program operations: the ordinary fuse's three and the hidden key
// bank's one. Only the fuse's write layer
// (fuse_door.cpp) and the protocol itself (fuse_access.cpp) include this
// header, and the tests and the benchmark of the protocol; every other write
// of the fuse goes through fuse_door.h, which settles the switch verdict, puts
// the write-ahead note and passes the NODEID to the station's ledger first. A
// test (otpwriter/core/tests/private_headers_test.cpp, its row of the write
// layers' table) fails when any other file includes it or calls them.
#pragma once

#include <cstdint>

#include "otpwriter/core/run_record.h"

namespace otp {

PG_Status EFuseWrite(QmIoRequest* io, PgAdapter* adapter, std::uint16_t position, std::uint8_t value);
PG_Status EFuseWriteDword(QmIoRequest* io, PgAdapter* adapter, std::uint16_t position, std::uint32_t value);
// Version-2 writer of a byte run: leading bytes, whole dwords, trailing bytes.
// Stops at the first failure; *written counts the bytes that were written.
PG_Status EFuseWriteTableEx(QmIoRequest* io, PgAdapter* adapter, std::uint16_t position, std::uint16_t length,
                            const std::uint8_t* data, std::uint16_t* written);
// One dword of the hidden key bank of the DASH chip (efuse/key_region.h), on
// dual-block chips its block-1 copy too, each with the key-status handshake:
// 0, 67, 87. It touches neither the expected image nor the running ends.
PG_Status EFuseWriteBank3HideDword(QmIoRequest* io, PgAdapter* adapter, std::uint16_t position, std::uint32_t value);

}  // namespace otp

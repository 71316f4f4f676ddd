// The flash item table: 16 rows kept twice in the run record (the CFG copy
// from the flash CFG file, the NIC copy read back from the adapter), the flash
// CFG file and its value rules, the item positions of the DASH layout, the
// firmware configuration sector, and the DASH item requests through which the
// management controller of a family-8 chip answers for its items.
//
// Sectors of the DASH layout, c being the configuration sector:
//   c       firmware configuration: magic 00 'M' 'L' 'Q' at 0, the size of one
//           firmware part (u32 LE) at 32
//   c+1     user information: the protected record at 0 (USERNAME 0-15,
//           PASSWORD 16-31 once decrypted), SARP_ADDR at 111, FIRMWARE_VERSION
//           (four u32 LE) at 140, FIRMWARE_BUILDDATE (u32 LE) at 156
//   c+31    bootloader: version at 16 (u16 LE third number, minor, major)
//   c+32    firmware part A, c+32+size/4096 part B: version at 20 (major, minor,
//           u16 LE third number, u32 LE build)
#pragma once

#include <cstdint>

#include "otpwriter/core/run_record.h"

namespace otp {

// Rows of the table.
inline constexpr std::uint8_t kFlashRowNodeId = 0;
inline constexpr std::uint8_t kFlashRowStartId = 1;
inline constexpr std::uint8_t kFlashRowEndId = 2;
inline constexpr std::uint8_t kFlashRowVid = 3;
inline constexpr std::uint8_t kFlashRowPid = 4;
inline constexpr std::uint8_t kFlashRowProduct = 5;
inline constexpr std::uint8_t kFlashRowUserName = 6;
inline constexpr std::uint8_t kFlashRowPassword = 7;
inline constexpr std::uint8_t kFlashRowSarpAddr = 9;
inline constexpr std::uint8_t kFlashRowFwVersion = 10;
inline constexpr std::uint8_t kFlashRowFwBuildDate = 11;
inline constexpr std::uint8_t kFlashRowPartA = 12;
inline constexpr std::uint8_t kFlashRowPartB = 13;
inline constexpr std::uint8_t kFlashRowBootloader = 14;
inline constexpr std::uint8_t kFlashRowVersionInfo = 15;

// DASH item requests of family-8 chips: a register block at this address in
// register space 0 whose byte-enable byte carries the item code.
inline constexpr std::uint8_t kDashItemFirmware = 1;  // 20 bytes
inline constexpr std::uint8_t kDashItemNodeId = 2;    // 6 bytes
inline constexpr std::uint8_t kDashItemVid = 3;       // 2 bytes, little-endian
inline constexpr std::uint8_t kDashItemPid = 4;       // 2 bytes, little-endian
inline constexpr std::uint8_t kDashItemProduct = 5;   // 64-byte string descriptor
inline constexpr std::uint16_t kProductDescriptorMax = 58;

inline constexpr std::uint32_t kFwSigMagicSize = 4;
inline constexpr std::uint32_t kFwSigSingleSizeAt = 32;

// Whether a row has a place in the DASH layout (rows 6, 7, 9-14): only those
// are copied into a user-information sector.
bool FlashRowHasPosition(std::uint8_t row);

void InitFlashTable(QmIoRequest* io, PgAdapter* adapter);
// 0, 6, 8, 14, 15, 17, 65.
PG_Status SetFlashTableFromCfg(QmIoRequest* io, PgAdapter* adapter);
// 0, 9, 35, or a sector read's code.
PG_Status SetFlashTableFromNic(QmIoRequest* io, PgAdapter* adapter);
// 0, 9, 35, or a sector read's code.
PG_Status GetFlashFWSigConfigInfo(QmIoRequest* io, PgAdapter* adapter);
// 0, 9, 38 (a part sector past the flash), or a sector read's code.
PG_Status GetFlashFWVersionFromEachPart(QmIoRequest* io, PgAdapter* adapter);
// 0, or 74 for a multicast NODEID (every line printed all the same).
PG_Status DispNicFlashInfo(QmIoRequest* io, PgAdapter* adapter);
// Selector 0 NODEID, 3 VID, 4 PID, 5 PRODUCT; 0, 41, 74, 255.
PG_Status WriteOtpData2Flash(QmIoRequest* io, PgAdapter* adapter, std::uint32_t selector);
// The CFG copy's positioned rows into a decrypted 4,096-byte user-information
// sector image. 0 or 49.
PG_Status UpdateProfileFromCfg(QmIoRequest* io, PgAdapter* adapter, std::uint8_t* sectorImage);

}  // namespace otp

// The chain ends a write refuses, and the one verdict on each: what "/w"
// says of it is what every job that appends says and what "/rec" then does.
// A cut leaves them when its write note is gone (deleted, the folder cleaned,
// the board run again at another station). What a write accepts is never one
// of them. They rest on the fuse image alone, so the record writers check
// them before every append, whatever job appends.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "otpwriter/core/otp_record.h"
#include "otpwriter/core/run_record.h"

namespace otp {

enum class Refused : std::uint8_t {
  kSn,       // an SN of no form of the chip
  kVersion,  // a version record whose CFG version's high byte reads 0xFF
  kInDword,  // on a dword-only fuse, a chain that ends inside a dword
  kUnknown,  // content the parse does not recognise (a record torn by a cut whose note is gone)
};
// What finishes a board that holds a refused chain end: "/rec" clears it (the
// chain's last record, where it can be zeroed alone); "/w /wrsn" writes a
// serial number behind a refused SN record that other records follow; none.
enum class WayOut : std::uint8_t { kNone, kRec, kWrsn };

// A refused chain end: its record, and the bytes that go with it from `from`.
struct RefusedEnd {
  OtpRecord rec;
  std::uint32_t from = 0;
};
inline RefusedEnd EndOfRecord(const OtpRecord& rec) { return {rec, static_cast<std::uint32_t>(rec.pos)}; }

// "#N <record> at 0x.... <why>, the write cannot go on" with its way out, and
// "#N <record> at 0x.... <why>: cleared".
void SayRefused(QmIoRequest* io, const PgAdapter* adapter, Refused kind, std::uint32_t pos, WayOut way);
void SayRefusedCleared(QmIoRequest* io, const PgAdapter* adapter, Refused kind, std::uint32_t pos);

// Whether `data` (the chip's SN length) is a serial number of the chip's form
// (any data where the chip has none).
bool IsSnOfChipForm(const QmIoRequest* io, const std::uint8_t* data);
// A USB record of the SN registers.
bool IsSnRecord(const QmIoRequest* io, const OtpRecord& rec);
// The last SN record of area 0's chain in `image`, and whether it is the
// chain's last record. False when the chain holds none.
bool LastSnRecord(const QmIoRequest* io, std::span<const std::uint8_t> image, OtpRecord* out, bool* atEnd);
// The SN line of the display ("EFUSE_SN = ..."): 0, or 74 with "Efuse SN
// Error!!! " when `data` (the chip's SN length) is no serial number of the
// chip's form.
PG_Status ShowEfuseSn(QmIoRequest* io, const std::uint8_t* data, std::uint32_t size);

// The last version record of the chain in `image` from `start` to `end` when
// its CFG version's high byte reads 0xFF, what a cut of its write leaves (its
// bytes go in order, the rest stays 0xFF): a write refuses it as newer. False
// for a complete version record, however new. *atEnd: it is the chain's last
// record (nothing but invalid-command bytes behind it up to the end marker).
bool TornLookingVersionRecord(const QmIoRequest* io, std::span<const std::uint8_t> image, std::uint32_t start,
                              std::uint32_t end, OtpRecord* out, bool* atEnd);
// Area 0's torn-looking version record in the fuse image `image`. On a
// dword-only fuse a record goes with its padding in whole dwords, each in one
// program: a programmed byte behind the 0xFF in the record's last dword shows
// that the write got past it, and the record is whole.
bool TornLookingFuseVersionRecord(const QmIoRequest* io, std::span<const std::uint8_t> image, OtpRecord* out,
                                  bool* atEnd);

// On a dword-only fuse, the last record of the area chain [first, end) of the
// fuse as last read when the chain ends inside a dword (see chain_ends.cpp).
bool InDwordChainEnd(QmIoRequest* io, std::uint32_t first, std::uint32_t end, RefusedEnd* out);

// The chains a write appends to: area 0, and area 1 of a chip that has one.
struct ChainArea {
  std::uint32_t first, end;
};
std::vector<ChainArea> ChainAreas(const FuseGeometry& g);

// Where zeroing the chain end `e` of an area that ends at `end` stops; 0
// where it cannot be zeroed alone.
std::uint32_t ClearableTo(const QmIoRequest* io, const std::uint8_t* image, const RefusedEnd& e, std::uint32_t end);
// The way out of a refused end of area 0: "/rec" where it is the chain's last
// record and can be zeroed alone, "/w /wrsn" for an SN record that other
// records follow, else none.
WayOut WayOutOf(const QmIoRequest* io, const std::uint8_t* image, Refused kind, const OtpRecord& rec, bool atEnd);

// Its lines (the note of its write gone): "... the write cannot go on", with
// ("/rec" clears it) where "/rec" does, and "...: cleared".
void SayTornVersionRecord(QmIoRequest* io, const PgAdapter* adapter, std::uint32_t pos, bool recClears);
void SayTornVersionRecordCleared(QmIoRequest* io, const PgAdapter* adapter, std::uint32_t pos);
// After a write failed on the dword rule (86; 88 or 77 where it clears a
// record whose padding is no padding): each chain (area 0, area 1)
// that ends inside a dword of a dword-only fuse, which no append can go on
// from, named with "/rec" when that clears it.
void NameInDwordChainEnds(QmIoRequest* io, PgAdapter* adapter);

// Before any append to the fuse, whatever job appends: the chain ends "/w"
// refuses, with its lines. A version record that may be a cut one (unless
// "/nchkver"): 75. An SN that is no serial number of the chip's form, where
// the job writes no SN over it: its SN line and 74. 0 otherwise.
PG_Status CheckChainEndsBeforeAppend(QmIoRequest* io, PgAdapter* adapter);

// The NODEID the chip loads from a fuse image (core/loaded_node_id.h): area
// 0's chain from its start up to `end`, every record that writes an address
// register, the last writer of each byte winning, the registers no record
// writes at their power-up value. True when some record writes one of them.
bool FuseImageNodeId(const QmIoRequest* io, std::span<const std::uint8_t> image, std::uint32_t end,
                     std::uint8_t id[6]);

}  // namespace otp

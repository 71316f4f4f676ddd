// The NODEID a board loads from one medium at power-up: the six address
// registers (PLA 0xC000-0xC005) as the chip's load leaves them, worked out
// from the medium's image alone.
//
// The chip carries out every record of the chain in order, so whatever
// writes an address register counts: a PLA Access record of any length
// whose bytes reach into 0xC000-0xC005 (one that starts below 0xC000 too),
// and an EEPROM MACID Access V2 record (its three words high byte first). The
// last writer of each register wins; a register no record writes keeps its
// power-up value (0x00). The walk steps over invalid and unknown bytes and
// stops at the end marker, at the area end and at a record the area cuts.
// On the EEPROM the node ID words come first, and only a part whose ID word
// is 0x8129 is loaded at all.
//
// The images are untrusted bytes: no read leaves the span or the area given.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace otp {

inline constexpr std::uint16_t kAddressRegisterFirst = 0xC000;
inline constexpr std::uint8_t kAddressRegisterPowerUp = 0x00;

struct LoadedNodeId {
  std::array<std::uint8_t, 6> id{};  // the six registers after the load
  std::uint8_t written = 0;          // bit k: register 0xC000 + k written by the medium
};

// Area 0's chain of a fuse image from `start` (the chain's first byte) up to
// `end` (the area end, clipped to the image), under format version `otpVer`.
LoadedNodeId FuseLoadedNodeId(std::uint8_t otpVer, std::span<const std::uint8_t> image, std::size_t start,
                              std::size_t end);

// An EEPROM image: the ID word at byte 0, the node ID words at `nodeIdPos`,
// then the chain from `chainStart` up to `usableEnd` (clipped to the image).
LoadedNodeId EepromLoadedNodeId(std::uint8_t otpVer, std::span<const std::uint8_t> image, std::size_t nodeIdPos,
                                std::size_t chainStart, std::size_t usableEnd);

}  // namespace otp

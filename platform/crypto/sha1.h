// SHA-1 (the secure hash standard, 160-bit digest) and HMAC-SHA1 on top of it.
// The one SHA-1 of the project: the ASF session test of Linkprobe, its
// management-firmware responder and the flash record protection of Otpwriter
// all use this code.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace qm_crypto {

inline constexpr std::size_t kSha1DigestSize = 20;
inline constexpr std::size_t kSha1BlockSize = 64;
using Sha1Digest = std::array<std::uint8_t, kSha1DigestSize>;

// Incremental hash: Update any number of times, then Final once. Final leaves
// the object ready for a new message.
class Sha1 {
 public:
  Sha1() { Reset(); }
  void Reset();
  void Update(std::span<const std::uint8_t> data);
  Sha1Digest Final();

 private:
  void Block(const std::uint8_t* block);

  std::array<std::uint32_t, 5> h_{};
  std::array<std::uint8_t, kSha1BlockSize> buffer_{};
  std::size_t buffered_ = 0;
  std::uint64_t total_bytes_ = 0;
};

Sha1Digest Sha1Of(std::span<const std::uint8_t> data);

// HMAC keyed hash over SHA-1: keys longer than the block size are hashed first.
class HmacSha1 {
 public:
  explicit HmacSha1(std::span<const std::uint8_t> key);
  void Update(std::span<const std::uint8_t> data) { inner_.Update(data); }
  Sha1Digest Final();

 private:
  Sha1 inner_;
  std::array<std::uint8_t, kSha1BlockSize> outer_pad_{};
};

Sha1Digest HmacSha1Of(std::span<const std::uint8_t> key,
                      std::span<const std::uint8_t> data);

}  // namespace qm_crypto

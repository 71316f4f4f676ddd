/*
 * Hashes a byte stream block by block, keeping only the chaining value, the unfinished block and
 * the byte count between calls. Update compresses whole blocks straight from the caller's data and
 * buffers the rest; Final sends the padding through Update as well. HmacSha1 feeds the inner
 * padded key in its constructor and keeps the outer one for Final. After that Final the inner hash
 * is reset and no longer holds the key, so another message needs a new HmacSha1.
 */
#include "platform/crypto/sha1.h"

#include <algorithm>
#include <cstring>

namespace qm_crypto {
namespace {

std::uint32_t Rotl(std::uint32_t v, int n) { return (v << n) | (v >> (32 - n)); }

std::uint32_t LoadBe32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) |
         (std::uint32_t{p[2]} << 8) | std::uint32_t{p[3]};
}

void StoreBe32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 24);
  p[1] = static_cast<std::uint8_t>(v >> 16);
  p[2] = static_cast<std::uint8_t>(v >> 8);
  p[3] = static_cast<std::uint8_t>(v);
}

// Initial hash value and the four round constants.
constexpr std::array<std::uint32_t, 5> kInitial = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu,
                                                   0x10325476u, 0xC3D2E1F0u};
constexpr std::array<std::uint32_t, 4> kRoundConstant = {0x5A827999u, 0x6ED9EBA1u,
                                                         0x8F1BBCDCu, 0xCA62C1D6u};

}  // namespace

void Sha1::Reset() {
  h_ = kInitial;
  buffered_ = 0;
  total_bytes_ = 0;
}

void Sha1::Block(const std::uint8_t* block) {
  std::array<std::uint32_t, 80> w{};
  for (int t = 0; t < 16; ++t) w[t] = LoadBe32(block + 4 * t);
  for (int t = 16; t < 80; ++t) w[t] = Rotl(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);
  std::uint32_t a = h_[0], b = h_[1], c = h_[2], d = h_[3], e = h_[4];
  for (int t = 0; t < 80; ++t) {
    std::uint32_t f;
    if (t < 20) {
      f = (b & c) | (~b & d);
    } else if (t < 40 || t >= 60) {
      f = b ^ c ^ d;
    } else {
      f = (b & c) | (b & d) | (c & d);
    }
    // Additions wrap modulo 2^32 as the algorithm requires; t / 20 selects one constant for each
    // group of 20 rounds.
    const std::uint32_t temp = Rotl(a, 5) + f + e + kRoundConstant[t / 20] + w[t];
    e = d;
    d = c;
    c = Rotl(b, 30);
    b = a;
    a = temp;
  }
  h_[0] += a;
  h_[1] += b;
  h_[2] += c;
  h_[3] += d;
  h_[4] += e;
}

void Sha1::Update(std::span<const std::uint8_t> data) {
  total_bytes_ += data.size();
  std::size_t pos = 0;
  if (buffered_ > 0) {
    // With 60 bytes buffered and 10 arriving, 4 complete the block and the other 6 are buffered
    // below. Between calls buffered_ stays under 64.
    const std::size_t take = std::min(kSha1BlockSize - buffered_, data.size());
    std::memcpy(buffer_.data() + buffered_, data.data(), take);
    buffered_ += take;
    pos = take;
    // Compressing a partly filled buffer would mix in leftover bytes.
    if (buffered_ < kSha1BlockSize) return;
    Block(buffer_.data());
    buffered_ = 0;
  }
  for (; data.size() - pos >= kSha1BlockSize; pos += kSha1BlockSize) Block(data.data() + pos);
  if (pos < data.size()) {
    buffered_ = data.size() - pos;
    std::memcpy(buffer_.data(), data.data() + pos, buffered_);
  }
}

Sha1Digest Sha1::Final() {
  // Taken before padding, because the Update below adds the padding bytes to total_bytes_ too.
  const std::uint64_t bit_length = total_bytes_ * 8;
  // Padding: 0x80, zeros up to 56 mod 64, the 64-bit length most significant first.
  std::array<std::uint8_t, kSha1BlockSize + 8> pad{};
  pad[0] = 0x80;
  // With 3 bytes buffered this is 53, and the 8 length bytes end the block at 64. With 56 buffered
  // the length no longer fits, so this is 64 and the padding runs to the end of a second block.
  const std::size_t pad_len =
      (buffered_ < 56) ? (56 - buffered_) : (kSha1BlockSize + 56 - buffered_);
  for (int i = 0; i < 8; ++i)
    pad[pad_len + i] = static_cast<std::uint8_t>(bit_length >> (56 - 8 * i));
  Update(std::span<const std::uint8_t>(pad.data(), pad_len + 8));
  Sha1Digest out{};
  // The padding ended on a block boundary, so h_ already covers the whole message.
  for (int i = 0; i < 5; ++i) StoreBe32(out.data() + 4 * i, h_[i]);
  Reset();
  return out;
}

Sha1Digest Sha1Of(std::span<const std::uint8_t> data) {
  Sha1 sha;
  sha.Update(data);
  return sha.Final();
}

HmacSha1::HmacSha1(std::span<const std::uint8_t> key) {
  // Zero-filled, so a short key or a 20-byte digest is extended to a full block.
  std::array<std::uint8_t, kSha1BlockSize> block_key{};
  if (key.size() > kSha1BlockSize) {
    const Sha1Digest hashed = Sha1Of(key);
    std::copy(hashed.begin(), hashed.end(), block_key.begin());
  } else {
    std::copy(key.begin(), key.end(), block_key.begin());
  }
  std::array<std::uint8_t, kSha1BlockSize> inner_pad{};
  for (std::size_t i = 0; i < kSha1BlockSize; ++i) {
    inner_pad[i] = block_key[i] ^ 0x36;
    outer_pad_[i] = block_key[i] ^ 0x5C;
  }
  // Exactly one block, so it is compressed at once and message data starts on a block boundary.
  inner_.Update(inner_pad);
}

Sha1Digest HmacSha1::Final() {
  const Sha1Digest inner_digest = inner_.Final();
  Sha1 outer;
  outer.Update(outer_pad_);
  outer.Update(inner_digest);
  return outer.Final();
}

Sha1Digest HmacSha1Of(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data) {
  HmacSha1 mac(key);
  mac.Update(data);
  return mac.Final();
}

}  // namespace qm_crypto

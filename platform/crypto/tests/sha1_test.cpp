#include "platform/crypto/sha1.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/testing/hex_text.h"

namespace {

using plat::testing::HexDigits;
using plat::testing::HexText;

using qm_crypto::Sha1Digest;

std::span<const std::uint8_t> Bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Digests are published in lower-case hexadecimal.
std::string Hex(const Sha1Digest& d) { return HexText(d, HexDigits::kLower); }

// Deterministic test bytes (not a pattern SHA-1 could treat specially).
std::vector<std::uint8_t> TestBytes(std::size_t n, std::uint32_t seed) {
  std::vector<std::uint8_t> v(n);
  for (auto& b : v) {
    seed = seed * 1103515245u + 12345u;
    b = static_cast<std::uint8_t>(seed >> 16);
  }
  return v;
}

Sha1Digest OpensslSha1(std::span<const std::uint8_t> data) {
  Sha1Digest d{};
  SHA1(data.data(), data.size(), d.data());
  return d;
}

Sha1Digest OpensslHmac(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data) {
  Sha1Digest d{};
  unsigned int len = 0;
  HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()), data.data(), data.size(),
       d.data(), &len);
  EXPECT_EQ(len, 20u);
  return d;
}

// Published vectors, among them the padding edges: 55 bytes (length fits in
// the last block), 56 (an extra block), 64 (exactly one block).
TEST(Sha1, PublishedVectors) {
  struct Case {
    std::string message;
    const char* digest;
  };
  const Case cases[] = {
      {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message.size());
    EXPECT_EQ(Hex(qm_crypto::Sha1Of(Bytes(c.message))), c.digest);
  }
  for (std::size_t n : {55u, 56u, 63u, 64u, 65u, 119u, 120u, 128u}) {
    SCOPED_TRACE(n);
    const std::string m(n, 'a');
    EXPECT_EQ(qm_crypto::Sha1Of(Bytes(m)), OpensslSha1(Bytes(m)));
  }
}

// Every length up to three blocks, fed whole and in uneven pieces, matches the
// reference; Final leaves the object ready for a new message.
TEST(Sha1, MatchesReferenceForEveryLengthAndSplit) {
  qm_crypto::Sha1 sha;
  for (std::size_t n = 0; n <= 200; ++n) {
    const auto data = TestBytes(n, static_cast<std::uint32_t>(n));
    const Sha1Digest expected = OpensslSha1(data);
    ASSERT_EQ(qm_crypto::Sha1Of(data), expected) << n;
    for (std::size_t piece : {1u, 7u, 63u, 64u, 65u}) {
      for (std::size_t pos = 0; pos < n; pos += piece)
        sha.Update(std::span(data).subspan(pos, std::min(piece, n - pos)));
      ASSERT_EQ(sha.Final(), expected) << n << " in pieces of " << piece;
    }
  }
}

// RFC 2202's HMAC-SHA1 cases, among them keys longer than a block.
TEST(HmacSha1, Rfc2202Vectors) {
  std::vector<std::uint8_t> key4;
  for (std::uint8_t b = 1; b <= 25; ++b) key4.push_back(b);
  struct Case {
    std::vector<std::uint8_t> key;
    std::string data;
    const char* mac;
  };
  const Case cases[] = {
      {std::vector<std::uint8_t>(20, 0x0b), "Hi There",
       "b617318655057264e28bc0b6fb378c8ef146be00"},
      {{'J', 'e', 'f', 'e'}, "what do ya want for nothing?",
       "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
      {std::vector<std::uint8_t>(20, 0xaa), std::string(50, '\xdd'),
       "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
      {key4, std::string(50, '\xcd'), "4c9007f4026250c6bc8414f9bf50c86c2d7235da"},
      {std::vector<std::uint8_t>(20, 0x0c), "Test With Truncation",
       "4c1a03424b55e07fe7f27be1d58bb9324a9a5a04"},
      {std::vector<std::uint8_t>(80, 0xaa),
       "Test Using Larger Than Block-Size Key - Hash Key First",
       "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
      {std::vector<std::uint8_t>(80, 0xaa),
       "Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data",
       "e8e99d0f45237d786d6bbaa7965c7808bbff1a91"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mac);
    EXPECT_EQ(Hex(qm_crypto::HmacSha1Of(c.key, Bytes(c.data))), c.mac);
  }
}

// Key lengths around the block size (padded, exact, hashed first) and data
// fed in pieces agree with the reference.
TEST(HmacSha1, MatchesReferenceAcrossKeyLengths) {
  const auto data = TestBytes(150, 7);
  for (std::size_t k = 0; k <= 130; ++k) {
    const auto key = TestBytes(k, static_cast<std::uint32_t>(1000 + k));
    qm_crypto::HmacSha1 mac(key);
    mac.Update(std::span(data).first(33));
    mac.Update(std::span(data).subspan(33));
    ASSERT_EQ(mac.Final(), OpensslHmac(key, data)) << "key length " << k;
  }
}

}  // namespace

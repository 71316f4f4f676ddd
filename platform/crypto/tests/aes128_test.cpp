/*
 * Checks the block cipher against a fixed vector, against OpenSSL and from several threads.
 * SeededBytes makes repeatable inputs, Reference computes the expected bytes independently, and
 * results are compared as hexadecimal text so that a mismatch is readable.
 */
#include "platform/crypto/aes128.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "platform/testing/hex_text.h"

namespace {

using plat::testing::HexDigits;
using plat::testing::HexText;

using namespace qm_crypto;

// Takes two digits at a time and ignores an odd last one; std::stoul throws if a pair does not
// start with a hex digit.
std::vector<std::uint8_t> FromHex(const std::string& hex) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  return out;
}

std::string Hex(const std::uint8_t* p, std::size_t n) { return HexText({p, n}, HexDigits::kLower); }

std::vector<std::uint8_t> SeededBytes(std::size_t n, std::uint32_t seed) {
  std::vector<std::uint8_t> v(n);
  for (auto& b : v) {
    seed = seed * 1103515245u + 12345u;
    // Bits 16 to 23 are used because the lowest bits of a generator modulo 2^32 repeat after very
    // short periods.
    b = static_cast<std::uint8_t>(seed >> 16);
  }
  return v;
}

// One block through OpenSSL's AES-128 without chaining or padding.
std::vector<std::uint8_t> Reference(const std::vector<std::uint8_t>& key, const std::vector<std::uint8_t>& in,
                                    bool encrypt) {
  EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
  // Leaves one block of slack, as EVP_CipherUpdate may write more than the input length; n then
  // gives the real size.
  std::vector<std::uint8_t> out(in.size() + 16);
  int n = 0;
  EVP_CipherInit_ex(c, EVP_aes_128_ecb(), nullptr, key.data(), nullptr, encrypt ? 1 : 0);
  // With padding on, decryption would hold back the final block and a single-block input would
  // return nothing.
  EVP_CIPHER_CTX_set_padding(c, 0);
  EVP_CipherUpdate(c, out.data(), &n, in.data(), static_cast<int>(in.size()));
  EVP_CIPHER_CTX_free(c);
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// The example vector of the standard's appendix C.1, both ways, and the
// round-key ends of its key expansion.
TEST(Aes128, StandardExampleVector) {
  const auto key = FromHex("000102030405060708090a0b0c0d0e0f");
  const auto plain = FromHex("00112233445566778899aabbccddeeff");
  AesContext enc, dec;
  AesExpandEncryptKey(key.data(), &enc);
  AesExpandDecryptKey(key.data(), &dec);
  EXPECT_EQ(enc.rounds, 10);
  EXPECT_EQ(enc.roundKeys[40], 0x13111d7fu);  // round 10 key, first word
  EXPECT_EQ(dec.roundKeys[0], enc.roundKeys[40]);
  std::uint8_t block[16];
  AesProcessBlock(enc, kAesEncrypt, plain.data(), block);
  EXPECT_EQ(Hex(block, 16), "69c4e0d86a7b0430d8cdb78070b4c55a");
  AesProcessBlock(dec, kAesDecrypt, block, block);  // in place
  EXPECT_EQ(Hex(block, 16), "00112233445566778899aabbccddeeff");
}

TEST(Aes128, MatchesReferenceForRandomKeysAndBlocks) {
  for (std::uint32_t seed = 1; seed <= 200; ++seed) {
    const auto key = SeededBytes(16, seed);
    // The multiplier keeps this seed different from the key's, so block and key are not the same
    // bytes.
    const auto in = SeededBytes(16, seed * 7919u);
    AesContext enc, dec;
    AesExpandEncryptKey(key.data(), &enc);
    AesExpandDecryptKey(key.data(), &dec);
    std::uint8_t e[16], d[16];
    AesProcessBlock(enc, kAesEncrypt, in.data(), e);
    // Decrypts the raw input rather than e, so decryption is checked by itself and not just as the
    // reverse of encryption.
    AesProcessBlock(dec, kAesDecrypt, in.data(), d);
    ASSERT_EQ(Hex(e, 16), Hex(Reference(key, in, true).data(), 16)) << seed;
    ASSERT_EQ(Hex(d, 16), Hex(Reference(key, in, false).data(), 16)) << seed;
  }
}

// Threads that start at once all wait for the one table build and get the
// same bytes.
TEST(Aes128, ThreadsShareTheOneTableBuild) {
  const auto key = SeededBytes(16, 99);
  const auto in = SeededBytes(16, 100);
  const std::string want = Hex(Reference(key, in, true).data(), 16);
  // Sized before the threads start: each one writes only its own element, so no lock is needed and
  // nothing reallocates.
  std::vector<std::string> got(16);
  std::vector<std::thread> threads;
  for (int i = 0; i < 16; ++i) {
    // The index is captured by value because the loop changes i while threads run.
    threads.emplace_back([&, i] {
      AesContext enc;
      AesExpandEncryptKey(key.data(), &enc);
      std::uint8_t e[16];
      AesProcessBlock(enc, kAesEncrypt, in.data(), e);
      got[static_cast<std::size_t>(i)] = Hex(e, 16);
    });
  }
  for (auto& t : threads) t.join();
  for (const std::string& g : got) EXPECT_EQ(g, want);
}

}  // namespace

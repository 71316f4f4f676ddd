#include "platform/crypto/asf_keys.h"

#include <cstring>

namespace qm_crypto {
namespace {

Sha1Digest KeyOf(const char* text) {
  return Sha1Of(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text), std::strlen(text)));
}

}  // namespace

// Each key is the SHA-1 digest of its text.
AsfKeys BuildAsfKeys() {
  return {KeyOf("QuelMar line test ASF 2.0 key of role 1"), KeyOf("QuelMar line test ASF 2.0 generation key")};
}

}  // namespace qm_crypto

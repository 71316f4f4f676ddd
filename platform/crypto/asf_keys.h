// The two ASF 2.0 keys that the session test and the management firmware
// share: the key of role 1 (the RAKP exchange's HMAC key) and the generation
// key (the session integrity key's). They are our own bytes, built at run
// time from fixed texts, here and nowhere else; no file holds them.
#pragma once

#include "platform/crypto/sha1.h"

namespace qm_crypto {

struct AsfKeys {
  Sha1Digest role;        // AsfRoleKey
  Sha1Digest generation;  // AsfGenerationKey
};

AsfKeys BuildAsfKeys();

}  // namespace qm_crypto

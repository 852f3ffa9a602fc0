/*
 * Generates an X25519 key through lib(), which is why Load has to succeed first.
 */
#include "node/delivery_key.h"

namespace crypto {

support::Result<PKey> GenerateNodeKey() {
  TRY(Load());
  PKey key(lib().EVP_PKEY_Q_keygen(nullptr, nullptr, "X25519"));
  if (!key) return support::Wrap("generating node delivery key", OpenSSLError());
  return key;
}

}  // namespace crypto

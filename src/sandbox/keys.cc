/*
 * Draws random bytes from OpenSSL and turns raw bytes into the text forms the sandbox stores and
 * sends. Tokens and UUIDs both start at RandomBytes, so a failing random source reaches their
 * callers as an error. Digests come back as plain strings with no error path. No state is kept
 * between calls.
 */
#include "sandbox/keys.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <memory>

#include "support/encoding.h"

namespace sandbox {

using support::Result;

Result<std::string> RandomBytes(size_t n) {
  std::string out(n, '\0');
  // RAND_bytes reports success with 1 and nothing else. A length of 0 skips the call and gives an
  // empty string.
  if (n > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1) {
    return support::Error("the secure random source failed");
  }
  return out;
}

Result<std::string> RandomHex(size_t n) { return support::HexEncode(TRY(RandomBytes(n))); }

Result<std::string> NewUUID() {
  std::string b = TRY(RandomBytes(16));
  // The masks keep the random low bits and set the fixed high ones: 0xab becomes 0x4b here, and
  // 0xff becomes 0xbf in byte 8.
  b[6] = static_cast<char>((b[6] & 0x0f) | 0x40);  // version 4
  b[8] = static_cast<char>((b[8] & 0x3f) | 0x80);  // RFC 4122 variant
  std::string hex = support::HexEncode(b);
  // The 32 digits are cut at 8, 12, 16 and 20, which gives groups of 8, 4, 4, 4 and 12.
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
         hex.substr(20);
}

Result<WireGuardKeys> NewWireGuardKeys() {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_PKEY_Q_keygen(nullptr, nullptr, "X25519"),
                                                          EVP_PKEY_free);
  if (!key) return support::Error("generating a WireGuard key failed");
  unsigned char priv[32], pub[32];
  // OpenSSL reads these as the room available and overwrites them with the length written, hence
  // the test for 32 afterwards.
  size_t priv_len = sizeof priv, pub_len = sizeof pub;
  if (EVP_PKEY_get_raw_private_key(key.get(), priv, &priv_len) != 1 ||
      EVP_PKEY_get_raw_public_key(key.get(), pub, &pub_len) != 1 || priv_len != 32 || pub_len != 32) {
    return support::Error("reading a WireGuard key failed");
  }
  WireGuardKeys k{
      .PrivateKey = support::Base64Encode({reinterpret_cast<const char*>(priv), priv_len}),
      .PublicKey = support::Base64Encode({reinterpret_cast<const char*>(pub), pub_len}),
  };
  // A plain memset of a buffer about to go out of scope may be optimised away; this call is not.
  OPENSSL_cleanse(priv, sizeof priv);
  return k;
}

std::string SHA256Hex(std::string_view data) {
  unsigned char md[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), md);
  return support::HexEncode({reinterpret_cast<const char*>(md), sizeof md});
}

std::string HMACSHA256Hex(std::string_view key, std::string_view data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  // HMAC stores the digest's real length in len, 32 for SHA-256, while md has room for the largest
  // digest.
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
       data.size(), md, &len);
  return support::HexEncode({reinterpret_cast<const char*>(md), len});
}

bool SameSecret(std::string_view a, std::string_view b) {
  // CRYPTO_memcmp reads the same number of bytes from both sides, so the lengths have to agree
  // first.
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace sandbox

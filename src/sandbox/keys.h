// Random identifiers and the key material the sandbox hands out: tokens,
// UUIDs, WireGuard key pairs, digests.
//
//   std::string token = TRY(sandbox::RandomHex(24));
//   std::string id = TRY(sandbox::NewUUID());             // "3f2a...-4..."
//   sandbox::WireGuardKeys k = TRY(sandbox::NewWireGuardKeys());
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "support/error.h"

namespace sandbox {

// `n` bytes from the system's secure random source.
support::Result<std::string> RandomBytes(size_t n);
// `n` random bytes as 2n lower-case hex digits.
support::Result<std::string> RandomHex(size_t n);
// A random (version 4) UUID in its canonical 36-character form.
support::Result<std::string> NewUUID();

// A fresh X25519 key pair, each half as 44 characters of standard base64,
// the form WireGuard configurations use.
struct WireGuardKeys {
  std::string PrivateKey;
  std::string PublicKey;
};
support::Result<WireGuardKeys> NewWireGuardKeys();

// The SHA-256 of `data` as 64 lower-case hex digits.
std::string SHA256Hex(std::string_view data);
// The HMAC-SHA-256 of `data` under `key`, as 64 lower-case hex digits.
std::string HMACSHA256Hex(std::string_view key, std::string_view data);
// Whether two secrets are the same, in a time that does not tell how much
// of them matched.
bool SameSecret(std::string_view a, std::string_view b);

}  // namespace sandbox

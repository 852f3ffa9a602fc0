// The node identity: an Ed25519 identity key with a self-signed certificate
// over it, and an X25519 delivery key, kept in a state directory.
//
//   auto [id, created] = TRY(nodeid::LoadOrGenerate("/var/lib/tarvolin/node", "web-1"));
//   id.Fingerprint();        // base64 SHA-256 of the certificate's public key info
//   id.DeliveryPublicKey();  // the 32 raw bytes of the X25519 public key
//
// Files: delivery.key and identity.key (PKCS #8 "PRIVATE KEY" PEM, mode
// 0600) and identity.crt ("CERTIFICATE" PEM, mode 0644). Only public material
// ever leaves an Identity through its accessors.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "node/ossl.h"
#include "support/error.h"

namespace nodeid {

class Identity {
 public:
  Identity(Identity&&) = default;
  Identity& operator=(Identity&&) = default;

  // SHA-256 over the certificate's DER SubjectPublicKeyInfo, standard base64
  // with padding (44 characters). It depends on the identity key alone.
  std::string Fingerprint() const;
  // The raw 32-byte X25519 public key of the delivery key.
  std::array<uint8_t, 32> DeliveryPublicKey() const;
  // The certificate's DER, exactly as identity.crt stores it.
  const std::string& CertDER() const { return cert_der_; }

  // Writes delivery.key, identity.key and identity.crt into `dir` (created
  // with its parents, mode 0700), each replaced atomically.
  support::Result<void> Save(const std::string& dir) const;

 private:
  Identity() = default;
  friend support::Result<Identity> Generate(const std::string& name);
  friend support::Result<Identity> Load(const std::string& dir);

  crypto::PKey delivery_;
  crypto::PKey signer_;
  crypto::X509Ptr cert_;
  std::string cert_der_;
};

// A new identity named `name` (the certificate's common name, exactly as
// given). Nothing is written.
support::Result<Identity> Generate(const std::string& name);

// The identity stored in `dir`, with every file checked: PEM with the right
// label, the right kind of key, and a certificate over the identity key.
support::Result<Identity> Load(const std::string& dir);

struct LoadedIdentity {
  Identity identity;
  bool created = false;  // true when this call generated and saved it
};

// Loads the identity in `dir`; only when a file (or the directory) is
// missing, generates a new one named `name` and saves it. Any other problem
// is returned and nothing is overwritten.
support::Result<LoadedIdentity> LoadOrGenerate(const std::string& dir, const std::string& name);

// The fingerprint of any certificate (see Identity::Fingerprint).
std::string FingerprintOf(const X509* cert);

// ---- Inside the package; declared here for its tests. ----

// A self-signed certificate over `signer` (an Ed25519 key) named `name`, as DER.
support::Result<std::string> selfSign(const std::string& name, EVP_PKEY* signer);

// `key` as PKCS #8 inside a PEM block with the given label.
support::Result<std::string> marshalPrivate(EVP_PKEY* key, const std::string& label);

// Save installs each file through a temporary file named this prefix and a
// random suffix (nodeagent::writeStateFile).
inline constexpr char kTempPrefix[] = ".nodeid-";

// The body of the first PEM block in the file at `path`, which must carry
// `label`.
support::Result<std::string> readPEM(const std::string& path, const std::string& label);

}  // namespace nodeid

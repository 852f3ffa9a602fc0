/*
 * Creates, stores and reloads a node's two private keys and the self-signed certificate over one
 * of them. Generate makes the keys, has selfSign build the certificate as DER and parses that DER
 * back; Save writes all three as PEM files, and Load reads them and checks that they belong
 * together. LoadOrGenerate joins these paths. An Identity holds its certificate twice, as the DER
 * bytes in cert_der_ and parsed in cert_, and the two must stay in step. Functions that can return
 * an error call crypto::Load first, since lib() aborts when the library cannot be loaded.
 */
#include "node/nodeid.h"

#include <ctime>
#include <string_view>

#include "node/delivery_key.h"
#include "node/state_file.h"
#include "support/encoding.h"
#include "support/file.h"
#include "support/pem.h"
#include "support/text.h"

namespace nodeid {

using crypto::lib;
using crypto::OpenSSLError;
using crypto::PKey;
using crypto::X509Ptr;
using support::Error;
using support::Result;

namespace {

constexpr char kDeliveryFile[] = "delivery.key";
constexpr char kIdentityKeyFile[] = "identity.key";
constexpr char kCertFile[] = "identity.crt";
constexpr char kPrivateKeyLabel[] = "PRIVATE KEY";
constexpr char kCertLabel[] = "CERTIFICATE";

// Overwrites text that held private key material before it is released.
struct Wiped {
  // Cleared with OPENSSL_cleanse because a compiler may drop a plain memset of memory that is
  // about to be freed.
  std::string text;
  ~Wiped() { lib().OPENSSL_cleanse(text.data(), text.size()); }
};

// How the kind of a key reads in "%s holds a %s, not ...".
std::string keyKind(const EVP_PKEY* key) {
  // The result completes messages such as "delivery.key holds a private Ed25519 key, not an X25519
  // delivery key". Types without a case fall through to the name OpenSSL itself gives them.
  switch (lib().EVP_PKEY_get_base_id(key)) {
    case EVP_PKEY_ED25519: return "private Ed25519 key";
    case EVP_PKEY_X25519: return "private X25519 key";
    case EVP_PKEY_ED448: return "private Ed448 key";
    case EVP_PKEY_X448: return "private X448 key";
    case EVP_PKEY_RSA:
    case EVP_PKEY_RSA_PSS: return "private RSA key";
    case EVP_PKEY_EC: return "private EC key";
    case EVP_PKEY_DSA: return "private DSA key";
    case EVP_PKEY_DH:
    case EVP_PKEY_DHX: return "private DH key";
  }
  const char* name = lib().EVP_PKEY_get0_type_name(key);
  return std::string("private ") + (name != nullptr ? name : "unknown") + " key";
}

// Reads one PKCS #8 private key file and checks its kind.
Result<PKey> loadKey(const std::string& path, int want, const char* want_text) {
  const std::string base = support::BaseName(path);
  // The decoded key bytes stay in a Wiped, so each return below clears them.
  Wiped der{TRY(readPEM(path, kPrivateKeyLabel))};
  const unsigned char* p = reinterpret_cast<const unsigned char*>(der.text.data());
  PKCS8_PRIV_KEY_INFO* info = lib().d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(der.text.size()));
  if (info == nullptr) return Wrap("parsing " + base, OpenSSLError("not a PKCS #8 private key"));
  // d2i moves p past the bytes it consumed, so p short of the end means extra data. The answer is
  // kept until info has been freed, which lets one free serve every return below.
  bool trailing = p != reinterpret_cast<const unsigned char*>(der.text.data()) + der.text.size();
  PKey key(lib().EVP_PKCS82PKEY(info));
  lib().PKCS8_PRIV_KEY_INFO_free(info);
  if (trailing) return Wrap("parsing " + base, Error("trailing data after the key"));
  if (!key) return Wrap("parsing " + base, OpenSSLError("unsupported private key"));
  if (lib().EVP_PKEY_get_base_id(key.get()) != want) {
    return support::Errorf("%s holds a %s, not %s", base.c_str(), keyKind(key.get()).c_str(), want_text);
  }
  return key;
}

Result<PKey> loadDeliveryKey(const std::string& path) {
  return loadKey(path, EVP_PKEY_X25519, "an X25519 delivery key");
}

Result<PKey> loadSigner(const std::string& path) {
  return loadKey(path, EVP_PKEY_ED25519, "an Ed25519 identity key");
}

// The name goes in as a PrintableString when its characters allow, else as
// UTF-8; text that is not UTF-8 is refused.
Result<void> setCommonName(X509_NAME* subject, const std::string& name) {
  bool printable = true;
  for (unsigned char c : name) {
    // These are the characters ASN.1 allows in a PrintableString. "web-1" qualifies; "web_1" does
    // not, because of the underscore, and goes in as UTF-8.
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              std::string_view(" '()+,-./:=?").find(static_cast<char>(c)) != std::string_view::npos;
    if (!ok) printable = false;
  }
  int type = V_ASN1_PRINTABLESTRING;
  if (!printable) {
    // Decoding serves only to validate; the bytes of the name are stored as they came.
    for (std::string_view rest = name; !rest.empty();) {
      support::Rune r = support::DecodeRune(rest);
      if (!r.valid) return Error("the name is not valid UTF-8");
      rest.remove_prefix(r.width);
    }
    type = V_ASN1_UTF8STRING;
  }
  X509_NAME_ENTRY* entry = lib().X509_NAME_ENTRY_create_by_NID(nullptr, NID_commonName, type,
                                                               reinterpret_cast<const unsigned char*>(name.data()),
                                                               static_cast<int>(name.size()));
  if (entry == nullptr) return OpenSSLError();
  // The subject takes its own copy of the entry, so the entry is freed here whether or not adding
  // it worked. The -1 appends it, and the 0 puts it in a new name component.
  int ok = lib().X509_NAME_add_entry(subject, entry, -1, 0);
  lib().X509_NAME_ENTRY_free(entry);
  if (ok != 1) return OpenSSLError();
  return {};
}

Result<void> addExtension(X509* cert, int nid, const char* value) {
  // `value` is in OpenSSL's configuration syntax, for example "critical,digitalSignature". No
  // context is passed, so values that refer to the subject or issuer certificate cannot be used
  // here.
  X509_EXTENSION* ext = lib().X509V3_EXT_conf_nid(nullptr, nullptr, nid, value);
  if (ext == nullptr) return OpenSSLError();
  // X509_add_ext copies the extension, so this function frees its own in both cases.
  int ok = lib().X509_add_ext(cert, ext, -1);
  lib().X509_EXTENSION_free(ext);
  if (ok != 1) return OpenSSLError();
  return {};
}

}  // namespace

Result<std::string> readPEM(const std::string& path, const std::string& label) {
  const std::string base = support::BaseName(path);
  Wiped data{TRY_WRAP("reading " + base, support::ReadFile(path))};
  std::string_view text = data.text;
  auto block = support::NextPEMBlock(text);
  if (!block) return Error(base + " is not PEM");
  if (block->Label != label) {
    // The body under an unexpected label may be a private key, for instance when a key file was
    // saved as identity.crt, so it is cleared before the error returns.
    support::Wipe(block->Body);
    return support::Errorf("%s holds a %s block, not %s", base.c_str(), support::Quote(block->Label).c_str(),
                           support::Quote(label).c_str());
  }
  return std::move(block->Body);
}

// The returned PEM text contains the private key, so the caller must wipe it, as Save does with
// Wiped. The intermediate DER is cleared here as it is freed.
Result<std::string> marshalPrivate(EVP_PKEY* key, const std::string& label) {
  TRY(crypto::Load());
  PKCS8_PRIV_KEY_INFO* info = lib().EVP_PKEY2PKCS8(key);
  if (info == nullptr) return OpenSSLError();
  unsigned char* der = nullptr;
  int len = lib().i2d_PKCS8_PRIV_KEY_INFO(info, &der);
  lib().PKCS8_PRIV_KEY_INFO_free(info);
  if (len <= 0) return OpenSSLError();
  std::string pem =
      support::EncodePEM(label, std::string_view(reinterpret_cast<char*>(der), static_cast<size_t>(len)));
  lib().CRYPTO_clear_free(der, static_cast<size_t>(len), OPENSSL_FILE, OPENSSL_LINE);
  return pem;
}

Result<std::string> selfSign(const std::string& name, EVP_PKEY* signer) {
  TRY(crypto::Load());
  X509Ptr cert(lib().X509_new());
  if (!cert) return Wrap("self-signing the node certificate", OpenSSLError());

  unsigned char serial_bytes[16];
  if (lib().RAND_bytes(serial_bytes, sizeof serial_bytes) != 1) {
    return Wrap("generating a certificate serial", OpenSSLError());
  }
  // 16 uniform bytes: a serial uniform over [0, 2^128).
  BIGNUM* serial = lib().BN_bin2bn(serial_bytes, sizeof serial_bytes, nullptr);
  // BN_free accepts null, so a failed BN_bin2bn and a failed conversion both end at the single
  // check below.
  ASN1_INTEGER* serial_asn1 = serial != nullptr ? lib().BN_to_ASN1_INTEGER(serial, nullptr) : nullptr;
  lib().BN_free(serial);
  if (serial_asn1 == nullptr) return Wrap("generating a certificate serial", OpenSSLError());
  // The certificate copies the serial, so serial_asn1 can be freed at once. The result is examined
  // inside `sign`, where a failure gets the same context as the other steps.
  int serial_ok = lib().X509_set_serialNumber(cert.get(), serial_asn1);
  lib().ASN1_INTEGER_free(serial_asn1);

  // Gathers the steps that share one error context. Signing must come last, because the signature
  // covers every field set before it.
  auto sign = [&]() -> Result<void> {
    if (serial_ok != 1) return OpenSSLError();
    // Extensions are only allowed in version 3 certificates.
    if (lib().X509_set_version(cert.get(), X509_VERSION_3) != 1) return OpenSSLError();
    X509_NAME* subject = lib().X509_get_subject_name(cert.get());
    TRY(setCommonName(subject, name));
    // Copies the subject as the issuer, which makes the certificate self-issued. The common name
    // must already be set, or the issuer would be empty.
    if (lib().X509_set_issuer_name(cert.get(), subject) != 1) return OpenSSLError();
    time_t start = time(nullptr);
    // Validity starts 3600 seconds in the past, so a peer whose clock runs up to an hour behind
    // still accepts a new certificate. It ends 3650 days from now, about ten years.
    if (lib().X509_time_adj_ex(lib().X509_getm_notBefore(cert.get()), 0, -3600, &start) == nullptr)
      return OpenSSLError();
    time_t end = time(nullptr);
    if (lib().X509_time_adj_ex(lib().X509_getm_notAfter(cert.get()), 3650, 0, &end) == nullptr) return OpenSSLError();
    if (lib().X509_set_pubkey(cert.get(), signer) != 1) return OpenSSLError();
    // The two extensions restrict the key to making signatures and the certificate to
    // authenticating a TLS client.
    TRY(addExtension(cert.get(), NID_key_usage, "critical,digitalSignature"));
    TRY(addExtension(cert.get(), NID_ext_key_usage, "clientAuth"));
    // Ed25519 does its own hashing, so the digest must be null. X509_sign returns the signature's
    // size, hence the test for a positive result.
    if (lib().X509_sign(cert.get(), signer, nullptr) <= 0) return OpenSSLError();
    return {};
  };
  if (auto r = sign(); !r) return Wrap("self-signing the node certificate", r.error());

  unsigned char* der = nullptr;
  int len = lib().i2d_X509(cert.get(), &der);
  if (len <= 0) return Wrap("self-signing the node certificate", OpenSSLError());
  std::string out(reinterpret_cast<char*>(der), static_cast<size_t>(len));
  lib().CRYPTO_free(der, OPENSSL_FILE, OPENSSL_LINE);
  return out;
}

std::string FingerprintOf(const X509* cert) {
  unsigned char* spki = nullptr;
  int len = lib().i2d_X509_PUBKEY(lib().X509_get_X509_PUBKEY(cert), &spki);
  // Failure to encode gives an empty string instead of an error, so callers can recognise it only
  // by the empty result.
  if (len <= 0) return "";
  unsigned char digest[SHA256_DIGEST_LENGTH];
  lib().SHA256(spki, static_cast<size_t>(len), digest);
  lib().CRYPTO_free(spki, OPENSSL_FILE, OPENSSL_LINE);
  return support::Base64Encode(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

std::string Identity::Fingerprint() const { return FingerprintOf(cert_.get()); }

std::array<uint8_t, 32> Identity::DeliveryPublicKey() const {
  std::array<uint8_t, 32> out{};
  // EVP_PKEY_get_raw_public_key reads len as the room available and writes back the size used. An
  // X25519 public key fills the 32 bytes exactly.
  size_t len = out.size();
  lib().EVP_PKEY_get_raw_public_key(delivery_.get(), out.data(), &len);
  return out;
}

Result<Identity> Generate(const std::string& name) {
  if (name.empty()) return Error("a node identity needs a name");
  TRY(crypto::Load());
  Identity id;
  id.delivery_ = TRY(crypto::GenerateNodeKey());
  id.signer_ = PKey(lib().EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
  if (!id.signer_) return Wrap("generating the node identity key", OpenSSLError());
  // Needs signer_ in place, since the certificate both contains its public key and is signed with
  // it.
  id.cert_der_ = TRY(selfSign(name, id.signer_.get()));
  // Parsing the DER just produced gives cert_ the same origin as in Load, so both describe
  // identical bytes.
  const unsigned char* p = reinterpret_cast<const unsigned char*>(id.cert_der_.data());
  id.cert_.reset(lib().d2i_X509(nullptr, &p, static_cast<long>(id.cert_der_.size())));
  if (!id.cert_) return Wrap("parsing the certificate just generated", OpenSSLError());
  return id;
}

Result<void> Identity::Save(const std::string& dir) const {
  TRY_WRAP("creating the identity directory", support::MkdirAll(dir, 0700));
  // Everything is encoded before the first write, so an encoding failure leaves existing files
  // untouched.
  auto delivery = marshalPrivate(delivery_.get(), kPrivateKeyLabel);
  if (!delivery) return Wrap("encoding a node private key", delivery.error());
  Wiped delivery_pem{std::move(*delivery)};
  auto signer = marshalPrivate(signer_.get(), kPrivateKeyLabel);
  if (!signer) return Wrap("encoding a node private key", signer.error());
  Wiped signer_pem{std::move(*signer)};
  const std::string cert_pem = support::EncodePEM(kCertLabel, cert_der_);

  TRY(nodeagent::writeStateFile(dir + "/" + kDeliveryFile, delivery_pem.text, 0600, kTempPrefix));
  TRY(nodeagent::writeStateFile(dir + "/" + kIdentityKeyFile, signer_pem.text, 0600, kTempPrefix));
  // Each file is replaced on its own, not the three together. If saving into an empty directory
  // stops before this write, identity.crt is missing, and the next LoadOrGenerate starts afresh.
  TRY(nodeagent::writeStateFile(dir + "/" + kCertFile, cert_pem, 0644, kTempPrefix));
  return {};
}

Result<Identity> Load(const std::string& dir) {
  TRY(crypto::Load());
  Identity id;
  id.delivery_ = TRY(loadDeliveryKey(dir + "/" + kDeliveryFile));
  id.signer_ = TRY(loadSigner(dir + "/" + kIdentityKeyFile));

  id.cert_der_ = TRY(readPEM(dir + "/" + kCertFile, kCertLabel));
  const unsigned char* p = reinterpret_cast<const unsigned char*>(id.cert_der_.data());
  id.cert_.reset(lib().d2i_X509(nullptr, &p, static_cast<long>(id.cert_der_.size())));
  if (!id.cert_) return Wrap(std::string("parsing ") + kCertFile, OpenSSLError("not an X.509 certificate"));
  if (p != reinterpret_cast<const unsigned char*>(id.cert_der_.data()) + id.cert_der_.size()) {
    return Wrap(std::string("parsing ") + kCertFile, Error("trailing data after the certificate"));
  }

  // The certificate must be over the identity key.
  const Error mismatch = support::Errorf("%s does not match the key in %s", kCertFile, kIdentityKeyFile);
  // The certificate still owns cert_key, so it must not be freed here. A null result means the key
  // could not be decoded, which counts as a mismatch.
  EVP_PKEY* cert_key = lib().X509_get0_pubkey(id.cert_.get());
  if (cert_key == nullptr || lib().EVP_PKEY_get_base_id(cert_key) != EVP_PKEY_ED25519) {
    // Empties OpenSSL's error queue, so that a later OpenSSLError does not report this failure as
    // its own.
    lib().ERR_clear_error();
    return mismatch;
  }
  // Raw Ed25519 public keys are 32 bytes. Comparing them shows whether the certificate was made
  // for signer_.
  unsigned char a[32], b[32];
  size_t alen = sizeof a, blen = sizeof b;
  if (lib().EVP_PKEY_get_raw_public_key(cert_key, a, &alen) != 1 ||
      lib().EVP_PKEY_get_raw_public_key(id.signer_.get(), b, &blen) != 1 || alen != blen ||
      lib().CRYPTO_memcmp(a, b, alen) != 0) {
    lib().ERR_clear_error();
    return mismatch;
  }
  return id;
}

// `name` matters only when an identity is generated; a stored certificate keeps its own name, and
// a difference is not reported.
Result<LoadedIdentity> LoadOrGenerate(const std::string& dir, const std::string& name) {
  auto loaded = Load(dir);
  if (loaded) return LoadedIdentity{std::move(*loaded), false};
  // One missing file is enough to replace all three: without identity.crt, both keys are renewed
  // too and the fingerprint changes. Load stops at its first problem, so a damaged delivery.key is
  // reported even if identity.crt is also missing.
  if (!support::IsNotFound(loaded.error())) return loaded.error();
  Identity fresh = TRY(Generate(name));
  TRY(fresh.Save(dir));
  return LoadedIdentity{std::move(fresh), true};
}

}  // namespace nodeid

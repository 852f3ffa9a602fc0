// OpenSSL's libcrypto for attach-node, and small owners for its objects.
//
// libcrypto is opened when attach-node first needs it, not linked: the
// other commands never load it (relocating it was most of what `tarvolin
// help` cost at start). A request loads it anyway, through libcurl's TLS.
//
//   TRY(crypto::Load());                  // a failure to open it, as a value
//   crypto::X509Ptr cert(crypto::lib().X509_new());
//
// Every OpenSSL call of node/ goes through lib(); a direct call would make
// the program need libcrypto at start again, and fails to link.
#pragma once

#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <string_view>

#include "support/error.h"

namespace crypto {

// The libcrypto functions node/ calls (laid out by hand: clang-format does
// not settle on one layout for a list of macro calls).
// clang-format off
#define TARVOLIN_CRYPTO_FUNCTIONS(X)                                                                \
  X(ASN1_INTEGER_free) X(BN_bin2bn) X(BN_free) X(BN_to_ASN1_INTEGER) X(CRYPTO_clear_free)         \
  X(CRYPTO_free) X(CRYPTO_memcmp) X(ERR_clear_error) X(ERR_get_error) X(ERR_lib_error_string)    \
  X(ERR_reason_error_string) X(EVP_PKCS82PKEY) X(EVP_PKEY2PKCS8) X(EVP_PKEY_Q_keygen)             \
  X(EVP_PKEY_free) X(EVP_PKEY_get0_type_name) X(EVP_PKEY_get_base_id)                             \
  X(EVP_PKEY_get_raw_public_key) X(OPENSSL_cleanse) X(PKCS8_PRIV_KEY_INFO_free) X(RAND_bytes)     \
  X(SHA256) X(X509V3_EXT_conf_nid) X(X509_EXTENSION_free) X(X509_NAME_ENTRY_create_by_NID)        \
  X(X509_NAME_ENTRY_free) X(X509_NAME_add_entry) X(X509_add_ext) X(X509_free) X(X509_get0_pubkey) \
  X(X509_get_X509_PUBKEY) X(X509_get_subject_name) X(X509_getm_notAfter) X(X509_getm_notBefore)   \
  X(X509_new) X(X509_set_issuer_name) X(X509_set_pubkey) X(X509_set_serialNumber)                 \
  X(X509_set_version) X(X509_sign) X(X509_time_adj_ex) X(d2i_PKCS8_PRIV_KEY_INFO) X(d2i_X509)     \
  X(i2d_PKCS8_PRIV_KEY_INFO) X(i2d_X509) X(i2d_X509_PUBKEY)
// clang-format on

// libcrypto's functions, each under its own name.
struct Functions {
#define TARVOLIN_CRYPTO_MEMBER(name) decltype(&::name) name = nullptr;
  TARVOLIN_CRYPTO_FUNCTIONS(TARVOLIN_CRYPTO_MEMBER)
#undef TARVOLIN_CRYPTO_MEMBER
};

// Opens libcrypto and finds every function above; once per process, later
// calls return the first outcome ("loading libcrypto: ...").
support::Result<void> Load();

// The functions, opening libcrypto first if need be. The entries of node/
// call Load first, so that a missing library is an error they return; past
// them, a libcrypto that cannot be opened ends the program.
const Functions& lib();

struct PKeyFree {
  void operator()(EVP_PKEY* k) const { lib().EVP_PKEY_free(k); }
};
struct X509Free {
  void operator()(X509* x) const { lib().X509_free(x); }
};

// An owned key pair (private and public halves).
using PKey = std::unique_ptr<EVP_PKEY, PKeyFree>;
using X509Ptr = std::unique_ptr<X509, X509Free>;

// The reason of the oldest entry in OpenSSL's error queue, or `fallback`
// when the queue is empty. The queue is emptied.
support::Error OpenSSLError(std::string_view fallback = "unknown OpenSSL failure");

}  // namespace crypto

// Small owners for OpenSSL objects, and OpenSSL's error queue as an Error.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <string_view>

#include "support/error.h"

namespace crypto {

struct PKeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};

// An owned key pair (private and public halves).
using PKey = std::unique_ptr<EVP_PKEY, PKeyFree>;
using X509Ptr = std::unique_ptr<X509, X509Free>;

// The reason of the oldest entry in OpenSSL's error queue, or `fallback`
// when the queue is empty. The queue is emptied.
support::Error OpenSSLError(std::string_view fallback = "unknown OpenSSL failure");

}  // namespace crypto

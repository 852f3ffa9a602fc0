#include "node/ossl.h"

#include <openssl/err.h>

#include <string>

namespace crypto {

support::Error OpenSSLError(std::string_view fallback) {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return support::Error(std::string(fallback));
  const char* reason = ERR_reason_error_string(code);
  const char* lib = ERR_lib_error_string(code);
  std::string text = reason != nullptr ? reason : support::Sprintf("error code %lu", code);
  if (lib != nullptr) text = std::string(lib) + ": " + text;
  return support::Error(std::move(text));
}

}  // namespace crypto

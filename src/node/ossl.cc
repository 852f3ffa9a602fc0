/*
 * Binds libcrypto at run time: open() looks up each listed function by name and fills the
 * `functions` table, which lib() hands out. The first symbol not found fails the load.
 */
#include "node/ossl.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/shared_library.h"
#include "support/terminal.h"

namespace crypto {
namespace {

// The library of OpenSSL 3, whose headers the calls were built with.
constexpr const char* kLibrary = "libcrypto.so.3";

Functions functions;

support::Result<void> open() {
  auto crypto = TRY(support::SharedLibrary::Open(kLibrary, "libcrypto"));
#define TARVOLIN_CRYPTO_FIND(name) TRY(crypto.Find(functions.name, #name));
  TARVOLIN_CRYPTO_FUNCTIONS(TARVOLIN_CRYPTO_FIND)
#undef TARVOLIN_CRYPTO_FIND
  return {};
}

}  // namespace

support::Result<void> Load() {
  return support::LoadOnce([] { return open(); });
}

// Aborts the process when loading fails, so code that wants an error to return must call Load()
// first.
const Functions& lib() {
  if (auto r = Load(); !r) {
    support::WriteOut(stderr, "tarvolin: " + r.error().Message() + "\n");
    std::abort();
  }
  return functions;
}

support::Error OpenSSLError(std::string_view fallback) {
  // Takes the oldest queued error and discards the others. The queue belongs to the calling
  // thread, so call this right after the failure.
  unsigned long code = lib().ERR_get_error();
  lib().ERR_clear_error();
  if (code == 0) return support::Error(std::string(fallback));
  const char* reason = lib().ERR_reason_error_string(code);
  const char* lib_name = lib().ERR_lib_error_string(code);
  std::string text = reason != nullptr ? reason : support::Sprintf("error code %lu", code);
  if (lib_name != nullptr) text = std::string(lib_name) + ": " + text;
  return support::Error(std::move(text));
}

}  // namespace crypto

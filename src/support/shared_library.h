// A shared library opened while the program runs instead of linked, so that
// a command that never calls it does not pay for loading it at start (POSIX
// systems; the Windows build links what it uses).
//
//   auto lib = TRY(support::SharedLibrary::Open("libz.so.1", "zlib"));
//   decltype(&::zlibVersion) version = nullptr;
//   TRY(lib.Find(version, "zlibVersion"));
//
//   TRY(support::LoadOnce([] { return openZlib(); }));  // once per process
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "support/error.h"

namespace support {

class SharedLibrary {
 public:
  // Opens `file` (a name the dynamic loader looks up) for the rest of the
  // process: it is never closed, its functions are bound when first called,
  // and its symbols serve no other library. `what` names it in errors:
  // "loading <what>: <the loader's reason>".
  static Result<SharedLibrary> Open(const char* file, std::string what);

  // Sets `fn` to the function named `name`, or fails with "loading <what>:
  // <file> has no <name><note>".
  template <class F>
  Result<void> Find(F*& fn, const char* name, std::string_view note = "") const {
    void* p = TRY(symbol(name, note));
    fn = reinterpret_cast<F*>(p);
    return {};
  }

 private:
  SharedLibrary(void* handle, const char* file, std::string what)
      : handle_(handle), file_(file), what_(std::move(what)) {}
  Result<void*> symbol(const char* name, std::string_view note) const;

  void* handle_;
  const char* file_;
  std::string what_;
};

// Runs `load` (which returns Result<void>) the first time this call site is
// reached, once however many threads reach it; every call returns that
// first outcome.
template <class Load>
Result<void> LoadOnce(Load load) {
  static std::once_flag once;
  static std::optional<Error> failure;
  std::call_once(once, [&] {
    if (auto r = load(); !r) failure = r.error();
  });
  if (failure) return *failure;
  return {};
}

}  // namespace support

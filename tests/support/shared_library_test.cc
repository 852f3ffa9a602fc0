// A library opened at run time has its functions bound when first called
// and keeps its symbols to itself, as SharedLibrary::Open promises: libcurl
// and libcrypto are opened so that a request pays only for what it calls.
#include "support/shared_library.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

namespace support {
namespace {

// The probe (lazy_probe.cc) calls a function that nothing defines: bound
// lazily it opens, and only a call of that function would fail.
TEST(SharedLibrary, FunctionsAreBoundWhenFirstCalledAndServeNoOtherLibrary) {
  auto lib = SharedLibrary::Open(TARVOLIN_LAZY_PROBE, "the probe");
  ASSERT_TRUE(lib) << lib.error().Message();
  int (*answer)() = nullptr;
  ASSERT_TRUE(lib->Find(answer, "tarvolin_probe_answer"));
  EXPECT_EQ(answer(), 42);
  EXPECT_EQ(dlsym(RTLD_DEFAULT, "tarvolin_probe_answer"), nullptr);

  auto missing = lib->Find(answer, "tarvolin_probe_absent", " (a note)");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(),
            std::string("loading the probe: ") + TARVOLIN_LAZY_PROBE + " has no tarvolin_probe_absent (a note)");
}

}  // namespace
}  // namespace support

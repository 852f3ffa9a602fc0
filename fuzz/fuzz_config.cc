// The configuration file as LoadConfig reads it from a path given. What
// loads must save and load again to the same values.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "client/config.h"
#include "fuzz_util.h"

namespace {

// Set once by LLVMFuzzerInitialize before the first input; every input then reuses the same two
// file names in it.
std::string dir;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  dir = fuzz::TempDir("fuzz_config");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = dir + "/config.json";
  fuzz::WriteFile(path, fuzz::View(data, size));
  auto cfg = client::LoadConfig({.File = path}, {});
  if (!cfg) {
    // Rejecting the input is fine, but only as bad JSON: any other load error, such as an
    // unreadable file, trips this check.
    fuzz::Check(cfg.error().Message().find("is not valid JSON") != std::string::npos,
                "a bad file fails without naming it", cfg.error().Message());
    return 0;
  }
  fuzz::Check(cfg->path == path, "the loaded record forgets its file");

  client::Config saved = *cfg;
  // Save writes to the record's own path, so the copy is pointed at a second file and config.json
  // keeps the fuzzer's bytes.
  saved.path = dir + "/saved.json";
  auto ok = saved.Save();
  fuzz::Check(ok.has_value(), "a loaded configuration does not save", ok ? "" : ok.error().Message());
  auto again = client::LoadConfig({.File = saved.path}, {});
  fuzz::Check(again.has_value(), "a saved configuration does not load", again ? "" : again.error().Message());
  // The paths differ by design and are left out. Dereferencing again relies on the check above not
  // returning when it fails.
  fuzz::Check(again->APIURL == cfg->APIURL && again->Token == cfg->Token && again->Org == cfg->Org,
              "save and load change the configuration");
  return 0;
}

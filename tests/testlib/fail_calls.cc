#include "testlib/fail_calls.h"

#include <cstdlib>

namespace testlib {

namespace {

void preload(RunOptions& options, const char* library) {
  options.env["LD_PRELOAD"] = library;
  // AddressSanitizer wants its runtime first among the loaded libraries; the
  // shims only pass calls on, so the order does not matter here.
  const char* asan = std::getenv("ASAN_OPTIONS");
  options.env["ASAN_OPTIONS"] =
      std::string(asan != nullptr && *asan != '\0' ? std::string(asan) + ":" : "") + "verify_asan_link_order=0";
}

}  // namespace

void FailCalls(RunOptions& options, const std::vector<FailCall>& calls, const std::string& path_text) {
  std::string plan;
  for (const FailCall& c : calls) {
    if (!plan.empty()) plan += ";";
    plan += c.call + " " + std::to_string(c.nth) + " " + std::to_string(c.err);
  }
  options.env["TVTEST_FAIL"] = plan;
  options.env["TVTEST_FAIL_PATH"] = path_text;
  preload(options, TARVOLIN_FAIL_SHIM);
}

void LogSettingsReads(RunOptions& options, const std::string& log) {
  options.env["TVTEST_GETENV_LOG"] = log;
  preload(options, TARVOLIN_ENV_SHIM);
}

}  // namespace testlib

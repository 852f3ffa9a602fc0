#include "testlib/fail_calls.h"

#include <cstdlib>

namespace testlib {

void FailCalls(RunOptions& options, const std::vector<FailCall>& calls, const std::string& path_text) {
  std::string plan;
  for (const FailCall& c : calls) {
    if (!plan.empty()) plan += ";";
    plan += c.call + " " + std::to_string(c.nth) + " " + std::to_string(c.err);
  }
  options.env["TVTEST_FAIL"] = plan;
  options.env["TVTEST_FAIL_PATH"] = path_text;
  options.env["LD_PRELOAD"] = TARVOLIN_FAIL_SHIM;
  // AddressSanitizer wants its runtime first among the loaded libraries; the
  // shim only passes calls on, so the order does not matter here.
  const char* asan = std::getenv("ASAN_OPTIONS");
  options.env["ASAN_OPTIONS"] =
      std::string(asan != nullptr && *asan != '\0' ? std::string(asan) + ":" : "") + "verify_asan_link_order=0";
}

}  // namespace testlib

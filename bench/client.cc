// The client side of the benchmarks, through the API client as the commands
// use it:
//
//   bench_client tasks URL   ListTasks, then printed by the program's own
//                            printJSON, as `tarvolin tasks APP --json` does
//   bench_client tasks-whole URL
//                            the same output encoded as one string and
//                            written at once, for comparison
//   bench_client logs URL    Logs, copied to stdout as the bytes arrive
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli/output.h"
#include "client/client.h"
#include "support/context.h"
#include "support/json.h"

namespace {

int fail(const support::Error& e) {
  std::fprintf(stderr, "error: %s\n", e.Message().c_str());
  return 1;
}

bool writeAll(int fd, const char* data, size_t n) {
  while (n > 0) {
    ssize_t k = write(fd, data, n);
    if (k <= 0) return false;
    data += k;
    n -= static_cast<size_t>(k);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: bench_client tasks|logs URL\n");
    return 2;
  }
  std::string mode = argv[1];
  support::SignalScope signals;
  const support::Context& ctx = signals.context();
  client::Client api = client::New(argv[2], "bench-token");
  if (mode == "tasks") {
    auto tasks = api.ListTasks(ctx, "bench", "web");
    if (!tasks) return fail(tasks.error());
    if (auto printed = cli::printJSON(*tasks); !printed) return fail(printed.error());
    return 0;
  }
  if (mode == "tasks-whole") {
    auto tasks = api.ListTasks(ctx, "bench", "web");
    if (!tasks) return fail(tasks.error());
    auto text = support::json::Encode(*tasks, 2);
    if (!text) return fail(text.error());
    text->push_back('\n');
    std::fwrite(text->data(), 1, text->size(), stdout);
    return 0;
  }
  if (mode == "logs") {
    auto body = api.Logs(ctx, "bench", "web", "");
    if (!body) return fail(body.error());
    std::vector<char> buf(64 * 1024);
    for (;;) {
      auto n = (*body)->Read(buf.data(), buf.size());
      if (!n) return fail(n.error());
      if (*n == 0) return 0;
      if (!writeAll(1, buf.data(), *n)) return 1;
    }
  }
  std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
  return 2;
}

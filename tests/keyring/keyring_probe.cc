// The keyring's calls, one per run, as the client's commands will make
// them: each in a process of its own, with the environment it was given
// (the session bus's address among it) and interrupts cancelling the call.
//
//   keyring_probe store URL EMAIL < secret     prints nothing
//   keyring_probe read URL EMAIL               prints the secret and a line break
//   keyring_probe remove URL EMAIL             prints "removed" or "absent"
//   keyring_probe reach URL EMAIL              prints nothing (the URL and e-mail are not used)
//
// A failure prints "<kind>: <message>" on standard error, the kind being
// unreachable, locked, no-entry or "error" for one of no kind, and exits
// with 1. With --announce first, "asking" goes to standard error once
// interrupts cancel the call and just before it is made.
#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>

#include "keyring/keyring.h"
#include "support/context.h"

namespace {

const char* kindName(const support::Error& err) {
  auto kind = keyring::FindFailure(err);
  if (!kind) return "error";
  switch (*kind) {
    case keyring::Failure::kUnreachable: return "unreachable";
    case keyring::Failure::kLocked: return "locked";
    case keyring::Failure::kNoEntry: return "no-entry";
  }
  return "error";
}

int fail(const support::Error& err) {
  std::fprintf(stderr, "%s: %s\n", kindName(err), err.Message().c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  int at = 1;
  const bool announce = argc > at && std::string_view(argv[at]) == "--announce";
  if (announce) at++;
  if (argc - at != 3) {
    std::fprintf(stderr, "usage: keyring_probe [--announce] store|read|remove|reach URL EMAIL\n");
    return 2;
  }
  const std::string_view verb = argv[at];
  const keyring::Account who{.APIURL = argv[at + 1], .Email = argv[at + 2]};
  std::string secret;
  if (verb == "store") secret.assign(std::istreambuf_iterator<char>(std::cin), {});

  support::SignalScope signals;
  const support::Context& ctx = signals.context();
  if (announce) std::fprintf(stderr, "asking\n");
  if (verb == "store") {
    if (auto r = keyring::Store(ctx, who, secret); !r) return fail(r.error());
    return 0;
  }
  if (verb == "read") {
    auto r = keyring::Read(ctx, who);
    if (!r) return fail(r.error());
    std::printf("%s\n", r->c_str());
    return 0;
  }
  if (verb == "reach") {
    if (auto r = keyring::Reach(ctx); !r) return fail(r.error());
    return 0;
  }
  if (verb == "remove") {
    auto r = keyring::Remove(ctx, who);
    if (!r) return fail(r.error());
    std::printf("%s\n", *r ? "removed" : "absent");
    return 0;
  }
  std::fprintf(stderr, "keyring_probe: no verb %s\n", argv[at]);
  return 2;
}

// tarvolin-sandbox: serves the platform's API from memory, for trying the
// client. Prints where it listens and how to sign in, then serves until
// SIGINT or SIGTERM.
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "sandbox/server.h"
#include "sandbox/totp.h"
#include "support/context.h"
#include "support/text.h"

namespace {

constexpr char kHelp[] =
    "tarvolin-sandbox — a sandbox for trying the tarvolin client, not the platform.\n"
    "\n"
    "It answers the platform's API from memory on this machine, with two demo\n"
    "accounts, so that every tarvolin command has something to talk to. Builds,\n"
    "tasks and releases are played out, never carried out: no command is run, no\n"
    "image is built and nothing is deployed.\n"
    "\n"
    "Usage: tarvolin-sandbox [--listen HOST:PORT] [--state FILE]\n"
    "\n"
    "  --listen HOST:PORT  where to listen (default %s; port 0 picks a free one)\n"
    "  --state FILE        keep the state in FILE as JSON: read at start, saved after\n"
    "                      every change (a missing file starts a fresh sandbox)\n"
    "  -h, --help          show this text\n";

struct Args {
  sandbox::Options options;
  bool help = false;
};

support::Result<Args> parseArgs(const std::vector<std::string_view>& words) {
  Args a;
  for (size_t i = 0; i < words.size(); i++) {
    std::string_view w = words[i];
    if (w == "-h" || w == "--help" || w == "help") {
      a.help = true;
      continue;
    }
    std::string_view name = w.substr(0, w.find('='));
    if (name != "--listen" && name != "--state") {
      return support::Errorf("unknown option %s; see: tarvolin-sandbox --help", support::Quote(w).c_str());
    }
    std::string value;
    if (name.size() < w.size()) {
      value = w.substr(name.size() + 1);
    } else if (i + 1 < words.size()) {
      value = words[++i];
    } else {
      return support::Errorf("%s needs a value", std::string(name).c_str());
    }
    (name == "--listen" ? a.options.listen : a.options.state_path) = value;
  }
  return a;
}

bool loopback(std::string_view listen) {
  return listen.starts_with("127.") || listen.starts_with("localhost:") || listen.starts_with("[::1]:");
}

void banner(const sandbox::Server& server, const sandbox::Options& options) {
  std::string url = server.URL();
  std::printf("tarvolin-sandbox — a sandbox for trying the tarvolin client, not the platform:\n"
              "nothing is built, run or deployed here; it only answers as an installation would.\n\n");
  std::printf("  API URL          %s\n", url.c_str());
  if (options.state_path.empty()) {
    std::printf("  state            in memory; gone when the sandbox stops\n");
  } else {
    std::printf("  state            %s, saved after every change\n", options.state_path.c_str());
  }
  for (const sandbox::DemoAccount& a : server.Accounts()) {
    std::printf("  account          %s  password: %s\n", a.Email.c_str(), a.Password.c_str());
  }
  for (const sandbox::DemoAccount& a : server.Accounts()) {
    if (a.TOTPSecret.empty()) continue;
    auto code = sandbox::TOTPCode(a.TOTPSecret, support::Now().unix_seconds);
    std::printf("  second factor    %s for %s (code now: %s)\n", a.TOTPSecret.c_str(), a.Email.c_str(),
                code ? code->c_str() : "?");
  }
  std::printf("  enrolment token  %s (for attach-node --token; one use, valid for a day)\n",
              server.EnrollmentToken().c_str());
  std::printf("\nSign in with: tarvolin login --api-url %s\nStop the sandbox with Ctrl-C.\n", url.c_str());
  std::fflush(stdout);
}

support::Result<void> run(const Args& args) {
  support::SignalScope signals;
  auto server = TRY(sandbox::Server::Open(args.options));
  TRY(server->Start());
  if (!loopback(args.options.listen)) {
    std::fprintf(stderr, "tarvolin-sandbox: note: listening beyond this machine, with demo passwords anyone may read\n");
  }
  banner(*server, args.options);
  signals.context().WaitFd(-1, 0, std::nullopt);
  server->Stop();
  std::printf("Stopped.\n");
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string_view> words(argv + 1, argv + argc);
  auto args = parseArgs(words);
  if (args && args->help) {
    std::printf(kHelp, sandbox::kDefaultListen);
    return 0;
  }
  auto r = args ? run(*args) : support::Result<void>(args.error());
  if (!r) {
    std::fprintf(stderr, "tarvolin-sandbox: %s\n", r.error().Message().c_str());
    return 1;
  }
  return 0;
}

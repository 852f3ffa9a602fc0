#include "cli/run.h"

#include <cstdio>
#include <string_view>
#include <type_traits>

#include "cli/account.h"
#include "cli/apps.h"
#include "cli/flags.h"
#include "cli/help.h"
#include "cli/logs.h"
#include "client/client.h"
#include "client/config.h"
#include "node/attach_node.h"
#include "support/context.h"
#include "support/text.h"

namespace cli {
namespace {

using support::Context;
using support::Result;

// Every handler is called through this one shape; `adapt` passes each the
// arguments its own signature asks for.
using Handler = Result<void> (*)(const Context&, client::Config&, const Words&, const globalFlags&);

template <auto F>
Result<void> adapt(const Context& ctx, client::Config& cfg, const Words& words, const globalFlags& flags) {
  if constexpr (std::is_invocable_v<decltype(F), const Context&, client::Config&>) {
    return F(ctx, cfg);
  } else if constexpr (std::is_invocable_v<decltype(F), const Context&, client::Config&, const Words&>) {
    return F(ctx, cfg, words);
  } else if constexpr (std::is_invocable_v<decltype(F), const Context&, client::Config&, const globalFlags&>) {
    return F(ctx, cfg, flags);
  } else {
    return F(ctx, cfg, words, flags);
  }
}

struct Command {
  std::string_view word;
  Handler handler;
};

// The dispatch table: exact, case-sensitive command words.
constexpr Command kCommands[] = {
    {"login", adapt<login>},
    {"logout", adapt<logout>},
    {"whoami", adapt<whoami>},
    {"org", adapt<org>},
    {"totp", adapt<totp>},
    {"apps", adapt<listApps>},
    {"app", adapt<app>},
    {"access", adapt<access>},
    {"env", adapt<env>},
    {"logs", adapt<logs>},
    {"usage", adapt<appUsage>},
};

const Command* lookup(std::string_view word) {
  for (const Command& c : kCommands) {
    if (c.word == word) return &c;
  }
  return nullptr;
}

}  // namespace

Result<void> run(const std::vector<std::string>& args) {
  ParsedFlags parsed = parseFlags(args);
  const Words& words = parsed.words;
  if (words.empty() || words[0] == "help" || words[0] == "-h" || words[0] == "--help") {
    auto path = client::ConfigPath();
    std::string text = helpText(path ? *path : std::string());
    std::fwrite(text.data(), 1, text.size(), stdout);
    return {};
  }

  support::SignalScope signals;  // interrupts cancel the context from here on
  const Context& ctx = signals.context();
  Words rest(words.begin() + 1, words.end());

  if (words[0] == "attach-node") return nodeagent::attachNode(ctx, rest);

  client::Config cfg = TRY(client::LoadConfig());
  const Command* command = lookup(words[0]);
  if (command == nullptr) {
    return support::Error("unknown command " + support::Quote(words[0]) + "; run 'tarvolin help'");
  }
  return command->handler(ctx, cfg, rest, parsed.flags);
}

int Main(int argc, char** argv) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  auto result = run(args);
  std::fflush(stdout);
  if (result) return 0;
  // The message may hold a server's text: show its control characters escaped.
  std::string line = "error: " + support::Sanitize(result.error().Message()) + "\n";
  if (client::IsUnauthorized(result.error())) {
    line += "hint: run 'tarvolin login' — the stored token is missing, expired, or revoked\n";
  }
  std::fwrite(line.data(), 1, line.size(), stderr);
  return 1;
}

}  // namespace cli

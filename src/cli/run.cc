#include "cli/run.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "cli/command_table.h"
#include "cli/complete.h"
#include "cli/flags.h"
#include "client/client.h"
#include "client/config.h"
#include "cli/output.h"
#include "support/context.h"
#include "support/env.h"
#include "support/terminal.h"
#include "support/text.h"

namespace cli {

using support::Result;

Result<void> run(const std::vector<std::string>& args, const Settings& settings) {
  // The hidden word of the shell completions: its words are the user's, not
  // options for this program, and it never fails.
  if (!args.empty() && args[0] == "__complete") {
    Complete(std::span(args).subspan(1), settings);
    return {};
  }
  ParsedFlags parsed = parseFlags(args);
  Words words = parsed.words.empty() ? Words{"help"} : std::move(parsed.words);
  size_t consumed = 0;
  const Command* command = Lookup(words, &consumed);
  Words rest(words.begin() + static_cast<std::ptrdiff_t>(consumed), words.end());
  // A request for help never changes anything.
  if (command != nullptr && AsksForHelp(*command, rest)) {
    support::WriteOut(stdout, "usage: tarvolin " + std::string(command->usage) + "\n");
    return {};
  }

  if (command != nullptr && command->needs == Needs::kNothing) {
    support::Context background;
    client::Config none;
    Invocation in(background, none, std::move(rest), parsed.flags, *command, settings);
    return command->handler(in);
  }

  support::SignalScope signals;  // interrupts cancel the context from here on
  client::Config cfg;
  if (command == nullptr || command->needs >= Needs::kFile) {
    TRY(settings.Check(Stops::kClient));
    cfg = TRY(client::LoadConfig(settings.location(), settings.overrides()));
  }
  if (command == nullptr) {
    return support::UsageError("unknown command " + support::Quote(words[0]) + "; run 'tarvolin help'");
  }
  // A bad TARVOLIN_CA_FILE or TARVOLIN_DEBUG stops the command before it
  // asks anything or sends a request; so does a token that would go to
  // another installation than its own.
  TRY(settings.Check(Stops::kSending));
  TRY(client::CheckHTTPConfig(settings.http()));
  if (command->needs == Needs::kConfig) TRY(cfg.CheckCredentials());
  Invocation in(signals.context(), cfg, std::move(rest), parsed.flags, *command, settings);
  auto result = command->handler(in);
  if (!result && in.TokenFromEnvironment())
    return support::Error::Marked(std::move(result).error(), EnvironmentToken{});
  return result;
}

namespace {

// TARVOLIN_EXIT_CODES=detailed: the status for the error that ends the
// run; without it every error is 1. An interrupt keeps its status.
int exitStatus(const support::Error& err, const Settings& settings) {
  if (!settings.detailedExitCodes() || support::IsCanceled(err)) return 1;
  if (support::IsUsageError(err)) return 2;
  if (client::IsUnauthorized(err)) return 3;
  if (client::IsNotFound(err)) return 4;
  if (support::FindPayload<client::PendingApprovalError>(err) != nullptr) return 5;
  for (int status : {429, 502, 503, 504}) {
    if (client::HasStatus(err, status)) return 6;
  }
  if (client::IsTransportFailure(err) || support::IsDeadlineExceeded(err)) return 6;
  if (support::FindPayload<WaitTimedOut>(err) != nullptr) return 6;
  if (support::FindPayload<WorkFailed>(err) != nullptr) return 7;
  return 1;
}

}  // namespace

// Writes out what the stream still buffers. False when that, or an earlier
// write to it, failed; errno then tells why (EIO when it no longer can).
static bool flushed(std::FILE* stream) {
  errno = 0;
  if (std::fflush(stream) == 0 && std::ferror(stream) == 0) return true;
  if (errno == 0) errno = EIO;
  return false;
}

int Main(int argc, char** argv) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  const Settings settings = ReadSettings(support::Getenv);
  auto result = run(args, settings);
  // Output that did not reach its destination (a full disk, say) fails the
  // command, even when everything before it went well.
  if (!flushed(stdout) && result) result = support::Wrap("write /dev/stdout", support::Error::FromErrno(errno));
  if (!result) {
    // The message may hold a server's text: show its control characters escaped.
    // A URL in it (a proxy's, a repository's) loses its password.
    std::string line = "error: " + support::RedactURLs(support::Sanitize(result.error().Message())) + "\n";
    if (support::FindPayload<EnvironmentToken>(result.error()) != nullptr && client::IsUnauthorized(result.error())) {
      line += "hint: the server refused the token in TARVOLIN_TOKEN — it is expired or revoked\n";
    } else if (client::IsUnauthorized(result.error())) {
      line += "hint: run 'tarvolin login' — the stored token is missing, expired, or revoked\n";
    }
    support::WriteOut(stderr, line);
  }
  // A note or error that could not be shown fails the command too.
  if (!flushed(stderr)) return 1;
  return result ? 0 : exitStatus(result.error(), settings);
}

}  // namespace cli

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
#include "http/transport.h"
#include "support/context.h"
#include "support/env.h"
#include "support/terminal.h"
#include "support/text.h"

namespace cli {

using support::Result;

Result<void> run(const std::vector<std::string>& args, bool* token_from_environment) {
  // The hidden word of the shell completions: its words are the user's, not
  // options for this program, and it never fails.
  if (!args.empty() && args[0] == "__complete") {
    Complete(std::span(args).subspan(1));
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
    Invocation in(background, none, std::move(rest), parsed.flags, *command);
    return command->handler(in);
  }

  support::SignalScope signals;  // interrupts cancel the context from here on
  client::Config cfg;
  Patience patience;
  if (command == nullptr || command->needs == Needs::kConfig) patience = TRY(readPatience());
  if (command == nullptr || command->needs == Needs::kConfig) cfg = TRY(client::LoadConfig());
  if (command == nullptr) {
    return support::UsageError("unknown command " + support::Quote(words[0]) + "; run 'tarvolin help'");
  }
  // A bad TARVOLIN_CA_FILE or TARVOLIN_DEBUG stops the command before it
  // asks anything or sends a request.
  TRY(http::CheckEnvironment());
  Invocation in(signals.context(), cfg, std::move(rest), parsed.flags, *command);
  in.patience = std::move(patience);
  auto result = command->handler(in);
  if (token_from_environment != nullptr) *token_from_environment = in.TokenFromEnvironment();
  return result;
}

namespace {

// TARVOLIN_EXIT_CODES=detailed: the status for the error that ends the
// run; without it every error is 1. An interrupt keeps its status.
int exitStatus(const support::Error& err) {
  if (support::Getenv("TARVOLIN_EXIT_CODES") != "detailed" || support::IsCanceled(err)) return 1;
  if (support::IsUsageError(err)) return 2;
  if (client::IsUnauthorized(err)) return 3;
  if (client::IsNotFound(err)) return 4;
  if (support::FindPayload<client::PendingApprovalError>(err) != nullptr) return 5;
  for (int status : {429, 502, 503, 504}) {
    if (client::HasStatus(err, status)) return 6;
  }
  if (http::IsTransportFailure(err) || support::IsDeadlineExceeded(err)) return 6;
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
  bool token_from_environment = false;
  auto result = run(args, &token_from_environment);
  // Output that did not reach its destination (a full disk, say) fails the
  // command, even when everything before it went well.
  if (!flushed(stdout) && result) result = support::Wrap("write /dev/stdout", support::Error::FromErrno(errno));
  if (!result) {
    // The message may hold a server's text: show its control characters escaped.
    // A URL in it (a proxy's, a repository's) loses its password.
    std::string line = "error: " + support::RedactURLs(support::Sanitize(result.error().Message())) + "\n";
    if (token_from_environment && client::IsUnauthorized(result.error())) {
      line += "hint: the server refused the token in TARVOLIN_TOKEN — it is expired or revoked\n";
    } else if (client::IsUnauthorized(result.error())) {
      line += "hint: run 'tarvolin login' — the stored token is missing, expired, or revoked\n";
    }
    support::WriteOut(stderr, line);
  }
  // A note or error that could not be shown fails the command too.
  if (!flushed(stderr)) return 1;
  return result ? 0 : exitStatus(result.error());
}

}  // namespace cli

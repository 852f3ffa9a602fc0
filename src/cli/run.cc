#include "cli/run.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "cli/command_table.h"
#include "cli/complete.h"
#include "cli/error_report.h"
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

// TARVOLIN_EXIT_CODES=detailed: the status the run ends with, 128 and the
// signal's number when an interrupt (130) or a termination (143) reached
// it, whatever the command made of it (a watch stops watching with
// success); otherwise the status for the error that ends it. Without it
// every error is 1.
int exitStatus(const Result<void>& result, const Settings& settings) {
  if (!settings.detailedExitCodes()) return result ? 0 : 1;
  if (int sig = support::InterruptSignal(); sig != 0) return 128 + sig;
  if (result) return 0;
  const support::Error& err = result.error();
  if (support::IsCanceled(err)) return 1;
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
  const int status = exitStatus(result, settings);
  if (!result) support::WriteOut(stderr, ErrorReport(result.error(), status, settings.jsonErrors()));
  // A note or error that could not be shown fails the command too, unless
  // an interrupt ended it (closing a console takes its output with it).
  if (!flushed(stderr) && !(settings.detailedExitCodes() && support::InterruptSignal() != 0)) return 1;
  return status;
}

}  // namespace cli

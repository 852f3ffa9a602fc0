#include "cli/command_table.h"
#include "cli/output.h"

namespace cli {

client::Client& Invocation::api() {
  if (!api_) {
    // A token in the keyring is read here, once; when it cannot be, every
    // request fails with that error before anything is sent.
    auto token = cfg.TokenInUse(ctx);
    api_.emplace(client::New(cfg.UseAPIURL(), token ? *token : "", settings.http()));
    if (!token) api_->Refused = std::move(token).error();
    api_->Retry = {.Retries = settings.retries(), .Note = [](const std::string& line) { sayErr(line + "\n"); }};
  }
  return *api_;
}

// Stays false until api() has built the client, even with a token in the environment.
bool Invocation::TokenFromEnvironment() const { return api_.has_value() && !cfg.env.Token.empty(); }

support::Result<std::string> Invocation::org() const { return orgOf(cfg, flags); }

support::Result<std::pair<std::string, std::string>> Invocation::orgAndApp() const {
  return orgAndApp(command.usage);
}

support::Result<std::pair<std::string, std::string>> Invocation::orgAndApp(std::string_view usage) const {
  return cli::orgAndApp(cfg, words, usage, flags);
}

support::Result<Invocation::Named> Invocation::orgAppAndName() const {
  // Further words are not refused here.
  if (words.size() < 2) return usage();
  std::string o = TRY(org());
  return Named{std::move(o), words[0], words[1]};
}

support::Error Invocation::usage() const {
  return support::UsageError("usage: tarvolin " + std::string(command.usage));
}

}  // namespace cli

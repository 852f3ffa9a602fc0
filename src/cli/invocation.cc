#include "cli/command_table.h"
#include "cli/output.h"

namespace cli {

client::Client& Invocation::api() {
  if (!api_) {
    api_.emplace(client::New(cfg.UseAPIURL(), cfg.UseToken(), settings.http()));
    api_->Retry = {.Retries = settings.retries(), .Note = [](const std::string& line) { sayErr(line + "\n"); }};
  }
  return *api_;
}

bool Invocation::TokenFromEnvironment() const { return api_.has_value() && !cfg.env.Token.empty(); }

support::Result<std::string> Invocation::org() const { return orgOf(cfg, flags); }

support::Result<std::pair<std::string, std::string>> Invocation::orgAndApp() const {
  return orgAndApp(command.usage);
}

support::Result<std::pair<std::string, std::string>> Invocation::orgAndApp(std::string_view usage) const {
  return cli::orgAndApp(cfg, words, usage, flags);
}

support::Result<Invocation::Named> Invocation::orgAppAndName() const {
  if (words.size() < 2) return usage();
  std::string o = TRY(org());
  return Named{std::move(o), words[0], words[1]};
}

support::Error Invocation::usage() const {
  return support::UsageError("usage: tarvolin " + std::string(command.usage));
}

}  // namespace cli

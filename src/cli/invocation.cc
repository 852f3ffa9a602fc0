#include "cli/command.h"
#include "cli/output.h"

namespace cli {

client::Client& Invocation::api() {
  if (!api_) api_.emplace(client::New(cfg.APIURL, cfg.Token));
  return *api_;
}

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

support::Error Invocation::usage() const { return support::Error("usage: tarvolin " + std::string(command.usage)); }

std::optional<std::string> OptionValues::Get(std::string_view name) const {
  std::optional<std::string> found;
  for (const auto& [n, v] : values) {
    if (n == name) found = v;
  }
  return found;
}

OptionValues parseOptions(const Words& words, std::span<const Option> options) {
  OptionValues out;
  for (size_t i = 0; i < words.size(); i++) {
    const std::string& w = words[i];
    const size_t eq = w.find('=');
    const std::string_view name = std::string_view(w).substr(0, eq);
    const Option* option = nullptr;
    for (const Option& o : options) {
      if (o.name == name && (o.value || eq == std::string::npos)) option = &o;
    }
    if (option == nullptr) {
      out.rest.push_back(w);
      continue;
    }
    if (!option->value) {
      out.values.emplace_back(option->name, "");
    } else if (eq != std::string::npos) {
      out.values.emplace_back(option->name, w.substr(eq + 1));
    } else if (i + 1 < words.size()) {
      out.values.emplace_back(option->name, words[++i]);
    }
  }
  return out;
}

}  // namespace cli

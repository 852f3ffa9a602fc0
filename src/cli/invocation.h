// The one shape every handler has: an Invocation carries the command's
// context, configuration, words and global options, and hands out the API
// client and the organisation.
//
//   // {"tasks", "", "tasks APP", Needs::kConfig, listTasks}
//   Result<void> listTasks(Invocation& in) {
//     auto [org, app] = TRY(in.orgAndApp());
//     auto tasks = TRY(in.api().ListTasks(in.ctx, org, app));
//     if (in.flags.json) return printJSON(tasks);
//     ...
//   }
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "cli/flags.h"
#include "cli/options.h"
#include "cli/patience.h"
#include "cli/settings.h"
#include "client/client.h"
#include "client/config.h"
#include "support/context.h"
#include "support/error.h"

namespace cli {

struct Command;

// One command's run: its context, the configuration, the words after the
// command word (and after the sub-word when a row names one), the global
// options and the settings. It hands out the API client and the
// organisation.
class Invocation {
 public:
  Invocation(const support::Context& ctx, client::Config& cfg, Words words, const globalFlags& flags,
             const Command& command, const Settings& settings)
      : ctx(ctx), cfg(cfg), words(std::move(words)), flags(flags), command(command), settings(settings) {}

  const support::Context& ctx;
  client::Config& cfg;
  Words words;
  const globalFlags& flags;
  const Command& command;
  // The TARVOLIN_* variables, read at start.
  const Settings& settings;

  // The API client for the URL and token in use (the environment's, else
  // the stored ones, from the keyring when the file says so), made on first
  // use; it retries as TARVOLIN_RETRY says,
  // with a note on standard error each time, and its HTTP client is set up
  // as the settings say.
  client::Client& api();
  // True when api() was made with the token of TARVOLIN_TOKEN.
  bool TokenFromEnvironment() const;
  // The organisation: --org, else TARVOLIN_ORG, else the stored default,
  // else the error that says how to pick one.
  support::Result<std::string> org() const;
  // The organisation and the first word (the app); "usage: tarvolin
  // <usage>" when there is no word. The row's usage unless one is given.
  support::Result<std::pair<std::string, std::string>> orgAndApp() const;
  support::Result<std::pair<std::string, std::string>> orgAndApp(std::string_view usage) const;
  // The organisation, the app and a name after it (a schedule, a process
  // type, a container): the usage error when either word is missing, then
  // the organisation.
  struct Named {
    std::string org, app, name;
  };
  support::Result<Named> orgAppAndName() const;
  // "usage: tarvolin <the row's usage>".
  support::Error usage() const;

 private:
  std::optional<client::Client> api_;
};

}  // namespace cli

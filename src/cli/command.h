// The command table and the one shape every handler has.
//
// Each row names a command word, an optional sub-word (each with any other
// spellings it has), the usage, what the command needs before it runs, its
// handler, and the spellings of the words it reads itself. A group's row
// with an empty sub-word answers a missing or unknown sub-word by the
// group's own rule (`org` lists, `app` says "unknown app command").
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
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "cli/flags.h"
#include "cli/options.h"
#include "client/client.h"
#include "client/config.h"
#include "support/context.h"
#include "support/error.h"

namespace cli {

struct Command;

// One command's run: its context, the configuration, the words after the
// command word (and after the sub-word when a row names one) and the
// global options. It hands out the API client and the organisation.
class Invocation {
 public:
  Invocation(const support::Context& ctx, client::Config& cfg, Words words, const globalFlags& flags,
             const Command& command)
      : ctx(ctx), cfg(cfg), words(std::move(words)), flags(flags), command(command) {}

  const support::Context& ctx;
  client::Config& cfg;
  Words words;
  const globalFlags& flags;
  const Command& command;

  // The API client for the URL and token in use (the environment's, else
  // the stored ones), made on first use.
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

using Handler = support::Result<void> (*)(Invocation&);

// What a command needs before its handler runs.
enum class Needs {
  kNothing,  // no signal handling, no configuration: the help words
  kSignals,  // interrupts cancel its context; no configuration is read
  kConfig,   // interrupts cancel its context; the configuration is loaded
};

// A row names its command word and sub-word with every spelling of each
// ({"schedule", {"rm", "remove", "delete"}, ...}); the first is the one shown.
struct Command {
  Names word;
  Names sub;               // "" for the command itself, or a group's fallback
  std::string_view usage;  // after "tarvolin "
  Needs needs;
  Handler handler;
  std::span<const Spelling> options = {};  // the words it reads itself: kSpellingsOf<its table>
};

// Every row, in the order of the help text.
std::span<const Command> Commands();

// The row for the words: a row whose sub-word is the second word, else the
// command word's row without a sub-word; null when the word has no row.
// `consumed` says how many words the row stands for (1 or 2).
const Command* Lookup(const Words& words, size_t* consumed);

}  // namespace cli

// The command table: every command word, its sub-words, and the handler
// that runs it.
#include <cstdio>

#include "cli/commands/account.h"
#include "cli/commands/totp.h"
#include "cli/commands/apps.h"
#include "cli/commands/catalog.h"
#include "cli/command_table.h"
#include "cli/commands/delivery.h"
#include "cli/commands/env_import.h"
#include "cli/help.h"
#include "cli/commands/logs.h"
#include "cli/commands/usage.h"
#include "cli/output.h"
#include "cli/commands/processes.h"
#include "cli/commands/program.h"
#include "cli/commands/tasks.h"
#include "cli/commands/vpn.h"
#include "cli/commands/watch.h"
#include "client/config.h"
#include "node/attach_node.h"
#include "support/terminal.h"

namespace cli {

using support::Result;

namespace {

// The help text, with the configuration file's path (empty when there is no
// configuration directory) on its last line.
Result<void> showHelp(Invocation& in) {
  // A profile name that is refused leaves the file unknown.
  std::string path;
  if (!in.settings.Refused("TARVOLIN_PROFILE")) {
    // A failed lookup of the path is no error here: the path stays empty, as it does for a refused
    // profile, and the help is printed all the same.
    if (auto p = client::ConfigPath(in.settings.location())) path = *p;
  }
  std::string text = helpText(path);
  support::WriteOut(stdout, text);
  return {};
}

// Host attachment takes only its own flags and never reads the client
// configuration, so a damaged one cannot stop it.
Result<void> attachNode(Invocation& in) { return nodeagent::attachNode(in.ctx, in.words, in.settings.http()); }

using enum Needs;
using enum Effect;

// Rows of one word may stand in any order for Lookup, but Commands() hands them out as they stand
// here, which is the order of the help text. The last two fields may be left off and then mean no
// options and kShows. A row that changes something must therefore give its options, {} if it has
// none, to reach kChanges; without it "--help" among its words would not stop the handler.
// "access" is marked kChanges although its mode word is optional, since one row serves both
// showing and setting. Several rows may share a handler, as start, stop and restart do.
constexpr Command kCommands[] = {
    {{"help", "-h", "--help"}, "", "help", kNothing, showHelp},
    {"attach-node", "", "attach-node --token TOKEN --api URL --address ADDR --cpu N --memory N", kSignals, attachNode},

    {"login", "", "login --api-url URL", kFile, login, kSpellingsOf<kLoginOptions>, kChanges},
    {"logout", "", "logout", kFile, logout, {}, kChanges},
    {"whoami", "", "whoami", kConfig, whoami},
    {"totp", {"setup", "on", "enable"}, "totp setup", kConfig, totpSetup, {}, kChanges},
    {"totp", {"off", "disable"}, "totp off", kConfig, totpOff, {}, kChanges},
    {"totp", "", "totp setup | off", kConfig, totp},
    {"org", "use", "org use SLUG", kFile, useOrg, {}, kChanges},
    {"org", "list", "org list", kConfig, org},
    {"org", "", "org list", kConfig, org},

    {"apps", "", "apps", kConfig, listApps},
    {"app", "create", "app create APP", kConfig, createApp, {}, kChanges},
    {"app", "show", "app show APP", kConfig, showApp},
    {"app", "delete", "app delete APP", kConfig, deleteApp, {}, kChanges},
    {"app", "start", "app start APP", kConfig, setAppState, {}, kChanges},
    {"app", "stop", "app stop APP", kConfig, setAppState, {}, kChanges},
    {"app", "restart", "app restart APP", kConfig, setAppState, {}, kChanges},
    {"app", "", "app create|show|delete|start|stop|restart ...", kConfig, app},
    {"access", "", "access APP [public|team|private]", kConfig, access, {}, kChanges},
    {"env", "set", "env set APP NAME VALUE [--secret]", kConfig, setEnv, {}, kChanges},
    {"env", "import", "env import APP FILE|- [--secret]", kConfig, importEnv, {}, kChanges},
    {"env", "", "env set APP NAME VALUE [--secret]", kConfig, env},
    {"logs", "", "logs APP", kConfig, logs},
    {"usage", "", "usage APP", kConfig, appUsage},

    // Tasks: run, tasks, task, release-command, schedule.
    {"run", "", "run APP COMMAND [ARGS...]", kConfig, runCommand, {}, kChanges},
    {"tasks", "", "tasks APP", kConfig, listTasks},
    {"task", "show", "task show APP TASK", kConfig, showTask},
    {"task", "output", "task output APP TASK", kConfig, showTaskOutput},
    {"task", "watch", "task watch APP TASK", kConfig, watchTaskAgain},
    {"task", "", "task show|output|watch APP TASK", kConfig, task},
    {"release-command",
     "",
     "release-command APP COMMAND [ARGS...] | --clear APP",
     kConfig,
     releaseCommand,
     {},
     kChanges},
    {"schedule", {"list", "ls"}, "schedule list APP", kConfig, listSchedules},
    {"schedule",
     {"add", "create"},
     R"(schedule add APP NAME --at "0 2 * * *" -- CMD [ARGS...])",
     kConfig,
     addSchedule,
     {},
     kChanges},
    {"schedule", "run", "schedule run APP NAME", kConfig, runSchedule, {}, kChanges},
    {"schedule", "pause", "schedule pause|resume APP NAME", kConfig, setScheduleEnabled, {}, kChanges},
    {"schedule", "resume", "schedule pause|resume APP NAME", kConfig, setScheduleEnabled, {}, kChanges},
    {"schedule", {"rm", "remove", "delete"}, "schedule rm APP NAME", kConfig, removeSchedule, {}, kChanges},
    {"schedule", "", "schedule list|add|run|pause|resume|rm APP [NAME]", kConfig, schedule},

    // Processes and scaling: ps, scale, containers, scaling, scaling-events, sizes.
    // A missing or unknown sub-word of ps and containers is the app to list.
    {"ps", "set", "ps set APP NAME -- COMMAND [ARGS...]", kConfig, setProcess, {}, kChanges},
    {"ps", {"rm", "remove", "delete"}, "ps rm APP NAME", kConfig, removeProcess, {}, kChanges},
    {"ps", "", "ps APP", kConfig, listProcesses},
    {"scale", "", "scale APP web=2 worker=3", kConfig, scale, {}, kChanges},
    {"containers", "set",
     "containers set APP NAME --role init|sidecar [--image REF] [--cpu N] [--memory N] [--position N] [--env K=V] "
     "-- CMD [ARGS...]",
     kConfig, setContainer, kSpellingsOf<kContainerSetOptions>, kChanges},
    {"containers", {"rm", "remove", "delete"}, "containers rm APP NAME", kConfig, removeContainer, {}, kChanges},
    {"containers", "", "containers APP", kConfig, listContainers},
    {"scaling", "",
     "scaling APP [--mode manual|cpu|sondrel] [--min N] [--max N] [--min-size RUNG] [--max-size RUNG] [--target PCT]",
     kConfig, scaling, kSpellingsOf<kScalingOptions>, kChanges},
    {"scaling-events", "", "scaling-events APP", kConfig, scalingEvents},
    {"sizes", "", "sizes", kConfig, sizes},

    // Delivery: connect, source, disconnect, build, builds, watch, deploy, releases, rollback.
    {"connect", "", "connect APP REPO_URL [--branch main] [--no-auto-deploy]", kConfig, connect, {}, kChanges},
    {"source", "", "source APP", kConfig, showSource},
    {"disconnect", "", "disconnect APP", kConfig, disconnect, {}, kChanges},
    {"build", "", "build APP", kConfig, build, {}, kChanges},
    {"builds", "", "builds APP", kConfig, listBuilds},
    {"watch", "build", "watch build APP BUILD", kConfig, watchBuildAgain},
    {"watch", "task", "watch task APP TASK", kConfig, watchTaskAgain},
    {"watch", "", "watch build APP BUILD | task APP TASK", kConfig, watch},
    {"deploy", "", "deploy APP --image REF | --build ID", kConfig, deploy, {}, kChanges},
    {"releases", "", "releases APP", kConfig, releases},
    {"rollback", "", "rollback APP DEPLOYMENT", kConfig, rollback, {}, kChanges},

    // Catalog: catalog, install.
    {"catalog", "", "catalog", kConfig, catalog},
    {"install", "", "install TEMPLATE SLUG [--set NAME=VALUE]... [--ask NAME]...", kConfig, install, {}, kChanges},

    // VPN: vpn.
    {"vpn", {"list", "ls"}, "vpn list", kConfig, vpnCommand},
    {"vpn", "add", "vpn add NAME [--out FILE]", kConfig, vpnAdd, {}, kChanges},
    {"vpn", {"rm", "remove"}, "vpn rm NAME", kConfig, vpnRemove, {}, kChanges},
    {"vpn", "", kVPNUsage, kConfig, vpnCommand},

    // Not in the help text: the build, the completion scripts, and the token
    // in use for another program.
    {"version", "", "version", kNothing, version},
    {"completion", "", "completion bash|zsh|fish|powershell", kNothing, completion},
    {"token", "", "token", kConfig, printToken},
};

}  // namespace

// The span views a constant array that lives as long as the program, so callers may keep it, and
// the row pointers from Lookup, without owning anything.
std::span<const Command> Commands() { return kCommands; }

// One pass finds both kinds of row. "schedule remove web nightly" matches the row whose sub-word
// is spelt rm, remove or delete, and consumes 2 words. "ps web" matches no sub-word, so it gets
// the plain "ps" row and consumes 1, which leaves "web" to be read as the app. `consumed` must not
// be null.
const Command* Lookup(const Words& words, size_t* consumed) {
  // With no words there is nothing to look up, and `consumed` is left as it was; the loop below
  // relies on words[0] being there.
  if (words.empty()) return nullptr;
  const Command* fallback = nullptr;
  for (const Command& c : kCommands) {
    if (!c.word.contains(words[0])) continue;
    if (c.sub.empty()) {
      // Only remembered, not returned: a row naming the second word goes first, wherever it stands
      // in the table.
      fallback = &c;
    } else if (words.size() > 1 && c.sub.contains(words[1])) {
      *consumed = 2;
      // The first row that fits both words wins, so a spelling repeated in a later row of the same
      // command word would never be reached.
      return &c;
    }
  }
  *consumed = 1;
  // Null when no row has the word. The count is 1 even then, so the pointer has to be tested
  // before the count means anything.
  return fallback;
}

// Expects the words left once Lookup's count has been taken off. For "app delete web --help" these
// are "web" and "--help", and the answer is true, so the app is not deleted.
bool AsksForHelp(const Command& row, const Words& words) {
  // For a row that only shows, the help words stay ordinary words and go to its handler. The
  // attach-node row has no effect given, so it falls under this too.
  if (row.effect != Effect::kChanges) return false;
  for (const std::string& w : words) {
    // What follows "--" belongs to the command to be run: in "run web -- ls -h" the "-h" is meant
    // for ls, and the run goes ahead. A help word standing before the "--" has already returned
    // true by then.
    if (w == "--") return false;
    // Whole words are compared, wherever they stand: "--helper" does not count, while "-h" typed
    // as the value of "env set" does and brings up the usage line.
    if (w == "--help" || w == "-h") return true;
  }
  return false;
}

}  // namespace cli

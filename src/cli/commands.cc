// The command table: every command word, its sub-words, and the handler
// that runs it.
#include <cstdio>

#include "cli/account.h"
#include "cli/apps.h"
#include "cli/catalog.h"
#include "cli/command.h"
#include "cli/delivery.h"
#include "cli/help.h"
#include "cli/logs.h"
#include "cli/output.h"
#include "cli/processes.h"
#include "cli/tasks.h"
#include "cli/vpn.h"
#include "client/config.h"
#include "node/attach_node.h"

namespace cli {

using support::Result;

namespace {

// The help text, with the configuration file's path (empty when there is no
// configuration directory) on its last line.
Result<void> showHelp(Invocation&) {
  auto path = client::ConfigPath();
  std::string text = helpText(path ? *path : std::string());
  std::fwrite(text.data(), 1, text.size(), stdout);
  return {};
}

// Host attachment takes only its own flags and never reads the client
// configuration, so a damaged one cannot stop it.
Result<void> attachNode(Invocation& in) { return nodeagent::attachNode(in.ctx, in.words); }

constexpr Option kLoginOptions[] = {{"--api-url", true}};

using enum Needs;

constexpr Command kCommands[] = {
    {"help", "", "help", kNothing, showHelp},
    {"-h", "", "help", kNothing, showHelp},
    {"--help", "", "help", kNothing, showHelp},
    {"attach-node", "", "attach-node --token TOKEN --api URL --address ADDR --cpu N --memory N", kSignals,
     attachNode},

    {"login", "", "login --api-url URL", kConfig, login, kLoginOptions},
    {"logout", "", "logout", kConfig, logout},
    {"whoami", "", "whoami", kConfig, whoami},
    {"totp", "setup", "totp setup", kConfig, totpSetup},
    {"totp", "on", "totp setup", kConfig, totpSetup},
    {"totp", "enable", "totp setup", kConfig, totpSetup},
    {"totp", "off", "totp off", kConfig, totpOff},
    {"totp", "disable", "totp off", kConfig, totpOff},
    {"totp", "", "totp setup | off", kConfig, totp},
    {"org", "use", "org use SLUG", kConfig, useOrg},
    {"org", "", "org list", kConfig, org},

    {"apps", "", "apps", kConfig, listApps},
    {"app", "create", "app create APP", kConfig, createApp},
    {"app", "show", "app show APP", kConfig, showApp},
    {"app", "delete", "app delete APP", kConfig, deleteApp},
    {"app", "start", "app start APP", kConfig, setAppState},
    {"app", "stop", "app stop APP", kConfig, setAppState},
    {"app", "restart", "app restart APP", kConfig, setAppState},
    {"app", "", "app create|show|delete|start|stop|restart ...", kConfig, app},
    {"access", "", "access APP [public|team|private]", kConfig, access},
    {"env", "set", "env set APP NAME VALUE [--secret]", kConfig, setEnv},
    {"env", "", "env set APP NAME VALUE [--secret]", kConfig, env},
    {"logs", "", "logs APP", kConfig, logs},
    {"usage", "", "usage APP", kConfig, appUsage},

    // Tasks: run, tasks, release-command, schedule.

    // Processes and scaling: ps, scale, containers, scaling, scaling-events, sizes.

    // Delivery: connect, source, disconnect, build, builds, deploy, releases, rollback.

    // Catalog: catalog, install.

    // VPN: vpn.
};

}  // namespace

// The span points into the constant table, which lives as long as the program, so callers may keep
// it or pointers to its rows.
std::span<const Command> Commands() { return kCommands; }

const Command* Lookup(const Words& words, size_t* consumed) {
  if (words.empty()) return nullptr;
  const Command* fallback = nullptr;
  for (const Command& c : kCommands) {
    if (c.word != words[0]) continue;
    if (c.sub.empty()) {
      fallback = &c;
    } else if (words.size() > 1 && c.sub == words[1]) {
      *consumed = 2;
      return &c;
    }
  }
  *consumed = 1;
  return fallback;
}

}  // namespace cli

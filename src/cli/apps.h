// The app commands: list the apps of an organisation, create, show, delete,
// start, stop and restart one, show or change who may open it, and set a
// configuration value or secret for its next release.
//
//   tarvolin apps
//   tarvolin app show web
//   tarvolin access web team
//   tarvolin env set web DATABASE_URL postgres://... --secret
#pragma once

#include <map>
#include <string>

#include "cli/flags.h"
#include "client/config.h"
#include "client/records.h"
#include "support/context.h"
#include "support/error.h"

namespace cli {

// Access mode -> what it means for the app; "APP" in a description stands
// for the app's name. Also the set of modes `access` accepts.
extern const std::map<std::string, std::string> accessModes;

// The app's state for display: the observed state when settled, otherwise
// "observed → desired".
std::string state(const client::App& a);

// apps
support::Result<void> listApps(const support::Context& ctx, client::Config& cfg, const globalFlags& flags);
// app create|show|delete|start|stop|restart APP
support::Result<void> app(const support::Context& ctx, client::Config& cfg, const Words& words,
                          const globalFlags& flags);
// access APP [public|team|private]
support::Result<void> access(const support::Context& ctx, client::Config& cfg, const Words& words,
                             const globalFlags& flags);
// env set APP NAME VALUE [--secret]; the value is never printed.
support::Result<void> env(const support::Context& ctx, client::Config& cfg, const Words& words,
                          const globalFlags& flags);

}  // namespace cli

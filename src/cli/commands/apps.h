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

#include "cli/invocation.h"
#include "wire/records.h"

namespace cli {

// Access mode -> what it means for the app; "APP" in a description stands
// for the app's name. Also the set of modes `access` accepts.
extern const std::map<std::string, std::string> accessModes;

// The app's state for display: the observed state when settled, otherwise
// "observed → desired".
std::string state(const wire::App& a);

// apps
support::Result<void> listApps(Invocation& in);
// app create APP
support::Result<void> createApp(Invocation& in);
// app show APP
support::Result<void> showApp(Invocation& in);
// app delete APP
support::Result<void> deleteApp(Invocation& in);
// app start|stop|restart APP: the sub-word is the state asked for.
support::Result<void> setAppState(Invocation& in);
// app with a missing or unknown sub-word.
support::Result<void> app(Invocation& in);
// access APP [public|team|private]
support::Result<void> access(Invocation& in);
// env set APP NAME VALUE [--secret]; the value is never printed.
support::Result<void> setEnv(Invocation& in);
// env with a missing or unknown sub-word.
support::Result<void> env(Invocation& in);

}  // namespace cli

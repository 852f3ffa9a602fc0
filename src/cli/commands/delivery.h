// Getting code to production: the connected repository (push-to-deploy),
// builds, releases and rollback.
//
//   tarvolin connect web https://github.com/acme/web -b main
//   tarvolin build web --wait             # watch it until it ends or Ctrl-C
//   tarvolin deploy web --build BUILD_ID  # or --image REF
//   tarvolin releases web
//   tarvolin rollback web DEPLOYMENT
#pragma once

#include <string>

#include "cli/invocation.h"
#include "wire/records.h"

namespace cli {

// connect APP REPO_URL [--branch B] [--no-auto-deploy]: connects the
// repository and shows the webhook, its secret included, this once.
support::Result<void> connect(Invocation& in);
// source APP: the connection; an app without one is not an error.
support::Result<void> showSource(Invocation& in);
// disconnect APP: removes the connection and its webhook.
support::Result<void> disconnect(Invocation& in);

// build APP [--branch REF] [--wait]: queues a build of the connected
// repository and, with --wait, follows it to its end; an interrupt stops
// the watch, not the build.
support::Result<void> build(Invocation& in);
// Follows the build to its end, its statuses on standard output, and says
// what to do next: release it, or that auto-deploy (on in `source`) does.
// A build that ended otherwise than "succeeded" is the error "the build
// <status>", after its error text on standard error.
support::Result<void> watchBuild(Invocation& in, const std::string& org, const std::string& app,
                                 const wire::Source& source, const std::string& id);
// builds APP: the app's builds.
support::Result<void> listBuilds(Invocation& in);
// deploy APP --image REF | --build ID: releases an image or a build.
support::Result<void> deploy(Invocation& in);
// releases APP: the app's releases in the order the server lists them.
support::Result<void> releases(Invocation& in);
// rollback APP DEPLOYMENT: releases an earlier release again.
support::Result<void> rollback(Invocation& in);

}  // namespace cli

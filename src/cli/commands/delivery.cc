/*
 * Takes an app from a connected repository through builds to releases, by requests to the server
 * followed by a report. build reads the stored source first, because the repository URL and the
 * default branch come from it, then queues the build and, when asked to wait, hands the same
 * source and the new build's ID to watchBuild. That function turns the end of the build into the
 * command's result and uses the source only to choose the next step it suggests.
 */
#include "cli/commands/delivery.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>

#include "cli/output.h"
#include "client/client.h"
#include "support/time.h"

namespace cli {

using support::Error;
using support::Result;

namespace {

// The Git provider of a repository URL: "gitlab" when the URL holds that
// exact text anywhere (a self-hosted server's name, a path), in that letter
// case; otherwise "github".
std::string providerFor(std::string_view repo_url) {
  return repo_url.find("gitlab") != std::string_view::npos ? "gitlab" : "github";
}

// Writes a line of the watch and flushes it, so each status shows as it
// comes even when standard output is a pipe.
void sayNow(const std::string& text) {
  say(text);
  std::fflush(stdout);
}

}  // namespace

// An interrupt (or TARVOLIN_WAIT_TIMEOUT) ends only the watch: the build
// goes on at the server.
Result<void> watchBuild(Invocation& in, const std::string& org, const std::string& app, const wire::Source& source,
                        const std::string& id) {
  // The wait runs under its own context, so that its end can be told apart from a failed request
  // below.
  support::Context watch = watchContext(in);
  auto done = in.api().WaitForBuild(watch, org, app, id, std::chrono::nanoseconds::zero(),
                                    [](const std::string& status) { sayNow("  " + status + "\n"); });
  if (!done) {
    // An error with the context still live is a real failure and is returned as it is. Once the
    // context is done, the error is taken as the end of the watch, and the user is told how to
    // look again.
    if (!watch.Done()) return done.error();
    say("\nStopped watching. The build is still running: tarvolin builds " + app + "\n");
    return stoppedWatching(in);
  }
  // Only the exact status "succeeded" counts as success; a build that ended as "failed" gives the
  // error "the build failed". The build's own error text goes to standard error first, which keeps
  // it out of the statuses on standard output.
  if (done->Status != "succeeded") {
    if (!done->Error.empty()) sayErr("\n" + done->Error + "\n");
    return workFailed("the build " + done->Status);
  }
  say("\nBuilt " + done->ImageDigest + "\n");
  if (source.AutoDeploy) {
    say("Auto-deploy is on, so this is being released now: tarvolin releases " + app + "\n");
  } else {
    say("Release it: tarvolin deploy " + app + " --build " + id + "\n");
  }
  return {};
}

Result<void> connect(Invocation& in) {
  if (in.words.size() < 2) return in.usage();
  std::string org = TRY(in.org());
  const std::string& name = in.words[0];
  const std::string& repo = in.words[1];
  // auto_deploy is always sent; an empty branch is left out so the server
  // picks the repository's default.
  wire::ConnectedSource c = TRY(
      in.api().ConnectSource(in.ctx, org, name, providerFor(repo), repo, in.flags.branch, !in.flags.noAutoDeploy));
  // The only place the webhook secret is ever shown; nothing keeps it.
  say("Connected " + name + " to " + c.Source.RepoURL + " (branch " + c.Source.Branch + ").\n\n" +
      "Add this webhook to the repository:\n\n" +   //
      "  URL     " + c.Source.WebhookURL + "\n" +    //
      "  Secret  " + c.Secret + "\n" +               //
      "  Events  push only\n" +                      //
      "  Format  application/json\n\n" +             //
      "The secret is shown once and cannot be retrieved again.\n" + "Reconnect to issue a new one if it is lost.\n");
  return {};
}

Result<void> showSource(Invocation& in) {
  auto [org, name] = TRY(in.orgAndApp());
  auto source = in.api().GetSource(in.ctx, org, name);
  // An app without a repository is an ordinary answer here and ends in success; any other error
  // falls to the next test. build meets the same case and returns an error instead, since it has
  // nothing to build.
  if (!source && client::IsNotFound(source.error())) {
    say(name + " has no connected repository. Connect one: tarvolin connect " + name + " <repo-url>\n");
    return {};
  }
  if (!source) return source.error();
  if (in.flags.json) return printJSON(*source);
  const wire::Source& s = *source;
  std::string report = name + "\n" +                                             //
                       "  repository   " + s.RepoURL + "\n" +                    //
                       "  branch       " + s.Branch + "\n" +                     //
                       "  auto-deploy  " + (s.AutoDeploy ? "true" : "false") + "\n" +  //
                       "  webhook      " + s.WebhookURL + "\n";
  // LastEvent is read only together with a delivery time; without one the report says so and
  // points to the webhook's log.
  if (s.LastDelivery) {
    report += "  last push    " + support::FormatRFC1123Local(*s.LastDelivery) + " (" + s.LastEvent + ")\n";
  } else {
    report += "  last push    never — if you have pushed, check the webhook's delivery log\n";
  }
  say(report);
  return {};
}

Result<void> disconnect(Invocation& in) {
  auto [org, name] = TRY(in.orgAndApp());
  TRY(in.api().DisconnectSource(in.ctx, org, name));
  say("Disconnected " + name + ". Its webhook URL no longer accepts deliveries.\n");
  return {};
}

Result<void> build(Invocation& in) {
  auto [org, name] = TRY(in.orgAndApp());
  auto source = in.api().GetSource(in.ctx, org, name);
  if (!source && client::IsNotFound(source.error())) {
    return support::WrapAs(name + " has no connected repository; run: tarvolin connect " + name + " <repo-url>",
                           source.error());
  }
  if (!source) return source.error();
  // --branch overrides the connected branch for this build: with main stored and --branch dev the
  // ref is dev, and without the flag it is main.
  const std::string ref = in.flags.branch.empty() ? source->Branch : in.flags.branch;
  wire::Build queued = TRY(in.api().Build(in.ctx, org, name, source->RepoURL, ref));
  sayNow("Queued a build of " + source->RepoURL + "@" + ref + " (" + short_(queued.ID) + ").\n");
  if (!in.flags.wait) {
    say("Watch it: tarvolin builds " + name + " — or pass --wait next time.\n");
    return {};
  }
  // The full queued.ID is passed on, as the shortened one above is for display only.
  return watchBuild(in, org, name, *source, queued.ID);
}

Result<void> listBuilds(Invocation& in) {
  auto [org, name] = TRY(in.orgAndApp());
  auto builds = TRY(in.api().ListBuilds(in.ctx, org, name));
  // JSON is printed before the empty test, so a script gets JSON even when there are no builds.
  if (in.flags.json) return printJSON(builds);
  if (builds.empty()) {
    say("No builds for " + name + ".\n");
    return {};
  }
  auto t = table({"BUILD", "STATUS", "REF", "CREATED"});
  for (const auto& b : builds) row(t, {short_(b.ID), b.Status, b.GitRef, support::FormatRFC822Local(b.CreatedAt)});
  return t.Flush();
}

Result<void> deploy(Invocation& in) {
  auto [org, name] = TRY(in.orgAndApp());
  // The image wins when both are given.
  wire::DeployParams body;
  // Only one of the two fields is ever filled. With --image R --build B, Image is R and BuildID
  // keeps its default; with neither flag, the command stops before any release is requested.
  if (!in.flags.image.empty()) {
    body.Image = in.flags.image;
  } else if (!in.flags.build.empty()) {
    body.BuildID = in.flags.build;
  } else {
    return support::UsageError("pass --image REF (digest-pinned) or --build ID");
  }
  wire::Deployment d = TRY(in.api().Deploy(in.ctx, org, name, body));
  say("Released v" + std::to_string(d.Version) + " of " + name + ".\n");
  return {};
}

Result<void> releases(Invocation& in) {
  auto [org, name] = TRY(in.orgAndApp());
  auto deployments = TRY(in.api().ListDeployments(in.ctx, org, name));
  if (in.flags.json) return printJSON(deployments);
  auto t = table({"VERSION", "STATUS", "IMAGE", "CREATED", "ID"});
  for (const auto& d : deployments) {
    row(t, {std::string("v").append(std::to_string(d.Version)), d.Status, short_(d.ImageDigest),
            support::FormatRFC822Local(d.CreatedAt), short_(d.ID)});
  }
  return t.Flush();
}

Result<void> rollback(Invocation& in) {
  if (in.words.size() < 2) return in.usage();
  std::string org = TRY(in.org());
  const std::string& name = in.words[0];
  wire::Deployment d = TRY(in.api().Rollback(in.ctx, org, name, in.words[1]));
  // The version comes from the deployment in the reply, not from the word the user typed.
  say(name + " is back on v" + std::to_string(d.Version) + ".\n");
  return {};
}

}  // namespace cli

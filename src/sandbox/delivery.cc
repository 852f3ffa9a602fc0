// The connected repository and its webhook, builds, releases and rollback.
#include <algorithm>

#include "sandbox/api.h"
#include "sandbox/keys.h"
#include "support/text.h"

namespace sandbox {
namespace {

// Lets an app be tied to a repository, built from it, and released or rolled back. connectSource
// stores a Source and its secret on the AppRecord; webhookDelivery later finds that app again,
// checks the secret and queues a build for a push to the connected branch. startBuild reaches the
// same QueueBuild without a webhook. deploy reduces an image or a succeeded build to a digest for
// Release, while rollback hands an earlier deployment to GoLive.
bool looksLikeRepo(std::string_view url) {
  return url.starts_with("https://") || url.starts_with("http://") || url.starts_with("git@") ||
         url.starts_with("ssh://");
}

// The digest an image reference stands for: the one it is pinned to, or
// (the sandbox has no registry to ask) one made up from the reference.
std::string digestOf(const std::string& image) {
  // The + 1 skips only the "@", so "app@sha256:ab12" gives "sha256:ab12", the same shape as the
  // made-up digest below.
  if (size_t at = image.find("@sha256:"); at != std::string::npos) return image.substr(at + 1);
  // Depends on the text alone: deploying "app:latest" twice gives the same digest.
  return "sha256:" + SHA256Hex(image);
}

}  // namespace

Result<wire::Build*> QueueBuild(AppRecord& app, const std::string& repo, const std::string& ref, std::string commit,
                                support::Time now) {
  // Made before the list is touched, so a failure here leaves the builds as they were.
  std::string id = TRY(NewUUID());
  // With no commit given, one is derived and cut to 40 hex digits, the length of a git SHA-1. The
  // build's id is part of the input, so two builds of the same repo and ref get different commits.
  if (commit.empty()) commit = SHA256Hex(repo + "@" + ref + "#" + id).substr(0, 40);
  // New builds go in at the front, which is why front() below is the build just queued. The
  // returned pointer points into app.Builds and should be used before that list changes again.
  app.Builds.insert(app.Builds.begin(), wire::Build{.ID = id,
                                                    .Status = "queued",
                                                    .GitRepoURL = repo,
                                                    .GitRef = ref,
                                                    .GitCommit = std::move(commit),
                                                    .ImageDigest = "",
                                                    .Error = "",
                                                    .CreatedAt = now,
                                                    .FinishedAt = std::nullopt});
  KeepNewest(app.Builds, kKeptBuilds, [](const wire::Build& b) { return b.Terminal(); });
  return &app.Builds.front();
}

Result<Reply> connectSource(Call& c) {
  AppRecord& app = *TRY(c.App());
  auto body = TRY(c.Body<wire::ConnectSourceParams>());
  Checks checks;
  checks.Require(!body.Provider.empty(), "provider");
  // An empty provider passes here because Require has dealt with it already; the same pairing is
  // used for repo_url, so a missing field gets one complaint, not two.
  checks.Expect(body.Provider.empty() || body.Provider == "github" || body.Provider == "gitlab", "provider",
                "must be github or gitlab");
  checks.Require(!body.RepoURL.empty(), "repo_url");
  checks.Expect(body.RepoURL.empty() || looksLikeRepo(body.RepoURL), "repo_url",
                "must be an https://, ssh:// or git@ address");
  TRY(checks.Done());

  // Connecting again replaces the connection and issues a new secret.
  wire::Source s{.Provider = body.Provider,
                 .RepoURL = body.RepoURL,
                 .Branch = body.Branch.empty() ? "main" : body.Branch,
                 .AutoDeploy = body.AutoDeploy.value_or(true),
                 .WebhookURL = c.settings.base_url + "/hooks/" + body.Provider + "/" + app.App.ID,
                 .LastDelivery = std::nullopt,
                 .LastEvent = ""};
  // Drawn before anything is stored: if it fails, the previous connection and its secret stay in
  // force.
  std::string secret = "whsec_" + TRY(RandomHex(16));
  app.Source = s;
  app.WebhookSecret = secret;
  // The secret is sent beside the Source, not inside it. getSource answers with the Source alone,
  // so a caller has to keep the secret from this answer.
  return Answer(wire::ConnectedSource{.Source = s,
                                      .Secret = secret,
                                      .Setup = "The webhook URL takes deliveries signed with the secret; a push to " +
                                               s.Branch + " builds it."});
}

Result<Reply> getSource(Call& c) {
  AppRecord& app = *TRY(c.App());
  if (!app.Source) return NotFound(app.App.Slug + " has no connected repository");
  return Answer(*app.Source);
}

Result<Reply> disconnectSource(Call& c) {
  AppRecord& app = *TRY(c.App());
  if (!app.Source) return NotFound(app.App.Slug + " has no connected repository");
  app.Source.reset();
  // Source and secret are set together and cleared together. From here on webhookDelivery answers
  // 404 for this app until connectSource runs again.
  app.WebhookSecret.clear();
  return NoContent();
}

namespace {

// What a push delivery says: the ref pushed and the commit it now points at.
struct Push {
  std::string Ref{};
  std::string After{};
  static constexpr auto kFields =
      support::json::Fields(support::json::Field("ref", &Push::Ref), support::json::Field("after", &Push::After));
};

// The kind of a delivery as the source command shows it: GitHub's event
// name ("push", "ping") as it is, GitLab's "Push Hook" as "push" and
// "Tag Push Hook" as "tag_push".
std::string eventKind(const Request& req) {
  std::string event = req.Header("X-GitHub-Event");
  if (!event.empty()) return event;
  event = support::ToLower(req.Header("X-Gitlab-Event"));
  // Five is the length of " hook". The suffix has to go before spaces become underscores, or it
  // would read "_hook" and no longer match.
  if (event.ends_with(" hook")) event.resize(event.size() - 5);
  std::replace(event.begin(), event.end(), ' ', '_');
  return event;
}

bool commitID(const std::string& s) {
  // Uppercase digits and short hashes fail, and so do forty zeros, git's null object ID. When this
  // is false webhookDelivery passes an empty commit and QueueBuild derives one.
  return s.size() == 40 && s.find_first_not_of("0123456789abcdef") == std::string::npos && s != std::string(40, '0');
}

}  // namespace

Result<Reply> webhookDelivery(Call& c) {
  // The two parameters mirror the end of the WebhookURL built in connectSource: the provider, then
  // the app's ID.
  const std::string& provider = c.params.at(0);
  const std::string& id = c.params.at(1);
  AppRecord* app = nullptr;
  for (OrgRecord& o : c.state.Orgs) {
    for (AppRecord& a : o.Apps) {
      if (a.App.ID == id) app = &a;
    }
  }
  // An unknown app, an app with no connection and a wrong provider in the path all get the same
  // 404. Past this point app->Source is set, which the dereference further down relies on.
  if (app == nullptr || !app->Source || app->Source->Provider != provider) {
    return NotFound("no repository is connected at this address");
  }
  // A delivery shows that it knows the secret the way its provider does
  // it, and only that way: GitHub signs the body (X-Hub-Signature-256) and
  // never sends the secret itself, GitLab sends the secret (X-Gitlab-Token).
  const std::string& secret = app->WebhookSecret;
  bool genuine = false;
  if (provider == "github") {
    std::string signature = c.req.Header("X-Hub-Signature-256");
    // The header carries the "sha256=" prefix, so it is added to the computed value too. The HMAC
    // covers the raw body; hashing a parsed and rewritten one would give another result.
    genuine = !signature.empty() && SameSecret(signature, "sha256=" + HMACSHA256Hex(secret, c.req.body));
  } else {
    std::string token = c.req.Header("X-Gitlab-Token");
    genuine = !token.empty() && SameSecret(token, secret);
  }
  // An empty secret proves nothing, since anyone can compute an HMAC under an empty key, so it
  // fails for both providers.
  genuine = genuine && !secret.empty();
  if (!genuine) {
    return Fail(401, "invalid_signature",
                "the delivery is not signed with this webhook's secret; reconnect for a new one");
  }
  std::string event = eventKind(c.req);
  if (event.empty()) return BadRequest("the delivery names no event: send X-GitHub-Event or X-Gitlab-Event");

  wire::Source& source = *app->Source;
  // Recorded before the event is filtered, so a ping or a push to another branch also shows as the
  // last delivery. A refused signature returns earlier and leaves no trace here.
  source.LastDelivery = c.now;
  source.LastEvent = event;
  if (event != "push") return NoContent();
  Push push = TRY(c.Body<Push>());
  // The ref is compared in full: with branch "main" only "refs/heads/main" builds, while
  // "refs/heads/main2" or "refs/tags/main" is acknowledged with 204.
  if (push.Ref != "refs/heads/" + source.Branch) return NoContent();
  wire::Build& b =
      *TRY(QueueBuild(*app, source.RepoURL, source.Branch, commitID(push.After) ? push.After : "", c.now));
  return Answer(b, 202);
}

Result<Reply> startBuild(Call& c) {
  AppRecord& app = *TRY(c.App());
  auto body = TRY(c.Body<wire::BuildParams>());
  Checks checks;
  checks.Require(!body.GitRepoURL.empty(), "git_repo_url");
  checks.Expect(body.GitRepoURL.empty() || looksLikeRepo(body.GitRepoURL), "git_repo_url",
                "must be an https://, ssh:// or git@ address");
  checks.Require(!body.GitRef.empty(), "git_ref");
  TRY(checks.Done());
  return Answer(*TRY(QueueBuild(app, body.GitRepoURL, body.GitRef, "", c.now)), 201);
}

Result<Reply> listBuilds(Call& c) { return Listing(TRY(c.App())->Builds); }

Result<Reply> deploy(Call& c) {
  AppRecord& app = *TRY(c.App());
  auto body = TRY(c.Body<wire::DeployParams>());
  bool image = body.Image && !body.Image->empty();
  bool build = body.BuildID && !body.BuildID->empty();
  // Equal means both were sent or neither was; an empty string counts as not sent. After this
  // check exactly one is set, so the else branch below can read BuildID.
  if (image == build) {
    return Fail(422, "validation_failed", "validation failed",
                {{"image", image ? "send image or build_id, not both" : "send image or build_id"}});
  }
  std::string digest;
  if (image) {
    digest = digestOf(*body.Image);
  } else {
    const wire::Build* found = nullptr;
    for (const wire::Build& b : app.Builds) {
      if (b.ID == *body.BuildID) found = &b;
    }
    if (found == nullptr) return NotFound("no build " + support::Quote(*body.BuildID) + " of " + app.App.Slug);
    // A build starts with an empty ImageDigest, so one that is still queued has nothing to
    // release.
    if (found->Status != "succeeded") {
      return Conflict("build " + found->ID + " has not succeeded (it is " + found->Status +
                      "); release a build that has");
    }
    digest = found->ImageDigest;
  }
  return Answer(TRY(Release(app, digest, c.now, c.settings)), 201);
}

Result<Reply> listDeployments(Call& c) { return Listing(TRY(c.App())->Deployments); }

Result<Reply> rollback(Call& c) {
  AppRecord& app = *TRY(c.App());
  const std::string& id = c.params.at(2);
  // Checked before the deployment is looked up, so while a release is pending even an unknown id
  // gets this conflict.
  if (!app.ReleaseTaskID.empty()) return Conflict("a release is waiting for its release command; roll back after it");
  for (const wire::Deployment& d : app.Deployments) {
    if (d.ID != id) continue;
    std::string v = "v" + std::to_string(d.Version);
    if (d.Status == "active") return Conflict(v + " is already live");
    // With the active one handled above, only "superseded" passes: a deployment that was live and
    // then replaced.
    if (d.Status != "superseded") return Conflict(v + " never went live (it is " + d.Status + "); pick one that did");
    GoLive(app, id, c.now);
    // Searched again by ID instead of reusing d, so the answer shows the deployment as it stands
    // in the list after GoLive.
    for (const wire::Deployment& live : app.Deployments) {
      if (live.ID == id) return Answer(live);
    }
  }
  return NotFound("no release " + support::Quote(id) + " of " + app.App.Slug);
}

}  // namespace sandbox

// The connected repository, builds, releases and rollback.
#include "sandbox/api.h"
#include "sandbox/keys.h"
#include "support/text.h"

namespace sandbox {
namespace {

bool looksLikeRepo(std::string_view url) {
  return url.starts_with("https://") || url.starts_with("http://") || url.starts_with("git@") ||
         url.starts_with("ssh://");
}

// The digest an image reference stands for: the one it is pinned to, or
// (the sandbox has no registry to ask) one made up from the reference.
std::string digestOf(const std::string& image) {
  if (size_t at = image.find("@sha256:"); at != std::string::npos) return image.substr(at + 1);
  return "sha256:" + SHA256Hex(image);
}

}  // namespace

Result<Reply> connectSource(Call& c) {
  AppRecord& app = *TRY(c.App());
  auto body = TRY(c.Body<wire::ConnectSourceParams>());
  Checks checks;
  checks.Require(!body.Provider.empty(), "provider");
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
  std::string secret = "whsec_" + TRY(RandomHex(16));
  app.Source = s;
  return Answer(wire::ConnectedSource{
      .Source = s,
      .Secret = secret,
      .Setup = "The sandbox receives no webhooks: start builds with 'tarvolin build " + app.App.Slug + "'."});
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
  return NoContent();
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
  std::string id = TRY(NewUUID());
  wire::Build b{.ID = id,
                .Status = "queued",
                .GitRepoURL = body.GitRepoURL,
                .GitRef = body.GitRef,
                .GitCommit = SHA256Hex(body.GitRepoURL + "@" + body.GitRef + "#" + id).substr(0, 40),
                .ImageDigest = "",
                .Error = "",
                .CreatedAt = c.now,
                .FinishedAt = std::nullopt};
  app.Builds.insert(app.Builds.begin(), b);
  return Answer(b, 201);
}

Result<Reply> listBuilds(Call& c) { return Listing(TRY(c.App())->Builds); }

Result<Reply> deploy(Call& c) {
  AppRecord& app = *TRY(c.App());
  auto body = TRY(c.Body<wire::DeployParams>());
  bool image = body.Image && !body.Image->empty();
  bool build = body.BuildID && !body.BuildID->empty();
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
    if (found->Status != "succeeded") {
      return Conflict("build " + found->ID + " has not succeeded (it is " + found->Status + "); release a build that has");
    }
    digest = found->ImageDigest;
  }
  return Answer(TRY(Release(app, digest, c.now, c.settings)), 201);
}

Result<Reply> listDeployments(Call& c) { return Listing(TRY(c.App())->Deployments); }

Result<Reply> rollback(Call& c) {
  AppRecord& app = *TRY(c.App());
  const std::string& id = c.params.at(2);
  if (!app.ReleaseTaskID.empty()) return Conflict("a release is waiting for its release command; roll back after it");
  for (const wire::Deployment& d : app.Deployments) {
    if (d.ID != id) continue;
    std::string v = "v" + std::to_string(d.Version);
    if (d.Status == "active") return Conflict(v + " is already live");
    if (d.Status != "superseded") return Conflict(v + " never went live (it is " + d.Status + "); pick one that did");
    GoLive(app, id, c.now);
    for (const wire::Deployment& live : app.Deployments) {
      if (live.ID == id) return Answer(live);
    }
  }
  return NotFound("no release " + support::Quote(id) + " of " + app.App.Slug);
}

}  // namespace sandbox

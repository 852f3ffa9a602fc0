// The connected repository, builds, releases and rollback, with the real
// client against the sandbox.
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <regex>

#include "fixture.h"
#include "support/encoding.h"

namespace sandbox {
namespace {

// Each test starts signed in, with an app named web that has no repository, no builds and no
// releases.
class Delivery : public SandboxTest {
 protected:
  void SetUp() override {
    SandboxTest::SetUp();
    SignIn();
    Ok({"app", "create", "web"});
  }

  // The id of the newest build.
  std::string LatestBuild() {
    std::smatch m;
    std::string json = Ok({"builds", "web", "--json"});
    // Takes the first id in the listing, so it relies on builds being listed newest first; with no
    // build the result is empty. The delimiter re is needed because the pattern itself holds a
    // parenthesis followed by a quote.
    return std::regex_search(json, m, std::regex(R"re("id": "([^"]+)")re")) ? m[1].str() : "";
  }
};

TEST_F(Delivery, ConnectBuildReleaseAndRollBack) {
  EXPECT_EQ(Ok({"source", "web"}), "web has no connected repository. Connect one: tarvolin connect web <repo-url>\n");
  Fails({"build", "web"}, "error: web has no connected repository; run: tarvolin connect web <repo-url>\n");
  // An address without a scheme is refused, even though it names a host and a path.
  Fails({"connect", "web", "github.com/acme/web"},
        "error: validation failed: repo_url must be an https://, ssh:// or git@ address\n");

  // Auto-deploy is off so that the build below releases nothing by itself; with it on, the
  // explicit deploy would not be the one that makes v1. Masked replaces ids, secrets and other
  // values that differ from run to run.
  EXPECT_EQ(Masked(Ok({"connect", "web", "https://github.com/acme/web.git", "--no-auto-deploy"})),
            "Connected web to https://github.com/acme/web.git (branch main).\n\n"
            "Add this webhook to the repository:\n\n"
            "  URL  " +
                URL() +
                "/hooks/github/app_<id>\n"
                "  Secret  whsec_<secret>\n"
                "  Events  push only\n"
                "  Format  application/json\n\n"
                "The secret is shown once and cannot be retrieved again.\n"
                "Reconnect to issue a new one if it is lost.\n");
  EXPECT_EQ(Masked(Ok({"source", "web"})),
            "web\n"
            "  repository  https://github.com/acme/web.git\n"
            "  branch  main\n"
            "  auto-deploy  false\n"
            "  webhook  " +
                URL() +
                "/hooks/github/app_<id>\n"
                "  last push  never — if you have pushed, check the webhook's delivery log\n");

  // Statuses come every two seconds: the build may already be past one.
  std::string built = Masked(Ok({"build", "web", "--wait"}));
  // Both progress lines are optional. A build already under way at the first look prints building
  // and then succeeded, and one that is quicker still prints succeeded alone.
  static const std::regex kBuilt(
      "Queued a build of https://github\\.com/acme/web\\.git@main \\(<id>…\\)\\.\n"
      "(  queued\n)?(  building\n)?  succeeded\n\n"
      "Built sha256:<digest>\n"
      "Release it: tarvolin deploy web --build <uuid>\n");
  EXPECT_TRUE(std::regex_match(built, kBuilt)) << built;
  // The table shows shortened ids, so the full one that deploy is given comes from the JSON.
  std::string build = LatestBuild();
  EXPECT_EQ(Masked(Ok({"builds", "web"})), "BUILD  STATUS  REF  CREATED\n<id>…  succeeded  main  <time>\n");

  EXPECT_EQ(Ok({"deploy", "web", "--build", build}), "Released v1 of web.\n");
  Fails({"deploy", "web", "--build", "no-such-build"}, "error: no build \"no-such-build\" of web\n");
  Fails({"deploy", "web"}, "error: pass --image REF (digest-pinned) or --build ID\n");
  // A SHA-256 digest is 32 bytes, so the pinned reference needs 64 hex digits.
  std::string pinned = "registry.example/web@sha256:" + std::string(64, 'a');
  EXPECT_EQ(Ok({"deploy", "web", "--image", pinned}), "Released v2 of web.\n");
  EXPECT_EQ(Masked(Ok({"releases", "web"})),
            "VERSION  STATUS  IMAGE  CREATED  ID\n"
            "v2  active  sha256:<d>…  <time>  <id>…\n"
            "v1  superseded  sha256:<d>…  <time>  <id>…\n");

  // A pinned image is released at its own digest.
  std::string json = Ok({"releases", "web", "--json"});
  EXPECT_NE(json.find(R"("image_digest": "sha256:)" + std::string(64, 'a') + "\""), std::string::npos) << json;
  std::smatch m;
  // The id wanted is the one directly before version 1; the whitespace class spans the line break
  // and indentation between the two fields. A version 10 would match too, but there are just two
  // releases here.
  ASSERT_TRUE(std::regex_search(json, m, std::regex(R"re("id": "([^"]+)",\s+"version": 1)re"))) << json;
  // Rolling back makes the old release active again and creates no v3: the listing below still has
  // two rows, with their statuses swapped.
  EXPECT_EQ(Ok({"rollback", "web", m[1].str()}), "web is back on v1.\n");
  EXPECT_EQ(Masked(Ok({"releases", "web"})),
            "VERSION  STATUS  IMAGE  CREATED  ID\n"
            "v2  superseded  sha256:<d>…  <time>  <id>…\n"
            "v1  active  sha256:<d>…  <time>  <id>…\n");
  Fails({"rollback", "web", m[1].str()}, "error: v1 is already live\n");

  EXPECT_EQ(Ok({"disconnect", "web"}), "Disconnected web. Its webhook URL no longer accepts deliveries.\n");
  // The second attempt finds nothing connected, which shows that the first one took effect.
  Fails({"disconnect", "web"}, "error: web has no connected repository\n");
}

TEST_F(Delivery, ARepositoryThatAsksForFailureFails) {
  // The word fail in the URL is what makes the sandbox fail the build, so the repository name must
  // keep it.
  Ok({"connect", "web", "https://gitlab.example/acme/fail-on-purpose.git", "--branch", "develop"});
  EXPECT_NE(Ok({"source", "web", "--json"}).find(R"("provider": "gitlab")"), std::string::npos);
  // Because of --wait, the outcome of the build becomes the exit status of the command. A plain
  // build would return once it was queued.
  testlib::RunResult r = Run({"build", "web", "--wait"});
  EXPECT_EQ(r.status, 1);
  static const std::regex kFailed(
      "Queued a build of https://gitlab\\.example/acme/fail-on-purpose\\.git@develop \\(<id>…\\)\\.\n"
      "(  queued\n)?(  building\n)?  failed\n");
  EXPECT_TRUE(std::regex_match(Masked(r.out), kFailed)) << r.out;
  EXPECT_EQ(r.err,
            "\nstep 3 of 4 (compile) exited with status 2: the sandbox fails every build of a repository whose URL "
            "holds \"fail\"\nerror: the build failed\n");
  std::string failed = LatestBuild();
  // A failed build keeps its id and can be named, but it cannot be released.
  Fails({"deploy", "web", "--build", failed},
        "error: build " + failed + " has not succeeded (it is failed); release a build that has\n");
}

TEST_F(Delivery, TheWebhookTakesSignedDeliveries) {
  // Where each app's deliveries go, and the secret they are signed with.
  struct Hook {
    std::string path, secret;
  };
  auto connect = [&](const std::vector<std::string>& args) {
    std::smatch m;
    std::string connected = Ok(args);
    // EXPECT and not ASSERT, because ASSERT returns without a value and this lambda has to return
    // a Hook.
    EXPECT_TRUE(std::regex_search(connected, m, std::regex("URL +(\\S+)\n  Secret +(\\S+)\n"))) << connected;
    // The printed address starts with the server's URL. That part is cut off, since the HTTP
    // client is given paths such as /hooks/github/app_...
    return Hook{m[1].str().substr(URL().size()), m[2].str()};
  };
  Ok({"app", "create", "lab"});
  const Hook github = connect({"connect", "web", "https://github.com/acme/web.git", "--no-auto-deploy"});
  const Hook gitlab = connect({"connect", "lab", "https://gitlab.example/acme/lab.git", "--no-auto-deploy"});
  const std::string secret = github.secret;
  // What GitHub sends: the body signed with the secret (HMAC-SHA256).
  auto signature = [](const std::string& key, const std::string& body) {
    // The buffer fits any digest OpenSSL has. HMAC sets len to the size really written, 32 for
    // SHA-256, so the header value is sha256= and 64 hex digits.
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(body.data()),
         body.size(), md, &len);
    return "sha256=" + support::HexEncode({reinterpret_cast<const char*>(md), len});
  };
  // The ref names main, the branch a connection gets when none is given. The 40 letters c are the
  // commit that the build must carry at the end of the test.
  const std::string push =
      R"({"ref":"refs/heads/main","after":")" + std::string(40, 'c') + R"(","commits":[{"id":"c"}]})";
  const std::string elsewhere = R"({"ref":"refs/heads/feature"})";

  struct Case {
    const char* what;
    // A reference, not a copy: the loop below compares its address with that of github to tell
    // which app a case belongs to.
    const Hook& hook;
    httplib::Headers headers;
    std::string body;
    int status;
  };
  // The order matters. After each 401 the loop checks that the app has still seen no push, and an
  // accepted delivery counts as a push, so the refused cases have to stand before the accepted
  // ones.
  const Case cases[] = {
      {"unsigned", github, {{"X-GitHub-Event", "push"}}, push, 401},
      {"signed with another secret",
       github,
       {{"X-GitHub-Event", "push"}, {"X-Hub-Signature-256", signature("whsec_0", push)}},
       push,
       401},
      // GitHub never sends the secret itself: a hook of GitHub's does not take it.
      {"GitLab's token to GitHub's hook", github, {{"X-GitHub-Event", "push"}, {"X-Gitlab-Token", secret}}, push, 401},
      {"GitLab's token, too long",
       gitlab,
       {{"X-Gitlab-Event", "Push Hook"}, {"X-Gitlab-Token", gitlab.secret + "0"}},
       push,
       401},
      {"GitLab's token, a prefix of it",
       gitlab,
       {{"X-Gitlab-Event", "Push Hook"}, {"X-Gitlab-Token", gitlab.secret.substr(0, 1)}},
       push,
       401},
      {"GitHub's signature to GitLab's hook",
       gitlab,
       {{"X-Gitlab-Event", "Push Hook"}, {"X-Hub-Signature-256", signature(gitlab.secret, push)}},
       push,
       401},
      {"signed, naming no event", github, {{"X-Hub-Signature-256", signature(secret, push)}}, push, 400},
      // GitHub can send a delivery as a form: webhooks take any content type.
      {"a ping sent as a form",
       github,
       {{"X-GitHub-Event", "ping"},
        {"X-Hub-Signature-256", signature(secret, "payload=%7B%7D")},
        {"Content-Type", "application/x-www-form-urlencoded"}},
       "payload=%7B%7D",
       204},
      {"a push to the branch",
       github,
       {{"X-GitHub-Event", "push"}, {"X-Hub-Signature-256", signature(secret, push)}},
       push,
       202},
      {"GitLab's push elsewhere",
       gitlab,
       {{"X-Gitlab-Event", "Push Hook"}, {"X-Gitlab-Token", gitlab.secret}},
       elsewhere,
       204},
  };
  for (const Case& c : cases) {
    // The form case brings its own Content-Type among its headers. The argument is left empty
    // there, so that the request does not get a second one.
    auto r = HTTP().Post(c.hook.path.c_str(), c.headers, c.body,
                         c.headers.count("Content-Type") != 0 ? "" : "application/json");
    ASSERT_TRUE(r) << c.what;
    EXPECT_EQ(r->status, c.status) << c.what << ": " << r->body;
    if (c.status == 401) {
      // This output is not masked, so the column padding is still there: four spaces, where the
      // masked text elsewhere has two.
      EXPECT_NE(Ok({"source", &c.hook == &github ? "web" : "lab"}).find("last push    never"), std::string::npos)
          << c.what;
    }
  }
  // Each genuine delivery is the last push; only the push to the branch built.
  for (const char* app : {"web", "lab"}) {
    // lab has had just a push to another branch, which was answered 204 and built nothing, yet it
    // counts as the last push.
    EXPECT_TRUE(std::regex_search(Masked(Ok({"source", app})), std::regex("  last push  <date> \\(push\\)\n$")))
        << app;
  }
  std::string builds = Ok({"builds", "web", "--json"});
  // Each build is one JSON object, so a single opening brace means a single build. The ping and
  // the refused pushes queued none.
  EXPECT_EQ(std::count(builds.begin(), builds.end(), '{'), 1) << builds;
  EXPECT_NE(builds.find(R"("git_commit": ")" + std::string(40, 'c') + "\""), std::string::npos) << builds;

  // Once disconnected, the address takes nothing.
  Ok({"disconnect", "web"});
  // The same path, body and signature were answered 202 above, so the 404 comes from the
  // disconnection alone.
  auto gone =
      HTTP().Post(github.path.c_str(), {{"X-GitHub-Event", "push"}, {"X-Hub-Signature-256", signature(secret, push)}},
                  push, "application/json");
  ASSERT_TRUE(gone);
  EXPECT_EQ(gone->status, 404);
}

TEST_F(Delivery, AutoDeployReleasesWhatBuilds) {
  // Without --no-auto-deploy the connection has auto-deploy on. This is also the git@ form of
  // address.
  Ok({"connect", "web", "git@github.com:acme/web.git"});
  // The branch given here overrides the connected one for this build, and shows up as its ref in
  // the listing below.
  testlib::RunResult r = Run({"build", "web", "--wait", "--branch", "release-2"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Auto-deploy is on, so this is being released now: tarvolin releases web\n"), std::string::npos)
      << r.out;
  // No deploy was run in this test, so v1 can only come from the build that succeeded.
  EXPECT_EQ(Masked(Ok({"releases", "web"})),
            "VERSION  STATUS  IMAGE  CREATED  ID\nv1  active  sha256:<d>…  <time>  <id>…\n");
  EXPECT_EQ(Masked(Ok({"builds", "web"})), "BUILD  STATUS  REF  CREATED\n<id>…  succeeded  release-2  <time>\n");
}

}  // namespace
}  // namespace sandbox

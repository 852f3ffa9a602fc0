// The template catalog and installs: each template becomes one or more apps,
// released (or built) at once.
#include "sandbox/api.h"
#include "sandbox/keys.h"
#include "support/text.h"

namespace sandbox {
namespace {

constexpr char kPrefix[] = "$$cap_";

// A question of a template: its variable (without the prefix), whether an
// answer is needed, and a text for it when not.
struct Question {
  const char* name;
  bool required;
  const char* fallback;
};

struct Recipe {
  const char* slug;
  std::vector<Question> questions;
};

// The list is built on the first call and lives until the program ends, so the pointers recipe()
// hands out stay valid. A slug needs an entry both here and in Templates(): installTemplate
// answers not found when either is missing.
const std::vector<Recipe>& recipes() {
  static const std::vector<Recipe> r = {
      {"hello", {}},
      {"notes", {{"admin_password", true, ""}, {"site_title", false, "Notes"}}},
      {"static-site", {{"repo_url", true, ""}}},
  };
  return r;
}

const Recipe* recipe(std::string_view slug) {
  for (const Recipe& r : recipes()) {
    if (r.slug == slug) return &r;
  }
  return nullptr;
}

}  // namespace

Result<Reply> catalog(Call&) { return Listing(Templates()); }

Result<Reply> installTemplate(Call& c) {
  OrgRecord& org = *TRY(c.Org());
  const std::string& slug = c.params.at(1);
  const wire::Template* tmpl = nullptr;
  for (const wire::Template& t : Templates()) {
    if (t.Slug == slug) tmpl = &t;
  }
  const Recipe* r = recipe(slug);
  if (tmpl == nullptr || r == nullptr)
    return NotFound("no template called " + support::Quote(slug) + "; see: tarvolin catalog");
  auto body = TRY(c.Body<wire::InstallTemplateParams>());

  // The answers, by question.
  std::map<std::string, std::string> answers;
  Checks checks;
  for (const auto& [key, value] : body.Values) {
    // Keys are taken with or without the prefix: "$$cap_site_title" and "site_title" both become
    // "site_title". The string_view measures 6 characters; sizeof would count the closing NUL as
    // well.
    std::string name = key.starts_with(kPrefix) ? key.substr(std::string_view(kPrefix).size()) : key;
    bool known = false;
    for (const Question& q : r->questions) known = known || q.name == name;
    checks.Expect(known, key, "is not a question of " + slug);
    answers[name] = value;
  }
  for (const Question& q : r->questions) {
    // The fallback fills in only for a key that was left out. A site_title sent as "" stays empty.
    if (answers.count(q.name) == 0 && !q.required) answers[q.name] = q.fallback;
    // For a missing required answer, operator[] adds an empty entry, so a missing and an empty
    // answer fail alike.
    checks.Expect(!q.required || !answers[q.name].empty(), std::string(kPrefix) + q.name, "is required");
  }
  // notes is the one template that makes two apps: with the slug "blog" it needs both "blog" and
  // "blog-db" to be free, and the checks below look at both before either is added.
  bool two = slug == "notes";
  std::string db = body.Slug + "-db";
  checks.Require(!body.Slug.empty(), "slug");
  // The empty case passes here because the line above already reports it; one mistake gives one
  // message.
  checks.Expect(body.Slug.empty() || ValidName(body.Slug), "slug", kNameRule);
  checks.Expect(FindApp(org, body.Slug) == nullptr, "slug", "is taken");
  checks.Expect(!two || FindApp(org, db) == nullptr, "slug", "is taken: " + db + " already exists");
  if (slug == "static-site") {
    const std::string& repo = answers["repo_url"];
    checks.Expect(repo.empty() || repo.starts_with("https://"), std::string(kPrefix) + "repo_url",
                  "must be an https:// address");
  }
  // All answers and names are checked before the first app is added, so a refused request leaves
  // the organization as it was.
  TRY(checks.Done());

  wire::Installed out;
  out.Services.MarkPresent();
  // A made-up digest: the hash of the image reference, so each install of a template releases the
  // same one.
  std::string digest = "sha256:" + SHA256Hex(tmpl->Image);
  auto add = [&](const std::string& app_slug, int64_t port, bool exposed) -> Result<AppRecord*> {
    AppRecord* app = TRY(
        AddApp(org, {.Slug = app_slug, .Name = tmpl->Name, .ContainerPort = port, .CPUMillicores = 0, .MemoryMiB = 0},
               c.now));
    if (!exposed) app->HTTP.Access = "private";
    return app;
  };

  // This template has no image to release. It queues a build and returns early, reporting the app
  // as building and not deployed; the digest above goes unused.
  if (slug == "static-site") {
    AppRecord* app = TRY(add(body.Slug, 8080, true));
    const std::string& repo = answers["repo_url"];
    app->Source = wire::Source{.Provider = repo.find("gitlab") != std::string::npos ? "gitlab" : "github",
                               .RepoURL = repo,
                               .Branch = "main",
                               .AutoDeploy = true,
                               .WebhookURL = c.settings.base_url + "/hooks/github/" + app->App.ID,
                               .LastDelivery = std::nullopt,
                               .LastEvent = ""};
    // The empty commit makes QueueBuild invent one.
    TRY(QueueBuild(*app, repo, "main", "", c.now));
    out.Services.push_back({.App = app->App, .Exposed = true, .Deployed = false, .Building = true});
    out.Instructions =
        "The first build has started; the site goes live when it succeeds: tarvolin builds " + body.Slug;
    return Answer(out, 201);
  }

  // The database app is set up and released in full before the site's app is added, and its
  // pointer is not used after that.
  if (two) {
    AppRecord* database = TRY(add(db, 5432, false));
    database->Env["POSTGRES_PASSWORD"] = {.Value = TRY(RandomHex(12)), .Secret = true};
    TRY(Release(*database, "sha256:" + SHA256Hex("registry.sandbox.test/samples/postgres:16"), c.now, c.settings));
  }
  AppRecord* app = TRY(add(body.Slug, 8080, true));
  if (two) {
    app->Env["SITE_TITLE"] = {.Value = answers["site_title"], .Secret = false};
    app->Env["ADMIN_PASSWORD"] = {.Value = answers["admin_password"], .Secret = true};
    app->Env["DATABASE_URL"] = {.Value = "postgres://notes@" + db + ".internal:5432/notes", .Secret = true};
  }
  // The variables are set before the release, here and for the database.
  TRY(Release(*app, digest, c.now, c.settings));
  // The apps are added one after the other: read them back for the answer.
  for (const std::string& s : two ? std::vector<std::string>{body.Slug, db} : std::vector<std::string>{body.Slug}) {
    AppRecord* a = FindApp(org, s);
    // Exposure is read back from the access setting that add() made private for the database, so
    // the answer reports what is stored.
    bool exposed = a->HTTP.Access != "private";
    out.Services.push_back({.App = a->App, .Exposed = exposed, .Deployed = true, .Building = false});
  }
  if (two) {
    out.Instructions = "Sign in at https://" + app->App.Hostname + "/admin as admin, with the password you gave. " +
                       db + " is reached only from inside " + org.Org.Slug + ", as " + db + ".internal.";
  }
  return Answer(out, 201);
}

}  // namespace sandbox

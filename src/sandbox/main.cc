// tarvolin-sandbox: serves the platform's API from memory, for trying the
// client. Prints where it listens and how to sign in, then serves until
// SIGINT or SIGTERM.
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "sandbox/server.h"
#include "sandbox/totp.h"
#include "support/context.h"
#include "support/text.h"

namespace {

// Turns the command line into sandbox::Options and takes one Server through Open, Start and Stop.
// Errors from parsing and from running end up in one Result, so main reports both in the same
// place on stderr and exits with 1; help and a normal stop exit with 0. The help text is itself a
// printf format: its one %s and six %zu must match, in order, the arguments main passes, and a
// literal percent sign in it would have to be doubled.
constexpr char kHelp[] =
    "tarvolin-sandbox — a sandbox for trying the tarvolin client, not the platform.\n"
    "\n"
    "It answers the platform's API from memory on this machine, with two demo\n"
    "accounts, so that every tarvolin command has something to talk to. Builds,\n"
    "tasks and releases are played out, never carried out: no command is run, no\n"
    "image is built and nothing is deployed.\n"
    "\n"
    "Usage: tarvolin-sandbox [--listen HOST:PORT] [--state FILE] [--allow-remote]\n"
    "\n"
    "  --listen HOST:PORT  where to listen (default %s; port 0 picks a free one)\n"
    "  --state FILE        keep the state in FILE as JSON: read at start, saved after\n"
    "                      every change (a missing file starts a fresh sandbox); a\n"
    "                      change that cannot be saved is undone and refused. One\n"
    "                      sandbox at a time: FILE.lock holds its lock while it runs\n"
    "  --allow-remote      let other machines connect: needed to listen beyond this\n"
    "                      machine (0.0.0.0, a network address), and the demo accounts\n"
    "                      then get fresh passwords, shown at start (sessions begun\n"
    "                      with the old ones end)\n"
    "  -h, --help          show this text\n"
    "\n"
    "What it plays out:\n"
    "  builds    succeed a few seconds after they start, but every build of a\n"
    "            repository whose URL holds \"fail\" fails at its compile step\n"
    "  tasks     echo, true, false, exit N and sleep N behave as their names say;\n"
    "            any other command succeeds without running\n"
    "  prod*     deleting an app whose slug starts with \"prod\" waits for an owner\n"
    "            of its organization, who accepts it (ID from the error message,\n"
    "            TOKEN from the owner's tarvolin configuration file) with\n"
    "              curl -X POST -H 'Authorization: Bearer TOKEN' URL/v1/approvals/ID/accept\n"
    "  webhooks  the webhook URL of a connected repository takes deliveries signed\n"
    "            with its secret (from GitHub X-Hub-Signature-256, from GitLab the\n"
    "            secret itself in X-Gitlab-Token); a push to the connected branch\n"
    "            builds it, for a repository on GitLab with:\n"
    "              curl -H 'X-Gitlab-Token: SECRET' -H 'X-Gitlab-Event: Push Hook' \\\n"
    "                -d '{\"ref\":\"refs/heads/main\"}' WEBHOOK_URL\n"
    "\n"
    "What it keeps: per account the %zu newest sign-ins (each lasts 30 days); per\n"
    "app the %zu newest finished tasks, %zu finished builds, %zu releases beside\n"
    "the live one and %zu scaling events. Older ones are dropped; work still\n"
    "going is kept. At most %zu logs and task outputs stream at once.\n";

struct Args {
  sandbox::Options options;
  bool help = false;
};

// Reads the words from left to right; a repeated option keeps its last value. The first bad word
// ends parsing with an error, even after --help. Values are not checked here: Server::Open parses
// the address, and an empty state path means memory only.
support::Result<Args> parseArgs(const std::vector<std::string_view>& words) {
  Args a;
  for (size_t i = 0; i < words.size(); i++) {
    std::string_view w = words[i];
    if (w == "-h" || w == "--help" || w == "help") {
      a.help = true;
      continue;
    }
    if (w == "--allow-remote") {
      a.options.allow_remote = true;
      continue;
    }
    // Without a "=", find gives npos and the name is the whole word, which the size comparison
    // below relies on. Only the first "=" splits: "--state=a=b" gives the value "a=b".
    // "--allow-remote=1" is refused as unknown, since that flag is compared as a whole word.
    std::string_view name = w.substr(0, w.find('='));
    if (name != "--listen" && name != "--state") {
      return support::Errorf("unknown option %s; see: tarvolin-sandbox --help", support::Quote(w).c_str());
    }
    std::string value;
    if (name.size() < w.size()) {
      value = w.substr(name.size() + 1);
    } else if (i + 1 < words.size()) {
      // The next word is taken whatever it looks like, so "--state --help" names a file "--help".
      // Advancing i keeps the loop from reading the value again as an option.
      value = words[++i];
    } else {
      return support::Errorf("%s needs a value", std::string(name).c_str());
    }
    (name == "--listen" ? a.options.listen : a.options.state_path) = value;
  }
  return a;
}

// Needs a server that Open has bound: with port 0, the URL carries the port actually obtained.
void banner(const sandbox::Server& server, const sandbox::Options& options) {
  std::string url = server.URL();
  std::printf(
      "tarvolin-sandbox — a sandbox for trying the tarvolin client, not the platform:\n"
      "nothing is built, run or deployed here; it only answers as an installation would.\n\n");
  std::printf("  API URL          %s\n", url.c_str());
  if (options.state_path.empty()) {
    std::printf("  state            in memory; gone when the sandbox stops\n");
  } else {
    std::printf("  state            %s, saved after every change\n", options.state_path.c_str());
  }
  for (const sandbox::DemoAccount& a : server.Accounts()) {
    std::printf("  account          %s  password: %s\n", a.Email.c_str(), a.Password.c_str());
  }
  for (const sandbox::DemoAccount& a : server.Accounts()) {
    if (a.TOTPSecret.empty()) continue;
    // Computed at the moment of printing, as a TOTP code soon goes stale; the secret printed
    // beside it yields later ones. A failure shows "?" rather than ending the start.
    auto code = sandbox::TOTPCode(a.TOTPSecret, support::Now().unix_seconds);
    std::printf("  second factor    %s for %s (code now: %s)\n", a.TOTPSecret.c_str(), a.Email.c_str(),
                code ? code->c_str() : "?");
  }
  std::printf("  enrolment token  %s (for attach-node --token; one use, valid for a day)\n",
              server.EnrollmentToken().c_str());
  if (options.allow_remote) {
    std::printf(
        "\nOther machines may connect: the passwords above are fresh, and anyone who has\n"
        "them can sign in.\n");
  }
  std::printf("\nSign in with: tarvolin login --api-url %s\nStop the sandbox with Ctrl-C.\n", url.c_str());
  // Stdout is fully buffered when it goes to a pipe or file, and the process now blocks until a
  // signal; without the flush, a script waiting for the URL would see nothing.
  std::fflush(stdout);
}

support::Result<void> run(const Args& args) {
  // Declared before the server, so it is in place before the server's threads start and is
  // destroyed after the server.
  support::SignalScope signals;
  auto server = TRY(sandbox::Server::Open(args.options));
  TRY(server->Start());
  banner(*server, args.options);
  signals.context().WaitFd(-1, 0, std::nullopt);
  // Returns after open streams had up to two seconds to end and the accepting thread was joined,
  // so "Stopped." comes last.
  server->Stop();
  std::printf("Stopped.\n");
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string_view> words(argv + 1, argv + argc);
  auto args = parseArgs(words);
  // Handled before Server::Open, so help needs neither a free port nor the state file's lock.
  if (args && args->help) {
    std::printf(kHelp, sandbox::kDefaultListen, sandbox::kSessionsPerAccount, sandbox::kKeptTasks,
                sandbox::kKeptBuilds, sandbox::kKeptReleases, sandbox::kKeptEvents, sandbox::kMaxStreams);
    return 0;
  }
  auto r = args ? run(*args) : support::Result<void>(args.error());
  if (!r) {
    std::fprintf(stderr, "tarvolin-sandbox: %s\n", r.error().Message().c_str());
    return 1;
  }
  return 0;
}

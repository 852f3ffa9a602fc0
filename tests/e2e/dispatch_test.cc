// The binary's entry: help, unknown words, global options anywhere, and the
// configuration errors that stop every command but help.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <sstream>

#include "testlib/cli_fixture.h"

namespace {


using testlib::RunOptions;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream ss(text);
  for (std::string line; std::getline(ss, line);) lines.push_back(line);
  return lines;
}

// Code points before the byte offset (the em dash is one).
size_t Column(const std::string& line, size_t byte) {
  size_t n = 0;
  for (size_t i = 0; i < byte; i++) n += (static_cast<unsigned char>(line[i]) & 0xC0) != 0x80;
  return n;
}

TEST(Help, WordsThatPrintIt) {
  testlib::TempDir dir;
  RunOptions opts{.config = dir.File("c.json")};
  for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
           {}, {"help"}, {"-h"}, {"--help"}, {"help", "whatever"}, {"--org", "acme"}, {"--json", "help"}}) {
    SCOPED_TRACE(args.empty() ? "(none)" : args[0]);
    auto r = testlib::Run(args, opts);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.rfind("tarvolin — deploy and run apps on a Tarvolin installation.\n\n", 0), 0u);
    EXPECT_TRUE(r.out.ends_with("\n\nThe API URL and token live in " + dir.File("c.json") + ".\n")) << r.out;
  }
}

// Output that cannot be written fails the command, though all before it
// went well: the last of it leaves only when the program ends.
TEST(Help, AFailedWriteOfTheOutputFailsTheCommand) {
  testlib::TempDir dir;
  const std::string err = dir.File("err");
  const std::string cmd = std::string("'") + TARVOLIN_BINARY + "' help >/dev/full 2>'" + err + "'";
  int status = std::system(cmd.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(testlib::ReadFile(err), "error: write /dev/stdout: no space left on device\n");
}

TEST(Help, LayoutKeepsItsColumns) {
  auto r = testlib::Run({"help"});
  ASSERT_EQ(r.status, 0);
  auto lines = Lines(r.out);
  bool in_globals = false;
  int described = 0;
  for (const auto& line : lines) {
    SCOPED_TRACE(line);
    if (line == "Global flags:") in_globals = true;
    if (line.rfind("  tarvolin ", 0) == 0) {
      // A description starts at column 38, after padding of at least one space.
      size_t gap = line.find("   ", 2);
      if (gap == std::string::npos) continue;  // a synopsis that stands alone
      size_t desc = line.find_first_not_of(' ', gap);
      EXPECT_EQ(Column(line, desc), 37u);
      described++;
    } else if (in_globals && line.rfind("  --", 0) == 0) {
      EXPECT_EQ(line.find_first_not_of(' ', line.find("  ", 2)), 16u);
    } else if (!line.empty() && line[0] == ' ') {
      // Continuations: six spaces for options, 37 for descriptions.
      size_t lead = line.find_first_not_of(' ');
      EXPECT_TRUE(lead == 6 || lead == 37) << lead;
    }
  }
  EXPECT_GT(described, 30);
  EXPECT_NE(r.out.find("\nRun on a machine rather than against an account:\n"
                       "  tarvolin attach-node --token TOKEN --api URL --address ADDR --cpu N --memory N\n"),
            std::string::npos);
  EXPECT_NE(r.out.find("'tarvolin attach-node --help'"), std::string::npos);
  EXPECT_NE(r.out.find("\nGlobal flags:\n  --org SLUG    act in this organisation"), std::string::npos);
  EXPECT_NE(r.out.find("\n  --json        print raw JSON instead of a table\n\n"), std::string::npos);
  EXPECT_NE(r.out.find("\n  tarvolin app start|stop|restart APP\n"), std::string::npos);
}

// Commands that send nothing load neither libcurl nor libcrypto, and
// nothing but a token in the keyring loads libsecret (each is opened when
// first needed): the dynamic loader's own account of the files it loads
// (LD_DEBUG=files) names none of them. A request names the first two, and
// a file whose token is in the keyring the third, which shows that the
// account is there to read.
TEST(Help, LoadsNeitherLibcurlNorLibcrypto) {
  testlib::TempDir dir;
  testlib::WriteFile(dir.File("c.json"), R"({"api_url":"http://127.0.0.1:1","token":"t","org":"acme"})");
  RunOptions opts{.config = dir.File("c.json"), .env = {{"LD_DEBUG", "files"}}};
  for (std::vector<std::string> args :
       std::vector<std::vector<std::string>>{{"help"}, {"bogus"}, {"logs"}, {"attach-node", "--help"}, {"token"}}) {
    SCOPED_TRACE(args[0]);
    auto r = testlib::Run(args, opts);
    EXPECT_NE(r.err.find("file=libc.so.6"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("libcurl"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("libcrypto"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("libsecret"), std::string::npos) << r.err;
  }
  // A request with the token in the file, whatever TARVOLIN_CREDENTIALS says.
  for (const char* credentials : {"", "keyring"}) {
    SCOPED_TRACE(credentials);
    RunOptions o = opts;
    o.env["TARVOLIN_CREDENTIALS"] = credentials;
    auto r = testlib::Run({"apps"}, o);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("file=libcurl.so.4"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("file=libcrypto.so.3"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("libsecret"), std::string::npos) << r.err;
  }
  // The token in the keyring (which, without a session bus, does not answer).
  testlib::WriteFile(
      dir.File("c.json"),
      R"({"api_url":"http://127.0.0.1:1","org":"acme","credentials":"keyring","email":"ada@example.com"})");
  auto r = testlib::Run({"apps"}, opts);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("file=libsecret-1.so.0"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("error: reading the token from the keyring: no D-Bus session bus: "), std::string::npos)
      << r.err;
}

TEST(Help, ConfigDirectoryUnknownLeavesThePathEmpty) {
  auto r = testlib::Run({}, {.env = {{"TARVOLIN_CONFIG", std::nullopt}, {"HOME", std::nullopt}}});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.out.ends_with("\nThe API URL and token live in .\n"));

  r = testlib::Run({"apps"}, {.env = {{"TARVOLIN_CONFIG", std::nullopt}, {"HOME", std::nullopt}}});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "error: locating the user configuration directory: neither $XDG_CONFIG_HOME nor $HOME are defined\n");
  EXPECT_EQ(r.out, "");
}

class Dispatch : public testlib::CLITest {};

TEST_F(Dispatch, UnknownWordsAreQuoted) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{"Apps"}, "error: unknown command \"Apps\"; run 'tarvolin help'\n"},
      {{"--version"}, "error: unknown command \"--version\"; run 'tarvolin help'\n"},
      {{"--json", "frob\tx\x1b"}, "error: unknown command \"frob\\tx\\x1b\"; run 'tarvolin help'\n"},
      {{"usage\xff"}, "error: unknown command \"usage\\xff\"; run 'tarvolin help'\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    ExpectFailure(Run(c.args), c.err);
  }
}

// A write that fails part-way (output past the stream's buffer meets a
// full disk long before the end) fails the command as a failed last flush
// does; so does a note on standard error that could not be written.
TEST_F(Dispatch, AFailedWriteOnEitherStreamFailsTheCommand) {
  std::string apps;
  for (int i = 0; i < 300; i++)
    apps += std::string(i == 0 ? "" : ",") + R"({"slug":"app-)" + std::to_string(i) + R"("})";
  api_.OnJSON("GET", "/v1/orgs/acme/apps", 200, R"({"items":[)" + apps + "]}");
  api_.OnJSON("POST", "/v1/orgs/acme/apps/web/tasks", 201, R"({"id":"tsk_0123456789abcdef","status":"queued"})");
  struct Case {
    std::vector<std::string> args;
    bool full_stdout;  // else standard error is the full one
    std::string err;
  };
  const Case cases[] = {
      // The failed write is long past: what is known at the end is only that the stream failed.
      {{"apps", "--json"}, true, "error: write /dev/stdout: input/output error\n"},
      {{"run", "web", "--no-wait", "--", "true"}, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    RunOptions opts = Signed();
    (c.full_stdout ? opts.stdout_file : opts.stderr_file) = "/dev/full";
    auto r = testlib::Run(c.args, opts);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
}

// A request for help never changes anything: a command that sends a change
// or writes a file prints its usage line for "--help" or "-h" anywhere
// among its words before a "--", sends nothing and succeeds.
TEST_F(Dispatch, HelpForACommandThatChangesSomethingChangesNothing) {
  SignIn();
  const std::string stored = testlib::ReadFile(config_);
  struct Case {
    std::vector<std::string> args;
    const char* usage;
  };
  const Case cases[] = {
      {{"login", "--help"}, "login --api-url URL"},
      {{"login", "--api-url", "http://x", "-h"}, "login --api-url URL"},
      {{"logout", "--help"}, "logout"},
      {{"totp", "setup", "-h"}, "totp setup"},
      {{"totp", "off", "--help"}, "totp off"},
      {{"org", "use", "--help"}, "org use SLUG"},
      {{"app", "create", "--help"}, "app create APP"},
      {{"app", "delete", "web", "--help"}, "app delete APP"},
      {{"app", "restart", "-h", "web"}, "app restart APP"},
      {{"access", "web", "--help"}, "access APP [public|team|private]"},
      {{"env", "set", "web", "NAME", "--help"}, "env set APP NAME VALUE [--secret]"},
      {{"run", "web", "--help"}, "run APP COMMAND [ARGS...]"},
      {{"run", "web", "ls", "-h", "--", "x"}, "run APP COMMAND [ARGS...]"},
      {{"release-command", "web", "--help"}, "release-command APP COMMAND [ARGS...] | --clear APP"},
      {{"schedule", "add", "web", "n", "--help", "--", "true"},
       R"(schedule add APP NAME --at "0 2 * * *" -- CMD [ARGS...])"},
      {{"schedule", "run", "web", "n", "--help"}, "schedule run APP NAME"},
      {{"schedule", "pause", "web", "n", "--help"}, "schedule pause|resume APP NAME"},
      {{"schedule", "rm", "web", "n", "-h"}, "schedule rm APP NAME"},
      {{"ps", "set", "web", "worker", "--help"}, "ps set APP NAME -- COMMAND [ARGS...]"},
      {{"ps", "delete", "web", "worker", "--help"}, "ps rm APP NAME"},
      {{"scale", "web", "web=2", "--help"}, "scale APP web=2 worker=3"},
      {{"containers", "set", "web", "c", "--help"},
       "containers set APP NAME --role init|sidecar [--image REF] [--cpu N] [--memory N] [--position N] [--env K=V] "
       "-- CMD [ARGS...]"},
      {{"containers", "rm", "web", "c", "--help"}, "containers rm APP NAME"},
      {{"scaling", "web", "--min", "2", "--help"},
       "scaling APP [--mode manual|cpu|sondrel] [--min N] [--max N] [--min-size RUNG] [--max-size RUNG] [--target PCT]"},
      {{"connect", "web", "https://github.com/acme/web", "--help"},
       "connect APP REPO_URL [--branch main] [--no-auto-deploy]"},
      {{"disconnect", "web", "--help"}, "disconnect APP"},
      {{"build", "web", "--wait", "--help"}, "build APP"},
      {{"deploy", "web", "--help"}, "deploy APP --image REF | --build ID"},
      {{"rollback", "web", "d1", "--help"}, "rollback APP DEPLOYMENT"},
      {{"install", "n8n", "flows", "--help"}, "install TEMPLATE SLUG [--set NAME=VALUE]... [--ask NAME]..."},
      {{"vpn", "add", "laptop", "--help"}, "vpn add NAME [--out FILE]"},
      {{"vpn", "rm", "laptop", "-h"}, "vpn rm NAME"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    testlib::RunResult r = RunAsIs(c.args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, std::string("usage: tarvolin ") + c.usage + "\n");
    EXPECT_EQ(r.err, "");
  }
  EXPECT_TRUE(api_.Requests().empty());
  EXPECT_EQ(testlib::ReadFile(config_), stored);
  EXPECT_EQ(testlib::ListDir(dir_.path()), std::set<std::string>{"config.json"});

  // After "--" the words are the user's command; listing and showing
  // commands read "--help" as they always did.
  api_.OnJSON("POST", "/v1/orgs/acme/apps/web/tasks", 201, R"({"id":"t1","status":"queued"})");
  api_.OnJSON("GET", "/v1/orgs/acme/apps/web/tasks", 200, R"({"items":[]})");
  api_.OnJSON("GET", "/v1/orgs/acme/apps/web", 200, R"({"slug":"web"})");
  EXPECT_EQ(RunAsIs({"run", "web", "--no-wait", "--", "ls", "--help"}).status, 0);
  EXPECT_EQ(RunAsIs({"tasks", "web", "--help"}).status, 0);
  EXPECT_EQ(RunAsIs({"app", "show", "web", "-h"}).status, 0);
  EXPECT_EQ(api_.Calls(),
            (std::vector<std::string>{"POST /v1/orgs/acme/apps/web/tasks", "GET /v1/orgs/acme/apps/web/tasks",
                                      "GET /v1/orgs/acme/apps/web"}));
  EXPECT_NE(api_.Requests()[0].body.find(R"("command":["ls","--help"])"), std::string::npos)
      << api_.Requests()[0].body;
}

TEST_F(Dispatch, DamagedConfigurationStopsCommandsButNotHelp) {
  const std::string& path = config_;
  testlib::WriteFile(path, "{not json");
  auto r = RunAsIs({"frob"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("error: " + path + " is not valid JSON: ", 0), 0u) << r.err;
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1);  // exactly one line

  r = RunAsIs({"help"});
  EXPECT_EQ(r.status, 0);

  testlib::WriteFile(path, "{}");
  r = RunAsIs({"frob"});
  EXPECT_EQ(r.err, "error: unknown command \"frob\"; run 'tarvolin help'\n");
}

TEST_F(Dispatch, UnreadableConfigurationIsReported) {
  // A directory where the file should be cannot be read as one.
  const std::string& path = config_;
  ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
  auto r = RunAsIs({"frob"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "error: reading " + path + ": read " + path + ": is a directory\n");
}

}  // namespace

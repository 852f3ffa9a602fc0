// The team VPN through the real binary against a fake API: the device
// table, removal by name or id, and adding a device, whose configuration (the
// device's private key) goes to a new private file or to standard output and
// nowhere else.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <set>
#include <string>
#include <vector>

#include "testlib/cli_fixture.h"

namespace {

using testlib::kNoOrg;
using testlib::UsageCase;

// Checks the vpn commands from the outside. A typical test registers an answer with api_, starts
// the binary with Run, and compares its output, the requests that reached api_ and the files left
// in the working folder with exact expected values. The answer has to be registered first, because
// the binary asks for it while it runs. The add tests hold one configuration in two forms,
// JSON-escaped in addedAnswer and plain in kConfig, so a change to one needs the same change in
// the other.
constexpr char kVPNPath[] = "/v1/orgs/acme/vpn";
constexpr char kDevicesPath[] = "/v1/orgs/acme/vpn/devices";

// The configuration as the server sends it; the key must never show up
// anywhere but the saved file and the places the user asked for.
constexpr char kKey[] = "cFJpdmF0ZUtleQ==";
// Compared byte for byte with the saved file or with standard output, so the final newline counts
// too.
const std::string kConfig = std::string("[Interface]\nPrivateKey = ") + kKey +
                            "\nAddress = 10.8.0.2/32\n\n[Peer]\nEndpoint = vpn.acme.example:51820\n";

// The line breaks stay as a backslash and an n in the C++ string, which keeps the JSON valid and
// makes its decoded config equal to kConfig. The name is pasted in unescaped: an apostrophe is
// fine, but a double quote or a backslash would break the JSON.
std::string addedAnswer(const std::string& name) {
  return R"({"device":{"id":"d9","name":")" + name + R"(","address":"10.8.0.2"},"config":")" +
         std::string("[Interface]\\nPrivateKey = ") + kKey +
         R"(\nAddress = 10.8.0.2/32\n\n[Peer]\nEndpoint = vpn.acme.example:51820\n"})";
}

// The path appears twice, as the file's location and inside the install command. It has to be
// spelled as the binary prints it: the bare default file name, or the value of --out unchanged.
std::string afterAdd(const std::string& name, const std::string& path) {
  return "Added " + name + " at 10.8.0.2. Its configuration is in " + path +
         " — keep it private: it is the\n"
         "device's key to your team's private apps, and it cannot be shown again.\n"
         "\n"
         "Import the file into the WireGuard app (https://www.wireguard.com/install/). On Linux:\n"
         "  sudo install -m 600 " +
         path +
         " /etc/wireguard/tarvolin.conf && sudo wg-quick up tarvolin\n"
         "(Current Ubuntu lets wg-quick read only /etc/wireguard.)\n"
         "Then open your private apps at their usual addresses.\n";
}

// Runs the binary from a folder of its own with umask 000: a child starts
// with the test's working directory and umask, so both are set here and put
// back afterwards.
class VPN : public testlib::CLITest {
 protected:
  void SetUp() override {
    ASSERT_NE(getcwd(cwd_, sizeof cwd_), nullptr);
    // Relative paths, such as the default file name, now resolve inside work_, where Files() can
    // see them.
    ASSERT_EQ(chdir(work_.path().c_str()), 0);
    // With nothing masked, a new file gets just the mode the binary asks for. Under a umask of 077
    // a careless 0666 would come out as 0600, and the mode checks would pass for the wrong reason.
    old_mask_ = umask(0);
  }
  void TearDown() override {
    umask(old_mask_);
    // The process leaves the folder while work_ still exists, since members of a fixture are
    // destroyed after TearDown.
    EXPECT_EQ(chdir(cwd_), 0);
  }
  // Gives bare names as a set, so comparing it with the expected names also catches an extra file.
  std::set<std::string> Files() const { return testlib::ListDir(work_.path()); }

  testlib::TempDir work_;
  char cwd_[PATH_MAX] = {};
  mode_t old_mask_ = 0;
};

// ---- list ----

TEST_F(VPN, ListFormsShowTheDeviceTable) {
  api_.OnJSON("GET", kVPNPath, 200, R"({"enabled":true,"devices":[
    {"id":"d1","name":"laptop","address":"10.8.0.2","added_by":"ann@acme.example",
     "last_handshake_at":"2024-03-01T13:05:59Z"},
    {"id":"d2","name":"phone","address":"10.8.0.3","added_by":"bob@acme.example","last_handshake_at":null}]})");
  // 13:05:59 UTC is expected as 14:05: the time is shown in a zone one hour ahead, and the seconds
  // are cut, not rounded, or it would read 14:06. A null handshake reads "never". Columns are as
  // wide as their longest cell plus three spaces.
  const std::string table =
      "NAME     ADDRESS    ADDED BY           LAST CONNECTED\n"
      "laptop   10.8.0.2   ann@acme.example   2024-03-01 14:05\n"
      "phone    10.8.0.3   bob@acme.example   never\n";
  const std::vector<std::string> forms[] = {{"vpn"}, {"vpn", "list"}, {"vpn", "ls"}};
  for (const auto& args : forms) {
    SCOPED_TRACE(args.back());
    // api_ keeps its record across the loop, so the count so far marks where this run's requests
    // begin.
    size_t before = api_.Requests().size();
    auto sent = ExpectOneRequest(Run(args), table, before);
    EXPECT_EQ(sent.method, "GET");
    EXPECT_EQ(sent.target, kVPNPath);
  }
}

TEST_F(VPN, ListSaysWhenTheVPNIsNotRunningOrEmpty) {
  const char* kNotRunning = "The team VPN is not running on this installation, so devices cannot connect yet.\n";
  const char* kNone = "No devices yet. Add one with: tarvolin vpn add NAME\n";
  struct Case {
    const char* name;
    const char* answer;
    std::string out;
  };
  // The notice about a stopped VPN comes before the table or the empty hint and replaces neither.
  // The first device lacks added_by and last_handshake_at, which gives a blank cell and "never".
  // The last answer has no devices key at all and must read like an empty list.
  const Case cases[] = {
      {"stopped with devices", R"({"enabled":false,"devices":[{"name":"laptop","address":"10.8.0.2"}]})",
       std::string(kNotRunning) +
           "NAME     ADDRESS    ADDED BY   LAST CONNECTED\nlaptop   10.8.0.2              never\n"},
      {"stopped and empty", R"({"enabled":false,"devices":[]})", std::string(kNotRunning) + kNone},
      {"running and empty", R"({"enabled":true})", kNone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Registers the same path again for each case; the newest answer has to be the one served.
    api_.OnJSON("GET", kVPNPath, 200, c.answer);
    size_t before = api_.Requests().size();
    ExpectOneRequest(Run({"vpn"}), c.out, before);
  }
}

// The output follows the client's own record, not the server's text: the unknown field x is
// dropped, absent strings become empty, and an absent created_at becomes the zero time. An absent
// last_handshake_at is left out altogether.
TEST_F(VPN, ListJSONIsTheWholeRecord) {
  api_.OnJSON("GET", "/v1/orgs/beta/vpn", 200,
              R"({"enabled":false,"endpoint":"vpn.example:51820","devices":[{"id":"d1","name":"a","x":1}]})");
  ExpectOneRequest(Run({"vpn", "--json", "--org", "beta"}),
                   "{\n"
                   "  \"enabled\": false,\n"
                   "  \"endpoint\": \"vpn.example:51820\",\n"
                   "  \"server_address\": \"\",\n"
                   "  \"devices\": [\n"
                   "    {\n"
                   "      \"id\": \"d1\",\n"
                   "      \"name\": \"a\",\n"
                   "      \"address\": \"\",\n"
                   "      \"public_key\": \"\",\n"
                   "      \"added_by\": \"\",\n"
                   "      \"created_at\": \"0001-01-01T00:00:00Z\"\n"
                   "    }\n"
                   "  ]\n"
                   "}\n");
}

// The organisation is checked before the arguments, so "vpn add" without a name reports the
// missing organisation when there is none and the usage only when there is one. Subcommands are
// case-sensitive: RM is as unknown as frobnicate.
TEST_F(VPN, MisuseIsToldTheWholeUsageAfterTheOrganisation) {
  const char* usage = "error: usage: tarvolin vpn | vpn add NAME [--out FILE] | vpn rm NAME\n";
  const UsageCase cases[] = {
      {{"vpn"}, "", kNoOrg},
      {{"vpn", "frobnicate", "x", "y"}, "", kNoOrg},
      {{"vpn", "add"}, "", kNoOrg},
      {{"vpn", "list", "extra"}, "acme", usage},
      {{"vpn", "ls", "extra"}, "acme", usage},
      {{"vpn", "add"}, "acme", usage},
      {{"vpn", "add", "a", "b"}, "acme", usage},
      {{"vpn", "rm"}, "acme", usage},
      {{"vpn", "remove", "a", "b"}, "acme", usage},
      {{"vpn", "frobnicate"}, "acme", usage},
      {{"vpn", "RM", "laptop"}, "acme", usage},
  };
  ExpectUsageErrors(cases);
  EXPECT_TRUE(Files().empty());
}

// ---- rm ----

TEST_F(VPN, RemoveTakesTheFirstDeviceWhoseNameOrIdMatches) {
  // "d2" is the second device's name and the third one's id.
  api_.OnJSON("GET", kVPNPath, 200, R"({"enabled":true,"devices":[
    {"id":"d1","name":"laptop"},{"id":"x/2","name":"d2"},{"id":"d2","name":"phone"},{"id":"d4","name":"Tablet"}]})");
  struct Case {
    std::vector<std::string> args;
    const char* deleted;  // the path of the DELETE
    const char* out;
  };
  // For "d2" the search stops at the second device, so x/2 is deleted and phone stays. The slash
  // in that id is sent as %2F to keep the id a single path segment. The message gives the device's
  // name even when the id was typed: d4 is reported as Tablet.
  const Case cases[] = {
      {{"vpn", "rm", "laptop"}, "/v1/orgs/acme/vpn/devices/d1", "Removed laptop; it is cut off within seconds.\n"},
      {{"vpn", "remove", "d2"}, "/v1/orgs/acme/vpn/devices/x%2F2", "Removed d2; it is cut off within seconds.\n"},
      {{"vpn", "rm", "d4"}, "/v1/orgs/acme/vpn/devices/d4", "Removed Tablet; it is cut off within seconds.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.deleted);
    api_.OnJSON("DELETE", c.deleted, 204, "");
    // Signed, because it is added to an iterator below to skip the calls of earlier cases.
    auto before = static_cast<long>(api_.Calls().size());
    auto r = Run(c.args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, c.out);
    auto calls = api_.Calls();
    // Removal takes two requests in this order: the list turns the typed word into an id, and the
    // DELETE uses that id.
    EXPECT_EQ(std::vector<std::string>(calls.begin() + before, calls.end()),
              (std::vector<std::string>{"GET /v1/orgs/acme/vpn", std::string("DELETE ") + c.deleted}));
  }
}

// A name that differs only in case is no match, and the command then has to stop after the lookup
// without sending a DELETE.
TEST_F(VPN, RemoveComparesExactly) {
  api_.OnJSON("GET", kVPNPath, 200, R"({"enabled":true,"devices":[{"id":"d1","name":"Laptop"}]})");
  ExpectFailure(Run({"vpn", "rm", "laptop"}), "error: no device called \"laptop\" in acme\n");
  EXPECT_EQ(api_.Calls(), std::vector<std::string>{"GET /v1/orgs/acme/vpn"});
}

// ---- add ----

TEST_F(VPN, AddSavesTheConfigurationInANewPrivateFile) {
  api_.OnJSON("POST", kDevicesPath, 201, addedAnswer("Ann's Laptop"));
  auto sent =
      ExpectOneRequest(Run({"vpn", "add", "Ann's Laptop"}), afterAdd("Ann's Laptop", "acme-ann-s-laptop.conf"));
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.target, kDevicesPath);
  EXPECT_EQ(sent.body, R"({"name":"Ann's Laptop"})");
  // The default name is the organisation, a hyphen and the device name in lower case, with the
  // apostrophe and the space each turned into a hyphen. The request body above keeps the name as
  // typed.
  EXPECT_EQ(Files(), std::set<std::string>{"acme-ann-s-laptop.conf"});
  EXPECT_EQ(testlib::ReadFile(work_.File("acme-ann-s-laptop.conf")), kConfig);
  EXPECT_EQ(testlib::FileMode(work_.File("acme-ann-s-laptop.conf")), 0600u) << "umask 000 must not widen it";
}

TEST_F(VPN, AddToAnOutFile) {
  api_.OnJSON("POST", "/v1/orgs/beta/vpn/devices", 201, addedAnswer("phone"));
  std::string path = work_.File("keys.conf");
  // Here -o picks the organisation, not the file, so the request goes to beta. A path given with
  // --out is used as it stands, without the organisation prefix.
  ExpectOneRequest(Run({"vpn", "add", "phone", "--out", path, "-o", "beta"}), afterAdd("phone", path));
  EXPECT_EQ(testlib::ReadFile(path), kConfig);
  EXPECT_EQ(testlib::FileMode(path), 0600u);
}

TEST_F(VPN, AddingTheSameNameTwicePrintsTheSecondConfigurationAndKeepsTheFirstFile) {
  api_.OnJSON("POST", kDevicesPath, 201, addedAnswer("laptop"));
  ExpectOneRequest(Run({"vpn", "add", "laptop"}), afterAdd("laptop", "acme-laptop.conf"));

  // The second device has its own key; the first file keeps the first one.
  std::string second = std::string(kConfig);
  // The same key is swapped into the expected text and into the JSON answer. It must occur in both
  // strings, since replace throws when find returns npos.
  second.replace(second.find(kKey), std::string(kKey).size(), "U2Vjb25kS2V5");
  std::string answer = addedAnswer("laptop");
  answer.replace(answer.find(kKey), std::string(kKey).size(), "U2Vjb25kS2V5");
  api_.OnJSON("POST", kDevicesPath, 201, answer);
  // The server has already created the device when saving fails, so the configuration has to go to
  // standard output or its key would be lost. The status is still 1, and the error goes to
  // standard error, apart from the configuration.
  auto r = Run({"vpn", "add", "laptop"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, second);
  EXPECT_EQ(r.err,
            "error: could not save the configuration to acme-laptop.conf (open acme-laptop.conf: file exists); it "
            "is printed above, and cannot be shown again\n");
  // One POST for each run: a failed save must not lead to a second attempt that would add another
  // device.
  EXPECT_EQ(api_.Calls(),
            (std::vector<std::string>{"POST /v1/orgs/acme/vpn/devices", "POST /v1/orgs/acme/vpn/devices"}));
  EXPECT_EQ(Files(), std::set<std::string>{"acme-laptop.conf"});
  EXPECT_EQ(testlib::ReadFile(work_.File("acme-laptop.conf")), kConfig);
  EXPECT_EQ(testlib::FileMode(work_.File("acme-laptop.conf")), 0600u);
}

// The parent folder is not created for the user, which the empty listing at the end confirms. The
// configuration goes to standard output alone, and the error text must not contain the key.
TEST_F(VPN, AddToAFolderThatIsNotThereStillShowsTheConfiguration) {
  api_.OnJSON("POST", kDevicesPath, 201, addedAnswer("laptop"));
  auto r = Run({"vpn", "add", "laptop", "--out=missing/laptop.conf"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, kConfig);
  EXPECT_EQ(r.err,
            "error: could not save the configuration to missing/laptop.conf (open missing/laptop.conf: no such file "
            "or directory); it is printed above, and cannot be shown again\n");
  EXPECT_EQ(r.err.find(kKey), std::string::npos);
  EXPECT_TRUE(Files().empty());
}

TEST_F(VPN, AddToStandardOutputOrAsJSONWritesNoFile) {
  api_.OnJSON("POST", kDevicesPath, 201, addedAnswer("laptop"));
  ExpectOneRequest(Run({"vpn", "add", "laptop", "--out", "-"}), kConfig);
  // JSON output takes precedence over --out, so keys.conf must not appear. The final argument, 1,
  // skips the request made by the run before.
  ExpectOneRequest(Run({"vpn", "add", "laptop", "--json", "--out", "keys.conf"}),
                   "{\n"
                   "  \"device\": {\n"
                   "    \"id\": \"d9\",\n"
                   "    \"name\": \"laptop\",\n"
                   "    \"address\": \"10.8.0.2\",\n"
                   "    \"public_key\": \"\",\n"
                   "    \"added_by\": \"\",\n"
                   "    \"created_at\": \"0001-01-01T00:00:00Z\"\n"
                   "  },\n"
                   "  \"config\": \"[Interface]\\nPrivateKey = " +
                       std::string(kKey) +
                       "\\nAddress = 10.8.0.2/32\\n\\n[Peer]\\nEndpoint = vpn.acme.example:51820\\n\"\n"
                       "}\n",
                   1);
  EXPECT_TRUE(Files().empty());
}

// The error shown is the message from the server's answer, without its code, and no file may be
// left behind for a device that was never added.
TEST_F(VPN, AddRefusedByTheServerWritesNothing) {
  api_.OnJSON("POST", kDevicesPath, 403, R"({"error":{"code":"forbidden","message":"only owners add devices"}})");
  ExpectFailure(Run({"vpn", "add", "laptop"}), "error: only owners add devices\n");
  EXPECT_TRUE(Files().empty());
}

}  // namespace

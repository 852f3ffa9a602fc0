// attach-node end to end: the real binary against a fake enrolment endpoint,
// and the files it leaves checked independently with the openssl tool.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <dirent.h>
#include <mutex>
#include <regex>
#include <set>
#include <thread>

#include "testlib/fake_server.h"
#include "testlib/cli_fixture.h"
#include "testlib/gate.h"

namespace {

using namespace std::chrono_literals;
using testlib::RunOptions;

// Runs the binary with the words.
testlib::RunResult Tarvolin(const std::vector<std::string>& args, const RunOptions& options = {}) {
  return testlib::Run(args, options);
}

constexpr char kPath[] = "/v1/nodes/enroll";
constexpr char kAccepted[] = R"({"node_id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","node_name":"web-1.acme",)"
                             R"("org_id":"11111111-2222-3333-4444-555555555555",)"
                             R"("lease_id":"aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee",)"
                             R"("node_api_url":"https://nodes.example.com/","node_api_fingerprint":"nfp"})";
const std::string kHint = "\n\nhint: enrollment tokens are single-use and short-lived; mint a fresh one\n";

// Runs a shell command; fails the test when it does not exit with 0.
std::string sh(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) {
    ADD_FAILURE() << "cannot run " << cmd;
    return out;
  }
  char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  int status = pclose(p);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << cmd << "\n" << out;
  return out;
}

// The element at `at` of a DER text: where its content starts and its size.
struct DERItem {
  size_t start, header, length;
  size_t end() const { return start + header + length; }
};
DERItem derItem(const std::string& der, size_t at) {
  size_t len = static_cast<unsigned char>(der.at(at + 1));
  size_t header = 2;
  if (len & 0x80) {
    size_t n = len & 0x7f;
    len = 0;
    for (size_t i = 0; i < n; ++i) len = len << 8 | static_cast<unsigned char>(der.at(at + 2 + i));
    header += n;
  }
  return {at, header, len};
}

std::string report(const std::string& dir) {
  return "This machine is attached.\n\n"
         "  host   web-1.acme\n"
         "  node   6f9619ff-8b86-d011-b42d-00c04fc964ff\n"
         "  org    11111111-2222-3333-4444-555555555555\n\n"
         "Its keys are in " +
         dir +
         " and its private halves have not left it.\n\n"
         "Next, start the agent, which runs what the installation places here:\n\n"
         "  systemctl enable --now tarvolin-node\n";
}

class AttachNode : public testlib::CLITest {
 protected:
  std::vector<std::string> Words(const std::string& api_url) const {
    return {"attach-node", "--token", "tok-1",    "--api",  api_url,     "-name=web-1", "--address",   "10.0.0.11",
            "--cpu",       "4000",    "--memory", "0x2000", "--storage", "100",         "--state-dir", state_};
  }
  std::string File(const std::string& name) const { return state_ + "/" + name; }
  // The one body field named `key` in the request body.
  static std::string Field(const std::string& body, const std::string& key) {
    std::smatch m;
    if (!std::regex_search(body, m, std::regex("\"" + key + "\":\"([^\"]*)\""))) return "";
    return m[1];
  }

  const std::string state_ = dir_.File("var/lib/node");
};

TEST_F(AttachNode, AttachesAndLeavesSoundFiles) {
  api_.OnJSON("POST", kPath, 201, kAccepted);
  // A damaged client configuration is never read by attach-node.
  testlib::WriteFile(dir_.File("config.json"), "{not json");
  time_t before = time(nullptr);
  RunOptions opts;
  opts.config = dir_.File("config.json");
  auto r = Tarvolin(Words(api_.URL() + "//"), opts);
  time_t after = time(nullptr);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, report(state_));

  // The request: exactly the keys of the enrolment, provider only when this
  // machine is recognised.
  auto requests = api_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, kPath);
  EXPECT_EQ(requests[0].Header("Content-Type"), "application/json");
  EXPECT_FALSE(requests[0].HasHeader("Authorization"));
  const std::string body = requests[0].body;
  EXPECT_TRUE(std::regex_match(
      body, std::regex(R"re(\{"token":"tok-1","name":"web-1","address":"10.0.0.11","cpu_millicores":4000,)re"
                       R"re("memory_mib":8192,"storage_gib":100,"max_workloads":0,)re"
                       R"re("identity_fingerprint":"[A-Za-z0-9+/]{43}=","delivery_public_key":"[A-Za-z0-9+/]{43}=")re"
                       R"re((,"provider":"(Hetzner|DigitalOcean|AWS|Google Cloud|Azure|Vultr|Linode|Oracle Cloud|)re"
                       R"re(Scaleway|OVHcloud|UpCloud|Alibaba Cloud|Tencent Cloud)")?\})re")))
      << body;

  // Files and modes.
  EXPECT_EQ(testlib::ListDir(state_),
            (std::set<std::string>{"delivery.key", "identity.crt", "identity.key", "node.json"}));
  EXPECT_EQ(testlib::FileMode(dir_.File("var")), 0700u);
  EXPECT_EQ(testlib::FileMode(state_), 0700u);
  EXPECT_EQ(testlib::FileMode(File("delivery.key")), 0600u);
  EXPECT_EQ(testlib::FileMode(File("identity.key")), 0600u);
  EXPECT_EQ(testlib::FileMode(File("identity.crt")), 0644u);
  EXPECT_EQ(testlib::FileMode(File("node.json")), 0600u);

  const std::string node_json = testlib::ReadFile(File("node.json"));
  std::smatch attached;
  ASSERT_TRUE(
      std::regex_search(node_json, attached, std::regex(R"re("attached_at": "(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")re")))
      << node_json;
  EXPECT_EQ(node_json,
            "{\n"
            "  \"node_id\": \"6f9619ff-8b86-d011-b42d-00c04fc964ff\",\n"
            "  \"node_name\": \"web-1.acme\",\n"
            "  \"org_id\": \"11111111-2222-3333-4444-555555555555\",\n"
            "  \"lease_id\": \"aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee\",\n"
            "  \"api_url\": \"" +
                api_.URL() +
                "\",\n"
                "  \"node_api_url\": \"https://nodes.example.com\",\n"
                "  \"node_api_fingerprint\": \"nfp\",\n"
                "  \"attached_at\": \"" +
                attached[1].str() +
                "\"\n"
                "}\n");

  // Key kinds and PKCS #8 form.
  const std::string id_key = File("identity.key"), delivery_key = File("delivery.key"), cert = File("identity.crt");
  EXPECT_TRUE(testlib::ReadFile(id_key).starts_with("-----BEGIN PRIVATE KEY-----\n"));
  EXPECT_TRUE(testlib::ReadFile(delivery_key).starts_with("-----BEGIN PRIVATE KEY-----\n"));
  EXPECT_TRUE(sh("openssl pkey -in " + id_key + " -noout -text").starts_with("ED25519 Private-Key:"));
  EXPECT_TRUE(sh("openssl pkey -in " + delivery_key + " -noout -text").starts_with("X25519 Private-Key:"));
  EXPECT_NE(sh("openssl asn1parse -in " + id_key).find(":ED25519"), std::string::npos);

  // The certificate's fields and extensions, nothing more.
  const std::string text = sh("openssl x509 -in " + cert + " -noout -text");
  EXPECT_NE(text.find("Version: 3 (0x2)"), std::string::npos) << text;
  EXPECT_NE(text.find("Signature Algorithm: ED25519"), std::string::npos);
  EXPECT_NE(text.find("Issuer: CN = web-1\n"), std::string::npos);
  EXPECT_NE(text.find("Subject: CN = web-1\n"), std::string::npos);
  EXPECT_NE(text.find("Public Key Algorithm: ED25519"), std::string::npos);
  EXPECT_NE(text.find("X509v3 Key Usage: critical\n                Digital Signature\n"), std::string::npos) << text;
  EXPECT_NE(text.find("X509v3 Extended Key Usage: \n                TLS Web Client Authentication\n"),
            std::string::npos)
      << text;
  size_t extensions = 0;
  for (size_t at = text.find("X509v3 extensions:"); (at = text.find("X509v3 ", at + 1)) != std::string::npos;) {
    ++extensions;
  }
  EXPECT_EQ(extensions, 2u) << text;

  // Validity: an hour before the run to 87,600 hours after it.
  auto epoch = [](const std::string& iso) {
    struct tm t{};
    strptime(iso.c_str(), "%Y-%m-%d %H:%M:%S", &t);
    return timegm(&t);
  };
  std::smatch dates;
  const std::string date_text = sh("openssl x509 -in " + cert + " -noout -startdate -enddate -dateopt iso_8601");
  ASSERT_TRUE(std::regex_search(date_text, dates, std::regex(R"(notBefore=(.*)Z\nnotAfter=(.*)Z)"))) << date_text;
  EXPECT_GE(epoch(dates[1]), before - 3600);
  EXPECT_LE(epoch(dates[1]), after - 3600);
  EXPECT_GE(epoch(dates[2]), before + 87600L * 3600);
  EXPECT_LE(epoch(dates[2]), after + 87600L * 3600);

  // A serial below 2^128: at most 32 hex digits.
  std::string serial = sh("openssl x509 -in " + cert + " -noout -serial");
  serial = serial.substr(serial.find('=') + 1);
  serial.erase(0, serial.find_first_not_of('0'));
  while (!serial.empty() && serial.back() == '\n') serial.pop_back();
  EXPECT_LE(serial.size(), 32u) << serial;

  // Self-signed: the signature over the to-be-signed part verifies with the
  // certificate's own key, which is the identity key's public half.
  const std::string pub = sh("openssl x509 -in " + cert + " -noout -pubkey");
  EXPECT_EQ(sh("openssl pkey -in " + id_key + " -pubout"), pub);
  sh("openssl x509 -in " + cert + " -outform DER -out " + dir_.File("cert.der"));
  const std::string der = testlib::ReadFile(dir_.File("cert.der"));
  DERItem whole = derItem(der, 0);
  DERItem tbs = derItem(der, whole.header);
  DERItem alg = derItem(der, tbs.end());
  DERItem sig = derItem(der, alg.end());
  ASSERT_EQ(sig.end(), der.size());
  testlib::WriteFile(dir_.File("tbs.der"), der.substr(tbs.start, tbs.end() - tbs.start));
  testlib::WriteFile(dir_.File("sig.bin"), der.substr(sig.start + sig.header + 1, sig.length - 1));
  testlib::WriteFile(dir_.File("pub.pem"), pub);
  EXPECT_NE(sh("openssl pkeyutl -verify -pubin -inkey " + dir_.File("pub.pem") + " -rawin -in " +
               dir_.File("tbs.der") + " -sigfile " + dir_.File("sig.bin"))
                .find("Signature Verified Successfully"),
            std::string::npos);

  // The fingerprint and the delivery key the request carried, recomputed.
  std::string fingerprint = sh("openssl x509 -in " + cert +
                               " -noout -pubkey | openssl pkey -pubin -outform DER | openssl dgst -sha256 -binary | "
                               "openssl base64 -A");
  EXPECT_EQ(fingerprint, Field(body, "identity_fingerprint"));
  std::string delivery =
      sh("openssl pkey -in " + delivery_key + " -pubout -outform DER | tail -c 32 | openssl base64 -A");
  EXPECT_EQ(delivery, Field(body, "delivery_public_key"));

  // No private key material on screen or in the request.
  for (const std::string& key : {id_key, delivery_key}) {
    std::string pem = testlib::ReadFile(key);
    std::string b64 = pem.substr(pem.find('\n') + 1, 64);
    b64 = b64.substr(0, b64.find('\n'));
    EXPECT_EQ(body.find(b64), std::string::npos);
    EXPECT_EQ(r.out.find(b64), std::string::npos);
    EXPECT_EQ(r.err.find(b64), std::string::npos);
  }
}

TEST_F(AttachNode, ARefusedTokenThenASecondRunWithTheSameIdentity) {
  api_.OnJSON("POST", kPath, 401, R"({"error":{"code":"token_used","message":"this token has already been used"}})");
  auto first = Tarvolin(Words(api_.URL()));
  EXPECT_EQ(first.status, 1);
  EXPECT_EQ(first.out, "");
  EXPECT_EQ(first.err, "error: attach-node: this token has already been used" + kHint);
  EXPECT_TRUE(testlib::FileExists(File("identity.key")));
  EXPECT_FALSE(testlib::FileExists(File("node.json")));

  api_.OnJSON("POST", kPath, 201, kAccepted);
  auto second = Tarvolin(Words(api_.URL()));
  ASSERT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(second.err, "using the identity already in " + state_ + "\n");
  EXPECT_EQ(second.out, report(state_));

  auto requests = api_.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(Field(requests[0].body, "identity_fingerprint"), Field(requests[1].body, "identity_fingerprint"));
  EXPECT_EQ(Field(requests[0].body, "delivery_public_key"), Field(requests[1].body, "delivery_public_key"));
  EXPECT_FALSE(Field(requests[1].body, "identity_fingerprint").empty());
}

TEST_F(AttachNode, ABadGatewayAnswerInHTML) {
  api_.On("POST", kPath, [](const httplib::Request&, httplib::Response& res) {
    res.status = 502;
    res.set_content("<html><body><h1>502 Bad Gateway</h1></body></html>", "text/html");
  });
  auto r = Tarvolin(Words(api_.URL()));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "error: attach-node: the control plane refused the request: HTTP 502\n");
  EXPECT_FALSE(testlib::FileExists(File("node.json")));
}

TEST_F(AttachNode, FlagProblems) {
  struct Case {
    std::vector<std::string> words;
    std::string err_start;  // what stderr begins with
    std::string err_end;    // the error line stderr ends with
  };
  const std::string usage = "tarvolin attach-node — attach this machine to a Tarvolin installation.\n";
  const Case kCases[] = {
      {{"attach-node", "--help"}, usage, "error: flag: help requested\n"},
      {{"attach-node", "-h"}, usage, "error: flag: help requested\n"},
      {{"attach-node", "--verbose"},
       "flag provided but not defined: -verbose\n" + usage,
       "error: flag provided but not defined: -verbose\n"},
      {{"attach-node", "--cpu", "lots"},
       "invalid value \"lots\" for flag -cpu: parse error\n" + usage,
       "error: invalid value \"lots\" for flag -cpu: parse error\n"},
      {{"attach-node", "--token"},
       "flag needs an argument: -token\n" + usage,
       "error: flag needs an argument: -token\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.words.back());
    auto r = Tarvolin(c.words);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with(c.err_start)) << r.err;
    EXPECT_TRUE(r.err.ends_with(
        "  -state-dir string\n    \twhere this host's keys live (default \"/var/lib/tarvolin/node\")\n"
        "  -storage int\n    \tGiB the platform may use\n"
        "  -token string\n    \tthe one-time enrollment token (required)\n" +
        c.err_end))
        << r.err;
  }

  // With no flags the name comes from the host name; the rest is missing.
  auto r = Tarvolin({"attach-node", "--state-dir", state_});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "error: attach-node: attaching needs --address, --api, --token\n");
  EXPECT_FALSE(testlib::FileExists(state_));

  std::vector<std::string> words = Words(api_.URL());
  words[9] = "0";  // --cpu 0
  r = Tarvolin(words);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "error: attach-node: the CPU and memory the platform may use must be positive: a host that declares no "
            "capacity is one nothing will ever be placed on\n");
}

TEST_F(AttachNode, AnInterruptEndsTheExchangeAtOnce) {
  testlib::Gate gate;  // the handler holds its own share: it may run after the test
  api_.On("POST", kPath, [pass = gate.Share()](const httplib::Request&, httplib::Response& res) {
    pass.Wait(10s);
    res.status = 201;
  });
  testlib::Process p(Words(api_.URL()));
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (api_.Requests().empty() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(api_.Requests().size(), 1u);
  auto [r, took] = p.Interrupt(5s);
  gate.Open();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "error: attach-node: reaching " + api_.URL() + "/v1/nodes/enroll: context canceled\n");
  EXPECT_LT(took, 2s);
  EXPECT_FALSE(testlib::FileExists(File("node.json")));
}

}  // namespace

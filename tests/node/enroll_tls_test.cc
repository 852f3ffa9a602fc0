// The enrolment over TLS: the control plane's certificate is always checked.
#include <sys/stat.h>

#include <cstdlib>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>

#include "node/attach_node.h"
#include "node/enroll.h"
#include "node/provider.h"
#include "testlib/run.h"

namespace nodeagent {
namespace {

constexpr char kAccepted[] = R"({"node_id":"6f9619ff-8b86-d011-b42d-00c04fc964ff","node_name":"tls-node",)"
                             R"("org_id":"11111111-2222-3333-4444-555555555555"})";

// Writes a fresh self-signed certificate for 127.0.0.1 and its key.
bool selfSigned(const std::string& cert, const std::string& key) {
  const std::string cmd =
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 -subj /CN=127.0.0.1 "
      "-addext subjectAltName=IP:127.0.0.1 -keyout " +
      key + " -out " + cert + " >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

// An HTTPS server on 127.0.0.1 with a fresh self-signed certificate.
class TLSServer {
 public:
  explicit TLSServer(const testlib::TempDir& dir) : cert_(dir.File("server.crt")), key_(dir.File("server.key")) {
    ok_ = selfSigned(cert_, key_);
    if (!ok_) return;
    server_ = std::make_unique<httplib::SSLServer>(cert_.c_str(), key_.c_str());
    server_->Post("/v1/nodes/enroll", [](const httplib::Request&, httplib::Response& res) {
      res.status = 201;
      res.set_content(kAccepted, "application/json");
    });
    port_ = server_->bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~TLSServer() {
    if (server_) server_->stop();
    if (thread_.joinable()) thread_.join();
  }
  bool ok() const { return ok_ && port_ > 0; }
  std::string URL() const { return "https://127.0.0.1:" + std::to_string(port_); }
  const std::string& cert() const { return cert_; }

 private:
  std::string cert_, key_;
  bool ok_ = false;
  int port_ = 0;
  std::unique_ptr<httplib::SSLServer> server_;
  std::thread thread_;
};

class EnrollTLSTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_dmi_ = dmiDir;
    dmiDir = dir_.path();
    for (auto& [name, value] : saved_env_) {
      if (const char* v = std::getenv(name)) value = v;
      unsetenv(name);
    }
  }
  void TearDown() override {
    dmiDir = saved_dmi_;
    for (const auto& [name, value] : saved_env_) {
      if (value) setenv(name, value->c_str(), 1);
      else unsetenv(name);
    }
  }
  EnrollOptions Options(const std::string& url) const {
    return EnrollOptions{.Request = {.Token = "t", .Name = "n", .Address = "a", .CPUMillicores = 1, .MemoryMiB = 1},
                         .APIURL = url,
                         .StateDir = dir_.File("state")};
  }
  testlib::TempDir dir_;
  std::string saved_dmi_;
  // The trust variables, unset while a test runs.
  std::pair<const char*, std::optional<std::string>> saved_env_[2] = {{"SSL_CERT_FILE", {}}, {"SSL_CERT_DIR", {}}};
  support::Context ctx_;
};

TEST_F(EnrollTLSTest, AnUntrustedCertificateIsRefused) {
  TLSServer server(dir_);
  ASSERT_TRUE(server.ok());
  auto r = Enroll(ctx_, Options(server.URL()));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Message().starts_with("reaching " + server.URL() + "/v1/nodes/enroll: "))
      << r.error().Message();
  EXPECT_NE(r.error().Message().find("certificate"), std::string::npos) << r.error().Message();
  EXPECT_FALSE(testlib::FileExists(dir_.File("state/node.json")));
}

TEST_F(EnrollTLSTest, TrustedThroughTheClientOrSSL_CERT_FILE) {
  TLSServer server(dir_);
  ASSERT_TRUE(server.ok());

  EnrollOptions opts = Options(server.URL());
  opts.HTTPClient = HTTPClientConfig{.CAFile = server.cert()};
  auto r = Enroll(ctx_, opts);
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->record.NodeName, "tls-node");

  setenv("SSL_CERT_FILE", server.cert().c_str(), 1);
  r = Enroll(ctx_, Options(server.URL()));
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_FALSE(r->created);
}

TEST_F(EnrollTLSTest, TrustedThroughSSL_CERT_DIRUnlessTheClientNamesItsOwnRoots) {
  TLSServer server(dir_);
  ASSERT_TRUE(server.ok());
  const std::string roots = dir_.File("roots");
  ASSERT_EQ(mkdir(roots.c_str(), 0700), 0);
  testlib::WriteFile(roots + "/server.pem", testlib::ReadFile(server.cert()));
  ASSERT_EQ(std::system(("openssl rehash " + roots + " >/dev/null 2>&1").c_str()), 0);
  setenv("SSL_CERT_DIR", roots.c_str(), 1);
  auto r = Enroll(ctx_, Options(server.URL()));
  ASSERT_TRUE(r) << r.error().Message();

  // A client with roots of its own trusts those alone.
  ASSERT_TRUE(selfSigned(dir_.File("other.crt"), dir_.File("other.key")));
  EnrollOptions opts = Options(server.URL());
  opts.HTTPClient = HTTPClientConfig{.CAFile = dir_.File("other.crt")};
  r = Enroll(ctx_, opts);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Message().starts_with("reaching " + server.URL() + "/v1/nodes/enroll: "))
      << r.error().Message();
  EXPECT_NE(r.error().Message().find("certificate"), std::string::npos) << r.error().Message();
}

// attach-node trusts the extra roots the front end hands it (those of
// TARVOLIN_CA_FILE) beside the system's, and the system's alone without.
TEST_F(EnrollTLSTest, AttachNodeTrustsTheExtraRootsItIsHanded) {
  TLSServer server(dir_);
  ASSERT_TRUE(server.ok());
  const std::vector<std::string> words = {"--token",  "t",         "--api",       server.URL(),      "--name",
                                          "n",        "--address", "a",           "--cpu",           "1",
                                          "--memory", "1",         "--state-dir", dir_.File("state")};
  testlib::Captured out, err;
  auto r = attachNodeTo(ctx_, words, {}, out.file(), err.file());
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().Message().find("certificate"), std::string::npos) << r.error().Message();
  r = attachNodeTo(ctx_, words, {.ExtraRoots = server.cert()}, out.file(), err.file());
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_TRUE(out.Text().starts_with("This machine is attached.\n")) << out.Text();
}

}  // namespace
}  // namespace nodeagent

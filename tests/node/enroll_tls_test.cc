// The enrolment over TLS: the control plane's certificate is always checked.
#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>

#include "node/enroll.h"
#include "node/provider.h"
#include "testlib/run.h"

namespace nodeagent {
namespace {

constexpr char kAccepted[] = R"({"node_id":"6f9619ff-8b86-d011-b42d-00c04fc964ff","node_name":"tls-node",)"
                             R"("org_id":"11111111-2222-3333-4444-555555555555"})";

// An HTTPS server on 127.0.0.1 with a fresh self-signed certificate.
class TLSServer {
 public:
  explicit TLSServer(const testlib::TempDir& dir) : cert_(dir.File("server.crt")), key_(dir.File("server.key")) {
    const std::string cmd =
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 -subj /CN=127.0.0.1 "
        "-addext subjectAltName=IP:127.0.0.1 -keyout " + key_ + " -out " + cert_ + " >/dev/null 2>&1";
    ok_ = std::system(cmd.c_str()) == 0;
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
    if (const char* v = std::getenv("SSL_CERT_FILE")) saved_env_ = v;
    unsetenv("SSL_CERT_FILE");
  }
  void TearDown() override {
    dmiDir = saved_dmi_;
    if (saved_env_) setenv("SSL_CERT_FILE", saved_env_->c_str(), 1);
    else unsetenv("SSL_CERT_FILE");
  }
  EnrollOptions Options(const std::string& url) const {
    return EnrollOptions{.Token = "t", .APIURL = url, .Name = "n", .Address = "a",
                         .CPUMillicores = 1, .MemoryMiB = 1, .StateDir = dir_.File("state")};
  }
  testlib::TempDir dir_;
  std::string saved_dmi_;
  std::optional<std::string> saved_env_;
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

}  // namespace
}  // namespace nodeagent

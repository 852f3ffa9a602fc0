/*
 * Runs enrollment against a fake control plane and checks the request sent, the error returned and
 * the files left in the state directory. Enroll is the whole path: it validates the options, makes
 * or loads the identity, sends the request and writes node.json. The lower-case enroll is the
 * exchange alone, given a ready request, and serves the tests that time the exchange or send it
 * through a proxy. The fixture gives each test its own server, state directory and empty DMI
 * directory. Since dmiDir and HTTP_PROXY belong to the whole process, whatever changes them must
 * put them back.
 */
#include "node/enroll.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <thread>

#include "node/nodeid.h"
#include "node/provider.h"
#include "testlib/fake_server.h"
#include "testlib/gate.h"
#include "testlib/run.h"

namespace nodeagent {
namespace {

using namespace std::chrono_literals;

constexpr char kPath[] = "/v1/nodes/enroll";
// Several values differ from what the record should hold: the upper-case node_id is stored in
// lower case, the slashes that end node_api_url are dropped, and the unknown member is ignored.
constexpr char kAccepted[] = R"({"node_id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","node_name":"web-1.acme",)"
                             R"("org_id":"11111111-2222-3333-4444-555555555555",)"
                             R"("lease_id":"aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee",)"
                             R"("node_api_url":"https://nodes.example.com//","node_api_fingerprint":"fp/=",)"
                             R"("unknown":{"nested":[1,2]}})";

// A request for the tests of the exchange alone, which need no identity.
const wire::EnrollRequest kRequest{.Token = "tok-123",
                                   .Name = "web-1",
                                   .Address = "10.0.0.11",
                                   .CPUMillicores = 4000,
                                   .MemoryMiB = 8192,
                                   .IdentityFingerprint = std::string(44, 'f'),
                                   .DeliveryPublicKey = std::string(44, 'd'),
                                   .Provider = ""};

// EVP_EncodeBlock turns every 3 bytes into 4 characters, pads the last group and adds a NUL. The
// 32 bytes here give 44 characters, so 64 are enough, and the NUL lets the buffer become a string.
std::string base64(const std::array<uint8_t, 32>& bytes) {
  unsigned char out[64] = {0};
  EVP_EncodeBlock(out, bytes.data(), static_cast<int>(bytes.size()));
  return reinterpret_cast<char*>(out);
}

class EnrollTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_dmi_ = dmiDir;
    dmiDir = dmi_.path();  // no DMI files: no provider
  }
  void TearDown() override { dmiDir = saved_dmi_; }

  // The texts carry stray blanks and the URL ends in extra slashes, so each test that uses these
  // options also passes through the trimming. StateDir names a directory that does not exist yet,
  // which leaves Enroll to make it.
  EnrollOptions Options() const {
    return EnrollOptions{
        .Request = {.Token = " tok-123 \n",
                    .Name = " web-1 ",
                    .Address = "\t10.0.0.11 ",
                    .CPUMillicores = 4000,
                    .MemoryMiB = 8192},
        .APIURL = api_.URL() + "//",
        .StateDir = state_.File("node"),
    };
  }
  std::string StateFile(const std::string& name) const { return state_.File("node/" + name); }

  testlib::FakeServer api_;
  testlib::TempDir state_;
  testlib::TempDir dmi_;
  std::string saved_dmi_;
  support::Context ctx_;
};

TEST_F(EnrollTest, SendsPublicMaterialAndWritesTheRecord) {
  api_.OnJSON("POST", kPath, 201, kAccepted);
  auto r = Enroll(ctx_, Options());
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_TRUE(r->created);

  // The identity is loaded back from disk, so the keys expected in the request below are the
  // stored ones and not a copy returned by Enroll. An empty name makes StateFile give the
  // directory itself.
  auto id = nodeid::Load(StateFile(""));
  ASSERT_TRUE(id) << id.error().Message();

  auto requests = api_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/v1/nodes/enroll");  // one slash, however many the URL ended with
  // The whole body is compared, so the order of the members counts too. Storage and workloads are
  // sent as 0 when not set, while provider is left out altogether when none was detected.
  EXPECT_EQ(requests[0].body, R"({"token":"tok-123","name":"web-1","address":"10.0.0.11",)"
                              R"("cpu_millicores":4000,"memory_mib":8192,"storage_gib":0,"max_workloads":0,)"
                              R"("identity_fingerprint":")" +
                                  id->Fingerprint() + R"(","delivery_public_key":")" +
                                  base64(id->DeliveryPublicKey()) + R"("})");
  std::set<std::string> headers;
  for (const auto& [name, value] : requests[0].headers) {
    if (name.starts_with("REMOTE_") || name.starts_with("LOCAL_")) continue;  // the server's own notes
    headers.insert(name);
  }
  // The set must match exactly: a header that the HTTP library adds by itself, such as User-Agent
  // or Accept, would fail the test.
  EXPECT_EQ(headers, (std::set<std::string>{"Content-Length", "Content-Type", "Host"}));
  EXPECT_EQ(requests[0].Header("Content-Type"), "application/json");

  EXPECT_EQ(r->record.NodeID, "6f9619ff-8b86-d011-b42d-00c04fc964ff");
  EXPECT_EQ(r->record.NodeName, "web-1.acme");
  EXPECT_EQ(r->record.OrgID, "11111111-2222-3333-4444-555555555555");
  EXPECT_EQ(r->record.LeaseID, "aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee");
  EXPECT_EQ(r->record.APIURL, api_.URL());
  EXPECT_EQ(r->record.NodeAPIURL, "https://nodes.example.com");
  EXPECT_EQ(r->record.NodeAPIFingerprint, "fp/=");
  EXPECT_TRUE(std::regex_match(r->record.AttachedAt, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")))
      << r->record.AttachedAt;

  // The file is compared byte for byte, with its member order, two-space indent and final line
  // break. Only attached_at is taken from the result, since it changes with each run; its form was
  // checked above.
  EXPECT_EQ(testlib::ReadFile(StateFile("node.json")),
            "{\n"
            "  \"node_id\": \"6f9619ff-8b86-d011-b42d-00c04fc964ff\",\n"
            "  \"node_name\": \"web-1.acme\",\n"
            "  \"org_id\": \"11111111-2222-3333-4444-555555555555\",\n"
            "  \"lease_id\": \"aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee\",\n"
            "  \"api_url\": \"" +
                api_.URL() +
                "\",\n"
                "  \"node_api_url\": \"https://nodes.example.com\",\n"
                "  \"node_api_fingerprint\": \"fp/=\",\n"
                "  \"attached_at\": \"" +
                r->record.AttachedAt +
                "\"\n"
                "}\n");

  // The certificate keeps the name untrimmed.
  const std::string& der = id->CertDER();
  EXPECT_NE(der.find(" web-1 "), std::string::npos);
}

// A refused token leaves the identity behind but no record. The next run must load that identity,
// which created being false shows, and present the same keys with its request.
TEST_F(EnrollTest, ASecondRunReusesTheIdentity) {
  api_.OnJSON("POST", kPath, 401, R"({"error":{"code":"token_used","message":"token already used"}})");
  auto first = Enroll(ctx_, Options());
  ASSERT_FALSE(first);
  EXPECT_FALSE(testlib::FileExists(StateFile("node.json")));

  // Setting the same method and path again replaces the 401 for the second run.
  api_.OnJSON("POST", kPath, 201, kAccepted);
  auto second = Enroll(ctx_, Options());
  ASSERT_TRUE(second) << second.error().Message();
  EXPECT_FALSE(second->created);

  auto requests = api_.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].body, requests[1].body);  // same fingerprint and delivery key
}

TEST_F(EnrollTest, TheProviderIsSentOnlyWhenDetected) {
  // The line break that ends the vendor file must not reach the request, where the provider is the
  // last member.
  testlib::WriteFile(dmi_.File("sys_vendor"), "Hetzner\n");
  api_.OnJSON("POST", kPath, 201, kAccepted);
  EnrollOptions opts = Options();
  opts.Request.StorageGiB = -1;  // not checked, sent as given
  opts.Request.MaxWorkloads = 7;
  ASSERT_TRUE(Enroll(ctx_, opts));
  const std::string body = api_.Requests().at(0).body;
  EXPECT_NE(body.find(R"("storage_gib":-1,"max_workloads":7,)"), std::string::npos) << body;
  EXPECT_TRUE(body.ends_with(R"(,"provider":"Hetzner"})")) << body;
}

TEST_F(EnrollTest, RefusalsBecomeErrors) {
  struct Case {
    int status;
    std::string body;
    std::string message;
    const char* code;  // the APIError's code, or null when no APIError is carried
    httplib::Headers headers;
  };
  const std::string hint = "\n\nhint: enrollment tokens are single-use and short-lived; mint a fresh one";
  // Only 201 counts as success, so even a sound enrollment sent with 200 is refused. Field
  // messages are joined in the order of their names: address comes before name although the body
  // has them the other way round. A body without a usable error message gives the plain HTTP
  // status and an empty code, and the 409 shows that an empty message discards the code "x" as
  // well. A 401 gets the hint, drops its field messages and carries no APIError.
  const Case kCases[] = {
      {400,
       R"({"error":{"code":"invalid","message":"the request is invalid","fields":{"name":"is taken","address":"is not reachable"}}})",
       "the request is invalid: address is not reachable; name is taken",
       "invalid",
       {}},
      {422, R"({"error":{"code":"capacity","message":"too small"}})", "too small", "capacity", {}},
      {401,
       R"({"error":{"code":"token_invalid","message":"the token is not valid","fields":{"token":"expired"}}})",
       "the token is not valid" + hint,
       nullptr,
       {}},
      {401, "", "the control plane refused the request: HTTP 401" + hint, nullptr, {}},
      {502, "<html><body>Bad Gateway</body></html>", "the control plane refused the request: HTTP 502", "", {}},
      {409, R"({"error":{"code":"x","message":""}})", "the control plane refused the request: HTTP 409", "", {}},
      {500, R"({"error":"boom"})", "the control plane refused the request: HTTP 500", "", {}},
      {200, kAccepted, "the control plane refused the request: HTTP 200", "", {}},
      {302, "", "the control plane refused the request: HTTP 302", "", {{"Location", "/v1/elsewhere"}}},
  };
  // The directory has to exist before the first Enroll, because an earlier record is written into
  // it for each case.
  ASSERT_EQ(mkdir(state_.File("node").c_str(), 0700), 0);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.message);
    // A server for each case keeps Calls down to that case's one request, so a followed redirect
    // would show as a second entry.
    testlib::FakeServer api;
    api.OnJSON("POST", kPath, c.status, c.body, c.headers);
    EnrollOptions opts = Options();
    opts.APIURL = api.URL();
    testlib::WriteFile(StateFile("node.json"), "earlier");

    auto r = Enroll(ctx_, opts);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message(), c.message);
    const APIError* api_error = support::FindPayload<APIError>(r.error());
    if (c.code == nullptr) {
      EXPECT_EQ(api_error, nullptr);
    } else {
      ASSERT_NE(api_error, nullptr);
      EXPECT_EQ(api_error->Status, c.status);
      EXPECT_EQ(api_error->Code, c.code);
    }
    EXPECT_EQ(api.Calls(), std::vector<std::string>{"POST /v1/nodes/enroll"});  // no redirect followed
    EXPECT_EQ(testlib::ReadFile(StateFile("node.json")), "earlier");
    EXPECT_TRUE(testlib::FileExists(StateFile("identity.key")));  // kept for the next run
  }
}

TEST_F(EnrollTest, AcceptedAnswersThatAreNotEnrollments) {
  struct Case {
    std::string body;
    std::string message;  // exact, or the start of it when ending in "..."
  };
  // An identifier that is absent, null or all zeros counts as not named, and the message says so.
  // One that is present but not a UUID, the empty string included, is a decoding failure. The
  // decoder's own wording is compared only for the empty body; for the others the start of the
  // message is enough.
  const std::string not_enrollment = "the control plane returned something that is not an enrollment: ";
  const Case kCases[] = {
      {R"({"org_id":"11111111-2222-3333-4444-555555555555"})",
       "the control plane accepted the token but named no host"},
      {R"({"node_id":"00000000-0000-0000-0000-000000000000","org_id":"11111111-2222-3333-4444-555555555555"})",
       "the control plane accepted the token but named no host"},
      {R"({"node_id":"6f9619ff-8b86-d011-b42d-00c04fc964ff","org_id":null})",
       "the control plane accepted the token but named no host"},
      {R"({"node_id":"not-a-uuid","org_id":"11111111-2222-3333-4444-555555555555"})", not_enrollment + "..."},
      {R"({"node_id":"","org_id":"11111111-2222-3333-4444-555555555555"})", not_enrollment + "..."},
      {R"({"node_id":42})", not_enrollment + "..."},
      {"<html>created</html>", not_enrollment + "..."},
      {"", not_enrollment + "unexpected end of JSON input"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.body);
    api_.OnJSON("POST", kPath, 201, c.body);
    auto r = Enroll(ctx_, Options());
    ASSERT_FALSE(r);
    // The three dots are a mark for the test and not part of the message, so they are cut off
    // before the comparison.
    if (c.message.ends_with("...")) {
      EXPECT_TRUE(r.error().Message().starts_with(c.message.substr(0, c.message.size() - 3))) << r.error().Message();
    } else {
      EXPECT_EQ(r.error().Message(), c.message);
    }
    EXPECT_FALSE(testlib::FileExists(StateFile("node.json")));
  }

  // The lease identifier is not checked: absent, it is written as zeros.
  api_.OnJSON("POST", kPath, 201,
              R"({"NODE_ID":"6f9619ff-8b86-d011-b42d-00c04fc964ff","Org_Id":"11111111-2222-3333-4444-555555555555"})");
  // The members are spelled NODE_ID and Org_Id in this answer, so success also shows that names
  // are matched without regard to case.
  auto r = Enroll(ctx_, Options());
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->record.LeaseID, "00000000-0000-0000-0000-000000000000");
  EXPECT_EQ(r->record.NodeAPIURL, "");
}

TEST_F(EnrollTest, ReadsAtMost64KiB) {
  // A sound answer whose name makes it `size` bytes long.
  auto answer = [](size_t size) {
    // The size asked for must be at least that of head and tail together, 113 bytes, or the
    // unsigned subtraction below would wrap round.
    std::string head = R"({"node_id":"6f9619ff-8b86-d011-b42d-00c04fc964ff",)"
                       R"("org_id":"11111111-2222-3333-4444-555555555555","node_name":")";
    std::string tail = "\"}";
    return head + std::string(size - head.size() - tail.size(), 'n') + tail;
  };
  // Far past the cap only the first 64 KiB are read, so it no longer decodes.
  api_.OnJSON("POST", kPath, 201, answer(4 << 20));
  // The answer is 4 MiB long and the cut falls inside the name, so the decoder meets the end of
  // its input within a string. The message is therefore the same as for an empty body.
  auto r = Enroll(ctx_, Options());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(),
            "the control plane returned something that is not an enrollment: unexpected end of JSON input");

  // Exactly at the cap it still decodes.
  api_.OnJSON("POST", kPath, 201, answer(kMaxResponseBytes));
  r = Enroll(ctx_, Options());
  ASSERT_TRUE(r) << r.error().Message();
  // The head is 111 bytes and the tail 2, which leaves 65536 - 113 = 65423 bytes for the name. A
  // read that stopped one byte short would lose the closing brace and fail.
  EXPECT_EQ(r->record.NodeName.size(), kMaxResponseBytes - 113);
}

TEST_F(EnrollTest, TransportFailures) {
  EnrollOptions opts = Options();
  // The test counts on nothing listening on port 1, so the connection is refused without a wait.
  opts.APIURL = "http://127.0.0.1:1/";
  auto r = Enroll(ctx_, opts);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Message().starts_with("reaching http://127.0.0.1:1/v1/nodes/enroll: "))
      << r.error().Message();

  opts.APIURL = "ftp://127.0.0.1";
  r = Enroll(ctx_, opts);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "reaching ftp://127.0.0.1/v1/nodes/enroll: unsupported protocol scheme \"ftp\"");

  opts.APIURL = "127.0.0.1:1";  // no scheme: never guessed
  r = Enroll(ctx_, opts);
  ASSERT_FALSE(r);
  EXPECT_TRUE(
      r.error().Message().starts_with("building the enrollment request: parse \"127.0.0.1:1/v1/nodes/enroll\": "))
      << r.error().Message();

  // Nor is the password of such a value shown, whatever it holds.
  for (const char* url : {"u:PASSWORD@host", "u:PASS#WO/RD@host", "ht!tp://u:PASSWORD@host"}) {
    // The password must be masked even where the URL does not parse: the second value holds # and
    // /, which would normally end the host part, and the third has an invalid scheme. The user
    // name and host may stay in the message.
    opts.APIURL = url;
    r = Enroll(ctx_, opts);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().Message().find(":xxxxx@host/v1/nodes/enroll\": "), std::string::npos) << r.error().Message();
    EXPECT_EQ(r.error().Message().find("PASS"), std::string::npos) << r.error().Message();
  }
}

TEST_F(EnrollTest, TheExchangeGoesThroughTheProxyFromTheEnvironment) {
  // The fake server plays the proxy: it sees the absolute URL.
  std::optional<std::string> saved;
  // The value is copied because the pointer from getenv may no longer be valid once setenv has
  // run.
  if (const char* v = std::getenv("HTTP_PROXY")) saved = v;
  setenv("HTTP_PROXY", api_.URL().c_str(), 1);
  api_.OnJSON("POST", "http://control.tarvolin.invalid/v1/nodes/enroll", 201, kAccepted);
  // Names under .invalid never resolve, so an answer can come only by way of the proxy. The
  // options hold nothing but the URL, as the exchange neither validates them nor touches the state
  // directory.
  auto r = enroll(ctx_, EnrollOptions{.APIURL = "http://control.tarvolin.invalid/"}, kRequest);
  // The variable is put back before the first assertion, since a failing ASSERT leaves the test at
  // once and later tests would inherit the proxy.
  if (saved) {
    setenv("HTTP_PROXY", saved->c_str(), 1);
  } else {
    unsetenv("HTTP_PROXY");
  }
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->NodeName, "web-1.acme");
  EXPECT_EQ(api_.Calls(), std::vector<std::string>{"POST http://control.tarvolin.invalid/v1/nodes/enroll"});
}

// Cancels a context from a server handler at the moment the handler decides,
// and keeps that moment, so that a test times the wake-up alone. Handlers
// hold it by value.
class CancelFromServer {
 public:
  explicit CancelFromServer(support::Context ctx) : ctx_(std::move(ctx)) {}
  void operator()() const {
    // The time is stored before the cancellation, so Since can never leave out part of the
    // wake-up.
    at_->store(std::chrono::steady_clock::now());
    ctx_.Cancel();
  }
  // The time since the cancellation.
  std::chrono::steady_clock::duration Since() const { return std::chrono::steady_clock::now() - at_->load(); }

 private:
  support::Context ctx_;
  // The copy in the handler and the one in the test share this time through the pointer. It is
  // atomic because the handler writes it on a server thread while the test reads it on its own.
  std::shared_ptr<std::atomic<std::chrono::steady_clock::time_point>> at_ =
      std::make_shared<std::atomic<std::chrono::steady_clock::time_point>>();
};

TEST_F(EnrollTest, CancellationWakesTheExchangeAtOnce) {
  testlib::Gate gate;
  support::Context ctx;
  CancelFromServer cancel(ctx);
  // The request has arrived: the client waits for the answer.
  api_.On("POST", kPath, [cancel, pass = gate.Share()](const httplib::Request&, httplib::Response& res) {
    cancel();
    pass.Wait();
    // The answer is a sound one on purpose: if the client ignored the cancellation and waited for
    // it, Enroll would succeed and the test would fail.
    res.status = 201;
    res.set_content(kAccepted, "application/json");
  });
  auto r = Enroll(ctx, Options());
  auto took = cancel.Since();
  ASSERT_FALSE(r);
  // No part of the answer has arrived, so the error speaks of reaching the server; the next test
  // cancels later and gets the other wording.
  EXPECT_EQ(r.error().Message(), "reaching " + api_.URL() + "/v1/nodes/enroll: context canceled");
  EXPECT_TRUE(support::IsCanceled(r.error()));
  EXPECT_LT(took, 1s);
  EXPECT_FALSE(testlib::FileExists(StateFile("node.json")));
}

TEST_F(EnrollTest, CancellationWhileReadingTheAnswer) {
  testlib::Gate gate;
  support::Context ctx;
  CancelFromServer cancel(ctx);
  api_.On("POST", kPath, [cancel, pass = gate.Share()](const httplib::Request&, httplib::Response& res) {
    res.status = 201;
    res.set_chunked_content_provider("application/json", [cancel, pass](size_t offset, httplib::DataSink& sink) {
      // The first call writes the 11 bytes of an unfinished object. The next call comes with
      // offset 11 and goes on to the cancellation.
      if (offset == 0) return sink.write("{\"node_id\":", 11);
      // The header and the first bytes are out; give the client a moment to
      // take them in, then cancel while it waits for the rest.
      std::this_thread::sleep_for(300ms);
      cancel();
      pass.Wait();
      return false;
    });
  });
  // The exchange is called directly with kRequest, so no identity is made first.
  auto r = enroll(ctx, Options(), kRequest);
  auto took = cancel.Since();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "reading the enrollment response: context canceled");
  EXPECT_TRUE(support::IsCanceled(r.error()));
  EXPECT_LT(took, 1s);
}

TEST_F(EnrollTest, TheDeadlineOfTheContextBoundsTheExchange) {
  testlib::Gate gate;
  api_.On("POST", kPath, [pass = gate.Share()](const httplib::Request&, httplib::Response& res) {
    pass.Wait();
    res.status = 201;
  });
  // The exchange alone, so the deadline is all its own.
  auto start = std::chrono::steady_clock::now();
  // Through Enroll, the time taken to make the keys would count against the 300 ms as well, and
  // the deadline could pass before the request is sent.
  auto r = enroll(ctx_.WithTimeout(300ms), Options(), kRequest);
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "reaching " + api_.URL() + "/v1/nodes/enroll: context deadline exceeded");
  EXPECT_TRUE(support::IsDeadlineExceeded(r.error()));
  EXPECT_LT(took, 2s);  // not the gate's five seconds
}

TEST_F(EnrollTest, ABrokenAnswerBodyIsAReadFailure) {
  api_.On("POST", kPath, [](const httplib::Request&, httplib::Response& res) {
    res.status = 201;
    testlib::CutBody(res, 500, R"({"node_id":"6f9619ff-)");
  });
  // The status has already arrived as 201, so a body that breaks off is reported as a failure to
  // read. An incomplete body that ended properly would instead be called something that is not an
  // enrollment.
  auto r = Enroll(ctx_, Options());
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Message().starts_with("reading the enrollment response: ")) << r.error().Message();
  EXPECT_FALSE(testlib::FileExists(StateFile("node.json")));
}

TEST_F(EnrollTest, AFailedRecordWriteIsReported) {
  api_.OnJSON("POST", kPath, 201, kAccepted);
  ASSERT_EQ(mkdir(state_.File("node").c_str(), 0700), 0);
  // A file cannot be renamed over a directory, and the file put inside keeps a plain rmdir from
  // clearing the way. Unlike permission bits, this also stops a run as root.
  ASSERT_EQ(mkdir(StateFile("node.json").c_str(), 0700), 0);
  testlib::WriteFile(StateFile("node.json/keep"), "x");
  auto r = Enroll(ctx_, Options());
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Message().starts_with("installing node.json: ")) << r.error().Message();
}

TEST(Validate, MissingTextsAndCapacity) {
  struct Case {
    EnrollOptions opts;
    const char* message;  // null when valid
  };
  // Missing texts are reported first, all together and in alphabetical order; the capacity is
  // looked at once none is missing. That is why the empty options, whose CPU and memory are 0, say
  // nothing of capacity. A no-break space counts as blank. CPU and memory must each be at least 1,
  // while negative storage and workload limits pass.
  const Case kCases[] = {
      {{}, "attaching needs --address, --api, --name, --token"},
      {{.Request = {.Name = "n", .CPUMillicores = 1, .MemoryMiB = 1}}, "attaching needs --address, --api, --token"},
      {{.Request = {.Token = "t", .Name = "\u00a0", .Address = "a"}, .APIURL = " \t"},
       "attaching needs --api, --name"},
      {{.Request = {.Token = "t", .Name = "n", .Address = "a", .CPUMillicores = 0, .MemoryMiB = 512}, .APIURL = "u"},
       "the CPU and memory the platform may use must be positive: a host that declares no capacity is one "
       "nothing will ever be placed on"},
      {{.Request = {.Token = "t", .Name = "n", .Address = "a", .CPUMillicores = 100, .MemoryMiB = -1}, .APIURL = "u"},
       "the CPU and memory the platform may use must be positive: a host that declares no capacity is one "
       "nothing will ever be placed on"},
      {{.Request = {.Token = "t",
                    .Name = "n",
                    .Address = "a",
                    .CPUMillicores = 1,
                    .MemoryMiB = 1,
                    .StorageGiB = -1,
                    .MaxWorkloads = -5},
        .APIURL = "u"},
       nullptr},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.message != nullptr ? c.message : "valid");
    auto r = c.opts.Validate();
    if (c.message == nullptr) {
      EXPECT_TRUE(r) << r.error().Message();
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().Message(), c.message);
    }
  }
}

TEST_F(EnrollTest, ValidationComesBeforeAnyIdentity) {
  EnrollOptions opts = Options();
  opts.Request.Address = " ";
  auto r = Enroll(ctx_, opts);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "attaching needs --address");
  // An identity made before validation would have left the state directory behind, so its absence
  // proves the order.
  EXPECT_FALSE(testlib::FileExists(state_.File("node")));
  EXPECT_TRUE(api_.Requests().empty());
}

}  // namespace
}  // namespace nodeagent

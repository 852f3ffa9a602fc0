// The real binary against servers that misbehave on purpose: answers far too
// large, bodies that are not JSON or end too soon, redirects to other hosts,
// a server that never answers. The client stays small, says what went wrong
// in one line, and never hands its token to anyone else.
#include <signal.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <thread>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "testlib/cli_fixture.h"
#include "testlib/gate.h"

namespace {

using namespace std::chrono_literals;

constexpr char kApps[] = "/v1/orgs/acme/apps";
constexpr size_t kMiB = 1 << 20;
constexpr size_t kGiB = 1 << 30;

// What the binary may take at its peak, sanitizers included, whatever the
// server sends.
constexpr long kMaxRSSKiB = 256 * 1024;

// Bytes a generated answer has handed to the socket so far.
using Counter = std::shared_ptr<std::atomic<size_t>>;

// An answer of `length` bytes (announced with Content-Length, or chunked
// when `chunked`): `head`, then `fill` (not empty) over and over, made as it
// goes out.
void Generated(httplib::Response& res, int status, std::string head, std::string fill, size_t length, bool chunked,
               Counter sent) {
  res.status = status;
  auto block = std::make_shared<std::string>();
  while (!fill.empty() && block->size() < 64 * 1024) *block += fill;
  auto headp = std::make_shared<std::string>(std::move(head));
  auto provide = [=](size_t offset, httplib::DataSink& sink) {
    if (offset >= length) return false;
    const std::string& piece = offset < headp->size() ? *headp : *block;
    size_t from = offset < headp->size() ? offset : 0;
    size_t n = std::min(piece.size() - from, length - offset);
    if (!sink.write(piece.data() + from, n)) return false;
    *sent += n;
    return true;
  };
  if (chunked) {
    res.set_chunked_content_provider("application/json", [=](size_t offset, httplib::DataSink& sink) {
      if (offset >= length) {
        sink.done();
        return true;
      }
      return provide(offset, sink);
    });
  } else {
    res.set_content_provider(length, "application/json",
                             [=](size_t offset, size_t, httplib::DataSink& sink) { return provide(offset, sink); });
  }
}

class Hostile : public testlib::CLITest {
 protected:
  // Waits (5 seconds at most) until the server has seen `n` requests.
  bool SawRequests(size_t n) const {
    for (int i = 0; i < 500 && api_.Requests().size() < n; ++i) std::this_thread::sleep_for(10ms);
    return api_.Requests().size() >= n;
  }

  Counter sent_ = std::make_shared<std::atomic<size_t>>(0);
};

// Answers far larger than any the platform sends, made as they go out and
// never held whole: the client reads no more than it needs or may, and stays
// small. The counts allow for what the kernel's socket buffers take in.
TEST_F(Hostile, HugeAnswersAreNotTakenIn) {
  struct Case {
    const char* name;
    int status;
    std::string head, fill;
    size_t length;
    bool chunked;
    int exit;
    std::string out, err;
    size_t max_sent;
  };
  const Case cases[] = {
      // A listing that would fill the memory, announced: refused unread.
      {"2 GiB listing with its length", 200, R"({"items":[)", R"({"slug":"web","name":"web"},)", 2 * kGiB, false, 1,
       "", "error: decoding the response from GET /v1/orgs/acme/apps: the answer is larger than 256 MiB\n", 32 * kMiB},
      // One whole listing, then 2 GiB that nobody asked for: not read.
      {"a listing and 2 GiB more", 200, R"({"items":[]})", " junk", 2 * kGiB, true, 0,
       "No apps in acme. Create one: tarvolin app create <slug>\n", "", 32 * kMiB},
      // An error's body is read to 1 MiB only.
      {"50 MiB error", 500, R"({"error":{"code":"c","message":")", "m", 50 * kMiB, false, 1, "",
       "error: Internal Server Error\n", 16 * kMiB},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    *sent_ = 0;
    api_.On("GET", kApps, [&, c](const httplib::Request&, httplib::Response& res) {
      Generated(res, c.status, c.head, c.fill, c.length, c.chunked, sent_);
    });
    testlib::RunResult r = Run({"apps"});
    EXPECT_EQ(r.status, c.exit);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_LT(*sent_, c.max_sent);
    EXPECT_LT(r.max_rss_kib, kMaxRSSKiB);
  }
}

// Bodies that are not JSON, or stop before their end, fail with one line
// that says which call it was.
TEST_F(Hostile, BrokenAnswersFailWithOneLine) {
  struct Case {
    const char* name;
    std::function<void(httplib::Response&)> answer;
    std::string err;
  };
  const std::string decoding = "error: decoding the response from GET /v1/orgs/acme/apps: ";
  const Case cases[] = {
      {"not JSON", [](httplib::Response& res) { res.set_content("<html>oops</html>", "text/html"); },
       decoding + "invalid character '<' looking for beginning of value\n"},
      {"JSON cut short",
       [](httplib::Response& res) { res.set_content(R"({"items":[{"slug":"web")", "application/json"); },
       decoding + "unexpected EOF\n"},
      {"wrong kind", [](httplib::Response& res) { res.set_content(R"({"items":{"slug":1}})", "application/json"); },
       decoding + "json: cannot unmarshal object into field \"items\" of type []object\n"},
      {"connection cut mid-body",
       [](httplib::Response& res) { testlib::CutBody(res, 1000, R"({"items":[{"slug":"web","name":"w)"); },
       decoding + "transfer closed with 967 bytes remaining to read\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    api_.On("GET", kApps, [&c](const httplib::Request&, httplib::Response& res) { c.answer(res); });
    ExpectFailure(Run({"apps"}), c.err);
  }
}

// A redirect is the answer, wherever it points: the client never follows
// it, so its token never reaches the other host.
TEST_F(Hostile, RedirectsAreNeverFollowed) {
  testlib::FakeServer other;
  other.OnJSON("GET", kApps, 200, R"({"items":[]})");
  const struct {
    int status;
    const char* err;
  } cases[] = {
      {301, "error: Moved Permanently\n"},  {302, "error: Found\n"},
      {303, "error: See Other\n"},          {307, "error: Temporary Redirect\n"},
      {308, "error: Permanent Redirect\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    api_.OnJSON("GET", kApps, c.status, "", {{"Location", other.URL() + kApps}});
    size_t before = api_.Requests().size();
    ExpectFailure(Run({"apps"}), c.err);
    EXPECT_EQ(api_.Requests().size(), before + 1);
  }
  EXPECT_TRUE(other.Requests().empty()) << "the token went to another host";
}

// A server that takes the request and never answers: the 30-second limit
// ends the wait (its own tests in tests/client and tests/http run with short
// limits), and an interrupt ends it at once.
TEST_F(Hostile, AnInterruptEndsTheWaitForAnAnswerAtOnce) {
  testlib::Gate gate;  // opens when the test ends
  api_.On("GET", kApps, [pass = gate.Share()](const httplib::Request&, httplib::Response& res) {
    pass.Wait(20s);
    res.set_content(R"({"items":[]})", "application/json");
  });
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(strsignal(sig));
    size_t before = api_.Requests().size();
    testlib::Process p({"apps"}, Signed());
    ASSERT_TRUE(SawRequests(before + 1));
    p.Signal(sig);
    testlib::RunResult r = p.Wait(5s);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "error: calling GET /v1/orgs/acme/apps: context canceled\n");
  }
}

// Words from outside (the user's own, echoed back, or the server's) reach
// the terminal with their control characters escaped, as on the error line:
// the flag messages of attach-node, its report, and prompts.
TEST_F(Hostile, OutsideWordsReachTheTerminalEscaped) {
  api_.OnJSON("POST", "/v1/nodes/enroll", 201,
              R"({"node_id":"6f9619ff-8b86-d011-b42d-00c04fc964ff","node_name":"web\u001b[2J-1",)"
              R"("org_id":"11111111-2222-3333-4444-555555555555"})");
  const std::string state = dir_.File("state\x1b]0;owned\x07");
  const std::string shown = dir_.path() + "/state\\x1b]0;owned\\x07";
  const std::vector<std::string> attach = {"attach-node", "--token",     "tok-1", "--api", api_.URL(),
                                           "--address",   "10.0.0.11",   "--cpu", "1000",  "--memory",
                                           "1024",        "--state-dir", state};
  struct Case {
    std::vector<std::string> args;
    std::string input;
    std::string out_has, err_has;  // escaped texts the output holds
  };
  const Case cases[] = {
      {{"attach-node", "---\x1b[2J"}, "", "", "bad flag syntax: ---\\x1b[2J\n"},
      {{"attach-node", "--\x1b]0;owned\x07"}, "", "", "flag provided but not defined: -\\x1b]0;owned\\x07\n"},
      {{"attach-node", "--x=\x1b[2J"}, "", "", "flag provided but not defined: -x\n"},
      {{"attach-node", "--cpu", "\x1b[2J"}, "", "", "invalid value \"\\x1b[2J\" for flag -cpu: parse error\n"},
      {attach, "", "  host   web\\x1b[2J-1\n", ""},
      {attach, "", "Its keys are in " + shown + " and", "using the identity already in " + shown + "\n"},
      {{"install", "tpl", "app", "--ask", "\x1b[2JNAME"}, "answer\n", "\\x1b[2JNAME: ", testlib::kNoOrg},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.at(1));
    testlib::RunResult r = Run(c.args, "", c.input);
    for (const std::string* text : {&r.out, &r.err}) {
      EXPECT_EQ(text->find_first_of("\x1b\x07"), std::string::npos) << *text;
    }
    EXPECT_NE(r.out.find(c.out_has), std::string::npos) << r.out;
    EXPECT_NE(r.err.find(c.err_has), std::string::npos) << r.err;
  }
}

}  // namespace

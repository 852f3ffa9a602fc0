/*
 * Runs a sandbox server inside the test process and drives it from outside, through the real
 * client or over a bare socket. Start opens the server on the fixture's state file and notes the
 * port it got, SignIn writes the client's configuration, and the helpers that run commands depend
 * on both. Ok, Fails and RunUntil report through non-fatal expectations, so a test goes on after a
 * mismatch. Masked makes output comparable between runs, and RunUntil searches the masked form
 * too.
 */
#include "fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <regex>
#include <thread>

#include "sandbox/totp.h"
#include "support/time.h"

namespace sandbox {

void SandboxTest::SetUp() { Start(); }

void SandboxTest::TearDown() {
  // The pointer is null when Start gave up before it had a server, and TearDown runs even then.
  if (server_) server_->Stop();
}

void SandboxTest::Start(Options options) {
  // The previous server is destroyed before the next one opens, as both use the same state file
  // and, from the second start on, the same port.
  server_.reset();
  options.listen = listen_;
  options.state_path = state_;
  options.pace = kPace;
  auto server = Server::Open(options);
  // A fatal assertion leaves just this function, so a caller carries on after a failed start.
  ASSERT_TRUE(server.has_value()) << server.error().Message();
  server_ = std::move(*server);
  auto started = server_->Start();
  ASSERT_TRUE(started.has_value()) << started.error().Message();
  listen_ = URL().substr(std::string_view("http://").size());
}

void SandboxTest::SignIn(const std::string& email) {
  // Any address other than Sam's is given Dana's password, so a further account needs its own case
  // here.
  std::string input = email + "\n" + (email == kSam ? kSamPassword : kDanaPassword) + "\n";
  if (email == kSam) input += CodeFor(kSam) + "\n";
  testlib::RunResult r = Run({"login", "--api-url", URL()}, input);
  ASSERT_EQ(r.status, 0) << r.err;
}

testlib::RunResult SandboxTest::Run(const std::vector<std::string>& args, const std::string& input) {
  return testlib::Run(args, {.config = config_, .stdin_data = input});
}

std::string SandboxTest::Ok(const std::vector<std::string>& args, const std::string& input) {
  std::string words;
  for (const auto& w : args) words += " " + w;
  SCOPED_TRACE("tarvolin" + words);
  testlib::RunResult r = Run(args, input);
  // These checks are not fatal, so the output is returned even from a failed run, and the caller's
  // own comparison then shows it too.
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  return r.out;
}

void SandboxTest::Fails(const std::vector<std::string>& args, const std::string& err) {
  std::string words;
  for (const auto& w : args) words += " " + w;
  SCOPED_TRACE("tarvolin" + words);
  testlib::RunResult r = Run(args);
  // Just status 1 passes here; a test of the detailed statuses has to call testlib::Run with its
  // own environment.
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, err);
}

std::string SandboxTest::RunUntil(const std::vector<std::string>& args, const std::string& needle) {
  // A time, not a number of tries: a fast build runs more of them.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  std::string out;
  while (std::chrono::steady_clock::now() < until) {
    out = Run(args).out;
    // The needle is sought in the masked text, so it must be written that way, with two spaces
    // between columns, but the text returned is unmasked and callers mask it again. The exit
    // status of the runs is not looked at.
    if (Masked(out).find(needle) != std::string::npos) return out;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ADD_FAILURE() << "never saw " << needle << " in:\n" << out;
  return out;
}

std::string SandboxTest::CodeFor(const std::string& email) {
  for (const DemoAccount& a : server_->Accounts()) {
    if (a.Email == email) return TOTPCode(a.TOTPSecret, support::Now().unix_seconds).value_or("");
  }
  ADD_FAILURE() << "no account " << email;
  return "";
}

httplib::Client SandboxTest::HTTP() const {
  httplib::Client c(URL());
  c.set_read_timeout(std::chrono::seconds(10));
  return c;
}

std::string SandboxTest::Token() const {
  std::string text = testlib::ReadFile(config_);
  std::smatch m;
  static const std::regex token(R"re("token": "([^"]+)")re");
  return std::regex_search(text, m, token) ? m[1].str() : "";
}

RawConnection::RawConnection(const std::string& url) {
  std::string_view hostport = std::string_view(url).substr(std::string_view("http://").size());
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(std::stoi(std::string(hostport.substr(hostport.rfind(':') + 1)))));
  inet_pton(AF_INET, std::string(hostport.substr(0, hostport.rfind(':'))).c_str(), &addr.sin_addr);
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
    ADD_FAILURE() << "cannot connect to " << url;
}

RawConnection::~RawConnection() { close(fd_); }

bool RawConnection::Send(std::string_view bytes) {
  while (!bytes.empty()) {
    // `send` may take part of the bytes, so the loop goes on with the rest. MSG_NOSIGNAL makes a
    // connection closed by the peer an error returned here, where SIGPIPE would end the whole test
    // program.
    ssize_t n = send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

std::string RawConnection::Read(int answers, std::chrono::milliseconds within) {
  // The length of the first `answers` whole answers in `text`, or npos.
  auto whole = [answers](const std::string& text) {
    size_t pos = 0;
    for (int i = 0; i < answers; i++) {
      size_t end = text.find("\r\n\r\n", pos);
      if (end == std::string::npos) return std::string::npos;
      std::string head = text.substr(pos, end - pos);
      size_t at = head.find("Content-Length: ");
      // An answer without the header counts as having no body, which is how "100 Continue" passes
      // for a whole one. The search is case-sensitive, and 16 is the length of "Content-Length: ".
      size_t length = at == std::string::npos ? 0 : std::stoul(head.substr(at + 16));
      // With "HTTP/1.1 200 OK", "Content-Length: 2" and the body "hi", the head ends at 34, and 34
      // + 4 + 2 = 40 bytes make the answer whole.
      if (text.size() < end + 4 + length) return std::string::npos;
      pos = end + 4 + length;
    }
    return pos;
  };
  const auto until = std::chrono::steady_clock::now() + within;
  while (whole(pending_) == std::string::npos && std::chrono::steady_clock::now() < until) {
    pollfd p{fd_, POLLIN, 0};
    // Waiting in slices of 50 ms lets the loop look at the deadline again while the peer is
    // silent.
    if (poll(&p, 1, 50) <= 0) continue;
    char buf[4096];
    ssize_t n = recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) break;
    pending_.append(buf, static_cast<size_t>(n));
  }
  // `npos` is the largest size_t, so when the answers are not complete the minimum is everything
  // that came. Otherwise, bytes past the last answer asked for stay in `pending_` for the next
  // Read.
  size_t n = std::min(whole(pending_), pending_.size());
  std::string out = pending_.substr(0, n);
  pending_.erase(0, n);
  return out;
}

bool RawConnection::Closes(std::chrono::milliseconds within) {
  const auto until = std::chrono::steady_clock::now() + within;
  while (std::chrono::steady_clock::now() < until) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    char buf[4096];
    // Bytes that still arrive are thrown away, so a Read after this cannot return them. An error
    // such as a reset counts as closing, just like an orderly end.
    if (recv(fd_, buf, sizeof buf, 0) <= 0) return true;
  }
  return false;
}

std::string Masked(const std::string& text) {
  // The patterns are compiled once, on first use. `$1` keeps the prefix, so apr_0123456789ab
  // becomes apr_<id>. The last rule also shortens indentation, and expected texts must have two
  // spaces wherever the output has more.
  static const std::pair<std::regex, const char*> kRules[] = {
      {std::regex("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}"), "<uuid>"},
      {std::regex("[0-9a-f]{8}-[0-9a-f]{3}…"), "<id>…"},
      {std::regex("sha256:[0-9a-f]{64}"), "sha256:<digest>"},
      {std::regex("sha256:[0-9a-f]{5}…"), "sha256:<d>…"},
      {std::regex("(app|dev|apr)_[0-9a-f]{12}"), "$1_<id>"},
      {std::regex("(whsec|tvs|tvn)_[0-9a-f]+"), "$1_<secret>"},
      {std::regex("[A-Z][a-z]{2}, \\d\\d [A-Z][a-z]{2} \\d{4} \\d\\d:\\d\\d:\\d\\d [A-Z]{3,4}"), "<date>"},
      {std::regex("\\d\\d [A-Z][a-z]{2} \\d\\d \\d\\d:\\d\\d [A-Z]{3,4}"), "<time>"},
      {std::regex("\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d"), "<when>"},
      {std::regex("  +"), "  "},
  };
  std::string out = text;
  for (const auto& [re, with] : kRules) out = std::regex_replace(out, re, with);
  return out;
}

}  // namespace sandbox

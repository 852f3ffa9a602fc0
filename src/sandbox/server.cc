#include "sandbox/server.h"

#include <condition_variable>
#include <cstdio>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>

#include <httplib.h>
#include <sys/socket.h>

#include "sandbox/api.h"
#include "sandbox/keys.h"
#include "support/atomic_file.h"
#include "support/encoding.h"
#include "support/file.h"
#include "support/text.h"

namespace sandbox {

using support::Errorf;
using support::Result;

namespace {

enum class Access { kSignedIn, kPublic };

struct Route {
  const char* method;
  const char* pattern;  // after "/v1/"; "*" stands for one segment
  Handler handler;
  Access access = Access::kSignedIn;
};

constexpr Route kRoutes[] = {
    {"POST", "auth/login", loginWithCode, Access::kPublic},
    {"POST", "auth/logout", logout},
    {"POST", "me/totp", beginTOTP},
    {"POST", "me/totp/confirm", confirmTOTP},
    {"DELETE", "me/totp", disableTOTP},
    {"GET", "me", me},
    {"GET", "orgs", listOrgs},

    {"GET", "orgs/*/apps", listApps},
    {"POST", "orgs/*/apps", createApp},
    {"GET", "orgs/*/apps/*", getApp},
    {"DELETE", "orgs/*/apps/*", deleteApp},
    {"POST", "orgs/*/apps/*/start", setAppState},
    {"POST", "orgs/*/apps/*/stop", setAppState},
    {"POST", "orgs/*/apps/*/restart", setAppState},
    {"GET", "orgs/*/apps/*/http-options", getHTTPOptions},
    {"PUT", "orgs/*/apps/*/http-options", setAccess},
    {"PUT", "orgs/*/apps/*/env/*", setEnv},
    {"GET", "orgs/*/apps/*/usage", usage},
    {"GET", "orgs/*/apps/*/logs", logs},

    {"POST", "orgs/*/apps/*/tasks", runTask},
    {"GET", "orgs/*/apps/*/tasks", listTasks},
    {"GET", "orgs/*/apps/*/tasks/*", getTask},
    {"GET", "orgs/*/apps/*/tasks/*/logs", taskOutput},
    {"PUT", "orgs/*/apps/*/release-command", setReleaseCommand},
    {"POST", "orgs/*/apps/*/schedules", createSchedule},
    {"GET", "orgs/*/apps/*/schedules", listSchedules},
    {"PATCH", "orgs/*/apps/*/schedules/*", updateSchedule},
    {"DELETE", "orgs/*/apps/*/schedules/*", deleteSchedule},
    {"POST", "orgs/*/apps/*/schedules/*/run", runSchedule},

    {"GET", "orgs/*/apps/*/processes", listProcesses},
    {"PUT", "orgs/*/apps/*/processes/*", setProcess},
    {"DELETE", "orgs/*/apps/*/processes/*", deleteProcess},
    {"POST", "orgs/*/apps/*/scale", scale},
    {"GET", "orgs/*/apps/*/containers", listContainers},
    {"PUT", "orgs/*/apps/*/containers/*", setContainer},
    {"DELETE", "orgs/*/apps/*/containers/*", deleteContainer},
    {"GET", "orgs/*/apps/*/scaling", getScaling},
    {"PUT", "orgs/*/apps/*/scaling", setScaling},
    {"GET", "orgs/*/apps/*/scaling/events", scalingEvents},
    {"GET", "catalog/sizes", sizes},

    {"PUT", "orgs/*/apps/*/source", connectSource},
    {"GET", "orgs/*/apps/*/source", getSource},
    {"DELETE", "orgs/*/apps/*/source", disconnectSource},
    {"POST", "orgs/*/apps/*/builds", startBuild},
    {"GET", "orgs/*/apps/*/builds", listBuilds},
    {"POST", "orgs/*/apps/*/deployments", deploy},
    {"GET", "orgs/*/apps/*/deployments", listDeployments},
    {"POST", "orgs/*/apps/*/deployments/*/rollback", rollback},

    {"GET", "catalog/templates", catalog},
    {"POST", "orgs/*/templates/*/install", installTemplate},
    {"GET", "orgs/*/vpn", getVPN},
    {"POST", "orgs/*/vpn/devices", addVPNDevice},
    {"DELETE", "orgs/*/vpn/devices/*", removeVPNDevice},

    {"POST", "nodes/enroll", enroll, Access::kPublic},
};

// The route's variable segments when the path fits its pattern.
std::optional<std::vector<std::string>> match(std::string_view pattern, const std::vector<std::string>& segments) {
  std::vector<std::string> params;
  size_t i = 0;
  for (size_t start = 0; start <= pattern.size(); i++) {
    size_t slash = pattern.find('/', start);
    std::string_view part = pattern.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (i >= segments.size()) return std::nullopt;
    if (part == "*") {
      params.push_back(segments[i]);
    } else if (part != segments[i]) {
      return std::nullopt;
    }
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  if (i + 1 != segments.size()) return std::nullopt;
  return params;
}

// Percent escapes decoded; with `plus`, "+" is a space (query components).
Result<std::string> unescape(std::string_view s, bool plus) {
  std::string out;
  for (size_t i = 0; i < s.size(); i++) {
    if (s[i] == '%') {
      int hi = i + 2 < s.size() ? support::HexDigitValue(s[i + 1]) : -1;
      int lo = i + 2 < s.size() ? support::HexDigitValue(s[i + 2]) : -1;
      if (hi < 0 || lo < 0) return BadRequest("the path has a broken escape: " + support::Quote(s));
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else if (plus && s[i] == '+') {
      out += ' ';
    } else {
      out += s[i];
    }
  }
  return out;
}

// Splits the target ("/v1/orgs/acme/apps?x=y") into the request's path,
// decoded segments after /v1/ and query.
Result<void> parseTarget(std::string_view target, Request& r) {
  size_t q = target.find('?');
  r.path = std::string(target.substr(0, q));
  if (q != std::string_view::npos) {
    std::string_view query = target.substr(q + 1);
    for (size_t start = 0; start < query.size();) {
      size_t amp = query.find('&', start);
      std::string_view pair = query.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
      size_t eq = pair.find('=');
      std::string key = TRY(unescape(pair.substr(0, eq), true));
      std::string value = eq == std::string_view::npos ? "" : TRY(unescape(pair.substr(eq + 1), true));
      r.query[key] = value;
      if (amp == std::string_view::npos) break;
      start = amp + 1;
    }
  }
  std::string_view path = r.path;
  if (!path.starts_with("/v1/")) return NotFound("no such endpoint: " + r.method + " " + r.path);
  path.remove_prefix(4);
  for (size_t start = 0; start <= path.size();) {
    size_t slash = path.find('/', start);
    std::string_view seg = path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    r.segments.push_back(TRY(unescape(seg, false)));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return {};
}

Reply envelope(const support::Error& err) {
  wire::APIError p;
  if (const wire::APIError* found = support::FindPayload<wire::APIError>(err)) {
    p = *found;
  } else {
    p = {.Status = 500, .Code = "internal", .Message = "the sandbox failed: " + err.Message(), .Fields = {}};
  }
  Reply r;
  r.status = p.Status;
  r.body = support::json::Encode(wire::ErrorEnvelope{.Error = p})
               .value_or(R"({"error":{"code":"internal","message":"the sandbox failed"}})");
  return r;
}

}  // namespace

struct Server::Impl : Host {
  Options options;
  Settings settings;
  std::string host;
  int port = 0;
  std::string enroll_token;

  std::mutex mu;  // guards state
  State state;

  httplib::Server http;
  std::thread thread;
  std::mutex stop_mu;
  std::condition_variable stop_cv;
  bool stopping = false;
  int open_streams = 0;  // guarded by stop_mu; Stop lets them end first

  // Counts a stream from its first piece until its response is gone, that
  // is after its last chunk was written or its client went away.
  struct StreamTicket {
    explicit StreamTicket(Impl& d) : d(d) {
      std::lock_guard<std::mutex> lock(d.stop_mu);
      ++d.open_streams;
    }
    ~StreamTicket() {
      {
        std::lock_guard<std::mutex> lock(d.stop_mu);
        --d.open_streams;
      }
      d.stop_cv.notify_all();
    }
    Impl& d;
  };

  // Host
  void Locked(const std::function<void(const State&, support::Time)>& fn) override {
    std::lock_guard<std::mutex> lock(mu);
    support::Time now = support::Now();
    if (Advance(state, now, settings)) save();
    fn(state, now);
  }

  bool Wait(std::chrono::milliseconds d) override {
    std::unique_lock<std::mutex> lock(stop_mu);
    return !stop_cv.wait_for(lock, d, [this] { return stopping; });
  }

  // Writes the state file, when there is one. Called with `mu` held.
  Result<void> trySave() {
    if (options.state_path.empty()) return {};
    std::string text = TRY(support::json::Encode(state, 2));
    text += "\n";
    // The state of a sandbox is not worth a flush to disk on every change;
    // the rename alone keeps the file whole.
    auto messages = support::AtomicMessages::Steps("the state file", "a temporary state file");
    messages.chmod = "setting the mode of the state file";
    messages.write = "writing the state";
    return support::WriteFileAtomic(options.state_path, text,
                                    {.temp = support::TempName::Random("." + support::BaseName(options.state_path) + "-"),
                                     .mode = 0600,
                                     .sync = false,
                                     .messages = std::move(messages)});
  }

  void save() {
    if (auto r = trySave(); !r) {
      std::fprintf(stderr, "tarvolin-sandbox: saving %s: %s\n", options.state_path.c_str(), r.error().Message().c_str());
    }
  }

  // Answers one request: parse, route, check the token, run the handler.
  // A handler that fails leaves the state as it found it.
  Reply serve(const httplib::Request& raw) {
    Request req;
    req.method = raw.method;
    req.body = raw.body;
    req.authorization = raw.get_header_value("Authorization");

    std::lock_guard<std::mutex> lock(mu);
    support::Time now = support::Now();
    bool changed = Advance(state, now, settings);
    std::optional<State> before;
    Result<Reply> r = [&]() -> Result<Reply> {
      TRY(parseTarget(raw.target, req));
      const Route* route = nullptr;
      std::vector<std::string> params;
      bool path_known = false;
      for (const Route& candidate : kRoutes) {
        auto p = match(candidate.pattern, req.segments);
        if (!p) continue;
        path_known = true;
        if (req.method != candidate.method) continue;
        route = &candidate;
        params = std::move(*p);
        break;
      }
      if (route == nullptr && path_known) {
        return Fail(405, "method_not_allowed", req.method + " is not allowed on " + req.path);
      }
      if (route == nullptr) return NotFound("no such endpoint: " + req.method + " " + req.path);

      Call call(state, now, settings, req, *this);
      call.params = std::move(params);
      if (route->access == Access::kSignedIn) call.user = TRY(signedIn(req, now));
      if (req.method != "GET") before = state;
      try {
        return route->handler(call);
      } catch (const std::exception& e) {
        return Fail(500, "internal", std::string("the sandbox failed: ") + e.what());
      }
    }();
    if (!r && before) state = std::move(*before);
    if ((r && before) || changed) save();
    return r ? std::move(*r) : envelope(r.error());
  }

  // The account behind the request's bearer token.
  Result<Account*> signedIn(const Request& req, support::Time now) {
    constexpr std::string_view kBearer = "Bearer ";
    if (!req.authorization.starts_with(kBearer) || req.authorization.size() == kBearer.size()) {
      return Fail(401, "unauthorized", "this request carries no token; sign in first");
    }
    std::string token = req.authorization.substr(kBearer.size());
    for (const Session& s : state.Sessions) {
      if (s.Token != token) continue;
      if (MillisBetween(now, s.ExpiresAt) <= 0) break;
      for (Account& a : state.Accounts) {
        if (a.User.ID == s.UserID) return &a;
      }
    }
    return Fail(401, "unauthorized", "the token is not valid: it has expired or was revoked");
  }

  void handle(const httplib::Request& raw, httplib::Response& res) {
    Reply reply = serve(raw);
    res.status = reply.status;
    for (const auto& [k, v] : reply.headers) res.set_header(k, v);
    if (reply.stream) {
      res.set_chunked_content_provider(reply.content_type,
                                       [pull = std::move(reply.stream),
                                        ticket = std::make_shared<StreamTicket>(*this)](size_t, httplib::DataSink& sink) {
                                         std::optional<std::string> chunk = pull();
                                         if (!chunk) {
                                           sink.done();
                                           return true;
                                         }
                                         return chunk->empty() || sink.write(chunk->data(), chunk->size());
                                       });
    } else if (!reply.body.empty()) {
      res.set_content(reply.body, reply.content_type);
    }
  }
};

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Server::~Server() { Stop(); }

Result<std::unique_ptr<Server>> Server::Open(const Options& options) {
  auto impl = std::make_unique<Impl>();
  impl->options = options;
  impl->settings.pace = options.pace;

  size_t colon = options.listen.rfind(':');
  if (colon == std::string::npos) return Errorf("--listen takes HOST:PORT, got %s", support::Quote(options.listen).c_str());
  impl->host = options.listen.substr(0, colon);
  std::string port = options.listen.substr(colon + 1);
  if (impl->host.size() >= 2 && impl->host.front() == '[' && impl->host.back() == ']') {
    impl->host = impl->host.substr(1, impl->host.size() - 2);
  }
  char* end = nullptr;
  long p = port.empty() ? -1 : std::strtol(port.c_str(), &end, 10);
  if (impl->host.empty() || p < 0 || p > 65535 || (end != nullptr && *end != '\0')) {
    return Errorf("--listen takes HOST:PORT, got %s", support::Quote(options.listen).c_str());
  }
  impl->port = static_cast<int>(p);

  support::Time now = support::Now();
  if (options.state_path.empty()) {
    impl->state = TRY(DemoState());
  } else {
    auto text = support::ReadFile(options.state_path);
    if (!text && support::IsNotFound(text.error())) {
      impl->state = TRY(DemoState());
    } else if (!text) {
      return support::Wrap("reading the state", text.error());
    } else {
      impl->state = TRY_WRAP("reading the state from " + options.state_path, DecodeState(*text));
    }
  }

  // One enrolment token per run, for the first team organisation; spent
  // and expired ones go.
  std::erase_if(impl->state.EnrollTokens,
                [&](const EnrollToken& t) { return t.Used || MillisBetween(now, t.ExpiresAt) <= 0; });
  std::string org;
  for (const OrgRecord& o : impl->state.Orgs) {
    if (!o.Org.IsPersonal) {
      org = o.Org.Slug;
      break;
    }
  }
  impl->enroll_token = "tvn_" + TRY(RandomHex(16));
  impl->state.EnrollTokens.push_back(
      {.Token = impl->enroll_token, .Org = org, .Used = false, .ExpiresAt = Later(now, 24 * 3600 * 1000)});
  TRY(impl->trySave());
  return std::unique_ptr<Server>(new Server(std::move(impl)));
}

Result<void> Server::Start() {
  Impl& d = *impl_;
  auto handler = [&d](const httplib::Request& req, httplib::Response& res) { d.handle(req, res); };
  d.http.Get(".*", handler);
  d.http.Post(".*", handler);
  d.http.Put(".*", handler);
  d.http.Patch(".*", handler);
  d.http.Delete(".*", handler);
  // Long log streams hold a thread each; leave room for the requests beside them.
  d.http.new_task_queue = [] { return new httplib::ThreadPool(16); };
  d.http.set_payload_max_length(1 << 20);
  // httplib's default lets a second server share the port (SO_REUSEPORT),
  // and requests would then go to either: a port that is taken must refuse.
  d.http.set_socket_options([](int sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  d.http.set_keep_alive_timeout(2);
  // Answers httplib makes on its own (a body over the limit, a method it
  // does not route) get the error envelope too.
  d.http.set_error_handler(httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
    if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
    std::string message = res.status == 413   ? "the request body is larger than 1 MiB"
                          : res.status == 414 ? "the request's address is too long"
                          : res.status == 400 ? "the request is not valid HTTP"
                                              : "the sandbox does not serve this request";
    Reply r = envelope(Fail(res.status, "http_" + std::to_string(res.status), message));
    res.set_content(r.body, "application/json");
    return httplib::Server::HandlerResponse::Handled;
  }));
  d.http.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
    Reply r = envelope(Fail(500, "internal", "the sandbox failed while answering"));
    res.status = 500;
    res.set_content(r.body, "application/json");
  });

  if (d.port == 0) {
    d.port = d.http.bind_to_any_port(d.host);
    if (d.port <= 0) return Errorf("cannot listen on %s: the address is not available", d.host.c_str());
  } else if (!d.http.bind_to_port(d.host, d.port)) {
    return Errorf("cannot listen on %s: the port is taken or the address is not available; pick another with "
                  "--listen 127.0.0.1:0",
                  d.options.listen.c_str());
  }
  std::string shown = d.host.find(':') != std::string::npos ? "[" + d.host + "]" : d.host;
  {
    std::lock_guard<std::mutex> lock(d.mu);
    d.settings.base_url = "http://" + shown + ":" + std::to_string(d.port);
  }
  d.thread = std::thread([&d] { d.http.listen_after_bind(); });
  while (!d.http.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return {};
}

void Server::Stop() {
  Impl& d = *impl_;
  {
    std::lock_guard<std::mutex> lock(d.stop_mu);
    d.stopping = true;
  }
  d.stop_cv.notify_all();
  {
    // Streams end cleanly with their last chunk: once the server is told to
    // stop, it would cut one still writing it.
    std::unique_lock<std::mutex> lock(d.stop_mu);
    d.stop_cv.wait_for(lock, std::chrono::seconds(2), [&d] { return d.open_streams == 0; });
  }
  d.http.stop();
  if (d.thread.joinable()) d.thread.join();
}

std::string Server::URL() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->settings.base_url;
}

std::vector<DemoAccount> Server::Accounts() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return DemoAccounts(impl_->state);
}

std::string Server::EnrollmentToken() const { return impl_->enroll_token; }

}  // namespace sandbox

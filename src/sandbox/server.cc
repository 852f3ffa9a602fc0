#include "sandbox/server.h"

#include <condition_variable>
#include <cstdio>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include "sandbox/api.h"
#include "sandbox/intake.h"
#include "sandbox/keys.h"
#include "sandbox/state_file.h"
#include "sandbox/undo.h"
#include "sandbox/workers.h"
#include "support/encoding.h"
#include "support/text.h"

namespace sandbox {

using support::Errorf;
using support::Result;

namespace {

enum class Access { kSignedIn, kPublic };

struct Route {
  const char* method;
  const char* pattern;  // after "/v1/", or from the root when it starts with "/"; "*" stands for one segment
  Handler handler;
  Access access = Access::kSignedIn;
  Touches touches = Touches::kNothing;  // what a change may need put back
};

using enum Touches;

constexpr Route kRoutes[] = {
    {"POST", "auth/login", loginWithCode, Access::kPublic, kAccounts},
    {"POST", "auth/logout", logout, Access::kSignedIn, kAccounts},
    {"POST", "me/totp", beginTOTP, Access::kSignedIn, kAccounts},
    {"POST", "me/totp/confirm", confirmTOTP, Access::kSignedIn, kAccounts},
    {"DELETE", "me/totp", disableTOTP, Access::kSignedIn, kAccounts},
    {"GET", "me", me},
    {"GET", "orgs", listOrgs},

    {"GET", "orgs/*/apps", listApps},
    {"POST", "orgs/*/apps", createApp, Access::kSignedIn, kAppsAdded},
    {"GET", "orgs/*/apps/*", getApp},
    {"DELETE", "orgs/*/apps/*", deleteApp, Access::kSignedIn, kAppRemoved},
    {"POST", "approvals/*/accept", acceptApproval, Access::kSignedIn, kApproval},
    {"POST", "orgs/*/apps/*/start", setAppState, Access::kSignedIn, kApp},
    {"POST", "orgs/*/apps/*/stop", setAppState, Access::kSignedIn, kApp},
    {"POST", "orgs/*/apps/*/restart", setAppState, Access::kSignedIn, kApp},
    {"GET", "orgs/*/apps/*/http-options", getHTTPOptions},
    {"PUT", "orgs/*/apps/*/http-options", setAccess, Access::kSignedIn, kApp},
    {"PUT", "orgs/*/apps/*/env/*", setEnv, Access::kSignedIn, kApp},
    {"GET", "orgs/*/apps/*/usage", usage},
    {"GET", "orgs/*/apps/*/logs", logs},

    {"POST", "orgs/*/apps/*/tasks", runTask, Access::kSignedIn, kApp},
    {"GET", "orgs/*/apps/*/tasks", listTasks},
    {"GET", "orgs/*/apps/*/tasks/*", getTask},
    {"GET", "orgs/*/apps/*/tasks/*/logs", taskOutput},
    {"PUT", "orgs/*/apps/*/release-command", setReleaseCommand, Access::kSignedIn, kApp},
    {"POST", "orgs/*/apps/*/schedules", createSchedule, Access::kSignedIn, kApp},
    {"GET", "orgs/*/apps/*/schedules", listSchedules},
    {"PATCH", "orgs/*/apps/*/schedules/*", updateSchedule, Access::kSignedIn, kApp},
    {"DELETE", "orgs/*/apps/*/schedules/*", deleteSchedule, Access::kSignedIn, kApp},
    {"POST", "orgs/*/apps/*/schedules/*/run", runSchedule, Access::kSignedIn, kApp},

    {"GET", "orgs/*/apps/*/processes", listProcesses},
    {"PUT", "orgs/*/apps/*/processes/*", setProcess, Access::kSignedIn, kApp},
    {"DELETE", "orgs/*/apps/*/processes/*", deleteProcess, Access::kSignedIn, kApp},
    {"POST", "orgs/*/apps/*/scale", scale, Access::kSignedIn, kApp},
    {"GET", "orgs/*/apps/*/containers", listContainers},
    {"PUT", "orgs/*/apps/*/containers/*", setContainer, Access::kSignedIn, kApp},
    {"DELETE", "orgs/*/apps/*/containers/*", deleteContainer, Access::kSignedIn, kApp},
    {"GET", "orgs/*/apps/*/scaling", getScaling},
    {"PUT", "orgs/*/apps/*/scaling", setScaling, Access::kSignedIn, kApp},
    {"GET", "orgs/*/apps/*/scaling/events", scalingEvents},
    {"GET", "catalog/sizes", sizes},

    {"PUT", "orgs/*/apps/*/source", connectSource, Access::kSignedIn, kApp},
    {"GET", "orgs/*/apps/*/source", getSource},
    {"DELETE", "orgs/*/apps/*/source", disconnectSource, Access::kSignedIn, kApp},
    {"POST", "orgs/*/apps/*/builds", startBuild, Access::kSignedIn, kApp},
    {"GET", "orgs/*/apps/*/builds", listBuilds},
    {"POST", "orgs/*/apps/*/deployments", deploy, Access::kSignedIn, kApp},
    {"GET", "orgs/*/apps/*/deployments", listDeployments},
    {"POST", "orgs/*/apps/*/deployments/*/rollback", rollback, Access::kSignedIn, kApp},
    // The webhook URL that connecting a repository hands out; a delivery
    // is signed with the webhook's secret instead of a token.
    {"POST", "/hooks/*/*", webhookDelivery, Access::kPublic, kHookApp},

    {"GET", "catalog/templates", catalog},
    {"POST", "orgs/*/templates/*/install", installTemplate, Access::kSignedIn, kAppsAdded},
    {"GET", "orgs/*/vpn", getVPN},
    {"POST", "orgs/*/vpn/devices", addVPNDevice, Access::kSignedIn, kVPN},
    {"DELETE", "orgs/*/vpn/devices/*", removeVPNDevice, Access::kSignedIn, kVPN},

    {"POST", "nodes/enroll", enroll, Access::kPublic, kNodes},
};

// Every change names what it may touch, or a failure could not be undone;
// reads touch nothing (what usage counts is not worth a save).
constexpr bool touchesDeclared() {
  for (const Route& r : kRoutes) {
    bool read = std::string_view(r.method) == "GET";
    if (read != (r.touches == kNothing)) return false;
  }
  return true;
}
static_assert(touchesDeclared(), "a route that changes the state must say what it touches");

// The route's variable segments when the path fits its pattern.
std::optional<std::vector<std::string>> match(std::string_view pattern, const std::vector<std::string>& segments) {
  std::vector<std::string> params;
  size_t i = 0;
  for (size_t start = 0; start <= pattern.size(); i++) {
    size_t slash = pattern.find('/', start);
    std::string_view part =
        pattern.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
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
// query and decoded segments: all of them in `root`, and those after /v1/
// in the request's own.
Result<void> parseTarget(std::string_view target, Request& r, std::vector<std::string>& root) {
  size_t q = target.find('?');
  r.path = std::string(target.substr(0, q));
  if (q != std::string_view::npos) {
    std::string_view query = target.substr(q + 1);
    for (size_t start = 0; start < query.size();) {
      size_t amp = query.find('&', start);
      std::string_view pair =
          query.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
      size_t eq = pair.find('=');
      std::string key = TRY(unescape(pair.substr(0, eq), true));
      std::string value = eq == std::string_view::npos ? "" : TRY(unescape(pair.substr(eq + 1), true));
      r.query[key] = value;
      if (amp == std::string_view::npos) break;
      start = amp + 1;
    }
  }
  std::string_view path = r.path;
  if (!path.starts_with("/")) return NotFound("no such endpoint: " + r.method + " " + r.path);
  path.remove_prefix(1);
  for (size_t start = 0; start <= path.size();) {
    size_t slash = path.find('/', start);
    std::string_view seg =
        path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    root.push_back(TRY(unescape(seg, false)));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  if (r.path.starts_with("/v1/")) r.segments.assign(root.begin() + 1, root.end());
  return {};
}

// Whether the route's pattern starts at the root rather than after /v1/.
bool fromRoot(const Route& r) { return r.pattern[0] == '/'; }

// Whether a Content-Type names JSON ("application/json; charset=utf-8").
bool jsonType(std::string_view value) {
  return support::ToLower(support::TrimSpace(value.substr(0, value.find(';')))) == "application/json";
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

// What the sandbox answers itself, for a request that does not get as far
// as a handler: httplib's refusals and the intake's.
std::string refusal(int status, std::chrono::milliseconds request_time = kRequestTime) {
  switch (status) {
    case 400: return "the request is not valid HTTP";
    case 408:
      return support::Sprintf("the request did not arrive whole within %g seconds of its first byte",
                              static_cast<double>(request_time.count()) / 1000);
    case 413: return "the request body is larger than 1 MiB";
    case 414: return "the request's address is too long";
    case 431: return support::Sprintf("the request's head is larger than %zu KiB", kMaxHead / 1024);
    default: return "the sandbox does not serve this request";
  }
}

// httplib's server with the connections handed to the intake as they are
// accepted, and its reading of one request (process_request) open to the
// threads that answer a request once it has arrived whole.
class HTTPServer : public httplib::Server {
 public:
  std::function<void(socket_t)> accepted;

  // Answers the request `strm` holds; `last`: the connection closes after it.
  // False when the answer could not be written.
  bool Answer(httplib::Stream& strm, bool last, bool& closed) { return process_request(strm, last, closed, nullptr); }
  size_t KeepAliveMax() const { return keep_alive_max_count_; }

 private:
  bool process_and_close_socket(socket_t sock) override {
    accepted(sock);
    return true;
  }
};

// httplib's queue for accepted connections: handing one to the intake
// takes no time, so it is done at once, on the accepting thread.
struct AtOnce : httplib::TaskQueue {
  void enqueue(std::function<void()> fn) override { fn(); }
  void shutdown() override {}
};

}  // namespace

struct Server::Impl : Host {
  Options options;
  Settings settings;
  std::string host;
  int port = 0;
  std::string enroll_token;
  std::unique_ptr<StateFile> file;  // none: the state lives in memory only

  std::mutex mu;  // guards state and dirty
  State state;
  bool dirty = false;  // the file lags behind the state: its last save failed
  CodeAttempts attempts;  // guarded by mu too

  HTTPServer http;
  int listen_fd = -1;  // the bound socket, until serving takes it over
  std::unique_ptr<Workers> workers;  // the threads that answer requests, once serving
  std::unique_ptr<Intake> intake;    // where connections wait for their next request
  std::thread thread;                // accepts connections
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
    if (Advance(state, now, settings) || dirty) (void)save();
    fn(state, now);
  }

  bool Wait(std::chrono::milliseconds d) override {
    std::unique_lock<std::mutex> lock(stop_mu);
    return !stop_cv.wait_for(lock, d, [this] { return stopping; });
  }

  // Writes the state file, when there is one. Called with `mu` held. A
  // failure is told on standard error too, and the next request tries again.
  Result<void> save() {
    if (!file) return {};
    auto r = file->Save(state);
    dirty = !r;
    if (!r)
      std::fprintf(stderr, "tarvolin-sandbox: saving %s: %s\n", file->path().c_str(), r.error().Message().c_str());
    return r;
  }

  // Answers one request: parse, route, check the token, run the handler.
  // A handler that fails, or whose change cannot be saved, leaves the state
  // as it found it.
  Reply serve(const httplib::Request& raw) {
    Request req;
    req.method = raw.method;
    req.body = raw.body;
    req.authorization = raw.get_header_value("Authorization");
    req.headers.assign(raw.headers.begin(), raw.headers.end());

    std::lock_guard<std::mutex> lock(mu);
    support::Time now = support::Now();
    bool changed = Advance(state, now, settings) || dirty;
    std::optional<Undo> undo;
    Result<Reply> r = [&]() -> Result<Reply> {
      TRY(checkHost(req.Header("Host")));
      std::vector<std::string> root;
      TRY(parseTarget(raw.target, req, root));
      const Route* route = nullptr;
      std::vector<std::string> params;
      bool path_known = false;
      for (const Route& candidate : kRoutes) {
        bool from_root = fromRoot(candidate);
        if (!from_root && !req.path.starts_with("/v1/")) continue;
        auto p = match(candidate.pattern + (from_root ? 1 : 0), from_root ? root : req.segments);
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

      // A page in a browser can send a body as text/plain or a form without
      // asking first, but not as JSON: the API takes JSON alone. Webhooks
      // come as their providers send them.
      if (!fromRoot(*route) && !req.body.empty() && !jsonType(req.Header("Content-Type"))) {
        return Fail(415, "unsupported_media_type",
                    "the request body must be JSON, sent with Content-Type: application/json");
      }
      Call call(state, now, settings, req, *this, attempts);
      call.params = std::move(params);
      if (route->access == Access::kSignedIn) call.user = TRY(signedIn(req, now));
      if (route->touches != kNothing) undo = Undo::Take(route->touches, state, call.params);
      try {
        return route->handler(call);
      } catch (const std::exception& e) {
        return Fail(500, "internal", std::string("the sandbox failed: ") + e.what());
      }
    }();
    if (!r && undo) std::move(*undo).Restore(state);
    if ((r && undo) || changed) {
      if (auto saved = save(); !saved && r && undo) {
        // Acknowledged means saved: the client must not count on a change
        // that a restart would lose.
        std::move(*undo).Restore(state);
        r = Fail(500, "state_not_saved",
                 "the sandbox could not save its state, so the change was undone: " + saved.error().Message());
      }
    }
    return r ? std::move(*r) : envelope(r.error());
  }

  // On loopback, a request is answered only when its Host names the address
  // listened on (or localhost, with the port): a web page whose name has
  // been pointed at 127.0.0.1 (DNS rebinding) sends its own name.
  Result<void> checkHost(const std::string& value) const {
    if (!Loopback(host)) return {};
    std::string shown = host.find(':') != std::string::npos ? "[" + host + "]" : host;
    std::string port_part = ":" + std::to_string(port);
    std::string given = support::ToLower(value);
    for (const std::string& name : {support::ToLower(shown), std::string("localhost")}) {
      if (given == name + port_part || (port == 80 && given == name)) return {};
    }
    return Fail(403, "wrong_host",
                "the sandbox answers requests for " + shown + port_part + " or localhost" + port_part + ", not for " +
                    support::Quote(value));
  }

  // The account behind the request's bearer token.
  Result<Account*> signedIn(const Request& req, support::Time now) {
    constexpr std::string_view kBearer = "Bearer ";
    if (!req.authorization.starts_with(kBearer) || req.authorization.size() == kBearer.size()) {
      return Fail(401, "unauthorized", "this request carries no token; sign in first");
    }
    std::string token = req.authorization.substr(kBearer.size());
    for (const Session& s : state.Sessions) {
      if (!SameSecret(s.Token, token)) continue;
      if (MillisBetween(now, s.ExpiresAt) <= 0) break;
      for (Account& a : state.Accounts) {
        if (a.User.ID == s.UserID) return &a;
      }
    }
    return Fail(401, "unauthorized", "the token is not valid: it has expired or was revoked");
  }

  // Answers the request that has arrived whole on a connection, on one of
  // the workers; a connection kept alive goes back to the intake.
  void answer(Arrived a) {
    ArrivedStream strm(a.fd, std::move(a.data), kWriteTime);
    bool last = static_cast<size_t>(a.served) + 1 >= http.KeepAliveMax(), closed = false;
    if (http.Answer(strm, last, closed) && !last && !closed) {
      intake->Add(a.fd, strm.Rest(), a.served + 1);
      return;
    }
    shutdown(a.fd, SHUT_RDWR);
    close(a.fd);
  }

  void handle(const httplib::Request& raw, httplib::Response& res) {
    Reply reply = serve(raw);
    // A stream keeps this thread until it ends: the thread leaves the pool
    // that answers requests, up to the most streams at once.
    if (reply.stream && !workers->Detach()) {
      reply = envelope(Fail(503, "too_many_streams",
                            support::Sprintf("the sandbox already serves %zu streams (logs and task output); end one "
                                             "and try again",
                                             options.max_streams)));
    }
    res.status = reply.status;
    for (const auto& [k, v] : reply.headers) res.set_header(k, v);
    if (reply.stream) {
      res.set_chunked_content_provider(
          reply.content_type, [this, pull = std::move(reply.stream),
                               ticket = std::make_shared<StreamTicket>(*this)](size_t, httplib::DataSink& sink) {
            std::optional<std::string> chunk = pull();
            if (!chunk) {
              workers->EndStream();
              sink.done();
              return true;
            }
            return chunk->empty() || sink.write(chunk->data(), chunk->size());
          });
    } else if (!reply.body.empty()) {
      res.set_content(reply.body, reply.content_type);
    }
  }

  // The answers, their limits, and the error envelope for what httplib
  // answers on its own; then the address. False when it is taken.
  bool bind() {
    auto handler = [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); };
    http.Get(".*", handler);
    http.Post(".*", handler);
    http.Put(".*", handler);
    http.Patch(".*", handler);
    http.Delete(".*", handler);
    http.new_task_queue = [] { return new AtOnce; };
    http.accepted = [this](socket_t sock) { intake->Add(sock); };
    http.set_payload_max_length(kMaxBody);
    // httplib's default lets a second server share the port (SO_REUSEPORT),
    // and requests would then go to either: a port that is taken must refuse.
    // Answers go out as soon as they are written, not after the client's
    // delayed acknowledgement of the headers (40 ms): accepted connections
    // inherit TCP_NODELAY from the listening socket.
    http.set_socket_options([this](int sock) {
      int yes = 1;
      setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
      setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
      listen_fd = sock;
    });
    // What the Keep-Alive header tells; the intake closes idle connections.
    http.set_keep_alive_timeout(kIdleTime.count());
    http.set_error_handler(httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
      if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
      Reply r = envelope(Fail(res.status, "http_" + std::to_string(res.status), refusal(res.status)));
      res.set_content(r.body, "application/json");
      return httplib::Server::HandlerResponse::Handled;
    }));
    http.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
      Reply r = envelope(Fail(500, "internal", "the sandbox failed while answering"));
      res.status = 500;
      res.set_content(r.body, "application/json");
    });

    if (port == 0) {
      port = http.bind_to_any_port(host);
      if (port <= 0) return false;
    } else if (!http.bind_to_port(host, port)) {
      return false;
    }
    std::string shown = host.find(':') != std::string::npos ? "[" + host + "]" : host;
    settings.base_url = "http://" + shown + ":" + std::to_string(port);
    return true;
  }

  // The whole answer, status line and all, to a request the intake refuses.
  std::string refusalAnswer(int status) const {
    Reply r = envelope(Fail(status, "http_" + std::to_string(status), refusal(status, options.request_time)));
    return support::Sprintf(
               "HTTP/1.1 %d %s\r\nContent-Type: application/json\r\nContent-Length: %zu\r\n"
               "Connection: close\r\n\r\n",
               status,
               status == 408   ? "Request Timeout"
               : status == 413 ? "Payload Too Large"
               : status == 431 ? "Request Header Fields Too Large"
                               : "Bad Request",
               r.body.size()) +
           r.body;
  }

  // Threads in the pool that answers requests.
  static constexpr size_t kThreads = 8;
  // The largest request body taken.
  static constexpr size_t kMaxBody = 1 << 20;
  // How long writing an answer may wait for the client to make room.
  static constexpr std::chrono::seconds kWriteTime{5};
};

bool Loopback(const std::string& host) {
  if (host == "localhost") return true;
  in_addr v4{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, host.c_str(), &v6) != 1) return false;
  return IN6_IS_ADDR_LOOPBACK(&v6) || (IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127);
}

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Server::~Server() { Stop(); }

Result<std::unique_ptr<Server>> Server::Open(const Options& options) {
  auto impl = std::make_unique<Impl>();
  impl->options = options;
  impl->settings.pace = options.pace;

  size_t colon = options.listen.rfind(':');
  if (colon == std::string::npos)
    return Errorf("--listen takes HOST:PORT, got %s", support::Quote(options.listen).c_str());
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
  if (!options.allow_remote && !Loopback(impl->host)) {
    return Errorf(
        "%s can be reached from other machines, and anyone who reaches the sandbox can sign in to it; "
        "pass --allow-remote to serve them anyway (the demo accounts then get fresh passwords)",
        options.listen.c_str());
  }

  support::Time now = support::Now();
  std::optional<State> loaded;
  if (!options.state_path.empty()) {
    impl->file = TRY(StateFile::Lock(options.state_path));
    loaded = TRY(impl->file->Load());
  }
  impl->state = loaded ? std::move(*loaded) : TRY(DemoState());
  if (options.allow_remote) TRY(FreshPasswords(impl->state));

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

  // The address first: a start that cannot serve writes nothing.
  bool any_port = impl->port == 0;
  if (!impl->bind()) {
    if (any_port) return Errorf("cannot listen on %s: the address is not available", impl->host.c_str());
    return Errorf(
        "cannot listen on %s: the port is taken or the address is not available; pick another with "
        "--listen 127.0.0.1:0",
        options.listen.c_str());
  }
  auto server = std::unique_ptr<Server>(new Server(std::move(impl)));
  const Impl& d = *server->impl_;
  if (d.file) TRY(d.file->Save(d.state));
  return server;
}

Result<void> Server::Start() {
  Impl& d = *impl_;
  d.workers = std::make_unique<Workers>(Impl::kThreads, d.options.max_streams);
  d.intake = std::make_unique<Intake>(
      Intake::Limits{.max_body = Impl::kMaxBody, .request = d.options.request_time, .idle = kIdleTime},
      [&d](Arrived a) {
        int fd = a.fd;
        if (!d.workers->Submit([&d, a]() mutable { d.answer(std::move(a)); })) close(fd);
      },
      [&d](int status) { return d.refusalAnswer(status); });
  d.intake->Start();
  d.listen_fd = -1;  // httplib's own from here on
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
  // Connections waiting for a request go first, then accepting ends, then
  // the answers under way are finished (their connections closed).
  if (d.intake) d.intake->Stop();
  d.http.stop();
  if (d.thread.joinable()) d.thread.join();
  if (d.workers) d.workers->Shutdown();
  // A server that never served still holds its address.
  if (d.listen_fd >= 0) close(d.listen_fd);
  d.listen_fd = -1;
  d.file.reset();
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

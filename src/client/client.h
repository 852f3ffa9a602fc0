// The API client: every call to the platform's HTTP API goes through a
// Client. It builds JSON requests against the stored base URL with the stored
// bearer token, turns every answer outside 2xx into an error carrying a
// wire::APIError, recognises the answer that says a change waits for an
// owner's approval, and decodes successful answers into the records of
// wire/records.h as their bytes arrive.
//
//   client::Client api = client::New(cfg.APIURL, cfg.Token, http_config);
//   wire::App app;
//   TRY(api.Do(ctx, "GET", "/v1/orgs/acme/apps/web", nullptr, &app));
//   auto tasks = TRY(api.ListTasks(ctx, "acme", "web"));     // operations
//   auto log = TRY(api.Logs(ctx, "acme", "web", ""));         // a stream
//
// The operations (one per endpoint) are implemented in api.cc, the waiters
// (GetBuild, WaitForBuild, WaitForTask) in wait.cc; api.h has the escaping
// that builds their paths.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "client/retry.h"
#include "http/transport.h"
#include "support/context.h"
#include "support/error.h"
#include "support/json.h"
#include "wire/records.h"

namespace client {

using support::json::List;

// The base URL shown where none is configured.
inline constexpr std::string_view kExampleAPIURL = "https://api.example.com";

// A change the server accepted for approval by an owner and did not carry out.
struct PendingApprovalError {
  std::string ID;       // from the X-Tarvolin-Approval response header
  std::string Summary;  // the server's one-line summary of the change

  std::string Error() const;
};

// The error the API answers with for any status outside 200 to 299 (a
// wire::APIError), and a change waiting for approval, as error values: the
// message is their Error() text and the record is the payload, found with
// support::FindPayload<wire::APIError> (or <PendingApprovalError>) anywhere
// along a chain of wrapped errors.
support::Error MakeError(const wire::APIError& e);
support::Error MakeError(const PendingApprovalError& e);

// ---- Questions asked of an error; each looks through the whole chain ----

// True when a link of the chain is an APIError with this status.
bool HasStatus(const support::Error& err, int status);
// True for status 401: the stored token is missing, expired or revoked.
bool IsUnauthorized(const support::Error& err);
// True for status 404: what was asked for does not exist (support::IsNotFound
// asks about a missing file instead).
bool IsNotFound(const support::Error& err);
// The code of the first APIError along the chain ("totp_required"), or ""
// when the chain holds none.
std::string ErrorCode(const support::Error& err);

// The standard reason phrase of an HTTP status ("Bad Gateway"), or "" for a
// status without one.
std::string_view StatusText(int status);

// An optional request body: none (nullptr), or any value the JSON layer
// encodes. The value is encoded at once; a failure is reported by the request.
class RequestBody {
 public:
  RequestBody() = default;
  RequestBody(std::nullptr_t) {}  // NOLINT(google-explicit-constructor)
  template <class T>
    requires(!std::is_same_v<std::remove_cvref_t<T>, RequestBody> && !std::is_null_pointer_v<T>)
  RequestBody(const T& value) : encoded_(support::json::Encode(value)) {}  // NOLINT

  bool Present() const { return encoded_.has_value(); }
  // The compact JSON text, or the encoding error.
  const support::Result<std::string>& Encoded() const { return *encoded_; }

 private:
  std::optional<support::Result<std::string>> encoded_;
};

// Whether an answer decoded into a T is held in memory whole: so it is for
// every record and list, but not for a listing read item by item
// (wire::Listing<X, Each>), whose items are handed on as they arrive.
template <class T>
inline constexpr bool kHeldWhole = true;
template <class T>
inline constexpr bool kHeldWhole<wire::Listing<T, wire::Each>> = false;

// An optional destination for a successful answer: none (nullptr), or a
// pointer to any value the JSON layer decodes into.
class Destination {
 public:
  Destination() = default;
  Destination(std::nullptr_t) {}  // NOLINT(google-explicit-constructor)
  // `held`: the answer is held whole (by the value, or by what its reader
  // keeps of each item), so Client::AnswerLimit applies to it.
  template <class T>
    requires(!std::is_same_v<std::remove_cv_t<T>, Destination>)
  Destination(T* out, bool held = kHeldWhole<T>)  // NOLINT(google-explicit-constructor)
      : decode_([out](support::json::Source& src) { return support::json::Decode(src, *out); }), held_(held) {}

  bool Present() const { return static_cast<bool>(decode_); }
  bool Held() const { return held_; }
  // Decodes one JSON value from the start of `src`; what follows is not read.
  support::Result<void> Decode(support::json::Source& src) const { return decode_(src); }

 private:
  std::function<support::Result<void>(support::json::Source&)> decode_;
  bool held_ = true;
};

// The body of an answer as the HTTP layer hands it over (the front end reads
// streams through this name).
using ResponseBody = http::ResponseBody;

// How the HTTP client of a Client is set up: extra roots and the trace, as
// the program's settings ask (the front end reaches the HTTP layer through
// these names).
using HTTPConfig = http::ClientConfig;

// Checks, before anything is sent, what the configuration asks of the HTTP
// layer: a file of extra roots must be readable and hold a certificate.
support::Result<void> CheckHTTPConfig(const HTTPConfig& config);

// Whether the URL's host is this machine (localhost, a loopback address),
// whose traffic never crosses a network.
bool IsLoopbackURL(std::string_view url);

// True when a link of the chain is a failure of the exchange itself: the
// host could not be reached or looked up, the connection broke, a time
// limit ran out, the TLS handshake or the proxy failed.
bool IsTransportFailure(const support::Error& err);

// An open response body of a streaming call; the caller reads it to its end
// or until it stops, and closes it (destroying it closes it too).
using Body = std::unique_ptr<http::ResponseBody>;

// Receives each new status while a wait goes on.
using Progress = std::function<void(const std::string& status)>;

class Client {
 public:
  std::string BaseURL;  // without trailing "/"
  std::string Token;    // empty: requests carry no credentials
  // Used by Do: 30-second limit per request, redirects not followed. Stream
  // uses a client sharing its connections without a time limit.
  std::shared_ptr<http::HTTPClient> HTTP;
  // The largest answer Do decodes into a destination that holds it whole:
  // a server sending without end would otherwise take all the memory. An
  // answer handed on item by item as it arrives has no ceiling.
  size_t AnswerLimit = size_t{256} << 20;
  // How a GET request is tried again (retry.h); by default it never is.
  RetryPolicy Retry;
  // Set: the token could not be had (a keyring that did not give it), and
  // every request fails with this error before anything is sent.
  std::optional<support::Error> Refused;

  // Sends one request and, for a success other than 204, decodes one JSON
  // value of the answer into `out` as it arrives. Errors: see request, raw
  // and checkResponse; a 202 with an approval header gives a
  // PendingApprovalError; a body that does not decode gives "decoding the
  // response from METHOD PATH: ...", one held whole and longer than
  // AnswerLimit (announced or as it arrives) "decoding the response from
  // METHOD PATH: the answer is larger than 256 MiB".
  support::Result<void> Do(const support::Context& ctx, std::string_view method, std::string_view path,
                           const RequestBody& body = nullptr, const Destination& out = nullptr) const;

  // Sends a request without body and hands back the answer's body unread,
  // with no time limit: only the context ends it early.
  support::Result<Body> Stream(const support::Context& ctx, std::string_view method, std::string_view path) const;

  // A ready request: BaseURL + path (the path arrives escaped), the encoded
  // body, and the headers Content-Type (with a body), Authorization (with a
  // token) and Accept; or the error in Refused.
  support::Result<http::Request> request(const support::Context& ctx, std::string_view method, std::string_view path,
                                         const RequestBody& body) const;
  // Sends request(...) with HTTP; a sending failure is "calling METHOD PATH: ...".
  support::Result<http::Response> raw(const support::Context& ctx, std::string_view method, std::string_view path,
                                      const RequestBody& body) const;
  // Sends request(...) with `http`, a GET again as Retry allows (retry.cc);
  // a sending failure is "calling METHOD PATH: ...".
  support::Result<http::Response> send(const http::HTTPClient& http, const support::Context& ctx,
                                       std::string_view method, std::string_view path, const RequestBody& body) const;

  // ---- Account ----
  support::Result<wire::Credentials> LoginWithCode(const support::Context& ctx, std::string_view email,
                                                   std::string_view password, std::string_view code) const;
  support::Result<void> Logout(const support::Context& ctx) const;
  support::Result<wire::TOTPEnrolment> BeginTOTP(const support::Context& ctx) const;
  support::Result<wire::TOTPConfirmed> ConfirmTOTP(const support::Context& ctx, std::string_view code) const;
  support::Result<void> DisableTOTP(const support::Context& ctx, std::string_view password,
                                    std::string_view code) const;
  // The signed-in user and their organisations.
  support::Result<wire::MeResponse> Me(const support::Context& ctx) const;
  support::Result<List<wire::Org>> ListOrgs(const support::Context& ctx) const;

  // ---- Apps ----
  support::Result<List<wire::App>> ListApps(const support::Context& ctx, std::string_view org) const;
  // ListApps for a listing too long to hold, as EachTask reads tasks.
  support::Result<bool> EachApp(const support::Context& ctx, std::string_view org,
                                const std::function<support::Result<void>(wire::App&)>& each,
                                bool keeps = false) const;
  support::Result<wire::App> GetApp(const support::Context& ctx, std::string_view org, std::string_view app) const;
  support::Result<wire::App> CreateApp(const support::Context& ctx, std::string_view org, std::string_view slug,
                                       std::string_view name, int64_t container_port, int64_t cpu_millicores,
                                       int64_t memory_mib) const;
  support::Result<void> DeleteApp(const support::Context& ctx, std::string_view org, std::string_view app) const;
  // action: "start", "stop" or "restart".
  support::Result<void> SetAppState(const support::Context& ctx, std::string_view org, std::string_view app,
                                    std::string_view action) const;
  support::Result<wire::HTTPOptions> GetHTTPOptions(const support::Context& ctx, std::string_view org,
                                                    std::string_view app) const;
  support::Result<wire::HTTPOptions> SetAccess(const support::Context& ctx, std::string_view org,
                                               std::string_view app, std::string_view access) const;
  support::Result<void> SetEnv(const support::Context& ctx, std::string_view org, std::string_view app,
                               std::string_view name, std::string_view value, bool secret) const;

  // ---- Tasks and schedules ----
  // "timeout_seconds" is sent only for a time-out above zero, in whole seconds.
  support::Result<wire::Task> RunTask(const support::Context& ctx, std::string_view org, std::string_view app,
                                      std::chrono::nanoseconds timeout,
                                      const std::vector<std::string>& command) const;
  support::Result<wire::Task> GetTask(const support::Context& ctx, std::string_view org, std::string_view app,
                                      std::string_view task) const;
  support::Result<List<wire::Task>> ListTasks(const support::Context& ctx, std::string_view org,
                                              std::string_view app) const;
  // ListTasks for a listing too long to hold: each task goes to `each` as it
  // arrives and is not kept, so the answer has no ceiling; unless `keeps`
  // tells that the caller keeps something of every task (a table's rows),
  // and the ceiling of an answer held whole applies. True when the answer
  // held a list ([] or more), false for null or none. An error from `each`
  // ends the listing and is returned as it is.
  support::Result<bool> EachTask(const support::Context& ctx, std::string_view org, std::string_view app,
                                 const std::function<support::Result<void>(wire::Task&)>& each,
                                 bool keeps = false) const;
  support::Result<Body> TaskOutput(const support::Context& ctx, std::string_view org, std::string_view app,
                                   std::string_view task) const;
  // An empty command is sent as [] and clears the release command.
  support::Result<wire::App> SetReleaseCommand(const support::Context& ctx, std::string_view org,
                                               std::string_view app, const std::vector<std::string>& command) const;
  support::Result<wire::Schedule> CreateSchedule(const support::Context& ctx, std::string_view org,
                                                 std::string_view app, std::string_view name,
                                                 std::string_view timetable, std::string_view timezone,
                                                 const std::vector<std::string>& command, int64_t timeout_seconds,
                                                 std::string_view overrun) const;
  support::Result<List<wire::Schedule>> ListSchedules(const support::Context& ctx, std::string_view org,
                                                      std::string_view app) const;
  // Only the members of `changes` that are set are sent.
  support::Result<wire::Schedule> UpdateSchedule(const support::Context& ctx, std::string_view org,
                                                 std::string_view app, std::string_view name,
                                                 const wire::UpdateScheduleParams& changes) const;
  support::Result<void> DeleteSchedule(const support::Context& ctx, std::string_view org, std::string_view app,
                                       std::string_view name) const;
  support::Result<wire::Task> RunSchedule(const support::Context& ctx, std::string_view org, std::string_view app,
                                          std::string_view name) const;

  // ---- Processes, containers and scaling ----
  support::Result<List<wire::Process>> ListProcesses(const support::Context& ctx, std::string_view org,
                                                     std::string_view app) const;
  support::Result<wire::Process> SetProcess(const support::Context& ctx, std::string_view org, std::string_view app,
                                            std::string_view name, const std::vector<std::string>& command,
                                            std::optional<int64_t> replicas, std::optional<int64_t> cpu_millicores,
                                            std::optional<int64_t> memory_mib) const;
  support::Result<void> DeleteProcess(const support::Context& ctx, std::string_view org, std::string_view app,
                                      std::string_view name) const;
  support::Result<List<wire::Process>> Scale(const support::Context& ctx, std::string_view org, std::string_view app,
                                             const std::map<std::string, int64_t>& counts) const;
  support::Result<List<wire::Container>> ListContainers(const support::Context& ctx, std::string_view org,
                                                        std::string_view app) const;
  support::Result<wire::Container> SetContainer(const support::Context& ctx, std::string_view org,
                                                std::string_view app, std::string_view name,
                                                const wire::SetContainerParams& params) const;
  support::Result<void> DeleteContainer(const support::Context& ctx, std::string_view org, std::string_view app,
                                        std::string_view name) const;
  support::Result<wire::Scaling> GetScaling(const support::Context& ctx, std::string_view org,
                                            std::string_view app) const;
  support::Result<wire::Scaling> SetScaling(const support::Context& ctx, std::string_view org, std::string_view app,
                                            const wire::SetScalingParams& params) const;
  support::Result<List<wire::ScalingEvent>> ScalingEvents(const support::Context& ctx, std::string_view org,
                                                          std::string_view app) const;
  support::Result<List<wire::Size>> Sizes(const support::Context& ctx) const;

  // ---- Usage and logs ----
  support::Result<List<wire::ReplicaUsage>> Usage(const support::Context& ctx, std::string_view org,
                                                  std::string_view app) const;
  // container: "" for the app's own log.
  support::Result<Body> Logs(const support::Context& ctx, std::string_view org, std::string_view app,
                             std::string_view container) const;

  // ---- Delivery ----
  support::Result<wire::ConnectedSource> ConnectSource(const support::Context& ctx, std::string_view org,
                                                       std::string_view app, std::string_view provider,
                                                       std::string_view repo_url, std::string_view branch,
                                                       std::optional<bool> auto_deploy) const;
  support::Result<wire::Source> GetSource(const support::Context& ctx, std::string_view org,
                                          std::string_view app) const;
  support::Result<void> DisconnectSource(const support::Context& ctx, std::string_view org,
                                         std::string_view app) const;
  support::Result<wire::Build> Build(const support::Context& ctx, std::string_view org, std::string_view app,
                                     std::string_view repo_url, std::string_view ref) const;
  support::Result<List<wire::Build>> ListBuilds(const support::Context& ctx, std::string_view org,
                                                std::string_view app) const;
  // body: the image or the build to release; only the one set is sent.
  support::Result<wire::Deployment> Deploy(const support::Context& ctx, std::string_view org, std::string_view app,
                                           const wire::DeployParams& body) const;
  support::Result<List<wire::Deployment>> ListDeployments(const support::Context& ctx, std::string_view org,
                                                          std::string_view app) const;
  support::Result<wire::Deployment> Rollback(const support::Context& ctx, std::string_view org, std::string_view app,
                                             std::string_view deployment) const;

  // ---- Catalog and team VPN ----
  support::Result<List<wire::Template>> Catalog(const support::Context& ctx) const;
  // values are sent only when there is at least one.
  support::Result<wire::Installed> InstallTemplate(const support::Context& ctx, std::string_view org,
                                                   std::string_view template_slug, std::string_view slug,
                                                   const std::map<std::string, std::string>& values) const;
  support::Result<wire::VPN> GetVPN(const support::Context& ctx, std::string_view org) const;
  support::Result<wire::AddedVPNDevice> AddVPNDevice(const support::Context& ctx, std::string_view org,
                                                     std::string_view name) const;
  support::Result<void> RemoveVPNDevice(const support::Context& ctx, std::string_view org,
                                        std::string_view device) const;

  // ---- Waiting (wait.cc) ----
  // The build with exactly this id among ListBuilds; an APIError 404
  // "not_found" "no such build" when there is none.
  support::Result<wire::Build> GetBuild(const support::Context& ctx, std::string_view org, std::string_view app,
                                        std::string_view build) const;
  // Fetch at once, then every `interval` (2 seconds when zero or less) until
  // the status is final; `progress` (may be empty) sees the first non-empty
  // status and every change, the final one included. Cancellation while
  // waiting ends the wait with the context's error.
  support::Result<wire::Build> WaitForBuild(const support::Context& ctx, std::string_view org, std::string_view app,
                                            std::string_view build, std::chrono::nanoseconds interval,
                                            const Progress& progress) const;
  support::Result<wire::Task> WaitForTask(const support::Context& ctx, std::string_view org, std::string_view app,
                                          std::string_view task, std::chrono::nanoseconds interval,
                                          const Progress& progress) const;
};

// A client for the base URL (every trailing "/" removed) and token, whose
// HTTP client is set up as `http` says. Never fails.
Client New(std::string_view base_url, std::string_view token, const HTTPConfig& http = {});

// The base URL a client made with this URL sends to: every trailing "/"
// removed.
std::string_view BaseURLOf(std::string_view url);

// No error for a status from 200 to 299; otherwise the APIError for the
// answer: the server's error envelope (read from at most 1 MiB of the body)
// with the status set, or code "http_<status>" with the reason phrase.
support::Result<void> checkResponse(http::Response& resp);

// The APIError for an answer with this status outside 2xx and these bytes of
// its body: the envelope's error with the status set, or code
// "http_<status>" with the reason phrase when the body holds none.
wire::APIError errorFromBody(int status, std::string_view body);

// The summary of a 202 answer's {"approval": {"summary": ...}} body, or ""
// when the body is not one.
std::string approvalSummary(support::json::Source& body);

}  // namespace client

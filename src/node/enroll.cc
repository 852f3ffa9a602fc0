#include "node/enroll.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

#include "node/nodeid.h"
#include "node/provider.h"
#include "support/text.h"
#include "support/time.h"

namespace nodeagent {
namespace {

struct errorDetail {
  std::string Code;
  std::string Message;
  std::map<std::string, std::string> Fields;
};
struct errorEnvelope {
  errorDetail Error;
};

}  // namespace
}  // namespace nodeagent

template <>
inline constexpr auto support::json::kFields<nodeagent::errorDetail> = support::json::Fields(
    support::json::Field("code", &nodeagent::errorDetail::Code),
    support::json::Field("message", &nodeagent::errorDetail::Message),
    support::json::Field("fields", &nodeagent::errorDetail::Fields));
template <>
inline constexpr auto support::json::kFields<nodeagent::errorEnvelope> =
    support::json::Fields(support::json::Field("error", &nodeagent::errorEnvelope::Error));

namespace nodeagent {

using support::Context;
using support::Error;
using support::Result;

namespace {

constexpr auto kEnrollTimeout = std::chrono::seconds(30);
constexpr char kRefusedHint[] = "\n\nhint: enrollment tokens are single-use and short-lived; mint a fresh one";

std::string withoutTrailingSlashes(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

std::string base64(const uint8_t* data, size_t n) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < n; i += 3) {
    uint32_t v = uint32_t{data[i]} << 16;
    if (i + 1 < n) v |= uint32_t{data[i + 1]} << 8;
    if (i + 2 < n) v |= data[i + 2];
    out += kAlphabet[v >> 18 & 63];
    out += kAlphabet[v >> 12 & 63];
    out += i + 1 < n ? kAlphabet[v >> 6 & 63] : '=';
    out += i + 2 < n ? kAlphabet[v & 63] : '=';
  }
  return out;
}

// ---- The HTTP exchange over libcurl ----

struct Answer {
  int status = 0;
  std::string body;
};

struct Transfer {
  std::string body;
  bool capped = false;        // the answer went past kMaxResponseBytes
  bool headers_done = false;  // the final status line and headers arrived
  CURL* handle = nullptr;
};

size_t onBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  size_t room = kMaxResponseBytes - t->body.size();
  if (n <= room) {
    t->body.append(data, n);
    return n;
  }
  t->body.append(data, room);
  t->capped = true;
  return 0;  // stops the transfer; the rest of the answer is not read
}

size_t onHeader(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  std::string_view line(data, n);
  if (line == "\r\n" || line == "\n") {
    long code = 0;
    curl_easy_getinfo(t->handle, CURLINFO_RESPONSE_CODE, &code);
    if (code >= 200) t->headers_done = true;  // 1xx answers are followed by the real one
  }
  return n;
}

struct CurlEasyFree {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct CurlMultiFree {
  void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};
struct CurlURLFree {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct CurlListFree {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// POSTs `json` to `url` and reads the answer, both within the context.
// Failures come back already worded: "building the enrollment request: ...",
// "reaching URL: ..." before the answer's headers, "reading the enrollment
// response: ..." after them.
Result<Answer> postJSON(const Context& ctx, const std::string& url, const std::string& json,
                        const HTTPClientConfig* config) {
  static std::once_flag init;
  std::call_once(init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

  std::unique_ptr<CURLU, CurlURLFree> parsed(curl_url());
  if (!parsed) return Error("building the enrollment request: out of memory");
  if (CURLUcode rc = curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0); rc != CURLUE_OK) {
    return Error("building the enrollment request: parse " + support::Quote(url) + ": " + curl_url_strerror(rc));
  }
  char* scheme = nullptr;
  curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme, 0);
  std::string scheme_text = scheme != nullptr ? scheme : "";
  curl_free(scheme);
  if (scheme_text != "http" && scheme_text != "https") {
    return Error("reaching " + url + ": unsupported protocol scheme " + support::Quote(scheme_text));
  }

  std::unique_ptr<CURL, CurlEasyFree> easy(curl_easy_init());
  std::unique_ptr<CURLM, CurlMultiFree> multi(curl_multi_init());
  std::unique_ptr<curl_slist, CurlListFree> headers;
  for (const char* h : {"Content-Type: application/json", "Accept:", "Expect:"}) {
    curl_slist* next = curl_slist_append(headers.get(), h);
    if (next == nullptr) return Error("building the enrollment request: out of memory");
    (void)headers.release();
    headers.reset(next);
  }
  if (!easy || !multi) return Error("building the enrollment request: out of memory");

  Transfer t;
  t.handle = easy.get();
  char errbuf[CURL_ERROR_SIZE] = {0};
  CURL* h = easy.get();
  curl_easy_setopt(h, CURLOPT_CURLU, parsed.get());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);  // a 3xx answer is the answer
  curl_easy_setopt(h, CURLOPT_POST, 1L);
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, json.data());
  curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(json.size()));
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_PROXY_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_PROXY_SSL_VERIFYHOST, 2L);
  std::string ca_file;
  if (config != nullptr && !config->CAFile.empty()) {
    ca_file = config->CAFile;
  } else if (const char* env = std::getenv("SSL_CERT_FILE"); env != nullptr && *env != '\0') {
    ca_file = env;
  }
  if (!ca_file.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, ca_file.c_str());
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);

  auto fail = [&](Error cause) -> Error {
    if (t.headers_done) return Wrap("reading the enrollment response", std::move(cause));
    return Wrap("reaching " + url, std::move(cause));
  };

  if (curl_multi_add_handle(multi.get(), h) != CURLM_OK) {
    return Error("building the enrollment request: cannot start the transfer");
  }
  struct Detach {
    CURLM* m;
    CURL* e;
    ~Detach() { curl_multi_remove_handle(m, e); }
  } detach{multi.get(), h};

  for (;;) {
    int running = 0;
    if (CURLMcode mc = curl_multi_perform(multi.get(), &running); mc != CURLM_OK) {
      return fail(Error(curl_multi_strerror(mc)));
    }
    if (running == 0) break;
    if (auto done = ctx.Err()) return fail(*done);
    // Wake for the transfer, for cancellation at once, or at the deadline.
    curl_waitfd cancel{ctx.CancelFd(), CURL_WAIT_POLLIN, 0};
    int timeout = ctx.PollTimeoutMs(60000);
    if (timeout < 0) timeout = 60000;
    if (CURLMcode mc = curl_multi_poll(multi.get(), &cancel, 1, timeout, nullptr); mc != CURLM_OK) {
      return fail(Error(curl_multi_strerror(mc)));
    }
    if (auto done = ctx.Err()) return fail(*done);
  }

  CURLcode result = CURLE_OK;
  int left = 0;
  while (CURLMsg* msg = curl_multi_info_read(multi.get(), &left)) {
    if (msg->msg == CURLMSG_DONE && msg->easy_handle == h) result = msg->data.result;
  }
  if (result != CURLE_OK && !(result == CURLE_WRITE_ERROR && t.capped)) {
    return fail(Error(errbuf[0] != '\0' ? std::string(errbuf) : std::string(curl_easy_strerror(result))));
  }
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  return Answer{static_cast<int>(status), std::move(t.body)};
}

}  // namespace

std::string APIError::Text() const {
  if (Fields.empty()) return Message;
  std::string out = Message + ": ";
  bool first = true;
  for (const auto& [name, text] : Fields) {  // std::map: sorted by name
    if (!first) out += "; ";
    out += name + " " + text;
    first = false;
  }
  return out;
}

Result<void> EnrollOptions::Validate() const {
  std::vector<std::string> missing;
  const std::pair<const char*, const std::string*> required[] = {
      {"--token", &Token}, {"--api", &APIURL}, {"--address", &Address}, {"--name", &Name}};
  for (const auto& [flag, value] : required) {
    if (support::TrimSpace(*value).empty()) missing.push_back(flag);
  }
  if (!missing.empty()) {
    std::sort(missing.begin(), missing.end());
    std::string list;
    for (const std::string& m : missing) list += (list.empty() ? "" : ", ") + m;
    return Error("attaching needs " + list);
  }
  if (CPUMillicores <= 0 || MemoryMiB <= 0) {
    return Error(
        "the CPU and memory the platform may use must be positive: a host that declares no capacity is one "
        "nothing will ever be placed on");
  }
  return {};
}

APIError decodeAPIError(int status, std::string_view body) {
  errorEnvelope envelope;
  auto decoded = support::json::DecodeString(body, envelope);
  if (!decoded || envelope.Error.Message.empty()) {
    APIError generic;
    generic.Status = status;
    generic.Message = support::Sprintf("the control plane refused the request: HTTP %d", status);
    return generic;
  }
  return APIError{.Status = status,
                  .Code = std::move(envelope.Error.Code),
                  .Message = std::move(envelope.Error.Message),
                  .Fields = std::move(envelope.Error.Fields)};
}

Error enrollFailure(int status, std::string_view body) {
  APIError err = decodeAPIError(status, body);
  if (status == 401) return Error(err.Message + kRefusedHint);
  std::string text = err.Text();
  return Error::WithPayload(std::move(text), std::move(err));
}

Result<nodeapi::EnrollResponse> enroll(const Context& ctx, const EnrollOptions& opts,
                                       const nodeapi::EnrollRequest& req) {
  std::string json = TRY_WRAP("encoding the enrollment request", support::json::Encode(req));
  const std::string url = withoutTrailingSlashes(opts.APIURL) + "/v1/nodes/enroll";
  const Context bounded = ctx.WithTimeout(kEnrollTimeout);

  Answer answer = TRY(postJSON(bounded, url, json, opts.HTTPClient ? &*opts.HTTPClient : nullptr));
  if (answer.status != 201) return enrollFailure(answer.status, answer.body);

  nodeapi::EnrollResponse resp;
  TRY_WRAP("the control plane returned something that is not an enrollment",
           support::json::DecodeString(answer.body, resp));
  if (resp.NodeID.IsZero() || resp.OrgID.IsZero()) {
    return Error("the control plane accepted the token but named no host");
  }
  return resp;
}

Result<EnrollResult> Enroll(const Context& ctx, const EnrollOptions& opts) {
  TRY(opts.Validate());
  auto [identity, created] =
      TRY_WRAP("preparing this host's identity", nodeid::LoadOrGenerate(opts.StateDir, opts.Name));
  // From here the identity is on disk: a later run reuses it.

  const auto delivery = identity.DeliveryPublicKey();
  nodeapi::EnrollRequest req{
      .Token = support::TrimSpace(opts.Token),
      .Name = support::TrimSpace(opts.Name),
      .Address = support::TrimSpace(opts.Address),
      .CPUMillicores = opts.CPUMillicores,
      .MemoryMiB = opts.MemoryMiB,
      .StorageGiB = opts.StorageGiB,
      .MaxWorkloads = opts.MaxWorkloads,
      .IdentityFingerprint = identity.Fingerprint(),
      .DeliveryPublicKey = base64(delivery.data(), delivery.size()),
      .Provider = DetectProvider(),
  };
  nodeapi::EnrollResponse resp = TRY(enroll(ctx, opts, req));

  support::Time now = support::Now();
  now.nanos = 0;
  now.offset_seconds = 0;
  Record record{
      .NodeID = resp.NodeID.String(),
      .NodeName = resp.NodeName,
      .OrgID = resp.OrgID.String(),
      .LeaseID = resp.LeaseID.String(),
      .APIURL = withoutTrailingSlashes(opts.APIURL),
      .NodeAPIURL = withoutTrailingSlashes(resp.NodeAPIURL),
      .NodeAPIFingerprint = resp.NodeAPIFingerprint,
      .AttachedAt = support::FormatRFC3339(now),
  };
  TRY(WriteRecord(opts.StateDir, record));
  return EnrollResult{std::move(record), created};
}

}  // namespace nodeagent

/*
 * Turns a method, a path and an optional body into an HTTP exchange and sorts the answer into a
 * decoded value, an open stream or an error. Do goes through raw, which builds and sends the
 * request, then checkResponse, then the test for a pending approval, and only then decodes. Stream
 * takes the same first steps with a client of its own that has no time limit, and hands the body
 * on undecoded. Failures carry their record as a payload, which the questions asked of an error
 * find again by walking the chain of causes.
 */
#include "client/client.h"

#include <algorithm>
#include <charconv>
#include <cstdint>

#include "http/proxy.h"

namespace client {

using support::Context;
using support::Error;
using support::Result;

namespace {

// Bounds what is held of a failed answer, since AnswerLimit applies only to successful ones.
constexpr size_t kErrorBodyLimit = 1 << 20;

// "256 MiB", or the bytes of a limit that is no whole number of MiB.
std::string sizeText(size_t n) {
  // 268435456 gives "256 MiB", 1572864 gives "1572864 bytes", and 0 gives "0 MiB".
  return n % (1 << 20) == 0 ? std::to_string(n >> 20) + " MiB" : std::to_string(n) + " bytes";
}

// Hands on a body's bytes and fails once more than `limit` of them came.
class Capped : public support::json::Source {
 public:
  // Keeps a reference to the source, which must outlive this object; left_ counts down while
  // limit_ stays whole for the error text.
  Capped(support::json::Source& src, size_t limit) : src_(src), left_(limit), limit_(limit) {}
  Result<size_t> Read(char* buf, size_t n) override {
    // One byte past the limit tells an answer that ends there from a longer one.
    size_t got = TRY(src_.Read(buf, std::min(n, left_ + 1)));
    // With 2 bytes left, a read asks for at most 3: getting 3 proves the answer too long, while 2
    // or fewer pass. With none left it still asks for one byte, so an answer of exactly the limit
    // can reach its end without an error.
    if (got > left_) return TooLarge(limit_);
    left_ -= got;
    return got;
  }
  static Error TooLarge(size_t limit) { return Error("the answer is larger than " + sizeText(limit)); }

 private:
  support::json::Source& src_;
  size_t left_, limit_;
};

}  // namespace

// ---- Errors ----

std::string PendingApprovalError::Error() const {
  return "this change waits for an owner of the team to accept it (approval " + ID + "): " + Summary +
         ". Nothing has changed yet";
}

support::Error MakeError(const wire::APIError& e) { return support::Error::WithPayload(e.Error(), e); }

// The payload has another type than wire::APIError, so HasStatus and ErrorCode pass over this
// link: a change waiting for approval does not answer to status 202.
support::Error MakeError(const PendingApprovalError& e) { return support::Error::WithPayload(e.Error(), e); }

bool HasStatus(const support::Error& err, int status) {
  for (const support::Error* e = &err; e != nullptr; e = e->Cause()) {
    if (const std::any* p = e->Payload()) {
      // The pointer form of any_cast gives null for a payload of another type instead of throwing.
      // An APIError with a different status does not end the search, unlike ErrorCode, which
      // settles on the first one found.
      if (const auto* api = std::any_cast<wire::APIError>(p); api != nullptr && api->Status == status) return true;
    }
  }
  return false;
}

bool IsUnauthorized(const support::Error& err) { return HasStatus(err, 401); }

bool IsNotFound(const support::Error& err) { return HasStatus(err, 404); }

std::string ErrorCode(const support::Error& err) {
  const auto* api = support::FindPayload<wire::APIError>(err);
  return api != nullptr ? api->Code : std::string();
}

// The views point at string literals and so stay valid for the whole run. errorFromBody uses the
// phrase as its message, so a change of wording here shows in error texts.
std::string_view StatusText(int status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Request Entity Too Large";
    case 414: return "Request URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Requested Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return "";
  }
}

// ---- Client ----

std::string_view BaseURLOf(std::string_view url) {
  while (url.ends_with('/')) url.remove_suffix(1);
  // The result is a view into the caller's text, valid only as long as that text; New copies it. A
  // url made of slashes alone becomes empty, which request reports as no URL configured.
  return url;
}

Client New(std::string_view base_url, std::string_view token, const HTTPConfig& http) {
  Client c;
  c.BaseURL = std::string(BaseURLOf(base_url));
  c.Token = std::string(token);
  c.HTTP = std::make_shared<http::HTTPClient>(std::chrono::seconds(30), http);
  return c;
}

// New returns no error, so a bad configuration has to be asked about here, separately.
Result<void> CheckHTTPConfig(const HTTPConfig& config) { return http::CheckConfig(config); }

bool IsTransportFailure(const support::Error& err) { return http::IsTransportFailure(err); }

bool IsLoopbackURL(std::string_view url) { return http::IsLoopbackURL(url); }

static std::string callText(std::string_view method, std::string_view path) {
  std::string s(method);
  s += ' ';
  s += path;
  return s;
}

Result<http::Request> Client::request(const Context& ctx, std::string_view method, std::string_view path,
                                      const RequestBody& body) const {
  // Comes before the test of Refused, so with neither a URL nor a token to be had, the missing URL
  // is what gets reported.
  if (BaseURL.empty()) {
    return Error("no API URL is configured; run: tarvolin login --api-url " + std::string(kExampleAPIURL));
  }
  if (Refused) return *Refused;
  http::Request req;
  req.Ctx = ctx;
  req.Method = std::string(method);
  if (body.Present()) {
    // The body was encoded when the RequestBody was made, where a constructor had no way to return
    // the failure; it surfaces here, before anything is sent.
    if (!body.Encoded()) return support::Wrap("encoding the request body", body.Encoded().error());
    req.Body = *body.Encoded();
  }
  req.URL = BaseURL + std::string(path);
  // Checks the joined URL, so a fault in either the base or the path is caught.
  if (auto ok = http::CheckURL(req.URL); !ok) return support::Wrap("building the request", ok.error());
  if (req.Body) req.Headers.emplace_back("Content-Type", "application/json");
  if (!Token.empty()) req.Headers.emplace_back("Authorization", "Bearer " + Token);
  req.Headers.emplace_back("Accept", "application/json");
  return req;
}

Result<http::Response> Client::raw(const Context& ctx, std::string_view method, std::string_view path,
                                   const RequestBody& body) const {
  return send(*HTTP, ctx, method, path, body);
}

wire::APIError errorFromBody(int status, std::string_view body) {
  wire::ErrorEnvelope env;
  // Both conditions matter: JSON can decode and still hold no error, as {} would, and then the
  // fallback below applies.
  if (support::json::DecodeString(body, env) && env.Error) {
    wire::APIError e = std::move(*env.Error);
    // The status of the HTTP answer wins over whatever the body decoded into this field.
    e.Status = status;
    return e;
  }
  wire::APIError e;
  e.Status = status;
  // A 502 with an HTML page as its body becomes code "http_502" with the message "Bad Gateway";
  // for a status without a phrase, such as 599, the message is empty.
  e.Code = "http_" + std::to_string(status);
  e.Message = std::string(StatusText(status));
  return e;
}

std::string approvalSummary(support::json::Source& body) {
  wire::ApprovalEnvelope env;
  if (!support::json::Decode(body, env)) return "";
  return std::move(env.Approval.Summary);
}

Result<void> checkResponse(http::Response& resp) {
  // Redirects count as failures here: a 302 becomes an APIError like a 404 does.
  if (resp.StatusCode >= 200 && resp.StatusCode <= 299) return {};
  // A failure to read is ignored: what was read is decoded.
  std::string bytes = resp.Body ? resp.Body->ReadAtMost(kErrorBodyLimit).Bytes : std::string();
  // An envelope cut off by the limit or a broken connection does not decode, so the caller still
  // gets an error built from the status alone.
  return MakeError(errorFromBody(resp.StatusCode, bytes));
}

Result<void> Client::Do(const Context& ctx, std::string_view method, std::string_view path, const RequestBody& body,
                        const Destination& out) const {
  http::Response resp = TRY(raw(ctx, method, path, body));
  // resp.Body closes itself on every way out.
  TRY(checkResponse(resp));
  // Tested before `out` is looked at, so a caller that wants no answer still learns that the
  // change was not carried out. A 202 without the header is an ordinary success and is decoded
  // below.
  if (std::string id = resp.Headers.Get("X-Tarvolin-Approval"); resp.StatusCode == 202 && !id.empty()) {
    return MakeError(PendingApprovalError{.ID = id, .Summary = approvalSummary(*resp.Body)});
  }
  if (out.Present() && resp.StatusCode != 204) {
    Result<void> r;
    if (out.Held()) {
      // An announced length over the limit is refused before a byte is read.
      uint64_t announced = 0;
      const std::string length = resp.Headers.Get("Content-Length");
      Capped capped(*resp.Body, AnswerLimit);
      // The header serves only as an early refusal. When it is missing, not a number or too large
      // for 64 bits, from_chars reports an error and Capped enforces the limit during decoding. An
      // announced length equal to the limit is let through.
      r = std::from_chars(length.data(), length.data() + length.size(), announced).ec == std::errc() &&
                  announced > AnswerLimit
              ? Result<void>(Capped::TooLarge(AnswerLimit))
              : out.Decode(capped);
    } else {
      r = out.Decode(*resp.Body);
    }
    if (!r) return support::Wrap("decoding the response from " + callText(method, path), r.error());
  }
  return {};
}

Result<Body> Client::Stream(const Context& ctx, std::string_view method, std::string_view path) const {
  // Do's client has a limit for the whole request, which would cut off a log followed for longer;
  // the shared HTTP member keeps its own limit.
  http::HTTPClient streaming = HTTP->WithTimeout(std::chrono::milliseconds(0));
  auto resp = send(streaming, ctx, method, path, nullptr);
  if (!resp) return resp.error();
  // The status is checked before the body is handed over, so the caller never receives an error
  // answer as if it were stream content.
  if (auto r = checkResponse(*resp); !r) {
    resp->Body->Close();
    return r.error();
  }
  return std::move(resp->Body);
}

}  // namespace client

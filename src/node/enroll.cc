/*
 * Trades a one-time token for a host's record. The options are checked before the disk or the
 * network is touched; then the identity is loaded or created, its public parts are posted to the
 * control plane, and the answer is written to the state directory. The record is written only
 * after a 201 that carries both a node and an organisation id. An identity outlives a failed
 * exchange, and a refusal other than a 401 travels back with its APIError as payload.
 */
#include "node/enroll.h"

#include <algorithm>
#include <chrono>
#include <vector>

#include "node/nodeid.h"
#include "node/provider.h"
#include "support/encoding.h"
#include "support/text.h"
#include "support/time.h"
#include "wire/records.h"

namespace nodeagent {

using support::Context;
using support::Error;
using support::Result;

namespace {

constexpr auto kEnrollTimeout = std::chrono::seconds(30);
constexpr char kRefusedHint[] = "\n\nhint: enrollment tokens are single-use and short-lived; mint a fresh one";

// Works on its own copy. Paths are appended with a leading slash, so "base//" and
// "/v1/nodes/enroll" join with a single one.
std::string withoutTrailingSlashes(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

}  // namespace

// Message "invalid" with the fields name "is too long" and address "is taken" gives "invalid:
// address is taken; name is too long".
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

// Gathers every blank flag before failing, so one run names them all: with the token and the URL
// blank, the sorted list reads "attaching needs --api, --token". The capacity check is reached
// only when no flag is missing.
Result<void> EnrollOptions::Validate() const {
  std::vector<std::string> missing;
  const std::pair<const char*, const std::string*> required[] = {
      {"--token", &Request.Token}, {"--api", &APIURL}, {"--address", &Request.Address}, {"--name", &Request.Name}};
  for (const auto& [flag, value] : required) {
    if (support::TrimSpace(*value).empty()) missing.push_back(flag);
  }
  if (!missing.empty()) {
    std::sort(missing.begin(), missing.end());
    std::string list;
    for (const std::string& m : missing) list += (list.empty() ? "" : ", ") + m;
    return support::UsageError("attaching needs " + list);
  }
  if (Request.CPUMillicores <= 0 || Request.MemoryMiB <= 0) {
    return Error(
        "the CPU and memory the platform may use must be positive: a host that declares no capacity is one "
        "nothing will ever be placed on");
  }
  return {};
}

// A body that is not an envelope with a message, such as a proxy's HTML page, is reported by its
// status alone; Code and Fields then stay empty and the body is not quoted.
APIError decodeAPIError(int status, std::string_view body) {
  wire::ErrorEnvelope envelope;
  auto decoded = support::json::DecodeString(body, envelope);
  if (!decoded || !envelope.Error || envelope.Error->Message.empty()) {
    APIError generic;
    generic.Status = status;
    generic.Message = support::Sprintf("the control plane refused the request: HTTP %d", status);
    return generic;
  }
  return APIError{.Status = status,
                  .Code = std::move(envelope.Error->Code),
                  .Message = std::move(envelope.Error->Message),
                  .Fields = std::move(envelope.Error->Fields)};
}

Error enrollFailure(int status, std::string_view body) {
  APIError err = decodeAPIError(status, body);
  // A 401 keeps only the message and gains the hint; it carries no fields and no payload.
  if (status == 401) return Error(err.Message + kRefusedHint);
  // The text is built before `err` is moved from: as arguments of one call, the two would have no
  // fixed order.
  std::string text = err.Text();
  return Error::WithPayload(std::move(text), std::move(err));
}

Result<wire::EnrollResponse> enroll(const Context& ctx, const EnrollOptions& opts, const wire::EnrollRequest& req) {
  std::string json = TRY_WRAP("encoding the enrollment request", support::json::Encode(req));
  const std::string url = withoutTrailingSlashes(opts.APIURL) + "/v1/nodes/enroll";
  if (auto ok = http::CheckURL(url); !ok) {
    // A value without a scheme ("u:PASSWORD@host") is no URL that the
    // error line would know to mask: its password goes here.
    return Wrap("building the enrollment request",
                Wrap("parse " + support::Quote(support::RedactURL(url)), ok.error()));
  }
  // The deadline bounds everything from here, reading the answer included;
  // the client has no time limit of its own.
  const Context bounded = ctx.WithTimeout(kEnrollTimeout);
  const http::HTTPClient client(std::chrono::milliseconds(0), opts.HTTPClient.value_or(HTTPClientConfig{}));
  // The token travels in the body: no header but the content type.
  auto answer = client.Send(http::Request{.Ctx = bounded,
                                          .Method = "POST",
                                          .URL = url,
                                          .Headers = {{"Content-Type", "application/json"}},
                                          .Body = std::move(json)});
  if (!answer) return Wrap("reaching " + url, answer.error());
  // The body closes itself on every way out. What lies past the cap is not
  // read; a cut answer then fails to decode.
  auto body = answer->Body->ReadAtMost(kMaxResponseBytes);
  if (body.Err) return Wrap("reading the enrollment response", *body.Err);
  // The status is judged before the body is decoded as an enrolment, and 201 alone is success: a
  // 200 is handled as a refusal too.
  if (answer->StatusCode != 201) return enrollFailure(answer->StatusCode, body.Bytes);

  wire::EnrollResponse resp;
  TRY_WRAP("the control plane returned something that is not an enrollment",
           support::json::DecodeString(body.Bytes, resp));
  // An answer can decode and still hold zero ids; stopping here keeps Enroll from writing a record
  // that names no host.
  if (resp.NodeID.IsZero() || resp.OrgID.IsZero()) {
    return Error("the control plane accepted the token but named no host");
  }
  return resp;
}

Result<EnrollResult> Enroll(const Context& ctx, const EnrollOptions& opts) {
  TRY(opts.Validate());
  auto [identity, created] =
      TRY_WRAP("preparing this host's identity", nodeid::LoadOrGenerate(opts.StateDir, opts.Request.Name));
  // From here the identity is on disk: a later run reuses it.

  const auto delivery = identity.DeliveryPublicKey();
  // A copy, since `opts` is const. Validate trims only to test for blanks, so the values are
  // trimmed again here for sending: a token pasted as " abc " goes out as "abc".
  wire::EnrollRequest req = opts.Request;
  for (std::string* text : {&req.Token, &req.Name, &req.Address}) *text = support::TrimSpace(*text);
  req.IdentityFingerprint = identity.Fingerprint();
  req.DeliveryPublicKey =
      support::Base64Encode(std::string_view(reinterpret_cast<const char*>(delivery.data()), delivery.size()));
  req.Provider = DetectProvider();
  wire::EnrollResponse resp = TRY(enroll(ctx, opts, req));

  // Written as whole seconds at offset zero, so the text does not vary with the machine's time
  // zone. The fraction is cut, not rounded: a time ending in 05.9 seconds is stored as 05.
  support::Time now = support::Now();
  now.nanos = 0;
  now.offset_seconds = 0;
  // The host's name and the node API's address come from the answer, not from the request, so the
  // record holds what the control plane settled on.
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
  // The control plane has accepted the token by now; a failed write is still returned as the
  // error, with the identity left on disk.
  TRY(WriteRecord(opts.StateDir, record));
  return EnrollResult{std::move(record), created};
}

}  // namespace nodeagent

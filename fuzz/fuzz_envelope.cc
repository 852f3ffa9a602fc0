// The answers the API client reads outside the records: the error envelope
// of an answer outside 2xx ({"error": {"code", "message", "fields"}}) and
// the body of a 202 that waits for an owner's approval ({"approval":
// {"summary"}}). The first byte picks a status; the rest is the body.
#include <cstdint>

#include "client/client.h"
#include "fuzz_util.h"

namespace {

constexpr int kStatuses[] = {202, 400, 401, 403, 404, 409, 422, 429, 500, 502, 503, 302, 418, 599};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view body = fuzz::View(data, size);
  const int status = kStatuses[fuzz::TakeByte(body) % std::size(kStatuses)];

  wire::APIError e = client::errorFromBody(status, body);
  fuzz::Check(e.Status == status, "the status is taken from the body");
  const std::string text = e.Error();
  fuzz::Check(text.starts_with(e.Message), "the error text does not start with the message");
  support::Error err = client::MakeError(e);
  fuzz::Check(err.Message() == text, "the error value has another message");
  fuzz::Check(client::IsUnauthorized(err) == (status == 401), "401 and IsUnauthorized disagree");
  const auto* payload = support::FindPayload<wire::APIError>(err);
  fuzz::Check(payload != nullptr && payload->Code == e.Code, "the payload is lost");

  support::json::StringSource whole(body);
  std::string summary = client::approvalSummary(whole);
  fuzz::ChunkedSource pieces(body, static_cast<uint32_t>(size) | 7);
  fuzz::Check(client::approvalSummary(pieces) == summary, "the approval summary depends on how bytes arrive");
  client::PendingApprovalError pending{.ID = "ap_1", .Summary = summary};
  fuzz::Check(!pending.Error().empty(), "an approval without text");
  return 0;
}

// What attach-node reads back from the control plane: the enrolment answer
// of a 201 (identifiers as UUIDs in any accepted form) and the error body of
// a refusal. The first byte picks a status; the rest is the body.
#include <cstdint>

#include "fuzz_util.h"
#include "node/enroll.h"
#include "wire/enroll.h"
#include "wire/uuid.h"

namespace {

constexpr int kStatuses[] = {201, 400, 401, 403, 404, 409, 422, 500, 502, 503};

void checkUUID(const wire::UUID& id) {
  const std::string text = id.String();
  fuzz::Check(text.size() == 36, "a UUID's text is not 36 characters", text);
  auto again = wire::UUID::Parse(text);
  fuzz::Check(again.has_value() && *again == id, "a UUID does not read back from its text", text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view body = fuzz::View(data, size);
  const int status = kStatuses[fuzz::TakeByte(body) % std::size(kStatuses)];

  wire::EnrollResponse resp;
  if (fuzz::DecodeAndRoundTrip(body, static_cast<uint32_t>(size) * 3266489917u, resp)) {
    checkUUID(resp.NodeID);
    checkUUID(resp.OrgID);
    checkUUID(resp.LeaseID);
  }
  wire::EnrollResponse strict;
  (void)support::json::DecodeString(body, strict);

  // Any text as an identifier.
  if (auto id = wire::UUID::Parse(body)) checkUUID(*id);

  nodeagent::APIError e = nodeagent::decodeAPIError(status, body);
  fuzz::Check(e.Status == status, "the status is taken from the body");
  fuzz::Check(!e.Message.empty(), "a refusal without a message");
  fuzz::Check(e.Text().starts_with(e.Message), "the refusal text does not start with its message");
  support::Error err = nodeagent::enrollFailure(status, body);
  if (status == 401) {
    fuzz::Check(err.Message().starts_with(e.Message) && err.Message().find("single-use") != std::string::npos,
                "401 without the hint about single-use tokens", err.Message());
  } else {
    fuzz::Check(err.Message() == e.Text(), "the refusal's error has another text");
    fuzz::Check(support::FindPayload<nodeagent::APIError>(err) != nullptr, "the refusal's payload is lost");
  }
  return 0;
}

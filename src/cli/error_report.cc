#include "cli/error_report.h"

#include <map>
#include <optional>
#include <string_view>

#include "cli/settings.h"
#include "client/client.h"
#include "node/enroll.h"
#include "support/json.h"
#include "support/text.h"

namespace cli {

using support::FindPayload;
using support::json::Field;
using support::json::kOmitAbsent;
using support::json::kOmitEmpty;

namespace {

// Text from the chain, which may hold a server's words, as a person sees
// it: control characters escaped, a URL's password replaced.
std::string shown(std::string_view text) { return support::RedactURLs(support::Sanitize(text)); }

// The line that follows the error line, without its "hint: ", or "".
std::string hintFor(const support::Error& err) {
  if (!client::IsUnauthorized(err)) return {};
  if (FindPayload<EnvironmentToken>(err) != nullptr) {
    return "the server refused the token in TARVOLIN_TOKEN — it is expired or revoked";
  }
  return "run 'tarvolin login' — the stored token is missing, expired, or revoked";
}

struct ReportedApproval {
  std::string ID{};
  std::string Summary{};
  static constexpr auto kFields = support::json::Fields(Field("id", &ReportedApproval::ID, kOmitEmpty),
                                                        Field("summary", &ReportedApproval::Summary, kOmitEmpty));
};

struct ReportedError {
  std::string Message{};
  int64_t Status = 0;  // the answer's status, when the server refused
  std::string Code{};
  std::map<std::string, std::string> FieldMessages{};
  std::optional<ReportedApproval> Approval{};
  std::string Hint{};
  int64_t ExitStatus = 0;
  static constexpr auto kFields = support::json::Fields(
      Field("message", &ReportedError::Message), Field("status", &ReportedError::Status, kOmitEmpty),
      Field("code", &ReportedError::Code, kOmitEmpty), Field("fields", &ReportedError::FieldMessages, kOmitEmpty),
      Field("approval", &ReportedError::Approval, kOmitAbsent), Field("hint", &ReportedError::Hint, kOmitEmpty),
      Field("exit_status", &ReportedError::ExitStatus));
};

struct Report {
  ReportedError Error;
  static constexpr auto kFields = support::json::Fields(Field("error", &Report::Error));
};

// The refusal of the API or of the control plane: both carry a status, a
// code and messages per field.
template <class Refusal>
void addRefusal(const Refusal& refusal, ReportedError& out) {
  out.Status = refusal.Status;
  out.Code = shown(refusal.Code);
  for (const auto& [name, message] : refusal.Fields) out.FieldMessages.emplace(shown(name), shown(message));
}

}  // namespace

std::string ErrorReport(const support::Error& err, int exit_status, bool json) {
  std::string message = shown(err.Message());
  std::string hint = hintFor(err);
  std::string lines = "error: " + message + "\n" + (hint.empty() ? "" : "hint: " + hint + "\n");
  if (!json) return lines;

  Report report{.Error = {.Message = std::move(message), .Hint = std::move(hint), .ExitStatus = exit_status}};
  if (const auto* refusal = FindPayload<wire::APIError>(err)) {
    addRefusal(*refusal, report.Error);
  } else if (const auto* enrolment = FindPayload<nodeagent::APIError>(err)) {
    addRefusal(*enrolment, report.Error);
  }
  if (const auto* approval = FindPayload<client::PendingApprovalError>(err)) {
    report.Error.Approval = ReportedApproval{.ID = shown(approval->ID), .Summary = shown(approval->Summary)};
  }
  // Only a number that is not finite fails to encode, and the report holds none.
  support::Result<std::string> text = support::json::Encode(report);
  return text ? *text + "\n" : lines;
}

}  // namespace cli

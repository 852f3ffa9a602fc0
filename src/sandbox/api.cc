// The pieces every handler shares: refusals, field checks, the call's
// organisation and app, and the rules for names and times.
#include "sandbox/api.h"

#include "support/text.h"

namespace sandbox {

support::Error Fail(int status, std::string code, std::string message, std::map<std::string, std::string> fields) {
  // The message is needed twice, as the error's own text and inside the payload, so it is copied
  // before the original is moved away.
  std::string text = message;
  return support::Error::WithPayload(std::move(text), wire::APIError{.Status = status,
                                                                     .Code = std::move(code),
                                                                     .Message = std::move(message),
                                                                     .Fields = std::move(fields)});
}

support::Error BadRequest(std::string message) { return Fail(400, "bad_request", std::move(message)); }
support::Error NotFound(std::string message) { return Fail(404, "not_found", std::move(message)); }
support::Error Conflict(std::string message) { return Fail(409, "conflict", std::move(message)); }

void Checks::Expect(bool ok, const std::string& field, const std::string& message) {
  // try_emplace leaves an existing entry alone, which is what keeps the first message of a field.
  if (!ok) fields_.try_emplace(field, message);
}

void Checks::Size(std::optional<int64_t> cpu_millicores, std::optional<int64_t> memory_mib) {
  // A size that was not given passes; one that was given as 0 is refused.
  Expect(!cpu_millicores || (*cpu_millicores > 0 && *cpu_millicores <= 64000), "cpu_millicores",
         "must be from 1 to 64000");
  Expect(!memory_mib || (*memory_mib > 0 && *memory_mib <= 262144), "memory_mib", "must be from 1 to 262144");
}

Result<void> Checks::Done() const {
  if (fields_.empty()) return {};
  return Fail(422, "validation_failed", "validation failed", fields_);
}

std::string Request::Header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (support::ToLower(k) == support::ToLower(name)) return v;
  }
  return "";
}

Result<OrgRecord*> Call::Org() const {
  const std::string& slug = params.at(0);
  for (OrgRecord& o : state.Orgs) {
    if (o.Org.Slug != slug) continue;
    for (const Member& m : o.Members) {
      // An organisation the user is not in falls through to the same 404 as one that does not
      // exist, and so does a call without a signed-in user.
      if (user != nullptr && m.UserID == user->User.ID) return &o;
    }
  }
  return NotFound("no organization called " + support::Quote(slug) + " among yours");
}

Result<AppRecord*> Call::App() const {
  // Going through Org() first means membership is checked before any app is looked up.
  OrgRecord& org = *TRY(Org());
  const std::string& slug = params.at(1);
  if (AppRecord* app = FindApp(org, slug)) return app;
  return NotFound("no app called " + support::Quote(slug) + " in " + org.Org.Slug);
}

Result<void> Call::checkObject() const {
  // Looks only at the first character that is not JSON whitespace: " {" passes, "[1]" and "null"
  // do not. Whether the rest is valid is left to the decoder in Body.
  for (char c : req.body) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
    if (c == '{') return {};
    break;
  }
  return BadRequest(req.body.empty() ? "this operation needs a JSON object as its request body"
                                     : "the request body must be a JSON object");
}

bool ValidName(std::string_view name) {
  // "web-2" passes; "2web", "Web" and a name of 41 characters do not.
  if (name.empty() || name.size() > 40 || name[0] < 'a' || name[0] > 'z') return false;
  for (char c : name) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  }
  return true;
}

List<wire::Org> OrgsOf(const State& s, const Account& a) {
  List<wire::Org> out;
  out.MarkPresent();
  for (const OrgRecord& o : s.Orgs) {
    for (const Member& m : o.Members) {
      if (m.UserID != a.User.ID) continue;
      // Works on a copy, so filling in this member's role does not alter the shared record.
      wire::Org org = o.Org;
      org.Role = m.Role;
      out.push_back(org);
    }
  }
  return out;
}

AppRecord* FindApp(OrgRecord& org, std::string_view slug) {
  for (AppRecord& a : org.Apps) {
    if (a.App.Slug == slug) return &a;
  }
  return nullptr;
}

wire::Schedule* FindSchedule(AppRecord& app, std::string_view name) {
  for (wire::Schedule& s : app.Schedules) {
    if (s.Name == name) return &s;
  }
  return nullptr;
}

int64_t MillisBetween(support::Time from, support::Time to) {
  // The nanosecond part may be negative and then corrects the seconds: from 10.9 s to 12.1 s is
  // 2000 - 800 = 1200.
  return (to.unix_seconds - from.unix_seconds) * 1000 + (to.nanos - from.nanos) / 1000000;
}

support::Time Later(support::Time t, int64_t ms) {
  // For 10.9 s plus 1250 ms, nanos reaches 1,150,000,000; its whole second moves into secs, which
  // gives 12 s and 150,000,000 ns.
  int64_t nanos = t.nanos + (ms % 1000) * 1000000;
  int64_t secs = t.unix_seconds + ms / 1000 + nanos / 1000000000;
  nanos %= 1000000000;
  // A negative ms can leave nanos below zero, so a second is borrowed: 10.2 s less 1500 ms goes
  // through 9 s and -300,000,000 ns to 8 s and 700,000,000 ns.
  if (nanos < 0) {
    nanos += 1000000000;
    secs--;
  }
  return support::Time{.unix_seconds = secs, .nanos = static_cast<int32_t>(nanos), .offset_seconds = 0};
}

}  // namespace sandbox

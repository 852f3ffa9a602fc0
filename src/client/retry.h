// Trying a request again after a bad minute (TARVOLIN_RETRY): a GET request,
// and so every poll of a wait, that fails to connect or is answered 429,
// 502, 503 or 504 is sent again after a pause, up to a number of times.
// Nothing else is ever sent twice: a POST, PUT, PATCH or DELETE may have
// changed something before its answer went missing.
//
//   client.Retry = {.Retries = 3, .Note = [](const std::string& line) { ... }};
//   TRY(client.Do(ctx, "GET", "/v1/orgs/acme/apps", nullptr, &apps));
//   // "note: GET /v1/orgs/acme/apps answered 503 Service Unavailable;
//   //  trying again in 1.1s (1 of 3)"
//
// The pause doubles from about a second to at most 30 seconds, each one
// drawn between 75% and 125% of its step so that many clients cut off at
// once do not come back at once; an answer's Retry-After (seconds or an
// HTTP date) takes its place, capped at a minute. The pause is a wait on the
// request's context, so an interrupt ends it at once. The clock, the draw
// and the sleep can be replaced, so tests need not sleep.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "support/context.h"
#include "support/error.h"

namespace client {

// The most retries TARVOLIN_RETRY may ask for.
inline constexpr int kMaxRetries = 10;

struct RetryPolicy {
  // How many times a request may be sent again; 0 never.
  int Retries = 0;
  // Called once before each retry with its note, one line without a line
  // break. May be empty.
  std::function<void(const std::string&)> Note = {};
  // Waits for a pause; the context's own Sleep when empty.
  std::function<support::Result<void>(const support::Context&, support::Clock::duration)> Sleep = {};
  // A number from 0 up to (not including) 1 for each pause; random when empty.
  std::function<double()> Jitter = {};
  // The time of day, to read a Retry-After date against; the system's when empty.
  std::function<std::chrono::system_clock::time_point()> Now = {};
};

// Whether an answer with this status is worth asking for again: 429, 502,
// 503 and 504.
bool RetryableStatus(int status);

// The pause before retry `n` (1 for the first): min(30 s, 1 s · 2^(n−1))
// scaled by 0.75 + jitter/2, and never more than 30 s.
support::Clock::duration Backoff(int n, double jitter);

// The pause a Retry-After value asks for: whole seconds ("120") or an HTTP
// date in any of its three forms, counted from `now` (a date gone by is no
// pause), capped at kRetryAfterCap. Empty for a value that reads as neither.
inline constexpr std::chrono::seconds kRetryAfterCap{60};
std::optional<support::Clock::duration> RetryAfter(std::string_view value, std::chrono::system_clock::time_point now);

// How a note says when the next try is: "in 1.1s", "in 30.0s", or "now".
std::string PauseText(support::Clock::duration pause);

}  // namespace client

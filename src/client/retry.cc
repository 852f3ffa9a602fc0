/*
 * Sends a client's request and, for GET, repeats it after a pause while tries remain and the
 * outcome looks temporary. The send loop judges each outcome by status or by kind of transport
 * error, then takes the pause from the answer's Retry-After if that can be read and from the
 * doubling backoff otherwise. It reports the pause through the policy's Note, sleeps on the
 * context and goes round again. The date and number readers above it turn unreadable input into an
 * empty result, which is what selects the backoff.
 */
#include "client/retry.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <random>
#include <vector>

#include "client/client.h"
#include "support/time.h"

namespace client {

using support::Clock;
using support::Context;
using support::Result;

namespace {

constexpr auto kFirstPause = std::chrono::seconds(1);
constexpr auto kLongestPause = std::chrono::seconds(30);

// A fresh draw from 0 up to 1, seeded once per process.
double randomJitter() {
  static std::minstd_rand engine(std::random_device{}() ^
                                 static_cast<unsigned>(Clock::now().time_since_epoch().count()));
  return std::uniform_real_distribution<double>(0.0, 1.0)(engine);
}

// The views point into `text`, which must outlive them. A run of separators counts as one, so the
// padded day in "Nov  6" still gives one field; ':' is no separator, which keeps a clock time
// whole.
std::vector<std::string_view> fields(std::string_view text) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < text.size()) {
    auto separator = [](char c) { return c == ' ' || c == ',' || c == '-' || c == '\t'; };
    while (i < text.size() && separator(text[i])) ++i;
    size_t start = i;
    while (i < text.size() && !separator(text[i])) ++i;
    if (i > start) out.push_back(text.substr(start, i - start));
  }
  return out;
}

// Eighteen digits always fit an int64_t, so longer text is refused unread. The whole text must be
// consumed: "12x" fails, though `out` may by then hold 12.
bool number(std::string_view text, int64_t& out) {
  if (text.empty() || text.size() > 18) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size() && out >= 0;
}

// An HTTP date as seconds since 1970: "Sun, 06 Nov 1994 08:49:37 GMT", the
// obsolete "Sunday, 06-Nov-94 08:49:37 GMT" and "Sun Nov  6 08:49:37 1994".
std::optional<int64_t> httpDate(std::string_view text) {
  static constexpr std::string_view kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  auto f = fields(text);
  std::string_view day, month, year, clock;
  // Splitting at '-' as well gives both GMT forms the same six fields; the form without a zone has
  // five, with month before day. The weekday, f[0], is not checked.
  if (f.size() == 6 && f[5] == "GMT") {
    day = f[1], month = f[2], year = f[3], clock = f[4];
  } else if (f.size() == 5) {
    month = f[1], day = f[2], clock = f[3], year = f[4];
  } else {
    return std::nullopt;
  }
  auto m = std::find(std::begin(kMonths), std::end(kMonths), month);
  int64_t d = 0, y = 0;
  if (m == std::end(kMonths) || !number(day, d) || !number(year, y) || day.size() > 2) return std::nullopt;
  if (year.size() == 2) {
    // Two-digit years pivot at 70: 94 becomes 1994, 69 becomes 2069.
    y += y < 70 ? 2000 : 1900;
  } else if (year.size() != 4) {
    return std::nullopt;
  }
  if (clock.size() != 8) return std::nullopt;
  // The RFC 3339 reader checks every range (a 31st of April, hour 24).
  auto t = support::ParseRFC3339(support::Sprintf("%04d-%02d-%02dT%sZ", static_cast<int>(y),
                                                  static_cast<int>(m - std::begin(kMonths)) + 1, static_cast<int>(d),
                                                  std::string(clock).c_str()));
  if (!t) return std::nullopt;
  return t->unix_seconds;
}

// Whether a failed exchange may go better the next time: the host could not
// be reached or looked up, the connection broke, the request's own time
// limit ran out, the TLS handshake or the proxy failed. A cancelled context,
// a refused request and a URL no request can be made for are final.
bool transportFailed(const support::Error& err, const Context& ctx) {
  return !ctx.Done() && !support::IsCanceled(err) && http::IsTransportFailure(err);
}

}  // namespace

bool RetryableStatus(int status) { return status == 429 || status == 502 || status == 503 || status == 504; }

// Steps run 1, 2, 4, 8, 16 s for n = 1 to 5; a sixth doubling would give 32 s, so from there the
// step is the 30 s limit, and the shift stays small for any n.
Clock::duration Backoff(int n, double jitter) {
  Clock::duration step = kLongestPause;
  if (n <= 5) step = std::chrono::duration_cast<Clock::duration>(kFirstPause) * (1 << std::max(n - 1, 0));
  // With n = 1 and jitter 0.2 the factor is 0.85, a pause of 0.85 s. At the 30 s step, the limit
  // below turns every jitter from 0.5 up into exactly 30 s.
  auto pause = std::chrono::duration_cast<Clock::duration>(step * (0.75 + std::clamp(jitter, 0.0, 1.0) / 2));
  return std::min<Clock::duration>(pause, kLongestPause);
}

std::optional<Clock::duration> RetryAfter(std::string_view value, std::chrono::system_clock::time_point now) {
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  int64_t seconds = 0;
  if (!number(value, seconds)) {
    auto at = httpDate(value);
    if (!at) return std::nullopt;
    int64_t from = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    seconds = std::max<int64_t>(*at - from, 0);
  }
  // Capped while still a plain count of seconds, since an 18-digit value could overflow once
  // converted to finer clock ticks.
  return std::chrono::seconds(std::min<int64_t>(seconds, kRetryAfterCap.count()));
}

std::string PauseText(Clock::duration pause) {
  // Tenths are cut, not rounded: 1160 ms reads "in 1.1s", and 99 ms reads "now".
  auto tenths = std::chrono::round<std::chrono::milliseconds>(pause).count() / 100;
  if (tenths <= 0) return "now";
  return support::Sprintf("in %lld.%llds", static_cast<long long>(tenths / 10), static_cast<long long>(tenths % 10));
}

Result<http::Response> Client::send(const http::HTTPClient& http, const Context& ctx, std::string_view method,
                                    std::string_view path, const RequestBody& body) const {
  // Built once and sent unchanged on every try; a failure here returns before anything is sent.
  http::Request req = TRY(request(ctx, method, path, body));
  const std::string call = std::string(method) + " " + std::string(path);
  const bool idempotent = method == "GET";
  for (int retry = 1;; ++retry) {
    auto resp = http.Send(req);
    // `retry` numbers the retry that would come next, so Retries = 3 allows four sends in all, and
    // 0 allows one.
    const bool may = idempotent && retry <= Retry.Retries;
    Clock::duration pause{};
    std::string what;
    if (resp) {
      // When the tries run out, a 503 is still returned as a response, its body unread, not as an
      // error.
      if (!may || !RetryableStatus(resp->StatusCode)) return resp;
      auto now = Retry.Now ? Retry.Now() : std::chrono::system_clock::now();
      auto asked = RetryAfter(resp->Headers.Get("Retry-After"), now);
      pause = asked ? *asked : Backoff(retry, Retry.Jitter ? Retry.Jitter() : randomJitter());
      what = support::Sprintf("answered %d", resp->StatusCode);
      if (auto text = StatusText(resp->StatusCode); !text.empty()) what.append(" ").append(text);
      // Ends the transfer before the pause; otherwise it would stay open until `resp` is destroyed
      // after the sleep.
      resp->Body->Close();
    } else {
      if (!may || !transportFailed(resp.error(), ctx)) return support::Wrap("calling " + call, resp.error());
      pause = Backoff(retry, Retry.Jitter ? Retry.Jitter() : randomJitter());
      what = "failed: " + resp.error().Message();
    }
    if (Retry.Note) {
      Retry.Note("note: " + call + " " + what + "; trying again " + PauseText(pause) + " (" + std::to_string(retry) +
                 " of " + std::to_string(Retry.Retries) + ")");
    }
    // An interrupt ends the pause at once, as it ends a request.
    auto slept = Retry.Sleep ? Retry.Sleep(ctx, pause) : ctx.Sleep(pause);
    if (!slept) return support::Wrap("calling " + call, slept.error());
  }
}

}  // namespace client

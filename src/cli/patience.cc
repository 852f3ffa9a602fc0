/*
 * Turns duration texts into nanoseconds, bounds a watch by the configured wait limit and gives the
 * outcome once that watch has ended. The limit is read from the invocation's settings both when
 * the context is made and when the outcome is chosen, so the two must be called with the same
 * invocation.
 */
#include "cli/patience.h"

#include <cstdint>

#include "cli/invocation.h"
#include "support/text.h"

namespace cli {

using support::Error;
using support::Result;

namespace {


struct Unit {
  std::string_view name;
  int64_t nanos;
};
// Longer names first, so "ms" is not read as "m" and then "s".
constexpr Unit kUnits[] = {{"ns", 1},
                           {"us", 1'000},
                           {"\xc2\xb5s", 1'000},  // µs, the micro sign
                           {"\xce\xbcs", 1'000},  // μs, the Greek letter
                           {"ms", 1'000'000},
                           {"s", 1'000'000'000},
                           {"m", 60'000'000'000},
                           {"h", 3'600'000'000'000}};

bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::optional<std::chrono::nanoseconds> ParseDuration(std::string_view text) {
  if (text == "0") return std::chrono::nanoseconds::zero();
  if (text.empty()) return std::nullopt;
  int64_t total = 0;
  size_t i = 0;
  // Each pass takes one number and its unit and adds them to the total, so "1h30m" is 3,600 s and
  // then 1,800 s, 5,400 s in all.
  while (i < text.size()) {
    int64_t whole = 0;
    size_t digits = 0;
    for (; i < text.size() && isDigit(text[i]); ++i, ++digits) {
      if (__builtin_mul_overflow(whole, 10, &whole) || __builtin_add_overflow(whole, text[i] - '0', &whole)) {
        return std::nullopt;
      }
    }
    // The fraction's first 18 digits count; later ones are below a nanosecond.
    int64_t fraction = 0, scale = 1;
    if (i < text.size() && text[i] == '.') {
      for (++i; i < text.size() && isDigit(text[i]); ++i, ++digits) {
        if (scale < 1'000'000'000'000'000'000) fraction = fraction * 10 + (text[i] - '0'), scale *= 10;
      }
    }
    // Digits on both sides of the point count together: ".5s" and "1.s" read, "." and "s" do not.
    if (digits == 0) return std::nullopt;
    const Unit* unit = nullptr;
    for (const Unit& u : kUnits) {
      if (text.substr(i).starts_with(u.name)) {
        unit = &u;
        break;
      }
    }
    if (unit == nullptr) return std::nullopt;
    i += unit->name.size();
    int64_t part = 0;
    // The fraction is scaled in long double because its product can exceed 64 bits: "1.5h" adds 5
    // * 3,600 s / 10 = 1,800 s.
    if (__builtin_mul_overflow(whole, unit->nanos, &part) ||
        __builtin_add_overflow(part, static_cast<int64_t>(static_cast<long double>(fraction) * unit->nanos / scale),
                               &part) ||
        __builtin_add_overflow(total, part, &total)) {
      return std::nullopt;
    }
  }
  return std::chrono::nanoseconds(total);
}

support::Context watchContext(const Invocation& in) {
  // A bound of centuries is none: the clock could not count that far.
  const std::optional<Duration>& bound = in.settings.waitTimeout;
  if (!bound || bound->length > std::chrono::hours(24 * 365 * 100)) return in.ctx;
  return in.ctx.WithTimeout(std::chrono::duration_cast<support::Clock::duration>(bound->length));
}

Result<void> stoppedWatching(const Invocation& in) {
  // Asks the command's own context, not the watch's, so that a timeout is not taken for an
  // interrupt.
  if (in.ctx.Done() || !in.settings.waitTimeout) return {};
  return Error::WithPayload("the wait ran out of time (TARVOLIN_WAIT_TIMEOUT=" + in.settings.waitTimeout->text + ")",
                            WaitTimedOut{});
}

}  // namespace cli

// How long the program keeps at it, as the settings say (settings.h):
// TARVOLIN_RETRY (how many times a GET request and each poll of a wait is
// tried again, client/retry.h) and TARVOLIN_WAIT_TIMEOUT (how long `build
// --wait`, `run` and `schedule run` watch before they stop watching). Both
// unset, nothing is retried and a watch lasts until its build or task ends.
//
//   support::Context watch = watchContext(in);
//   auto ended = in.api().WaitForTask(watch, ...);
//   if (!ended && watch.Done()) { ...say "Stopped watching"...; return stoppedWatching(in); }
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "support/context.h"
#include "support/error.h"

namespace cli {

class Invocation;

// A duration as Go writes one: decimal numbers, each with an optional
// fraction and a unit (ns, us, µs, ms, s, m, h), such as "90s", "1h30m" or
// "1.5h"; "0" alone is zero. Nothing else, no sign, and nothing over about
// 290 years.
std::optional<std::chrono::nanoseconds> ParseDuration(std::string_view text);

// The context a watch runs under: the command's, ending as well when
// TARVOLIN_WAIT_TIMEOUT has passed since the watch began.
support::Context watchContext(const Invocation& in);

// The outcome of a watch whose context ended, after the "Stopped watching"
// line: success after an interrupt (the build or task goes on, as the line
// says), otherwise the error that says TARVOLIN_WAIT_TIMEOUT ran out.
support::Result<void> stoppedWatching(const Invocation& in);

// The payload of that error.
struct WaitTimedOut {};

}  // namespace cli

/*
 * Works out when a wait must end: deriving a context can only bring its deadline closer, and
 * waitEnd and msLeft turn a timeout and that deadline into the milliseconds a system wait takes.
 */
#include "support/context.h"

namespace support {

Context Context::WithDeadline(Clock::time_point deadline) const {
  Context c = *this;
  if (!c.deadline_ || deadline < *c.deadline_) c.deadline_ = deadline;
  return c;
}

Context Context::WithTimeout(Clock::duration timeout) const { return WithDeadline(Clock::now() + timeout); }

bool Context::Done() const { return Err().has_value(); }

int Context::PollTimeoutMs(int cap_ms) const {
  if (!deadline_) return cap_ms;
  // Rounded up, so 0.2 ms left gives 1, not a 0 that would make a poll loop spin.
  auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline_ - Clock::now()).count();
  if (left < 0) left = 0;
  if (cap_ms >= 0 && left > cap_ms) left = cap_ms;
  if (left > 0x7fffffff) left = 0x7fffffff;
  return static_cast<int>(left);
}

Context::WaitEnd Context::waitEnd(std::optional<Clock::duration> timeout) const {
  WaitEnd end{deadline_, false};
  // A timeout too long to add to the clock (centuries) is no timeout at all.
  if (timeout && *timeout > std::chrono::hours(24 * 365 * 100)) timeout.reset();
  if (timeout) {
    auto t = Clock::now() + *timeout;
    // On a tie the deadline stays, and the wait then reports the context's end rather than a
    // timeout.
    if (!end.until || t < *end.until) end = {t, true};
  }
  return end;
}

long long Context::msLeft(Clock::time_point until) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
  if (left < 0) return 0;
  return left > 0x7fffffff ? 0x7fffffff : left;
}

}  // namespace support

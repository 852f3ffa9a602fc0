// Cancellation and deadlines for every wait of a command.
//
// A Context is cheap to copy. Its cancellation is a pipe that becomes
// readable once, so poll(), curl and timers can all wait on it together with
// their own descriptors and wake at once:
//
//   SignalScope signals;                 // SIGINT/SIGTERM now cancel it
//   const Context& ctx = signals.context();
//   if (auto r = ctx.Sleep(std::chrono::seconds(2)); !r) return r.error();
#pragma once

#include <chrono>
#include <memory>
#include <optional>

#include "support/error.h"

namespace support {

using Clock = std::chrono::steady_clock;

class Context {
 public:
  // A background context: it can be cancelled by Cancel() but has no deadline.
  Context();

  // A context sharing this one's cancellation that also ends at a deadline
  // (the earlier of the two when this one already has one).
  Context WithDeadline(Clock::time_point deadline) const;
  Context WithTimeout(Clock::duration timeout) const;

  // Cancels this context and every context derived from the same root.
  void Cancel() const;

  // True once cancelled or past the deadline.
  bool Done() const;
  // Why the context ended: "context canceled" or "context deadline exceeded";
  // an empty optional while it is live.
  std::optional<Error> Err() const;

  // A descriptor that becomes readable when the context is cancelled. It is
  // never drained, so it stays readable. Deadlines are not signalled here:
  // waiters bound their own timeouts with Deadline().
  int CancelFd() const;
  std::optional<Clock::time_point> Deadline() const { return deadline_; }
  // Milliseconds until the deadline (at least 0), or -1 when there is none;
  // capped by `cap_ms` when that is not negative. Suited to poll().
  int PollTimeoutMs(int cap_ms = -1) const;

  enum class Wake { kReady, kTimeout, kDone };
  // Waits until `fd` reports one of `events`, `timeout` passes, or the
  // context ends. A negative fd waits for the timeout or the end only.
  Wake WaitFd(int fd, short events, std::optional<Clock::duration> timeout) const;

  // Sleeps for `d`; fails with Err() as soon as the context ends.
  Result<void> Sleep(Clock::duration d) const;

 private:
  friend class SignalScope;
  struct State;
  std::shared_ptr<State> state_;
  std::optional<Clock::time_point> deadline_;
};

// While alive, SIGINT and SIGTERM cancel context() instead of ending the
// process; the previous dispositions come back on destruction. Only one
// SignalScope may exist at a time.
class SignalScope {
 public:
  SignalScope();
  ~SignalScope();
  SignalScope(const SignalScope&) = delete;
  SignalScope& operator=(const SignalScope&) = delete;

  const Context& context() const { return ctx_; }

 private:
  Context ctx_;
};

// The context of the SignalScope in force, or null when none is: waits that
// cannot be handed a context (console input) still wake on an interrupt.
const Context* InterruptContext();

}  // namespace support

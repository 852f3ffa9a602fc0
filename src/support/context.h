// Cancellation and deadlines for every wait of a command.
//
// A Context is cheap to copy. Its cancellation is a pipe that becomes
// readable once (an event that becomes signalled on Windows), so poll(),
// curl, WinHTTP and timers can all wait on it together with their own
// descriptors or handles and wake at once:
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

  std::optional<Clock::time_point> Deadline() const { return deadline_; }
  // Milliseconds until the deadline (at least 0), or -1 when there is none;
  // capped by `cap_ms` when that is not negative. Suited to poll().
  int PollTimeoutMs(int cap_ms = -1) const;

  enum class Wake { kReady, kTimeout, kDone };
#if defined(_WIN32)
  // An event handle (a HANDLE) that becomes signalled when the context is
  // cancelled, and stays so. Deadlines are not signalled here.
  void* CancelEvent() const;
  // Waits until the handle is signalled, `timeout` passes, or the context
  // ends. A null handle waits for the timeout or the end only.
  Wake WaitHandle(void* handle, std::optional<Clock::duration> timeout) const;
#else
  // A descriptor that becomes readable when the context is cancelled. It is
  // never drained, so it stays readable. Deadlines are not signalled here:
  // waiters bound their own timeouts with Deadline().
  int CancelFd() const;
  // Waits until `fd` reports one of `events`, `timeout` passes, or the
  // context ends. A negative fd waits for the timeout or the end only.
  Wake WaitFd(int fd, short events, std::optional<Clock::duration> timeout) const;
#endif

  // Sleeps for `d`; fails with Err() as soon as the context ends.
  Result<void> Sleep(Clock::duration d) const;

 private:
  friend class SignalScope;
  struct State;
  // When a wait of `timeout` ends: at the earlier of it and the deadline,
  // and whether that is the timeout's end.
  struct WaitEnd {
    std::optional<Clock::time_point> until;
    bool is_timeout = false;
  };
  WaitEnd waitEnd(std::optional<Clock::duration> timeout) const;
  // Milliseconds left until `until`, at least 0, at most INT_MAX.
  static long long msLeft(Clock::time_point until);
  std::shared_ptr<State> state_;
  std::optional<Clock::time_point> deadline_;
};

// While alive, SIGINT and SIGTERM (on Windows: Ctrl-C, Ctrl-Break and the
// closing of the console) cancel context() instead of ending the process,
// and the first of them is kept for InterruptSignal(); the previous
// dispositions come back on destruction. Only one SignalScope may exist at
// a time.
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

// The signal that cancelled the context of the latest SignalScope, kept
// after the scope has ended: SIGINT (2) for an interrupt (on Windows Ctrl-C
// or Ctrl-Break), SIGTERM (15) for a termination (on Windows the closing of
// the console); 0 while none has come.
int InterruptSignal();

}  // namespace support

// The Windows side of support::Context: waits on an event handle wake for
// the handle, the cancellation, the timeout or the deadline, whichever
// comes first.
#include <windows.h>

#include <gtest/gtest.h>

#include <thread>

#include "support/context.h"

namespace {

using namespace std::chrono_literals;
using support::Context;

TEST(ContextWindows, WaitHandleWakesForTheHandleTheTimeoutOrTheEnd) {
  Context ctx;
  // Manual-reset and unsignalled at first: the first wait can only time out, and the second does
  // not reset the event by succeeding, so at the third both the handle and the cancellation are
  // ready.
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  EXPECT_EQ(ctx.WaitHandle(event, 10ms), Context::Wake::kTimeout);
  SetEvent(event);
  EXPECT_EQ(ctx.WaitHandle(event, 100s), Context::Wake::kReady);
  ctx.Cancel();
  EXPECT_EQ(ctx.WaitHandle(event, 100s), Context::Wake::kDone) << "a cancelled context wins over a ready handle";
  CloseHandle(event);

  // The deadline is already past, so the wait ends at once, not after its own 100 seconds.
  Context past = Context().WithTimeout(-1s);
  EXPECT_EQ(past.WaitHandle(nullptr, 100s), Context::Wake::kDone);
  EXPECT_EQ(past.Err()->Message(), "context deadline exceeded");
}

TEST(ContextWindows, CancelFromAnotherThreadWakesAWaitWithoutEnd) {
  Context ctx;
  // 8,760,000 hours is about 3.2e19 ns, beyond a signed 64-bit count of nanoseconds (about
  // 9.2e18), so adding it plainly to such a clock would overflow.
  Context derived = ctx.WithTimeout(std::chrono::hours(24 * 365 * 1000));  // centuries: no deadline at all
  std::thread canceller([&ctx] { ctx.Cancel(); });
  // The cancellation may land before or during this wait; either way it must reach the derived
  // context from its parent.
  EXPECT_EQ(derived.WaitHandle(nullptr, std::nullopt), Context::Wake::kDone);
  canceller.join();
  auto slept = derived.Sleep(100s);
  ASSERT_FALSE(slept);
  EXPECT_EQ(slept.error().Message(), "context canceled");
  EXPECT_EQ(WaitForSingleObject(static_cast<HANDLE>(ctx.CancelEvent()), 0), WAIT_OBJECT_0)
      << "the event stays signalled for every later waiter";
}

TEST(ContextWindows, SignalScopeIsTheInterruptContextWhileAlive) {
  EXPECT_EQ(support::InterruptContext(), nullptr);
  {
    support::SignalScope scope;
    // Addresses are compared: it must be the scope's own context, not a copy.
    EXPECT_EQ(support::InterruptContext(), &scope.context());
    EXPECT_FALSE(scope.context().Done());
  }
  EXPECT_EQ(support::InterruptContext(), nullptr);
}

}  // namespace

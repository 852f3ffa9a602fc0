/*
 * Checks that waits on a context end for the right reason and without delay: by a cancel, a
 * deadline, a ready descriptor or a signal. A helper thread starts the cancel or sends the signal
 * while the main thread sits in a wait of ten seconds or more, and is joined before the test ends.
 * The signal tests go through SignalScope, whose context is canceled by SIGINT or SIGTERM.
 */
#include "support/context.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <poll.h>

#include <functional>
#include <thread>

namespace support {
namespace {

using namespace std::chrono_literals;

// Runs `cancel` on another thread after `delay`.
std::thread later(std::chrono::milliseconds delay, std::function<void()> cancel) {
  // Copies the delay and the function into the thread, since both parameters are gone once this
  // returns. What `cancel` itself refers to must live until the join.
  return std::thread([=] {
    std::this_thread::sleep_for(delay);
    cancel();
  });
}

TEST(Context, SleepEndsAtOnceWhenCanceled) {
  Context ctx;
  auto start = Clock::now();
  std::thread t = later(50ms, [&] { ctx.Cancel(); });
  auto r = ctx.Sleep(10s);
  t.join();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "context canceled");
  // One second lies far below the ten asked for, yet leaves room for a slow machine.
  EXPECT_LT(Clock::now() - start, 1s);
  EXPECT_TRUE(ctx.Done());
}

TEST(Context, DeadlinesEndWaitsAndDerivedContextsShareCancellation) {
  Context root;
  Context timed = root.WithTimeout(30ms);
  auto r = timed.Sleep(10s);
  ASSERT_FALSE(r);
  EXPECT_TRUE(IsDeadlineExceeded(r.error()));
  // A deadline on a derived context does not reach its parent; a cancel of the parent does reach
  // the child.
  EXPECT_FALSE(root.Done());

  Context child = root.WithTimeout(10s);
  root.Cancel();
  EXPECT_TRUE(child.Done());
  EXPECT_TRUE(IsCanceled(*child.Err()));

  Context live;
  EXPECT_TRUE(live.Sleep(1ms));
  EXPECT_FALSE(live.Err());

  // A timeout too long for the clock waits like none, until the end.
  std::thread t = later(20ms, [&] { live.Cancel(); });
  auto start = Clock::now();
  // With descriptor -1 and no events nothing can become ready, so the cancel has to end this wait.
  EXPECT_EQ(live.WaitFd(-1, 0, Clock::duration::max()), Context::Wake::kDone);
  EXPECT_LT(Clock::now() - start, 1s);
  t.join();
}

TEST(Context, WaitFdWakesForTheDescriptorOrTheCancellation) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  Context ctx;
  EXPECT_EQ(ctx.WaitFd(fds[0], POLLIN, 10ms), Context::Wake::kTimeout);
  ASSERT_EQ(write(fds[1], "x", 1), 1);
  EXPECT_EQ(ctx.WaitFd(fds[0], POLLIN, 10s), Context::Wake::kReady);
  char c;
  // Takes the byte out again; otherwise the next wait would report kReady at once.
  ASSERT_EQ(read(fds[0], &c, 1), 1);
  std::thread t = later(20ms, [&] { ctx.Cancel(); });
  auto start = Clock::now();
  EXPECT_EQ(ctx.WaitFd(fds[0], POLLIN, 10s), Context::Wake::kDone);
  EXPECT_LT(Clock::now() - start, 1s);
  t.join();
  close(fds[0]);
  close(fds[1]);
}

TEST(SignalScope, InterruptCancelsInsteadOfKilling) {
  for (int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig);
    SignalScope scope;
    const Context& ctx = scope.context();
    std::thread t = later(20ms, [sig] { kill(getpid(), sig); });
    auto r = ctx.Sleep(10s);
    t.join();
    ASSERT_FALSE(r);
    EXPECT_TRUE(IsCanceled(r.error()));
    kill(getpid(), sig);  // a second signal while registered does not end the process either
    EXPECT_TRUE(ctx.Done());
  }
}

// The first signal is kept past the scope's end, for the exit status; the
// next scope starts without one.
TEST(SignalScope, KeepsTheFirstSignal) {
  {
    SignalScope scope;
    EXPECT_EQ(InterruptSignal(), 0);
    kill(getpid(), SIGTERM);
    kill(getpid(), SIGINT);
    EXPECT_TRUE(scope.context().Done());
  }
  EXPECT_EQ(InterruptSignal(), SIGTERM);
  SignalScope next;
  EXPECT_EQ(InterruptSignal(), 0);
}

}  // namespace
}  // namespace support

/*
 * Turns cancellation into a byte in a pipe, so that one poll() can wait for it beside a caller's
 * descriptor. Copies of a context share the pipe through state_, while each holds its own
 * deadline. Cancel() and the signal handler write to it; Err() and WaitFd() look at it without
 * reading. The handler finds it through globals that SignalScope sets and clears.
 */
#include "support/context.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <thread>

namespace support {

struct Context::State {
  int read_fd = -1;
  int write_fd = -1;
  std::atomic<bool> canceled{false};

  State() {
    int fds[2];
    // Non-blocking, so the signal handler's write cannot hang on a full pipe; a full pipe is
    // readable already, so the lost byte does not matter.
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) std::abort();
    read_fd = fds[0];
    write_fd = fds[1];
  }
  ~State() {
    close(read_fd);
    close(write_fd);
  }
  void Cancel() {
    if (!canceled.exchange(true)) {
      char b = 1;
      [[maybe_unused]] ssize_t n = write(write_fd, &b, 1);
    }
  }
};

Context::Context() : state_(std::make_shared<State>()) {}

void Context::Cancel() const { state_->Cancel(); }

static bool pipeReadable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, 0) > 0 && (p.revents & POLLIN);
}

std::optional<Error> Context::Err() const {
  // A signal handler only writes to the pipe, so look there as well.
  if (state_->canceled.load() || pipeReadable(state_->read_fd)) return Error::Canceled();
  if (deadline_ && Clock::now() >= *deadline_) return Error::DeadlineExceeded();
  return std::nullopt;
}

int Context::CancelFd() const { return state_->read_fd; }

Context::Wake Context::WaitFd(int fd, short events, std::optional<Clock::duration> timeout) const {
  const WaitEnd end = waitEnd(timeout);
  for (;;) {
    if (Err()) return Wake::kDone;
    int ms = -1;
    if (end.until) {
      ms = static_cast<int>(msLeft(*end.until));
      // With a timeout of 5 s and a deadline 2 s away, the deadline ends the wait and the answer
      // is kDone.
      if (ms == 0) return end.is_timeout ? Wake::kTimeout : Wake::kDone;
    }
    pollfd p[2] = {{state_->read_fd, POLLIN, 0}, {fd, events, 0}};
    int n = poll(p, fd >= 0 ? 2 : 1, ms);
    if (n < 0 && errno != EINTR) {
      // poll itself failed (out of memory): try again shortly rather than
      // report a wake that did not happen.
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    // Cancellation wins when fd is ready in the same poll. An EINTR or an expired poll matches
    // neither line and goes round again, the time left counted anew.
    if (n > 0 && (p[0].revents & POLLIN)) return Wake::kDone;
    if (n > 0 && fd >= 0 && p[1].revents != 0) return Wake::kReady;
  }
}

Result<void> Context::Sleep(Clock::duration d) const {
  if (WaitFd(-1, 0, d) == Wake::kTimeout) return {};
  if (auto e = Err()) return *e;
  return {};
}

namespace {
std::atomic<int> g_signal_fd{-1};
std::atomic<int> g_signal{0};  // the first signal of the latest scope
static_assert(std::atomic<int>::is_always_lock_free, "read and written by a signal handler");
const Context* g_interrupt_ctx = nullptr;
struct sigaction g_old_int, g_old_term;

void onSignal(int sig) {
  int saved = errno;
  int none = 0;
  // Succeeds only while g_signal is 0: SIGINT followed by SIGTERM leaves 2.
  g_signal.compare_exchange_strong(none, sig);
  int fd = g_signal_fd.load();
  if (fd >= 0) {
    char b = 1;
    [[maybe_unused]] ssize_t n = write(fd, &b, 1);
  }
  errno = saved;
}
}  // namespace

SignalScope::SignalScope() {
  g_signal.store(0);
  // Stored before the handlers are installed, so the first signal already finds a pipe to write
  // to.
  g_signal_fd.store(ctx_.state_->write_fd);
  struct sigaction sa{};
  sa.sa_handler = onSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGINT, &sa, &g_old_int);
  sigaction(SIGTERM, &sa, &g_old_term);
  g_interrupt_ctx = &ctx_;
}

SignalScope::~SignalScope() {
  // The handlers go before the descriptor is cleared; ctx_ is destroyed after this body and may
  // close the pipe.
  sigaction(SIGINT, &g_old_int, nullptr);
  sigaction(SIGTERM, &g_old_term, nullptr);
  g_signal_fd.store(-1);
  g_interrupt_ctx = nullptr;
}

const Context* InterruptContext() { return g_interrupt_ctx; }

int InterruptSignal() { return g_signal.load(); }

}  // namespace support

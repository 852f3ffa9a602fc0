#include "support/context.h"

#include <windows.h>

#include <atomic>
#include <csignal>
#include <cstdlib>

namespace support {

// The cancellation is a manual-reset event: once set it stays set, so every
// wait on it, now or later, wakes at once.
struct Context::State {
  HANDLE event = nullptr;
  std::atomic<bool> canceled{false};

  State() {
    event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (event == nullptr) std::abort();
  }
  ~State() { CloseHandle(event); }
  void Cancel() {
    if (!canceled.exchange(true)) SetEvent(event);
  }
};

Context::Context() : state_(std::make_shared<State>()) {}

void Context::Cancel() const { state_->Cancel(); }

std::optional<Error> Context::Err() const {
  // The console handler only sets the event, so look there as well.
  if (state_->canceled.load() || WaitForSingleObject(state_->event, 0) == WAIT_OBJECT_0) return Error::Canceled();
  if (deadline_ && Clock::now() >= *deadline_) return Error::DeadlineExceeded();
  return std::nullopt;
}

void* Context::CancelEvent() const { return state_->event; }

Context::Wake Context::WaitHandle(void* handle, std::optional<Clock::duration> timeout) const {
  const WaitEnd end = waitEnd(timeout);
  for (;;) {
    if (Err()) return Wake::kDone;
    DWORD ms = INFINITE;
    if (end.until) {
      ms = static_cast<DWORD>(msLeft(*end.until));
      if (ms == 0) return end.is_timeout ? Wake::kTimeout : Wake::kDone;
    }
    HANDLE handles[2] = {state_->event, static_cast<HANDLE>(handle)};
    DWORD r = WaitForMultipleObjects(handle != nullptr ? 2 : 1, handles, FALSE, ms);
    if (r == WAIT_OBJECT_0) return Wake::kDone;
    if (r == WAIT_OBJECT_0 + 1) return Wake::kReady;
    if (r == WAIT_FAILED) ::Sleep(10);  // retried shortly, never taken for a wake
  }
}

Result<void> Context::Sleep(Clock::duration d) const {
  if (WaitHandle(nullptr, d) == Wake::kTimeout) return {};
  if (auto e = Err()) return *e;
  return {};
}

namespace {
std::atomic<HANDLE> g_signal_event{nullptr};
std::atomic<int> g_signal{0};  // the first event of the latest scope, as a signal
const Context* g_interrupt_ctx = nullptr;

// Keeps the event as the signal a POSIX system would send, unless one came first.
void record(int sig) {
  int none = 0;
  g_signal.compare_exchange_strong(none, sig);
}

// Runs on a thread of its own that the system starts for the event.
BOOL WINAPI onConsoleEvent(DWORD type) {
  HANDLE event = g_signal_event.load();
  if (event == nullptr) return FALSE;
  switch (type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      record(SIGINT);
      SetEvent(event);
      return TRUE;
    case CTRL_CLOSE_EVENT:
      // The system ends the process once this returns: give the command the
      // few seconds it allows to wind down; its end ends this wait too.
      record(SIGTERM);
      SetEvent(event);
      ::Sleep(5000);
      return TRUE;
    default: return FALSE;
  }
}
}  // namespace

SignalScope::SignalScope() {
  g_signal.store(0);
  g_signal_event.store(ctx_.state_->event);
  SetConsoleCtrlHandler(onConsoleEvent, TRUE);
  g_interrupt_ctx = &ctx_;
}

SignalScope::~SignalScope() {
  SetConsoleCtrlHandler(onConsoleEvent, FALSE);
  g_signal_event.store(nullptr);
  g_interrupt_ctx = nullptr;
}

const Context* InterruptContext() { return g_interrupt_ctx; }

int InterruptSignal() { return g_signal.load(); }

}  // namespace support

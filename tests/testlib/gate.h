// Timing tools for tests of waits: a Gate holds fake-server handlers back
// until the test lets them go; CancelAfter cancels a context from the side.
//
//   testlib::FakeServer api;
//   testlib::Gate gate;  // after the server: it opens before the server stops
//   api.On("GET", "/v1/slow", [pass = gate.Share()](const httplib::Request&, httplib::Response& res) {
//     pass.Wait();       // until opened, or 5 seconds at most
//     res.set_content("{}", "application/json");
//   });
//
// A handler holds a Pass, which shares the gate's state, never the Gate
// itself: a handler that runs late, after the test body has returned, still
// finds that state alive. The Gate opens when it goes away, so a handler that
// "never answers" does not hold up the server's shutdown.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "support/context.h"

namespace testlib {

class Gate {
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    bool open = false;
  };

 public:
  // What a handler captures, by value.
  class Pass {
   public:
    // Waits until the gate opens or `limit` passes; true when it opened.
    bool Wait(std::chrono::milliseconds limit = std::chrono::seconds(5)) const {
      std::unique_lock<std::mutex> lock(state_->mu);
      return state_->cv.wait_for(lock, limit, [this] { return state_->open; });
    }
    bool IsOpen() const {
      std::lock_guard<std::mutex> lock(state_->mu);
      return state_->open;
    }

   private:
    friend class Gate;
    explicit Pass(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
  };

  Gate() = default;
  ~Gate() { Open(); }
  Gate(const Gate&) = delete;
  Gate& operator=(const Gate&) = delete;

  // A pass for a handler to wait with.
  Pass Share() const { return Pass(state_); }

  // Lets every waiting handler go, and every later one through at once.
  void Open() const {
    {
      std::lock_guard<std::mutex> lock(state_->mu);
      state_->open = true;
    }
    state_->cv.notify_all();
  }

 private:
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

// Cancels a context from another thread after a pause; the scope's end
// waits for that thread.
//
//   { testlib::CancelAfter cancel(ctx, 100ms); r = c.Do(ctx, "GET", "/v1/slow"); }
class CancelAfter {
 public:
  CancelAfter(const support::Context& ctx, std::chrono::milliseconds after)
      : thread_([ctx, after] {
          std::this_thread::sleep_for(after);
          ctx.Cancel();
        }) {}
  ~CancelAfter() { thread_.join(); }
  CancelAfter(const CancelAfter&) = delete;
  CancelAfter& operator=(const CancelAfter&) = delete;

 private:
  std::thread thread_;
};

}  // namespace testlib

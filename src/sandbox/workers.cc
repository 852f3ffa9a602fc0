#include "sandbox/workers.h"

#include <algorithm>

namespace sandbox {

namespace {

// Set on a thread once its answer streams: it leaves the pool after it.
thread_local bool detached = false;
// Set while that thread's stream holds one of the places for streams.
thread_local bool holds_place = false;

}  // namespace

Workers::Workers(size_t threads, size_t max_streams) : max_streams_(max_streams) {
  std::lock_guard<std::mutex> lock(mu_);
  for (size_t i = 0; i < threads; i++) threads_.emplace_back([this] { loop(); });
}

Workers::~Workers() { Shutdown(); }

bool Workers::Submit(std::function<void()> fn) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (shutdown_) return false;
    jobs_.push_back(std::move(fn));
  }
  cv_.notify_one();
  return true;
}

void Workers::Shutdown() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    shutdown_ = true;
  }
  cv_.notify_all();
  // The list may still grow while an answer asks to stream; Detach
  // refuses once the pool has shut down, so it stops growing.
  for (;;) {
    std::thread t;
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (threads_.empty()) return;
      t = std::move(threads_.front());
      threads_.pop_front();
    }
    if (t.joinable()) t.join();
  }
}

bool Workers::Detach() {
  std::lock_guard<std::mutex> lock(mu_);
  if (shutdown_ || streams_ >= max_streams_) return false;
  streams_++;
  detached = holds_place = true;
  reap();
  threads_.emplace_back([this] { loop(); });
  return true;
}

void Workers::EndStream() {
  if (!holds_place) return;
  std::lock_guard<std::mutex> lock(mu_);
  streams_--;
  holds_place = false;
}

void Workers::loop() {
  for (;;) {
    std::function<void()> fn;
    {
      std::unique_lock<std::mutex> lock(mu_);
      cv_.wait(lock, [this] { return !jobs_.empty() || shutdown_; });
      if (jobs_.empty()) return;
      fn = std::move(jobs_.front());
      jobs_.pop_front();
    }
    fn();
    if (detached) {
      // Its place in the pool was taken when it began to stream.
      EndStream();
      std::lock_guard<std::mutex> lock(mu_);
      left_.push_back(std::this_thread::get_id());
      return;
    }
  }
}

void Workers::reap() {
  for (auto it = threads_.begin(); it != threads_.end();) {
    if (std::find(left_.begin(), left_.end(), it->get_id()) == left_.end()) {
      ++it;
      continue;
    }
    std::erase(left_, it->get_id());
    it->join();  // it has returned from loop, or is about to
    it = threads_.erase(it);
  }
}

}  // namespace sandbox

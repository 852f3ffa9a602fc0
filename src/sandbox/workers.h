// The threads that answer the sandbox's requests, each request once it has
// arrived whole. A thread whose answer turns out to be a stream (a log
// followed for an hour keeps it for an hour) leaves the pool and a new
// thread takes its place: streams never take the threads that answer other
// requests. At most `max_streams` threads stream at once; the one too many
// is refused.
//
//   Workers workers(8, 128);
//   workers.Submit([=] { answer(request); });
//   // in a handler, before answering with a stream:
//   if (!workers.Detach()) return refuse503();
//   // and as the stream ends, before its last piece goes out:
//   workers.EndStream();
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

namespace sandbox {

class Workers {
 public:
  Workers(size_t threads, size_t max_streams);
  ~Workers();
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;

  // Queues `fn` for the next free thread; false once the pool has shut
  // down, and `fn` is dropped.
  bool Submit(std::function<void()> fn);
  // Runs what is queued, then waits for every thread, streaming ones
  // included.
  void Shutdown();

  // Called on the thread answering a request whose answer streams: that
  // thread leaves the pool once the answer is done, and a new one joins the
  // pool now. False when `max_streams` are streaming already or the pool
  // has shut down; the thread then stays in the pool.
  bool Detach();
  // Called on a streaming thread as its stream ends: the stream's place is
  // free from now, before the client sees the end and asks for the next.
  void EndStream();

 private:
  void loop();
  // Joins the threads that have left. Called with mu_ held.
  void reap();

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  bool shutdown_ = false;
  size_t streams_ = 0;
  const size_t max_streams_;
  std::list<std::thread> threads_;
  std::vector<std::thread::id> left_;  // threads done streaming, to join
};

}  // namespace sandbox

// The threads that answer the sandbox's connections, in place of httplib's
// fixed pool. A connection keeps its thread while an answer streams (a log
// followed for an hour keeps it for an hour), so a thread whose answer turns
// out to be a stream leaves the pool and a new thread takes its place:
// streams never take the threads that answer other requests. At most
// `max_streams` threads stream at once; the one too many is refused.
//
//   http.new_task_queue = [&] { return workers = new Workers(8, 128); };
//   // in a handler, before answering with a stream:
//   if (!workers->Detach()) return refuse503();
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

#include <httplib.h>

namespace sandbox {

class Workers : public httplib::TaskQueue {
 public:
  Workers(size_t threads, size_t max_streams);
  ~Workers() override;

  // httplib's side: a connection to answer, and the end of serving, which
  // waits for every thread, streaming ones included.
  void enqueue(std::function<void()> fn) override;
  void shutdown() override;

  // Called on the thread answering a request whose answer streams: that
  // thread leaves the pool once its connection is done, and a new one joins
  // the pool now. False when `max_streams` are streaming already or serving
  // ends; the thread then stays in the pool.
  bool Detach();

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

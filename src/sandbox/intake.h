// Where the sandbox's connections wait for their next request, so that the
// threads answering requests never wait on a peer: one thread watches
// every connection that has no whole request yet, reads what arrives, and
// hands a connection on only once a whole request (head and body) is in
// hand. A request has kRequestTime from its first byte to arrive whole,
// else it is answered 408 and the connection closed; a connection with no
// request under way is closed after kIdleTime. Slow peers thus hold a
// socket each, never a request thread, and the sandbox stays responsive
// while they drip.
//
//   Intake intake({.max_body = 1 << 20}, [&](Arrived a) { workers.Submit(...serve a...); },
//                 [](int status) { return "HTTP/1.1 408 ...\r\n\r\n{...}"; });
//   intake.Start();
//   intake.Add(accepted_fd);          // and again after each answer, kept alive
//   intake.Stop();                    // closes the connections still waiting
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include <httplib.h>

#include "sandbox/server.h"

namespace sandbox {

// The most a request's head (its request line and headers) may hold.
inline constexpr size_t kMaxHead = 64 * 1024;

// What the bytes of a connection hold so far, read as one HTTP/1.1 request.
struct Framing {
  enum class Kind {
    kPartial,       // more is to come
    kWhole,         // `size` bytes are the request
    kHeadTooLarge,  // no end of the head within kMaxHead
    kBodyTooLarge,  // its body is larger than the limit
    kMalformed,     // its length cannot be told (Content-Length that is no number, ...)
  };
  Kind kind = Kind::kPartial;
  size_t head = 0;  // the head's length, blank line included, once it is all there
  size_t size = 0;  // the request's length, once it is whole
  // A POST, PUT or PATCH with neither Content-Length nor Transfer-Encoding:
  // its body is empty (RFC 9112, 6.3), and the head must say so for httplib.
  bool no_length = false;
  // The "Expect: 100-continue" line of the head ([at, at + len)), if any.
  size_t expect_at = 0, expect_len = 0;
};

// Reads `data` as the start of a request whose body may hold `max_body`
// bytes at most: by Content-Length, or by its chunks when it is sent
// chunked.
Framing FrameRequest(std::string_view data, size_t max_body);

// A connection with a whole request read from it, and any bytes that came
// after the request (a next request, pipelined); `served` requests were
// answered on it before.
struct Arrived {
  int fd = -1;
  std::string data;
  int served = 0;
};

// httplib's view of an arrived connection: reads come from what was read
// already (the whole request), never from the socket; writes go to the
// socket, waiting `write_timeout` at most for room.
class ArrivedStream : public httplib::Stream {
 public:
  ArrivedStream(int fd, std::string data, std::chrono::milliseconds write_timeout)
      : fd_(fd), data_(std::move(data)), write_timeout_(write_timeout) {}

  bool is_readable() const override { return pos_ < data_.size(); }
  bool is_writable() const override;
  ssize_t read(char* ptr, size_t size) override;
  ssize_t write(const char* ptr, size_t size) override;
  void get_remote_ip_and_port(std::string& ip, int& port) const override;
  void get_local_ip_and_port(std::string& ip, int& port) const override;
  socket_t socket() const override { return fd_; }

  // What httplib did not read: the start of the next request.
  std::string Rest() const { return data_.substr(pos_); }

 private:
  int fd_;
  std::string data_;
  size_t pos_ = 0;
  std::chrono::milliseconds write_timeout_;
};

class Intake {
 public:
  struct Limits {
    size_t max_body = 1 << 20;
    std::chrono::milliseconds request = kRequestTime;
    std::chrono::milliseconds idle = kIdleTime;
  };
  // `serve` takes each connection whose request has arrived whole; it runs
  // on the intake's thread and must not wait. `refusal` gives the whole
  // answer (status line, headers, body) for a status the intake answers
  // itself: 400, 408, 413 or 431. The connection is closed after it.
  Intake(Limits limits, std::function<void(Arrived)> serve, std::function<std::string(int status)> refusal);
  ~Intake();
  Intake(const Intake&) = delete;
  Intake& operator=(const Intake&) = delete;

  // Starts the watching thread.
  void Start();
  // A connection to wait on for its next request; `data` holds what was
  // read from it already. Closed at once once the intake has stopped.
  void Add(int fd, std::string data = {}, int served = 0);
  // Closes every connection still waiting and ends the thread.
  void Stop();

 private:
  struct Waiting;
  void loop();
  // Reads what arrived on `w`; false when it is done with (handed on or closed).
  bool take(Waiting& w, std::chrono::steady_clock::time_point now);
  // Looks at what `w` holds; false when it is done with.
  bool look(Waiting& w, std::chrono::steady_clock::time_point now);
  void refuse(Waiting& w, int status, std::chrono::steady_clock::time_point now);
  void wake();

  const Limits limits_;
  const std::function<void(Arrived)> serve_;
  const std::function<std::string(int)> refusal_;

  std::mutex mu_;
  std::list<Waiting> added_;  // guarded by mu_; taken over by the thread
  bool stopped_ = false;      // guarded by mu_
  int wake_[2] = {-1, -1};    // a pipe: a byte in it wakes the thread
  std::thread thread_;
};

}  // namespace sandbox

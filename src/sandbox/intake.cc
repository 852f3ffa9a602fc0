#include "sandbox/intake.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <optional>
#include <vector>

namespace sandbox {

namespace {

using Clock = std::chrono::steady_clock;

// How long a refused connection is read (and what comes thrown away)
// before it is closed: closing with unread bytes would reset it, and the
// peer could lose the answer.
constexpr std::chrono::seconds kDrainTime{2};
// The longest chunk-size line taken.
constexpr size_t kMaxChunkLine = 1024;

bool lowerEquals(std::string_view text, std::string_view lower) {
  return text.size() == lower.size() && std::equal(text.begin(), text.end(), lower.begin(), [](char a, char b) {
           return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
         });
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// A number in `base` that is the whole of `text`.
std::optional<uint64_t> number(std::string_view text, int base) {
  uint64_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n, base);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return n;
}

Framing with(Framing f, Framing::Kind kind, size_t size = 0) {
  f.kind = kind;
  f.size = size;
  return f;
}

// The chunks of a body from `pos`, and the (empty) trailer after them.
Framing chunks(Framing f, std::string_view data, size_t pos, size_t max_body) {
  using enum Framing::Kind;
  uint64_t total = 0;
  for (;;) {
    size_t eol = data.find("\r\n", pos);
    if (eol == std::string_view::npos) return with(f, data.size() - pos > kMaxChunkLine ? kMalformed : kPartial);
    std::string_view line = data.substr(pos, eol - pos);
    std::optional<uint64_t> n = number(trim(line.substr(0, line.find(';'))), 16);
    if (!n || *n > max_body) return with(f, n ? kBodyTooLarge : kMalformed);
    total += *n;
    if (total > max_body) return with(f, kBodyTooLarge);
    pos = eol + 2;
    if (*n == 0) break;
    if (data.size() < pos + *n + 2) return with(f, kPartial);
    if (data.substr(pos + *n, 2) != "\r\n") return with(f, kMalformed);
    pos += *n + 2;
  }
  for (;;) {
    size_t eol = data.find("\r\n", pos);
    if (eol == std::string_view::npos) return with(f, data.size() - pos > kMaxHead ? kMalformed : kPartial);
    bool blank = eol == pos;
    pos = eol + 2;
    if (blank) return with(f, kWhole, pos);
  }
}

void closeSocket(int fd) {
  shutdown(fd, SHUT_RDWR);
  close(fd);
}

void address(int fd, bool peer, std::string& ip, int& port) {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  int r = peer ? getpeername(fd, reinterpret_cast<sockaddr*>(&addr), &len)
               : getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  char text[INET6_ADDRSTRLEN] = {};
  ip.clear();
  port = 0;
  if (r != 0) return;
  if (addr.ss_family == AF_INET) {
    const auto& a = reinterpret_cast<const sockaddr_in&>(addr);
    inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
    port = ntohs(a.sin_port);
  } else if (addr.ss_family == AF_INET6) {
    const auto& a = reinterpret_cast<const sockaddr_in6&>(addr);
    inet_ntop(AF_INET6, &a.sin6_addr, text, sizeof text);
    port = ntohs(a.sin6_port);
  }
  ip = text;
}

}  // namespace

Framing FrameRequest(std::string_view data, size_t max_body) {
  using enum Framing::Kind;
  Framing f;
  size_t end = data.find("\r\n\r\n");
  if (end == std::string_view::npos) return with(f, data.size() >= kMaxHead ? kHeadTooLarge : kPartial);
  if (end + 4 > kMaxHead) return with(f, kHeadTooLarge);
  f.head = end + 4;

  // The headers that tell the body's length, as httplib reads them: the
  // name exactly (in any case), the value without the space around it.
  std::string_view head = data.substr(0, end + 2);
  size_t eol = head.find("\r\n");
  std::string_view method = head.substr(0, std::min(eol, head.find(' ')));
  std::optional<uint64_t> length;
  std::optional<std::string_view> coding;  // of the first Transfer-Encoding
  for (size_t pos = eol + 2; pos < head.size();) {
    size_t next = head.find("\r\n", pos);
    std::string_view line = head.substr(pos, next - pos);
    size_t colon = line.find(':');
    std::string_view name = line.substr(0, colon);
    std::string_view value = colon == std::string_view::npos ? "" : trim(line.substr(colon + 1));
    if (lowerEquals(name, "content-length")) {
      std::optional<uint64_t> n = number(value, 10);
      if (!n || (length && *length != *n)) return with(f, kMalformed);
      length = n;
    } else if (lowerEquals(name, "transfer-encoding") && !coding) {
      coding = value;
    } else if (lowerEquals(name, "expect") && lowerEquals(value, "100-continue")) {
      f.expect_at = pos;
      f.expect_len = next + 2 - pos;
    }
    pos = next + 2;
  }

  if (coding) {
    if (!lowerEquals(*coding, "chunked")) return with(f, kMalformed);
    return chunks(f, data, f.head, max_body);
  }
  if (length) {
    if (*length > max_body) return with(f, kBodyTooLarge);
    if (data.size() - f.head < *length) return with(f, kPartial);
    return with(f, kWhole, f.head + *length);
  }
  f.no_length = method == "POST" || method == "PUT" || method == "PATCH";
  return with(f, kWhole, f.head);
}

bool ArrivedStream::is_writable() const {
  pollfd p{fd_, POLLOUT, 0};
  return poll(&p, 1, static_cast<int>(write_timeout_.count())) > 0 && (p.revents & POLLOUT) != 0;
}

ssize_t ArrivedStream::read(char* ptr, size_t size) {
  size_t n = std::min(size, data_.size() - pos_);
  std::memcpy(ptr, data_.data() + pos_, n);
  pos_ += n;
  return static_cast<ssize_t>(n);
}

ssize_t ArrivedStream::write(const char* ptr, size_t size) {
  if (!is_writable()) return -1;
  return send(fd_, ptr, size, MSG_NOSIGNAL);
}

void ArrivedStream::get_remote_ip_and_port(std::string& ip, int& port) const { address(fd_, true, ip, port); }

void ArrivedStream::get_local_ip_and_port(std::string& ip, int& port) const { address(fd_, false, ip, port); }

struct Intake::Waiting {
  enum class Phase {
    kIdle,     // no byte of a request yet
    kReading,  // a request under way
    kRefused,  // answered and shut for writing; what comes is read and thrown away
  };
  int fd = -1;
  std::string data;
  int served = 0;
  Phase phase = Phase::kIdle;
  Clock::time_point deadline;
  bool continued = false;  // "100 Continue" was sent for the request under way
};

Intake::Intake(Limits limits, std::function<void(Arrived)> serve, std::function<std::string(int)> refusal)
    : limits_(limits), serve_(std::move(serve)), refusal_(std::move(refusal)) {
  if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) wake_[0] = wake_[1] = -1;
}

Intake::~Intake() {
  Stop();
  for (int fd : wake_) {
    if (fd >= 0) close(fd);
  }
}

void Intake::Start() {
  thread_ = std::thread([this] { loop(); });
}

void Intake::Add(int fd, std::string data, int served) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!stopped_) {
      added_.push_back({.fd = fd,
                        .data = std::move(data),
                        .served = served,
                        .phase = Waiting::Phase::kIdle,
                        .deadline = Clock::now() + limits_.idle,
                        .continued = false});
      fd = -1;
    }
  }
  if (fd >= 0) closeSocket(fd);
  wake();
}

void Intake::Stop() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopped_ = true;
  }
  wake();
  if (thread_.joinable()) thread_.join();
  std::lock_guard<std::mutex> lock(mu_);
  for (const Waiting& w : added_) closeSocket(w.fd);
  added_.clear();
}

void Intake::wake() {
  if (wake_[1] >= 0) (void)!::write(wake_[1], "", 1);
}

void Intake::loop() {
  std::list<Waiting> waiting;
  std::vector<pollfd> fds;
  std::vector<std::list<Waiting>::iterator> order;
  for (;;) {
    auto now = Clock::now();
    std::list<Waiting> fresh;
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (stopped_) break;
      fresh.splice(fresh.end(), added_);
    }
    // A connection back from an answer may hold its next request already.
    while (!fresh.empty()) {
      auto it = fresh.begin();
      waiting.splice(waiting.end(), fresh, it);
      if (!look(*it, now)) waiting.erase(it);
    }

    fds.assign(1, pollfd{wake_[0], POLLIN, 0});
    order.clear();
    auto soonest = Clock::time_point::max();
    for (auto it = waiting.begin(); it != waiting.end(); ++it) {
      fds.push_back({it->fd, POLLIN, 0});
      order.push_back(it);
      soonest = std::min(soonest, it->deadline);
    }
    int timeout = -1;
    if (soonest != Clock::time_point::max()) {
      auto ms = std::chrono::ceil<std::chrono::milliseconds>(soonest - now).count();
      timeout = static_cast<int>(std::clamp<int64_t>(ms, 0, 60000));
    }
    if (poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) break;
    if (fds[0].revents != 0) {
      char buf[64];
      while (::read(wake_[0], buf, sizeof buf) > 0) {
      }
    }

    now = Clock::now();
    for (size_t i = 0; i < order.size(); i++) {
      Waiting& w = *order[i];
      bool keep = fds[i + 1].revents == 0 || take(w, now);
      // A peer that sends a byte now and then is held to the deadline too.
      if (keep && now >= w.deadline) {
        if (w.phase == Waiting::Phase::kReading) {
          refuse(w, 408, now);
        } else {
          closeSocket(w.fd);
          keep = false;
        }
      }
      if (!keep) waiting.erase(order[i]);
    }
  }
  for (const Waiting& w : waiting) closeSocket(w.fd);
}

bool Intake::take(Waiting& w, Clock::time_point now) {
  char buf[16 * 1024];
  ssize_t n = recv(w.fd, buf, sizeof buf, MSG_DONTWAIT);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return true;
  if (n <= 0) {
    // The peer went, or broke the connection: half a request is nothing.
    closeSocket(w.fd);
    return false;
  }
  if (w.phase == Waiting::Phase::kRefused) return true;
  w.data.append(buf, static_cast<size_t>(n));
  return look(w, now);
}

bool Intake::look(Waiting& w, Clock::time_point now) {
  if (w.data.empty()) return true;
  if (w.phase == Waiting::Phase::kIdle) {
    w.phase = Waiting::Phase::kReading;
    w.deadline = now + limits_.request;
  }
  Framing f = FrameRequest(w.data, limits_.max_body);
  switch (f.kind) {
    case Framing::Kind::kPartial:
      // A client that waits for leave to send its body gets it here, since
      // the body must come before the request goes on.
      if (f.expect_len != 0 && !w.continued) {
        w.continued = true;
        static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
        (void)send(w.fd, kContinue.data(), kContinue.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
      }
      return true;
    case Framing::Kind::kHeadTooLarge: refuse(w, 431, now); return true;
    case Framing::Kind::kBodyTooLarge: refuse(w, 413, now); return true;
    case Framing::Kind::kMalformed: refuse(w, 400, now); return true;
    case Framing::Kind::kWhole: break;
  }
  // The head as httplib is to read it: without the Expect line (its answer
  // was sent, or is not needed with the body here), and with the length of
  // a body that is empty for want of one.
  std::string request = w.data.substr(0, f.size);
  std::string rest = w.data.substr(f.size);
  size_t end = f.head - 2;
  if (f.expect_len != 0) {
    request.erase(f.expect_at, f.expect_len);
    end -= f.expect_len;
  }
  if (f.no_length) request.insert(end, "Content-Length: 0\r\n");
  serve_(Arrived{.fd = w.fd, .data = request + rest, .served = w.served});
  return false;
}

void Intake::refuse(Waiting& w, int status, Clock::time_point now) {
  std::string answer = refusal_(status);
  (void)send(w.fd, answer.data(), answer.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  shutdown(w.fd, SHUT_WR);
  w.phase = Waiting::Phase::kRefused;
  w.data.clear();
  w.deadline = now + kDrainTime;
}

}  // namespace sandbox

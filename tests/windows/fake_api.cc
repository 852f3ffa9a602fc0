/*
 * Runs a small HTTP server on loopback: one thread accepts connections, and each connection gets a
 * worker thread that reads requests, records them, finds the route and answers, over and over
 * until the client leaves or an answer ends the connection. Routes, recorded requests, open
 * sockets, workers and the stopping flag are shared under one mutex, which is released before a
 * handler runs. Workers only shut their sockets down; the destructor closes them, then joins the
 * acceptor before the workers.
 */
#include "fake_api.h"

#include <ws2tcpip.h>

#include <cctype>
#include <stdexcept>

namespace testwin {

namespace {

bool equalFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

bool sendAll(SOCKET s, std::string_view data) {
  while (!data.empty()) {
    // send may take only part of the data: with 5 of 12 bytes sent, the next round offers the last
    // 7. Empty data counts as sent.
    int n = send(s, data.data(), static_cast<int>(data.size()), 0);
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

std::string reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 302: return "Found";
    case 401: return "Unauthorized";
    case 404: return "Not Found";
    default: return "Status";
  }
}

struct WinsockInit {
  WinsockInit() {
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) throw std::runtime_error("WSAStartup failed");
  }
};

}  // namespace

std::string Recorded::Header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (equalFold(k, name)) return v;
  }
  return "";
}

bool Recorded::HasHeader(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (equalFold(k, name)) return true;
  }
  return false;
}

FakeAPI::FakeAPI() {
  // Started once for the process, by the first FakeAPI; if it throws, the next constructor tries
  // again.
  static WinsockInit winsock;
  listener_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 asks the system for a free port; getsockname below writes the chosen one back into
  // addr, where port_ is taken from.
  addr.sin_port = 0;
  int len = sizeof addr;
  if (listener_ == INVALID_SOCKET || bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(listener_, 16) != 0 || getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    throw std::runtime_error("fake API: cannot listen on 127.0.0.1");
  }
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] {
    for (int connection = 0;; ++connection) {
      SOCKET s = accept(listener_, nullptr, nullptr);
      if (s == INVALID_SOCKET) return;  // closed: stopping
      std::lock_guard<std::mutex> lock(mu_);
      // The flag is read under the lock the destructor sets it under, so a connection accepted
      // late is either already in open_ when the destructor walks it, or closed here.
      if (stopping_) {
        closesocket(s);
        return;
      }
      open_.push_back(s);
      workers_.emplace_back([this, s, connection] { serve(s, connection); });
    }
  });
}

FakeAPI::~FakeAPI() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
    // Closing (not only shutting down) wakes a worker waiting in recv under
    // Wine too; a client's kept-alive connection would hold it otherwise.
    for (SOCKET s : open_) {
      shutdown(s, SD_BOTH);
      closesocket(s);
    }
  }
  // The lock is released by now, since a worker may need it to finish. Closing the listener makes
  // accept fail; the acceptor is joined first because it appends to workers_.
  closesocket(listener_);
  acceptor_.join();
  for (auto& w : workers_) w.join();
}

std::string FakeAPI::URL() const { return "http://127.0.0.1:" + std::to_string(port_); }

void FakeAPI::On(const std::string& method, const std::string& path, Handler handler) {
  std::lock_guard<std::mutex> lock(mu_);
  routes_[method + " " + path] = std::move(handler);
}

void FakeAPI::OnJSON(const std::string& method, const std::string& path, int status, std::string body,
                     std::vector<std::pair<std::string, std::string>> headers) {
  On(method, path, [status, body = std::move(body), headers = std::move(headers)](const Recorded&, Answer& a) {
    a.status = status;
    a.headers = headers;
    if (!body.empty()) a.headers.emplace_back("Content-Type", "application/json");
    a.body = body;
  });
}

std::vector<Recorded> FakeAPI::Requests() const {
  std::lock_guard<std::mutex> lock(mu_);
  return requests_;
}

// Serves the requests of one connection until the client closes it.
void FakeAPI::serve(SOCKET s, int connection) {
  std::string in;
  char buf[8192];
  auto fill = [&]() {
    int n = recv(s, buf, sizeof buf, 0);
    if (n <= 0) return false;
    in.append(buf, static_cast<size_t>(n));
    return true;
  };
  for (;;) {
    size_t end;
    while ((end = in.find("\r\n\r\n")) == std::string::npos) {
      if (!fill()) return;
    }
    Recorded req;
    req.connection = connection;
    // head and the views cut from it point into the buffer, so method, target and headers are
    // copied out before an erase or another fill changes it.
    std::string_view head(in.data(), end);
    size_t line_end = head.find("\r\n");
    std::string_view first = head.substr(0, line_end);
    size_t sp1 = first.find(' '), sp2 = first.rfind(' ');
    req.method = std::string(first.substr(0, sp1));
    // For "GET /a?b=1 HTTP/1.1" the spaces are at 3 and 10, so the target is the 6 characters from
    // 4 on: "/a?b=1".
    req.target = std::string(first.substr(sp1 + 1, sp2 - sp1 - 1));
    size_t length = 0;
    while (line_end != std::string_view::npos) {
      size_t next = head.find("\r\n", line_end + 2);
      std::string_view line =
          head.substr(line_end + 2, next == std::string_view::npos ? std::string_view::npos : next - line_end - 2);
      size_t colon = line.find(':');
      if (colon != std::string_view::npos) {
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
        req.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
        if (equalFold(line.substr(0, colon), "Content-Length")) length = std::stoul(std::string(value));
      }
      line_end = next;
    }
    in.erase(0, end + 4);
    // Without a Content-Length, length is 0 and the body stays empty. Bytes past the body stay
    // buffered for the next request.
    while (in.size() < length) {
      if (!fill()) return;
    }
    req.body = in.substr(0, length);
    in.erase(0, length);

    Handler handler;
    {
      std::lock_guard<std::mutex> lock(mu_);
      // Recorded before the handler runs and anything is sent, so a client that has its answer
      // finds the request in Requests().
      requests_.push_back(req);
      auto it = routes_.find(req.method + " " + req.target.substr(0, req.target.find('?')));
      // Copied so that it runs without the lock: a handler may call On or Requests, and a slow
      // stream holds up no other connection.
      if (it != routes_.end()) handler = it->second;
    }
    Answer a;
    if (handler) {
      handler(req, a);
    } else {
      a.status = 404;
      a.body = R"({"error":{"code":"not_found","message":"no route"}})";
    }
    if (a.close_after) {
      sendAll(s, *a.close_after);
      return (void)shutdown(s, SD_BOTH);
    }
    std::string out = "HTTP/1.1 " + std::to_string(a.status) + " " + reason(a.status) + "\r\n";
    for (const auto& [k, v] : a.headers) out += k + ": " + v + "\r\n";
    bool sized = false;
    for (const auto& [k, v] : a.headers) sized = sized || equalFold(k, "Content-Length");
    if (a.stream && sized) {
      // The stream's bytes go out as they are, against the stated length.
      out += "\r\n";
      if (!sendAll(s, out)) return;
      bool alive = true;
      a.stream([&](std::string_view bytes) { return alive = alive && sendAll(s, bytes); });
      if (!alive) return;
      if (a.cut) return (void)shutdown(s, SD_BOTH);
    } else if (a.stream) {
      out += "Transfer-Encoding: chunked\r\n\r\n";
      if (!sendAll(s, out)) return;
      bool alive = true;
      a.stream([&](std::string_view chunk) {
        char size[32];
        // The size line is hexadecimal: 26 bytes are announced as "1a".
        std::snprintf(size, sizeof size, "%zx\r\n", chunk.size());
        alive = alive && sendAll(s, std::string(size) + std::string(chunk) + "\r\n");
        return alive;
      });
      // Checked before the closing zero chunk, so the client sees the body break off.
      if (a.cut) return (void)shutdown(s, SD_BOTH);
      if (!alive || !sendAll(s, "0\r\n\r\n")) return;
    } else {
      out += "Content-Length: " + std::to_string(a.body.size()) + "\r\n\r\n" + a.body;
      if (!sendAll(s, out)) return;
    }
  }
}

}  // namespace testwin

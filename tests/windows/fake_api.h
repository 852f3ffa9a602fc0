// A small fake of the platform API for the Windows tests, on Winsock:
// HTTP/1.1 on 127.0.0.1 only, on a free port, with kept-alive connections
// (WinHTTP reuses them), bodies by Content-Length, and answers whole or
// streamed in chunks, or cut short. Debian's cpp-httplib is a shared library for Linux
// only, so the Windows tests stand on this instead.
//
//   testwin::FakeAPI api;
//   api.OnJSON("GET", "/v1/orgs/acme/apps", 200, R"({"items":[]})");
//   ... run tarvolin.exe against api.URL() ...
//   EXPECT_EQ(api.Requests().at(0).Header("Authorization"), "Bearer t");
#pragma once

#include <winsock2.h>

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace testwin {

// One request as the server saw it.
struct Recorded {
  std::string method;
  std::string target;  // as sent, query included
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  int connection = 0;  // which connection it came on, in the order they were accepted

  // The first value of the named field (any letter case), or "".
  std::string Header(std::string_view name) const;
  bool HasHeader(std::string_view name) const;
};

// An answer. A `stream` writes the body in chunks through `write`, which
// returns false once the client has gone; the answer ends when it returns.
// With a Content-Length among the headers, the stream's bytes go out as they
// are instead of in chunks.
struct Answer {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::function<void(const std::function<bool(std::string_view)>& write)> stream;
  // The connection closes once the stream has ended, before the body's end
  // (short of its Content-Length, or without the last chunk).
  bool cut = false;
  // Nothing is answered: the connection closes at once after these bytes
  // (none, or part of an answer), as a server closes a kept-alive
  // connection whose time ran out as the request arrived.
  std::optional<std::string> close_after;
};

class FakeAPI {
 public:
  using Handler = std::function<void(const Recorded&, Answer&)>;

  FakeAPI();
  ~FakeAPI();
  FakeAPI(const FakeAPI&) = delete;
  FakeAPI& operator=(const FakeAPI&) = delete;

  // "http://127.0.0.1:PORT"
  std::string URL() const;

  // Routes METHOD path (without query); a later route replaces an earlier one.
  void On(const std::string& method, const std::string& path, Handler handler);
  void OnJSON(const std::string& method, const std::string& path, int status, std::string body,
              std::vector<std::pair<std::string, std::string>> headers = {});

  std::vector<Recorded> Requests() const;

 private:
  void serve(SOCKET s, int connection);

  SOCKET listener_ = INVALID_SOCKET;
  int port_ = 0;
  std::thread acceptor_;
  mutable std::mutex mu_;
  std::map<std::string, Handler> routes_;
  std::vector<Recorded> requests_;
  std::vector<SOCKET> open_;
  std::vector<std::thread> workers_;
  bool stopping_ = false;
};

}  // namespace testwin

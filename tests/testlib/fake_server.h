// An in-process fake of the platform API for tests.
//
//   testlib::FakeServer api;
//   api.OnJSON("GET", "/v1/me", 200, R"({"user":{"email":"a@b.c"}})");
//   ... run the binary against api.URL() ...
//   EXPECT_EQ(api.Requests().at(0).headers.find("Authorization")->second, "Bearer t");
//
// It listens on 127.0.0.1 only, on a free port, and routes on the exact raw
// request path (percent escapes kept, query stripped).
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

namespace testlib {

// One request as the server saw it.
struct Recorded {
  std::string method;
  std::string target;  // raw path with query, as sent
  httplib::Headers headers;
  std::string body;

  // The header's value, or "" when absent.
  std::string Header(const std::string& name) const;
  bool HasHeader(const std::string& name) const { return headers.count(name) > 0; }
  // The header names the request arrived with, without the server's own
  // entries (REMOTE_ADDR and the like).
  std::set<std::string> HeaderNames() const;
};

class FakeServer {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  FakeServer();
  ~FakeServer();
  FakeServer(const FakeServer&) = delete;
  FakeServer& operator=(const FakeServer&) = delete;

  // "http://127.0.0.1:PORT"
  std::string URL() const;
  int Port() const { return port_; }

  // Routes METHOD raw_path (no query) to the handler; a later route for the
  // same pair replaces the earlier one.
  void On(const std::string& method, const std::string& raw_path, Handler handler);
  // A canned answer with a JSON (or any) body and extra headers.
  void OnJSON(const std::string& method, const std::string& raw_path, int status, std::string body,
              httplib::Headers headers = {});

  // Every request received so far, in order.
  std::vector<Recorded> Requests() const;
  // "METHOD target" of every request, a compact form for assertions.
  std::vector<std::string> Calls() const;

 private:
  void dispatch(const httplib::Request& req, httplib::Response& res);

  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mu_;
  std::map<std::string, Handler> routes_;
  std::vector<Recorded> requests_;
};

// Streams the chunks with a pause before each one but the first (chunked
// transfer encoding). The connection stays open until the last chunk.
void StreamChunks(httplib::Response& res, std::vector<std::string> chunks, std::chrono::milliseconds delay,
                  const std::string& content_type = "text/plain");

// Announces `declared_length` bytes, sends only `partial`, then drops the
// connection: the client sees a broken body.
void CutBody(httplib::Response& res, size_t declared_length, std::string partial,
             const std::string& content_type = "application/json");

}  // namespace testlib

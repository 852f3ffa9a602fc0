/*
 * Answers HTTP requests on a background thread while the test adds routes and reads what arrived.
 * The registered methods all lead to dispatch(), which records the request, looks up a handler by
 * method and path, and runs it. The mutex guards the routes and the recorded requests, which both
 * sides share.
 */
#include "testlib/fake_server.h"

#include <memory>
#include <stdexcept>

namespace testlib {

std::set<std::string> Recorded::HeaderNames() const {
  std::set<std::string> names;
  for (const auto& [k, v] : headers) {
    if (k == "REMOTE_ADDR" || k == "REMOTE_PORT" || k == "LOCAL_ADDR" || k == "LOCAL_PORT") continue;
    names.insert(k);
  }
  return names;
}

std::string Recorded::Header(const std::string& name) const {
  auto it = headers.find(name);
  return it == headers.end() ? std::string() : it->second;
}

FakeServer::FakeServer() {
  auto handler = [this](const httplib::Request& req, httplib::Response& res) { dispatch(req, res); };
  for (const char* m : {"GET", "POST", "PUT", "PATCH", "DELETE"}) {
    std::string method = m;
    if (method == "GET") server_.Get(".*", handler);
    if (method == "POST") server_.Post(".*", handler);
    if (method == "PUT") server_.Put(".*", handler);
    if (method == "PATCH") server_.Patch(".*", handler);
    if (method == "DELETE") server_.Delete(".*", handler);
  }
  // Binding comes before the thread starts, so the port is known by then, and a failure to bind is
  // thrown here, in the test's own thread.
  port_ = server_.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("fake server: cannot bind 127.0.0.1");
  thread_ = std::thread([this] { server_.listen_after_bind(); });
  while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeServer::~FakeServer() {
  // stop() makes listen_after_bind() return; the join must follow before the members the thread
  // uses are destroyed.
  server_.stop();
  if (thread_.joinable()) thread_.join();
}

std::string FakeServer::URL() const { return "http://127.0.0.1:" + std::to_string(port_); }

void FakeServer::On(const std::string& method, const std::string& raw_path, Handler handler) {
  std::lock_guard<std::mutex> lock(mu_);
  routes_[method + " " + raw_path] = std::move(handler);
}

void FakeServer::OnJSON(const std::string& method, const std::string& raw_path, int status, std::string body,
                        httplib::Headers headers) {
  On(method, raw_path,
     [status, body = std::move(body), headers = std::move(headers)](const httplib::Request&, httplib::Response& res) {
       res.status = status;
       for (const auto& [k, v] : headers) res.set_header(k, v);
       if (!body.empty()) res.set_content(body, "application/json");
     });
}

std::vector<Recorded> FakeServer::Requests() const {
  std::lock_guard<std::mutex> lock(mu_);
  return requests_;
}

std::vector<std::string> FakeServer::Calls() const {
  std::vector<std::string> calls;
  for (const auto& r : Requests()) calls.push_back(r.method + " " + r.target);
  return calls;
}

void FakeServer::dispatch(const httplib::Request& req, httplib::Response& res) {
  // Without a '?' find() gives npos and substr() takes the whole target; "/v1/me?x=1" is routed as
  // "/v1/me".
  std::string raw_path = req.target.substr(0, req.target.find('?'));
  Handler handler;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Recorded before the lookup's result is known, so a request with no route counts too.
    requests_.push_back({req.method, req.target, req.headers, req.body});
    auto it = routes_.find(req.method + " " + raw_path);
    // Copied so that it can run after the lock is released: a handler that waits would otherwise
    // block Requests() and other requests.
    if (it != routes_.end()) handler = it->second;
  }
  if (!handler) {
    res.status = 404;
    res.set_content(R"({"error":{"code":"not_found","message":"no route for )" + req.method + " " + raw_path + "\"}}",
                    "application/json");
    return;
  }
  handler(req, res);
}

void StreamChunks(httplib::Response& res, std::vector<std::string> chunks, std::chrono::milliseconds delay,
                  const std::string& content_type) {
  // The provider runs after this function has returned, so it shares ownership of the chunks.
  auto shared = std::make_shared<std::vector<std::string>>(std::move(chunks));
  // With chunks "ab" and "cde", offset 0 sends the first at once, offset 2 pauses and sends the
  // second, and offset 5 ends the body.
  res.set_chunked_content_provider(content_type, [shared, delay](size_t offset, httplib::DataSink& sink) {
    // `offset` counts bytes written so far; find the next chunk by it.
    size_t at = 0, i = 0;
    while (i < shared->size() && at < offset) at += (*shared)[i++].size();
    if (i >= shared->size()) {
      sink.done();
      return true;
    }
    if (i > 0) std::this_thread::sleep_for(delay);
    const std::string& c = (*shared)[i];
    if (!sink.write(c.data(), c.size())) return false;
    return true;
  });
}

void CutBody(httplib::Response& res, size_t declared_length, std::string partial, const std::string& content_type) {
  auto body = std::make_shared<std::string>(std::move(partial));
  // The first call sends all of `partial`; the next finds the offset at its end and fails.
  // `partial` must be shorter than `declared_length`, or the body would not look cut.
  res.set_content_provider(declared_length, content_type, [body](size_t offset, size_t, httplib::DataSink& sink) {
    if (offset < body->size()) {
      sink.write(body->data() + offset, body->size() - offset);
      return true;
    }
    return false;  // drops the connection before the declared end
  });
}

}  // namespace testlib

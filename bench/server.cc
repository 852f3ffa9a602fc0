// A loopback HTTP server for the client benchmarks. It answers two paths:
//
//   GET /v1/orgs/bench/apps/web/tasks  a listing of 100,000 tasks (about 50 MB
//                                      of JSON), with a Content-Length
//   GET /v1/orgs/bench/apps/web/logs   1 GiB of log lines, chunked, as a live
//                                      log stream arrives
//
// It prints its port on the first line of standard output and serves until
// it is killed. One request per connection; every answer closes it.
//
// `bench_server --write DIR` instead writes the same answers as files for a
// static web server (bench/whole.sh): DIR/tasks.json (the listing), DIR/logs
// (1 GiB of the same log lines, unframed) and DIR/apps.json (a listing of 40
// apps), and the listings of 1,000, 100,000 and 450,000 tasks and apps made
// the same way (DIR/tasks-N.json, DIR/apps-N.json), then exits.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

namespace {

constexpr int kTasks = 100000;
constexpr size_t kLogBytes = size_t{1} << 30;
constexpr size_t kLogChunk = 64 * 1024;

std::string hex(unsigned long long v, int width) {
  static const char digits[] = "0123456789abcdef";
  std::string out(width, '0');
  for (int i = width - 1; i >= 0 && v != 0; --i, v >>= 4) out[i] = digits[v & 15];
  return out;
}

// A deterministic listing of `count` tasks: every status, present and absent
// optional values, escapes, several offsets in the times.
std::string tasksBody(int count = kTasks) {
  static const char* kStatuses[] = {"succeeded", "failed", "running", "cancelled", "queued"};
  std::string out = "{\"items\":[";
  for (int i = 0; i < count; ++i) {
    unsigned long long x = 0x9e3779b97f4a7c15ULL * static_cast<unsigned long long>(i + 1);
    const char* status = kStatuses[i % 5];
    if (i > 0) out += ',';
    out += "{\"id\":\"tsk_" + hex(x, 16) + hex(x >> 7, 16) + "\"";
    out += ",\"deployment_id\":\"dep_" + hex(x >> 3, 16) + "\"";
    out += ",\"kind\":\"" + std::string(i % 3 == 0 ? "scheduled" : "one-off") + "\"";
    out += ",\"command\":[\"bundle\",\"exec\",\"rake\",\"reports:nightly[" + std::to_string(i) +
           "]\",\"--trace\",\"RAILS_ENV=production\"]";
    out += ",\"image\":\"registry.example.com/acme/web@sha256:" + hex(x, 16) + hex(~x, 16) + hex(x * 3, 16) +
           hex(x * 5, 16) + "\"";
    out += ",\"status\":\"" + std::string(status) + "\"";
    if (i % 5 == 0) out += ",\"exit_code\":0";
    if (i % 5 == 1) out += ",\"exit_code\":" + std::to_string(1 + i % 120);
    if (i % 5 == 2 || i % 5 == 4) out += ",\"exit_code\":null";
    out += ",\"error\":\"";
    if (i % 5 == 1)
      out += "the command exited with status " + std::to_string(1 + i % 120) + " <see \\\"logs\\\"> & retry";
    out += "\"";
    out += ",\"has_output\":" + std::string(i % 4 == 0 ? "false" : "true");
    out += ",\"timeout_seconds\":" + std::to_string(600 * (1 + i % 6));
    int sec = i % 60, min = (i / 60) % 60, hour = (i / 3600) % 24;
    char when[64];
    std::snprintf(when, sizeof when, "2026-03-%02dT%02d:%02d:%02d.%06dZ", 1 + (i / 86400) % 28, hour, min, sec,
                  (i * 7919) % 1000000);
    out += ",\"created_at\":\"" + std::string(when) + "\"";
    std::snprintf(when, sizeof when, "2026-03-%02dT%02d:%02d:%02d.5+01:00", 1 + (i / 86400) % 28, (hour + 1) % 24,
                  min, sec);
    out += ",\"started_at\":" + (i % 5 == 4 ? std::string("null") : "\"" + std::string(when) + "\"");
    std::snprintf(when, sizeof when, "2026-03-%02dT%02d:%02d:%02d-05:00", 1 + (i / 86400) % 28, hour, min, sec);
    out += ",\"finished_at\":" + (i % 5 >= 2 ? std::string("null") : "\"" + std::string(when) + "\"");
    out += ",\"node\":{\"name\":\"worker-" + std::to_string(i % 17) + "\",\"zone\":\"eu-central\"}";  // unknown key
    out += "}";
  }
  out += "],\"count\":" + std::to_string(count) + "}\n";
  return out;
}

// A listing of `count` apps in every state, with and without a message.
std::string appsBody(int count = 40) {
  static const char* kStates[][2] = {
      {"running", "running"}, {"running", "deploying"}, {"stopped", "stopped"}, {"running", "failed"}};
  std::string out = "{\"items\":[";
  for (int i = 0; i < count; ++i) {
    const char* const* st = kStates[i % 4];
    std::string slug = "app-" + std::to_string(i);
    if (i > 0) out += ',';
    out += "{\"id\":\"app_" + hex(0x9e3779b97f4a7c15ULL * static_cast<unsigned long long>(i + 1), 16) + "\"";
    out += ",\"slug\":\"" + slug + "\",\"name\":\"App " + std::to_string(i) + "\"";
    out += ",\"hostname\":\"" + slug + ".bench.example.com\"";
    out += ",\"desired_state\":\"" + std::string(st[0]) + "\",\"observed_state\":\"" + std::string(st[1]) + "\"";
    out += ",\"message\":\"" + std::string(i % 4 == 3 ? "the container exited with status 1" : "") + "\"";
    out += ",\"settled\":" + std::string(i % 4 == 1 || i % 4 == 3 ? "false" : "true");
    out += ",\"replicas\":" + std::to_string(i % 3) + ",\"container_port\":8080";
    out += ",\"cpu_millicores\":" + std::to_string(250 * (1 + i % 4)) + ",\"memory_mib\":512}";
  }
  out += "],\"count\":" + std::to_string(count) + "}\n";
  return out;
}

// The log lines of one chunk of the stream, unframed.
std::string logBlock() {
  std::string block;
  for (int i = 0; block.size() < kLogChunk; ++i) {
    block += "2026-03-01T09:30:" + std::to_string(10 + i % 50) + ".123456Z web.1 GET /api/v1/items/" +
             std::to_string(i) + " 200 " + std::to_string(i % 97) + ".4ms request_id=" + hex(i * 2654435761u, 16) +
             "\n";
  }
  block.resize(kLogChunk);
  block.back() = '\n';
  return block;
}

// One chunk of the log stream, framed for chunked transfer encoding.
std::string logChunk() { return hex(kLogChunk, 5) + "\r\n" + logBlock() + "\r\n"; }

// Writes the answers as files into `dir` (which exists).
int writeFiles(const std::string& dir) {
  std::ofstream(dir + "/apps.json", std::ios::binary) << appsBody();
  std::ofstream(dir + "/tasks.json", std::ios::binary) << tasksBody();
  for (int count : {1000, 100000, 450000}) {
    std::ofstream(dir + "/tasks-" + std::to_string(count) + ".json", std::ios::binary) << tasksBody(count);
    std::ofstream(dir + "/apps-" + std::to_string(count) + ".json", std::ios::binary) << appsBody(count);
  }
  std::ofstream logs(dir + "/logs", std::ios::binary);
  const std::string block = logBlock();
  for (size_t n = 0; n < kLogBytes; n += block.size()) {
    logs.write(block.data(), static_cast<std::streamsize>(block.size()));
  }
  logs.close();
  if (!logs) {
    std::perror("bench_server: writing the answers");
    return 1;
  }
  return 0;
}

bool sendAll(int fd, const char* data, size_t n) {
  while (n > 0) {
    ssize_t k = send(fd, data, n, MSG_NOSIGNAL);
    if (k <= 0) return false;
    data += k;
    n -= static_cast<size_t>(k);
  }
  return true;
}

void serve(int fd, const std::string& tasks, const std::string& chunk) {
  std::string req;
  char buf[4096];
  while (req.find("\r\n\r\n") == std::string::npos && req.size() < 65536) {
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    req.append(buf, static_cast<size_t>(n));
  }
  size_t sp1 = req.find(' '), sp2 = req.find(' ', sp1 + 1);
  std::string path = sp1 == std::string::npos ? "" : req.substr(sp1 + 1, sp2 - sp1 - 1);
  if (path == "/v1/orgs/bench/apps/web/tasks") {
    std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                       std::to_string(tasks.size()) + "\r\nConnection: close\r\n\r\n";
    if (sendAll(fd, head.data(), head.size())) sendAll(fd, tasks.data(), tasks.size());
  } else if (path == "/v1/orgs/bench/apps/web/logs") {
    std::string head =
        "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
    bool ok = sendAll(fd, head.data(), head.size());
    for (size_t sent = 0; ok && sent < kLogBytes; sent += kLogChunk) ok = sendAll(fd, chunk.data(), chunk.size());
    if (ok) sendAll(fd, "0\r\n\r\n", 5);
  } else {
    static const char kNotFound[] =
        "HTTP/1.1 404 Not Found\r\nContent-Type: application/json\r\nContent-Length: 50\r\nConnection: close\r\n\r\n"
        "{\"error\":{\"code\":\"not_found\",\"message\":\"no route\"}}";
    sendAll(fd, kNotFound, sizeof kNotFound - 1);
  }
  shutdown(fd, SHUT_WR);
  while (recv(fd, buf, sizeof buf, 0) > 0) {
  }
  close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--write") return writeFiles(argv[2]);
  static const std::string tasks = tasksBody();
  static const std::string chunk = logChunk();
  int ls = socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  setsockopt(ls, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(ls, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(ls, 64) != 0) {
    std::perror("bench_server");
    return 1;
  }
  socklen_t len = sizeof addr;
  getsockname(ls, reinterpret_cast<sockaddr*>(&addr), &len);
  std::printf("%d\n", ntohs(addr.sin_port));
  std::fprintf(stderr, "tasks body: %zu bytes\n", tasks.size());
  std::fflush(stdout);
  for (;;) {
    int fd = accept(ls, nullptr, nullptr);
    if (fd < 0) continue;
    std::thread([fd] { serve(fd, tasks, chunk); }).detach();
  }
}

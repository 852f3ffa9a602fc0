// The trace of each exchange: a line when the request goes out, a line when
// its answer has ended.
#include "http/trace.h"

#include <cstdio>

#include "support/terminal.h"
#include "support/text.h"

namespace http {

using support::Error;

namespace detail {

namespace {

void writeLine(const std::string& line) {
  std::fflush(stdout);  // what the command wrote so far comes first
  support::WriteOut(stderr, line);
  std::fflush(stderr);
}

}  // namespace

Trace::Trace(const Request& req)
    : call_(support::Sanitize(req.Method + " " + support::RedactURLs(req.URL))), start_(support::Clock::now()) {
  writeLine("api: " + call_ + "\n");
}

void Trace::End(const Error* failure) {
  if (ended_) return;
  ended_ = true;
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(support::Clock::now() - start_).count();
  std::string line = "api: " + call_ + ": " + (status_ != 0 ? std::to_string(status_) : "no answer") + " in " +
                     std::to_string(ms) + " ms, " + std::to_string(bytes_) + " bytes received";
  // The proxy is one URL: its password goes whatever it holds.
  if (!proxy.empty()) line += ", through proxy " + support::Sanitize(support::RedactURL(proxy));
  if (failure != nullptr) line += ": " + support::Sanitize(support::RedactURLs(failure->Message()));
  writeLine(line + "\n");
}

}  // namespace detail

}  // namespace http

// What every transport shares around its own sending and reading: the
// configuration's check before a request, the trace of each exchange, and
// the errors of an exchange.
#include <memory>

#include "http/message.h"
#include "http/roots.h"
#include "http/trace.h"
#include "http/transport.h"
#include "support/text.h"

namespace http {

using support::Error;
using support::Result;

bool IsTransportFailure(const Error& err) { return support::FindPayload<TransportFailure>(err) != nullptr; }

Result<void> CheckConfig(const ClientConfig& config) {
  TRY(detail::ExtraRoots(config.ExtraRoots));
  return {};
}

// ---- ResponseBody ----

ResponseBody::ResponseBody(std::shared_ptr<detail::Transfer> t) : t_(std::move(t)) {}

ResponseBody::~ResponseBody() { Close(); }

void ResponseBody::traceRead(const Error* err, size_t got, size_t asked) {
  if (err != nullptr) {
    trace_->End(err);
  } else if (got == 0 && asked > 0) {
    trace_->End(nullptr);
  } else {
    trace_->Received(got);
  }
}

Result<size_t> ResponseBody::Read(char* buf, size_t n) {
  auto got = readBody(buf, n);
  if (trace_) traceRead(got ? nullptr : &got.error(), got ? *got : 0, n);
  return got;
}

Result<std::string_view> ResponseBody::ReadView(size_t n) {
  auto got = viewBody(n);
  if (trace_) traceRead(got ? nullptr : &got.error(), got ? got->size() : 0, n);
  return got;
}

void ResponseBody::Close() {
  closeBody();
  if (trace_) trace_->End(nullptr);
}

// ---- HTTPClient ----

Result<Response> HTTPClient::Send(const Request& req) const {
  // A bad file of extra roots fails every request before it is sent.
  TRY(detail::ExtraRoots(config_.ExtraRoots));
  std::string proxy;
  if (!config_.Trace) return send(req, proxy);
  auto trace = std::make_unique<detail::Trace>(req);
  auto resp = send(req, trace->proxy);
  if (!resp) {
    trace->End(&resp.error());
    return resp;
  }
  trace->Answered(resp->StatusCode);
  resp->Body->trace_ = std::move(trace);
  return resp;
}

}  // namespace http

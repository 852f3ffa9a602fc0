// The HTTP layer over the system's WinHTTP, in its asynchronous mode: each
// step of an exchange (sending, waiting for the header, waiting for body
// bytes, reading them) is started and then waited for together with the
// request's cancellation event and its time limits, so every wait ends at
// once when the context does. Ending a request closes its handle, and the
// transfer lives until WinHTTP says it is done with it (HANDLE_CLOSING).
//
// TLS is verified against the Windows certificate store; proxies come from
// HTTPS_PROXY, HTTP_PROXY and NO_PROXY by the same rules as on Linux, and
// only when none of them is set from the system's settings (automatic proxy
// where Windows has it, else its default proxy); redirects, cookies and automatic authentication are off, so the
// first answer is the answer and nothing is sent that the request did not
// ask for.
#include <windows.h>
#include <wincrypt.h>
#include <winhttp.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "http/message.h"
#include "http/trace.h"
#include "http/roots.h"
#include "http/proxy.h"
#include "http/transport.h"
#include "support/text.h"
#include "support/win32.h"

namespace http {

using support::Error;
using support::Result;
using support::win32::Narrow;
using support::win32::Widen;

namespace detail {

namespace {

// What WinHTTP's failures mean, in words.
std::string winhttpMessage(DWORD code) {
  switch (code) {
    case ERROR_WINHTTP_TIMEOUT: return "the operation timed out";
    case ERROR_WINHTTP_NAME_NOT_RESOLVED: return "could not resolve host";
    case ERROR_WINHTTP_CANNOT_CONNECT: return "could not connect to the server";
    case ERROR_WINHTTP_CONNECTION_ERROR: return "the connection to the server was reset";
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE: return "the server sent an invalid response";
    case ERROR_WINHTTP_INVALID_URL: return "malformed URL";
    case ERROR_WINHTTP_UNRECOGNIZED_SCHEME: return "unsupported URL scheme";
    case ERROR_WINHTTP_SECURE_FAILURE: return "TLS handshake or certificate check failed";
    case ERROR_WINHTTP_SECURE_INVALID_CA: return "certificate signed by unknown authority";
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID: return "certificate is not valid for this host name";
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID: return "certificate has expired or is not yet valid";
    case ERROR_WINHTTP_SECURE_CERT_REVOKED: return "certificate has been revoked";
    case ERROR_WINHTTP_OPERATION_CANCELLED: return "the request was cancelled";
    case ERROR_WINHTTP_HEADER_SIZE_OVERFLOW: return "the response header is too large";
    case ERROR_WINHTTP_RESPONSE_DRAIN_OVERFLOW: return "the response is too large";
    case ERROR_NOT_ENOUGH_MEMORY: return "out of memory";
    default: return "WinHTTP error " + std::to_string(code);
  }
}

// The certificate failure that a SECURE_FAILURE notification names.
DWORD secureFailureCode(DWORD flags) {
  if (flags & WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA) return ERROR_WINHTTP_SECURE_INVALID_CA;
  if (flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID) return ERROR_WINHTTP_SECURE_CERT_CN_INVALID;
  if (flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID) return ERROR_WINHTTP_SECURE_CERT_DATE_INVALID;
  if (flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_REVOKED) return ERROR_WINHTTP_SECURE_CERT_REVOKED;
  return ERROR_WINHTTP_SECURE_FAILURE;
}

// Header text as WinHTTP hands it over (UTF-16, one unit per byte received)
// back to bytes.
std::string headerBytes(std::wstring_view text) {
  std::string out;
  out.reserve(text.size());
  for (wchar_t c : text) {
    if (c < 0x100) {
      out.push_back(static_cast<char>(c));
    } else {
      out += Narrow(std::wstring_view(&c, 1));
    }
  }
  return out;
}

// Bytes of a request header line as WinHTTP takes them: one unit per byte.
std::wstring headerUnits(std::string_view bytes) {
  std::wstring out;
  out.reserve(bytes.size());
  for (char c : bytes) out.push_back(static_cast<wchar_t>(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

// The sessions: WinHTTP keeps its connections and reuses them for every
// request made through a session. One follows the system's proxy settings;
// the others, made when first needed, go directly or through the one proxy
// the environment names (WinHTTP decides at the connection which way it goes).
struct Pool {
  HINTERNET session = nullptr;  // the system's settings

  Pool() {
    // Automatic proxy (Windows 8.1 and later) takes the system's settings
    // with WPAD and PAC scripts; older systems have the default proxy.
    session = open(WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, nullptr);
    if (session == nullptr) session = open(WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, nullptr);
  }
  ~Pool() {
    if (session != nullptr) WinHttpCloseHandle(session);
    for (auto& [proxy, s] : by_proxy_) WinHttpCloseHandle(s);
  }

  // The session that reaches servers through `proxy` ("host:port"), or
  // directly for "".
  HINTERNET SessionFor(const std::string& proxy) {
    std::lock_guard<std::mutex> lock(mu_);
    HINTERNET& s = by_proxy_[proxy];
    if (s == nullptr) {
      s = proxy.empty() ? open(WINHTTP_ACCESS_TYPE_NO_PROXY, nullptr)
                        : open(WINHTTP_ACCESS_TYPE_NAMED_PROXY, Widen(proxy).c_str());
    }
    return s;
  }

 private:
  static HINTERNET open(DWORD access, const wchar_t* proxy) {
    HINTERNET s = WinHttpOpen(nullptr, access, proxy != nullptr ? proxy : WINHTTP_NO_PROXY_NAME,
                              WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC);
    if (s == nullptr) return nullptr;
    DWORD protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3;
    if (!WinHttpSetOption(s, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols)) {
      protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;
      WinHttpSetOption(s, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols);
    }
    DWORD redirects = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
    WinHttpSetOption(s, WINHTTP_OPTION_REDIRECT_POLICY, &redirects, sizeof redirects);
    return s;
  }

  std::mutex mu_;
  std::map<std::string, HINTERNET> by_proxy_;
};

// What WinHTTP's callbacks (on its own threads) touch: the outcome of the
// one step under way, the request body and the buffer a read fills. It
// belongs to the request handle and goes with WinHTTP's last call about it
// (HANDLE_CLOSING), so that ending an exchange never waits for WinHTTP to
// let go, and a late completion never writes into memory the caller has
// taken back.
struct Callbacks {
  HANDLE step_done = nullptr;  // set when the step under way has ended
  DWORD step_error = 0;
  DWORD step_bytes = 0;
  DWORD secure_failure = 0;
  std::string request_body;
  std::vector<char> buffer;
  // With TARVOLIN_CA_FILE: the roots the server's chain is checked against
  // before the request goes out, the host it must be valid for, and why it
  // was refused.
  const Roots* roots = nullptr;
  std::string host;
  std::string chain_error;
  std::atomic<bool> chain_checked{false};
  // Whether the request went out (SENDING_REQUEST) and whether WinHTTP made
  // a new connection for it (CONNECTED_TO_SERVER): sent without one, it
  // went on a kept connection.
  std::atomic<bool> sending{false};
  std::atomic<bool> connected{false};
  // Who holds it (WinHTTP until HANDLE_CLOSING, the transfer until it lets
  // go of the handle), and whether the handle has been closed, which the
  // check of the chain may do from WinHTTP's thread.
  std::atomic<int> refs{2};
  std::atomic<bool> closed{false};

  Callbacks() {
    step_done = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (step_done == nullptr) std::abort();
  }
  ~Callbacks() { CloseHandle(step_done); }
};

void release(Callbacks* cb) {
  if (cb->refs.fetch_sub(1) == 1) delete cb;
}

// Closes the request handle once, whoever asks first.
void closeOnce(Callbacks* cb, HINTERNET request) {
  if (!cb->closed.exchange(true)) WinHttpCloseHandle(request);
}

// One exchange.
struct Transfer {
  std::shared_ptr<Pool> pool;
  support::Context ctx;
  std::optional<support::Clock::time_point> until;  // the client's time limit
  std::chrono::milliseconds timeout{0};
  HINTERNET connect = nullptr;
  HINTERNET request = nullptr;
  std::string host, proxy_host;  // for the messages; proxy_host "" when direct
  Callbacks* cb = nullptr;  // while `request` is open; then WinHTTP's to free

  // The body as the caller reads it.
  std::optional<uint64_t> length;  // as the answer states it (Content-Length)
  uint64_t received = 0;
  bool finished = false;  // no more bytes will come
  std::optional<Error> err;
  bool body_closed = false;
  // The exchange failed because the kept connection it went on was closed
  // before an answer came.
  bool kept_connection_died = false;

  ~Transfer() {
    closeRequest();
    if (connect != nullptr) WinHttpCloseHandle(connect);
  }

  // Closes the request handle; a step under way is cancelled.
  void closeRequest() {
    if (request == nullptr) return;
    closeOnce(cb, request);
    request = nullptr;
    release(cb);
    cb = nullptr;
  }

  // Ends the exchange early with the given error.
  Error Abort(Error e) {
    closeRequest();
    finished = true;
    if (!err) err = e;
    return e;
  }

  // The body has ended, as WinHTTP says. It says so of a body cut short of
  // its stated length too: the count tells.
  Result<size_t> End() {
    if (length && received < *length) {
      return Abort(Error("transfer closed with " + std::to_string(*length - received) + " bytes remaining to read"));
    }
    finished = true;
    closeRequest();  // the connection goes back to the session's pool
    return size_t{0};
  }

  Error Failed(DWORD code) {
    if (cb != nullptr && !cb->chain_error.empty()) return Abort(TransportError(cb->chain_error));
    kept_connection_died = cb != nullptr && cb->sending && !cb->connected &&
                           (code == ERROR_WINHTTP_CONNECTION_ERROR || code == ERROR_WINHTTP_INVALID_SERVER_RESPONSE);
    if (code == ERROR_WINHTTP_SECURE_FAILURE && cb != nullptr && cb->secure_failure != 0) {
      code = secureFailureCode(cb->secure_failure);
    }
    // The name that did not resolve, as libcurl words it.
    if (code == ERROR_WINHTTP_NAME_NOT_RESOLVED) {
      return Abort(TransportError(proxy_host.empty() ? "Could not resolve host: " + host
                                                     : "Could not resolve proxy: " + proxy_host));
    }
    return Abort(TransportError(winhttpMessage(code)));
  }

  // Waits for the step under way; on a failure, a cancellation or a time
  // limit the exchange ends.
  Result<void> Await() {
    std::optional<support::Clock::duration> left;
    if (until) left = std::max(support::Clock::duration::zero(), *until - support::Clock::now());
    switch (ctx.WaitHandle(cb->step_done, left)) {
      case support::Context::Wake::kReady:
        if (cb->step_error != 0) return Failed(cb->step_error);
        return {};
      case support::Context::Wake::kTimeout:
        return Abort(TransportError("operation timed out after " + std::to_string(timeout.count()) + " milliseconds"));
      case support::Context::Wake::kDone: break;
    }
    return Abort(ctx.Err().value_or(Error::Canceled()));
  }

  // Starts a step: `start` returns false when WinHTTP refused it outright.
  template <class Start>
  Result<void> Step(Start start) {
    cb->step_error = 0;
    cb->step_bytes = 0;
    ResetEvent(cb->step_done);
    if (!start()) return Failed(GetLastError());
    return Await();
  }
};

namespace {

// The server's chain (its certificate, then the ones it sent along) checked
// against the extra roots.
Result<void> checkServer(HINTERNET request, const Callbacks& cb) {
  const CERT_CONTEXT* cert = nullptr;
  DWORD size = sizeof cert;
  if (!WinHttpQueryOption(request, WINHTTP_OPTION_SERVER_CERT_CONTEXT, &cert, &size) || cert == nullptr) {
    return Error("the server's certificate could not be read");
  }
  auto der = [](const CERT_CONTEXT* c) {
    return std::string(reinterpret_cast<const char*>(c->pbCertEncoded), c->cbCertEncoded);
  };
  std::vector<std::string> chain{der(cert)};
  for (const CERT_CONTEXT* c = nullptr; (c = CertEnumCertificatesInStore(cert->hCertStore, c)) != nullptr;) {
    if (!CertCompareCertificate(X509_ASN_ENCODING, c->pCertInfo, cert->pCertInfo)) chain.push_back(der(c));
  }
  CertFreeCertificateContext(cert);
  return VerifyServerChain(chain, cb.host, *cb.roots);
}

void CALLBACK onStatus(HINTERNET handle, DWORD_PTR context, DWORD status, LPVOID info, DWORD length) {
  auto* t = reinterpret_cast<Callbacks*>(context);
  if (t == nullptr) return;
  switch (status) {
    case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
    case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE: SetEvent(t->step_done); break;
    case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE:
      t->step_bytes = *static_cast<DWORD*>(info);
      SetEvent(t->step_done);
      break;
    case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
      t->step_bytes = length;
      SetEvent(t->step_done);
      break;
    case WINHTTP_CALLBACK_STATUS_SECURE_FAILURE: t->secure_failure = *static_cast<DWORD*>(info); break;
    case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
      t->step_error = static_cast<WINHTTP_ASYNC_RESULT*>(info)->dwError;
      if (t->step_error == 0) t->step_error = ERROR_WINHTTP_OPERATION_CANCELLED;
      SetEvent(t->step_done);
      break;
    case WINHTTP_CALLBACK_STATUS_CONNECTED_TO_SERVER: t->connected = true; break;
    case WINHTTP_CALLBACK_STATUS_SENDING_REQUEST:
      t->sending = true;
      // The handshake is done and nothing of the request has left: a server
      // that only the extra roots vouch for is checked now, and a refused
      // one ends the request before it is sent.
      if (t->roots != nullptr) {
        if (auto checked = checkServer(handle, *t); !checked) {
          t->chain_error = checked.error().Message();
          closeOnce(t, handle);
          t->step_error = ERROR_WINHTTP_SECURE_FAILURE;
          SetEvent(t->step_done);
        } else {
          t->chain_checked = true;
        }
      }
      break;
    case WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING: release(t); break;
    default: break;
  }
}

// The scheme of a URL in lower case, "" when the text has none.
std::string schemeOf(std::string_view url) {
  size_t colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return "";
  std::string scheme;
  for (char c : url.substr(0, colon)) {
    bool ok = std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
    if (!ok) return "";
    scheme.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  return std::isalpha(static_cast<unsigned char>(scheme[0])) ? scheme : "";
}

// The proxy variables: with any of them set, they alone choose.
bool proxyFromEnvironment() {
  for (const char* name : {"HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy", "NO_PROXY", "no_proxy"}) {
    if (const char* v = std::getenv(name); v != nullptr && *v != '\0') return true;
  }
  return false;
}

// The proxy the environment names for `url` as WinHTTP takes it
// ("host:port"), "" for a direct connection. WinHTTP speaks plain HTTP to a
// proxy, and answers no challenge of its own.
Result<std::string> environmentProxy(const std::string& url) {
  const std::string proxy = ProxyForURL(url, [](const char* name) { return std::getenv(name); });
  if (proxy.empty()) return proxy;
  const size_t sep = proxy.find("://");
  if (!EqualFold(std::string_view(proxy).substr(0, sep), "http")) {
    return Error("proxy scheme " + support::Quote(proxy.substr(0, sep)) + " is not supported on Windows");
  }
  std::string_view authority = std::string_view(proxy).substr(sep + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (authority.find('@') != std::string_view::npos)
    return Error("a proxy with a user name is not supported on Windows");
  return std::string(authority);
}

// The length of the body an answer states, when it states one: none with
// chunks, and no body at all after HEAD, 204 or 304.
std::optional<uint64_t> statedLength(std::string_view method, const Response& resp) {
  if (method == "HEAD" || resp.StatusCode == 204 || resp.StatusCode == 304 || resp.StatusCode < 200) return 0;
  if (resp.Headers.Has("Transfer-Encoding")) return std::nullopt;
  const std::string text = resp.Headers.Get("Content-Length");
  uint64_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return n;
}

}  // namespace
}  // namespace detail

// ---- ResponseBody ----

Result<std::string_view> ResponseBody::viewBody(size_t n) {
  detail::Transfer& t = *t_;
  if (t.body_closed || n == 0) return std::string_view();
  if (t.finished) {
    if (t.err) return *t.err;
    return std::string_view();
  }
  // How much is there: the step ends once at least a byte is, or the body
  // has ended (0).
  TRY(t.Step([&t] { return WinHttpQueryDataAvailable(t.request, nullptr); }));
  DWORD available = t.cb->step_bytes;
  if (available == 0) {
    TRY(t.End());
    return std::string_view();
  }
  DWORD want = static_cast<DWORD>(std::min<size_t>({n, available, 1u << 20}));
  std::vector<char>& buffer = t.cb->buffer;
  if (buffer.size() < want) buffer.resize(want);
  TRY(t.Step([&t, &buffer, want] { return WinHttpReadData(t.request, buffer.data(), want, nullptr); }));
  size_t got = t.cb->step_bytes;
  if (got == 0) {
    TRY(t.End());
    return std::string_view();
  }
  t.received += got;
  return std::string_view(buffer.data(), got);
}

Result<size_t> ResponseBody::readBody(char* out, size_t n) {
  std::string_view got = TRY(viewBody(n));
  std::memcpy(out, got.data(), got.size());
  return got.size();
}

void ResponseBody::closeBody() {
  detail::Transfer& t = *t_;
  if (t.body_closed) return;
  t.body_closed = true;
  if (!t.finished) t.Abort(Error("response body closed"));
}

// ---- HTTPClient ----

HTTPClient::HTTPClient(std::chrono::milliseconds timeout, ClientConfig config)
    : pool_(std::make_shared<detail::Pool>()), timeout_(timeout), config_(std::move(config)) {}

HTTPClient HTTPClient::WithTimeout(std::chrono::milliseconds timeout) const {
  return HTTPClient(pool_, timeout, config_);
}

Result<Response> HTTPClient::send(const Request& req, std::string& /*proxy*/) const {
  if (auto e = req.Ctx.Err()) return *e;
  TRY(detail::CheckHeaders(req));
  TRY(CheckURL(req.URL));
  std::string scheme = detail::schemeOf(req.URL);
  if (scheme != "http" && scheme != "https") return Error("unsupported protocol scheme " + support::Quote(scheme));
  if (!config_.CAFile.empty()) return Error("a private CA file is not supported on Windows");
  const detail::Roots* roots = TRY(detail::ExtraRoots(config_.ExtraRoots));
  // Proxies from the environment, as on Linux; the system's settings only
  // when none of the variables is set.
  HINTERNET session = pool_->session;
  std::string proxy;
  if (detail::proxyFromEnvironment()) {
    proxy = TRY(detail::environmentProxy(req.URL));
    session = pool_->SessionFor(proxy);
  }
  if (session == nullptr) return Error(detail::winhttpMessage(GetLastError()));

  // The URL's parts; the fragment is never sent.
  std::wstring url = Widen(req.URL.substr(0, req.URL.find('#')));
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  parts.dwHostNameLength = parts.dwUrlPathLength = parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!WinHttpCrackUrl(url.c_str(), static_cast<DWORD>(url.size()), 0, &parts)) {
    return Error(detail::winhttpMessage(GetLastError()));
  }
  std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
  std::wstring target(parts.lpszUrlPath, parts.dwUrlPathLength);
  target.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  if (target.empty()) target = L"/";

  // One exchange, up to the answer's header, on a connection of the
  // session's pool. `died_on_kept`: it failed because the kept connection
  // it went on had been closed before any answer came.
  bool died_on_kept = false;
  auto exchange = [&]() -> Result<std::shared_ptr<detail::Transfer>> {
    auto t = std::make_shared<detail::Transfer>();
    t->pool = pool_;
    t->ctx = req.Ctx;
    t->timeout = timeout_;
    if (timeout_.count() > 0) t->until = support::Clock::now() + timeout_;

    t->host = Narrow(host);
    t->proxy_host = proxy.substr(0, proxy.starts_with('[') ? proxy.find(']') + 1 : proxy.rfind(':'));
    t->connect = WinHttpConnect(session, host.c_str(), parts.nPort, 0);
    if (t->connect == nullptr) return Error(detail::winhttpMessage(GetLastError()));
    // The path goes out as given: no escaping of what is already escaped.
    DWORD flags = WINHTTP_FLAG_ESCAPE_DISABLE | WINHTTP_FLAG_ESCAPE_DISABLE_QUERY;
    if (scheme == "https") flags |= WINHTTP_FLAG_SECURE;
    t->request = WinHttpOpenRequest(t->connect, Widen(req.Method).c_str(), target.c_str(), nullptr,
                                    WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, flags);
    if (t->request == nullptr) return Error(detail::winhttpMessage(GetLastError()));
    HINTERNET r = t->request;

    auto* cb = new detail::Callbacks();
    if (scheme == "https" && roots != nullptr) {
      // WinHTTP lets a root it does not know pass; the chain is then checked
      // against the system's and the extra roots before anything is sent.
      cb->roots = roots;
      cb->host = support::win32::Narrow(host);
      DWORD security = SECURITY_FLAG_IGNORE_UNKNOWN_CA;
      WinHttpSetOption(r, WINHTTP_OPTION_SECURITY_FLAGS, &security, sizeof security);
    }
    DWORD_PTR context = reinterpret_cast<DWORD_PTR>(cb);
    if (!WinHttpSetOption(r, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context) ||
        WinHttpSetStatusCallback(r, detail::onStatus,
                                 WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_HANDLES |
                                     WINHTTP_CALLBACK_FLAG_SECURE_FAILURE | WINHTTP_CALLBACK_FLAG_SEND_REQUEST |
                                     WINHTTP_CALLBACK_FLAG_CONNECT_TO_SERVER,
                                 0) == WINHTTP_INVALID_STATUS_CALLBACK) {
      // Without the callback no one would free cb.
      DWORD error = GetLastError();
      WinHttpCloseHandle(r);
      t->request = nullptr;
      delete cb;
      return Error(detail::winhttpMessage(error));
    }
    t->cb = cb;
    // No redirects, no cookies, no answering an authentication challenge
    // (with the user's Windows credentials or otherwise).
    DWORD off = WINHTTP_DISABLE_REDIRECTS | WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_AUTHENTICATION;
    WinHttpSetOption(r, WINHTTP_OPTION_DISABLE_FEATURE, &off, sizeof off);
    DWORD logon = WINHTTP_AUTOLOGON_SECURITY_LEVEL_HIGH;
    WinHttpSetOption(r, WINHTTP_OPTION_AUTOLOGON_POLICY, &logon, sizeof logon);
    // WinHTTP's own limits per step (30 s to receive, by default) would cut a
    // long stream: the client's limit alone counts, watched by Await.
    // (-1 is no limit; 0 too, for the name lookup.)
    int limit = timeout_.count() > 0 ? static_cast<int>(std::min<long long>(timeout_.count(), 0x7fffffff)) : -1;
    WinHttpSetTimeouts(r, limit > 0 ? limit : 0, limit, limit, limit);

    // Header fields: exactly the request's own.
    std::string lines;
    for (const auto& [name, value] : req.Headers) lines += name + ": " + value + "\r\n";
    if (!lines.empty()) {
      std::wstring units = detail::headerUnits(lines);
      if (!WinHttpAddRequestHeaders(r, units.c_str(), static_cast<DWORD>(units.size()),
                                    WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE)) {
        return Error(detail::winhttpMessage(GetLastError()));
      }
    }

    if (req.Body) cb->request_body = *req.Body;
    DWORD body_len = static_cast<DWORD>(cb->request_body.size());
    void* body = body_len > 0 ? cb->request_body.data() : WINHTTP_NO_REQUEST_DATA;
    auto step = [&](auto start) {
      auto done = t->Step(start);
      if (!done) died_on_kept = t->kept_connection_died;
      return done;
    };
    TRY(step(
        [&] { return WinHttpSendRequest(r, WINHTTP_NO_ADDITIONAL_HEADERS, 0, body, body_len, body_len, context); }));
    TRY(step([r] { return WinHttpReceiveResponse(r, nullptr); }));
    if (cb->roots != nullptr && !cb->chain_checked) {
      // Never an answer from a server whose chain went unchecked.
      return t->Abort(detail::TransportError("the server's certificate chain could not be checked"));
    }
    return t;
  };
  auto sent = exchange();
  // A server may close a kept connection as the next request arrives (its
  // keep-alive ran out): WinHTTP, unlike libcurl, then fails the request.
  // A GET goes once more, on a new connection; a change never goes twice.
  if (!sent && died_on_kept && req.Method == "GET") {
    died_on_kept = false;
    sent = exchange();
  }
  if (!sent) return sent.error();
  std::shared_ptr<detail::Transfer> t = std::move(*sent);
  HINTERNET r = t->request;

  Response resp;
  DWORD status = 0, size = sizeof status;
  if (!WinHttpQueryHeaders(r, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                           &status, &size, WINHTTP_NO_HEADER_INDEX)) {
    return t->Failed(GetLastError());
  }
  resp.StatusCode = static_cast<int>(status);
  size = 0;
  WinHttpQueryHeaders(r, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER,
                      &size, WINHTTP_NO_HEADER_INDEX);
  std::wstring raw(size / sizeof(wchar_t) + 1, L'\0');
  if (size > 0 && WinHttpQueryHeaders(r, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, raw.data(),
                                      &size, WINHTTP_NO_HEADER_INDEX)) {
    raw.resize(size / sizeof(wchar_t));
    std::string text = detail::headerBytes(raw);
    // The status line first, then one field a line.
    size_t at = text.find("\r\n");
    while (at != std::string::npos && at + 2 < text.size()) {
      size_t end = text.find("\r\n", at + 2);
      std::string_view line(text.data() + at + 2, (end == std::string::npos ? text.size() : end) - at - 2);
      detail::AddHeaderLine(resp.Headers, line);
      at = end;
    }
  }
  t->length = detail::statedLength(req.Method, resp);
  resp.Body = std::make_unique<ResponseBody>(std::move(t));
  return resp;
}

Result<void> CheckURL(const std::string& url) {
  // An absolute URL: a scheme, "://" and a host.
  std::string scheme = detail::schemeOf(url);
  if (scheme.empty()) return Error("Bad scheme");
  std::string_view rest = std::string_view(url).substr(scheme.size() + 1);
  if (!rest.starts_with("//")) return Error("Bad scheme");
  rest.remove_prefix(2);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  if (authority.empty() || authority.starts_with(':')) return Error("No host part in the URL");
  for (char c : url) {
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return Error("Malformed input to a URL function");
  }
  return {};
}

}  // namespace http

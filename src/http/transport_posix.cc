// The HTTP layer over libcurl's multi interface, on POSIX systems (Windows
// has transport_windows.cc): libcurl is opened at the first request
// (curl_loader_posix.cc), and every wait polls the transfer's sockets
// together with the context's descriptor.
#include "http/transport.h"

#include <curl/curl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "http/curl_loader.h"
#include "http/message.h"
#include "http/trace.h"
#include "http/proxy.h"
#include "http/roots.h"
#include "support/file.h"
#include "support/text.h"

namespace http {

using support::Error;
using support::Result;

namespace detail {

namespace {
// The body buffer holds at most about this much before the transfer pauses.
constexpr size_t kBufferCap = 1 << 20;
// The size of libcurl's own receive buffer: a long body arrives in fewer,
// larger pieces.
constexpr long kReceiveBuffer = 256 * 1024;
// When a body is closed early, this much of its rest may still be taken in
// so that a transfer whose last bytes are already here completes and keeps
// its connection.
constexpr size_t kDrainLimit = 64 * 1024;
// The longest single wait when neither the context nor the library bounds it;
// waits are woken by their descriptors, this only caps a wait's length.
constexpr int kPollCapMs = 60 * 60 * 1000;

// Opens libcurl and sets it up, once per process.
Result<void> globalInit() {
  static std::once_flag once;
  static std::optional<Error> failure;
  std::call_once(once, [] {
    if (auto r = LoadCurl(); !r) {
      failure = r.error();
    } else if (CURLcode rc = curl_global_init(CURL_GLOBAL_DEFAULT); rc != CURLE_OK) {
      failure = Error(std::string("setting up libcurl: ") + curl_easy_strerror(rc));
    }
  });
  if (failure) return *failure;
  return {};
}
// The system's bundle of roots (SSL_CERT_FILE, else libcurl's own default
// file) followed by the extra roots, as one PEM text; made once per pair.
// A bundle file that cannot be read adds nothing.
const std::string& bundleWith(CURL* e, const Roots& roots) {
  std::string base;
  if (const char* f = std::getenv("SSL_CERT_FILE"); f != nullptr && *f != '\0') {
    base = f;
  } else if (char* def = nullptr; curl_easy_getinfo(e, CURLINFO_CAINFO, &def) == CURLE_OK && def != nullptr) {
    base = def;
  }
  static std::mutex mu;
  static std::map<std::pair<std::string, std::string>, std::string> made;
  std::lock_guard lock(mu);
  auto [it, fresh] = made.try_emplace({base, roots.Path});
  if (fresh) {
    if (!base.empty()) {
      if (auto text = support::ReadFile(base)) it->second = std::move(*text) + "\n";
    }
    it->second += roots.PEM;
  }
  return it->second;
}

// Whether the system's roots are read from libcurl's own folder of hashed
// names as well as from its bundle file: neither SSL_CERT_FILE nor
// SSL_CERT_DIR names others, and libcurl has a default folder that is one
// (/etc/ssl/certs on Debian, where both hold the same roots).
bool systemRootsFolder(CURL* e) {
  for (const char* name : {"SSL_CERT_FILE", "SSL_CERT_DIR"}) {
    if (const char* v = std::getenv(name); v != nullptr && *v != '\0') return false;
  }
  char* dir = nullptr;
  if (curl_easy_getinfo(e, CURLINFO_CAPATH, &dir) != CURLE_OK || dir == nullptr) return false;
  struct stat st;
  return stat(dir, &st) == 0 && S_ISDIR(st.st_mode);
}
}  // namespace

// A connection pool: one multi handle whose connection cache every transfer
// shares, and a spare easy handle to reuse.
struct Pool {
  CURLM* multi = nullptr;
  std::vector<CURL*> spare;
  std::optional<Error> failure;  // libcurl could not be opened: every request fails so

  Pool() {
    if (auto r = globalInit(); !r) {
      failure = r.error();
      return;
    }
    multi = curl_multi_init();
    if (multi == nullptr) std::abort();
  }
  ~Pool() {
    if (multi == nullptr) return;
    for (CURL* e : spare) curl_easy_cleanup(e);
    curl_multi_cleanup(multi);
  }
  CURL* Take() {
    if (!spare.empty()) {
      CURL* e = spare.back();
      spare.pop_back();
      return e;
    }
    CURL* e = curl_easy_init();
    if (e == nullptr) std::abort();
    return e;
  }
  // Takes back a handle that is out of the multi handle. Its options are
  // reset at once: they point into the transfer that used it.
  void Give(CURL* e) {
    curl_easy_reset(e);
    if (spare.size() < 2) {
      spare.push_back(e);
    } else {
      curl_easy_cleanup(e);
    }
  }
};

// One exchange: the request as libcurl needs it kept alive, and the response
// as it arrives.
struct Transfer {
  std::shared_ptr<Pool> pool;
  support::Context ctx;
  CURL* easy = nullptr;
  CURLU* url = nullptr;
  curl_slist* headers = nullptr;
  std::string request_body;
  bool attached = false;  // in the multi handle

  // Response.
  int status = 0;
  Header response_headers;
  bool header_done = false;  // the header has arrived, or never will
  bool got_header = false;   // the header has arrived
  std::string buf;  // received and not yet read: buf[off..]
  size_t off = 0;
  // While a Read waits with nothing buffered: its own buffer, which bytes
  // arriving now fill first, so that they are copied once, not twice.
  char* direct = nullptr;
  size_t direct_cap = 0;
  size_t direct_len = 0;
  bool paused = false;
  bool finished = false;  // no more bytes will come
  std::optional<Error> err;
  bool closed = false;
  bool closing = false;
  size_t dropped = 0;
  char errbuf[CURL_ERROR_SIZE] = {};

  ~Transfer() {
    detach();
    if (easy != nullptr) pool->Give(easy);
    curl_slist_free_all(headers);
    if (url != nullptr) curl_url_cleanup(url);
  }

  size_t Buffered() const { return buf.size() - off; }

  // Lets go of the bytes the reader has taken (those before off), and lets
  // a paused transfer go on once less than half the cap is left to take.
  // The bytes left are moved to the front only when twice the cap has been
  // taken before them: a reader takes all that is buffered before its
  // transfer is driven again, so that happens only while other transfers of
  // the pool drive this one, and a stream is not copied once more to make
  // room.
  void Settle() {
    if (off == buf.size()) {
      buf.clear();
      off = 0;
    } else if (off >= 2 * kBufferCap) {
      buf.erase(0, off);
      off = 0;
    }
    if (paused && Buffered() < kBufferCap / 2) Resume();
  }

  void detach() {
    if (attached) {
      curl_multi_remove_handle(pool->multi, easy);
      attached = false;
    }
  }

  // The transfer ended by itself, well or badly.
  void Complete(CURLcode rc) {
    detach();
    finished = true;
    header_done = true;
    if (rc != CURLE_OK && !err) {
      err = TransportError(errbuf[0] != '\0' ? std::string(errbuf) : std::string(curl_easy_strerror(rc)));
    }
  }

  // Ends the transfer early with the given error.
  void Abort(Error e) {
    detach();
    finished = true;
    header_done = true;
    if (!err) err = std::move(e);
  }

  void Resume() {
    if (paused && attached) {
      paused = false;
      curl_easy_pause(easy, CURLPAUSE_CONT);  // may deliver held bytes right here
    }
  }
};

namespace {

// Hands finished transfers their outcome.
void collect(Pool& pool) {
  int left = 0;
  while (CURLMsg* msg = curl_multi_info_read(pool.multi, &left)) {
    if (msg->msg != CURLMSG_DONE) continue;
    CURLcode rc = msg->data.result;
    Transfer* t = nullptr;
    curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, reinterpret_cast<char**>(&t));
    if (t != nullptr) t->Complete(rc);
  }
}

// Runs the pool until `ready` holds or `t` has finished. Every wait also
// watches t's context; when that ends, t is aborted with its error.
template <class Ready>
Result<void> drive(Transfer& t, Ready ready) {
  CURLM* m = t.pool->multi;
  for (;;) {
    if (auto e = t.ctx.Err()) {
      t.Abort(*e);
      return *e;
    }
    int running = 0;
    CURLMcode mc = curl_multi_perform(m, &running);
    if (mc != CURLM_OK) {
      Error e = TransportError(curl_multi_strerror(mc));
      t.Abort(e);
      return e;
    }
    collect(*t.pool);
    if (t.finished || ready()) return {};
    curl_waitfd cancel{t.ctx.CancelFd(), CURL_WAIT_POLLIN, 0};
    mc = curl_multi_poll(m, &cancel, 1, t.ctx.PollTimeoutMs(kPollCapMs), nullptr);
    if (mc != CURLM_OK) {
      Error e = TransportError(curl_multi_strerror(mc));
      t.Abort(e);
      return e;
    }
  }
}

size_t onWrite(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t len = size * count;
  if (t->closing) {
    t->dropped += len;
    return t->dropped > kDrainLimit ? 0 : len;  // 0 ends the transfer
  }
  if (t->Buffered() >= kBufferCap) {
    t->paused = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  size_t taken = 0;
  if (t->direct != nullptr) {
    taken = std::min(len, t->direct_cap - t->direct_len);
    std::memcpy(t->direct + t->direct_len, data, taken);
    t->direct_len += taken;
  }
  if (t->off == t->buf.size()) {
    t->buf.clear();
    t->off = 0;
  }
  t->buf.append(data + taken, len - taken);
  return len;
}

size_t onHeader(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t len = size * count;
  if (t->header_done) return len;  // trailers
  std::string_view line(data, len);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    // A new header block: an informational answer may come before the real one.
    t->response_headers.Clear();
    t->status = 0;
    size_t sp = line.find(' ');
    if (sp != std::string_view::npos) {
      for (size_t i = sp + 1; i < line.size() && std::isdigit(static_cast<unsigned char>(line[i])); ++i) {
        t->status = t->status * 10 + (line[i] - '0');
      }
    }
  } else if (line.empty()) {
    if (t->status < 100 || t->status >= 200) t->header_done = t->got_header = true;
  } else {
    AddHeaderLine(t->response_headers, line);
  }
  return len;
}

}  // namespace
}  // namespace detail

// ---- ResponseBody ----

Result<size_t> ResponseBody::readBody(char* out, size_t n) {
  detail::Transfer& t = *t_;
  if (t.closed || n == 0) return size_t{0};
  for (;;) {
    if (t.Buffered() > 0) {
      size_t k = std::min(n, t.Buffered());
      std::memcpy(out, t.buf.data() + t.off, k);
      t.off += k;
      t.Settle();
      return k;
    }
    if (t.finished) {
      if (t.err) return *t.err;
      return size_t{0};
    }
    t.direct = out;
    t.direct_cap = n;
    t.direct_len = 0;
    t.Resume();
    auto driven = detail::drive(t, [&t] { return t.direct_len > 0 || t.Buffered() > 0; });
    t.direct = nullptr;
    if (t.direct_len > 0) return t.direct_len;  // before anything buffered: it came first
    if (!driven) return driven.error();
  }
}

// The bytes are handed over where onWrite put them, so a stream copied on
// through views is copied once between libcurl and its destination. What a
// view shows stays put until the next call: only then are the bytes let go
// of and the transfer driven again.
Result<std::string_view> ResponseBody::viewBody(size_t n) {
  detail::Transfer& t = *t_;
  if (t.closed || n == 0) return std::string_view();
  t.Settle();
  for (;;) {
    if (t.Buffered() > 0) {
      std::string_view view(t.buf.data() + t.off, std::min(n, t.Buffered()));
      t.off += view.size();
      return view;
    }
    if (t.finished) {
      if (t.err) return *t.err;
      return std::string_view();
    }
    t.Resume();
    TRY(detail::drive(t, [&t] { return t.Buffered() > 0; }));
  }
}

void ResponseBody::closeBody() {
  detail::Transfer& t = *t_;
  if (t.closed) return;
  t.closed = true;
  t.buf.clear();
  t.off = 0;
  if (t.finished || !t.attached) return;
  // Let a transfer whose last bytes are already here finish, so that its
  // connection can serve the next request; otherwise cut it.
  t.closing = true;
  t.Resume();
  int running = 0;
  if (t.attached) {
    curl_multi_perform(t.pool->multi, &running);
    detail::collect(*t.pool);
  }
  if (!t.finished) t.Abort(Error("response body closed"));
}

// ---- HTTPClient ----

HTTPClient::HTTPClient(std::chrono::milliseconds timeout, ClientConfig config)
    : pool_(std::make_shared<detail::Pool>()), timeout_(timeout), config_(std::move(config)) {}

HTTPClient HTTPClient::WithTimeout(std::chrono::milliseconds timeout) const {
  return HTTPClient(pool_, timeout, config_);
}

Result<Response> HTTPClient::send(const Request& req, std::string& proxy_used) const {
  if (auto e = req.Ctx.Err()) return *e;
  // libcurl sends header lines as given: a line break in a value (a token
  // from a hostile answer, say) would add header fields of its own.
  TRY(detail::CheckHeaders(req));
  if (pool_->failure) return *pool_->failure;
  auto t = std::make_shared<detail::Transfer>();
  t->pool = pool_;
  t->ctx = req.Ctx;

  t->url = curl_url();
  if (t->url == nullptr) return Error("out of memory");
  if (CURLUcode uc = curl_url_set(t->url, CURLUPART_URL, req.URL.c_str(), CURLU_PATH_AS_IS); uc != CURLUE_OK) {
    return Error(curl_url_strerror(uc));
  }
  // Only the web's two schemes: libcurl would otherwise also speak ftp, file
  // and the rest of its list.
  char* scheme = nullptr;
  curl_url_get(t->url, CURLUPART_SCHEME, &scheme, 0);  // lower case
  std::string scheme_text = scheme != nullptr ? scheme : "";
  curl_free(scheme);
  if (scheme_text != "http" && scheme_text != "https") {
    return Error("unsupported protocol scheme " + support::Quote(scheme_text));
  }

  t->easy = pool_->Take();
  CURL* e = t->easy;
  curl_easy_setopt(e, CURLOPT_PRIVATE, t.get());
  curl_easy_setopt(e, CURLOPT_CURLU, t->url);
  curl_easy_setopt(e, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  // NOSIGNAL stays off: libcurl then keeps SIGPIPE from a peer that went away
  // from ending the program while it writes (names resolve in a thread).
  // A transfer cut off while its host name is still being looked up would
  // otherwise wait for the lookup thread to finish (seconds with a slow DNS
  // server); this leaves the thread to end by itself.
  curl_easy_setopt(e, CURLOPT_QUICK_EXIT, 1L);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t->errbuf);
  curl_easy_setopt(e, CURLOPT_BUFFERSIZE, detail::kReceiveBuffer);
  curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  if (timeout_.count() > 0) curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout_.count()));

  // TLS: always verified, an https proxy too; a private CA through the
  // usual variables, which serve the proxy as well.
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(e, CURLOPT_PROXY_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_PROXY_SSL_VERIFYHOST, 2L);
  if (const char* f = std::getenv("SSL_CERT_FILE"); f != nullptr && *f != '\0') {
    curl_easy_setopt(e, CURLOPT_CAINFO, f);
    curl_easy_setopt(e, CURLOPT_PROXY_CAINFO, f);
  }
  if (const char* d = std::getenv("SSL_CERT_DIR"); d != nullptr && *d != '\0') {
    curl_easy_setopt(e, CURLOPT_CAPATH, d);
    curl_easy_setopt(e, CURLOPT_PROXY_CAPATH, d);
  }
  if (!config_.CAFile.empty()) {
    // The client's own roots alone, not even the library's built-in
    // directory: null turns that off.
    curl_easy_setopt(e, CURLOPT_CAINFO, config_.CAFile.c_str());
    curl_easy_setopt(e, CURLOPT_CAPATH, static_cast<const char*>(nullptr));
  } else if (const detail::Roots* roots = TRY(detail::ExtraRoots(config_.ExtraRoots))) {
    // Extra roots beside the system's. Where the system's are also a folder
    // of hashed names, the extra roots alone take the bundle file's place,
    // as with curl --cacert: the folder still gives every system root, each
    // read only when a chain names it, where reading Debian's whole bundle
    // (144 roots) costs seven times what the rest of a request does.
    // Otherwise one bundle of both takes the bundle file's place (the
    // folder, if any, still counts).
    const std::string& bundle = detail::systemRootsFolder(e) ? roots->PEM : detail::bundleWith(e, *roots);
    curl_blob blob{.data = const_cast<char*>(bundle.data()), .len = bundle.size(), .flags = CURL_BLOB_COPY};
    CURLcode rc = curl_easy_setopt(e, CURLOPT_CAINFO_BLOB, &blob);
    if (rc == CURLE_OK) rc = curl_easy_setopt(e, CURLOPT_PROXY_CAINFO_BLOB, &blob);
    // A refused blob (libcurl takes at most 8 MB) would leave the extra
    // roots out, and the server then fail as untrusted.
    if (rc != CURLE_OK) {
      return Error("TARVOLIN_CA_FILE: the roots of " + roots->Path +
                   (bundle.size() > roots->PEM.size() ? " with the system's bundle" : "") + " come to " +
                   std::to_string(bundle.size()) + " bytes, which libcurl refuses: " + curl_easy_strerror(rc));
    }
  }

  // The proxy is chosen here, so that both letter cases of the variables
  // count; an empty value tells libcurl to connect directly. The empty
  // exception list keeps libcurl from applying its own reading of no_proxy
  // on top of that choice.
  std::string proxy = ProxyForURL(req.URL, [](const char* name) { return std::getenv(name); });
  curl_easy_setopt(e, CURLOPT_PROXY, proxy.c_str());
  curl_easy_setopt(e, CURLOPT_NOPROXY, "");
  proxy_used = proxy;

  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, detail::onWrite);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, t.get());
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, detail::onHeader);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, t.get());

  // Header fields: exactly the request's own. libcurl would otherwise add
  // "Accept: */*", "Expect: 100-continue" and a form content type.
  for (const auto& [name, value] : req.Headers) {
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    t->headers = curl_slist_append(t->headers, line.c_str());
  }
  if (!detail::HasHeader(req, "Accept")) t->headers = curl_slist_append(t->headers, "Accept:");
  if (!detail::HasHeader(req, "Content-Type")) t->headers = curl_slist_append(t->headers, "Content-Type:");
  t->headers = curl_slist_append(t->headers, "Expect:");
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, t->headers);

  const std::string& m = req.Method;
  if (req.Body) {
    t->request_body = *req.Body;
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t->request_body.size()));
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, t->request_body.data());
  } else if (m == "POST" || m == "PUT" || m == "PATCH") {
    // No body: an explicit zero length, as servers expect for these methods.
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t{0});
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, "");
  } else if (m == "HEAD") {
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  }
  if (m != "GET" && m != "HEAD" && !(m == "POST" && req.Body)) {
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, m.c_str());
  }
  // libcurl sends a request again, on a new connection, when the kept one
  // it reused dies before any byte of the answer (a server's keep-alive
  // running out as the request arrives), whatever the method. A change
  // must go out once at most: it never rides on a kept connection. A GET
  // may go again, once, by that rule.
  if (m != "GET") curl_easy_setopt(e, CURLOPT_FRESH_CONNECT, 1L);

  if (CURLMcode mc = curl_multi_add_handle(pool_->multi, e); mc != CURLM_OK) {
    return Error(curl_multi_strerror(mc));
  }
  t->attached = true;

  TRY(detail::drive(*t, [&t] { return t->header_done; }));
  if (!t->got_header) {
    return t->err ? *t->err : detail::TransportError("the connection ended before a response arrived");
  }
  // A failure after the header belongs to the body: reads report it.
  Response resp;
  resp.StatusCode = t->status;
  resp.Headers = t->response_headers;
  resp.Body = std::make_unique<ResponseBody>(std::move(t));
  return resp;
}

Result<void> CheckURL(const std::string& url) {
  TRY(detail::globalInit());
  CURLU* u = curl_url();
  if (u == nullptr) return Error("out of memory");
  CURLUcode uc = curl_url_set(u, CURLUPART_URL, url.c_str(), CURLU_PATH_AS_IS);
  curl_url_cleanup(u);
  if (uc != CURLUE_OK) return Error(curl_url_strerror(uc));
  return {};
}

}  // namespace http

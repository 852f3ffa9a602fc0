#include "http/curl_loader.h"

// The definitions below take the names the header's type-checking macros use.
#define CURL_DISABLE_TYPECHECK 1
#include <curl/curl.h>

#include <cstdarg>
#include <cstdlib>
#include <string>

#include "support/shared_library.h"

namespace http::detail {
namespace {

#if defined(__APPLE__)
constexpr const char* kLibrary = "libcurl.4.dylib";
#else
constexpr const char* kLibrary = "libcurl.so.4";
#endif

// Every libcurl function the HTTP layer calls (laid out by hand: clang-format
// does not settle on one layout for a list of macro calls).
// clang-format off
#define TARVOLIN_CURL_FUNCTIONS(X)                                                                      \
  X(curl_global_init) X(curl_free) X(curl_easy_init) X(curl_easy_cleanup) X(curl_easy_reset)          \
  X(curl_easy_setopt) X(curl_easy_getinfo) X(curl_easy_pause) X(curl_easy_strerror) X(curl_multi_init) \
  X(curl_multi_cleanup) X(curl_multi_add_handle) X(curl_multi_remove_handle) X(curl_multi_perform)     \
  X(curl_multi_poll) X(curl_multi_info_read) X(curl_multi_strerror) X(curl_slist_append)               \
  X(curl_slist_free_all) X(curl_url) X(curl_url_cleanup) X(curl_url_set) X(curl_url_get)               \
  X(curl_url_strerror)
// clang-format on

struct Functions {
#define TARVOLIN_CURL_MEMBER(name) decltype(&::name) name = nullptr;
  TARVOLIN_CURL_FUNCTIONS(TARVOLIN_CURL_MEMBER)
#undef TARVOLIN_CURL_MEMBER
};

// The largest libraries of libcurl's tree on Debian (OpenSSL's two, and
// GnuTLS, which its RTMP support brings), each opened by itself before
// libcurl, a library before those that need it. Binding a library's symbols
// walks a list of libraries for each: a library opened by itself looks in
// the program's few and then its own tree, while inside libcurl's tree it
// first passes every library ahead of it there. Opened here first, these
// three cost a sixth fewer instructions to load. A name that is not
// installed is skipped; on a system whose libcurl does without one of them
// it is loaded for nothing, which costs time, not behaviour.
constexpr const char* kOpenFirst[] = {"libcrypto.so.3", "libssl.so.3", "libgnutls.so.30"};

// GnuTLS, which libcurl's tree holds for its RTMP support, sets itself up as
// it loads (its algorithm tables and ASN.1 definitions: 0.6 M instructions
// and some 45 page faults in every run that sends), though nothing here
// calls it. Its documented switch GNUTLS_NO_IMPLICIT_INIT leaves that to
// gnutls_global_init, which a libcurl built on GnuTLS calls in its own
// curl_global_init. The switch is set only while the libraries load, before
// libcurl can start a thread, and not where the environment names it.
class DeferGnuTLSSetUp {
 public:
  DeferGnuTLSSetUp() : set_(std::getenv(kName) == nullptr) {
    if (set_) setenv(kName, "1", 0);
  }
  ~DeferGnuTLSSetUp() {
    if (set_) unsetenv(kName);
  }
  DeferGnuTLSSetUp(const DeferGnuTLSSetUp&) = delete;
  DeferGnuTLSSetUp& operator=(const DeferGnuTLSSetUp&) = delete;

 private:
  static constexpr const char* kName = "GNUTLS_NO_IMPLICIT_INIT";
  bool set_;
};

Functions lib;

support::Result<void> open() {
  DeferGnuTLSSetUp defer;
  for (const char* name : kOpenFirst) (void)support::SharedLibrary::Open(name, name);
  // Lazy, as the dynamic loader binds a program's own libraries: the
  // functions of the libraries in libcurl's tree that were not built to be
  // bound at once are looked up when first called, most of them never
  // (about a quarter of the loading's instructions). Every function named
  // below is still found here.
  auto curl = TRY(support::SharedLibrary::Open(kLibrary, "libcurl"));
#define TARVOLIN_CURL_FIND(name) TRY(curl.Find(lib.name, #name, " (a libcurl of 7.87.0 or later is needed)"));
  TARVOLIN_CURL_FUNCTIONS(TARVOLIN_CURL_FIND)
#undef TARVOLIN_CURL_FIND
  return {};
}

}  // namespace

support::Result<void> LoadCurl() {
  return support::LoadOnce([] { return open(); });
}

}  // namespace http::detail

using http::detail::lib;

namespace {
// The handle type curl_url_get takes: const in newer headers.
template <class F>
struct FirstParameter;
template <class R, class A, class... More>
struct FirstParameter<R (*)(A, More...)> {
  using type = A;
};
using UrlGetHandle = FirstParameter<decltype(&::curl_url_get)>::type;
}  // namespace

extern "C" {

CURLcode(curl_global_init)(long flags) { return lib.curl_global_init(flags); }
void(curl_free)(void* p) { lib.curl_free(p); }
CURL*(curl_easy_init)(void) { return lib.curl_easy_init(); }
void(curl_easy_cleanup)(CURL* h) { lib.curl_easy_cleanup(h); }
void(curl_easy_reset)(CURL* h) { lib.curl_easy_reset(h); }
CURLcode(curl_easy_pause)(CURL* h, int bits) { return lib.curl_easy_pause(h, bits); }
const char*(curl_easy_strerror)(CURLcode rc) { return lib.curl_easy_strerror(rc); }
CURLM*(curl_multi_init)(void) { return lib.curl_multi_init(); }
CURLMcode(curl_multi_cleanup)(CURLM* m) { return lib.curl_multi_cleanup(m); }
CURLMcode(curl_multi_add_handle)(CURLM* m, CURL* h) { return lib.curl_multi_add_handle(m, h); }
CURLMcode(curl_multi_remove_handle)(CURLM* m, CURL* h) { return lib.curl_multi_remove_handle(m, h); }
CURLMcode(curl_multi_perform)(CURLM* m, int* running) { return lib.curl_multi_perform(m, running); }
CURLMcode(curl_multi_poll)(CURLM* m, struct curl_waitfd* fds, unsigned int n, int timeout_ms, int* ret) {
  return lib.curl_multi_poll(m, fds, n, timeout_ms, ret);
}
CURLMsg*(curl_multi_info_read)(CURLM* m, int* left) { return lib.curl_multi_info_read(m, left); }
const char*(curl_multi_strerror)(CURLMcode rc) { return lib.curl_multi_strerror(rc); }
struct curl_slist*(curl_slist_append)(struct curl_slist* list, const char* text) {
  return lib.curl_slist_append(list, text);
}
void(curl_slist_free_all)(struct curl_slist* list) { lib.curl_slist_free_all(list); }
CURLU*(curl_url)(void) { return lib.curl_url(); }
void(curl_url_cleanup)(CURLU* u) { lib.curl_url_cleanup(u); }
CURLUcode(curl_url_set)(CURLU* u, CURLUPart part, const char* text, unsigned int flags) {
  return lib.curl_url_set(u, part, text, flags);
}
CURLUcode(curl_url_get)(UrlGetHandle u, CURLUPart part, char** text, unsigned int flags) {
  return lib.curl_url_get(u, part, text, flags);
}
const char*(curl_url_strerror)(CURLUcode rc) { return lib.curl_url_strerror(rc); }

// The one argument after the option has the type the option's number range
// names; it is passed on as that type.
CURLcode(curl_easy_setopt)(CURL* h, CURLoption option, ...) {
  va_list ap;
  va_start(ap, option);
  CURLcode rc;
  if (option < CURLOPTTYPE_OBJECTPOINT) {
    rc = lib.curl_easy_setopt(h, option, va_arg(ap, long));
  } else if (option < CURLOPTTYPE_FUNCTIONPOINT) {
    rc = lib.curl_easy_setopt(h, option, va_arg(ap, void*));
  } else if (option < CURLOPTTYPE_OFF_T) {
    rc = lib.curl_easy_setopt(h, option, va_arg(ap, void (*)()));
  } else if (option < CURLOPTTYPE_BLOB) {
    rc = lib.curl_easy_setopt(h, option, va_arg(ap, curl_off_t));
  } else {
    rc = lib.curl_easy_setopt(h, option, va_arg(ap, void*));
  }
  va_end(ap);
  return rc;
}

// Every CURLINFO takes a pointer to where the answer goes.
CURLcode(curl_easy_getinfo)(CURL* h, CURLINFO info, ...) {
  va_list ap;
  va_start(ap, info);
  CURLcode rc = lib.curl_easy_getinfo(h, info, va_arg(ap, void*));
  va_end(ap);
  return rc;
}

}  // extern "C"

// The choice of proxy from the environment, case by case.
#include "http/proxy.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

// Checks which proxy, if any, http::ProxyForURL picks for a URL when the environment is handed to
// it as a lookup function. Each row of the table holds a URL, a few variables and the expected
// result, and one loop puts every row through the same call. The lookup reads the row's map and
// not the process environment, so rows need no set-up or clean-up and can stand in any order.
TEST(ProxyForURL, Table) {
  struct Case {
    const char* name;
    const char* url;
    // A variable that is not in the map counts as unset.
    std::map<std::string, std::string> env;
    // The full proxy URL with scheme and port filled in, or an empty string for a direct
    // connection.
    const char* want;
  };
  const Case cases[] = {
      {"none set", "https://api.example.com/v1", {}, ""},
      {"https upper", "https://api.example.com/v1", {{"HTTPS_PROXY", "http://p:3128"}}, "http://p:3128"},
      {"https lower", "https://api.example.com/v1", {{"https_proxy", "http://p:3128"}}, "http://p:3128"},
      {"upper wins",
       "https://api.example.com/v1",
       {{"HTTPS_PROXY", "http://up:1"}, {"https_proxy", "http://low:2"}},
       "http://up:1"},
      {"http upper", "http://api.example.com/v1", {{"HTTP_PROXY", "http://p:8080"}}, "http://p:8080"},
      {"http lower", "http://api.example.com/v1", {{"http_proxy", "http://p:8080"}}, "http://p:8080"},
      {"http proxy not for https", "https://api.example.com/v1", {{"HTTP_PROXY", "http://p:8080"}}, ""},
      {"CGI ignores HTTP_PROXY",
       "http://api.example.com/v1",
       {{"HTTP_PROXY", "http://p:8080"}, {"REQUEST_METHOD", "GET"}},
       ""},
      {"no scheme means http, port 80",
       "https://api.example.com",
       {{"HTTPS_PROXY", "proxy.corp"}},
       "http://proxy.corp:80"},
      {"https proxy default port",
       "https://api.example.com",
       {{"HTTPS_PROXY", "https://user:pw@proxy.corp"}},
       "https://user:pw@proxy.corp:443"},
      {"socks default port",
       "https://api.example.com",
       {{"HTTPS_PROXY", "socks5://proxy.corp"}},
       "socks5://proxy.corp:1080"},
      {"localhost direct", "http://localhost:8080/v1", {{"HTTP_PROXY", "http://p:1"}}, ""},
      {"loopback direct", "http://127.0.0.5/v1", {{"HTTP_PROXY", "http://p:1"}}, ""},
      {"v6 loopback direct", "http://[::1]:80/v1", {{"HTTP_PROXY", "http://p:1"}}, ""},
      {"no_proxy star", "https://api.example.com", {{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", "*"}}, ""},
      {"no_proxy domain matches itself",
       "https://example.com",
       {{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", "example.com"}},
       ""},
      {"no_proxy domain matches sub-domain",
       "https://api.Example.com",
       {{"HTTPS_PROXY", "http://p:1"}, {"no_proxy", "other.org, EXAMPLE.com"}},
       ""},
      {"no_proxy domain is not a suffix of a word",
       "https://badexample.com",
       {{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", "example.com"}},
       "http://p:1"},
      {"no_proxy leading dot: sub-domains only",
       "https://example.com",
       {{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", ".example.com"}},
       "http://p:1"},
      {"no_proxy star dot",
       "https://a.example.com",
       {{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", "*.example.com"}},
       ""},
      {"no_proxy port must match",
       "https://example.com",
       {{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", "example.com:8443"}},
       "http://p:1"},
      {"no_proxy port matches",
       "https://example.com:8443/v1",
       {{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", "example.com:8443"}},
       ""},
      {"no_proxy ip", "http://10.1.2.3/v1", {{"HTTP_PROXY", "http://p:1"}, {"NO_PROXY", "10.1.2.3"}}, ""},
      {"no_proxy cidr", "http://10.1.2.3/v1", {{"HTTP_PROXY", "http://p:1"}, {"NO_PROXY", "10.0.0.0/8"}}, ""},
      {"no_proxy cidr miss",
       "http://11.1.2.3/v1",
       {{"HTTP_PROXY", "http://p:1"}, {"NO_PROXY", "10.0.0.0/8"}},
       "http://p:1"},
      {"no_proxy v6 cidr", "http://[fd00::5]/v1", {{"HTTP_PROXY", "http://p:1"}, {"NO_PROXY", "fd00::/8"}}, ""},
      {"upper NO_PROXY wins",
       "https://example.com",
       {{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", "other.org"}, {"no_proxy", "example.com"}},
       "http://p:1"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    // Behaves like the C getenv: a null pointer for an unset name, otherwise a pointer to the
    // value. The pointer leads into the row's own map, which outlives the call, so nothing has to
    // be copied or freed.
    auto getenv = [&](const char* name) -> const char* {
      auto it = tc.env.find(name);
      return it == tc.env.end() ? nullptr : it->second.c_str();
    };
    EXPECT_EQ(http::ProxyForURL(tc.url, getenv), tc.want);
  }
}

}  // namespace

// The proxy a request goes through, chosen from the environment the way most
// HTTP tools read it, both letter cases of the variables included.
//
//   // HTTPS_PROXY=proxy.corp NO_PROXY=.internal
//   http::ProxyForURL("https://api.example.com/v1", getenv);  // "http://proxy.corp:80"
//   http::ProxyForURL("https://db.internal/", getenv);         // "": direct
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace http {

// The proxy a request to `url` goes through according to the environment
// (read with `getenv`), as a URL with scheme and port; "" for a direct
// connection. HTTPS_PROXY (or https_proxy) serves https URLs, HTTP_PROXY (or
// http_proxy, ignored for CGI programs) serves http URLs; a value without a
// scheme is taken as http://. NO_PROXY (or no_proxy) lists hosts to reach
// directly: "*" for all, a host name (itself and its sub-domains), ".domain"
// (sub-domains only), "*.domain", an IP address or a CIDR range, each with an
// optional ":port". localhost and loopback addresses are always direct.
std::string ProxyForURL(std::string_view url, const std::function<const char*(const char*)>& getenv);

// Whether the URL names this machine: localhost, or an address of
// 127.0.0.0/8 or ::1 (in brackets), whatever the scheme and port.
bool IsLoopbackURL(std::string_view url);

}  // namespace http

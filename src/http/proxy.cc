// The proxy choice from the environment, the same for libcurl and WinHTTP.
#include "http/proxy.h"

#ifdef _WIN32
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#endif

#include <array>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "support/text.h"

namespace http {

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

struct HostPort {
  std::string scheme;
  std::string host;  // lower case, without brackets
  std::string port;
};

// Empty for any other scheme, which ProxyForURL takes to mean that no port can be filled in.
std::string defaultPort(std::string_view scheme) {
  if (scheme == "http") return "80";
  if (scheme == "https") return "443";
  if (scheme == "socks5" || scheme == "socks5h") return "1080";
  return "";
}

// Splits "host:port", "[v6]:port", "host" or "[v6]".
void splitHostPort(std::string_view hp, std::string& host, std::string& port) {
  if (hp.starts_with('[')) {
    size_t close = hp.find(']');
    if (close == std::string_view::npos) {
      host = std::string(hp);
      return;
    }
    host = std::string(hp.substr(1, close - 1));
    if (close + 1 < hp.size() && hp[close + 1] == ':') port = std::string(hp.substr(close + 2));
    return;
  }
  size_t colon = hp.rfind(':');
  // Only a lone colon separates a port: "db:5432" gives db and 5432, while "fe80::1" is a host as
  // a whole. When there is no port, `port` is left as the caller passed it.
  if (colon != std::string_view::npos && hp.find(':') == colon) {
    host = std::string(hp.substr(0, colon));
    port = std::string(hp.substr(colon + 1));
  } else {
    host = std::string(hp);
  }
}

HostPort parseURL(std::string_view url) {
  HostPort out;
  size_t sep = url.find("://");
  // Without a scheme every field stays empty, so ProxyForURL answers "" and IsLoopbackURL false.
  if (sep == std::string_view::npos) return out;
  out.scheme = lower(url.substr(0, sep));
  std::string_view rest = url.substr(sep + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (size_t at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
  splitHostPort(rest, out.host, out.port);
  out.host = lower(out.host);
  if (out.port.empty()) out.port = defaultPort(out.scheme);
  return out;
}

// An IP address as 16 bytes (IPv4 in its IPv6-mapped form).
std::optional<std::array<unsigned char, 16>> parseIP(const std::string& s) {
  std::array<unsigned char, 16> ip{};
  in_addr v4;
  if (inet_pton(AF_INET, s.c_str(), &v4) == 1) {
    ip[10] = ip[11] = 0xff;
    std::memcpy(ip.data() + 12, &v4, 4);
    return ip;
  }
  in6_addr v6;
  if (inet_pton(AF_INET6, s.c_str(), &v6) == 1) {
    std::memcpy(ip.data(), &v6, 16);
    return ip;
  }
  return std::nullopt;
}

bool isV4(const std::array<unsigned char, 16>& ip) {
  static constexpr unsigned char kPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  return std::memcmp(ip.data(), kPrefix, 12) == 0;
}

bool isLoopback(const std::array<unsigned char, 16>& ip) {
  if (isV4(ip)) return ip[12] == 127;
  static constexpr std::array<unsigned char, 16> kV6Loopback = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  return ip == kV6Loopback;
}

// Needs a slash in `cidr`, which the caller has checked. A range that does not parse matches
// nothing.
bool inCIDR(const std::array<unsigned char, 16>& ip, const std::string& cidr) {
  size_t slash = cidr.find('/');
  auto net = parseIP(cidr.substr(0, slash));
  if (!net) return false;
  char* end = nullptr;
  long bits = std::strtol(cidr.c_str() + slash + 1, &end, 10);
  if (end == cidr.c_str() + slash + 1 || *end != '\0' || bits < 0) return false;
  if (isV4(*net)) {
    if (bits > 32 || !isV4(ip)) return false;
    bits += 96;
  } else if (bits > 128) {
    return false;
  }
  for (long i = 0; i < bits; ++i) {
    int byte = static_cast<int>(i / 8), bit = 7 - static_cast<int>(i % 8);
    if (((ip[byte] >> bit) & 1) != (((*net)[byte] >> bit) & 1)) return false;
  }
  return true;
}

std::string firstEnv(const std::function<const char*(const char*)>& getenv, const char* upper, const char* lower) {
  for (const char* name : {upper, lower}) {
    // A variable that is set but empty counts as unset, so the lower-case name still gets its
    // turn.
    if (const char* v = getenv(name); v != nullptr && *v != '\0') return v;
  }
  return "";
}

// localhost, or an address of 127.0.0.0/8 or ::1 (host in lower case).
bool loopbackHost(const std::string& host) {
  if (host == "localhost") return true;
  auto ip = parseIP(host);
  return ip && isLoopback(*ip);
}

// True when NO_PROXY (or the loopback rule) sends the host directly.
bool direct(const HostPort& target, const std::string& no_proxy) {
  if (loopbackHost(target.host)) return true;
  auto ip = parseIP(target.host);
  size_t pos = 0;
  // The last entry puts pos one past the size, which ends the loop. A pos equal to the size, after
  // a trailing comma, gives an empty entry that is skipped.
  while (pos <= no_proxy.size()) {
    size_t comma = no_proxy.find(',', pos);
    if (comma == std::string::npos) comma = no_proxy.size();
    std::string entry = lower(support::TrimSpace(std::string_view(no_proxy).substr(pos, comma - pos)));
    pos = comma + 1;
    if (entry.empty()) continue;
    if (entry == "*") return true;
    if (entry.find('/') != std::string::npos) {
      if (ip && inCIDR(*ip, entry)) return true;
      continue;
    }
    std::string host, port;
    if (parseIP(entry)) {
      host = entry;  // a bare IPv6 address holds colons
    } else {
      splitHostPort(entry, host, port);
    }
    if (host.empty()) continue;
    if (auto eip = parseIP(host)) {
      // Compares bytes, not text, so different spellings of one IPv6 address match. The target's
      // port already holds its scheme's default, so an entry ending in ":443" also matches an
      // https URL that names no port.
      if (ip && *ip == *eip && (port.empty() || port == target.port)) return true;
      continue;
    }
    std::string_view domain = host;
    if (domain.starts_with("*.")) domain.remove_prefix(1);
    bool match;
    if (domain.starts_with('.')) {
      match = target.host.ends_with(domain);  // sub-domains only
    } else {
      // Equality is tested first, so a host that then ends with the domain is longer and the index
      // stays in range. For example.com, "api.example.com" has '.' at index 3 and matches;
      // "badexample.com" has 'd' at index 2 and does not.
      match = target.host == domain ||
              (target.host.ends_with(domain) && target.host[target.host.size() - domain.size() - 1] == '.');
    }
    if (match && (port.empty() || port == target.port)) return true;
  }
  return false;
}

}  // namespace

bool IsLoopbackURL(std::string_view url) { return loopbackHost(parseURL(url).host); }

std::string ProxyForURL(std::string_view url, const std::function<const char*(const char*)>& getenv) {
  HostPort target = parseURL(url);
  std::string proxy;
  if (target.scheme == "https") {
    proxy = firstEnv(getenv, "HTTPS_PROXY", "https_proxy");
  } else if (target.scheme == "http") {
    // A CGI program gets HTTP_PROXY from the client's "Proxy:" request header.
    const char* cgi = getenv("REQUEST_METHOD");
    // Under CGI both spellings are passed over, so http URLs go direct; https URLs are not
    // affected.
    if (cgi == nullptr || *cgi == '\0') proxy = firstEnv(getenv, "HTTP_PROXY", "http_proxy");
  }
  // Schemes other than http and https end here too, as no variable was read for them.
  if (proxy.empty()) return "";
  if (direct(target, firstEnv(getenv, "NO_PROXY", "no_proxy"))) return "";
  std::string full;
  if (proxy.find("://") == std::string::npos) full = "http://";
  full += proxy;
  HostPort p = parseURL(full);
  size_t authority_at = full.find("://") + 3;
  std::string_view authority = std::string_view(full).substr(authority_at);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  std::string_view hostport = authority;
  if (size_t at = hostport.rfind('@'); at != std::string_view::npos) hostport = hostport.substr(at + 1);
  // The host and port are split again because p.port already holds the default, which would hide
  // whether the variable named a port itself.
  std::string host, port;
  splitHostPort(hostport, host, port);
  if (!port.empty() || defaultPort(p.scheme).empty()) return full;
  // A proxy without a port is reached on its scheme's usual one.
  size_t end = authority_at + authority.size();
  std::string out(full, 0, end);
  out += ':';
  out += defaultPort(p.scheme);
  out.append(full, end);
  return out;
}

}  // namespace http

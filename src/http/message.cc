/*
 * Checks request header fields, turns raw response header lines into Header entries, and reads a
 * response body up to a limit. Every lookup by field name goes through EqualFold, so requests and
 * responses follow one rule for letter case. Header keeps its fields as a list in order of
 * arrival, which is what lets a folded line join the field added just before it.
 */
#include <algorithm>
#include <cctype>

#include "http/message.h"

namespace http {

using support::Error;
using support::Result;

namespace detail {

bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// A token of letters, digits and !#$%&'*+-.^_`|~.
static bool validHeaderName(std::string_view name) {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    bool alnum = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (!alnum && std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) == std::string_view::npos) {
      return false;
    }
  }
  return true;
}

// No control characters but the tab.
static bool validHeaderValue(std::string_view value) {
  return std::none_of(value.begin(), value.end(), [](char ch) {
    auto c = static_cast<unsigned char>(ch);
    // The unsigned copy matters: where char is signed, bytes from 0x80 up would compare below 0x20
    // and UTF-8 text would be refused.
    return (c < 0x20 && c != '\t') || c == 0x7f;
  });
}

Result<void> CheckHeaders(const Request& req) {
  for (const auto& [name, value] : req.Headers) {
    if (!validHeaderName(name)) return Error("invalid header field name \"" + name + "\"");
    if (!validHeaderValue(value)) return Error("invalid value for header field \"" + name + "\"");
  }
  return {};
}

bool HasHeader(const Request& req, std::string_view name) {
  return std::any_of(req.Headers.begin(), req.Headers.end(), [&](const auto& h) { return EqualFold(h.first, name); });
}

static std::string_view trimSpace(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

void AddHeaderLine(Header& h, std::string_view line) {
  if (line.empty()) return;
  if (line.front() == ' ' || line.front() == '\t') {
    h.ExtendLast(trimSpace(line));
  } else if (size_t colon = line.find(':'); colon != std::string_view::npos) {
    h.Add(std::string(trimSpace(line.substr(0, colon))), std::string(trimSpace(line.substr(colon + 1))));
  }
}

Error TransportError(std::string message) { return Error::WithPayload(std::move(message), TransportFailure{}); }

}  // namespace detail

// ---- Header ----

std::string Header::Get(std::string_view name) const {
  // The first of several fields with the same name wins. An absent field and an empty one both
  // give ""; Has tells them apart.
  for (const auto& [k, v] : fields_) {
    if (detail::EqualFold(k, name)) return v;
  }
  return "";
}

bool Header::Has(std::string_view name) const {
  return std::any_of(fields_.begin(), fields_.end(), [&](const auto& f) { return detail::EqualFold(f.first, name); });
}

void Header::Add(std::string name, std::string value) { fields_.emplace_back(std::move(name), std::move(value)); }

void Header::ExtendLast(std::string_view more) {
  if (fields_.empty()) return;
  fields_.back().second += ' ';
  fields_.back().second += more;
}

// ---- ResponseBody ----

ResponseBody::Prefix ResponseBody::ReadAtMost(size_t limit) {
  Prefix out;
  char chunk[16384];
  for (;;) {
    // Once the limit is reached, one byte more tells a body that goes on
    // from one that ends right there.
    size_t want = out.Bytes.size() < limit ? std::min(sizeof chunk, limit - out.Bytes.size()) : 1;
    auto n = Read(chunk, want);
    if (!n) {
      // What arrived before the failure stays in Bytes beside the error.
      out.Err = n.error();
      return out;
    }
    if (*n == 0) return out;
    // Only the one-byte probe gets here with Bytes already full. With a limit of 10, a body of 10
    // bytes ends at the probe and Cut stays false; a body of 11 sets Cut, and the probed byte is
    // dropped.
    if (out.Bytes.size() == limit) {
      out.Cut = true;
      return out;
    }
    out.Bytes.append(chunk, *n);
  }
}

}  // namespace http

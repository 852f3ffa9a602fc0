// Helpers shared by the fuzz targets: a check that stops the run with a
// message libFuzzer keeps beside the input, a source that hands bytes over
// in small pieces as a network would, and the split of an input into words.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "support/json.h"

namespace fuzz {

// Aborts with the message when `ok` is false: a finding, not a skipped input.
inline void Check(bool ok, const char* what, std::string_view detail = {}) {
  if (ok) return;
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  if (!detail.empty()) std::fprintf(stderr, "  %.*s\n", static_cast<int>(detail.size()), detail.data());
  std::abort();
}

inline std::string_view View(const uint8_t* data, size_t size) { return {reinterpret_cast<const char*>(data), size}; }

// A source that gives the text in pieces of 1 to 17 bytes, their sizes
// drawn from `seed`, so that every boundary of the decoder's buffer is met.
class ChunkedSource : public support::json::Source {
 public:
  ChunkedSource(std::string_view text, uint32_t seed) : text_(text), state_(seed | 1) {}
  support::Result<size_t> Read(char* buf, size_t n) override {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    size_t k = std::min<size_t>({n, text_.size(), static_cast<size_t>(state_ % 17 + 1)});
    std::memcpy(buf, text_.data(), k);
    text_.remove_prefix(k);
    return k;
  }

 private:
  std::string_view text_;
  uint32_t state_;
};

// The words of an argument list written with a NUL byte after each.
inline std::vector<std::string> Words(std::string_view text, size_t max_words = 64) {
  std::vector<std::string> words;
  while (!text.empty() && words.size() < max_words) {
    size_t nul = text.find('\0');
    words.emplace_back(text.substr(0, nul));
    text = nul == std::string_view::npos ? std::string_view() : text.substr(nul + 1);
  }
  return words;
}

// A new private directory for the files a target writes, on /dev/shm
// when there is one (a disk would make each run wait), removed at exit.
inline std::string TempDir(const char* name) {
  static std::vector<std::string> made;
  std::string base = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
  std::string tmpl = base + "/" + name + ".XXXXXX";
  Check(mkdtemp(tmpl.data()) != nullptr, "no temporary directory");
  if (made.empty()) {
    std::atexit([] {
      std::error_code ec;
      for (const std::string& d : made) std::filesystem::remove_all(d, ec);
    });
  }
  made.push_back(tmpl);
  return tmpl;
}

// Replaces the file at `path` with `bytes`.
inline void WriteFile(const std::string& path, std::string_view bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  Check(f != nullptr, "cannot write a file", path);
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

// A small number taken from the front of the input (0 when it is empty).
inline uint8_t TakeByte(std::string_view& text) {
  if (text.empty()) return 0;
  auto b = static_cast<uint8_t>(text[0]);
  text.remove_prefix(1);
  return b;
}

// Decodes `text` into a fresh T both whole and in pieces and checks the two
// agree; on success, re-encodes it (indented, as --json prints) and checks
// that the output decodes again to the same output. Returns the value and
// whether it decoded.
template <class T>
bool DecodeAndRoundTrip(std::string_view text, uint32_t seed, T& out) {
  T whole{};
  support::json::StringSource src(text);
  auto r1 = support::json::Decode(src, whole);
  T pieces{};
  ChunkedSource chunked(text, seed);
  auto r2 = support::json::Decode(chunked, pieces);
  Check(r1.has_value() == r2.has_value(), "decoding whole and in pieces disagree on success",
        r1 ? r2.error().Message() : r1.error().Message());
  if (!r1) {
    Check(r1.error().Message() == r2.error().Message(), "decoding whole and in pieces give other errors",
          r1.error().Message() + " | " + r2.error().Message());
    return false;
  }
  auto e1 = support::json::Encode(whole, 2);
  auto e2 = support::json::Encode(pieces, 2);
  Check(e1.has_value() && e2.has_value(), "a decoded value does not encode");
  Check(*e1 == *e2, "decoding whole and in pieces give other values", *e1 + " | " + *e2);
  T again{};
  auto r3 = support::json::DecodeString(*e1, again);
  Check(r3.has_value(), "encoded output does not decode", r3 ? "" : r3.error().Message() + " | " + *e1);
  auto e3 = support::json::Encode(again, 2);
  Check(e3.has_value() && *e3 == *e1, "encode, decode, encode changes the text", *e1 + " | " + e3.value_or(""));
  out = std::move(whole);
  return true;
}

}  // namespace fuzz

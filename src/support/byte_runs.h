// Finding the first byte of a kind in a text, sixteen bytes at a time, as a
// vector of the compiler's (SSE2 on x86-64, NEON on ARM, plain words
// elsewhere): for the JSON reader and writer and the table writer, whose
// texts are mostly long runs of plain bytes.
//
//   struct Tab {
//     template <class B> auto operator()(B b) const { return b == '\t'; }
//   };
//   size_t n = support::Run<Tab>(text.data(), text.size());  // bytes before the first tab
//
// A test is written once, for a single byte and for a vector of them
// (where each comparison gives 0xff for the bytes it picks out).
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace support {

using ByteVector = unsigned char __attribute__((vector_size(16)));

// The bytes that are not ASCII.
struct NotASCII {
  template <class B>
  auto operator()(B b) const {
    return b >= 0x80;
  }
};

namespace detail {

// The place of the first picked byte of a vector of 0 and 0xff; 16 for none.
inline size_t FirstPicked(ByteVector picked) {
  uint64_t half[2];
  std::memcpy(half, &picked, sizeof half);
  for (size_t h = 0; h < 2; ++h) {
    if (half[h] == 0) continue;
    const int bit = std::endian::native == std::endian::little ? std::countr_zero(half[h])
                                                               : std::countl_zero(half[h]);
    return h * 8 + static_cast<size_t>(bit) / 8;
  }
  return sizeof(ByteVector);
}

}  // namespace detail

// The number of bytes at the start of p[0, n) that the test leaves alone. A
// text of sixteen bytes or more ends with a piece that overlaps the one
// before it (whose bytes, already looked at, pick nothing); a shorter one
// is looked at a byte at a time.
template <class Test>
inline size_t Run(const char* p, size_t n) {
  const Test test;
  if (n < sizeof(ByteVector)) {
    size_t i = 0;
    while (i < n && !test(static_cast<unsigned char>(p[i]))) ++i;
    return i;
  }
  for (size_t i = 0;; i += sizeof(ByteVector)) {
    if (i + sizeof(ByteVector) > n) i = n - sizeof(ByteVector);
    ByteVector v;
    std::memcpy(&v, p + i, sizeof v);
    const size_t at = detail::FirstPicked(reinterpret_cast<ByteVector>(test(v)));
    if (at < sizeof(ByteVector)) return i + at;
    if (i + sizeof(ByteVector) == n) return n;
  }
}

}  // namespace support

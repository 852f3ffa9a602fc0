// How the intake tells where a request ends, before httplib reads it.
#include "sandbox/intake.h"

#include <gtest/gtest.h>

namespace sandbox {
namespace {

using enum Framing::Kind;

// Each request is framed with a body limit of 1024 bytes. The limit holds for the sum of the
// chunks as well: hex 200 and 201 are 512 + 513 = 1025, one too many, just as a single chunk of
// hex 401 is. A length that is negative or too long for an integer is malformed, not too large.
TEST(Intake, FramesRequests) {
  const std::string get = "GET /v1/me HTTP/1.1\r\nHost: h\r\n\r\n";
  const std::string post = "POST /v1/x HTTP/1.1\r\nHost: h\r\n";
  const std::string chunked = post + "Transfer-Encoding: chunked\r\n\r\n";
  struct Case {
    std::string data;
    Framing::Kind kind;
    std::string after = "";  // what follows a whole request (the next one, pipelined)
    // Expected for a POST or PUT that states neither a length nor chunks; a GET or DELETE without
    // them is ordinary.
    bool no_length = false;
  };
  const Case cases[] = {
      {"GET /v1/me HTTP/1.1\r\nHost: h\r\n", kPartial},
      {get, kWhole},
      {get, kWhole, "GET /next"},
      {post + "\r\n", kWhole, "", true},
      {"PUT /v1/x HTTP/1.1\r\n\r\n", kWhole, "", true},
      {"DELETE /v1/x HTTP/1.1\r\n\r\n", kWhole},
      {post + "Content-Length: 5\r\n\r\nabc", kPartial},
      {post + "Content-Length: 5\r\n\r\nabcde", kWhole, "GET"},
      {post + "content-LENGTH:  5 \r\n\r\nabcde", kWhole},
      {post + "Content-Length: 5\r\nContent-Length: 5\r\n\r\nabcde", kWhole},
      {post + "Content-Length: 5\r\nContent-Length: 6\r\n\r\nabcdef", kMalformed},
      {post + "Content-Length: 5x\r\n\r\nabcde", kMalformed},
      {post + "Content-Length: -1\r\n\r\n", kMalformed},
      {post + "Content-Length: 1025\r\n\r\n", kBodyTooLarge},
      {post + "Content-Length: 99999999999999999999999\r\n\r\n", kMalformed},
      {chunked + "4\r\nabcd\r\n0\r\n\r\n", kWhole},
      {chunked + "4;x=y\r\nab", kPartial},
      {chunked + "A\r\n0123456789\r\n0\r\n", kPartial},
      {chunked + "A\r\n0123456789\r\n0\r\nX-Sum: 1\r\n\r\n", kWhole, "GET"},
      {chunked + "4\r\nabcdXX", kMalformed},
      {chunked + "zz\r\n", kMalformed},
      {chunked + "401\r\n", kBodyTooLarge},
      {chunked + "200\r\n" + std::string(512, 'a') + "\r\n201\r\n", kBodyTooLarge},
      {post + "Transfer-Encoding: gzip\r\n\r\n", kMalformed},
      {post + std::string(kMaxHead, 'x'), kHeadTooLarge},
  };
  for (const Case& c : cases) {
    // Cut short because the last case holds more than `kMaxHead` bytes.
    SCOPED_TRACE(c.data.substr(0, 120));
    Framing f = FrameRequest(c.data + c.after, 1024);
    EXPECT_EQ(f.kind, c.kind);
    if (c.kind != kWhole) continue;
    // The size must stop at the end of the first request, without the pipelined bytes in `after`;
    // otherwise the next request would lose its beginning. Size and flag are compared for whole
    // requests alone.
    EXPECT_EQ(f.size, c.data.size());
    EXPECT_EQ(f.no_length, c.no_length);
  }
}

// The request is still partial, as none of its 3 body bytes has come, yet the header is already
// located: it begins at offset 30, after the two lines of `head`, and covers 22 bytes including
// its line end, so that exactly that line can be cut out. The value matches despite its capital C.
TEST(Intake, FindsTheAskToGoOn) {
  const std::string head = "POST /v1/x HTTP/1.1\r\nHost: h\r\n";
  const std::string expect = "Expect: 100-Continue\r\n";
  Framing f = FrameRequest(head + expect + "Content-Length: 3\r\n\r\n", 1024);
  EXPECT_EQ(f.kind, kPartial);
  EXPECT_EQ(f.expect_at, head.size());
  EXPECT_EQ(f.expect_len, expect.size());
}

}  // namespace
}  // namespace sandbox

/*
 * Checks that an error keeps its causes as context is added, so that callers can still ask for its
 * kind, its errno or an attached payload. The small halving functions show how TRY and TRY_WRAP
 * hand a failure up through two levels.
 */
#include "support/error.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "support/file.h"

namespace support {
namespace {

struct Payload {
  int status;
};

Result<int> half(int n) {
  if (n % 2 != 0) return Errorf("%d is odd", n);
  return n / 2;
}

Result<int> quarter(int n) {
  // Only a failure of the first halving gets the prefix; the second passes its error on unchanged,
  // so the message tells which one refused.
  int h = TRY_WRAP("halving once", half(n));
  return TRY(half(h));
}

TEST(Error, WrapKeepsTheWholeChain) {
  Error inner = Error::WithPayload("server said no", Payload{401});
  Error outer = Wrap("calling GET /v1/me", Wrap("in the middle", inner));
  EXPECT_EQ(outer.Message(), "calling GET /v1/me: in the middle: server said no");
  ASSERT_NE(FindPayload<Payload>(outer), nullptr);
  EXPECT_EQ(FindPayload<Payload>(outer)->status, 401);
  // The lookup goes by type, so a Payload holding an int is not found as an int.
  EXPECT_EQ(FindPayload<int>(outer), nullptr);

  // WrapAs replaces the whole message where Wrap puts a prefix before it; the cause stays
  // reachable either way.
  Error custom = WrapAs("server said no\n\nand more", inner);
  EXPECT_EQ(custom.Message(), "server said no\n\nand more");
  EXPECT_NE(FindPayload<Payload>(custom), nullptr);
}

TEST(Error, KindsAreFoundAnywhereInTheChain) {
  auto missing = ReadFile("/nonexistent/dir/file");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(), "open /nonexistent/dir/file: no such file or directory");
  Error wrapped = Wrap("reading config", missing.error());
  EXPECT_TRUE(IsNotFound(wrapped));
  EXPECT_FALSE(IsCanceled(wrapped));

  Error canceled = Wrap("calling GET /v1/apps", Error::Canceled());
  EXPECT_EQ(canceled.Message(), "calling GET /v1/apps: context canceled");
  EXPECT_TRUE(IsCanceled(canceled));
  EXPECT_FALSE(IsDeadlineExceeded(canceled));
  EXPECT_FALSE(IsNotFound(canceled));
  EXPECT_TRUE(IsDeadlineExceeded(Wrap("x", Error::DeadlineExceeded())));
  EXPECT_TRUE(HasErrno(Wrap("x", Error::FromErrno(EACCES)), EACCES));
}

TEST(Error, TryPassesValuesAndErrors) {
  EXPECT_EQ(*quarter(8), 2);
  // 6 halves to 3, which the second halving refuses; 5 below already fails the first.
  auto r = quarter(6);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "3 is odd");
  r = quarter(5);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "halving once: 5 is odd");
}

}  // namespace
}  // namespace support

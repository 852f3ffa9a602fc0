#include "support/encoding.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace support {
namespace {

TEST(EncodingTest, Base64RoundTripsEveryPaddingLength) {
  struct Case {
    std::string data;
    std::string text;
  } cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {std::string("\xff\xfe\x00\x3e", 4), "//4APg=="},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Base64Encode(c.data), c.text);
    EXPECT_EQ(Base64Decode(c.text), c.data);
  }
}

TEST(EncodingTest, Base64DecodeSkipsLineBreaksAndRefusesMalformedText) {
  EXPECT_EQ(Base64Decode("Zm9v\r\nZm8=\n"), "foofo");
  for (const char* bad : {"Zm9", "Zm9v!", "Zg==Zg==", "Z===", "Zm 9v", "Zg=a"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(Base64Decode(bad), std::nullopt);
  }
}

TEST(EncodingTest, HexIsLowerCaseTwoDigitsPerByte) {
  EXPECT_EQ(HexEncode(std::string("\x00\x01\xab\xff", 4)), "0001abff");
  EXPECT_EQ(HexEncode(""), "");
}

}  // namespace
}  // namespace support

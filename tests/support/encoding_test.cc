/*
 * Pins the Base64 and hex conversions to exact text, including what the decoders must refuse.
 * Inputs with zero or high bytes are built with an explicit length or a cast, so they reach the
 * code whole.
 */
#include "support/encoding.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace support {
namespace {

TEST(EncodingTest, Base64RoundTripsEveryPaddingLength) {
  // One byte left over from a group of three gives two padding signs, two bytes give one, and a
  // full group gives none.
  struct Case {
    std::string data;
    std::string text;
  } cases[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {std::string("\xff\xfe\x00\x3e", 4), "//4APg=="},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Base64Encode(c.data), c.text);
    EXPECT_EQ(Base64Decode(c.text), c.data);
  }
}

TEST(EncodingTest, Base64DecodeSkipsLineBreaksAndRefusesMalformedText) {
  EXPECT_EQ(Base64Decode("Zm9v\r\nZm8=\n"), "foofo");
  // In turn: an incomplete group, a foreign character, text after padding, a lone character
  // holding only 6 bits, a space (only line breaks are skipped), and a letter after padding.
  for (const char* bad : {"Zm9", "Zm9v!", "Zg==Zg==", "Z===", "Zm 9v", "Zg=a"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(Base64Decode(bad), std::nullopt);
  }
}

TEST(EncodingTest, HexIsLowerCaseTwoDigitsPerByte) {
  EXPECT_EQ(HexEncode(std::string("\x00\x01\xab\xff", 4)), "0001abff");
  EXPECT_EQ(HexEncode(""), "");
}

TEST(EncodingTest, HexDigitValueTakesBothCasesAndNothingBesideThem) {
  struct Case {
    char c;
    int value;
  };
  // Each range's ends, the characters just outside them, and bytes above
  // 0x7f ('\xb0' is '0' with the top bit set).
  constexpr Case kCases[] = {
      {'0', 0},  {'9', 9},  {'a', 10}, {'f', 15}, {'A', 10},  {'F', 15}, {'/', -1}, {':', -1},    {'`', -1},
      {'g', -1}, {'@', -1}, {'G', -1}, {' ', -1}, {'\0', -1}, {'x', -1}, {'X', -1}, {'\xb0', -1}, {'\xff', -1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(1, c.c));
    EXPECT_EQ(HexDigitValue(c.c), c.value);
  }
  // Every digit's value, read back from the encoder's output.
  for (int b = 0; b < 256; ++b) {
    const std::string hex = HexEncode(std::string(1, static_cast<char>(b)));
    // Byte 171 is written "ab", and 10 * 16 + 11 is 171 again.
    EXPECT_EQ(HexDigitValue(hex[0]) * 16 + HexDigitValue(hex[1]), b) << hex;
  }
}

}  // namespace
}  // namespace support

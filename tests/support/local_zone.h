// The fixture of the tests that set the process's local zone.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "support/time.h"

namespace support {

// Sets TZ for one test and puts the previous value back afterwards.
class LocalZoneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* tz = std::getenv("TZ")) saved_ = tz;
  }
  void TearDown() override {
    if (saved_) {
      setenv("TZ", saved_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  static void Zone(const char* tz) {
    setenv("TZ", tz, 1);
    tzset();
  }
  static Time At(const char* text) {
    auto t = ParseRFC3339(text);
    EXPECT_TRUE(t.has_value()) << text;
    return t.value_or(Time{});
  }

 private:
  std::optional<std::string> saved_;
};

}  // namespace support

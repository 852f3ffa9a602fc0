/*
 * Checks UUID parsing, printing and the zero value by passing literal strings through UUID::Parse.
 * Its result tests true on success and gives the id, or tests false and carries an error whose
 * exact message is compared. The tests share no state and can run in any order.
 */
#include "wire/uuid.h"

#include <gtest/gtest.h>

namespace wire {
namespace {

TEST(UUID, ReadsEveryFormAndWritesTheCanonicalOne) {
  constexpr const char* kCanonical = "6f9619ff-8b86-d011-b42d-00c04fc964ff";
  constexpr const char* kForms[] = {
      "6f9619ff-8b86-d011-b42d-00c04fc964ff",          "6F9619FF-8B86-D011-B42D-00C04FC964FF",
      "{6f9619ff-8b86-d011-b42d-00c04fc964ff}",        "urn:uuid:6f9619ff-8b86-d011-b42d-00c04fc964ff",
      "URN:UUID:6F9619FF-8b86-d011-b42d-00c04fc964ff", "6f9619ff8b86d011b42d00c04fc964ff",
  };
  for (const char* form : kForms) {
    SCOPED_TRACE(form);
    auto id = UUID::Parse(form);
    // A failed parse ends the whole test here, so the id is never read from an error result and
    // later forms are not tried.
    ASSERT_TRUE(id) << id.error().Message();
    EXPECT_EQ(id->String(), kCanonical);
    EXPECT_FALSE(id->IsZero());
  }
}

TEST(UUID, RefusesWhatIsNotOne) {
  struct Case {
    const char* text;
    const char* message;
  };
  // Several rows keep an accepted length so that a later check must refuse them: the "urn:uid:"
  // row gains a digit, 8 + 37 = 45 characters, matching "urn:uuid:" at 9 + 36.
  constexpr Case kBad[] = {
      {"", "invalid UUID length: 0"},
      {"6f9619ff-8b86-d011-b42d-00c04fc964f", "invalid UUID length: 35"},    // one digit short
      {"6f9619ff-8b86-d011-b42d-00c04fc964fff", "invalid UUID length: 37"},  // one too many
      {"6f9619ff+8b86-d011-b42d-00c04fc964ff", "invalid UUID format"},       // wrong separator
      {"6f9619ff-8b86-d011-b42d-00c04fc964fg", "invalid UUID format"},       // not hex
      {"6f9619f-f8b86-d011-b42d-00c04fc964ff", "invalid UUID format"},       // hyphen misplaced
      {"[6f9619ff-8b86-d011-b42d-00c04fc964ff]", "invalid UUID format"},     // wrong brackets
      {"urn:uid:06f9619ff-8b86-d011-b42d-00c04fc964ff", "invalid urn prefix"},
      {" 6f9619ff-8b86-d011-b42d-00c04fc964ff", "invalid UUID length: 37"},
  };
  for (const Case& c : kBad) {
    SCOPED_TRACE(c.text);
    auto id = UUID::Parse(c.text);
    ASSERT_FALSE(id);
    EXPECT_EQ(id.error().Message(), c.message);
  }
}

TEST(UUID, ZeroValue) {
  EXPECT_TRUE(UUID().IsZero());
  EXPECT_EQ(UUID().String(), "00000000-0000-0000-0000-000000000000");
  // All-zero text is valid input, so success must be judged by the result, not by IsZero().
  auto zero = UUID::Parse("00000000-0000-0000-0000-000000000000");
  ASSERT_TRUE(zero);
  EXPECT_TRUE(zero->IsZero());
}

}  // namespace
}  // namespace wire

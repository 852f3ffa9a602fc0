// Accounts that cannot key an entry are refused before any keyring is asked
// (D-Bus strings and credential names carry neither NUL bytes nor invalid
// UTF-8, and two such e-mails would otherwise fold into one entry).
#include <gtest/gtest.h>

#include <string>

#include "keyring/keyring.h"
#include "support/context.h"

namespace keyring {
namespace {

TEST(KeyringAccount, OneThatCannotKeyAnEntryIsRefusedBeforeTheKeyringIsAsked) {
  struct Case {
    Account account;
    const char* err;
  };
  const Case cases[] = {
      {{"", "dana@example.com"}, "a keyring entry needs an API URL"},
      {{"https://api.example.com", ""}, "a keyring entry needs an e-mail address"},
      {{"https://api.example.com/\xff", "dana@example.com"}, "the API URL is not valid UTF-8, or holds a NUL byte"},
      {{"https://api.example.com", "dana\xc3@example.com"},
       "the e-mail address is not valid UTF-8, or holds a NUL byte"},
      {{"https://api.example.com", std::string("dana\0@example.com", 17)},
       "the e-mail address is not valid UTF-8, or holds a NUL byte"},
  };
  support::Context ctx;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    auto stored = Store(ctx, c.account, "t0k");
    auto read = Read(ctx, c.account);
    auto removed = Remove(ctx, c.account);
    ASSERT_FALSE(stored);
    ASSERT_FALSE(read);
    ASSERT_FALSE(removed);
    for (const support::Error* e : {&stored.error(), &read.error(), &removed.error()}) {
      EXPECT_EQ(e->Message(), c.err);
      EXPECT_EQ(FindFailure(*e), std::nullopt);
    }
  }
}

}  // namespace
}  // namespace keyring

// The atomic file writer every piece of kept state goes through, its
// temporary files, and what it clears away from a run that was killed.
#include "support/atomic_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "support/context.h"
#include "support/file.h"
#include "testlib/run.h"

namespace support {
namespace {

TEST(TempFile, PrivateFromTheStartAndRemovedWhenDropped) {
  testlib::TempDir dir;
  std::string path;
  {
    mode_t saved = umask(0);  // the mode must not rely on the umask
    auto tmp = TempFile::Create(dir.path(), TempName::Random(".nodeid-"));
    // Restored before the ASSERT, which may return from the test: the umask belongs to the whole
    // process and would carry over into later tests.
    umask(saved);
    ASSERT_TRUE(tmp) << tmp.error().Message();
    path = tmp->path();
    // A second rule built from the same prefix recognises the name. This is what lets a later run
    // find the leftovers of an earlier one without knowing their random part.
    EXPECT_TRUE(TempName::Random(".nodeid-").Matches(BaseName(path))) << path;
    EXPECT_EQ(DirName(path), dir.path());
    EXPECT_EQ(testlib::FileMode(path), 0600u);  // before any byte is written
    ASSERT_TRUE(tmp->Write("secret"));
  }
  // Leaving the block destroyed tmp without its file having been moved into place, and that
  // removes the file.
  EXPECT_FALSE(testlib::FileExists(path));
  EXPECT_TRUE(testlib::ListDir(dir.path()).empty());
}

TEST(TempFile, AFixedNameIsNeverReusedNorFollowed) {
  testlib::TempDir dir;
  testlib::WriteFile(dir.File("victim"), "untouched");
  // The link sits exactly where the temporary would go. An open that merely creates or truncates
  // would follow it and write into victim; the creation must fail with "file exists" instead.
  ASSERT_EQ(symlink(dir.File("victim").c_str(), dir.File("config.json.tmp").c_str()), 0);
  auto tmp = TempFile::Create(dir.path(), TempName::Fixed("config.json.tmp"));
  ASSERT_FALSE(tmp);
  EXPECT_EQ(tmp.error().Message(), "open " + dir.File("config.json.tmp") + ": file exists");
  EXPECT_EQ(testlib::ReadFile(dir.File("victim")), "untouched");
}

// Only names the rule itself makes are taken for leftovers of a killed run;
// anything else in the folder is someone's file.
TEST(RemoveStaleTemps, RemovesExactlyTheRulesOwnNames) {
  // For each rule, names it must claim and near misses it must leave alone. Sets are used because
  // the listing of the folder is compared as a set.
  struct Case {
    TempName rule;
    std::set<std::string> removed;
    std::set<std::string> kept;
  };
  // A random name is the prefix followed by exactly twelve lower-case hex digits. The kept names
  // miss that by one digit too few or too many, by upper case, by the letter g, by another prefix,
  // or by extra text before or after. A fixed name has to match as a whole, letter case included.
  const Case kCases[] = {
      {TempName::Random(".node.json-"),
       {".node.json-0123456789ab", ".node.json-ffffffffffff"},
       {"node.json", ".node.json-backup-notes", "node.json.tmp2", ".node.json-0123456789a",
        ".node.json-0123456789abc", ".node.json-0123456789AB", ".node.json-0123456789ag", ".node.json-",
        ".nodeid-0123456789ab", "x.node.json-0123456789ab"}},
      {TempName::Random(".nodeid-"),
       {".nodeid-a1b2c3d4e5f6"},
       {"identity.key", ".nodeid-", ".nodeid-a1b2c3d4e5f", ".nodeid-a1b2c3d4e5f6.bak", ".node.json-a1b2c3d4e5f6"}},
      {TempName::Fixed("config.json.tmp"),
       {"config.json.tmp"},
       {"config.json", "config.json.tmp2", "config.json.tmp.bak", ".config.json.tmp", "config.json.TMP"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.rule.prefix);
    testlib::TempDir dir;
    for (const auto& name : c.removed) testlib::WriteFile(dir.File(name), "stale");
    for (const auto& name : c.kept) testlib::WriteFile(dir.File(name), "mine");
    // Checks the matching by itself before the removal, so a failure tells a wrong rule from a
    // wrong sweep of the folder.
    for (const auto& name : c.removed) EXPECT_TRUE(c.rule.Matches(name)) << name;
    for (const auto& name : c.kept) EXPECT_FALSE(c.rule.Matches(name)) << name;

    ASSERT_TRUE(RemoveStaleTemps(dir.path(), c.rule));
    // Comparing the whole listing catches both a leftover that stayed and a foreign file that
    // went.
    EXPECT_EQ(testlib::ListDir(dir.path()), c.kept);
    ASSERT_TRUE(RemoveStaleTemps(dir.path(), c.rule));  // nothing left to remove is fine
  }
}

TEST(RemoveStaleTemps, ALinkIsRemovedNotFollowed) {
  testlib::TempDir dir;
  testlib::WriteFile(dir.File("victim"), "untouched");
  // The link's own name fits the rule, so the link counts as a leftover; its target lies outside
  // the rule and must keep its content.
  ASSERT_EQ(symlink(dir.File("victim").c_str(), dir.File(".nodeid-0123456789ab").c_str()), 0);
  ASSERT_TRUE(RemoveStaleTemps(dir.path(), TempName::Random(".nodeid-")));
  EXPECT_EQ(testlib::ListDir(dir.path()), std::set<std::string>{"victim"});
  EXPECT_EQ(testlib::ReadFile(dir.File("victim")), "untouched");
}

// Gives each step of the write its own phrase, so that the tests can tell from the message alone
// where a write failed.
AtomicFileRules rulesFor(TempName temp, mode_t mode) {
  return {.temp = std::move(temp),
          .mode = mode,
          .sync = true,
          .messages = {.create = "creating",
                       .chmod = "chmod-ing",
                       .write = "writing",
                       .sync = "flushing",
                       .close = "closing",
                       .rename = "installing"}};
}

TEST(WriteFileAtomic, ReplacesTheFileAndClearsLeftoversOfItsOwnName) {
  testlib::TempDir dir;
  const std::string target = dir.File("node.json");
  testlib::WriteFile(target, "old");
  // The old mode differs from the 0644 asked for below, so a mode copied from the replaced file
  // would show.
  ASSERT_EQ(chmod(target.c_str(), 0666), 0);
  // Twelve hex digits after the prefix make this a leftover of the same rule, while backup-notes
  // is a user's file and has to survive.
  testlib::WriteFile(dir.File(".node.json-0123456789ab"), "half a record");
  testlib::WriteFile(dir.File(".node.json-backup-notes"), "mine");

  // A mask of 077 would cut 0644 down to 0600 if the mode were given only at creation.
  mode_t saved = umask(077);  // the mode is set explicitly, whatever the umask
  auto r = WriteFileAtomic(target, "new", rulesFor(TempName::Random(".node.json-"), 0644));
  umask(saved);
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(testlib::ReadFile(target), "new");
  EXPECT_EQ(testlib::FileMode(target), 0644u);
  EXPECT_EQ(testlib::ListDir(dir.path()), (std::set<std::string>{"node.json", ".node.json-backup-notes"}));
}

TEST(WriteFileAtomic, FailuresNameTheStepAndLeaveNoTemporary) {
  testlib::TempDir dir;
  // The target is a directory that rename cannot replace.
  ASSERT_EQ(mkdir(dir.File("config.json").c_str(), 0700), 0);
  testlib::WriteFile(dir.File("config.json/keep"), "x");

  auto rules = rulesFor(TempName::Fixed("config.json.tmp"), 0600);
  auto r = WriteFileAtomic(dir.File("config.json"), "secret", rules);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(),
            "installing: rename " + dir.File("config.json.tmp") + " " + dir.File("config.json") + ": is a directory");
  // The errno stays attached beneath the added phrase, so callers can test for the cause without
  // parsing the message.
  EXPECT_TRUE(HasErrno(r.error(), EISDIR));
  // The data had already been written when the rename failed, so the temporary must be cleaned up
  // on this path too.
  EXPECT_EQ(testlib::ListDir(dir.path()), std::set<std::string>{"config.json"});

  // The system's reason alone, when the caller's phrase says the rest.
  rules.name_calls = false;
  r = WriteFileAtomic(dir.File("config.json"), "secret", rules);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "installing: is a directory");
  EXPECT_TRUE(HasErrno(r.error(), EISDIR));

  // A missing directory fails at the creation.
  r = WriteFileAtomic(dir.File("missing/config.json"), "secret", rules);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "creating: no such file or directory");
  EXPECT_TRUE(IsNotFound(r.error()));
}

TEST(WriteFileAtomic, TakesTheDataPieceByPiece) {
  testlib::TempDir dir;
  const std::string target = dir.File("state.json");
  testlib::WriteFile(target, "old");
  auto rules = rulesFor(TempName::Random(".state.json-"), 0600);
  // In this form the caller passes a function that receives write and calls it once per piece. TRY
  // hands a failed write back out, which ends the producer early.
  auto r = WriteFileAtomic(
      target,
      [](const auto& write) -> Result<void> {
        for (const char* piece : {"{", "\"a\": 1", "}"}) TRY(write(piece));
        return {};
      },
      rules);
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(testlib::ReadFile(target), "{\"a\": 1}");

  // A producer that fails half-way leaves the old file as it was.
  r = WriteFileAtomic(
      target,
      [](const auto& write) -> Result<void> {
        // This half reaches only the temporary file. The target is replaced by the final rename,
        // which a failed producer prevents.
        TRY(write("{\"half"));
        return Error("the state went away");
      },
      rules);
  ASSERT_FALSE(r);
  // The producer's error comes through without a step phrase such as "writing".
  EXPECT_EQ(r.error().Message(), "the state went away");
  EXPECT_EQ(testlib::ReadFile(target), "{\"a\": 1}");
  EXPECT_EQ(testlib::ListDir(dir.path()), std::set<std::string>{"state.json"});
}

// A file a variable names is read in pieces, and an interrupt between two
// ends the reading with the context's error, as it ends every wait.
TEST(ReadRegularFile, AnInterruptEndsTheReading) {
  testlib::TempDir dir;
  testlib::WriteFile(dir.File("config.json"), std::string(1 << 20, ' ') + "{}");
  {
    SignalScope signals;
    signals.context().Cancel();
    auto r = ReadRegularFile(dir.File("config.json"));
    ASSERT_FALSE(r);
    EXPECT_TRUE(IsCanceled(r.error())) << r.error().Message();
    EXPECT_EQ(r.error().Message(), "read " + dir.File("config.json") + ": context canceled");
  }
  auto r = ReadRegularFile(dir.File("config.json"), {.max_bytes = (1 << 20) + 2});
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->size(), (1u << 20) + 2);
}

}  // namespace
}  // namespace support

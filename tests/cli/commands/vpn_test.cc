#include "cli/commands/vpn.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "testlib/run.h"

namespace cli {
namespace {

TEST(VPNFileName, LowerCasesAndFoldsEverythingElseIntoSingleSeparators) {
  struct Case {
    const char* org;
    const char* name;
    const char* want;
  };
  constexpr Case kCases[] = {
      {"acme", "laptop", "acme-laptop.conf"},
      {"acme", "Ann's MacBook Pro", "acme-ann-s-macbook-pro.conf"},
      {"acme", "!!!", "acme.conf"},
      {"acme", "--laptop--", "acme-laptop.conf"},
      {"Acme Corp", "Pixel 8", "acme-corp-pixel-8.conf"},
      {"-acme", "x", "acme-x.conf"},
      {"acme", "caf\u00e9 t\u00e9l\u00e9phone", "acme-caf-t-l-phone.conf"},  // é is not a-z
      {"acme", "\u00c9cole", "acme-cole.conf"},                               // É lowers to é: a separator
      {"acme", "\u212Aiosk", "acme-kiosk.conf"},                              // the Kelvin sign lowers to k
      {"acme", "\u0661\u0662", "acme.conf"},                                  // digits outside 0-9
      {"acme",
       "a\xff"
       "b",
       "acme-a-b.conf"},                                 // a byte that is not UTF-8
      {"acme", "../../etc/passwd", "acme-etc-passwd.conf"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.org) + " / " + c.name);
    EXPECT_EQ(vpnFileName(c.org, c.name), c.want);
  }
}

// Sets the process's umask for one scope.
class Umask {
 public:
  explicit Umask(mode_t mask) : old_(umask(mask)) {}
  ~Umask() { umask(old_); }

 private:
  mode_t old_;
};

TEST(SaveDeviceConfig, CreatesAPrivateFileWhateverTheUmask) {
  testlib::TempDir dir;
  for (mode_t mask : {mode_t{0000}, mode_t{0022}, mode_t{0277}}) {
    SCOPED_TRACE(mask);
    std::string path = dir.File("dev-" + std::to_string(mask) + ".conf");
    {
      Umask scoped(mask);
      ASSERT_TRUE(saveDeviceConfig(path, "[Interface]\nPrivateKey = k\n"));
    }
    EXPECT_EQ(testlib::FileMode(path), 0600u);
    EXPECT_EQ(testlib::ReadFile(path), "[Interface]\nPrivateKey = k\n");
  }
}

TEST(SaveDeviceConfig, NeverReplacesOrFollowsWhatIsThere) {
  testlib::TempDir dir;
  std::string existing = dir.File("existing.conf");
  testlib::WriteFile(existing, "first");
  auto r = saveDeviceConfig(existing, "second");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "open " + existing + ": file exists");
  EXPECT_EQ(testlib::ReadFile(existing), "first");

  // A link planted at the name, even a dangling one, is not followed.
  std::string link = dir.File("link.conf"), aim = dir.File("aim");
  ASSERT_EQ(symlink(aim.c_str(), link.c_str()), 0);
  EXPECT_FALSE(saveDeviceConfig(link, "second"));
  EXPECT_FALSE(testlib::FileExists(aim));

  r = saveDeviceConfig(dir.File("missing/dev.conf"), "second");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "open " + dir.File("missing/dev.conf") + ": no such file or directory");
}

TEST(SaveDeviceConfig, AFailedWriteLeavesNoPartialKeyBehind) {
  testlib::TempDir dir;
  std::string path = dir.File("dev.conf");
  // A file size limit of 4 bytes: the first write stops short, the next fails
  // with EFBIG (the signal it would raise is ignored for the scope).
  struct rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  auto old_handler = signal(SIGXFSZ, SIG_IGN);
  struct rlimit tiny = old;
  tiny.rlim_cur = 4;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tiny), 0);
  auto r = saveDeviceConfig(path, "[Interface]\nPrivateKey = k\n");
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, old_handler);

  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "write " + path + ": file too large");
  EXPECT_FALSE(testlib::FileExists(path));
}

}  // namespace
}  // namespace cli

// The template catalog and installs, and the team VPN, with the real client
// against the sandbox.
#include <openssl/evp.h>

#include <map>
#include <regex>

#include "fixture.h"
#include "support/encoding.h"

namespace sandbox {
namespace {

// Signs in before each test, also for VPN, which derives from it.
class Catalog : public SandboxTest {
 protected:
  void SetUp() override {
    SandboxTest::SetUp();
    SignIn();
  }
};

TEST_F(Catalog, InstallTemplates) {
  EXPECT_EQ(Ok({"catalog"}),
            "TEMPLATE      NAME                    DESCRIPTION\n"
            "hello         Hello page              A one-page web app that says hello\n"
            "notes         Notes with a database   A small notes app and the PostgreSQL database it keeps its notes "
            "in\n"
            "static-site   Static site from Git    Builds a static site from a repository and serves it\n");

  // The question is called admin_password on the command line, but the error shows it with the
  // prefix $$cap_.
  Fails({"install", "notes", "nb"}, "error: validation failed: $$cap_admin_password is required\n");
  // The required answer is given here, so that the unknown one is what the error reports.
  Fails({"install", "notes", "nb", "--set", "admin_password=x", "--set", "colour=red"},
        "error: validation failed: $$cap_colour is not a question of notes\n");
  Fails({"install", "nope", "x"}, "error: no template called \"nope\"; see: tarvolin catalog\n");

  // With --ask the value comes from standard input instead of the argument list. One install
  // creates two apps: nb, and its database nb-db, which has no public address.
  EXPECT_EQ(Ok({"install", "notes", "nb", "--ask", "admin_password"}, "s3cret\n"),
            "admin_password: Installed notes as nb.\n"
            "  nb: starting, at https://nb.acme.sandbox.test\n"
            "  nb-db: starting, internal\n"
            "\n"
            "Sign in at https://nb.acme.sandbox.test/admin as admin, with the password you gave. nb-db is reached "
            "only from inside acme, as nb-db.internal.\n");
  // An app made by a template takes up its slug like any other, whichever template asks for it
  // next.
  Fails({"install", "hello", "nb"}, "error: validation failed: slug is taken\n");
  EXPECT_EQ(Ok({"install", "static-site", "docs", "--set", "repo_url=https://github.com/acme/docs"}),
            "Installed static-site as docs.\n"
            "  docs: building; it starts when the build succeeds, at https://docs.acme.sandbox.test\n"
            "\n"
            "The first build has started; the site goes live when it succeeds: tarvolin builds docs\n");

  // Waits for docs, which has a build to finish before it can start; by then the two apps of the
  // earlier install must be running as well.
  EXPECT_EQ(Masked(RunUntil({"apps"}, "docs  running")),
            "APP  STATE  HOSTNAME  REPLICAS\n"
            "nb-db  running  nb-db.acme.sandbox.test  1\n"
            "nb  running  nb.acme.sandbox.test  1\n"
            "docs  running  docs.acme.sandbox.test  1\n");
  // "nb-db is private" is 16 characters long; the template made its database private without being
  // asked.
  EXPECT_EQ(Ok({"access", "nb-db"}).substr(0, 16), "nb-db is private");
  // The site's first build releases itself once it has succeeded.
  EXPECT_EQ(Masked(RunUntil({"releases", "docs"}, "v1  active")),
            "VERSION  STATUS  IMAGE  CREATED  ID\nv1  active  sha256:<d>…  <time>  <id>…\n");
}

class VPN : public Catalog {
 protected:
  // The lines "Key = value" of a WireGuard configuration.
  static std::map<std::string, std::string> Settings(const std::string& config) {
    std::map<std::string, std::string> out;
    // With multiline, ^ and $ match at each line, and section headings do not fit the pattern. The
    // pattern is static because the iterator keeps a pointer to it.
    static const std::regex kLine("^(\\w+) = (.+)$", std::regex::multiline);
    for (auto it = std::sregex_iterator(config.begin(), config.end(), kLine); it != std::sregex_iterator(); ++it) {
      out[(*it)[1].str()] = (*it)[2].str();
    }
    return out;
  }

  // The X25519 public key of a base64 private key, in base64.
  static std::string PublicOf(const std::string& private_b64) {
    auto raw = support::Base64Decode(private_b64);
    // A raw X25519 key is 32 bytes. Anything else gives a text that cannot match a real key, so
    // the caller's comparison fails instead of the test crashing.
    if (!raw || raw->size() != 32) return "not a key";
    // OpenSSL works out the public half while loading the private one, so it can be read back
    // next.
    EVP_PKEY* key = EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr,
                                                 reinterpret_cast<const unsigned char*>(raw->data()), raw->size());
    unsigned char pub[32];
    size_t len = sizeof pub;
    // `len` goes in as the size of the buffer and comes out as the bytes written. A key that
    // failed to load skips the call, and EVP_PKEY_free accepts null.
    bool ok = key != nullptr && EVP_PKEY_get_raw_public_key(key, pub, &len) == 1;
    EVP_PKEY_free(key);
    return ok ? support::Base64Encode({reinterpret_cast<const char*>(pub), len}) : "not a key";
  }
};

TEST_F(VPN, DevicesGetTheirOwnKeys) {
  EXPECT_EQ(Ok({"vpn"}), "No devices yet. Add one with: tarvolin vpn add NAME\n");
  std::string file = dir_.File("laptop.conf");
  EXPECT_EQ(Ok({"vpn", "add", "laptop", "--out", file}),
            "Added laptop at 10.77.0.2. Its configuration is in " + file +
                " — keep it private: it is the\ndevice's key to your team's private apps, and it cannot be shown "
                "again.\n\nImport the file into the WireGuard app (https://www.wireguard.com/install/). On Linux:\n"
                "  sudo install -m 600 " +
                file +
                " /etc/wireguard/tarvolin.conf && sudo wg-quick up tarvolin\n"
                "(Current Ubuntu lets wg-quick read only /etc/wireguard.)\n"
                "Then open your private apps at their usual addresses.\n");
  // The file holds the device's private key, so nobody but its owner may read it.
  EXPECT_EQ(testlib::FileMode(file), 0600u);
  // A dash sends the configuration to standard output. It has to be kept now, since it cannot be
  // shown again.
  std::string phone_config = Ok({"vpn", "add", "phone", "--out", "-"});

  auto laptop = Settings(testlib::ReadFile(file));
  auto phone = Settings(phone_config);
  // Devices are numbered in the order they are added: .2, then .3, with .1 used for DNS. The /32
  // gives each device exactly one address.
  EXPECT_EQ(laptop["Address"], "10.77.0.2/32");
  EXPECT_EQ(phone["Address"], "10.77.0.3/32");
  EXPECT_EQ(laptop["DNS"], "10.77.0.1");
  EXPECT_EQ(laptop["Endpoint"], "vpn.acme.sandbox.test:51820");
  EXPECT_EQ(laptop["AllowedIPs"], "10.77.0.0/24");
  // Fresh keys per device; the installation keeps only the public halves,
  // and its own key is the peer of every device.
  EXPECT_NE(laptop["PrivateKey"], phone["PrivateKey"]);
  EXPECT_EQ(laptop["PublicKey"], phone["PublicKey"]);
  auto server_key = support::Base64Decode(laptop["PublicKey"]);
  EXPECT_TRUE(server_key && server_key->size() == 32) << laptop["PublicKey"];
  std::string json = Ok({"vpn", "--json"});
  // Works out the public key from the private one the device received and looks for it in the
  // list. A match proves that the registered key belongs to that very configuration.
  EXPECT_NE(json.find(R"("public_key": ")" + PublicOf(laptop["PrivateKey"]) + "\""), std::string::npos) << json;
  EXPECT_NE(json.find(R"("public_key": ")" + PublicOf(phone["PrivateKey"]) + "\""), std::string::npos) << json;
  EXPECT_EQ(json.find(laptop["PrivateKey"]), std::string::npos);

  EXPECT_EQ(Ok({"vpn"}),
            "NAME     ADDRESS     ADDED BY            LAST CONNECTED\n"
            "laptop   10.77.0.2   dana@sandbox.test   never\n"
            "phone    10.77.0.3   dana@sandbox.test   never\n");
  EXPECT_EQ(Ok({"vpn", "rm", "laptop"}), "Removed laptop; it is cut off within seconds.\n");
  // Removing it a second time fails, which shows that the first removal took effect.
  Fails({"vpn", "rm", "laptop"}, "error: no device called \"laptop\" in acme\n");

  // A personal organisation has no VPN running, though it hands out devices.
  EXPECT_EQ(Ok({"vpn", "--org", "dana"}),
            "The team VPN is not running on this installation, so devices cannot connect yet.\n"
            "No devices yet. Add one with: tarvolin vpn add NAME\n");
}

}  // namespace
}  // namespace sandbox

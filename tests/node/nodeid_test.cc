#include "node/nodeid.h"

#include <dirent.h>
#include <openssl/bn.h>
#include <openssl/sha.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <ctime>
#include <set>

#include "node/state_file.h"
#include "testlib/run.h"

namespace nodeid {
namespace {

const char* const kFiles[] = {"delivery.key", "identity.key", "identity.crt"};

crypto::X509Ptr parseCert(const std::string& der) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
  return crypto::X509Ptr(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
}

class IdentityDir : public ::testing::Test {
 protected:
  std::string Dir() const { return tmp_.File("state/node"); }
  std::string File(const std::string& name) const { return Dir() + "/" + name; }
  // Generates and saves a fresh identity in Dir().
  void Fresh() {
    auto r = LoadOrGenerate(Dir(), "web-1");
    ASSERT_TRUE(r) << r.error().Message();
    ASSERT_TRUE(r->created);
  }
  std::map<std::string, std::string> Contents() const {
    std::map<std::string, std::string> out;
    for (const char* f : kFiles) out[f] = testlib::FileExists(File(f)) ? testlib::ReadFile(File(f)) : "";
    return out;
  }
  testlib::TempDir tmp_;
};

TEST_F(IdentityDir, CreatedOnceThenLoadedUnchanged) {
  auto first = LoadOrGenerate(Dir(), "web-1");
  ASSERT_TRUE(first) << first.error().Message();
  EXPECT_TRUE(first->created);
  EXPECT_EQ(testlib::FileMode(tmp_.File("state")), 0700u);
  EXPECT_EQ(testlib::FileMode(Dir()), 0700u);
  EXPECT_EQ(testlib::FileMode(File("delivery.key")), 0600u);
  EXPECT_EQ(testlib::FileMode(File("identity.key")), 0600u);
  EXPECT_EQ(testlib::FileMode(File("identity.crt")), 0644u);
  EXPECT_EQ(testlib::ListDir(Dir()), (std::set<std::string>{"delivery.key", "identity.crt", "identity.key"}));

  // Each file is one PEM block of 64-character lines ending in a line break.
  const std::pair<const char*, const char*> kLabels[] = {{"delivery.key", "PRIVATE KEY"},
                                                         {"identity.key", "PRIVATE KEY"},
                                                         {"identity.crt", "CERTIFICATE"}};
  for (const auto& [file, label] : kLabels) {
    SCOPED_TRACE(file);
    std::string text = testlib::ReadFile(File(file));
    std::string begin = std::string("-----BEGIN ") + label + "-----\n";
    std::string end = std::string("-----END ") + label + "-----\n";
    ASSERT_TRUE(text.starts_with(begin));
    ASSERT_TRUE(text.ends_with(end));
    std::string body = text.substr(begin.size(), text.size() - begin.size() - end.size());
    for (size_t at = 0; at < body.size();) {
      size_t nl = body.find('\n', at);
      ASSERT_NE(nl, std::string::npos);
      EXPECT_LE(nl - at, 64u);
      at = nl + 1;
    }
  }

  chmod(File("identity.crt").c_str(), 0600);  // modes of a loaded identity are left alone
  struct stat before{};
  stat(File("identity.key").c_str(), &before);
  auto contents = Contents();

  auto second = LoadOrGenerate(Dir(), "another-name");
  ASSERT_TRUE(second) << second.error().Message();
  EXPECT_FALSE(second->created);
  EXPECT_EQ(second->identity.Fingerprint(), first->identity.Fingerprint());
  EXPECT_EQ(second->identity.DeliveryPublicKey(), first->identity.DeliveryPublicKey());
  EXPECT_EQ(second->identity.CertDER(), first->identity.CertDER());
  EXPECT_EQ(Contents(), contents);
  EXPECT_EQ(testlib::FileMode(File("identity.crt")), 0600u);
  struct stat after{};
  stat(File("identity.key").c_str(), &after);
  EXPECT_EQ(after.st_ino, before.st_ino);  // not rewritten
}

TEST(Generate, CertificateHasTheExpectedFields) {
  const std::string name = " web 1 ";  // kept exactly, blanks included
  time_t before = time(nullptr);
  auto id = Generate(name);
  time_t after = time(nullptr);
  ASSERT_TRUE(id) << id.error().Message();
  crypto::X509Ptr cert = parseCert(id->CertDER());
  ASSERT_TRUE(cert);

  EXPECT_EQ(X509_get_version(cert.get()), X509_VERSION_3);
  X509_NAME* subject = X509_get_subject_name(cert.get());
  ASSERT_EQ(X509_NAME_entry_count(subject), 1);
  char cn[64] = {0};
  X509_NAME_get_text_by_NID(subject, NID_commonName, cn, sizeof cn);
  EXPECT_EQ(std::string(cn), name);
  EXPECT_EQ(X509_NAME_cmp(subject, X509_get_issuer_name(cert.get())), 0);

  // Validity: an hour before creation to 87,600 hours after it.
  time_t not_before = 0, not_after = 0;
  {
    struct tm t{};
    ASSERT_EQ(ASN1_TIME_to_tm(X509_get0_notBefore(cert.get()), &t), 1);
    not_before = timegm(&t);
    ASSERT_EQ(ASN1_TIME_to_tm(X509_get0_notAfter(cert.get()), &t), 1);
    not_after = timegm(&t);
  }
  EXPECT_GE(not_before, before - 3600);
  EXPECT_LE(not_before, after - 3600);
  EXPECT_GE(not_after, before + 87600L * 3600);
  EXPECT_LE(not_after, after + 87600L * 3600);

  // Serial below 2^128.
  BIGNUM* serial = ASN1_INTEGER_to_BN(X509_get0_serialNumber(cert.get()), nullptr);
  ASSERT_NE(serial, nullptr);
  EXPECT_LE(BN_num_bits(serial), 128);
  EXPECT_FALSE(BN_is_negative(serial));
  BN_free(serial);

  // Exactly two extensions: key usage (digital signature) and extended key
  // usage (TLS client authentication).
  ASSERT_EQ(X509_get_ext_count(cert.get()), 2);
  EXPECT_EQ(OBJ_obj2nid(X509_EXTENSION_get_object(X509_get_ext(cert.get(), 0))), NID_key_usage);
  EXPECT_EQ(OBJ_obj2nid(X509_EXTENSION_get_object(X509_get_ext(cert.get(), 1))), NID_ext_key_usage);
  EXPECT_EQ(X509_get_key_usage(cert.get()), static_cast<uint32_t>(KU_DIGITAL_SIGNATURE));
  EXPECT_EQ(X509_get_extended_key_usage(cert.get()), static_cast<uint32_t>(XKU_SSL_CLIENT));
  EXPECT_EQ(X509_get_extension_flags(cert.get()) & EXFLAG_CA, 0u);

  // Self-signed with Ed25519.
  EVP_PKEY* pub = X509_get0_pubkey(cert.get());
  ASSERT_NE(pub, nullptr);
  EXPECT_EQ(EVP_PKEY_get_base_id(pub), EVP_PKEY_ED25519);
  EXPECT_EQ(X509_verify(cert.get(), pub), 1);
  EXPECT_EQ(X509_get_signature_nid(cert.get()), NID_ED25519);

  // The fingerprint is SHA-256 over the public key info, in padded base64.
  unsigned char* spki = nullptr;
  int len = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(cert.get()), &spki);
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(spki, static_cast<size_t>(len), digest);
  OPENSSL_free(spki);
  unsigned char b64[64] = {0};
  EVP_EncodeBlock(b64, digest, sizeof digest);
  EXPECT_EQ(id->Fingerprint(), reinterpret_cast<char*>(b64));
  EXPECT_EQ(id->Fingerprint().size(), 44u);
  EXPECT_EQ(id->Fingerprint().back(), '=');
}

TEST(Generate, ReissuedCertificateKeepsTheFingerprint) {
  crypto::PKey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
  ASSERT_TRUE(key);
  auto a = selfSign("node-a", key.get());
  auto b = selfSign("node-b", key.get());
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
  EXPECT_EQ(FingerprintOf(parseCert(*a).get()), FingerprintOf(parseCert(*b).get()));

  crypto::PKey other(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
  auto c = selfSign("node-a", other.get());
  ASSERT_TRUE(c);
  EXPECT_NE(FingerprintOf(parseCert(*a).get()), FingerprintOf(parseCert(*c).get()));
}

TEST(Generate, NeedsAName) {
  auto id = Generate("");
  ASSERT_FALSE(id);
  EXPECT_EQ(id.error().Message(), "a node identity needs a name");
}

TEST_F(IdentityDir, BrokenFilesAreReportedAndNeverOverwritten) {
  testlib::TempDir other_dir;
  ASSERT_TRUE(LoadOrGenerate(other_dir.path(), "other"));
  const std::string ec_key =
      "-----BEGIN EC PRIVATE KEY-----\n"
      "MHcCAQEEIAbB0ZrG5GyNWZfAH1fJpMgB2JXJ0Bgkaj2ZtPafU5g2oAoGCCqGSM49\n"
      "-----END EC PRIVATE KEY-----\n";

  struct Case {
    const char* file;     // the file to replace
    const char* copy_of;  // with this sound file's contents, or
    std::string literal;  // with this text
    std::string message;  // exact, or the start of it when ending in "..."
  };
  const std::string other_cert = testlib::ReadFile(other_dir.File("identity.crt"));
  const Case kCases[] = {
      {"delivery.key", "identity.key", "", "delivery.key holds a private Ed25519 key, not an X25519 delivery key"},
      {"identity.key", "delivery.key", "", "identity.key holds a private X25519 key, not an Ed25519 identity key"},
      {"identity.key", nullptr, ec_key, "identity.key holds a \"EC PRIVATE KEY\" block, not \"PRIVATE KEY\""},
      {"identity.crt", "identity.key", "", "identity.crt holds a \"PRIVATE KEY\" block, not \"CERTIFICATE\""},
      {"identity.crt", nullptr, "not a certificate\n", "identity.crt is not PEM"},
      {"delivery.key", nullptr, "", "delivery.key is not PEM"},
      {"identity.crt", nullptr, other_cert, "identity.crt does not match the key in identity.key"},
      {"delivery.key", nullptr, "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n",
       "parsing delivery.key: ..."},
      {"identity.crt", nullptr, "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n",
       "parsing identity.crt: ..."},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.message);
    Fresh();
    auto good = Contents();
    const std::string content = c.copy_of != nullptr ? good[c.copy_of] : c.literal;
    testlib::WriteFile(File(c.file), content);
    auto broken = Contents();

    auto loaded = LoadOrGenerate(Dir(), "web-1");
    ASSERT_FALSE(loaded);
    const std::string& msg = loaded.error().Message();
    if (c.message.ends_with("...")) {
      EXPECT_TRUE(msg.starts_with(c.message.substr(0, c.message.size() - 3))) << msg;
    } else {
      EXPECT_EQ(msg, c.message);
    }
    EXPECT_EQ(Contents(), broken);  // nothing regenerated or overwritten
    EXPECT_EQ(msg.find("BEGIN"), std::string::npos);
    for (const char* f : kFiles) unlink(File(f).c_str());
  }
}

TEST_F(IdentityDir, AMissingFileRegeneratesAllThree) {
  for (const char* missing : kFiles) {
    SCOPED_TRACE(missing);
    Fresh();
    auto old = Contents();
    auto old_fingerprint = Load(Dir())->Fingerprint();
    ASSERT_EQ(unlink(File(missing).c_str()), 0);

    auto loaded = Load(Dir());
    ASSERT_FALSE(loaded);
    EXPECT_TRUE(support::IsNotFound(loaded.error()));
    EXPECT_TRUE(loaded.error().Message().starts_with(std::string("reading ") + missing + ": "))
        << loaded.error().Message();

    auto again = LoadOrGenerate(Dir(), "web-1");
    ASSERT_TRUE(again) << again.error().Message();
    EXPECT_TRUE(again->created);
    auto now = Contents();
    for (const char* f : kFiles) EXPECT_NE(now[f], old[f]) << f;
    EXPECT_NE(again->identity.Fingerprint(), old_fingerprint);
    EXPECT_EQ(testlib::FileMode(File("identity.key")), 0600u);
    for (const char* f : kFiles) unlink(File(f).c_str());
  }
}

TEST_F(IdentityDir, UnreadableFileIsAnErrorNotARegeneration) {
  Fresh();
  auto good = Contents();
  ASSERT_EQ(unlink(File("identity.key").c_str()), 0);
  ASSERT_EQ(mkdir(File("identity.key").c_str(), 0700), 0);  // reading it fails, but not as missing
  auto loaded = LoadOrGenerate(Dir(), "web-1");
  ASSERT_FALSE(loaded);
  EXPECT_TRUE(loaded.error().Message().starts_with("reading identity.key: ")) << loaded.error().Message();
  EXPECT_EQ(testlib::ReadFile(File("delivery.key")), good["delivery.key"]);
  rmdir(File("identity.key").c_str());
}

TEST(ReadPEM, FirstBlockWithTextAroundIt) {
  testlib::TempDir dir;
  const std::string path = dir.File("x.pem");
  testlib::WriteFile(path,
                     "leading words\n"
                     "-----BEGIN THING-----\r\n"
                     "aGVs\n"
                     "bG8=\n"
                     "-----END THING-----\n"
                     "-----BEGIN OTHER-----\nd29ybGQ=\n-----END OTHER-----\n");
  auto body = readPEM(path, "THING");
  ASSERT_TRUE(body) << body.error().Message();
  EXPECT_EQ(*body, "hello");

  // A malformed block is skipped in favour of a later, sound one.
  testlib::WriteFile(path,
                     "-----BEGIN THING-----\nnot*base64\n-----END THING-----\n"
                     "-----BEGIN THING-----\nd29ybGQ=\n-----END THING-----\n");
  body = readPEM(path, "THING");
  ASSERT_TRUE(body) << body.error().Message();
  EXPECT_EQ(*body, "world");

  testlib::WriteFile(path, "-----BEGIN THING-----\naGVsbG8=\n-----END OTHER-----\n");
  EXPECT_EQ(readPEM(path, "THING").error().Message(), "x.pem is not PEM");
}

// The identity's files go through temporaries of one shared prefix.
TEST(WriteStateFile, ModeDataAndNoTemporaryLeft) {
  testlib::TempDir dir;
  const std::string path = dir.File("identity.crt");
  testlib::WriteFile(path, "old");
  chmod(path.c_str(), 0666);

  mode_t saved = umask(077);  // the mode is set explicitly, whatever the umask
  auto r = nodeagent::writeStateFile(path, "new contents", 0644, kTempPrefix);
  umask(saved);
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(testlib::ReadFile(path), "new contents");
  EXPECT_EQ(testlib::FileMode(path), 0644u);
  EXPECT_EQ(testlib::ListDir(dir.path()), std::set<std::string>{"identity.crt"});
}

TEST(WriteStateFile, FailuresLeaveTheTargetAndNoTemporary) {
  testlib::TempDir dir;
  auto r = nodeagent::writeStateFile(dir.File("missing/identity.key"), "secret", 0600, kTempPrefix);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Message().starts_with("creating a temporary file for identity.key: ")) << r.error().Message();
  EXPECT_TRUE(support::IsNotFound(r.error()));

  // The target is a directory that rename cannot replace.
  ASSERT_EQ(mkdir(dir.File("identity.key").c_str(), 0700), 0);
  testlib::WriteFile(dir.File("identity.key/keep"), "x");
  r = nodeagent::writeStateFile(dir.File("identity.key"), "secret", 0600, kTempPrefix);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Message().starts_with("installing identity.key: rename " + dir.File(".nodeid-")))
      << r.error().Message();
  EXPECT_EQ(testlib::ListDir(dir.path()), std::set<std::string>{"identity.key"});
  EXPECT_EQ(testlib::ReadFile(dir.File("identity.key/keep")), "x");
}

}  // namespace
}  // namespace nodeid

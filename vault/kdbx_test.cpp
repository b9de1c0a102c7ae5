/*
 * Checks the KeePass reader against database files stored as fixtures and against small XML texts
 * built in place. The tests derive a composite key with kdbxCompositeKey, pass it with a file to
 * readKdbx, and compare either the entries or the exact text of the VaultError. Refusals are
 * provoked by altering or cutting copies of good files, and by lowering one limit at a time. The
 * last test also calls readKdbxXml directly, since its malformed documents need no encryption
 * around them.
 */
#include "vault/kdbx.hpp"

#include <gtest/gtest.h>

#include "base/vault_error.hpp"
#include "vault/import_test_files.hpp"
#include "vault/kdbx_xml.hpp"

namespace tainik {
namespace {

SecretBytes fixture(const std::string& name) {
  const std::string text = importFixture(name);
  return SecretBytes(text.begin(), text.end());
}

// The reference points into `file`, so the database must outlive it. A missing title marks the
// test as failed but returns a static empty entry, which lets the remaining checks run and report.
const KdbxEntry& titled(const KdbxFile& file, std::string_view title) {
  for (const KdbxEntry& e : file.entries) {
    if (const SecretString* t = e.find("Title"); t != nullptr && *t == title) return e;
  }
  ADD_FAILURE() << "no entry " << title;
  static const KdbxEntry none;
  return none;
}

std::string value(const KdbxEntry& e, std::string_view key) {
  const SecretString* v = e.find(key);
  return v != nullptr ? std::string(*v) : "<none>";
}

// An empty result means the file was read without a refusal. An exception other than VaultError is
// not caught here and fails the test.
std::string readError(const SecretBytes& file, const SecretBytes& key) {
  try {
    readKdbx(file, key);
  } catch (const VaultError& e) {
    return e.what();
  }
  return "";
}

// The files KeePassXC and pykeepass wrote (tests/data/import/make_kdbx.sh), each cipher and key
// derivation, read to the same entries.
TEST(KdbxTest, ReadsWhatThePeersWrote) {
  const SecretBytes keyFile = fixture("keyfile.keyx");
  const struct {
    const char* file;
    bool password, keyFile;
    int major;
  } cases[] = {
      {"argon2d-aes.kdbx", true, false, 4},
      {"argon2id-chacha20-keyfile.kdbx", true, true, 4},
      {"keyfile-only.kdbx", false, true, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    // nullopt and an empty value are different inputs to the key, so an unused part has to be
    // passed as nullopt for the file to open.
    const SecretBytes key =
        kdbxCompositeKey(c.password ? std::optional<SecretString>("пароль") : std::nullopt,
                         c.keyFile ? std::optional<SecretBytes>(keyFile) : std::nullopt);
    const KdbxFile db = readKdbx(fixture(c.file), key);
    EXPECT_EQ(db.major, c.major);
    ASSERT_EQ(db.entries.size(), 6u);
    const KdbxEntry& mail = titled(db, "Почта");
    EXPECT_EQ(value(mail, "UserName"), "ivan@example.org");
    EXPECT_EQ(value(mail, "Password"), "s3cret!") << "a protected value, through the inner stream";
    EXPECT_EQ(value(mail, "PIN"), "1234");
    EXPECT_EQ(value(mail, "Вопрос"), "кличка собаки");
    EXPECT_EQ(mail.tags, "личное;важное");
    EXPECT_EQ(mail.created, 1577934245000);
    ASSERT_EQ(mail.history.size(), 1u);
    EXPECT_EQ(value(mail.history[0], "Password"), "old-pass");
    ASSERT_EQ(mail.attachments.size(), 1u);
    EXPECT_EQ(mail.attachments[0].name, "ключ.txt");
    // An ASSERT, not an EXPECT: the next line indexes with this number and must not run when it is
    // out of range.
    ASSERT_LT(mail.attachments[0].binary, db.binaries.size());
    const SecretBytes& data = db.binaries[mail.attachments[0].binary];
    // The length is given because the text holds a zero byte: 14 characters, then \0 and \1, make
    // 16. Without it the string would end at the zero and the comparison would miss the tail.
    EXPECT_EQ(std::string(data.begin(), data.end()), std::string("attached bytes\0\1", 16));
    const KdbxEntry& git = titled(db, "GitLab");
    // The path leaves out the root group and runs from the outermost group inwards.
    EXPECT_EQ(git.group, (std::vector<std::string>{"Работа", "Серверы"}));
    EXPECT_EQ(value(git, "TOTP Seed"), "GEZDGNBVGY3TQOJQ");
    EXPECT_TRUE(titled(db, "Удалён").recycled);
    EXPECT_FALSE(mail.recycled);
    EXPECT_EQ(titled(db, "Просрочен").expires, 1622505600000);
    // `expires` stays unset unless the entry's own flag turns expiry on, whatever time is stored
    // beside it.
    EXPECT_FALSE(mail.expires);
  }
}

TEST(KdbxTest, ReadsKeePassXCsOwnVersion31) {
  const KdbxFile db =
      readKdbx(fixture("keepassxc-3.1.kdbx"), kdbxCompositeKey(SecretString("пароль"), {}));
  EXPECT_EQ(db.major, 3);
  ASSERT_EQ(db.entries.size(), 3u);
  const KdbxEntry& steam = titled(db, "Steam");
  EXPECT_EQ(value(steam, "Password"), "st-pass");
  EXPECT_EQ(value(steam, "Секрет"), "тайна");
  EXPECT_EQ(steam.created, 1577934245000);
  EXPECT_EQ(steam.modified, 1580612645000);
  ASSERT_EQ(steam.history.size(), 1u);
  EXPECT_EQ(value(steam.history[0], "Password"), "first-pass");
  ASSERT_EQ(steam.attachments.size(), 1u);
  // In a 3.1 file the attached bytes come from the XML itself, so this also covers the decoding of
  // binaries there; at() throws if the index is out of range.
  const SecretBytes& data = db.binaries.at(steam.attachments[0].binary);
  EXPECT_EQ(std::string(data.begin(), data.end()), "attached");
  EXPECT_EQ(value(titled(db, "Сервер"), "TimeOtp-Secret-Base32"), "GEZDGNBVGY3TQOJQ");
  EXPECT_TRUE(titled(db, "Удалён").recycled);
}

TEST(KdbxTest, Refusals) {
  const SecretBytes right = kdbxCompositeKey(SecretString("пароль"), {});
  const SecretBytes wrong = kdbxCompositeKey(SecretString("не тот"), {});
  const SecretBytes v4 = fixture("argon2d-aes.kdbx");
  const SecretBytes v3 = fixture("keepassxc-3.1.kdbx");
  // Takes the file by value, so each case alters its own copy and v3 and v4 stay intact for the
  // others.
  const auto changed = [](SecretBytes file, std::size_t at, std::uint8_t to) {
    file.at(at) = to;
    return file;
  };
  const auto cut = [](SecretBytes file, std::size_t size) {
    file.resize(size);
    return file;
  };
  const struct {
    const char* name;
    SecretBytes file;
    // A reference to `right` or `wrong` above, both of which outlive the table.
    const SecretBytes& key;
    std::string error;
  } cases[] = {
      {"wrong password, 4.x", v4, wrong, "Неверный пароль или файл-ключ базы KeePass"},
      {"wrong password, 3.1", v3, wrong, "Неверный пароль или файл-ключ базы KeePass"},
      {"a header byte flipped", changed(v4, 20, v4[20] ^ 1), right, "База KeePass повреждена"},
      {"the payload's last byte flipped", changed(v4, v4.size() - 1, v4.back() ^ 1), right,
       "База KeePass повреждена"},
      {"cut in the payload", cut(v4, v4.size() - 40), right, "База KeePass повреждена"},
      {"cut in the header", cut(v4, 40), right, "База KeePass повреждена"},
      {"a newer format", changed(v4, 10, 5), right, ""},
      {"not a database", SecretBytes{'n', 'o', 't', ' ', 'k', 'd', 'b', 'x', 0, 0, 0, 0}, right,
       "Это не база KeePass"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty `error` stands for a looser check: the message only has to mention KDBX. It does
    // not mean that the file should be read.
    if (c.error.empty()) {
      EXPECT_NE(readError(c.file, c.key).find("KDBX"), std::string::npos)
          << readError(c.file, c.key);
    } else {
      EXPECT_EQ(readError(c.file, c.key), c.error);
    }
  }
}

TEST(KdbxTest, LimitsSayWhichAndHostileXmlIsRefused) {
  const SecretBytes key = kdbxCompositeKey(SecretString("пароль"), {});
  KdbxLimits passes;
  passes.argon2Iterations = 1;
  // Half a mebibyte, below the 1 MiB that the file asks for. The message counts in whole
  // mebibytes, so this limit of 524288 bytes is shown as 0.
  KdbxLimits memory;
  memory.argon2Memory = 512 * 1024;
  KdbxLimits rounds;
  rounds.aesRounds = 1000;
  const auto refusal = [&](const char* file, const KdbxLimits& limits) {
    try {
      readKdbx(fixture(file), key, limits);
    } catch (const VaultError& e) {
      return std::string(e.what());
    }
    // Reached when the file was read after all; the empty text then fails the comparison with the
    // expected message.
    return std::string();
  };
  EXPECT_EQ(refusal("argon2d-aes.kdbx", passes),
            "База KeePass требует 2 проходов Argon2, больше предела 1");
  EXPECT_EQ(refusal("argon2d-aes.kdbx", memory),
            "База KeePass требует 1 МиБ памяти Argon2, больше предела 0 МиБ");
  // Only the start is compared, so the test does not depend on the number of rounds stored in the
  // fixture.
  EXPECT_TRUE(refusal("keepassxc-3.1.kdbx", rounds).starts_with("База KeePass требует "))
      << refusal("keepassxc-3.1.kdbx", rounds);

  // Leaves the bytes as they are. The documents below hold no protected values, so a real
  // keystream would make no difference.
  class Zero final : public KdbxInnerStream {
    void apply(std::span<std::uint8_t>) override {}
  };
  // With the two elements around them, the groups would reach a depth of 202. They are never
  // closed, yet the expected error is the one for depth, because that limit is tested at each
  // start tag, before the end of the text is reached.
  std::string nested;
  for (int i = 0; i < 200; ++i) nested += "<Group>";
  const struct {
    const char* name;
    std::string xml;
    std::string error;
  } cases[] = {
      {"entities",
       "<!DOCTYPE a [<!ENTITY x \"xxxxxxxx\"><!ENTITY y \"&x;&x;&x;&x;\">]>"
       "<KeePassFile>&y;</KeePassFile>",
       "База KeePass содержит объявления XML, которых в ней быть не может"},
      {"deep", "<KeePassFile><Root>" + nested, "База KeePass вложена слишком глубоко"},
      {"cut", "<KeePassFile><Root><Group>", "База KeePass повреждена"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Zero stream;
    KdbxFile out;
    std::string error;
    try {
      readKdbxXml(c.xml, stream, KdbxLimits{}, out);
    } catch (const VaultError& e) {
      error = e.what();
    }
    EXPECT_EQ(error, c.error);
  }
}

}  // namespace
}  // namespace tainik

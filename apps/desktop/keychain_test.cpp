// The credential store: the encrypted file store directly, and the Secret Service when the test
// runs inside a session bus with an unlocked keyring (see keychain_secret_service_test.sh).
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "corb/base64.h"
#include "corb/json.h"
#include "corb/testing/temp_dir.h"
#include "keychain.h"

namespace corb::desktop::testing {
namespace {

using corb::testing::readFile;
using corb::testing::TempDir;
using corb::testing::writeFile;

const std::vector<std::pair<std::string, std::string>> kValues = {
    {"plain", "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2lnbmF0dXJl"},
    {"empty", ""},
    {"outside ASCII", "zürich – 東京 – 𝄞"},
    {"NUL and control bytes", std::string("a\0b\x01\x7f", 5)},
    {"long", std::string(20000, 'x') + "end"},
};

void roundTrips(CredentialStore& store) {
  for (const auto& [name, value] : kValues) {
    SCOPED_TRACE(name);
    ASSERT_FALSE(store.Set("access_token", value)) << store.Set("access_token", value).message();
    auto got = store.Get("access_token");
    ASSERT_FALSE(got.err) << got.err.message();
    EXPECT_EQ(got.value, value);
  }
}

TEST(FileStore, NeedsAPassphrase) {
  TempDir dir;
  EXPECT_EQ(openFileStore(dir / "keyring", ""), nullptr);
  auto kc = NewKeychain(KeychainOptions{false, dir / "keyring", ""});
  EXPECT_FALSE(kc->HasStore());
  EXPECT_FALSE(kc->Set("access_token", "x"));
  auto got = kc->Get("access_token");
  EXPECT_FALSE(got.err);
  EXPECT_EQ(got.value, "");
  EXPECT_FALSE(kc->Delete("access_token"));
}

TEST(FileStore, RoundTripsValuesByteForByte) {
  TempDir dir;
  auto store = openFileStore(dir / "keyring", "passphrase");
  ASSERT_NE(store, nullptr);
  roundTrips(*store);
  // Another store on the same folder (as in a later run) reads what this one wrote.
  ASSERT_FALSE(store->Set("refresh_token", "zürich"));
  auto again = openFileStore(dir / "keyring", "passphrase");
  EXPECT_EQ(again->Get("refresh_token").value, "zürich");
}

TEST(FileStore, MissingKeysGiveTheNotFoundText) {
  TempDir dir;
  auto store = openFileStore(dir / "keyring", "passphrase");
  EXPECT_EQ(store->Get("access_token").err.message(), kKeyringNotFound);
  EXPECT_EQ(store->Remove("access_token").message(), kKeyringNotFound);
  ASSERT_FALSE(store->Set("access_token", "v"));
  ASSERT_FALSE(store->Remove("access_token"));
  EXPECT_EQ(store->Get("access_token").err.message(), kKeyringNotFound);
  EXPECT_EQ(store->Remove("access_token").message(), kKeyringNotFound);
}

TEST(FileStore, FolderAndFilesAreOwnerOnlyAndNamedByKey) {
  TempDir dir;
  std::string folder = dir / "config/corbellane-app/keyring";
  auto store = openFileStore(folder, "passphrase");
  ASSERT_FALSE(store->Set("team/access_token", "v"));
  ASSERT_FALSE(store->Set("100%", "w"));
  struct stat st {};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((folder + "/team%2Faccess_token").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_TRUE(std::filesystem::exists(folder + "/100%25"));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder),
                          std::filesystem::directory_iterator()),
            2);
  EXPECT_EQ(store->Get("team/access_token").value, "v");
  EXPECT_EQ(store->Get("100%").value, "w");
  for (const char* bad : {"", ".", ".."}) EXPECT_TRUE(store->Set(bad, "v")) << "key " << bad;
}

TEST(FileStore, ContentIsACompactJweUnderThePassphrase) {
  TempDir dir;
  auto store = openFileStore(dir.path(), "passphrase");
  ASSERT_FALSE(store->Set("access_token", "secret-token-value"));
  std::string token = readFile(dir / "access_token");
  EXPECT_EQ(token.find("secret-token-value"), std::string::npos);
  ASSERT_EQ(std::count(token.begin(), token.end(), '.'), 4);
  auto header = parseJson(base64UrlDecode(token.substr(0, token.find('.'))).value);
  ASSERT_TRUE(header);
  EXPECT_EQ((*header)["alg"], "PBES2-HS256+A128KW");
  EXPECT_EQ((*header)["enc"], "A256GCM");
  EXPECT_GE((*header)["p2c"].get<int64_t>(), 1000);
  EXPECT_GE(base64UrlDecode((*header)["p2s"].get<std::string>()).value.size(), 8u);
}

TEST(FileStore, WrongPassphraseDamageAndSwappedFilesAreErrors) {
  TempDir dir;
  auto store = openFileStore(dir.path(), "passphrase");
  ASSERT_FALSE(store->Set("access_token", "a"));
  ASSERT_FALSE(store->Set("refresh_token", "r"));

  auto wrong = openFileStore(dir.path(), "another passphrase");
  auto got = wrong->Get("access_token");
  EXPECT_EQ(got.err.message(),
            "keyring entry \"access_token\" could not be decrypted: wrong passphrase or damaged "
            "file");
  EXPECT_EQ(got.value, "");

  // A flipped byte in the ciphertext fails the authentication tag.
  std::string token = readFile(dir / "access_token");
  size_t cipherAt = token.find('.', token.find('.', token.find('.') + 1) + 1) + 1;
  token[cipherAt] = token[cipherAt] == 'A' ? 'B' : 'A';
  writeFile(dir / "access_token", token);
  EXPECT_EQ(store->Get("access_token").err.message(), "keyring entry \"access_token\" is damaged");

  writeFile(dir / "access_token", "not a token");
  EXPECT_EQ(store->Get("access_token").err.message(), "keyring entry \"access_token\" is damaged");

  // The refresh token's file put in place of the access token's does not answer for it.
  std::filesystem::copy_file(dir / "refresh_token", dir / "access_token",
                             std::filesystem::copy_options::overwrite_existing);
  EXPECT_EQ(store->Get("access_token").err.message(),
            "keyring entry \"access_token\" belongs to another key");
}

TEST(FileStore, RefusesTokensWithOtherAlgorithms) {
  TempDir dir;
  auto store = openFileStore(dir.path(), "passphrase");
  ASSERT_FALSE(store->Set("access_token", "a"));
  std::string token = readFile(dir / "access_token");
  std::string rest = token.substr(token.find('.'));
  std::string header = base64UrlEncode(R"({"alg":"dir","enc":"A256GCM"})");
  writeFile(dir / "access_token", header + rest);
  EXPECT_EQ(store->Get("access_token").err.message(),
            "keyring entry \"access_token\" uses an unsupported encryption");
}

TEST(FileStore, ReplacingAnEntryKeepsOnlyTheNewValue) {
  TempDir dir;
  auto store = openFileStore(dir.path(), "passphrase");
  ASSERT_FALSE(store->Set("access_token", std::string(5000, 'o')));
  ASSERT_FALSE(store->Set("access_token", "new"));
  EXPECT_EQ(store->Get("access_token").value, "new");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                          std::filesystem::directory_iterator()),
            1);  // no temporary file left behind
}

TEST(SecretService, RoundTripsWhenAnUnlockedKeyringIsAvailable) {
  auto store = openSecretService("corbellane-app-test");
  if (!store)
    GTEST_SKIP() << "no unlocked Secret Service on a session bus here; "
                    "keychain_secret_service_test.sh runs this under gnome-keyring";
  EXPECT_STREQ(store->Name(), "secret-service");
  (void)store->Remove("access_token");
  EXPECT_EQ(store->Get("access_token").err.message(), kKeyringNotFound);
  EXPECT_EQ(store->Remove("access_token").message(), kKeyringNotFound);
  roundTrips(*store);
  ASSERT_FALSE(store->Set("refresh_token", "r"));
  // Entries of another service are not seen.
  auto other = openSecretService("corbellane-app-other");
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(other->Get("refresh_token").err.message(), kKeyringNotFound);
  ASSERT_FALSE(store->Remove("access_token"));
  ASSERT_FALSE(store->Remove("refresh_token"));
  EXPECT_EQ(store->Get("access_token").err.message(), kKeyringNotFound);
}

TEST(SecretService, IsPreferredOverTheFileStore) {
  if (!openSecretService(kKeyringService)) GTEST_SKIP() << "no unlocked Secret Service here";
  TempDir dir;
  auto kc = NewKeychain(KeychainOptions{true, dir / "keyring", "passphrase"});
  EXPECT_STREQ(kc->StoreName(), "secret-service");
}

TEST(SecretService, WithoutASessionBusTheFileStoreServes) {
  TempDir dir;
  std::string bus = getenv("DBUS_SESSION_BUS_ADDRESS") ? getenv("DBUS_SESSION_BUS_ADDRESS") : "";
  std::string runtime = getenv("XDG_RUNTIME_DIR") ? getenv("XDG_RUNTIME_DIR") : "";
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
  auto kc = NewKeychain(KeychainOptions{true, dir / "keyring", "passphrase"});
  if (!bus.empty()) setenv("DBUS_SESSION_BUS_ADDRESS", bus.c_str(), 1);
  if (runtime.empty())
    unsetenv("XDG_RUNTIME_DIR");
  else
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  EXPECT_STREQ(kc->StoreName(), "file");
}

// Runs last among the Secret Service cases: a locked keyring cannot be unlocked again without
// a password prompt.
TEST(SecretService, ZLockedKeyringFallsThroughToTheFileStore) {
  if (!openSecretService(kKeyringService)) GTEST_SKIP() << "no unlocked Secret Service here";
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  ASSERT_NE(bus, nullptr);
  GVariant* alias = g_dbus_connection_call_sync(
      bus, "org.freedesktop.secrets", "/org/freedesktop/secrets", "org.freedesktop.Secret.Service",
      "ReadAlias", g_variant_new("(s)", "default"), G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE,
      5000, nullptr, nullptr);
  ASSERT_NE(alias, nullptr);
  const char* collection = nullptr;
  g_variant_get(alias, "(&o)", &collection);
  const char* objects[] = {collection};
  GVariant* locked = g_dbus_connection_call_sync(
      bus, "org.freedesktop.secrets", "/org/freedesktop/secrets", "org.freedesktop.Secret.Service",
      "Lock", g_variant_new("(@ao)", g_variant_new_objv(objects, 1)), nullptr,
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  ASSERT_NE(locked, nullptr);
  g_variant_unref(locked);
  g_variant_unref(alias);
  g_object_unref(bus);

  EXPECT_EQ(openSecretService(kKeyringService), nullptr);
  TempDir dir;
  auto kc = NewKeychain(KeychainOptions{true, dir / "keyring", "passphrase"});
  EXPECT_STREQ(kc->StoreName(), "file");
}

}  // namespace
}  // namespace corb::desktop::testing

// The freedesktop Secret Service through libsecret. Used only when a session bus is already
// running (no bus is started for us), a secret service answers on it, and its default
// collection exists and is unlocked: asking to unlock would block on a password prompt, which
// a program without a desktop session can never answer.
#include <gio/gio.h>
#include <libsecret/secret.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "keychain.h"

namespace corb::desktop {
namespace {

constexpr int kProbeTimeoutMs = 3000;
constexpr const char* kSecretsName = "org.freedesktop.secrets";
constexpr const char* kSecretsPath = "/org/freedesktop/secrets";

const SecretSchema* schema() {
  static const SecretSchema s = {"app.corbellane.Credential",
                                 SECRET_SCHEMA_DONT_MATCH_NAME,
                                 {
                                     {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                     {"key", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                     {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                 },
                                 0,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr};
  return &s;
}

bool sessionBusConfigured() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address && *address) return true;
  // The per-user bus of systemd; checked by hand so that GLib never autolaunches a bus.
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime || !*runtime) return false;
  struct stat st {};
  std::string socket = std::string(runtime) + "/bus";
  return ::stat(socket.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

GVariant* call(GDBusConnection* bus, const char* dest, const char* path, const char* iface,
               const char* method, GVariant* args, const char* replyType) {
  return g_dbus_connection_call_sync(bus, dest, path, iface, method, args,
                                     G_VARIANT_TYPE(replyType), G_DBUS_CALL_FLAGS_NONE,
                                     kProbeTimeoutMs, nullptr, nullptr);
}

// Whether the default collection can take and give secrets without a prompt.
bool defaultCollectionUnlocked() {
  if (!sessionBusConfigured()) return false;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return false;
  bool usable = false;
  // Starts the service when the bus can activate it.
  if (GVariant* alias = call(bus, kSecretsName, kSecretsPath, "org.freedesktop.Secret.Service",
                             "ReadAlias", g_variant_new("(s)", "default"), "(o)")) {
    const char* path = nullptr;
    g_variant_get(alias, "(&o)", &path);
    if (path && std::string(path) != "/") {
      if (GVariant* locked =
              call(bus, kSecretsName, path, "org.freedesktop.DBus.Properties", "Get",
                   g_variant_new("(ss)", "org.freedesktop.Secret.Collection", "Locked"), "(v)")) {
        GVariant* inner = nullptr;
        g_variant_get(locked, "(v)", &inner);
        if (inner && g_variant_is_of_type(inner, G_VARIANT_TYPE_BOOLEAN))
          usable = !g_variant_get_boolean(inner);
        if (inner) g_variant_unref(inner);
        g_variant_unref(locked);
      }
    }
    g_variant_unref(alias);
  }
  g_object_unref(bus);
  return usable;
}

Error errorFrom(GError* err, const char* what) {
  std::string text = std::string(what) + ": " + (err && err->message ? err->message : "failed");
  if (err) g_error_free(err);
  return fail(text);
}

class SecretServiceStore final : public CredentialStore {
 public:
  explicit SecretServiceStore(std::string service) : service_(std::move(service)) {}

  const char* Name() const override { return "secret-service"; }

  Error Set(const std::string& key, const std::string& value) override {
    if (Error e = checkKey(key)) return e;
    SecretValue* secret = secret_value_new(value.data(), gssize(value.size()), "text/plain");
    GError* err = nullptr;
    gboolean ok = secret_password_store_binary_sync(schema(), SECRET_COLLECTION_DEFAULT, "", secret,
                                                    nullptr, &err, "service", service_.c_str(),
                                                    "key", key.c_str(), nullptr);
    secret_value_unref(secret);
    if (!ok) return errorFrom(err, "storing secret");
    return {};
  }

  Result<std::string> Get(const std::string& key) override {
    if (Error e = checkKey(key)) return e;
    GError* err = nullptr;
    SecretValue* secret = secret_password_lookup_binary_sync(
        schema(), nullptr, &err, "service", service_.c_str(), "key", key.c_str(), nullptr);
    if (err) return errorFrom(err, "reading secret");
    if (!secret) return fail(ErrorCode::NotFound, kKeyringNotFound);
    gsize length = 0;
    const gchar* bytes = secret_value_get(secret, &length);
    std::string out(bytes ? bytes : "", bytes ? length : 0);
    secret_value_unref(secret);
    return out;
  }

  Error Remove(const std::string& key) override {
    if (Error e = checkKey(key)) return e;
    GError* err = nullptr;
    gboolean removed = secret_password_clear_sync(schema(), nullptr, &err, "service",
                                                  service_.c_str(), "key", key.c_str(), nullptr);
    if (err) return errorFrom(err, "removing secret");
    if (!removed) return fail(ErrorCode::NotFound, kKeyringNotFound);
    return {};
  }

 private:
  // Attribute values travel as C strings: a key with a NUL byte would name another entry.
  static Error checkKey(const std::string& key) {
    if (key.find('\0') != std::string::npos) return fail(ErrorCode::Invalid, "invalid keyring key");
    return {};
  }

  std::string service_;
};

}  // namespace

std::unique_ptr<CredentialStore> openSecretService(const std::string& service) {
  if (!defaultCollectionUnlocked()) return nullptr;
  return std::make_unique<SecretServiceStore>(service);
}

}  // namespace corb::desktop

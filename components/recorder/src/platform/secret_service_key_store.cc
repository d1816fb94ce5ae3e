// The Secret Service through libsecret's blocking calls, each cancelled at its deadline by a
// watchdog, so a hung or absent keyring never stops the recorder for longer than that. Secrets
// travel as byte values, so what is read back is exactly what was stored.
#include <libsecret/secret.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "deadline_watchdog.h"
#include "recorder/platform/secret_key_store.h"

namespace ovist_recorder::platform {
namespace {

// Whether a session bus can be reached at all; without one libsecret could try to start one.
bool session_bus_present() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address && *address) return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime || !*runtime) return false;
  struct stat st{};
  return ::stat((std::filesystem::path(runtime) / "bus").c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

struct Attributes {
  GHashTable* table = g_hash_table_new_full(g_str_hash, g_str_equal, nullptr, nullptr);
  GHashTable* types = g_hash_table_new_full(g_str_hash, g_str_equal, nullptr, nullptr);
  SecretSchema* schema = nullptr;
  explicit Attributes(const SecretItem& item) {
    for (const auto& [k, v] : item.attributes) {
      g_hash_table_insert(table, const_cast<char*>(k.c_str()), const_cast<char*>(v.c_str()));
      g_hash_table_insert(types, const_cast<char*>(k.c_str()), GINT_TO_POINTER(SECRET_SCHEMA_ATTRIBUTE_STRING));
    }
    schema = secret_schema_newv(item.schema.c_str(), SECRET_SCHEMA_NONE, types);
  }
  Attributes(const Attributes&) = delete;
  Attributes& operator=(const Attributes&) = delete;
  ~Attributes() {
    secret_schema_unref(schema);
    g_hash_table_unref(types);
    g_hash_table_unref(table);
  }
};

SecretStoreError failure(GCall& call, bool timed_out) {
  if (timed_out) return {SecretStoreError::Kind::unavailable, "the secret service did not answer in time"};
  std::string message = call.error ? call.error->message : "unknown secret service failure";
  const bool absent = call.error && (call.error->domain == G_DBUS_ERROR || call.error->domain == G_IO_ERROR);
  return {absent ? SecretStoreError::Kind::unavailable : SecretStoreError::Kind::failed, std::move(message)};
}

class SecretServiceKeyStore final : public SecretKeyStore {
 public:
  explicit SecretServiceKeyStore(std::chrono::milliseconds deadline) : deadline_(deadline) {}

  std::expected<std::optional<std::string>, SecretStoreError> lookup(const SecretItem& item) override {
    if (!session_bus_present()) return std::unexpected(no_bus());
    Attributes attrs(item);
    GCall call;
    SecretValue* value = nullptr;
    bool timed_out = false;
    {
      DeadlineWatchdog dog(call.cancellable, deadline_);
      value = secret_password_lookupv_binary_sync(attrs.schema, attrs.table, call.cancellable, &call.error);
      timed_out = dog.fired();
    }
    if (call.error || (timed_out && !value)) {
      if (value) secret_value_unref(value);
      return std::unexpected(failure(call, timed_out));
    }
    if (!value) return std::optional<std::string>();
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    std::string out(bytes, length);
    secret_value_unref(value);
    return std::optional<std::string>(std::move(out));
  }

  std::expected<void, SecretStoreError> store(const SecretItem& item, std::string_view secret) override {
    if (!session_bus_present()) return std::unexpected(no_bus());
    Attributes attrs(item);
    GCall call;
    SecretValue* value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
    bool ok = false;
    bool timed_out = false;
    {
      DeadlineWatchdog dog(call.cancellable, deadline_);
      ok = secret_password_storev_binary_sync(attrs.schema, attrs.table, SECRET_COLLECTION_DEFAULT,
                                              item.label.c_str(), value, call.cancellable, &call.error);
      timed_out = dog.fired();
    }
    secret_value_unref(value);
    if (!ok) return std::unexpected(failure(call, timed_out));
    return {};
  }

  std::expected<void, SecretStoreError> remove(const SecretItem& item) override {
    if (!session_bus_present()) return std::unexpected(no_bus());
    Attributes attrs(item);
    GCall call;
    bool timed_out = false;
    {
      DeadlineWatchdog dog(call.cancellable, deadline_);
      // FALSE without an error: nothing matched.
      (void)secret_password_clearv_sync(attrs.schema, attrs.table, call.cancellable, &call.error);
      timed_out = dog.fired();
    }
    if (call.error || timed_out) return std::unexpected(failure(call, timed_out));
    return {};
  }

  std::expected<void, SecretStoreError> connect() override {
    if (!session_bus_present()) return std::unexpected(no_bus());
    GCall call;
    SecretService* service = nullptr;
    bool timed_out = false;
    {
      DeadlineWatchdog dog(call.cancellable, deadline_);
      service = secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION, call.cancellable,
                                         &call.error);
      timed_out = dog.fired();
    }
    if (service) g_object_unref(service);
    if (!service || call.error || timed_out) {
      auto err = failure(call, timed_out);
      err.kind = SecretStoreError::Kind::unavailable;
      return std::unexpected(std::move(err));
    }
    return {};
  }

 private:
  static SecretStoreError no_bus() { return {SecretStoreError::Kind::unavailable, "no session bus"}; }
  std::chrono::milliseconds deadline_;
};

}  // namespace

std::shared_ptr<SecretKeyStore> secret_service_store(std::chrono::milliseconds deadline) {
  return std::make_shared<SecretServiceKeyStore>(deadline);
}

}  // namespace ovist_recorder::platform

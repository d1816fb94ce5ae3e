// The Secret Service through libsecret's blocking calls, each cancelled at its deadline by a
// watchdog, so a hung or absent keyring never stops the recorder for longer than that.
#include <libsecret/secret.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

#include "recorder/platform/secret_key_store.h"

namespace ovist_recorder::platform {
namespace {

constexpr const char* kSchemaName = "org.halvane.Recorder.LibraryKey";

// Whether a session bus can be reached at all; without one libsecret could try to start one.
bool session_bus_present() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address && *address) return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime || !*runtime) return false;
  struct stat st{};
  return ::stat((std::filesystem::path(runtime) / "bus").c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

// Cancels `cancellable` unless disarmed before `deadline`.
class Watchdog {
 public:
  Watchdog(GCancellable* cancellable, std::chrono::milliseconds deadline)
      : thread_([this, cancellable, deadline] {
          std::unique_lock lk(m_);
          if (!cv_.wait_for(lk, deadline, [this] { return done_; })) {
            fired_ = true;
            g_cancellable_cancel(cancellable);
          }
        }) {}
  ~Watchdog() {
    {
      std::lock_guard lk(m_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  bool fired() {
    std::lock_guard lk(m_);
    return fired_;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool done_ = false;
  bool fired_ = false;
  std::thread thread_;
};

struct Call {
  GCancellable* cancellable = g_cancellable_new();
  GError* error = nullptr;
  ~Call() {
    if (error) g_error_free(error);
    g_object_unref(cancellable);
  }
};

struct Attributes {
  GHashTable* table = g_hash_table_new_full(g_str_hash, g_str_equal, nullptr, nullptr);
  GHashTable* types = g_hash_table_new_full(g_str_hash, g_str_equal, nullptr, nullptr);
  SecretSchema* schema = nullptr;
  explicit Attributes(const SecretItem& item) {
    for (const auto& [k, v] : item.attributes) {
      g_hash_table_insert(table, const_cast<char*>(k.c_str()), const_cast<char*>(v.c_str()));
      g_hash_table_insert(types, const_cast<char*>(k.c_str()), GINT_TO_POINTER(SECRET_SCHEMA_ATTRIBUTE_STRING));
    }
    schema = secret_schema_newv(kSchemaName, SECRET_SCHEMA_NONE, types);
  }
  ~Attributes() {
    secret_schema_unref(schema);
    g_hash_table_unref(types);
    g_hash_table_unref(table);
  }
};

SecretStoreError failure(Call& call, bool timed_out) {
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
    Call call;
    gchar* secret = nullptr;
    bool timed_out = false;
    {
      Watchdog dog(call.cancellable, deadline_);
      secret = secret_password_lookupv_sync(attrs.schema, attrs.table, call.cancellable, &call.error);
      timed_out = dog.fired();
    }
    if (call.error || (timed_out && !secret)) {
      if (secret) secret_password_free(secret);
      return std::unexpected(failure(call, timed_out));
    }
    if (!secret) return std::optional<std::string>();
    std::string out(secret);
    secret_password_free(secret);
    return std::optional<std::string>(std::move(out));
  }

  std::expected<void, SecretStoreError> store(const SecretItem& item, std::string_view secret) override {
    if (!session_bus_present()) return std::unexpected(no_bus());
    Attributes attrs(item);
    Call call;
    const std::string text(secret);
    bool ok = false;
    bool timed_out = false;
    {
      Watchdog dog(call.cancellable, deadline_);
      ok = secret_password_storev_sync(attrs.schema, attrs.table, SECRET_COLLECTION_DEFAULT, item.label.c_str(),
                                       text.c_str(), call.cancellable, &call.error);
      timed_out = dog.fired();
    }
    if (!ok) return std::unexpected(failure(call, timed_out));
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

// The Secret Service through libsecret's blocking calls. Each call carries a cancellable that a
// timer thread fires at the deadline, so a keyring that hangs costs at most that long.
#include "cloud/session_store.h"

#include <libsecret/secret.h>

#include <condition_variable>
#include <thread>

namespace ovist_desktop::cloud {

std::expected<std::optional<std::string>, std::string> MemorySessionStore::get(std::string_view origin) {
  // One mutex guards the map in all three methods, and get returns a copy, so no caller holds a
  // reference into the map after the lock is gone.
  std::lock_guard guard(m_);
  auto it = tokens_.find(origin);
  if (it == tokens_.end()) return std::optional<std::string>();
  return std::optional<std::string>(it->second);
}

std::expected<void, std::string> MemorySessionStore::set(std::string_view origin, std::string_view token) {
  std::lock_guard guard(m_);
  tokens_.insert_or_assign(std::string(origin), std::string(token));
  return {};
}

std::expected<void, std::string> MemorySessionStore::remove(std::string_view origin) {
  std::lock_guard guard(m_);
  if (auto it = tokens_.find(origin); it != tokens_.end()) tokens_.erase(it);
  return {};
}

namespace {

// Cancels `cancellable` when `deadline` passes before the guard is dropped.
class Deadline {
 public:
  // The cancellable must outlive this object. The callers see to that by declaring their Call
  // first and the Deadline in an inner scope.
  Deadline(GCancellable* cancellable, std::chrono::milliseconds deadline)
      : thread_([this, cancellable, deadline] {
          std::unique_lock lock(m_);
          // The predicate covers both a spurious wake-up and a guard dropped before the thread
          // began to wait. Only a real timeout with done_ still false cancels the call.
          if (!cv_.wait_for(lock, deadline, [this] { return done_; })) {
            fired_ = true;
            g_cancellable_cancel(cancellable);
          }
        }) {}
  // Wakes the thread early and joins it, so a call that returns quickly doesn't wait out the
  // deadline, and the thread no longer touches the members or the cancellable once the destructor
  // is through.
  ~Deadline() {
    {
      std::lock_guard guard(m_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  // Asked after the blocking call returns and before the guard is dropped. A deadline that passes
  // just after the call finished still reads as fired, and the callers then report a timeout.
  bool fired() {
    std::lock_guard guard(m_);
    return fired_;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool done_ = false;
  bool fired_ = false;
  // Declared last so that the mutex, the condition variable and both flags exist before the thread
  // starts to use them.
  std::thread thread_;
};

const SecretSchema* schema() {
  // Static, because libsecret is handed a pointer to it on each call. data() serves as a C string
  // here since the constant views a whole literal. The attribute with the null name ends the list.
  static const SecretSchema s = {kSessionSchema.data(),
                                 SECRET_SCHEMA_NONE,
                                 {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"account", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, {}}},
                                 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &s;
}

// Owns the cancellable and the error of one blocking call and frees both on every return path.
// Copying is deleted because two owners would release them twice.
struct Call {
  GCancellable* cancellable = g_cancellable_new();
  GError* error = nullptr;
  Call() = default;
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;
  ~Call() {
    g_clear_error(&error);
    g_object_unref(cancellable);
  }
  std::string failure(bool timed_out) const {
    // Tested first because a call stopped by the deadline fails with GLib's cancellation error,
    // which would hide the real cause.
    if (timed_out) return "the Secret Service didn't answer in time";
    return error ? error->message : "the Secret Service failed";
  }
};

class SystemSessionStore final : public SessionStore {
 public:
  explicit SystemSessionStore(std::chrono::milliseconds deadline) : deadline_(deadline) {}

  std::expected<std::optional<std::string>, std::string> get(std::string_view origin) override {
    const std::string account(origin);
    Call call;
    gchar* token = nullptr;
    bool timed_out = false;
    {
      Deadline d(call.cancellable, deadline_);
      // The attributes are name and value pairs closed by the null. The same two must be given in
      // set, get and remove, or a stored token isn't found again.
      token = secret_password_lookup_sync(schema(), call.cancellable, &call.error, "service", kSessionService.data(), "account",
                                          account.c_str(), nullptr);
      timed_out = d.fired();
    }
    // A null token alone isn't a failure: without an error it means nothing is stored. A token
    // that came together with a timeout is freed here and not returned.
    if (call.error || timed_out) {
      if (token) secret_password_free(token);
      return std::unexpected(call.failure(timed_out));
    }
    if (!token) return std::optional<std::string>();
    std::string out(token);
    secret_password_free(token);
    return std::optional<std::string>(std::move(out));
  }

  std::expected<void, std::string> set(std::string_view origin, std::string_view token) override {
    const std::string account(origin), secret(token), label = "Halvane Cloud session (" + account + ")";
    Call call;
    bool ok = false, timed_out = false;
    {
      Deadline d(call.cancellable, deadline_);
      // An item with the same attributes is updated in place, so there stays one token per origin.
      // The label is only what a keyring program displays; lookups don't use it.
      ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(), call.cancellable, &call.error,
                                      "service", kSessionService.data(), "account", account.c_str(), nullptr);
      timed_out = d.fired();
    }
    // After a timeout the token may or may not have been stored, so a caller can't take this
    // failure to mean that the old one is still there.
    if (!ok || timed_out) return std::unexpected(call.failure(timed_out));
    return {};
  }

  std::expected<void, std::string> remove(std::string_view origin) override {
    const std::string account(origin);
    Call call;
    bool timed_out = false;
    {
      Deadline d(call.cancellable, deadline_);
      // FALSE without an error: nothing was stored.
      (void)secret_password_clear_sync(schema(), call.cancellable, &call.error, "service", kSessionService.data(), "account",
                                       account.c_str(), nullptr);
      timed_out = d.fired();
    }
    if (call.error || timed_out) return std::unexpected(call.failure(timed_out));
    return {};
  }

 private:
  std::chrono::milliseconds deadline_;
};

}  // namespace

std::expected<std::shared_ptr<SessionStore>, std::string> open_system_session_store(std::chrono::milliseconds deadline) {
  // Without a bus address the open fails at once, before any thread or D-Bus call is started.
  if (!g_getenv("DBUS_SESSION_BUS_ADDRESS")) return std::unexpected("no session bus");
  Call call;
  SecretService* service = nullptr;
  bool timed_out = false;
  {
    Deadline d(call.cancellable, deadline);
    // Opening a session here makes a service that is absent or hanging show itself now, so the
    // caller can choose another store before a token is at stake.
    service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, call.cancellable, &call.error);
    timed_out = d.fired();
  }
  if (!service || timed_out) {
    if (service) g_object_unref(service);
    return std::unexpected(call.failure(timed_out));
  }
  // The reference only proved that the service answers. The store's own calls name no service and
  // let libsecret find it.
  g_object_unref(service);
  return std::make_shared<SystemSessionStore>(deadline);
}

}  // namespace ovist_desktop::cloud

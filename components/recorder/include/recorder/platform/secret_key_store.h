// Password items of the user's Secret Service (real) or of memory (tests), found by their schema
// and attributes: the key that protects the library's cloud token, and the credential store's
// entries.
#pragma once

#include <chrono>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace ovist_recorder::platform {

// The attributes that name one item; the label is what the user's keyring shows.
// The schema name keeps families of items apart. Attribute texts must be valid UTF-8.
struct SecretItem {
  std::map<std::string, std::string> attributes;
  std::string label;
  std::string schema = "org.halvane.Recorder.LibraryKey";
};

struct SecretStoreError {
  enum class Kind { unavailable, failed };
  Kind kind = Kind::failed;
  std::string message;
};

// Any thread; calls block, each within the store's deadline.
class SecretKeyStore {
 public:
  virtual ~SecretKeyStore() = default;
  // The item's secret text; nothing when no item matches.
  virtual std::expected<std::optional<std::string>, SecretStoreError> lookup(const SecretItem& item) = 0;
  // Creates or replaces the item.
  virtual std::expected<void, SecretStoreError> store(const SecretItem& item, std::string_view secret) = 0;
  // Removes the items that match; none matching is success.
  virtual std::expected<void, SecretStoreError> remove(const SecretItem& item) = 0;
  // Whether a Secret Service answers: opens a session with it. Touches no item.
  virtual std::expected<void, SecretStoreError> connect() = 0;
};

// The Secret Service over D-Bus (libsecret). `unavailable` when there is no session bus or no
// service answers within `deadline`.
std::shared_ptr<SecretKeyStore> secret_service_store(std::chrono::milliseconds deadline = std::chrono::seconds(5));

}  // namespace ovist_recorder::platform

// The in-memory twin of the Secret Service, for tests and benchmarks.
#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "recorder/platform/secret_key_store.h"

namespace ovist_recorder::platform {

// The twin: items in memory, switchable to "unavailable". Refuses misuse a real keyring would
// not catch: an empty label or secret, or no attributes.
class MemorySecretKeyStore final : public SecretKeyStore {
 public:
  std::expected<std::optional<std::string>, SecretStoreError> lookup(const SecretItem& item) override;
  std::expected<void, SecretStoreError> store(const SecretItem& item, std::string_view secret) override;
  std::expected<void, SecretStoreError> remove(const SecretItem& item) override;
  std::expected<void, SecretStoreError> connect() override;

  void set_available(bool available);
  // After `count` more successful stores, every store fails (a keyring that stops accepting).
  void fail_stores_after(std::size_t count);
  // Forgets every item (a user clearing the keyring).
  void clear();
  std::size_t size() const;

 private:
  using Key = std::pair<std::string, std::map<std::string, std::string>>;
  // Mutable so that the const size() can lock it. The methods below hold it for their whole body
  // and don't call each other, since a std::mutex locked twice by one thread would not work.
  mutable std::mutex m_;
  bool available_ = true;
  // Empty means stores are not limited. Once fail_stores_after() has set a count, a later call can
  // replace it, but nothing here makes it empty again.
  std::optional<std::size_t> stores_left_;
  // The key is the schema with the whole attribute map, so a lookup with a subset of an item's
  // attributes finds nothing. The label is checked by store() but not kept.
  std::map<Key, std::string> items_;
};

namespace memory_secret_key_store_detail {

inline std::unexpected<SecretStoreError> unavailable() {
  return std::unexpected(SecretStoreError{SecretStoreError::Kind::unavailable, "no secret service is available"});
}

inline std::unexpected<SecretStoreError> no_attributes() {
  return std::unexpected(SecretStoreError{SecretStoreError::Kind::failed, "no attributes"});
}

}  // namespace memory_secret_key_store_detail

inline std::expected<std::optional<std::string>, SecretStoreError> MemorySecretKeyStore::lookup(const SecretItem& item) {
  std::lock_guard lk(m_);
  // Availability comes before the check of the item, so an item without attributes still reports
  // "unavailable" while the service is switched off.
  if (!available_) return memory_secret_key_store_detail::unavailable();
  if (item.attributes.empty()) return memory_secret_key_store_detail::no_attributes();
  auto it = items_.find(Key{item.schema, item.attributes});
  // A missing item is a success that holds no value, which callers can tell from a failed lookup.
  if (it == items_.end()) return std::optional<std::string>();
  return std::optional<std::string>(it->second);
}

inline std::expected<void, SecretStoreError> MemorySecretKeyStore::store(const SecretItem& item, std::string_view secret) {
  std::lock_guard lk(m_);
  if (!available_) return memory_secret_key_store_detail::unavailable();
  if (item.attributes.empty() || item.label.empty() || secret.empty())
    return std::unexpected(SecretStoreError{SecretStoreError::Kind::failed, "an item needs attributes, a label and a secret"});
  // After fail_stores_after(2), two stores take the count from 2 to 1 to 0 and the third is
  // refused. Stores refused above for misuse return before this point and leave the count as it
  // was.
  if (stores_left_) {
    if (*stores_left_ == 0)
      return std::unexpected(SecretStoreError{SecretStoreError::Kind::failed, "the keyring refused the item"});
    --*stores_left_;
  }
  // Storing under an existing key replaces its secret, so size() stays the same, yet the store
  // still counts against the limit.
  items_[Key{item.schema, item.attributes}] = std::string(secret);
  return {};
}

inline std::expected<void, SecretStoreError> MemorySecretKeyStore::remove(const SecretItem& item) {
  std::lock_guard lk(m_);
  if (!available_) return memory_secret_key_store_detail::unavailable();
  if (item.attributes.empty()) return memory_secret_key_store_detail::no_attributes();
  // Erasing a key that is not there does nothing, so removing an item twice succeeds both times.
  items_.erase(Key{item.schema, item.attributes});
  return {};
}

inline std::expected<void, SecretStoreError> MemorySecretKeyStore::connect() {
  std::lock_guard lk(m_);
  if (!available_) return memory_secret_key_store_detail::unavailable();
  return {};
}

inline void MemorySecretKeyStore::set_available(bool available) {
  std::lock_guard lk(m_);
  available_ = available;
}

inline void MemorySecretKeyStore::fail_stores_after(std::size_t count) {
  std::lock_guard lk(m_);
  stores_left_ = count;
}

// Only the items go: the availability and the count of stores left stay as they were set.
inline void MemorySecretKeyStore::clear() {
  std::lock_guard lk(m_);
  items_.clear();
}

inline std::size_t MemorySecretKeyStore::size() const {
  std::lock_guard lk(m_);
  return items_.size();
}

}  // namespace ovist_recorder::platform

// The in-memory twin of the Secret Service.
#include "recorder/platform/secret_key_store.h"

namespace ovist_recorder::platform {
namespace {

std::unexpected<SecretStoreError> unavailable() {
  return std::unexpected(SecretStoreError{SecretStoreError::Kind::unavailable, "no secret service is available"});
}

std::unexpected<SecretStoreError> no_attributes() {
  return std::unexpected(SecretStoreError{SecretStoreError::Kind::failed, "no attributes"});
}

}  // namespace

std::expected<std::optional<std::string>, SecretStoreError> MemorySecretKeyStore::lookup(const SecretItem& item) {
  std::lock_guard lk(m_);
  if (!available_) return unavailable();
  if (item.attributes.empty()) return no_attributes();
  auto it = items_.find(Key{item.schema, item.attributes});
  if (it == items_.end()) return std::optional<std::string>();
  return std::optional<std::string>(it->second);
}

std::expected<void, SecretStoreError> MemorySecretKeyStore::store(const SecretItem& item, std::string_view secret) {
  std::lock_guard lk(m_);
  if (!available_) return unavailable();
  if (item.attributes.empty() || item.label.empty() || secret.empty())
    return std::unexpected(SecretStoreError{SecretStoreError::Kind::failed, "an item needs attributes, a label and a secret"});
  if (stores_left_) {
    if (*stores_left_ == 0)
      return std::unexpected(SecretStoreError{SecretStoreError::Kind::failed, "the keyring refused the item"});
    --*stores_left_;
  }
  items_[Key{item.schema, item.attributes}] = std::string(secret);
  return {};
}

std::expected<void, SecretStoreError> MemorySecretKeyStore::remove(const SecretItem& item) {
  std::lock_guard lk(m_);
  if (!available_) return unavailable();
  if (item.attributes.empty()) return no_attributes();
  items_.erase(Key{item.schema, item.attributes});
  return {};
}

std::expected<void, SecretStoreError> MemorySecretKeyStore::connect() {
  std::lock_guard lk(m_);
  if (!available_) return unavailable();
  return {};
}

void MemorySecretKeyStore::set_available(bool available) {
  std::lock_guard lk(m_);
  available_ = available;
}

void MemorySecretKeyStore::fail_stores_after(std::size_t count) {
  std::lock_guard lk(m_);
  stores_left_ = count;
}

void MemorySecretKeyStore::clear() {
  std::lock_guard lk(m_);
  items_.clear();
}

std::size_t MemorySecretKeyStore::size() const {
  std::lock_guard lk(m_);
  return items_.size();
}

}  // namespace ovist_recorder::platform

// The in-memory twin of the Secret Service.
#include "recorder/platform/secret_key_store.h"

namespace ovist_recorder::platform {
namespace {

std::unexpected<SecretStoreError> unavailable() {
  return std::unexpected(SecretStoreError{SecretStoreError::Kind::unavailable, "no secret service is available"});
}

}  // namespace

std::expected<std::optional<std::string>, SecretStoreError> MemorySecretKeyStore::lookup(const SecretItem& item) {
  std::lock_guard lk(m_);
  if (!available_) return unavailable();
  if (item.attributes.empty()) return std::unexpected(SecretStoreError{SecretStoreError::Kind::failed, "no attributes"});
  auto it = items_.find(item.attributes);
  if (it == items_.end()) return std::optional<std::string>();
  return std::optional<std::string>(it->second);
}

std::expected<void, SecretStoreError> MemorySecretKeyStore::store(const SecretItem& item, std::string_view secret) {
  std::lock_guard lk(m_);
  if (!available_) return unavailable();
  if (item.attributes.empty() || item.label.empty() || secret.empty())
    return std::unexpected(SecretStoreError{SecretStoreError::Kind::failed, "an item needs attributes, a label and a secret"});
  items_[item.attributes] = std::string(secret);
  return {};
}

void MemorySecretKeyStore::set_available(bool available) {
  std::lock_guard lk(m_);
  available_ = available;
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

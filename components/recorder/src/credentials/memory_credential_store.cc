// The memory store: values kept whole under one lock for the life of the recorder.
#include "recorder/credentials/credential_store.h"

namespace ovist_recorder::credential_store {

CredentialResult<std::optional<std::string>> MemoryCredentialStore::get(std::string_view name) {
  std::lock_guard lk(m_);
  auto it = values_.find(name);
  if (it == values_.end()) return std::optional<std::string>();
  return std::optional<std::string>(it->second);
}

CredentialResult<void> MemoryCredentialStore::set(std::string_view name, std::string_view value) {
  std::lock_guard lk(m_);
  values_.insert_or_assign(std::string(name), std::string(value));
  return {};
}

CredentialResult<void> MemoryCredentialStore::remove(std::string_view name) {
  std::lock_guard lk(m_);
  if (auto it = values_.find(name); it != values_.end()) values_.erase(it);
  return {};
}

}  // namespace ovist_recorder::credential_store

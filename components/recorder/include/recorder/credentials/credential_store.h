// Named secret texts kept for the Corvane account link: the store interface, its one error type,
// and the memory store that stands in when the system offers no credential store.
#pragma once

#include <expected>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace ovist_recorder::credential_store {

// A failed store operation, carrying the credential store's own text.
struct CredentialError {
  std::string detail;

  // The store's own refusals, before any keyring call.
  static CredentialError empty_entry_name();
  static CredentialError entry_name_not_text();
  static CredentialError service_not_text();

  // "the credential store failed: {detail}"
  std::string message() const;
  friend bool operator==(const CredentialError&, const CredentialError&) = default;
};

template <class T>
using CredentialResult = std::expected<T, CredentialError>;

// Shared by the account link and its tasks; any thread. The operations may block: call them
// from the blocking pool.
class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  // The value under `name`; nothing when none is stored.
  virtual CredentialResult<std::optional<std::string>> get(std::string_view name) = 0;
  // Replaces whatever `name` held.
  virtual CredentialResult<void> set(std::string_view name, std::string_view value) = 0;
  // Removing a name that holds nothing succeeds.
  virtual CredentialResult<void> remove(std::string_view name) = 0;
};

// Values kept whole in memory until the recorder stops; never fails. Any thread.
class MemoryCredentialStore final : public CredentialStore {
 public:
  CredentialResult<std::optional<std::string>> get(std::string_view name) override;
  CredentialResult<void> set(std::string_view name, std::string_view value) override;
  CredentialResult<void> remove(std::string_view name) override;

 private:
  std::mutex m_;
  std::map<std::string, std::string, std::less<>> values_;
};

}  // namespace ovist_recorder::credential_store

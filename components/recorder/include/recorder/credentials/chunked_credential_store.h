// Secrets of any length in the user's Secret Service, each kept as numbered pieces of at most
// 1000 characters plus a count: for a name N, the entry N holds the count in decimal and the
// entries N#0, N#1, ... the pieces. An entry is addressed by the store's service name and its
// entry name. The count is written last and read first, so a half-written or half-deleted
// secret reads as nothing stored, never as a shortened one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "recorder/credentials/credential_store.h"
#include "recorder/platform/secret_key_store.h"

namespace ovist_recorder::credential_store {

// Characters (Unicode scalar values) in one piece.
inline constexpr std::size_t kPieceChars = 1000;
// A delete walks at most this many piece entries: only a damaged count asks for more.
inline constexpr std::uint64_t kMaxPieceWalk = 4096;

// No state besides the service name; the keyring holds everything. Any thread; operations on
// one name must not overlap (the account link runs them under its own lock).
class ChunkedCredentialStore final : public CredentialStore {
 public:
  ChunkedCredentialStore(std::string service, std::shared_ptr<platform::SecretKeyStore> keyring)
      : service_(std::move(service)), keyring_(std::move(keyring)) {}

  CredentialResult<std::optional<std::string>> get(std::string_view name) override;
  CredentialResult<void> set(std::string_view name, std::string_view value) override;
  CredentialResult<void> remove(std::string_view name) override;

  const std::string& service() const { return service_; }
  platform::SecretKeyStore& keyring() const { return *keyring_; }

 private:
  std::string service_;
  std::shared_ptr<platform::SecretKeyStore> keyring_;
};

// One entry of the keyring, found by the service name and the entry name.
struct Entry {
  platform::SecretItem item;
};

// The store under `service`, or the keyring's text when no Secret Service answers. Touches no
// entry.
CredentialResult<std::shared_ptr<ChunkedCredentialStore>> open(std::string service,
                                                               std::shared_ptr<platform::SecretKeyStore> keyring);

// Entry-level steps. A missing entry is never a failure: it reads as nothing and deletes as done.
CredentialResult<Entry> open_entry(const ChunkedCredentialStore& store, std::string_view name);
CredentialResult<std::optional<std::string>> read_entry(const ChunkedCredentialStore& store, std::string_view name);
CredentialResult<void> write_entry(const ChunkedCredentialStore& store, std::string_view name, std::string_view text);
CredentialResult<void> delete_entry(const ChunkedCredentialStore& store, std::string_view name);
// The count held by entry `name`; nothing when the entry is missing or its text is not a count.
CredentialResult<std::optional<std::uint64_t>> read_count(const ChunkedCredentialStore& store, std::string_view name);

// The three operations of the piece scheme, behind get, set and remove.
CredentialResult<std::optional<std::string>> read_chunked(const ChunkedCredentialStore& store, std::string_view name);
CredentialResult<void> write_chunked(const ChunkedCredentialStore& store, std::string_view name, std::string_view secret);
CredentialResult<void> delete_chunked(const ChunkedCredentialStore& store, std::string_view name);

// Decimal digits after at most one "+", within 64 bits; nothing for anything else.
std::optional<std::uint64_t> parse_count(std::string_view text);
// `secret` cut from the start into pieces of kPieceChars characters, the last one shorter; no
// piece for the empty secret. A byte that starts no well-formed sequence counts as one character.
std::vector<std::string> cut_pieces(std::string_view secret);
// "{name}#{index}"
std::string piece_name(std::string_view name, std::uint64_t index);

}  // namespace ovist_recorder::credential_store

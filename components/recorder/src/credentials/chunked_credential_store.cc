// The piece scheme over the Secret Service: each entry is one password item with the attributes
// `service` and `entry`, under a schema of its own so it never meets the library's key item.
#include "recorder/credentials/chunked_credential_store.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "protocol/text/utf8.h"

namespace ovist_recorder::credential_store {
namespace {

// Stores a secret as numbered pieces plus one entry, under the plain name, that holds their count.
// The count decides what exists: reading starts from it, writing puts it down last, and deleting
// takes it away last. Whatever the caller asks for ends in open_entry, which checks the name and
// builds the keyring item, so a count and its pieces are found again by the same attributes.
// Keyring failures are turned into CredentialError and passed up unchanged from there.
constexpr const char* kSchema = "org.halvane.Recorder.Credential";

CredentialError from_keyring(const platform::SecretStoreError& e) { return {e.message}; }

}  // namespace

// Takes decimal digits with at most one leading plus: "+12" gives 12, while an empty text, a lone
// "+", "-1" and "1 2" give nullopt.
std::optional<std::uint64_t> parse_count(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t n = 0;
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before the multiplication, which would wrap silently. With n at 1844674407370955161 a
    // digit 5 still fits, reaching the largest 64-bit value; a digit 6 lowers the bound to
    // 1844674407370955160 and is refused.
    if (n > (kMax - digit) / 10) return std::nullopt;
    n = n * 10 + digit;
  }
  return n;
}

// Counts characters, not bytes, so a cut falls between two UTF-8 characters. A secret of exactly
// kPieceChars characters gives one piece, one character more gives two, and an empty secret gives
// none.
std::vector<std::string> cut_pieces(std::string_view secret) {
  std::vector<std::string> pieces;
  std::size_t start = 0, at = 0, chars = 0;
  while (at < secret.size()) {
    const auto scalar = ovist_protocol::text::scalar_at(secret, at);
    // A length of zero still moves on by one byte, or the loop would never end.
    at += scalar.length == 0 ? 1 : scalar.length;
    if (++chars == kPieceChars) {
      pieces.emplace_back(secret.substr(start, at - start));
      start = at;
      chars = 0;
    }
  }
  if (start < secret.size()) pieces.emplace_back(secret.substr(start));
  return pieces;
}

std::string piece_name(std::string_view name, std::uint64_t index) { return fmt::format("{}#{}", name, index); }

// Connects at once, so a keyring that doesn't answer fails here and not at the first read or
// write.
CredentialResult<std::shared_ptr<ChunkedCredentialStore>> open(std::string service,
                                                               std::shared_ptr<platform::SecretKeyStore> keyring) {
  if (!ovist_protocol::text::valid_utf8(service)) return std::unexpected(CredentialError::service_not_text());
  if (auto answered = keyring->connect(); !answered) return std::unexpected(from_keyring(answered.error()));
  return std::make_shared<ChunkedCredentialStore>(std::move(service), std::move(keyring));
}

// Only describes the item and doesn't touch the keyring. Lookup, store and remove all use this
// description, so a change to the attributes would make earlier entries unreachable.
CredentialResult<Entry> open_entry(const ChunkedCredentialStore& store, std::string_view name) {
  if (name.empty()) return std::unexpected(CredentialError::empty_entry_name());
  if (!ovist_protocol::text::valid_utf8(name)) return std::unexpected(CredentialError::entry_name_not_text());
  Entry entry;
  entry.item.attributes = {{"service", store.service()}, {"entry", std::string(name)}};
  entry.item.label = fmt::format("Halvane credential {}", name);
  entry.item.schema = kSchema;
  return entry;
}

CredentialResult<std::optional<std::string>> read_entry(const ChunkedCredentialStore& store, std::string_view name) {
  auto entry = open_entry(store, name);
  if (!entry) return std::unexpected(std::move(entry.error()));
  auto found = store.keyring().lookup(entry->item);
  if (!found) return std::unexpected(from_keyring(found.error()));
  return std::move(*found);
}

CredentialResult<void> write_entry(const ChunkedCredentialStore& store, std::string_view name, std::string_view text) {
  auto entry = open_entry(store, name);
  if (!entry) return std::unexpected(std::move(entry.error()));
  if (auto stored = store.keyring().store(entry->item, text); !stored) return std::unexpected(from_keyring(stored.error()));
  return {};
}

CredentialResult<void> delete_entry(const ChunkedCredentialStore& store, std::string_view name) {
  auto entry = open_entry(store, name);
  if (!entry) return std::unexpected(std::move(entry.error()));
  if (auto removed = store.keyring().remove(entry->item); !removed) return std::unexpected(from_keyring(removed.error()));
  return {};
}

// Text that is no valid count gives the same empty result as a missing entry, so such a name reads
// as nothing stored.
CredentialResult<std::optional<std::uint64_t>> read_count(const ChunkedCredentialStore& store, std::string_view name) {
  auto text = read_entry(store, name);
  if (!text) return std::unexpected(std::move(text.error()));
  if (!*text) return std::optional<std::uint64_t>();
  return parse_count(**text);
}

CredentialResult<std::optional<std::string>> read_chunked(const ChunkedCredentialStore& store, std::string_view name) {
  auto count = read_count(store, name);
  if (!count) return std::unexpected(std::move(count.error()));
  // No count means no secret, but a count of 0 skips the loop and returns an empty string, which
  // is how a stored empty secret comes back.
  if (!*count) return std::optional<std::string>();
  std::string secret;
  for (std::uint64_t i = 0; i < **count; ++i) {
    auto piece = read_entry(store, piece_name(name, i));
    if (!piece) return std::unexpected(std::move(piece.error()));
    if (!*piece) return std::optional<std::string>();  // never a shortened secret
    secret += **piece;
  }
  return std::optional<std::string>(std::move(secret));
}

CredentialResult<void> write_chunked(const ChunkedCredentialStore& store, std::string_view name, std::string_view secret) {
  // Clears the former value first, its count included. If a later write fails, the name reads as
  // absent and never as a mix of old and new pieces.
  if (auto cleared = delete_chunked(store, name); !cleared) return cleared;
  const auto pieces = cut_pieces(secret);
  for (std::size_t i = 0; i < pieces.size(); ++i)
    if (auto written = write_entry(store, piece_name(name, i), pieces[i]); !written) return written;
  // Last: until the count exists the name reads as nothing stored.
  return write_entry(store, name, fmt::format("{}", pieces.size()));
}

CredentialResult<void> delete_chunked(const ChunkedCredentialStore& store, std::string_view name) {
  auto count = read_count(store, name);
  if (!count) return std::unexpected(std::move(count.error()));
  if (*count) {
    // The count comes from stored text and may be as large as 64 bits allow, so kMaxPieceWalk
    // bounds the number of removals.
    const auto walk = std::min(**count, kMaxPieceWalk);
    for (std::uint64_t i = 0; i < walk; ++i)
      if (auto removed = delete_entry(store, piece_name(name, i)); !removed) return removed;
  }
  // Last, so a removal that stopped halfway still has the count to walk by next time. It also runs
  // when no count was read, which clears text that isn't a number.
  return delete_entry(store, name);
}

CredentialResult<std::optional<std::string>> ChunkedCredentialStore::get(std::string_view name) {
  return read_chunked(*this, name);
}

CredentialResult<void> ChunkedCredentialStore::set(std::string_view name, std::string_view value) {
  return write_chunked(*this, name, value);
}

CredentialResult<void> ChunkedCredentialStore::remove(std::string_view name) { return delete_chunked(*this, name); }

}  // namespace ovist_recorder::credential_store

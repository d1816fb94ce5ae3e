// Protecting the cloud token at rest. The key is found lazily and kept for the run, so only the
// first use may wait for the Secret Service (within its deadline).
#include "token_protection.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <fmt/format.h>

#include "runtime/files/private_file.h"
#include "runtime/files/safe_write.h"
#include "runtime/log.h"
#include "library/log_target.h"

namespace ovist_recorder::library {
namespace {

// Seals a named secret into prefixed text and opens it again, with a key from one of two sources.
// protect asks service_key first and falls back to file_key, and the prefix it writes records
// which one was used. unprotect picks the source by that prefix and does not create a key, since a
// new one could not open an old value. Both sources keep a found key in a member, so later calls
// skip the lookup. Those members have no lock, so calls on one object must not overlap.
constexpr std::string_view kServicePrefix = "ss1:";
// Has to stay as long as kServicePrefix: unprotect cuts that prefix's length off both forms.
constexpr std::string_view kFilePrefix = "kf1:";
// 12 bytes is OpenSSL's default nonce length for GCM, which is why neither seal nor open_sealed
// sets one. Changing it would also make values already stored unreadable.
constexpr std::size_t kNonceBytes = 12;
constexpr std::size_t kTagBytes = 16;
constexpr const char* kKeyFile = "library.key";
constexpr const char* kKeyLabel = "Halvane library key";

using Key = TokenProtection::Key;

std::string base64(std::string_view bytes) {
  // Four characters for every started group of three bytes: a 32-byte key gives 4 * (34 / 3) = 44.
  // EVP_EncodeBlock also writes a closing zero, which lands on the string's own terminator.
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::optional<std::string> unbase64(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out(3 * text.size() / 4, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return std::nullopt;
  // EVP_DecodeBlock counts padding as decoded bytes. The 44 characters of a 32-byte key end in one
  // "=" and return 33; without taking the pad off, key_from would refuse the key for its length.
  std::size_t pad = 0;
  if (!text.empty() && text.back() == '=') ++pad;
  if (text.size() > 1 && text[text.size() - 2] == '=') ++pad;
  out.resize(static_cast<std::size_t>(n) - pad);
  return out;
}

std::optional<Key> key_from(std::string_view bytes) {
  if (bytes.size() != Key{}.size()) return std::nullopt;
  Key k{};
  std::copy(bytes.begin(), bytes.end(), k.begin());
  return k;
}

std::optional<Key> random_key() {
  Key k{};
  if (RAND_bytes(k.data(), static_cast<int>(k.size())) != 1) return std::nullopt;
  return k;
}

// The view points into `k`, so the key must outlive it.
std::string_view as_text(const Key& k) { return {reinterpret_cast<const char*>(k.data()), k.size()}; }

std::optional<std::string> seal(const Key& key, std::string_view aad, std::string_view plain) {
  unsigned char nonce[kNonceBytes];
  // Each call needs a new nonce: under GCM, two values sealed with the same key and nonce give
  // away how they relate and let tags be forged. It is stored in front of the ciphertext because
  // open_sealed needs it.
  if (RAND_bytes(nonce, sizeof nonce) != 1) return std::nullopt;
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  if (!ctx) return std::nullopt;
  std::string out(reinterpret_cast<const char*>(nonce), sizeof nonce);
  // A 40-byte secret takes 12 + 40 + 16 = 68 bytes.
  out.resize(kNonceBytes + plain.size() + kTagBytes);
  auto* cipher = reinterpret_cast<unsigned char*>(out.data()) + kNonceBytes;
  int len = 0;
  int total = 0;
  if (EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce) != 1) return std::nullopt;
  // A null output pointer feeds the bytes in as associated data, which must happen before the
  // plaintext. They are covered by the tag but not stored, so open_sealed has to be given the same
  // name.
  if (EVP_EncryptUpdate(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(aad.data()),
                        static_cast<int>(aad.size())) != 1)
    return std::nullopt;
  if (EVP_EncryptUpdate(ctx.get(), cipher, &len, reinterpret_cast<const unsigned char*>(plain.data()),
                        static_cast<int>(plain.size())) != 1)
    return std::nullopt;
  total = len;
  if (EVP_EncryptFinal_ex(ctx.get(), cipher + total, &len) != 1) return std::nullopt;
  total += len;
  // The tag exists once EVP_EncryptFinal_ex has run, and it goes right behind the ciphertext.
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagBytes, cipher + total) != 1) return std::nullopt;
  return out;
}

std::optional<std::string> open_sealed(const Key& key, std::string_view aad, std::string_view sealed) {
  // Keeps the subtraction below from wrapping around. Exactly 28 bytes is allowed and stands for
  // an empty secret.
  if (sealed.size() < kNonceBytes + kTagBytes) return std::nullopt;
  const auto* nonce = reinterpret_cast<const unsigned char*>(sealed.data());
  const auto* cipher = nonce + kNonceBytes;
  const std::size_t cipher_len = sealed.size() - kNonceBytes - kTagBytes;
  std::string tag(sealed.substr(kNonceBytes + cipher_len));
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  if (!ctx) return std::nullopt;
  std::string plain(cipher_len, '\0');
  int len = 0;
  if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce) != 1) return std::nullopt;
  if (EVP_DecryptUpdate(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(aad.data()),
                        static_cast<int>(aad.size())) != 1)
    return std::nullopt;
  if (EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()), &len, cipher,
                        static_cast<int>(cipher_len)) != 1)
    return std::nullopt;
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagBytes, tag.data()) != 1) return std::nullopt;
  int fin = 0;
  // This is where the tag is compared. The bytes in `plain` are unverified until it succeeds, so a
  // wrong key, another name or an altered value returns nothing rather than garbage.
  if (EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()) + len, &fin) != 1)
    return std::nullopt;
  return plain;
}

// Lookup and store must use the same attributes, or a stored key would not be found again.
platform::SecretItem item_for(const ovist_protocol::DeviceId& device) {
  return {{{"purpose", "library-key"}, {"device", device.to_string()}}, kKeyLabel};
}

}  // namespace

// Touches neither the disk nor the key store. `keys` may be null, which leaves just the key file;
// `ops` is dereferenced by file_key and must be set.
TokenProtection::TokenProtection(std::filesystem::path data_dir, std::shared_ptr<platform::SecretKeyStore> keys,
                                 std::shared_ptr<files::FileOps> ops)
    : data_dir_(std::move(data_dir)), keys_(std::move(keys)), ops_(std::move(ops)) {}

std::optional<Key> TokenProtection::service_key(const std::optional<ovist_protocol::DeviceId>& device, bool create) {
  if (service_key_) return service_key_;
  if (!keys_ || !device) return std::nullopt;
  const auto item = item_for(*device);
  auto found = keys_->lookup(item);
  // A failed lookup is not remembered, so the next call asks again.
  if (!found) {
    OVIST_LOG_DEBUG(kTarget, "secret service did not answer", {"err", found.error().message});
    return std::nullopt;
  }
  // An item that does not decode to 32 bytes yields no key, and is not replaced either; protect
  // then turns to the key file.
  if (*found) {
    auto bytes = unbase64(**found);
    if (bytes) service_key_ = key_from(*bytes);
    return service_key_;
  }
  if (!create) return std::nullopt;
  auto fresh = random_key();
  if (!fresh) return std::nullopt;
  if (auto stored = keys_->store(item, base64(as_text(*fresh))); !stored) {
    OVIST_LOG_DEBUG(kTarget, "secret service did not keep the library key", {"err", stored.error().message});
    return std::nullopt;
  }
  // Remembered after the store has succeeded. A key held just in memory would be gone with the
  // process, and so would everything sealed with it.
  service_key_ = fresh;
  return service_key_;
}

// Has three outcomes: a key, an error, or an empty optional when the file does not exist and
// `create` is false. With `create` true a success therefore holds a key, which protect relies on
// when it dereferences twice.
LibraryResult<std::optional<Key>> TokenProtection::file_key(bool create) {
  if (file_key_) return file_key_;
  const auto path = data_dir_ / kKeyFile;
  const auto damaged = [] { return LibraryError::unstorable("the library key file is damaged"); };
  // The second round is for a file that appears between the read and the create: create_file
  // reports false, and the next read picks up that key instead of overwriting it.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto bytes = files::read_private_file(*ops_, path, {.max_bytes = 1024, .allowed_mode = 0600});
    if (bytes) {
      // The file holds the 32 raw bytes, not base64 as in the Secret Service. Any other length is
      // reported as damage, and the file is left in place.
      file_key_ = key_from(*bytes);
      if (!file_key_) return std::unexpected(damaged());
      return file_key_;
    }
    // A missing file is the one case that may lead to a new key. Any other read error stops here,
    // as an existing key may still be needed for stored values.
    if (bytes.error().kind != files::IoError::Kind::not_found)
      return std::unexpected(LibraryError::unstorable(fmt::format("cannot read the library key: {}", bytes.error().message)));
    if (!create) return std::optional<Key>();
    auto fresh = random_key();
    if (!fresh) return std::unexpected(LibraryError::unstorable("no random bytes for the library key"));
    // Whole and named on the disk before the first token is sealed with it: the sealed token is
    // stored synced next, and a key file a power cut took back would leave it unreadable.
    auto created = files::create_file(*ops_, path, as_text(*fresh), 0600);
    // A failure leaves no file, or a whole one, never a short one.
    if (!created)
      return std::unexpected(
          LibraryError::unstorable(fmt::format("cannot write the library key: {}", created.error().message)));
    if (!*created) continue;  // made meanwhile: read it
    file_key_ = fresh;
    return file_key_;
  }
  return std::unexpected(damaged());
}

LibraryResult<std::string> TokenProtection::protect(const std::optional<ovist_protocol::DeviceId>& device,
                                                    std::string_view name, std::string_view plain) {
  const auto fail = [] { return std::unexpected(LibraryError::unstorable("the cloud token cannot be protected")); };
  if (auto key = service_key(device, true)) {
    auto sealed = seal(*key, name, plain);
    // A sealing failure ends the call; the file key is a fallback for a missing service key, not
    // for this.
    if (!sealed) return fail();
    return std::string(kServicePrefix) + base64(*sealed);
  }
  auto key = file_key(true);
  if (!key) return std::unexpected(std::move(key.error()));
  auto sealed = seal(**key, name, plain);
  if (!sealed) return fail();
  return std::string(kFilePrefix) + base64(*sealed);
}

TokenProtection::Read TokenProtection::unprotect(const std::optional<ovist_protocol::DeviceId>& device,
                                                 std::string_view name, std::string_view stored) {
  const bool by_service = stored.starts_with(kServicePrefix);
  const bool by_file = stored.starts_with(kFilePrefix);
  // Text with neither prefix is handed back unchanged and flagged as clear.
  if (!by_service && !by_file) return {std::string(stored), true};
  std::optional<Key> key;
  if (by_service) {
    key = service_key(device, false);
  } else if (auto k = file_key(false); k) {
    // An error from file_key and a missing file end alike: no key, so no plain text.
    key = *k;
  }
  std::optional<std::string> plain;
  if (key) {
    // `name` must be the one given to protect; a value moved under another name does not open.
    if (auto sealed = unbase64(stored.substr(kServicePrefix.size()))) plain = open_sealed(*key, name, *sealed);
  }
  if (!plain) OVIST_LOG_WARN(kTarget, "cannot read the protected cloud token; link this PC again");
  return {std::move(plain), false};
}

}  // namespace ovist_recorder::library

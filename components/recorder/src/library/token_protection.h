// Protection of secrets the library stores in `meta` (the cloud token): AES-256-GCM with a
// 32-byte key kept in the Secret Service ("ss1:") or, when none answers, in the 0600 file
// `library.key` of the data directory ("kf1:"); the stored text is the prefix and base64 of
// nonce, ciphertext and tag, with the meta key as associated data. Worker thread only.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/id.h"
#include "runtime/files/file_ops.h"
#include "recorder/library/error.h"
#include "recorder/platform/secret_key_store.h"

namespace ovist_recorder {
namespace files = ovist_runtime::files;
}  // namespace ovist_recorder

namespace ovist_recorder::library {

class TokenProtection {
 public:
  TokenProtection(std::filesystem::path data_dir, std::shared_ptr<platform::SecretKeyStore> keys,
                  std::shared_ptr<files::FileOps> ops);

  // The protected stored form of `plain`; `Unstorable` when no key can be had.
  LibraryResult<std::string> protect(const std::optional<ovist_protocol::DeviceId>& device, std::string_view name,
                                     std::string_view plain);

  struct Read {
    std::optional<std::string> plain;  // nothing: the key is gone or does not open the value
    bool was_clear = false;            // the stored value was not protected
  };
  Read unprotect(const std::optional<ovist_protocol::DeviceId>& device, std::string_view name,
                 std::string_view stored);

  using Key = std::array<std::uint8_t, 32>;

 private:
  std::optional<Key> service_key(const std::optional<ovist_protocol::DeviceId>& device, bool create);
  LibraryResult<std::optional<Key>> file_key(bool create);

  std::filesystem::path data_dir_;
  std::shared_ptr<platform::SecretKeyStore> keys_;
  std::shared_ptr<files::FileOps> ops_;
  std::optional<Key> service_key_;
  std::optional<Key> file_key_;
};

}  // namespace ovist_recorder::library

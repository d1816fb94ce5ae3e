// Minisign signatures, the form release feeds sign update packages in: the public key and the
// signature each arrive as the base64 text of a minisign file. Ed25519 over the package itself
// ("Ed") or over its BLAKE2b-512 digest ("ED"), and the trusted comment under the global
// signature; checked with OpenSSL. Pure; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace ovist_desktop::updater {

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

// The base64 text of a minisign public key file: an untrusted comment line, then the key line.
std::expected<PublicKey, std::string> read_public_key(std::string_view base64_text);

// Checks `message` against the base64 text of a minisign signature file, and the trusted
// comment against the global signature; the trusted comment once both hold.
std::expected<std::string, std::string> verify(std::string_view message, std::string_view signature_base64, const PublicKey& key);

// A key id as minisign prints it: sixteen upper-case hexadecimal digits, last byte first.
std::string key_id_text(const std::array<std::uint8_t, 8>& id);

}  // namespace ovist_desktop::updater

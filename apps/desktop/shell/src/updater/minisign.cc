// Minisign files read line by line; the signatures checked with OpenSSL's Ed25519, the prehash
// with its BLAKE2b-512.
#include "updater/minisign.h"

#include <openssl/evp.h>

#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "framework/base64.h"

namespace ovist_desktop::updater {

namespace {

// Decides whether an update package was signed by the holder of the update key. `read_public_key`
// decodes the key file into an id and raw key bytes, and `verify` decodes the signature file and
// compares it with that key. Both split the decoded text with `lines_of` and check line counts and
// byte lengths before copying from fixed offsets. `verify` makes two Ed25519 checks, one over the
// package or its digest and one over the signature joined with the trusted comment, and returns
// the comment only when both pass.
constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

// The lines are views into `text`, which must outlive them. A final line feed adds no empty line,
// so "a\nb\n" and "a\nb" both give two, and the exact counts the callers demand hold either way. A
// carriage return at a line's end is dropped.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    const auto lf = text.find('\n');
    std::string_view line = text.substr(0, lf);
    if (line.ends_with('\r')) line.remove_suffix(1);
    out.push_back(line);
    if (lf == std::string_view::npos) break;
    text.remove_prefix(lf + 1);
  }
  return out;
}

std::string key_error(std::string_view detail) { return fmt::format("the update key isn't a minisign public key: {}", detail); }
std::string signature_error(std::string_view detail) { return fmt::format("the update's signature isn't a minisign signature: {}", detail); }

struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

bool ed25519_valid(const PublicKey& key, std::string_view message, std::string_view signature) {
  std::unique_ptr<EVP_PKEY, PkeyFree> pkey(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.key.data(), key.key.size()));
  std::unique_ptr<EVP_MD_CTX, CtxFree> ctx(EVP_MD_CTX_new());
  // The digest argument is null because Ed25519 does its own hashing. A failure inside OpenSSL
  // counts as an invalid signature.
  if (!pkey || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  // Only 1 means a match; a mismatch and an error both give other values.
  return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                          reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

std::optional<std::string> blake2b512(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_blake2b512(), nullptr) != 1) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(digest), size);
}

}  // namespace

std::string key_id_text(const std::array<std::uint8_t, 8>& id) {
  std::string out;
  // Bytes 01 02 03 04 05 06 07 08 come out as "0807060504030201".
  for (auto it = id.rbegin(); it != id.rend(); ++it) out += fmt::format("{:02X}", *it);
  return out;
}

std::expected<PublicKey, std::string> read_public_key(std::string_view base64_text) {
  auto file = framework::from_base64(base64_text);
  if (!file) return std::unexpected(key_error("it isn't base64"));
  const auto lines = lines_of(*file);
  if (lines.size() != 2 || !lines[0].starts_with(kUntrusted)) return std::unexpected(key_error("it isn't a comment line and a key line"));
  auto raw = framework::from_base64(lines[1]);
  // 42 bytes are a 2-byte algorithm, an 8-byte key id and a 32-byte key, which is where the
  // offsets 2 and 10 below come from. The exact length keeps both copies within `raw`.
  if (!raw || raw->size() != 42) return std::unexpected(key_error("the key line isn't 42 bytes of base64"));
  if (raw->compare(0, 2, "Ed") != 0) return std::unexpected(key_error("it isn't an Ed25519 key"));
  PublicKey key;
  std::memcpy(key.key_id.data(), raw->data() + 2, 8);
  std::memcpy(key.key.data(), raw->data() + 10, 32);
  return key;
}

std::expected<std::string, std::string> verify(std::string_view message, std::string_view signature_base64, const PublicKey& key) {
  auto file = framework::from_base64(signature_base64);
  if (!file) return std::unexpected(signature_error("it isn't base64"));
  const auto lines = lines_of(*file);
  if (lines.size() != 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted))
    return std::unexpected(signature_error("it isn't two comment lines each followed by a signature"));
  auto signature = framework::from_base64(lines[1]);
  // 74 bytes are a 2-byte algorithm, an 8-byte key id and a 64-byte signature.
  if (!signature || signature->size() != 74) return std::unexpected(signature_error("the signature line isn't 74 bytes of base64"));
  auto global = framework::from_base64(lines[3]);
  if (!global || global->size() != 64) return std::unexpected(signature_error("the global signature isn't 64 bytes of base64"));
  const std::string_view algorithm = std::string_view(*signature).substr(0, 2);
  // Case matters: "Ed" signs the message itself, "ED" its BLAKE2b-512 digest.
  if (algorithm != "Ed" && algorithm != "ED") return std::unexpected(signature_error("it isn't an Ed25519 signature"));
  std::array<std::uint8_t, 8> id{};
  std::memcpy(id.data(), signature->data() + 2, 8);
  // Comparing ids first lets the error name both keys. A matching id proves nothing by itself; the
  // signature checks below do that.
  if (id != key.key_id)
    return std::unexpected(fmt::format("the update is signed with key {}, not with the update key {}", key_id_text(id), key_id_text(key.key_id)));
  const std::string_view sig = std::string_view(*signature).substr(10, 64);

  std::optional<std::string> digest;
  // The digest is computed inside the condition and only for "ED". For "Ed" it stays empty, and
  // the check below falls back to the message.
  if (algorithm == "ED" && !(digest = blake2b512(message))) return std::unexpected(std::string("couldn't hash the update package"));
  if (!ed25519_valid(key, digest ? std::string_view(*digest) : message, sig))
    return std::unexpected(std::string("the update's signature doesn't match the package"));
  // The trusted comment is signed together with the signature.
  const std::string_view comment = lines[2].substr(kTrusted.size());
  // The global signature covers the 64 raw signature bytes followed by the comment without its
  // "trusted comment: " prefix, so a comment taken from another signature file fails here.
  if (!ed25519_valid(key, std::string(sig) + std::string(comment), *global))
    return std::unexpected(std::string("the update's trusted comment isn't signed by the update key"));
  // Copied because `comment` is a view into `file`, which ends with this call.
  return std::string(comment);
}

}  // namespace ovist_desktop::updater

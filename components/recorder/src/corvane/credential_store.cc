// Choosing the account link's credential store at daemon start.
#include "recorder/corvane/credential_store.h"

#include <fmt/format.h>

#include "protocol/text/utf8.h"
#include "recorder/credentials/chunked_credential_store.h"
#include "runtime/log.h"

namespace ovist_recorder::corvane {
namespace {

constexpr const char* kTarget = "ovist_recorder::corvane";

}  // namespace

std::string credential_service(const std::filesystem::path& data_dir) {
  return fmt::format("{}:{}", kCredentialIdentifier, ovist_protocol::text::lossy_utf8(data_dir.native()));
}

std::shared_ptr<credential_store::CredentialStore> credential_store(const std::filesystem::path& data_dir,
                                                                    std::shared_ptr<platform::SecretKeyStore> keyring) {
  auto opened = credential_store::open(credential_service(data_dir), std::move(keyring));
  if (opened) return std::move(*opened);
  OVIST_LOG_WARN(kTarget, "no credential store; Corvane sign-ins last until the recorder stops",
                 {"err", opened.error().detail});
  return std::make_shared<credential_store::MemoryCredentialStore>();
}

}  // namespace ovist_recorder::corvane

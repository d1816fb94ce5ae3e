// The credential store of the Corvane account link, opened once at daemon start for one data
// directory: the Secret Service when one answers, else memory for the life of the recorder.
// There is no file fallback: a sign-in is never written to disk in the clear.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "recorder/credentials/credential_store.h"
#include "recorder/platform/secret_key_store.h"

namespace ovist_recorder::corvane {

// Part of every stored entry's address: never change it, or stored sign-ins are lost.
inline constexpr std::string_view kCredentialIdentifier = "org.halvane.recorder.corvane-sign-in";

// "{identifier}:{data dir}", bytes of the path that are no UTF-8 shown as U+FFFD, so recorders
// with different data directories keep apart.
std::string credential_service(const std::filesystem::path& data_dir);

// The chunked store over `keyring` for `data_dir`; when it cannot be opened, logs WARN "no
// credential store; Corvane sign-ins last until the recorder stops" with `err` and returns an
// empty memory store. Blocks for at most the keyring's deadline.
std::shared_ptr<credential_store::CredentialStore> credential_store(const std::filesystem::path& data_dir,
                                                                    std::shared_ptr<platform::SecretKeyStore> keyring);

}  // namespace ovist_recorder::corvane

// The texts of the credential store's error.
#include <fmt/format.h>

#include "recorder/credentials/credential_store.h"

namespace ovist_recorder::credential_store {

// Puts one common lead before an error's detail, and builds the three fixed errors with which the
// piece store turns down a bad name before it asks the keyring anything.
std::string CredentialError::message() const { return fmt::format("the credential store failed: {}", detail); }

CredentialError CredentialError::empty_entry_name() { return {"an entry needs a name"}; }

CredentialError CredentialError::entry_name_not_text() { return {"an entry name must be UTF-8 text"}; }

CredentialError CredentialError::service_not_text() { return {"a service name must be UTF-8 text"}; }

}  // namespace ovist_recorder::credential_store

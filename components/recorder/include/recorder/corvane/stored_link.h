// The Corvane account link's two entries in the credential store: "integration", the last
// settings the cloud delivered, and "link", the signed-in link. Every operation runs on the
// blocking pool; the account link runs them one at a time under its gate.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "corvane/token.h"
#include "protocol/api/corvane_integration.h"
#include "protocol/json.h"
#include "protocol/settings/corvane_id.h"
#include "protocol/status/corvane_link.h"
#include "recorder/credentials/credential_store.h"
#include "runtime/blocking.h"
#include "runtime/task.h"

namespace ovist_recorder::corvane {

namespace json = ovist_protocol::json;

inline constexpr std::string_view kLogTarget = "ovist_recorder::corvane";
inline constexpr std::string_view kIntegrationEntry = "integration";
inline constexpr std::string_view kLinkEntry = "link";

// The signed-in link, written with every member (none as null).
struct StoredLink {
  ovist_protocol::status::LinkPlatform platform = ovist_protocol::status::LinkPlatform::steam;
  // The profile's name as the Corvane ID check gave it.
  std::optional<ovist_protocol::settings::CorvaneId> corvane_id;
  // The Steam ID that came with the ticket.
  std::optional<std::string> platform_account;
  ovist_corvane::CorvaneToken token;

  static constexpr std::string_view kJsonName = "StoredLink";
  static constexpr auto fields() {
    using S = StoredLink;
    return json::fields(json::field("platform", &S::platform), json::field("corvaneId", &S::corvane_id),
                        json::field("platformAccount", &S::platform_account), json::field("token", &S::token));
  }
  bool operator==(const StoredLink&) const = default;
};

// What the start-up load found; an entry that cannot be read counts as none.
struct LoadedEntries {
  std::optional<ovist_protocol::api::CorvaneIntegration> integration;
  std::optional<StoredLink> link;
  bool operator==(const LoadedEntries&) const = default;
};

// One entry read as T (StoredLink or CorvaneIntegration), blocking. A store failure logs WARN
// "can't read the Corvane entry", an unreadable value WARN "unreadable Corvane entry", both with
// `key` and `err` (the member and the kind of fault, never a value); either gives none.
template <class T>
std::optional<T> load_entry(credential_store::CredentialStore& store, std::string_view name);

// "integration", then "link", on the pool; a job that cannot run gives no entries.
ovist_runtime::Task<LoadedEntries> load_entries(ovist_runtime::BlockingPool& pool,
                                                std::shared_ptr<credential_store::CredentialStore> store);

// The outcome of a write: the store's text ("the credential store failed: {}") or the text of a
// pool job that could not run.
using StoreResult = std::expected<void, std::string>;

namespace stored_link {
ovist_runtime::Task<StoreResult> save(ovist_runtime::BlockingPool& pool,
                                      std::shared_ptr<credential_store::CredentialStore> store, StoredLink link);
// Removing an absent link succeeds.
ovist_runtime::Task<StoreResult> remove(ovist_runtime::BlockingPool& pool,
                                        std::shared_ptr<credential_store::CredentialStore> store);
}  // namespace stored_link

// Writes "integration"; for `disabled` removes "link" first, and writes nothing when that fails.
ovist_runtime::Task<StoreResult> save_integration(ovist_runtime::BlockingPool& pool,
                                                  std::shared_ptr<credential_store::CredentialStore> store,
                                                  ovist_protocol::api::CorvaneIntegration integration);

}  // namespace ovist_recorder::corvane

namespace ovist_protocol::json {
extern template struct RecordCodec<ovist_recorder::corvane::StoredLink>;
}  // namespace ovist_protocol::json

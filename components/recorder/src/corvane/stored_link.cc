// The stored entries of the account link; the codec of StoredLink is instantiated here.
#include "recorder/corvane/stored_link.h"

#include "protocol/json/fault_shape.h"
#include "runtime/log.h"

namespace ovist_protocol::json {
// Keeps the account link and the integration setting as JSON text in two entries of the credential
// store. Loading reads both in one pool job and treats an entry it can't read or decode as absent,
// so the caller goes on without it. Saving and removing hand a failure back as text instead. The
// coroutines run their store calls on the blocking pool and join the job before they return, so
// calls awaited one after another reach the store in that order.
template struct RecordCodec<ovist_recorder::corvane::StoredLink>;
}  // namespace ovist_protocol::json

namespace ovist_recorder::corvane {
namespace {

using credential_store::CredentialStore;
using ovist_runtime::Task;

// A pool job's outcome as a store result.
StoreResult joined_result(std::expected<StoreResult, ovist_runtime::JoinError> joined) {
  // A job that never delivered its result and a store that refused both end as plain text, so
  // callers handle one kind of failure.
  if (!joined) return std::unexpected(joined.error().message());
  return std::move(*joined);
}

StoreResult text_of(credential_store::CredentialResult<void> done) {
  if (!done) return std::unexpected(done.error().message());
  return {};
}

}  // namespace

// Three cases give nullopt: the store failed, nothing is stored, or the text doesn't decode. Only
// the first and last are logged, since an absent entry is normal.
template <class T>
std::optional<T> load_entry(CredentialStore& store, std::string_view name) {
  auto value = store.get(name);
  if (!value) {
    OVIST_LOG_WARN(kLogTarget, "can't read the Corvane entry", {"key", name}, {"err", value.error().message()});
    return std::nullopt;
  }
  // The outer value says the read worked; the inner optional says whether anything is stored under
  // the name.
  if (!*value) return std::nullopt;
  auto read = json::from_json<T>(**value);
  if (!read) {
    OVIST_LOG_WARN(kLogTarget, "unreadable Corvane entry", {"key", name},
                   {"err", json::fault_shape(**value, read.error())});
    return std::nullopt;
  }
  return std::move(*read);
}

// The template's body is visible only here, so each type that other code loads needs its
// instantiation in this place or the link step fails.
template std::optional<StoredLink> load_entry<StoredLink>(CredentialStore&, std::string_view);
template std::optional<ovist_protocol::api::CorvaneIntegration> load_entry<ovist_protocol::api::CorvaneIntegration>(
    CredentialStore&, std::string_view);

Task<LoadedEntries> load_entries(ovist_runtime::BlockingPool& pool, std::shared_ptr<CredentialStore> store) {
  auto handle = pool.spawn([store = std::move(store)] {
    LoadedEntries loaded;
    loaded.integration = load_entry<ovist_protocol::api::CorvaneIntegration>(*store, kIntegrationEntry);
    loaded.link = load_entry<StoredLink>(*store, kLinkEntry);
    return loaded;
  });
  auto joined = co_await handle.join();
  // A job that didn't complete counts as nothing stored: both entries come back empty.
  if (!joined) co_return LoadedEntries{};
  co_return std::move(*joined);
}

namespace stored_link {

// The jobs are named locals and joined here: GCC 12 destroys temporaries inside a co_await
// expression twice.
Task<StoreResult> save(ovist_runtime::BlockingPool& pool, std::shared_ptr<CredentialStore> store, StoredLink link) {
  // The link is turned into text here, before the job goes to the pool, so the job owns all it
  // uses.
  auto job = [store = std::move(store), text = json::to_json(link)] { return text_of(store->set(kLinkEntry, text)); };
  auto handle = pool.spawn(std::move(job));
  auto joined = co_await handle.join();
  co_return joined_result(std::move(joined));
}

Task<StoreResult> remove(ovist_runtime::BlockingPool& pool, std::shared_ptr<CredentialStore> store) {
  auto job = [store = std::move(store)] { return text_of(store->remove(kLinkEntry)); };
  auto handle = pool.spawn(std::move(job));
  auto joined = co_await handle.join();
  co_return joined_result(std::move(joined));
}

}  // namespace stored_link

Task<StoreResult> save_integration(ovist_runtime::BlockingPool& pool, std::shared_ptr<CredentialStore> store,
                                   ovist_protocol::api::CorvaneIntegration integration) {
  const bool disabled = integration.is<ovist_protocol::api::CorvaneIntegration::Disabled>();
  auto job = [store = std::move(store), disabled, text = json::to_json(integration)] {
    // The link goes before the setting is written. If its removal fails, the job stops there and
    // the integration entry keeps its former value.
    if (disabled) {
      if (auto removed = store->remove(kLinkEntry); !removed) return text_of(std::move(removed));
    }
    return text_of(store->set(kIntegrationEntry, text));
  };
  auto handle = pool.spawn(std::move(job));
  auto joined = co_await handle.join();
  co_return joined_result(std::move(joined));
}

}  // namespace ovist_recorder::corvane

// The account sync's routes: this PC's settings mirror, the diagnostics report, the account's
// settings (404 until stored), the catalog feed from pages the test queues, and the device's log
// object as an upload target. Faults and holds come from the routes' usual `fault()`.
#include <fmt/format.h>

#include <deque>

#include "protocol/json.h"
#include "protocol/settings/pc_settings_mirror.h"
#include "stand_in_impl.h"

namespace ovist_recorder::testing {

namespace json = ovist_protocol::json;
namespace ps = ovist_protocol::settings;
namespace cat = ovist_protocol::catalog;

namespace stand_in {

// Keeps what the sync routes receive and what they serve in one state with its own mutex, apart
// from the lock the uploads use. add_sync_routes creates the state and must run before the
// accessors at the end, which go through `sync` unchecked. Devices' reports pile up in order of
// arrival for a test to read, the account's settings are a single value that both sides can
// replace, and feed pages go from the test to the client, each served once.
struct SyncState {
  mutable std::mutex m;
  std::optional<ps::AccountSettings> account;
  std::vector<ps::PcSettings> pc_reports;
  std::vector<std::string> diagnostics;
  std::deque<cat::CatalogFeed> pages;
};

}  // namespace stand_in

namespace {

StandInResponse unreadable(std::string_view what, std::string_view error) {
  return StandInResponse::api_error(400, "badRequest", fmt::format("the body is no {}: {}", what, error));
}

// The feed position the client asks from. A missing, unreadable or too large number counts as 0,
// the start; "12abc" reads as 12, since stoull stops at the first other character.
std::uint64_t after_of(const SeenRequest& r) {
  const auto it = r.query.find("after");
  if (it == r.query.end()) return 0;
  try {
    return std::stoull(it->second);
  } catch (...) {
    return 0;
  }
}

}  // namespace

void CloudStandIn::Impl::add_sync_routes() {
  sync = std::make_shared<stand_in::SyncState>();
  // The handlers hold a plain pointer; `sync` owns the state and must not be replaced while they
  // can run.
  auto* state = sync.get();

  builtin("PUT", "/v1/devices/me/settings", [this, state](const SeenRequest& r) {
    auto settings = json::from_json<ps::PcSettings>(r.body);
    if (!settings) return unreadable("PcSettings", settings.error().display());
    ps::PcSettingsMirror mirror;
    mirror.device_id = *bearer_device(r);
    mirror.settings = *settings;
    // A fixed time, so the answer depends on the device and its settings alone.
    mirror.reported_at = ovist_protocol::UnixMillis{1'700'000'000'000};
    std::lock_guard lock(state->m);
    // The mirror took its copy above, so the report can be moved into the list.
    state->pc_reports.push_back(std::move(*settings));
    return StandInResponse::json(200, json::to_json(mirror));
  });

  builtin("PUT", "/v1/devices/me/diagnostics", [state](const SeenRequest& r) {
    std::lock_guard lock(state->m);
    // Kept as the raw text, without parsing, so a test sees exactly what was sent.
    state->diagnostics.push_back(r.body);
    return StandInResponse::empty(204);
  });

  builtin("GET", "/v1/account/settings", [state](const SeenRequest&) {
    std::lock_guard lock(state->m);
    if (!state->account) return StandInResponse::api_error(404, "notFound", "the account has no settings yet");
    return StandInResponse::json(200, json::to_json(*state->account));
  });

  builtin("PUT", "/v1/account/settings", [state](const SeenRequest& r) {
    auto settings = json::from_json<ps::AccountSettings>(r.body);
    if (!settings) return unreadable("AccountSettings", settings.error().display());
    std::lock_guard lock(state->m);
    // Replaces the settings whole; nothing of the earlier ones is merged in.
    state->account = *settings;
    return StandInResponse::json(200, json::to_json(*settings));
  });

  builtin("GET", "/v1/sync/feed", [state](const SeenRequest& r) {
    std::lock_guard lock(state->m);
    // With no page queued, the client gets its own position back: `after=42` is answered with 42
    // and no entries, so it stays where it was.
    if (state->pages.empty()) return StandInResponse::json(200, json::to_json(cat::CatalogFeed{{}, after_of(r), false}));
    // The oldest page goes out whatever `after` says, and is gone once taken; a client that asks
    // again gets the next one.
    auto page = std::move(state->pages.front());
    state->pages.pop_front();
    return StandInResponse::json(200, json::to_json(page));
  });

  // The log's uploads land in the Impl's `objects`, not in this state.
  add_upload_target_routes(std::string(kLogTarget));
}

// Passing nullopt takes the settings away, and the GET route answers 404 again.
void CloudStandIn::set_account_settings(std::optional<ps::AccountSettings> settings) {
  std::lock_guard lock(impl_->sync->m);
  impl_->sync->account = std::move(settings);
}

std::optional<ps::AccountSettings> CloudStandIn::account_settings() const {
  std::lock_guard lock(impl_->sync->m);
  return impl_->sync->account;
}

std::vector<ps::PcSettings> CloudStandIn::pc_settings_reports() const {
  std::lock_guard lock(impl_->sync->m);
  return impl_->sync->pc_reports;
}

std::vector<std::string> CloudStandIn::diagnostics_reports() const {
  std::lock_guard lock(impl_->sync->m);
  return impl_->sync->diagnostics;
}

void CloudStandIn::add_feed_page(cat::CatalogFeed page) {
  std::lock_guard lock(impl_->sync->m);
  impl_->sync->pages.push_back(std::move(page));
}

void CloudStandIn::clear_feed_pages() {
  std::lock_guard lock(impl_->sync->m);
  impl_->sync->pages.clear();
}

}  // namespace ovist_recorder::testing

// The change push. The client is taken once, so one push speaks to one link throughout.
#include "recorder/cloud/sync/push.h"

#include <algorithm>

#include "protocol/catalog/catalog_feed.h"
#include "recorder/cloud/client/cloud_client.h"
#include "recorder/library/changes.h"
#include "recorder/commands/command_errors.h"
#include "runtime/log.h"
#include "cloud/log_target.h"

namespace ovist_recorder::cloud {

namespace {

namespace cat = ovist_protocol::catalog;
using ovist_protocol::api::CommandError;

}  // namespace

ovist_runtime::Task<std::expected<void, CommandError>> push_changes(std::shared_ptr<CloudHandle> cloud) {
  auto client = cloud_client(*cloud);
  if (!client) co_return std::expected<void, CommandError>();
  auto held = co_await cloud->push_lock().acquire();
  const auto lib = cloud->library();
  for (;;) {
    auto page = co_await library::changes::page(lib, kPushPage);
    if (!page) co_return std::unexpected(commands::errors::from_library(page.error()));
    if (page->rows == 0) break;
    for (const auto seq : page->unreadable)
      OVIST_LOG_WARN(kTarget, "skipping an unreadable catalog change", {"seq", seq});

    std::uint64_t through = page->last_seq;
    if (!page->changes.empty()) {
      const cat::CatalogPush body{std::move(page->changes)};
      auto ack = co_await client::post_json<cat::CatalogAck>(*client, client::api_url(*client, "/sync/changes"), body);
      if (!ack) co_return std::unexpected(CommandError::unavailable(ack.error().display()));
      through = std::min(ack->applied_through, page->last_seq);
    }
    if (through >= page->first_seq) {
      auto trimmed = co_await library::changes::trim(lib, static_cast<std::int64_t>(through));
      if (!trimmed) co_return std::unexpected(commands::errors::from_library(trimmed.error()));
    }
    if (page->rows < kPushPage || through < page->first_seq) break;
  }
  cloud->set_last_synced_at(ovist_protocol::now_ms());
  co_return std::expected<void, CommandError>();
}

}  // namespace ovist_recorder::cloud

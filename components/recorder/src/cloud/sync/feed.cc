// The feed pull. One client (URL and token) serves the whole pull; the lock is held from before
// the cursor is read until the last page's position is stored.
#include "recorder/cloud/sync/feed.h"

#include <fmt/format.h>

#include <charconv>

#include "protocol/catalog/catalog_feed.h"
#include "recorder/cloud/client/cloud_client.h"
#include "recorder/commands/command_errors.h"

namespace ovist_recorder::cloud::connector {
namespace {

namespace api = ovist_protocol::api;
namespace cat = ovist_protocol::catalog;
using api::CommandError;

CommandError shutting_down() { return CommandError::unavailable(std::string(api::kShuttingDown)); }

// Hands one page to the orchestrator and waits until it is applied.
ovist_runtime::Task<SyncOutcome> apply_page(const orchestrator::OrchestratorHandle& orchestrator,
                                            std::vector<cat::FeedChange> changes) {
  auto slot = ovist_runtime::oneshot::channel<std::expected<void, CommandError>>();
  auto tx = std::move(slot.first);
  auto rx = std::move(slot.second);
  orchestrator::OrchestratorMessage message{orchestrator::messages::ApplyFeed{std::move(changes), std::move(tx)}};
  auto sent = co_await orchestrator.sender().send(std::move(message));
  if (!sent) co_return std::unexpected(shutting_down());
  auto answer = co_await rx.recv();
  if (!answer) co_return std::unexpected(shutting_down());
  co_return std::move(*answer);
}

}  // namespace

std::uint64_t feed_position(std::optional<std::string_view> stored) {
  if (!stored) return 0;
  std::string_view digits = *stored;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return 0;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || end != digits.data() + digits.size()) return 0;
  return value;
}

ovist_runtime::Task<SyncOutcome> pull_feed(std::shared_ptr<CloudHandle> cloud,
                                           orchestrator::OrchestratorHandle orchestrator) {
  auto client = require_client(*cloud);
  if (!client) co_return std::unexpected(std::move(client.error()));
  auto held = co_await cloud->push_lock().acquire();
  const auto lib = cloud->library();
  std::string key(kFeedCursor);
  auto stored = co_await lib.meta(std::move(key));
  if (!stored) co_return std::unexpected(commands::errors::from_library(stored.error()));
  std::uint64_t position = feed_position(*stored);
  std::size_t pages = 0;

  for (;;) {
    const auto path = fmt::format("/sync/feed?after={}&limit={}", position, kFeedPage);
    auto request = client::api_request(*client, "GET", client::api_url(*client, path));
    auto answered = co_await client::exchange(*client, std::move(request));
    if (!answered) co_return std::unexpected(CommandError::unavailable(answered.error().display()));
    auto page = client::read_body<cat::CatalogFeed>(*answered);
    if (!page) co_return std::unexpected(CommandError::unavailable(page.error().display()));
    if (!page->changes.empty()) {
      auto applied = co_await apply_page(orchestrator, std::move(page->changes));
      if (!applied) co_return applied;
    }
    // The position is stored as the cloud gives it, but the pull goes on only while it grows: a
    // cursor that stays or goes back is no progress, and a cloud that sent such cursors back and
    // forth would otherwise keep the pull going for ever.
    const bool moved = page->cursor > position;
    position = page->cursor;
    std::string cursor_key(kFeedCursor);
    std::optional<std::string> text = fmt::format("{}", position);
    auto kept = co_await lib.set_meta(std::move(cursor_key), std::move(text));
    if (!kept) co_return std::unexpected(commands::errors::from_library(kept.error()));
    // A page that says more without moving on would be asked for again and again.
    if (!page->more || !moved) break;
    // The rest waits for the next pull, from the position stored.
    if (++pages == kFeedPagesPerPull) break;
  }
  cloud->set_last_synced_at(ovist_protocol::now_ms());
  co_return SyncOutcome();
}

}  // namespace ovist_recorder::cloud::connector

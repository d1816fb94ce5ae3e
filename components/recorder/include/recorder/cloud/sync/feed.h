// Bringing the account's catalog feed to this PC: the changes after the stored position
// (`cloud_feed_cursor`), page by page, each page applied by the orchestrator before its position
// is stored. Holds the push lock for the whole pull, so pulls and pushes never overlap. Any task.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "recorder/cloud/sync/settings_sync.h"

namespace ovist_recorder::cloud::connector {

inline constexpr std::string_view kFeedCursor = "cloud_feed_cursor";
// Changes asked for in one request.
inline constexpr std::uint32_t kFeedPage = 500;
// Pages one pull asks for at most, so that a feed that always says there is more, with a cursor
// that creeps on, ends the pull: the next goes on from where this one stopped.
inline constexpr std::size_t kFeedPagesPerPull = 200;

// The stored text as a feed position: decimal digits of an unsigned 64-bit number after at most
// one "+"; anything else (none, empty, a sign alone, "-", other characters, too large) is 0.
std::uint64_t feed_position(std::optional<std::string_view> stored);

// GET "/sync/feed?after={}&limit=500" until a page says no more, then the last sync time. A page
// that says more but leaves the position where it was ends the pull once stored. Unlinked:
// unavailable "this PC is not linked" before the lock. A stopped orchestrator: unavailable "the
// recorder is shutting down"; a failed page keeps the position.
ovist_runtime::Task<SyncOutcome> pull_feed(std::shared_ptr<CloudHandle> cloud,
                                           orchestrator::OrchestratorHandle orchestrator);

}  // namespace ovist_recorder::cloud::connector

// The account's fullscreen-games setting shared between the orchestrator (which replaces it when
// the settings change) and the games watcher (which reads it on every poll). Any thread.
#pragma once

#include <memory>
#include <mutex>
#include <shared_mutex>

#include "protocol/settings/fullscreen_games.h"

namespace ovist_recorder::fullscreen {

class SharedFullscreenGames {
 public:
  explicit SharedFullscreenGames(ovist_protocol::settings::FullscreenGames games) : games_(std::move(games)) {}
  ovist_protocol::settings::FullscreenGames get() const {
    std::shared_lock lk(m_);
    return games_;
  }
  void set(ovist_protocol::settings::FullscreenGames games) {
    std::unique_lock lk(m_);
    games_ = std::move(games);
  }

 private:
  mutable std::shared_mutex m_;
  ovist_protocol::settings::FullscreenGames games_;
};

// A copy of the setting behind its shared lock; the daemon start keeps it.
inline std::shared_ptr<SharedFullscreenGames> share(ovist_protocol::settings::FullscreenGames games) {
  return std::make_shared<SharedFullscreenGames>(std::move(games));
}

}  // namespace ovist_recorder::fullscreen

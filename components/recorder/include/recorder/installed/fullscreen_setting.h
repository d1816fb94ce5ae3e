// The account's fullscreen-games setting as one shared value: game polling reads it, the keeper
// of the added-games lists replaces it when the account settings change. Any thread.
#pragma once

#include <mutex>
#include <shared_mutex>

#include "protocol/settings/fullscreen_games.h"

namespace ovist_recorder::installed {

class SharedFullscreen {
 public:
  explicit SharedFullscreen(ovist_protocol::settings::FullscreenGames value) : value_(std::move(value)) {}
  ovist_protocol::settings::FullscreenGames get() const {
    std::shared_lock lock(m_);
    return value_;
  }

 private:
  friend void set_fullscreen_settings(SharedFullscreen&, ovist_protocol::settings::FullscreenGames);
  mutable std::shared_mutex m_;
  ovist_protocol::settings::FullscreenGames value_;  // m_
};

inline void set_fullscreen_settings(SharedFullscreen& shared, ovist_protocol::settings::FullscreenGames value) {
  std::unique_lock lock(shared.m_);
  shared.value_ = std::move(value);
}

}  // namespace ovist_recorder::installed

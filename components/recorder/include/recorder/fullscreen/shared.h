// The account's fullscreen-games setting shared with the games watcher: the daemon start keeps
// what share() returns. Any thread.
#pragma once

#include <memory>

#include "recorder/installed/fullscreen_setting.h"

namespace ovist_recorder::fullscreen {

// A copy of the setting behind its shared lock.
inline std::shared_ptr<installed::SharedFullscreen> share(ovist_protocol::settings::FullscreenGames games) {
  return std::make_shared<installed::SharedFullscreen>(std::move(games));
}

}  // namespace ovist_recorder::fullscreen

// The shared record of the games on this PC: the last scanned (or stored) list and the user's two
// lists, added programs and programs picked up as fullscreen games. One per recorder run, shared
// by the daemon, the orchestrator and the local API; each list behind its own lock, any thread.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "protocol/games/installed_game.h"
#include "protocol/games/resolved.h"
#include "protocol/status/daemon_event.h"
#include "recorder/library/library.h"
#include "runtime/broadcast.h"

namespace ovist_recorder::installed {

using ovist_protocol::games::InstalledGame;
using ovist_protocol::games::Resolved;

class State {
 public:
  using EventSender = ovist_runtime::broadcast::Sender<ovist_protocol::status::DaemonEvent>;

  // Empty lists and no scanned list.
  static std::shared_ptr<State> create(library::Library lib, EventSender events);

  const library::Library& library() const { return lib_; }
  EventSender events() const { return events_; }

  // Scanned, then added, then fullscreen entries; a later entry whose game id is already listed
  // is left out. Each list is locked only while it is copied.
  std::vector<Resolved> combined() const;
  std::vector<InstalledGame> installed() const;
  // The combined list, or none while nothing was scanned or stored.
  std::optional<std::vector<InstalledGame>> cached() const;
  // Whether a launcher scan is running.
  bool is_scanning() const { return false; }

  // Replaces the scanned list; true when it differs from the previous one (icon files compared
  // by path components) or there was none.
  bool set_installed(std::vector<Resolved> list);
  // Replaces the user's two lists.
  void set_added(std::vector<Resolved> added, std::vector<Resolved> fullscreen);

  std::vector<Resolved> added() const;
  std::vector<Resolved> fullscreen() const;
  // Runs f(list) on the fullscreen list under its lock and returns what f returns.
  template <class F>
  auto edit_fullscreen(F f) {
    std::lock_guard lock(fullscreen_m_);
    return f(fullscreen_);
  }

 private:
  State(library::Library lib, EventSender events) : lib_(std::move(lib)), events_(std::move(events)) {}

  library::Library lib_;
  EventSender events_;
  mutable std::mutex scanned_m_;
  std::optional<std::vector<Resolved>> scanned_;  // scanned_m_
  mutable std::mutex added_m_;
  std::vector<Resolved> added_;  // added_m_
  mutable std::mutex fullscreen_m_;
  std::vector<Resolved> fullscreen_;  // fullscreen_m_
};

namespace added {
// Stores both user lists (`added_games`, then `fullscreen_games`) as JSON; a failed store is
// logged ("cannot remember added games" with `err` and `key`) and the other key still written.
// Then publishes `installedGamesChanged` with the combined list.
ovist_runtime::Task<void> remember(std::shared_ptr<State> state);
}  // namespace added

}  // namespace ovist_recorder::installed

// The shared record of the games on this PC: the last scanned (or stored) list, the scans of the
// launcher sources that fill it, the user's two lists (added programs and programs picked up as
// fullscreen games) and the executable lookup built from them. One per recorder run, shared by
// the daemon, the orchestrator and the local API; each list behind its own lock, any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "events/pack/catalog.h"
#include "protocol/games/installed_game.h"
#include "protocol/games/resolved.h"
#include "protocol/status/daemon_event.h"
#include "recorder/installed/scan_source.h"
#include "recorder/library/library.h"
#include "runtime/blocking.h"
#include "runtime/broadcast.h"
#include "runtime/semaphore.h"

namespace ovist_recorder::installed {

using ovist_protocol::games::InstalledGame;
using ovist_protocol::games::Resolved;

// One running or finished scan of one source, shared by its thread and the state.
class ScanSlot {
 public:
  bool done() const { return done_.load(std::memory_order_acquire); }
  void finish() { done_.store(true, std::memory_order_release); }
  void append(Resolved r) {
    std::lock_guard lock(m_);
    found_.push_back(std::move(r));
  }
  std::vector<Resolved> found() const {
    std::lock_guard lock(m_);
    return found_;
  }

 private:
  std::atomic<bool> done_{false};
  mutable std::mutex m_;
  std::vector<Resolved> found_;  // m_
};
using Slots = std::vector<std::shared_ptr<ScanSlot>>;

// The known game that owns an executable.
struct ExeOwner {
  std::string game;
  std::string name;
  bool operator==(const ExeOwner&) const = default;
};

class State {
 public:
  using EventSender = ovist_runtime::broadcast::Sender<ovist_protocol::status::DaemonEvent>;

  struct Init {
    std::vector<std::shared_ptr<const ScanSource>> sources;
    // How long a scan is awaited before partial results are listed.
    std::chrono::milliseconds deadline{8000};
    ovist_events::pack::GameCatalog catalog;
    std::shared_ptr<const ProgramProbe> probe;
    std::filesystem::path icons_dir;
    // Where the lists are gathered, sorted, stored as text and read back (`off_runtime`); on the
    // calling task when none.
    ovist_runtime::BlockingPool* blocking = nullptr;
  };

  // Empty lists and no scanned list; with a default `Init`, no sources.
  static std::shared_ptr<State> create(library::Library lib, EventSender events, Init init);

  const library::Library& library() const { return lib_; }
  EventSender events() const { return events_; }
  const Init& config() const { return init_; }
  // Runs f() on the blocking pool of `Init`, else here: a list of hundreds of thousands of games
  // takes seconds to sort, write or read, which the runtime's threads owe the recorder's start and
  // its clients. None when the pool dropped the job (the recorder stops).
  template <class F>
  ovist_runtime::Task<std::optional<std::invoke_result_t<F&>>> off_runtime(F f) const {
    if (!init_.blocking) co_return f();
    auto done = co_await init_.blocking->spawn(std::move(f)).join();
    if (!done) co_return std::nullopt;
    co_return std::move(*done);
  }

  // Scanned, then added, then fullscreen entries; a later entry whose game id is already listed
  // is left out. Each list is locked only while it is copied.
  std::vector<Resolved> combined() const;
  std::vector<InstalledGame> installed() const;
  // The combined list, or none while nothing was scanned or stored.
  std::optional<std::vector<InstalledGame>> cached() const;
  bool has_scanned() const;
  std::optional<std::vector<Resolved>> scanned() const;
  // Whether the scan of some source is running.
  bool is_scanning() const;

  // Replaces the scanned list and rebuilds the exe index; true when the list differs from the
  // previous one (icon files compared by path components) or there was none.
  bool set_installed(std::vector<Resolved> list);
  // The stored list as the scanned one, and the exe index rebuilt, unless a scan has listed games
  // first: then false, and nothing changes.
  bool restore_scanned(std::vector<Resolved> list);
  // Replaces the user's two lists and rebuilds the exe index.
  void set_added(std::vector<Resolved> added, std::vector<Resolved> fullscreen);
  // Each folder and added program under its path and the path its links lead to: it reads the
  // file system, so it (and the three above) run off the runtime.
  void rebuild_exe_index(const std::vector<InstalledGame>& combined);
  // The uncatalogued game an executable belongs to: an added program by its exact path, else the
  // launcher game with the longest install folder holding it (helpers belong to none).
  std::optional<ExeOwner> game_for_exe(std::string_view path) const;
  // The cached icon file of the first listed entry with that id.
  std::optional<std::filesystem::path> icon_path(std::string_view game_id) const;

  // Starts the scans that are not running; one slot per source, in source order.
  Slots start_scans();
  Slots slots() const;
  // The previous scanning flag.
  bool swap_scanning(bool now) { return scanning_.exchange(now); }
  ovist_runtime::sync::Semaphore& persist_lock() { return persist_lock_; }
  // Held by each change of the user's two lists, from its look at what they hold through its store
  // and its event: so two adds of one file see each other, and the stored lists are the last ones.
  ovist_runtime::sync::Semaphore& edit_lock() { return edit_lock_; }
  // Claims the finisher for this set of slots: false when one already waits for the same set.
  bool claim_finisher(const Slots& slots);
  void release_finisher(const Slots& slots);

  std::vector<Resolved> added() const;
  std::vector<Resolved> fullscreen() const;
  // Runs f(list) on the list under its lock and returns what f returns.
  template <class F>
  auto edit_fullscreen(F f) {
    std::lock_guard lock(fullscreen_m_);
    return f(fullscreen_);
  }
  template <class F>
  auto edit_added(F f) {
    std::lock_guard lock(added_m_);
    return f(added_);
  }

 private:
  struct ExeKey {
    std::string key;
    ExeOwner owner;
  };
  struct ExeIndex {
    std::vector<ExeKey> folders;
    std::vector<ExeKey> exes;
  };

  State(library::Library lib, EventSender events, Init init);

  library::Library lib_;
  EventSender events_;
  Init init_;
  mutable std::mutex scanned_m_;
  std::optional<std::vector<Resolved>> scanned_;  // scanned_m_
  mutable std::mutex added_m_;
  std::vector<Resolved> added_;  // added_m_
  mutable std::mutex fullscreen_m_;
  std::vector<Resolved> fullscreen_;  // fullscreen_m_
  mutable std::shared_mutex index_m_;
  ExeIndex index_;  // index_m_
  mutable std::mutex slots_m_;
  std::vector<std::shared_ptr<ScanSlot>> slots_;  // slots_m_; empty entries until first scanned
  Slots finisher_;                                // slots_m_; the set a finisher waits for
  std::atomic<bool> scanning_{false};
  ovist_runtime::sync::Semaphore persist_lock_{1};
  ovist_runtime::sync::Semaphore edit_lock_{1};
};

namespace added {
// Stores both user lists (`added_games`, then `fullscreen_games`) as JSON; a failed store is
// logged ("cannot remember added games" with `err` and `key`) and the other key still written.
// Then rebuilds the exe index and publishes `installedGamesChanged` with the combined list.
ovist_runtime::Task<void> remember(std::shared_ptr<State> state);
}  // namespace added

}  // namespace ovist_recorder::installed

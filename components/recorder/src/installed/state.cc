// The installed-games state, its exe index and the scan threads; the storing of the user's two
// lists.
#include "recorder/installed/state.h"

#include <pthread.h>

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <thread>

#include "protocol/text/utf8.h"
#include "recorder/installed/matching.h"
#include "recorder/installed/scan.h"
#include "recorder/installed/scan_budget.h"
#include "recorder/installed/text.h"
#include "runtime/log.h"
#include "installed/log_target.h"

namespace ovist_recorder::installed {
namespace {

constexpr std::string_view kAddedTarget = "ovist_recorder::installed::added";

// Compared as paths, not as strings, so "a//b" and "a/b" are the same file. Two absent icons are
// equal; one absent and one present are not.
bool same_icon_file(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  if (!a || !b) return a.has_value() == b.has_value();
  return std::filesystem::path(*a) == std::filesystem::path(*b);
}

// Order counts: the same games in another order are a different list.
bool same_list(const std::vector<Resolved>& a, const std::vector<Resolved>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const Resolved& x, const Resolved& y) {
    return x.game == y.game && same_icon_file(x.icon_file, y.icon_file);
  });
}

// The copy is made while the lock is held, so the caller can work on it without the lock.
template <class T>
T copy_locked(std::mutex& m, const T& value) {
  std::lock_guard lock(m);
  return value;
}

std::string normalized(std::string_view path) { return matching::path_key(ovist_protocol::text::lossy_utf8(path)); }

// The keys a listed path is looked up by: its own, and on this machine, where a link can name a
// folder another way (~/.steam/steam stands for ~/.local/share/Steam), also the key of the path
// the links lead to, which is how the process list names a running program's file. It reads the
// file system, so the index is built off the runtime.
std::vector<std::string> index_keys(std::string_view path) {
  std::vector<std::string> keys{normalized(path)};
  // Only keys separated by "/" are followed through links; a key with another separator is not a
  // path this file system can resolve.
  if (matching::path_key_separator(keys.front()) != '/') return keys;
  std::error_code ec;
  // This fails for a path that does not exist, which then keeps just its own key.
  const auto real = std::filesystem::canonical(std::filesystem::path(std::string(path)), ec);
  if (ec) return keys;
  std::string key = normalized(real.string());
  if (key != keys.front()) keys.push_back(std::move(key));
  return keys;
}

// The body of one source's scan thread: every resolved entry is appended at once, and the slot
// is finished on every way out.
void read_launcher(std::shared_ptr<const ScanSource> source, std::shared_ptr<ScanSlot> slot,
                   ovist_events::pack::GameCatalog catalog, std::shared_ptr<const ProgramProbe> probe,
                   std::filesystem::path icons_dir, std::shared_ptr<ScanBudget> budget) {
  // Declared outside the try, so it also runs after the catch. An unfinished slot would keep
  // is_scanning true and stop start_scans from ever reading that source again.
  struct Finish {
    ScanSlot& slot;
    ~Finish() { slot.finish(); }
  } finish{*slot};
  // An exception that left the thread's function would end the process. Entries appended before
  // the throw stay in the slot.
  try {
    auto entries = source->scan();
    for (const auto& entry : entries) {
      // The budget is shared with the sources started in the same round, so another source's
      // entries can end this loop.
      if (!budget->take_entry()) break;
      if (auto resolved = matching::resolve(entry, catalog, *probe, icons_dir, budget.get()))
        slot->append(std::move(*resolved));
    }
  } catch (...) {
    OVIST_LOG_WARN(kTarget, "reading installed games failed", {"source", source->name()});
  }
}

// Used when no probe is given: it finds no process, no icon and no version, so the scan threads
// can use the probe without a null check.
class NoProbe final : public ProgramProbe {
 public:
  std::optional<std::filesystem::path> process_exe(std::uint32_t, std::string_view) const override { return {}; }
  std::expected<std::vector<std::uint8_t>, ovist_input::icon::IconError> exe_icon_png(
      const std::filesystem::path& exe) const override {
    return std::unexpected(ovist_input::icon::IconError{ovist_input::icon::IconError::NoIcon{exe.string()}});
  }
  ExeVersionInfo exe_version_info(const std::filesystem::path&) const override { return {}; }
};

}  // namespace

State::State(library::Library lib, EventSender events, Init init)
    : lib_(std::move(lib)), events_(std::move(events)), init_(std::move(init)) {
  if (!init_.probe) init_.probe = std::make_shared<NoProbe>();
  // One slot for each source at the same index, null until that source is first started;
  // start_scans relies on the matching indexes.
  slots_.resize(init_.sources.size());
}

std::shared_ptr<State> State::create(library::Library lib, EventSender events, Init init) {
  return std::shared_ptr<State>(new State(std::move(lib), std::move(events), std::move(init)));
}

// Joins the scanned, added and fullscreen lists in that order. The first entry with a game id
// wins, so a scanned game hides an added one with the same id. The locks are taken one after
// another, never together, so a change between them can show in one list and not yet in another.
std::vector<Resolved> State::combined() const {
  std::vector<Resolved> out = copy_locked(scanned_m_, scanned_).value_or(std::vector<Resolved>{});
  auto append_new = [&out](std::vector<Resolved> more) {
    for (auto& r : more) {
      const bool listed =
          std::any_of(out.begin(), out.end(), [&](const Resolved& have) { return have.game.game == r.game.game; });
      if (!listed) out.push_back(std::move(r));
    }
  };
  append_new(added());
  append_new(fullscreen());
  return out;
}

std::vector<InstalledGame> State::installed() const {
  std::vector<InstalledGame> out;
  for (auto& r : combined()) out.push_back(std::move(r.game));
  return out;
}

bool State::has_scanned() const {
  std::lock_guard lock(scanned_m_);
  return scanned_.has_value();
}

// No value means that nothing has been scanned or restored yet; an empty list means that a scan
// found no games.
std::optional<std::vector<Resolved>> State::scanned() const { return copy_locked(scanned_m_, scanned_); }

std::optional<std::vector<InstalledGame>> State::cached() const {
  if (!has_scanned()) return std::nullopt;
  return installed();
}

// A null slot belongs to a source that was never started and does not count as scanning.
bool State::is_scanning() const {
  std::lock_guard lock(slots_m_);
  return std::any_of(slots_.begin(), slots_.end(), [](const auto& s) { return s && !s->done(); });
}

// Replaces the scanned list and tells whether it differs from the one before. The first list
// counts as a change even when it is empty.
bool State::set_installed(std::vector<Resolved> list) {
  bool changed = false;
  {
    std::lock_guard lock(scanned_m_);
    changed = !scanned_ || !same_list(*scanned_, list);
    scanned_ = std::move(list);
  }
  // Called after the lock is released: installed() takes scanned_m_ again, and locking it twice on
  // one thread would deadlock.
  rebuild_exe_index(installed());
  return changed;
}

// Fills in a list only while there is none, so a scan that finished first is not overwritten by
// older results.
bool State::restore_scanned(std::vector<Resolved> list) {
  {
    std::lock_guard lock(scanned_m_);
    if (scanned_) return false;
    scanned_ = std::move(list);
  }
  rebuild_exe_index(installed());
  return true;
}

// The two lists are replaced under separate locks, so a reader in between can see the new added
// list with the old fullscreen one. The index is rebuilt once, after both.
void State::set_added(std::vector<Resolved> added, std::vector<Resolved> fullscreen) {
  {
    std::lock_guard lock(added_m_);
    added_ = std::move(added);
  }
  {
    std::lock_guard lock(fullscreen_m_);
    fullscreen_ = std::move(fullscreen);
  }
  rebuild_exe_index(installed());
}

// Builds the whole index first and takes the lock only to swap it in, because index_keys reads the
// file system and lookups would wait for it.
void State::rebuild_exe_index(const std::vector<InstalledGame>& combined) {
  ExeIndex index;
  for (const auto& g : combined) {
    // Catalogued and fullscreen games get no keys here, so game_for_exe does not return them.
    if (g.catalogued || g.launcher == Launcher::fullscreen) continue;
    const ExeOwner owner{g.game.value, g.name};
    // An added game is known by its program alone, not by its folder; one without a program is
    // left out.
    if (g.launcher == Launcher::added) {
      if (g.exe)
        for (auto& key : index_keys(*g.exe)) index.exes.push_back({std::move(key), owner});
      continue;
    }
    for (auto& key : index_keys(g.install_path)) {
      const char separator = matching::path_key_separator(key);
      // The closing separator makes the prefix test stop at whole folder names: "/games/foo/" does
      // not match "/games/foobar/run".
      if (!key.ends_with(separator)) key.push_back(separator);
      index.folders.push_back({std::move(key), owner});
    }
  }
  std::unique_lock lock(index_m_);
  index_ = std::move(index);
}

// An exact program match comes first and applies even to a helper's name. Otherwise the deepest
// game folder around the path wins: with "/g/" and "/g/foo/" both listed, "/g/foo/run" belongs to
// the second.
std::optional<ExeOwner> State::game_for_exe(std::string_view path) const {
  std::string key = normalized(path);
  std::shared_lock lock(index_m_);
  for (const auto& e : index_.exes)
    if (e.key == key) return e.owner;
  const char separator = matching::path_key_separator(key);
  const auto cut = key.find_last_of(separator);
  const std::string name = cut == std::string::npos ? key : key.substr(cut + 1);
  if (matching::is_helper_exe(name)) return std::nullopt;
  // Lets a path that is itself a game folder match the folder's key, which ends in a separator.
  if (!key.ends_with(separator)) key.push_back(separator);
  const ExeKey* best = nullptr;
  for (const auto& e : index_.folders)
    if (key.starts_with(e.key) && (!best || e.key.size() >= best->key.size())) best = &e;
  if (!best) return std::nullopt;
  return best->owner;
}

// No value stands both for an unknown id and for a game without an icon.
std::optional<std::filesystem::path> State::icon_path(std::string_view game_id) const {
  for (const auto& r : combined())
    if (r.game.game.value == game_id) {
      if (!r.icon_file) return std::nullopt;
      return std::filesystem::path(*r.icon_file);
    }
  return std::nullopt;
}

// Starts a thread for each source that is not still being read and returns the current slots. The
// lock is held throughout, so two callers cannot start the same source twice.
Slots State::start_scans() {
  std::lock_guard lock(slots_m_);
  // The sources started together share one budget and read each file once between them.
  auto budget = std::make_shared<ScanBudget>(init_.icons_dir);
  for (std::size_t i = 0; i < init_.sources.size(); ++i) {
    // A running source keeps its slot, and the returned set then mixes that older slot with new
    // ones.
    if (slots_[i] && !slots_[i]->done()) continue;
    auto slot = std::make_shared<ScanSlot>();
    slots_[i] = slot;
    const auto& source = init_.sources[i];
    try {
      // Everything is captured by value and State itself is not, so the detached thread can
      // outlive it.
      std::thread thread([source, slot, catalog = init_.catalog, probe = init_.probe, icons = init_.icons_dir, budget] {
        read_launcher(source, slot, catalog, probe, icons, budget);
      });
      // Linux limits a thread name to 16 bytes with the closing NUL; a longer one would be
      // refused.
      const std::string name = source->thread_name().substr(0, 15);
      ::pthread_setname_np(thread.native_handle(), name.c_str());
      thread.detach();
    } catch (const std::system_error& e) {
      OVIST_LOG_WARN(kTarget, "cannot read installed games", {"err", e.what()}, {"source", source->name()});
      // No thread exists to finish this slot, so it is finished here, or the source would look as
      // if it were being read forever.
      slot->finish();
    }
  }
  return slots_;
}

Slots State::slots() const {
  std::lock_guard lock(slots_m_);
  return slots_;
}

// Lets one caller take charge of a given set of slots: the first gets true, and later ones with
// the same set get false until it is released or another set is claimed.
bool State::claim_finisher(const Slots& slots) {
  std::lock_guard lock(slots_m_);
  if (finisher_ == slots) return false;
  finisher_ = slots;
  return true;
}

// Clears the claim only if it is still for this set, so a late release does not undo a newer
// claim.
void State::release_finisher(const Slots& slots) {
  std::lock_guard lock(slots_m_);
  if (finisher_ == slots) finisher_.clear();
}

std::vector<Resolved> State::added() const { return copy_locked(added_m_, added_); }
std::vector<Resolved> State::fullscreen() const { return copy_locked(fullscreen_m_, fullscreen_); }

namespace added {

// Writes both lists to the library, rebuilds the exe index and announces the change. A list that
// cannot be stored is logged and the rest still runs, so the event does not prove that the lists
// were saved. The shared pointer is taken by value to keep the state alive across the awaits.
ovist_runtime::Task<void> remember(std::shared_ptr<State> state) {
  // Both lists are copied before the first await; a change made while the first is being stored is
  // not in what this call writes.
  const std::pair<std::string_view, std::vector<Resolved>> lists[] = {
      {ovist_protocol::games::kAddedGamesKey, state->added()},
      {ovist_protocol::games::kFullscreenGamesKey, state->fullscreen()}};
  for (const auto& [key, list] : lists) {
    auto text = ovist_protocol::games::write_stored_list(list);
    if (!text) {
      OVIST_LOG_WARN(kAddedTarget, "cannot remember added games", {"err", text.error()}, {"key", key});
      continue;
    }
    auto stored = co_await state->library().set_meta(std::string(key), std::move(*text));
    if (!stored)
      OVIST_LOG_WARN(kAddedTarget, "cannot remember added games", {"err", stored.error().message()}, {"key", key});
  }
  // Named before the await: GCC 12 mishandles a lambda built within a co_await's operand.
  auto rebuild = [state] {
    state->rebuild_exe_index(state->installed());
    return true;
  };
  (void)co_await state->off_runtime(std::move(rebuild));
  (void)state->events().send(ovist_protocol::status::DaemonEvent{ovist_protocol::status::DaemonEventKinds::InstalledGamesChanged{
      fit_one_message(state->installed()), state->is_scanning()}});
}

}  // namespace added
}  // namespace ovist_recorder::installed

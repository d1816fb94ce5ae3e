#include "recorder/installed/scan.h"

#include <algorithm>
#include <set>
#include <string>

#include <fmt/format.h>

#include "protocol/json.h"
#include "recorder/installed/text.h"
#include "runtime/log.h"
#include "runtime/time.h"
#include "installed/log_target.h"

namespace ovist_recorder::installed {
namespace {

constexpr auto kPoll = std::chrono::milliseconds(20);

bool all_done(const Slots& slots) {
  return std::all_of(slots.begin(), slots.end(), [](const auto& s) { return !s || s->done(); });
}

// True when every slot finished before the deadline.
ovist_runtime::Task<bool> wait_done(const Slots& slots, std::optional<std::chrono::milliseconds> deadline) {
  const auto until = ovist_runtime::time::Clock::now() + deadline.value_or(std::chrono::milliseconds(0));
  for (;;) {
    if (all_done(slots)) co_return true;
    if (deadline && ovist_runtime::time::Clock::now() >= until) co_return false;
    co_await ovist_runtime::time::sleep(kPoll);
  }
}

ovist_runtime::Task<Listing> pass(std::shared_ptr<State> state) {
  auto slots = state->start_scans();
  const bool finished = co_await wait_done(slots, state->config().deadline);
  if (!finished) {
    std::string slow;
    const auto& sources = state->config().sources;
    for (std::size_t i = 0; i < slots.size() && i < sources.size(); ++i)
      if (slots[i] && !slots[i]->done()) slow += (slow.empty() ? "" : ", ") + sources[i]->name();
    OVIST_LOG_WARN(kTarget, "launchers still being read; listing what they found so far", {"slow", slow},
                   {"deadline", fmt::format("{}ms", state->config().deadline.count())});
    if (state->claim_finisher(slots)) {
      auto ex = co_await ovist_runtime::asio::this_coro::executor;
      ovist_runtime::spawn(ex, finish_scan(state, slots));
    }
  }
  auto out = co_await persist_scan(std::move(state));
  co_return out;
}

// What a pass gathered, as it is listed and stored.
struct Gathered {
  Listing listing;
  bool changed = false;
  std::expected<std::string, std::string> text;
};

// Gathers what the slots found (and, while some scan, the games listed before), sorts it, makes
// its stored text and makes it the scanned list.
Gathered gather(State& state) {
  std::vector<Resolved> gathered;
  bool scanning = false;
  for (const auto& slot : state.slots()) {
    if (!slot) continue;
    auto found = slot->found();
    gathered.insert(gathered.end(), std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
    scanning = scanning || !slot->done();
  }
  if (scanning) {
    // Games not found again yet stay listed until their source ends.
    if (auto previous = state.scanned())
      gathered.insert(gathered.end(), std::make_move_iterator(previous->begin()),
                      std::make_move_iterator(previous->end()));
  }
  auto list = normalize(std::move(gathered));
  if (list.size() > kMaxInstalledGames) {
    OVIST_LOG_WARN(kTarget, "too many installed games; the rest are left out", {"games", list.size()},
                   {"limit", kMaxInstalledGames});
    list.resize(kMaxInstalledGames);
  }
  Gathered out{.listing = {}, .changed = false, .text = ovist_protocol::games::write_stored_list(list)};
  out.changed = state.set_installed(std::move(list));
  out.listing = Listing{state.installed(), scanning};
  return out;
}

}  // namespace

std::vector<InstalledGame> fit_one_message(std::vector<InstalledGame> games) {
  std::size_t bytes = 0;
  std::vector<InstalledGame> out;
  for (auto& g : games) {
    const std::size_t size = ovist_protocol::json::to_json(g).size() + 1;  // and its comma
    if (size > kMaxListedBytes - bytes) continue;
    bytes += size;
    out.push_back(std::move(g));
  }
  if (out.size() < games.size())
    OVIST_LOG_WARN(kTarget, "installed games cut to fit one message", {"games", games.size()}, {"sent", out.size()},
                   {"limit", kMaxListedBytes});
  return out;
}

std::vector<Resolved> normalize(std::vector<Resolved> list) {
  // Game ids seen, ordered rather than hashed: the ids come from the launchers' files.
  std::set<std::string> seen;
  std::vector<Resolved> unique;
  for (auto& r : list)
    if (seen.insert(r.game.game.value).second) unique.push_back(std::move(r));
  std::vector<Resolved> out;
  std::vector<std::pair<std::string, Resolved>> others;
  for (auto& r : unique) {
    if (r.game.catalogued) {
      out.push_back(std::move(r));
    } else {
      std::string key = text::lower(r.game.name);
      others.emplace_back(std::move(key), std::move(r));
    }
  }
  std::stable_sort(others.begin(), others.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (auto& [key, r] : others) out.push_back(std::move(r));
  return out;
}

ovist_runtime::Task<Listing> persist_scan(std::shared_ptr<State> state) {
  auto permit = co_await state->persist_lock().acquire();
  // Named before the await: GCC 12 mishandles a lambda built within a co_await's operand.
  auto work = [state] { return gather(*state); };
  auto made = co_await state->off_runtime(std::move(work));
  if (!made) co_return Listing{fit_one_message(state->installed()), state->is_scanning()};
  const bool scanning = made->listing.scanning;
  const bool was_scanning = state->swap_scanning(scanning);
  if (made->changed) {
    if (!made->text) {
      OVIST_LOG_WARN(kTarget, "cannot remember the installed games", {"err", made->text.error()});
    } else {
      auto stored = co_await state->library().set_meta(std::string(ovist_protocol::games::kInstalledGamesKey),
                                                       std::move(*made->text));
      if (!stored) OVIST_LOG_WARN(kTarget, "cannot remember the installed games", {"err", stored.error().message()});
    }
  }
  made->listing.games = fit_one_message(std::move(made->listing.games));
  if (made->changed || was_scanning != scanning)
    (void)state->events().send(ovist_protocol::status::DaemonEvent{
        ovist_protocol::status::DaemonEventKinds::InstalledGamesChanged{made->listing.games, scanning}});
  if (!scanning) OVIST_LOG_INFO(kTarget, "installed games scanned", {"games", made->listing.games.size()});
  co_return std::move(made->listing);
}

ovist_runtime::Task<void> finish_scan(std::shared_ptr<State> state, Slots slots) {
  (void)co_await wait_done(slots, std::nullopt);
  state->release_finisher(slots);
  (void)co_await persist_scan(std::move(state));
}

ovist_runtime::Task<void> scan(std::shared_ptr<State> state) { (void)co_await pass(std::move(state)); }

ovist_runtime::Task<Listing> list(std::shared_ptr<State> state, bool refresh) {
  if (!refresh && state->has_scanned()) co_return Listing{fit_one_message(state->installed()), state->is_scanning()};
  auto out = co_await pass(std::move(state));
  co_return out;
}

}  // namespace ovist_recorder::installed

// The installed-games state and the storing of the user's two lists.
#include "recorder/installed/state.h"

#include <algorithm>
#include <filesystem>

#include "runtime/log.h"

namespace ovist_recorder::installed {
namespace {

constexpr std::string_view kAddedTarget = "ovist_recorder::installed::added";

bool same_icon_file(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  if (!a || !b) return a.has_value() == b.has_value();
  return std::filesystem::path(*a) == std::filesystem::path(*b);
}

bool same_list(const std::vector<Resolved>& a, const std::vector<Resolved>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const Resolved& x, const Resolved& y) {
    return x.game == y.game && same_icon_file(x.icon_file, y.icon_file);
  });
}

template <class T>
T copy_locked(std::mutex& m, const T& value) {
  std::lock_guard lock(m);
  return value;
}

}  // namespace

std::shared_ptr<State> State::create(library::Library lib, EventSender events) {
  return std::shared_ptr<State>(new State(std::move(lib), std::move(events)));
}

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

std::optional<std::vector<InstalledGame>> State::cached() const {
  if (!copy_locked(scanned_m_, scanned_)) return std::nullopt;
  return installed();
}

bool State::set_installed(std::vector<Resolved> list) {
  std::lock_guard lock(scanned_m_);
  const bool changed = !scanned_ || !same_list(*scanned_, list);
  scanned_ = std::move(list);
  return changed;
}

void State::set_added(std::vector<Resolved> added, std::vector<Resolved> fullscreen) {
  {
    std::lock_guard lock(added_m_);
    added_ = std::move(added);
  }
  std::lock_guard lock(fullscreen_m_);
  fullscreen_ = std::move(fullscreen);
}

std::vector<Resolved> State::added() const { return copy_locked(added_m_, added_); }
std::vector<Resolved> State::fullscreen() const { return copy_locked(fullscreen_m_, fullscreen_); }

namespace added {

ovist_runtime::Task<void> remember(std::shared_ptr<State> state) {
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
  (void)state->events().send(ovist_protocol::status::DaemonEvent{
      ovist_protocol::status::DaemonEventKinds::InstalledGamesChanged{state->installed(), state->is_scanning()}});
}

}  // namespace added
}  // namespace ovist_recorder::installed

/*
 * Chooses the moment a clip's thumbnail should show and the stretches it should avoid, both
 * counted from the start of the clip. The focus comes from events inside the clip; the stretches
 * come from the session's scene changes, including those before the clip.
 */
#include "protocol/library/thumbnail_focus.h"

#include <algorithm>
#include <variant>

namespace ovist_protocol::library {

namespace {

constexpr std::size_t kKindCount = std::variant_size_v<games::GameEventKind::Variants>;

template <class V>
std::size_t kind_index() {
  games::GameEventKind k{V{}};
  return k.index();
}

// Returns the latest event of the kind, which holds only because the caller has sorted the
// candidates by time.
const games::GameEvent* last_of(const std::vector<const games::GameEvent*>& candidates, std::size_t kind) {
  const games::GameEvent* found = nullptr;
  for (const auto* e : candidates) {
    if (e->kind.index() == kind) found = e;
  }
  return found;
}

}  // namespace

jobs::ThumbnailPick thumbnail_pick_for_clip(const SessionId& session, MediaTime start, MediaTime end,
                                            std::optional<std::size_t> preferred,
                                            const std::vector<games::GameEvent>& events) {
  auto by_time = [](const games::GameEvent* a, const games::GameEvent* b) { return a->at < b->at; };
  jobs::ThumbnailPick pick;

  std::vector<const games::GameEvent*> candidates;
  for (const auto& e : events) {
    // The start belongs to the clip and the end does not.
    if (e.session_id == session && !(e.at < start) && e.at < end) candidates.push_back(&e);
  }
  std::stable_sort(candidates.begin(), candidates.end(), by_time);
  const games::GameEvent* focus = nullptr;
  // The index comes from the caller, so one outside the known kinds is ignored. A preferred kind
  // with no event in the clip falls through to the last kill, then the last bookmark; failing
  // those, the focus stays unset.
  if (preferred && *preferred < kKindCount) focus = last_of(candidates, *preferred);
  if (!focus) focus = last_of(candidates, kind_index<games::Kill>());
  if (!focus) focus = last_of(candidates, kind_index<games::Bookmark>());
  if (focus) pick.focus = MediaTime{focus->at.value - start.value};

  std::vector<const games::GameEvent*> scenes;
  for (const auto& e : events) {
    if (e.session_id == session && e.kind.is<games::Scene>()) scenes.push_back(&e);
  }
  std::stable_sort(scenes.begin(), scenes.end(), by_time);
  std::optional<MediaTime> opened;
  auto add = [&](MediaTime from, MediaTime to) {
    MediaRange r{MediaTime{from.value - start.value}, MediaTime{to.value - start.value}};
    if (!r.empty()) pick.avoid.push_back(r);
  };
  // For a clip from 100 to 200 with scene "menu" at 40, "ingame" at 130 and "menu" at 180, the
  // stretches are 0 to 30 and 80 to 100.
  for (const auto* e : scenes) {
    if (!(e->at < end)) break;
    const bool in_play = e->kind.get<games::Scene>()->scene == "ingame";
    if (!opened) {
      // A scene that began before the clip counts from the clip's start. Further scenes out of
      // play do not move the opening time.
      if (!in_play) opened = std::max(e->at, start);
    } else if (in_play) {
      add(*opened, e->at);
      opened.reset();
    }
  }
  if (opened) add(*opened, end);
  return pick;
}

}  // namespace ovist_protocol::library
